// The state-free tone plans: Globals' process-wide forms give exactly what
// ToneBand computes for the settings they hold, and nothing ToneBand
// computes moves when those settings change.
#include <gtest/gtest.h>

#include <vector>

#include "Globals.h"
#include "ToneBand.h"
#include "globals_test_support.h"

using namespace QEL;
namespace G = QEL::Globals;

namespace {

struct Grid {
    float rate;
    int window;
};
const Grid kGrids[] = {{48000.0f, 2048}, {44100.0f, 2048}, {22050.0f, 1024}, {11050.0f, 512}};

// Every figure a band gives at one rate: its tones, each token's pair and
// gains, and each position's shift.
std::vector<float> figures(const ToneBand& band, const Grid& g)
{
    std::vector<float> out;
    for (int t = 0; t <= ToneBand::numTones; ++t) out.push_back(band.tone(t, g.rate, g.window));
    for (int token = -1; token <= ToneBand::numTokens; ++token) {
        float pair[2], gains[2];
        band.pairFreqs(token, g.rate, g.window, pair);
        band.loudness(token, gains);
        out.insert(out.end(), {pair[0], pair[1], gains[0], gains[1]});
    }
    for (int position = 0; position < G::numTotalTokens; ++position)
        out.push_back(band.positionShift(position, g.window));
    return out;
}

// The same figures through Globals' mode-indexed forms.
std::vector<float> globalsFigures(int mode, const Grid& g)
{
    std::vector<float> out;
    for (int t = 0; t <= ToneBand::numTones; ++t) out.push_back(G::getToneFromIdxMultiTone(mode, t, g.rate, g.window));
    for (int token = -1; token <= ToneBand::numTokens; ++token) {
        float pair[2], gains[2];
        G::getFreqsFromIdxMultiTone(mode, token, g.rate, g.window, pair);
        G::getLoudnessMultiToneFromIdx(mode, token, gains);
        out.insert(out.end(), {pair[0], pair[1], gains[0], gains[1]});
    }
    for (int position = 0; position < G::numTotalTokens; ++position)
        out.push_back(G::positionShiftMultiTone(mode, position, g.window));
    return out;
}

using ToneBandTest = test::ProcessWideSettings;

const int kEngineModes[] = {G::DECODING_MODE_AUDIBLE, G::DECODING_MODE_NONAUDIBLE, G::DECODING_MODE_COMPRESSION,
                            G::DECODING_MODE_CUSTOM};

}  // namespace

TEST_F(ToneBandTest, GlobalsFormsAreTheBandOfTheLastInit)
{
    for (const Grid& g : kGrids) {
        G::init(g.window, g.rate);
        for (int mode : kEngineModes) {
            EXPECT_EQ(globalsFigures(mode, g), figures(ToneBand::ofPlan(mode, g.window), g))
                << "mode " << mode << " at " << g.rate;
            EXPECT_EQ(figures(G::toneBand(mode, g.window), g), figures(ToneBand::ofPlan(mode, g.window), g));
        }
    }
}

// The custom base reaches Globals' forms at once, the separation at the next
// init; both are the band ToneBand builds from those two numbers.
TEST_F(ToneBandTest, CustomSettingsTakeEffectWhereGlobalsSays)
{
    const Grid g{44100.0f, 2048};
    G::freqBaseForCustomMultiTone = 15000.0f;
    G::qelsSeparationForCustomMultiTone = 2;
    EXPECT_EQ(figures(G::toneBand(G::DECODING_MODE_CUSTOM, g.window), g),
              figures(ToneBand::custom(15000.0f, 2, 2048), g));
    EXPECT_EQ(globalsFigures(G::DECODING_MODE_CUSTOM, g), figures(ToneBand::custom(15000.0f, 1, 2048), g));
    G::init(g.window, g.rate);
    EXPECT_EQ(globalsFigures(G::DECODING_MODE_CUSTOM, g), figures(ToneBand::custom(15000.0f, 2, 2048), g));
    // A band built earlier follows the base only where it is asked to.
    const ToneBand built = ToneBand::custom(12000.0f, 1, 2048);
    G::freqBaseForCustomMultiTone = 13000.0f;
    EXPECT_EQ(figures(G::followingCustomBase(built), g), figures(ToneBand::custom(13000.0f, 1, 2048), g));
    EXPECT_EQ(built.firstFreq(), 12000.0f);
}

TEST_F(ToneBandTest, NothingItComputesReadsTheProcessWideSettings)
{
    std::vector<std::vector<float>> before;
    for (const Grid& g : kGrids)
        for (int plan = 0; plan < ToneBand::numPlans; ++plan)
            before.push_back(figures(ToneBand::ofPlan(plan, g.window), g));
    before.push_back(figures(ToneBand::custom(9000.0f, 4, 1024), kGrids[2]));

    G::freqBaseForCustomMultiTone = 5000.0f;
    G::qelsSeparationForCustomMultiTone = 7;
    G::init(256, 8000.0f);
    std::vector<std::vector<float>> after;
    for (const Grid& g : kGrids)
        for (int plan = 0; plan < ToneBand::numPlans; ++plan)
            after.push_back(figures(ToneBand::ofPlan(plan, g.window), g));
    after.push_back(figures(ToneBand::custom(9000.0f, 4, 1024), kGrids[2]));
    EXPECT_EQ(after, before);
    // The custom plan's own band is the default settings, 12000 Hz and 1.
    EXPECT_EQ(figures(ToneBand::ofPlan(ToneBand::CustomPlan, 2048), kGrids[1]),
              figures(ToneBand::custom(12000.0f, 1, 2048), kGrids[1]));
}

TEST(ToneBandPlans, NumbersAreTheDecodersModesAndUnknownNumbersReadTheCustomRow)
{
    for (int plan = 0; plan < ToneBand::numPlans; ++plan) EXPECT_EQ(ToneBand::plan(plan).number, plan);
    EXPECT_EQ(ToneBand::plan(G::DECODING_MODE_PHONE).number, ToneBand::PhonePlan);
    for (int unknown : {-1, ToneBand::numPlans, 1000}) EXPECT_TRUE(ToneBand::plan(unknown).custom) << unknown;
}
