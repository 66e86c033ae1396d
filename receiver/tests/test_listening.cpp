// How the receiver listens: senders whose clock runs up to 2 % fast or slow,
// or wanders, are heard in every band; a message is heard while an engine is
// still busy with a false start or with a message of another band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Receiver.h"
#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

const double kPi = 3.14159265358979323846;

// How close a message's reported clock and start lie to its sender's.
const double kClockTolerance = 0.002;
// The phone band's tones lie low, where a clock shifts them by less than a
// bin of the detector's frames: its clock is read less closely.
const double kPhoneClockTolerance = 0.005;
const double kStartToleranceMs = 10.0;

std::string modeName(int mode)
{
    switch (mode) {
    case QELR_MODE_AUDIBLE: return "audible";
    case QELR_MODE_NONAUDIBLE: return "nonaudible";
    case QELR_MODE_COMPRESSION: return "compression";
    case QELR_MODE_ALL: return "all";
    case QELR_MODE_PHONE: return "phone";
    default: return "custom";
    }
}

struct ClockCase {
    int sender;
    int receiver;
    int rate;
    double speed;
};

class SenderClock : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SenderClock, HeardWithItsClockAndStart)
{
    const ClockCase c = GetParam();
    const char* text = "clk2pct9v";
    const size_t lead = (size_t)(0.7 * c.rate);
    const std::vector<float> x = inNoise(fromClock(encode(text, c.sender, c.rate), c.rate, c.speed), lead, c.rate / 2);
    ReceiverPtr r = makeReceiver(c.receiver, c.rate);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), x));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, text);
    EXPECT_EQ(messages[0].ok, 1);
    EXPECT_NEAR(messages[0].drift, c.speed, c.sender == QELR_MODE_PHONE ? kPhoneClockTolerance : kClockTolerance);
    EXPECT_LE(std::fabs((double)messages[0].start - (double)lead) / c.rate * 1000.0, kStartToleranceMs);
}

std::vector<ClockCase> clockCases()
{
    std::vector<ClockCase> all;
    for (int mode : {QELR_MODE_AUDIBLE, QELR_MODE_NONAUDIBLE, QELR_MODE_COMPRESSION, QELR_MODE_CUSTOM})
        for (int rate : {48000, 44100})
            for (double speed : {0.98, 1.02}) all.push_back({mode, mode, rate, speed});
    for (int rate : {48000, 8000})
        for (double speed : {0.98, 1.02}) all.push_back({QELR_MODE_PHONE, QELR_MODE_PHONE, rate, speed});
    for (int sender : {QELR_MODE_AUDIBLE, QELR_MODE_NONAUDIBLE, QELR_MODE_COMPRESSION})
        all.push_back({sender, QELR_MODE_ALL, 48000, sender == QELR_MODE_COMPRESSION ? 0.985 : 1.015});
    return all;
}

INSTANTIATE_TEST_SUITE_P(Receiver, SenderClock, ::testing::ValuesIn(clockCases()), [](const auto& info) {
    const ClockCase& c = info.param;
    return "Send" + modeName(c.sender) + "Hear" + modeName(c.receiver) + "_" + std::to_string(c.rate) + "_" +
           std::to_string((int)std::lround(c.speed * 1000));
});

// A clock that swings 1 % either way within a couple of seconds, over a
// message that lasts longer: no single clock reads every token. The lead
// before the message is played by the same clock; the last cases, from the
// robustness report's trials, have the clock turn over the first tokens,
// where the detector's estimate of it is still rough.
struct WanderCase {
    int mode;
    const char* text;
    size_t lead;    // samples before the message
    double period;  // seconds
    double phase;   // radians
};

class WanderingClock : public ::testing::TestWithParam<WanderCase> {};

TEST_P(WanderingClock, IsFollowed)
{
    const WanderCase c = GetParam();
    const int rate = 48000;
    const auto clock = [&c](double t) { return 1.0 + 0.01 * std::sin(2.0 * kPi * t / c.period + c.phase); };
    std::vector<float> sent(c.lead, 0.0f);
    const std::vector<float> message = encode(c.text, c.mode, rate);
    sent.insert(sent.end(), message.begin(), message.end());
    sent.resize(sent.size() + rate / 2, 0.0f);
    std::vector<float> x = fromClock(sent, rate, clock);
    addNoise(x, 1e-3f);
    ReceiverPtr r = makeReceiver(c.mode, rate);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), x));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, c.text);
    EXPECT_EQ(messages[0].ok, 1);
}

INSTANTIATE_TEST_SUITE_P(Receiver, WanderingClock,
                         ::testing::Values(WanderCase{QELR_MODE_NONAUDIBLE, "vand3r1ng", 24000, 1.5, 0.0},
                                           WanderCase{QELR_MODE_NONAUDIBLE, "vand3r1ng", 24000, 2.5, 2.0},
                                           WanderCase{QELR_MODE_COMPRESSION, "vand3r1ng", 24000, 2.0, 4.0},
                                           WanderCase{QELR_MODE_AUDIBLE, "vand3r1ng", 24000, 1.0, 1.0},
                                           WanderCase{QELR_MODE_COMPRESSION, "rrijt39eb", 48854, 1.0825, 2.5477},
                                           WanderCase{QELR_MODE_COMPRESSION, "u95c8j0q9", 16844, 1.1504, 3.6391},
                                           WanderCase{QELR_MODE_NONAUDIBLE, "0uf8lb040", 28495, 1.0992, 0.1015},
                                           WanderCase{QELR_MODE_NONAUDIBLE, "vot045cgo", 17123, 1.1051, 4.9444}),
                         [](const auto& info) { return modeName(info.param.mode) + "_" + std::to_string(info.index); });

// Whether `messages` hold `text` read well.
bool heardWell(const std::vector<QELR_Event>& messages, const std::string& text)
{
    for (const QELR_Event& m : messages)
        if (m.ok && text == m.text) return true;
    return false;
}

// A custom band whose highest tones lie just under half the rate: the
// search reaches past the analysed spectrum there.
TEST(CustomBand, JustUnderHalfTheRateIsHeard)
{
    for (int rate : {48000, 22050}) {
        QELR_Options options;
        QELR_DefaultOptions(&options, sizeof options);
        float low = 0.0f, high = 0.0f;
        for (float base = rate / 2.0f - 6000.0f;; base += 10.0f) {
            options.custom_base = base;
            ASSERT_EQ(QELR_Band(QELR_MODE_CUSTOM, rate, &options, &low, &high), QELR_OK);
            if (high >= rate / 2.0f - 60.0f) break;
        }
        options.custom_base -= 10.0f;
        QELR_EncodeOptions sending;
        QELR_DefaultEncodeOptions(&sending, sizeof sending);
        sending.custom_base = options.custom_base;
        const std::vector<float> x = inNoise(encode("t0pband99", QELR_MODE_CUSTOM, rate, &sending), rate / 2, rate / 2);
        ReceiverPtr r = makeReceiver(QELR_MODE_CUSTOM, rate, &options);
        EXPECT_TRUE(heardWell(messagesOf(listen(r.get(), x)), "t0pband99"))
            << rate << " Hz, base " << options.custom_base;
    }
}

struct BandCase {
    const char* name;
    int rate;
    float base;
    int separation;
    bool served;
};

class CustomBandEdge : public ::testing::TestWithParam<BandCase> {};

// A custom band is accepted by the receiver and the sender exactly where a
// receiver of the same options, clock search on, hears its messages: low
// bases (the start detector's search steps through tone 2 where a step of
// tone 0 would move tone 2 by more than a bin), tones far apart, and tones so
// close that the clock search cannot tell them apart (read at the nominal
// clock); bases too low for the detector to see tone 0 are refused.
TEST_P(CustomBandEdge, IsRefusedOrHeard)
{
    const BandCase& c = GetParam();
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.custom_base = c.base;
    options.custom_separation = c.separation;
    QELR_EncodeOptions sending;
    QELR_DefaultEncodeOptions(&sending, sizeof sending);
    sending.custom_base = c.base;
    sending.custom_separation = c.separation;
    int result = 1;
    ReceiverPtr r(QELR_Create(QELR_MODE_CUSTOM, c.rate, &options, &result));
    const int64_t size = QELR_Encode("band0edge", QELR_MODE_CUSTOM, c.rate, &sending, nullptr, 0);
    if (!c.served) {
        EXPECT_EQ(result, QELR_ERROR_BAND);
        EXPECT_EQ(size, QELR_ERROR_BAND);
        return;
    }
    ASSERT_EQ(result, QELR_OK);
    const std::vector<float> x =
        inNoise(encode("band0edge", QELR_MODE_CUSTOM, c.rate, &sending), c.rate / 2, c.rate / 2);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), x));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].ok);
    EXPECT_STREQ(messages[0].text, "band0edge");
}

INSTANTIATE_TEST_SUITE_P(Cases, CustomBandEdge,
                         ::testing::Values(BandCase{"Base20At48000", 48000, 20.0f, 1, false},
                                           BandCase{"Base50At44100", 44100, 50.0f, 1, false},
                                           BandCase{"Base55At48000", 48000, 55.0f, 0, false},
                                           BandCase{"Base60At48000", 48000, 60.0f, 0, true},
                                           BandCase{"Base100At44100", 44100, 100.0f, 1, true},
                                           BandCase{"Base200SeparationFiveAt48000", 48000, 200.0f, 5, true},
                                           BandCase{"Base300SeparationTwentyAt48000", 48000, 300.0f, 20, true},
                                           BandCase{"Base150SeparationTwoAt22050", 22050, 150.0f, 2, true},
                                           BandCase{"Base100At11050", 11050, 100.0f, 0, true},
                                           BandCase{"SeparationMinusOneAt48000", 48000, 12000.0f, -1, true},
                                           BandCase{"SeparationMinusOneAt44100", 44100, 5000.0f, -1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Samples of `mode`'s messages at `rate` per token.
size_t tokenSize(int mode, int rate) { return encode("000000000", mode, rate).size() / 20; }

// A false start: a message cut off after its start tokens and a few more,
// followed at once by a whole message of the same band. The engine that
// decodes the cut message is busy until long after the second has begun.
TEST(NeverDeaf, AMessageRightAfterAFalseStartIsHeard)
{
    for (int mode : {QELR_MODE_AUDIBLE, QELR_MODE_NONAUDIBLE, QELR_MODE_COMPRESSION, QELR_MODE_PHONE}) {
        const int rate = 48000;
        std::vector<float> x = encode("cut0ff000", mode, rate);
        x.resize(5 * tokenSize(mode, rate));
        const std::vector<float> whole = encode("after1234", mode, rate);
        x.insert(x.end(), whole.begin(), whole.end());
        ReceiverPtr r = makeReceiver(mode, rate);
        const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), inNoise(x, rate / 2, rate / 2)));
        EXPECT_TRUE(heardWell(messages, "after1234")) << modeName(mode);
        for (const QELR_Event& m : messages) EXPECT_TRUE(!m.ok || std::string(m.text) == "after1234") << m.text;
    }
}

// The all-modes receiver hears messages of two bands that overlap in time.
TEST(NeverDeaf, MessagesOfTwoBandsAtOnce)
{
    const int rate = 44100;
    const std::vector<float> audible = encode("aud1ble00", QELR_MODE_AUDIBLE, rate);
    const std::vector<float> compression = encode("c0mpr3ss1", QELR_MODE_COMPRESSION, rate);
    std::vector<float> x(audible.size() / 2 + compression.size(), 0.0f);
    for (size_t i = 0; i < audible.size(); ++i) x[i] += 0.5f * audible[i];
    for (size_t i = 0; i < compression.size(); ++i) x[audible.size() / 2 + i] += 0.5f * compression[i];
    ReceiverPtr r = makeReceiver(QELR_MODE_ALL, rate);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), inNoise(x, rate / 2, rate / 2)));
    EXPECT_TRUE(heardWell(messages, "aud1ble00"));
    EXPECT_TRUE(heardWell(messages, "c0mpr3ss1"));
}

TEST(ClockFound, AMessageIsReadAtOneClockOnceItsStartIsRead)
{
    // A compression message from a sender 1.2 % slow in noise 20 dB below
    // it, at 44100 Hz: the detector sees its start, and a token later a
    // start at a clock 1.7 % fast (its tones a tone off), which an engine
    // woken for it would read as a message's start tokens too. The first
    // engine has read the start tokens by then, at the sender's clock.
    const std::vector<float> x = recording("compression-two-clocks-44100.s16");
    ASSERT_FALSE(x.empty());
    ReceiverConfig config;
    config.mode = QELR_MODE_COMPRESSION;
    config.rate = 44100;
    config.maxDrift = 0.02;
    Receiver receiver(config);
    std::vector<Receiver::Awake> awake;
    bool started = false;
    for (size_t at = 0; at < x.size(); at += 512) {
        receiver.feed(x.data() + at, (int64_t)std::min<size_t>(512, x.size() - at));
        receiver.awake(awake);
        for (const Receiver::Awake& e : awake) {
            started = started || e.started;
            EXPECT_NEAR(e.clock, 0.988, kClockTolerance) << "at " << at;
        }
    }
    EXPECT_TRUE(started);
    EXPECT_EQ(receiver.enginesWoken(), 1);
}

}  // namespace
}  // namespace test
}  // namespace QELR
