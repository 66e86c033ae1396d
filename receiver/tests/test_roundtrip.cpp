// Round trips through the receiver library: a message encoded in every mode
// and rate is heard, with its progress events in order and every position on
// the input's timeline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "Bands.h"
#include "Modes.h"
#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

struct Case {
    int sender;    // mode sent
    int receiver;  // mode listened for
    int rate;
    bool search;    // default clock search, or the nominal engine alone
    int fast = -1;  // QELR_Options.fast
};

std::string nameOf(const Case& c)
{
    return "Send" + std::to_string(c.sender) + "Hear" + std::to_string(c.receiver) + "_" + std::to_string(c.rate) +
           (c.search ? "_search" : "_nominal") + (c.fast == 0 ? "_native" : "");
}

// Whether the sender's band is decoded on the fast path, whose starts are
// placed less finely.
bool decodedFast(int sender, int receiver, int rate, int fast)
{
    return fast != 0 && findMode(receiver)->fastPath() && onFastPath(findMode(sender)->sent) &&
           engineRate(rate) > kFastRate;
}

// The settings of the fast path a receiver of `mode` at `rate` is tried
// with: the default, and off where the path would serve it.
std::vector<int> fastSettings(const Mode& mode, int rate)
{
    if (mode.fastPath() && engineRate(rate) > kFastRate) return {-1, 0};
    return {-1};
}

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, EveryEventInOrderOnTheInputTimeline)
{
    const Case c = GetParam();
    const char* text = "0123abcdv";
    const size_t lead = (size_t)(0.6 * c.rate);
    const std::vector<float> x = inNoise(encode(text, c.sender, c.rate), lead, c.rate / 2);

    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    if (!c.search) options.max_drift = 0.0;
    options.fast = c.fast;
    ReceiverPtr r = makeReceiver(c.receiver, c.rate, &options);
    const std::vector<QELR_Event> events = listen(r.get(), x, 1000);

    ASSERT_EQ(events.size(), 20u);
    EXPECT_EQ(events[0].kind, QELR_EVENT_START);
    for (int i = 1; i <= 18; ++i) {
        EXPECT_EQ(events[i].kind, QELR_EVENT_TOKEN);
        EXPECT_EQ(events[i].position, i);
        EXPECT_GT(events[i].at, events[i - 1].at);
    }
    EXPECT_EQ(std::string(1, QELR_ALPHABET[events[1].token]), "0");
    const QELR_Event& m = events[19];
    ASSERT_EQ(m.kind, QELR_EVENT_MESSAGE);
    EXPECT_STREQ(m.text, text);
    EXPECT_EQ(m.ok, 1);
    EXPECT_EQ(m.mode, c.sender == QELR_MODE_ALL ? QELR_MODE_NONAUDIBLE : c.sender);
    EXPECT_NEAR(m.drift, 1.0, 0.003);
    EXPECT_EQ(m.error_confidence, 1.0f);
    EXPECT_GT(m.confidence, 0.5f);
    // Starts lie within a few hops of the truth (coarser on the fast path).
    const double toleranceMs = c.rate == 48000 && !decodedFast(c.sender, c.receiver, c.rate, c.fast) ? 6.0 : 9.0;
    EXPECT_LE(std::fabs((double)m.start - (double)lead) / c.rate * 1000.0, toleranceMs);
    EXPECT_EQ(events[0].start, m.start);
    EXPECT_GT(m.at, m.start);
}

// Every mode at every rate that carries it, searching and at the nominal
// clock, on and off the fast path where it serves the mode, as the mode
// table says; and a receiver of several bands hearing a sender of each.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const Mode& mode : modeTable())
        for (int rate : ratesOf(mode)) {
            if (!carries(mode.number, rate, CustomBand{})) continue;
            for (int fast : fastSettings(mode, rate)) {
                for (bool search : {true, false}) all.push_back({mode.number, mode.number, rate, search, fast});
                if (mode.heard.size() > 1)
                    for (int plan : mode.heard)
                        all.push_back({modeHearing(plan)->number, mode.number, rate, true, fast});
            }
        }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Receiver, RoundTrip, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return nameOf(info.param); });

// Input at any rate, resampled inside: a message sent at the engine rate of
// the input's family (a phone line's own rate at 8000 Hz) and recorded at
// the input rate is heard in every band the rate carries, searching sender
// clocks, with every position on the input's timeline.
struct InputCase {
    int sender;
    int receiver;
    int rate;
    int fast;  // QELR_Options.fast
};

class InputRate : public ::testing::TestWithParam<InputCase> {};

TEST_P(InputRate, IsHeardOnItsOwnTimeline)
{
    const InputCase c = GetParam();
    const char* text = "r4t3s0k9q";
    const int sent = c.rate == 8000 ? 8000 : c.rate % 11025 == 0 ? 44100 : 48000;
    const size_t lead = (size_t)(0.6 * c.rate);
    const std::vector<float> x = inNoise(atRate(encode(text, c.sender, sent), sent, c.rate), lead, c.rate / 2);
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.fast = c.fast;
    ReceiverPtr r = makeReceiver(c.receiver, c.rate, &options);
    const std::vector<QELR_Event> events = listen(r.get(), x, 3000);
    const std::vector<QELR_Event> messages = messagesOf(events);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, text);
    EXPECT_EQ(messages[0].ok, 1);
    EXPECT_EQ(messages[0].mode, c.sender);
    EXPECT_LE(std::fabs((double)messages[0].start - (double)lead) / c.rate * 1000.0, 10.0);
    EXPECT_EQ(QELR_Position(r.get()), (int64_t)x.size());
    for (const QELR_Event& e : events) EXPECT_LE(e.at, (int64_t)x.size());
}

const int kInputRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 192000, 384000};

// Every mode at every rate of the table, each band a receiver there listens
// for sent in turn, on and off the fast path where it serves the mode.
std::vector<InputCase> inputCases()
{
    std::vector<InputCase> all;
    for (int rate : kInputRates)
        for (const Mode& mode : modeTable()) {
            std::vector<int> heard(mode.heard.size());
            const int n = QELR_ListenedBands(mode.number, rate, nullptr, heard.data(), (int)heard.size());
            for (int fast : fastSettings(mode, rate))
                for (int i = 0; i < n; ++i) all.push_back({heard[(size_t)i], mode.number, rate, fast});
        }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Receiver, InputRate, ::testing::ValuesIn(inputCases()), [](const auto& info) {
    return "Send" + std::to_string(info.param.sender) + "Hear" + std::to_string(info.param.receiver) + "_" +
           std::to_string(info.param.rate) + (info.param.fast == 0 ? "_native" : "");
});

// Samples that are not finite are read as the noise floor, by the detector
// as by the engines: one in 997 of them (NaN and either infinity in turn)
// must not lose a message, in any band.
class NonFiniteSamples : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(NonFiniteSamples, AreReadAsTheNoiseFloor)
{
    const auto [mode, rate] = GetParam();
    const char* text = "n4nf1n1te";
    std::vector<float> x = inNoise(encode(text, mode, rate), (size_t)(0.6 * rate), rate / 2);
    const float hostile[] = {NAN, INFINITY, -INFINITY};
    for (size_t i = 500, n = 0; i < x.size(); i += 997, ++n) x[i] = hostile[n % 3];
    ReceiverPtr r = makeReceiver(mode, rate);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), x));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, text);
    EXPECT_EQ(messages[0].ok, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, NonFiniteSamples,
    ::testing::Values(std::make_tuple(QELR_MODE_AUDIBLE, 48000), std::make_tuple(QELR_MODE_AUDIBLE, 22050),
                      std::make_tuple(QELR_MODE_NONAUDIBLE, 44100), std::make_tuple(QELR_MODE_COMPRESSION, 48000),
                      std::make_tuple(QELR_MODE_ALL, 44100), std::make_tuple(QELR_MODE_CUSTOM, 48000),
                      std::make_tuple(QELR_MODE_PHONE, 8000)),
    [](const auto& info) {
        return "Mode" + std::to_string(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param));
    });

// 16-bit samples are heard as their float equivalents are.
TEST(ReceiverFeed, SixteenBitSamplesAndAnyChunkSize)
{
    const std::vector<float> x = inNoise(encode("k7m8n9pqr", QELR_MODE_NONAUDIBLE, 48000), 30000, 24000);
    std::vector<int16_t> pcm(x.size());
    for (size_t i = 0; i < x.size(); ++i) pcm[i] = (int16_t)std::lrint(x[i] * 32767.0f);
    ReceiverPtr r = makeReceiver(QELR_MODE_NONAUDIBLE, 48000);
    std::vector<QELR_Event> events;
    for (size_t at = 0, chunk = 1; at < pcm.size(); at += chunk, chunk = chunk * 3 % 9001 + 1) {
        const int64_t n = (int64_t)std::min(chunk, pcm.size() - at);
        ASSERT_GE(QELR_FeedInt16(r.get(), pcm.data() + at, n), 0);
        drain(r.get(), events);
    }
    EXPECT_EQ(QELR_Position(r.get()), (int64_t)pcm.size());
    ASSERT_GE(QELR_Flush(r.get()), 0);
    drain(r.get(), events);
    const std::vector<QELR_Event> messages = messagesOf(events);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, "k7m8n9pqr");
    EXPECT_EQ(messages[0].ok, 1);
}

// The same stream cut into other chunks gives the same events.
TEST(ReceiverFeed, EventsDoNotDependOnTheChunks)
{
    std::vector<float> message = encode("u1u2u3u4u", QELR_MODE_AUDIBLE, 44100);
    std::vector<float> x(20000, 0.0f);  // digital silence: the noise floor
    x.insert(x.end(), message.begin(), message.end());
    x.resize(x.size() + 30000, 0.0f);
    ReceiverPtr a = makeReceiver(QELR_MODE_ALL, 44100), b = makeReceiver(QELR_MODE_ALL, 44100);
    const std::vector<QELR_Event> whole = listen(a.get(), x, x.size());
    const std::vector<QELR_Event> pieces = listen(b.get(), x, 777);
    // Must hold before the loop, which indexes both lists by the length of the first.
    ASSERT_EQ(whole.size(), pieces.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].kind, pieces[i].kind);
        EXPECT_EQ(whole[i].at, pieces[i].at);
        EXPECT_EQ(whole[i].start, pieces[i].start);
        EXPECT_STREQ(whole[i].text, pieces[i].text);
    }
    // Two empty lists would also be equal, so the message itself has to be there.
    ASSERT_EQ(messagesOf(whole, true).size(), 1u);
}

// A phone line's stream, resampled inside the receiver, too.
TEST(ReceiverFeed, PhoneLineEventsDoNotDependOnTheChunks)
{
    const std::vector<float> x = inNoise(encode("p4h0n3l1n", QELR_MODE_PHONE, 8000), 5000, 6000);
    ReceiverPtr a = makeReceiver(QELR_MODE_PHONE, 8000), b = makeReceiver(QELR_MODE_PHONE, 8000);
    const std::vector<QELR_Event> whole = listen(a.get(), x, x.size());
    // 333 samples at 8000 Hz make 459.96 at 11050 Hz, so chunk borders fall between resampled
    // samples and the resampler has to carry its place across calls.
    const std::vector<QELR_Event> pieces = listen(b.get(), x, 333);
    ASSERT_EQ(whole.size(), pieces.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(whole[i].at, pieces[i].at);
        EXPECT_EQ(whole[i].start, pieces[i].start);
    }
    ASSERT_EQ(messagesOf(whole, true).size(), 1u);
}

// A reset starts a new stream: position 0 and the same events again.
TEST(ReceiverFeed, ResetStartsANewStream)
{
    const std::vector<float> x = inNoise(encode("fedcba987", QELR_MODE_COMPRESSION, 48000), 40000, 30000);
    ReceiverPtr r = makeReceiver(QELR_MODE_COMPRESSION, 48000);
    const std::vector<QELR_Event> first = listen(r.get(), x);
    ASSERT_EQ(QELR_Reset(r.get()), QELR_OK);
    EXPECT_EQ(QELR_Position(r.get()), 0);
    const std::vector<QELR_Event> second = listen(r.get(), x);
    ASSERT_EQ(first.size(), second.size());
    // Equal positions show that the timeline restarted; had it run on, the second list would be
    // later by the length of the first stream.
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].at, second[i].at);
}

// Two custom receivers in one process, each with its own band.
TEST(ReceiverCustomBand, EachReceiverHoldsItsOwnBand)
{
    QELR_EncodeOptions low, high;
    QELR_DefaultEncodeOptions(&low, sizeof low);
    QELR_DefaultEncodeOptions(&high, sizeof high);
    low.custom_base = 6000.0f;
    high.custom_base = 15000.0f;
    high.custom_separation = 2;
    QELR_Options lowRx, highRx;
    QELR_DefaultOptions(&lowRx, sizeof lowRx);
    QELR_DefaultOptions(&highRx, sizeof highRx);
    lowRx.custom_base = low.custom_base;
    highRx.custom_base = high.custom_base;
    highRx.custom_separation = high.custom_separation;

    std::vector<float> x = encode("c0c1c2c3c", QELR_MODE_CUSTOM, 48000, &low);
    const std::vector<float> y = encode("d4d5d6d7d", QELR_MODE_CUSTOM, 48000, &high);
    x.resize(x.size() + 24000, 0.0f);
    x.insert(x.end(), y.begin(), y.end());
    x = inNoise(x, 30000, 30000);
    ReceiverPtr a = makeReceiver(QELR_MODE_CUSTOM, 48000, &lowRx), b = makeReceiver(QELR_MODE_CUSTOM, 48000, &highRx);
    const std::vector<QELR_Event> heardLow = messagesOf(listen(a.get(), x), true);
    const std::vector<QELR_Event> heardHigh = messagesOf(listen(b.get(), x), true);
    ASSERT_EQ(heardLow.size(), 1u);
    ASSERT_EQ(heardHigh.size(), 1u);
    EXPECT_STREQ(heardLow[0].text, "c0c1c2c3c");
    EXPECT_STREQ(heardHigh[0].text, "d4d5d6d7d");
}

}  // namespace
}  // namespace test
}  // namespace QELR
