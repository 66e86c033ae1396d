// The merge rule, fed synthetic messages of engines in several bands, and
// the position a channel has analysed up to.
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
    int band;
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
    for (const Said& s : GetParam().heard) merger.add(s.band, messageOf(s), out);
    merger.flush(out);
    EXPECT_EQ(textsOf(out), GetParam().reported);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRule,
    ::testing::Values(
        MergeCase{
            "FirstGoodReadingWinsItsWindow", {{0, "aaaaaaaaa", true, 0}, {0, "bbbbbbbbb", true, 30}}, {"aaaaaaaaa"}},
        MergeCase{
            "AGoodReadingFillsInADamagedOne", {{0, "aaaaaaaab", false, 0}, {0, "aaaaaaaaa", true, 12}}, {"aaaaaaaaa"}},
        MergeCase{"ADamagedReadingAfterAGoodOneIsDropped",
                  {{0, "aaaaaaaaa", true, 0}, {0, "aaaaaaaab", false, 12}},
                  {"aaaaaaaaa"}},
        MergeCase{"DamagedReadingsAloneGiveTheMostConfident",
                  {{0, "eeeeeeeef", false, 0, 0.3f}, {0, "eeeeeeeeg", false, 3, 0.6f}},
                  {"eeeeeeeeg"}},
        MergeCase{"DistinctWindowsAreDecidedApart",
                  {{0, "ccccccccc", true, 0}, {0, "ddddddddd", true, 5 * kWindow}},
                  {"ccccccccc", "ddddddddd"}},
        MergeCase{"BandsAreApart", {{0, "ccccccccc", true, 0}, {1, "ddddddddd", true, 10}}, {"ccccccccc", "ddddddddd"}},
        MergeCase{"ADamagedReadingInAnotherBandStays",
                  {{0, "ccccccccc", true, 0}, {2, "dddddddde", false, 10}},
                  {"ccccccccc", "dddddddde"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Merger, ADamagedReadingWaitsUntilEveryEngineHasReadPastIt)
{
    Merger merger(kWindow, kSettle);
    std::vector<Event> out;
    merger.add(0, messageOf({0, "ccccccccb", false, 100}), out);
    merger.settle(100 + kSettle - 1, out);
    EXPECT_TRUE(out.empty());
    // A late good reading of the window still wins it.
    merger.add(0, messageOf({0, "ccccccccc", true, 90}), out);
    EXPECT_EQ(textsOf(out), std::vector<std::string>{"ccccccccc"});
    merger.settle(100 + kSettle, out);
    merger.flush(out);
    EXPECT_EQ(out.size(), 1u);
    // A damaged reading alone is reported once settled.
    out.clear();
    merger.add(0, messageOf({0, "fffffffff", false, 50000}), out);
    EXPECT_TRUE(out.empty());
    merger.settle(50000 + kSettle, out);
    EXPECT_EQ(textsOf(out), std::vector<std::string>{"fffffffff"});
}

// The horizon is the end of the last frame analysed: at 48000 Hz frames of
// 2048 samples every 64, the first ending with the first sample of the
// stream (the engine is primed with a window of floor).
TEST(Channel, AnalysedUpToTheEndOfTheLastFrame)
{
    Channel channel(2, 48000, 48000, 1.0, {QEL::ToneBand::ofPlan(QEL::ToneBand::AudiblePlan, 2048)});
    int64_t fed = 0;
    for (int64_t size : {0, 63, 1, 64 * 5 + 3, 4096}) {
        const std::vector<float> x((size_t)size, 0.01f);
        channel.feed(x.data(), size);
        fed += size;
        EXPECT_EQ(channel.analysed(), (double)(fed / 64 * 64)) << fed;
    }
}

}  // namespace
}  // namespace test
}  // namespace QELR
