// The caller's timeline: every position is in samples the caller fed, from
// a message at the very first sample to messages fed after a flush, whose
// quiet is not the caller's.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

struct TimelineCase {
    const char* name;
    int mode;
    int rate;
    double before;  // seconds of noise fed, then flushed, before the message's stream (0: none)
    double lead;    // seconds of noise ahead of the message in its stream
};

void PrintTo(const TimelineCase& c, std::ostream* os) { *os << c.name; }

class Timeline : public ::testing::TestWithParam<TimelineCase> {};

TEST_P(Timeline, PositionsAreSamplesFed)
{
    const TimelineCase c = GetParam();
    ReceiverPtr r = makeReceiver(c.mode, c.rate);
    std::vector<QELR_Event> events;
    int64_t fed = 0;
    if (c.before > 0.0) {
        std::vector<float> noise((size_t)(c.before * c.rate), 0.0f);
        addNoise(noise, 1e-3f, 7);
        events = listen(r.get(), noise);
        fed = (int64_t)noise.size();
        EXPECT_TRUE(messagesOf(events).empty());
        EXPECT_EQ(QELR_Position(r.get()), fed);
    }
    const int64_t lead = (int64_t)(c.lead * c.rate);
    const std::vector<float> x = inNoise(encode("t1me11ne5", c.mode, c.rate), (size_t)lead, c.rate / 2);
    events = listen(r.get(), x);
    fed += (int64_t)x.size();

    EXPECT_EQ(QELR_Position(r.get()), fed);
    const std::vector<QELR_Event> messages = messagesOf(events, true);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, "t1me11ne5");
    const int64_t truth = fed - (int64_t)x.size() + lead;
    EXPECT_LE(std::fabs((double)(messages[0].start - truth)) / c.rate * 1000.0, 9.0);
    for (const QELR_Event& e : events) {
        EXPECT_GE(e.start, 0);
        EXPECT_LE(e.at, fed);
        if (e.kind != QELR_EVENT_TOKEN) {
            EXPECT_GT(e.at, e.start);
        }
    }
}

const TimelineCase kCases[] = {
    // Estimated a few milliseconds early, a start at the first sample was
    // placed before it.
    {"StartAtSampleZero_Audible44100", QELR_MODE_AUDIBLE, 44100, 0.0, 0.0},
    {"StartAtSampleZero_Audible48000", QELR_MODE_AUDIBLE, 48000, 0.0, 0.0},
    {"StartAtSampleZero_Nonaudible44100", QELR_MODE_NONAUDIBLE, 44100, 0.0, 0.0},
    // A flush's quiet was counted in, placing every later event late.
    {"AfterAFlush_Audible48000", QELR_MODE_AUDIBLE, 48000, 3.6, 0.4},
    {"AfterAFlush_All44100", QELR_MODE_ALL, 44100, 1.0, 0.4},
    {"AfterAFlush_PhoneLine8000", QELR_MODE_PHONE, 8000, 2.0, 0.4},
    {"AfterAFlush_Phone22050Resampled", QELR_MODE_PHONE, 22050, 1.5, 0.0},
};

INSTANTIATE_TEST_SUITE_P(Receiver, Timeline, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace QELR
