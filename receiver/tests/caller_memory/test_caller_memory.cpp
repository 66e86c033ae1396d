// Receivers in caller memory (the library built for it, as for a board):
// the size they report holds them, they hear what a receiver on the heap
// hears, they write nothing outside their memory and take nothing from the
// heap, and memory that runs out is a reported failure.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <vector>

#include "NoiseFloor.h"
#include "receiver_test_support.h"

namespace QELR {
namespace {

using test::encode;
using test::inNoise;

const size_t kGuard = 256;
const unsigned char kPattern = 0x5C;

// The caller's memory, with guards on both sides.
struct Memory {
    explicit Memory(size_t size) : bytes(kGuard + size + kGuard + 16, kPattern), size(size)
    {
        // Aligned as malloc's blocks are.
        const uintptr_t at = (uintptr_t)(bytes.data() + kGuard);
        offset = kGuard + (size_t)((16 - at % 16) % 16);
    }
    void* data() { return bytes.data() + offset; }
    bool guardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (bytes[offset - kGuard + i] != kPattern || bytes[offset + size + i] != kPattern) return false;
        return true;
    }
    std::vector<unsigned char> bytes;
    size_t size;
    size_t offset = 0;
};

struct Config {
    int mode;
    int rate;
    double maxDrift;
};

QELR_Options optionsOf(const Config& c)
{
    QELR_Options o;
    QELR_DefaultOptions(&o, sizeof o);
    o.max_drift = c.maxDrift;
    return o;
}

// Two messages in faint noise, fed in blocks as a board's sound input
// delivers them.
std::vector<QELR_Event> hear(QELR_Receiver* r, const Config& c)
{
    std::vector<float> x = inNoise(encode("k7m8n9pqr", c.mode == QELR_MODE_ALL ? 3 : c.mode, c.rate), 3000, 9000);
    const std::vector<float> second =
        inNoise(encode("0123abcde", c.mode == QELR_MODE_ALL ? 4 : c.mode, c.rate), 500, 4000);
    x.insert(x.end(), second.begin(), second.end());
    return test::listen(r, x, 256);
}

// The same events: its engines keep fewer bins, which only the rounding of
// a band's mean, and so the confidence's last places, may tell.
void expectSameEvents(const std::vector<QELR_Event>& a, const std::vector<QELR_Event>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].kind, b[i].kind) << i;
        EXPECT_EQ(a[i].at, b[i].at) << i;
        EXPECT_EQ(a[i].start, b[i].start) << i;
        EXPECT_EQ(a[i].token, b[i].token) << i;
        EXPECT_STREQ(a[i].text, b[i].text) << i;
        EXPECT_EQ(a[i].ok, b[i].ok) << i;
        EXPECT_NEAR(a[i].confidence, b[i].confidence, 1e-5f) << i;
    }
}

struct InMemory : ::testing::TestWithParam<Config> {};

TEST_P(InMemory, ReportedSizeHoldsAReceiverThatHearsAsOneOnTheHeap)
{
    const Config c = GetParam();
    const QELR_Options o = optionsOf(c);
    const int64_t needed = QELR_CreateIn(nullptr, 0, c.mode, c.rate, &o, nullptr);
    ASSERT_GT(needed, 0) << QELR_ResultText((int)needed);

    Memory memory((size_t)needed);
    QELR_Receiver* placed = nullptr;
    ASSERT_EQ(QELR_CreateIn(memory.data(), needed, c.mode, c.rate, &o, &placed), needed);
    ASSERT_NE(placed, nullptr);
    const std::vector<QELR_Event> inMemory = hear(placed, c);
    QELR_Destroy(placed);
    EXPECT_TRUE(memory.guardsIntact());

    test::ReceiverPtr onHeap = test::makeReceiver(c.mode, c.rate, &o);
    const std::vector<QELR_Event> fromHeap = hear(onHeap.get(), c);
    EXPECT_EQ(test::messagesOf(fromHeap, true).size(), 2u);
    expectSameEvents(inMemory, fromHeap);
}

TEST_P(InMemory, LessMemoryThanReportedIsRefusedWithNothingWrittenOutside)
{
    const Config c = GetParam();
    const QELR_Options o = optionsOf(c);
    const int64_t needed = QELR_CreateIn(nullptr, 0, c.mode, c.rate, &o, nullptr);
    ASSERT_GT(needed, 0);
    for (int64_t size : {needed - 16, needed / 2, (int64_t)64, (int64_t)0}) {
        Memory memory((size_t)size);
        QELR_Receiver* placed = reinterpret_cast<QELR_Receiver*>(memory.data());
        EXPECT_EQ(QELR_CreateIn(memory.data(), size, c.mode, c.rate, &o, &placed), QELR_ERROR_MEMORY) << size;
        EXPECT_EQ(placed, nullptr);
        EXPECT_TRUE(memory.guardsIntact()) << size;
    }
}

INSTANTIATE_TEST_SUITE_P(Boards, InMemory,
                         ::testing::Values(Config{QELR_MODE_AUDIBLE, 22050, 0.0}, Config{QELR_MODE_PHONE, 8000, 0.02},
                                           Config{QELR_MODE_AUDIBLE, 48000, 0.02}, Config{QELR_MODE_ALL, 48000, 0.02}));

TEST(InMemory, TakesNothingFromTheHeapWhileListening)
{
    // The nominal clock at an engine's rate: nothing is resampled, so no
    // third-party code allocates either.
    QELR_Options o;
    QELR_DefaultOptions(&o, sizeof o);
    o.max_drift = 0.0;
    const int64_t needed = QELR_CreateIn(nullptr, 0, QELR_MODE_AUDIBLE, 22050, &o, nullptr);
    ASSERT_GT(needed, 0);
    Memory memory((size_t)needed);
    const std::vector<float> x = inNoise(encode("k7m8n9pqr", QELR_MODE_AUDIBLE, 22050), 3000, 9000);
    std::vector<QELR_Event> events;
    events.reserve(256);

    const size_t heapBefore = mallinfo2().uordblks;
    QELR_Receiver* r = nullptr;
    ASSERT_EQ(QELR_CreateIn(memory.data(), needed, QELR_MODE_AUDIBLE, 22050, &o, &r), needed);
    QELR_Event e;
    for (size_t at = 0; at + 256 <= x.size(); at += 256) {
        ASSERT_GE(QELR_FeedFloat(r, x.data() + at, 256), 0);
        while (QELR_NextEvent(r, &e, sizeof e) == 1) events.push_back(e);
    }
    ASSERT_GE(QELR_Flush(r), 0);
    while (QELR_NextEvent(r, &e, sizeof e) == 1) events.push_back(e);
    QELR_Destroy(r);
    EXPECT_EQ(mallinfo2().uordblks, heapBefore);
    EXPECT_EQ(test::messagesOf(events, true).size(), 1u);
}

TEST(InMemory, EventsLeftUntakenStayInsideItsMemory)
{
    QELR_Options o;
    QELR_DefaultOptions(&o, sizeof o);
    o.max_drift = 0.0;
    const int64_t needed = QELR_CreateIn(nullptr, 0, QELR_MODE_AUDIBLE, 22050, &o, nullptr);
    Memory memory((size_t)needed);
    QELR_Receiver* r = nullptr;
    ASSERT_EQ(QELR_CreateIn(memory.data(), needed, QELR_MODE_AUDIBLE, 22050, &o, &r), needed);
    // Message after message in one call, their events never taken: the
    // room they take is the memory's, so engines stop waking, or the call
    // runs out and says so, leaving the receiver reset.
    const std::vector<float> one = inNoise(encode("k7m8n9pqr", QELR_MODE_AUDIBLE, 22050), 3000, 3000);
    std::vector<float> many;
    for (int i = 0; i < 12; ++i) many.insert(many.end(), one.begin(), one.end());
    const int ready = QELR_FeedFloat(r, many.data(), (int64_t)many.size());
    EXPECT_TRUE(memory.guardsIntact());
    if (ready == QELR_ERROR_MEMORY)
        EXPECT_EQ(QELR_Position(r), 0);
    else
        EXPECT_GT(ready, 0);
    std::vector<QELR_Event> taken;
    test::drain(r, taken);
    EXPECT_EQ(QELR_Reset(r), QELR_OK);
    EXPECT_EQ(QELR_Position(r), 0);
    // Its events taken, it hears the next message as before.
    const std::vector<QELR_Event> after = test::listen(r, one, 256);
    ASSERT_EQ(test::messagesOf(after, true).size(), 1u);
    EXPECT_STREQ(test::messagesOf(after, true)[0].text, "k7m8n9pqr");
    QELR_Destroy(r);
    EXPECT_TRUE(memory.guardsIntact());
}

TEST(InMemory, AStartAloneDoesNotCostTheMessageAfterIt)
{
    // The two start tokens alone (as a room's echo can make them), then a
    // message ten tokens later: with room for one engine, the engine of the
    // lone start gives way to the message's.
    QELR_Options o;
    QELR_DefaultOptions(&o, sizeof o);
    o.max_drift = 0.0;
    const int rate = 22050;
    const int64_t needed = QELR_CreateIn(nullptr, 0, QELR_MODE_AUDIBLE, rate, &o, nullptr);
    Memory memory((size_t)needed);
    QELR_Receiver* r = nullptr;
    ASSERT_EQ(QELR_CreateIn(memory.data(), needed, QELR_MODE_AUDIBLE, rate, &o, &r), needed);
    const std::vector<float> message = encode("k7m8n9pqr", QELR_MODE_AUDIBLE, rate);
    const size_t token = (size_t)(0.10449f * rate);
    std::vector<float> x(4000, 0.0f);
    x.insert(x.end(), message.begin(), message.begin() + (long)(2 * token));
    x.resize(x.size() + 8 * token, 0.0f);
    x.insert(x.end(), message.begin(), message.end());
    x.resize(x.size() + 9000, 0.0f);
    test::addNoise(x, 1e-3f);
    const std::vector<QELR_Event> good = test::messagesOf(test::listen(r, x, 256), true);
    ASSERT_EQ(good.size(), 1u);
    EXPECT_STREQ(good[0].text, "k7m8n9pqr");
    QELR_Destroy(r);
}

// Without its table, the floor draws each value from the generator as it
// is needed: the table's values (its first, its last, across the period's
// end), within single precision, the same however the stream is cut.
TEST(NoiseFloorDrawn, IsTheTablesGeneratorWhereverItIsRead)
{
    const int64_t period = 1 << 16;
    std::vector<double> expected((size_t)period);
    uint64_t state = 0x51E1;
    const auto unit = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(state >> 11) / (double)(1ull << 53);
    };
    for (double& v : expected) v = (unit() + unit() + unit() + unit() - 2.0) * 1.7320508075688772e-6;
    for (int64_t position :
         {(int64_t)0, (int64_t)1, (int64_t)4097, period - 1, period, 3 * period + 12345, (int64_t)-1}) {
        const double want = expected[(size_t)(((position % period) + period) % period)];
        EXPECT_NEAR(NoiseFloor::at(position), want, 1e-12) << position;
    }
    std::vector<float> silence(3000, 0.0f);
    NoiseFloor::fill(silence.data(), (int64_t)silence.size(), period - 1000);
    for (size_t i = 0; i < silence.size(); i += 7)
        EXPECT_EQ(silence[i], NoiseFloor::at(period - 1000 + (int64_t)i)) << i;
}

TEST(InMemory, ArgumentsRefused)
{
    alignas(16) static unsigned char memory[1 << 16];
    QELR_Receiver* r = nullptr;
    // A receiver to store it in, an aligned start, a size, a mode.
    EXPECT_EQ(QELR_CreateIn(memory, sizeof memory, QELR_MODE_AUDIBLE, 22050, nullptr, nullptr), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_CreateIn(memory + 1, sizeof memory - 1, QELR_MODE_AUDIBLE, 22050, nullptr, &r), QELR_ERROR_MEMORY);
    EXPECT_EQ(QELR_CreateIn(memory, -1, QELR_MODE_AUDIBLE, 22050, nullptr, &r), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_CreateIn(memory, sizeof memory, 99, 22050, nullptr, &r), QELR_ERROR_MODE);
    EXPECT_EQ(QELR_CreateIn(nullptr, 0, QELR_MODE_NONAUDIBLE, 22050, nullptr, nullptr), QELR_ERROR_RATE);
    EXPECT_EQ(r, nullptr);
}

}  // namespace
}  // namespace QELR
