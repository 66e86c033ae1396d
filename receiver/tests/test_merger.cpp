// The merge rule, fed synthetic messages of three engines, and the horizon
// the receiver settles windows by.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Channel.h"
#include "Merger.h"

namespace QELR {
namespace test {
namespace {

const int64_t kWindow = 1000, kSettle = 3000;

struct Said {
    int engine;
    const char* text;
    bool ok;
    int64_t start;
    float confidence = 0.5f;
};

Event messageOf(const Said& s)
{
    Event e;
    e.kind = EventKind::Message;
    std::snprintf(e.text, sizeof e.text, "%s", s.text);
    e.ok = s.ok;
    e.start = s.start;
    e.confidence = s.confidence;
    return e;
}

std::vector<std::string> textsOf(const std::vector<Event>& events)
{
    std::vector<std::string> texts;
    for (const Event& e : events) texts.push_back(e.text);
    return texts;
}

struct MergeCase {
    const char* name;
    std::vector<Said> heard;  // in arrival order
    std::vector<std::string> reported;
};

class MergeRule : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeRule, ReportsWhatTheRuleSays)
{
    Merger merger(kWindow, kSettle);
    std::vector<Event> out;
    for (const Said& s : GetParam().heard) merger.add(s.engine, messageOf(s), out);
    merger.flush(out);
    EXPECT_EQ(textsOf(out), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRule,
    ::testing::Values(MergeCase{"NominalGoodWinsOverAConflictingClockEngine",
                                {{1, "bbbbbbbbb", true, 30}, {0, "aaaaaaaaa", true, 0}},
                                {"aaaaaaaaa"}},
                      MergeCase{"AClockEngineFillsInADamagedNominalRead",
                                {{0, "aaaaaaaab", false, 0}, {2, "aaaaaaaaa", true, 12}},
                                {"aaaaaaaaa"}},
                      MergeCase{"TwoClockEnginesAgreeingAreReportedOnce",
                                {{1, "ccccccccc", true, -5, 0.4f}, {2, "ccccccccc", true, 8, 0.6f}},
                                {"ccccccccc"}},
                      MergeCase{
                          "TwoClockEnginesDisagreeing", {{1, "ccccccccc", true, -5}, {2, "ddddddddd", true, 8}}, {}},
                      MergeCase{"DisagreementOverADamagedNominalRead",
                                {{0, "cccccccce", false, 0}, {1, "ccccccccc", true, 0}, {2, "ddddddddd", true, 4}},
                                {}},
                      MergeCase{"OnlyDamagedReadsGiveTheNominalOne",
                                {{0, "eeeeeeeef", false, 0}, {1, "eeeeeeeeg", false, 3}},
                                {"eeeeeeeef"}},
                      MergeCase{"ClockEnginesDamagedReadsAlone", {{2, "eeeeeeeeg", false, 3}}, {}},
                      MergeCase{"DistinctWindowsAreDecidedApart",
                                {{1, "ccccccccc", true, 0}, {2, "ddddddddd", true, 5 * kWindow}},
                                {"ccccccccc", "ddddddddd"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merger, TheMostConfidentOfAgreeingReadsIsReported)
{
    Merger merger(kWindow, kSettle);
    std::vector<Event> out;
    merger.add(1, messageOf({1, "ccccccccc", true, -5, 0.4f}), out);
    merger.add(2, messageOf({2, "ccccccccc", true, 8, 0.6f}), out);
    merger.flush(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].start, 8);
}

TEST(Merger, AWindowWaitsUntilEveryEngineHasReadPastIt)
{
    Merger merger(kWindow, kSettle);
    std::vector<Event> out;
    merger.add(1, messageOf({1, "ccccccccc", true, 100}), out);
    merger.settle(100 + kSettle - 1, out);
    EXPECT_TRUE(out.empty());
    // The nominal engine's late good read still wins the window.
    merger.add(0, messageOf({0, "aaaaaaaaa", true, 90}), out);
    EXPECT_EQ(textsOf(out), std::vector<std::string>{"aaaaaaaaa"});
    merger.add(2, messageOf({2, "ccccccccc", true, 110}), out);
    merger.settle(100 + kSettle, out);
    merger.flush(out);
    EXPECT_EQ(out.size(), 1u);
    // A read of the clock engines alone is reported once settled.
    out.clear();
    merger.add(2, messageOf({2, "fffffffff", true, 50000}), out);
    EXPECT_TRUE(out.empty());
    merger.settle(50000 + kSettle, out);
    EXPECT_EQ(textsOf(out), std::vector<std::string>{"fffffffff"});
}

// The horizon is the end of the last frame analysed: at 48000 Hz frames of
// 2048 samples every 64, the first ending with the first sample of the
// stream (the engine is primed with a window of floor).
TEST(Channel, AnalysedUpToTheEndOfTheLastFrame)
{
    Channel channel(2, 48000, 48000, 1.0, {QEL::Globals::toneBand(QEL::Globals::DECODING_MODE_AUDIBLE, 2048)});
    std::vector<Event> events;
    int64_t fed = 0;
    for (int64_t size : {0, 63, 1, 64 * 5 + 3, 4096}) {
        const std::vector<float> x((size_t)size, 0.01f);
        channel.feed(x.data(), size, events);
        fed += size;
        EXPECT_EQ(channel.analysed(), (double)(fed / 64 * 64)) << fed;
    }
}

}  // namespace
}  // namespace test
}  // namespace QELR
