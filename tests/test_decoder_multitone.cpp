// The shared multi-tone decoding: tone ranking, the start pattern, token
// votes and their tie-breaks, window bookkeeping, the all-modes slot
// bookkeeping, and plans whose bins fall outside the spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "DecoderCustomMultiToneMode.h"
#include "DecoderMultiTone.h"
#include "Globals.h"

using namespace QEL;

namespace {

// Every ordered comparison with this value is false, and it is unequal even to itself, so tests
// check tone numbers and not the values when it is the input.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Opens the shared multi-tone decoder for white-box checks.
class Probe : public DecoderMultiTone {
public:
    // The order of `modes` becomes the order of the plans handed to the base class, so mPlans[0]
    // in a test is the first mode in its braces.
    Probe(float rate, int window, std::initializer_list<int> modes)
        : DecoderMultiTone(rate, 1024, window, bands(modes, window))
    {
    }
    // Static because it runs inside the base-class initialiser, before there is a Probe object to
    // call it on.
    static std::vector<ToneBand> bands(std::initializer_list<int> modes, int window)
    {
        std::vector<ToneBand> result;
        for (int mode : modes) result.push_back(Globals::toneBand(mode, window));
        return result;
    }
    using Decoder::mAccumulatedDecodingFrames;
    using Decoder::mBlockSpecMag;
    using Decoder::mConfidenceEnergyRatios;
    using Decoder::mConfidenceRepetitions;
    using Decoder::mDecoding;
    using Decoder::mEndStartTokenPosInBlockCircularBuffer;
    using Decoder::mFirstKeptBin;
    using Decoder::mKeptBins;
    using Decoder::mReadPosInBlockCircularBuffer;
    using Decoder::mReadPosInBlockCircularBufferArray;
    using Decoder::mSpecSize;
    using Decoder::mWritePosInBlockCircularBuffer;
    using DecoderMultiTone::DecideToken;
    using DecoderMultiTone::mPlans;
    using DecoderMultiTone::Plan;

    int S() const { return mSizeBlockCircularBuffer; }
    // Integer division: 36 slots give a window of 18, and 157 give 78, so with an odd count one
    // slot is left over.
    int H() const { return mSizeBlockCircularBuffer / 2; }

    // Bin k (of the whole spectrum) as slot `slot` keeps it; every bin a
    // test writes must be one the decoder keeps.
    float& Bin(int slot, int k)
    {
        // EXPECT_TRUE records a failure but does not stop the test, so the clamp on the next line
        // is still needed to keep the reference inside the slot's array.
        EXPECT_TRUE(k >= mFirstKeptBin && k < mFirstKeptBin + mKeptBins) << "bin " << k << " is not kept";
        // The slot stores its kept bins from index 0, so bin k sits at k - mFirstKeptBin.
        return mBlockSpecMag[slot][std::min(std::max(k - mFirstKeptBin, 0), mKeptBins - 1)];
    }
    // Every bin slot `slot` keeps set to `value`.
    void Fill(int slot, float value) { std::fill(mBlockSpecMag[slot], mBlockSpecMag[slot] + mKeptBins, value); }

    // Lays one spectrum per block of the window at slot `first` on: a floor
    // of 0.001, the block's strong tone at 10 and its weak tone at 5 on their
    // three bins, `offset` bins above the plan's tone bins.
    void LayWindow(const std::vector<std::pair<int, int>>& blocks, int first, int offset, int plan = 0)
    {
        const std::vector<int>& bins = mPlans[plan].freqsBins;
        for (size_t i = 0; i < blocks.size(); ++i) {
            // Wraps round the ring: with 36 slots and `first` 30, block 10 lands in slot 4.
            const int slot = (first + (int)i) % S();
            // The floor has to come before the tones, since it overwrites the whole slot.
            Fill(slot, 0.001f);
            for (int n = -1; n <= 1; ++n) {
                Bin(slot, bins[blocks[i].first] + offset + n) = 10.0f;
                // Written after the strong tone, so the weak level wins on any bin the two tones
                // share.
                Bin(slot, bins[blocks[i].second] + offset + n) = 5.0f;
            }
        }
    }

    // Makes the window at `first` complete for token number `token`.
    void ReadyWindow(int first, int token)
    {
        // The token number also selects the bin step at which the tones are measured, so it must
        // agree with the `offset` given to LayWindow.
        mDecoding = token;
        // Together with the cleared frame count below, this makes `first` the origin from which
        // later windows are stepped. A count left over from an earlier decision would shift the
        // next read position.
        mEndStartTokenPosInBlockCircularBuffer = first;
        mAccumulatedDecodingFrames = 0.0;
        *mPlans[0].readPos = first;
        // Puts the write position half a buffer ahead, as if the window's blocks had just been
        // written. With 36 slots and `first` 30 it becomes 12.
        mWritePosInBlockCircularBuffer = (first + H()) % S();
    }
};

std::vector<std::pair<int, int>> repeat(int n, std::pair<int, int> tones)
{
    return std::vector<std::pair<int, int>>(n, tones);
}

// Joins runs of blocks in the order given, which is also the order of their slots in the window.
std::vector<std::pair<int, int>> concat(std::initializer_list<std::vector<std::pair<int, int>>> parts)
{
    std::vector<std::pair<int, int>> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

// ---------------------------------------------------------------------------
// Ranking

TEST(MultiToneRanking, DescendingWithLowerToneFirstOnTies)
{
    const float ratios[9] = {1, 5, 3, 5, -2, 3, 9, 0, 5};
    float sorted[9];
    int order[9];
    MultiTone::rankTones(ratios, 9, sorted, order);
    // Tone 6 leads with 9, then tones 1, 3 and 8 share 5 and keep their rising order, as do tones
    // 2 and 5 with 3. Tones 0, 7 and 4 follow with 1, 0 and -2.
    const int expected[9] = {6, 1, 3, 8, 2, 5, 0, 7, 4};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(order[i], expected[i]) << i;
    for (int i = 0; i < 9; ++i) EXPECT_EQ(sorted[i], ratios[order[i]]);
}

// Only the order is checked here: EXPECT_EQ on the sorted values would fail even for a correct
// result, because NaN does not equal itself.
TEST(MultiToneRanking, NotANumberNeverMoves)
{
    float sorted[9];
    int order[9];
    const float allNaN[9] = {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN};
    MultiTone::rankTones(allNaN, 9, sorted, order);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(order[i], i);
    const float leadingNaN[3] = {kNaN, 1, 2};
    MultiTone::rankTones(leadingNaN, 3, sorted, order);
    // The NaN keeps first place although it is no larger than the others, while 1 and 2 behind it
    // are still put in descending order.
    EXPECT_EQ(order[0], 0);
    EXPECT_EQ(order[1], 2);
    EXPECT_EQ(order[2], 1);
}

// ---------------------------------------------------------------------------
// Start pattern

struct StartCase {
    int S;
    int tol;
    // Slot of the oldest block. The older half starts here and wraps round the end of the buffer.
    int read;
    int firstHalfLed;    // slots of the older half led by tone 0
    int secondHalfHit;   // slots of the newer half holding tone 2
    bool tone2AsSecond;  // tone 2 as second-strongest instead of strongest
    bool found;
};

class MultiToneStartPattern : public ::testing::TestWithParam<StartCase> {};

TEST_P(MultiToneStartPattern, CountsBothHalvesAgainstTheirThresholds)
{
    const StartCase c = GetParam();
    // Tones 5 and 6 belong to neither half of the pattern, so a slot of the newer half that the
    // loop leaves alone counts as a miss.
    std::vector<int> strongest(c.S, 5), second(c.S, 6);
    const int H = c.S / 2;
    for (int j = 0; j < c.S; ++j) {
        const int slot = (c.read + j) % c.S;
        if (j < H && j < c.firstHalfLed) {
            strongest[slot] = 0;
            second[slot] = 2;  // the older half ignores the runner-up
        } else if (j >= H && j - H < c.secondHalfHit) {
            // With tone 2 as runner-up, tone 0 leads the block, so the case passes only if the
            // newer half accepts either rank.
            strongest[slot] = c.tone2AsSecond ? 0 : 2;
            second[slot] = c.tone2AsSecond ? 2 : 0;
        } else if (j < H) {
            // The misses of the older half carry tone 0 as runner-up. A search that wrongly
            // counted second places there would see tone 0 in the whole half and find a pattern in
            // the cases meant to fail.
            strongest[slot] = 2;
            second[slot] = 0;
        }
    }
    EXPECT_EQ(MultiTone::startPatternFound(strongest.data(), second.data(), c.read, c.S, c.tol, 0, 2), c.found);
}

// The cases sit on both sides of two limits: the older half needs S / 2 - tol hits and the newer
// half S / 2 - 2 * tol. For 36 slots and tolerance 1 that is 17 and 16, so 16 or 15 fails. For 157
// and 4 it is 74 and 70, so 73 or 69 fails. Reads such as 29 and 100 make the pattern wrap.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, MultiToneStartPattern,
    ::testing::Values(StartCase{36, 1, 0, 17, 16, false, true}, StartCase{36, 1, 0, 16, 18, false, false},
                      StartCase{36, 1, 0, 18, 15, false, false}, StartCase{36, 1, 0, 17, 16, true, true},
                      StartCase{36, 1, 29, 17, 16, false, true}, StartCase{36, 1, 35, 18, 15, true, false},
                      StartCase{157, 4, 0, 74, 70, false, true}, StartCase{157, 4, 100, 74, 70, true, true},
                      StartCase{157, 4, 0, 73, 79, false, false}, StartCase{157, 4, 0, 78, 69, false, false},
                      StartCase{26, 1, 3, 12, 11, false, true}, StartCase{26, 1, 3, 11, 13, false, false}));

// ---------------------------------------------------------------------------
// Token decisions

struct VoteCase {
    // Becomes part of the test's name through the generator below, so it must be unique and use
    // only letters, digits and underscores.
    const char* name;
    // One (strong tone, weak tone) pair per block of the window; 18 pairs fill it at 44100 Hz.
    std::vector<std::pair<int, int>> blocks;
    // The expected result, -1 when the two winning tones form no token.
    int token;
};

class MultiToneVotes : public ::testing::TestWithParam<VoteCase> {};

TEST_P(MultiToneVotes, TwoMostVotedTonesFormTheToken)
{
    const VoteCase& c = GetParam();
    Probe d(44100.0f, 2048, {Globals::DECODING_MODE_AUDIBLE});
    // The blocks take slots 7 to 24, so a decision that read from slot 0 would meet blocks that
    // were not laid.
    d.LayWindow(c.blocks, 7, 0);
    d.ReadyWindow(7, 3);  // token 3 sits on the unshifted bins
    EXPECT_EQ(d.DecideToken(d.mPlans[0]), c.token);
}

// The results fit a count of the tone pairs in rising order: (0,1) is 0, (1,4) is 10, (2,5) is 17
// and (3,7) is 24, whichever tone is stronger. (6,7) would be 33, past the 32 tokens, hence -1. In
// SeventeenEach tones 1 and 4 get 17 votes each and tone 2 gets 2. In ThreeWayTie tones 2, 5 and 6
// get 12 each and the two lower ones win.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiToneVotes,
    ::testing::Values(VoteCase{"Tones3And7", repeat(18, {3, 7}), 24}, VoteCase{"Tones7And3", repeat(18, {7, 3}), 24},
                      VoteCase{"SeventeenEach", concat({repeat(16, {1, 4}), repeat(1, {1, 2}), repeat(1, {4, 2})}), 10},
                      VoteCase{"ThreeWayTie", concat({repeat(6, {2, 5}), repeat(6, {5, 6}), repeat(6, {2, 6})}), 17},
                      VoteCase{"PairOfNoToken", repeat(18, {6, 7}), -1}),
    [](const ::testing::TestParamInfo<VoteCase>& info) { return std::string(info.param.name); });

// With no energy anywhere no tone stands out, so each block ranks tone 0 first and tone 1 second,
// and that pair is token 0.
TEST(MultiToneVotes, DigitalSilenceDecidesTokenZero)
{
    Probe d(44100.0f, 2048, {Globals::DECODING_MODE_AUDIBLE});
    for (int s = 0; s < d.S(); ++s) d.Fill(s, 0.0f);
    d.ReadyWindow(0, 1);
    EXPECT_EQ(d.DecideToken(d.mPlans[0]), 0);
}

TEST(MultiToneVotes, AgreeingWindowAddsFullRepetitionShare)
{
    Probe d(44100.0f, 2048, {Globals::DECODING_MODE_AUDIBLE});
    d.LayWindow(repeat(18, {4, 8}), 0, 0);
    d.ReadyWindow(0, 3);
    EXPECT_EQ(d.DecideToken(d.mPlans[0]), 29);
    EXPECT_FLOAT_EQ(d.mConfidenceRepetitions, 1.0f);
    const sTokenProbs& stats = d.mPlans[0].blockTokenStatistics[0];
    EXPECT_EQ(stats.idxToken, 29);
    // All 18 blocks are identical, so the figure for the window must equal that of a single block.
    EXPECT_FLOAT_EQ(d.mConfidenceEnergyRatios, stats.energyRatioToken);
}

struct OffsetCase {
    int mode;
    int token;
    // Distance in bins from the plan's own tone bins to where the tones are laid; it must match
    // the step that `token` selects.
    int offsetBins;
};

class MultiToneOffsets : public ::testing::TestWithParam<OffsetCase> {};

// Tokens 1, 4, 7 ... are measured one bin step up, 2, 5, 8 ... two steps up.
TEST_P(MultiToneOffsets, TokenNumberPicksTheBinStep)
{
    const OffsetCase c = GetParam();
    Probe d(44100.0f, 2048, {c.mode});
    d.LayWindow(repeat(18, {3, 7}), 0, c.offsetBins);
    d.ReadyWindow(0, c.token);
    EXPECT_EQ(d.DecideToken(d.mPlans[0]), 24);
}

// One step is 12 bins for audible, 4 for non-audible, and 3 for compression and custom. The number
// of steps is the token number modulo 3: 17 leaves 2, so its tones lie 24 bins up, and custom
// token 4 leaves 1, so 3 bins up.
INSTANTIATE_TEST_SUITE_P(Plans, MultiToneOffsets,
                         ::testing::Values(OffsetCase{Globals::DECODING_MODE_AUDIBLE, 1, 12},
                                           OffsetCase{Globals::DECODING_MODE_AUDIBLE, 2, 24},
                                           OffsetCase{Globals::DECODING_MODE_AUDIBLE, 3, 0},
                                           OffsetCase{Globals::DECODING_MODE_AUDIBLE, 17, 24},
                                           OffsetCase{Globals::DECODING_MODE_NONAUDIBLE, 1, 4},
                                           OffsetCase{Globals::DECODING_MODE_COMPRESSION, 2, 6},
                                           OffsetCase{Globals::DECODING_MODE_CUSTOM, 4, 3}));

// A decoder keeps the step of the separation set when it was built: a new
// separation, and the process-wide offsets recomputed for it, change nothing.
TEST(MultiToneOffsets, CustomStepIsFixedWhenTheDecoderIsBuilt)
{
    // Must be built before the separation changes below, since the test is about what the decoder
    // fixed at this point.
    Probe d(44100.0f, 2048, {Globals::DECODING_MODE_CUSTOM});
    const int saved = Globals::qelsSeparationForCustomMultiTone;
    Globals::qelsSeparationForCustomMultiTone = 3;
    Globals::init(2048, 44100.0f);
    d.LayWindow(repeat(18, {3, 7}), 0, 3);
    d.ReadyWindow(0, 1);
    // Decided while the changed settings are still in force; the check waits until they are
    // restored, so that later tests see the old values whatever the outcome.
    const int token = d.DecideToken(d.mPlans[0]);
    Globals::qelsSeparationForCustomMultiTone = saved;
    // Putting the separation back is not enough: the process-wide values derived from it have to
    // be computed again too.
    Globals::init(2048, 44100.0f);
    EXPECT_EQ(token, 24);
}

// The reference of every token is the unshifted band of the plan.
TEST(MultiToneOffsets, BandMeanUsesTheUnshiftedBand)
{
    Probe d(44100.0f, 2048, {Globals::DECODING_MODE_AUDIBLE});
    const int begin = d.mPlans[0].beginBin;
    const int end = d.mPlans[0].endBin;
    // The bin numbers and the expected mean below are worked out from these two limits, so the
    // test stops here if they differ.
    ASSERT_EQ(begin, 153);
    ASSERT_EQ(end, 433);
    for (int s = 0; s < d.S(); ++s) {
        d.Fill(s, 0.0f);
        for (int k = begin; k <= end; ++k) d.Bin(s, k) = 1.0f;
        // Centred on bin 457, beyond the band's end at 433, so this tone must add nothing to the
        // mean. A band shifted along with the token would take it in.
        for (int n = -1; n <= 1; ++n) d.Bin(s, 433 + 24 + n) = 100.0f;  // tone 8, two steps up
        // Centred on bin 317, inside the band, where it replaces three bins of level 1.
        for (int n = -1; n <= 1; ++n) d.Bin(s, 293 + 24 + n) = 10.0f;   // tone 4, two steps up
    }
    d.ReadyWindow(0, 2);
    EXPECT_EQ(d.DecideToken(d.mPlans[0]), 29);
    // The band 153 to 433 holds 281 bins. Three of them give 30 in place of 3, so the mean is 308
    // / 281, about 1.096.
    const double mean = (281.0 - 3.0 + 30.0) / 281.0;
    const sTokenProbs& stats = d.mPlans[0].blockTokenStatistics[0];
    // A tone's level is the mean of its three bins, here 100, which is about 39.2 dB above the
    // band mean. The weaker tone, at 10, comes to about 19.2 dB.
    EXPECT_EQ(stats.energyRatioToneMax, (float)(20.0 * log10((300.0 / 3.0) / mean)));
    EXPECT_EQ(stats.energyRatioToneSecond, (float)(20.0 * log10((30.0 / 3.0) / mean)));
}

struct WindowStepCase {
    float rate;
    int start;
    // Read position expected after each decision in turn.
    std::vector<int> reads;
};

class MultiToneWindows : public ::testing::TestWithParam<WindowStepCase> {};

TEST_P(MultiToneWindows, WindowsFollowEachOtherByHalfTheBuffer)
{
    const WindowStepCase& c = GetParam();
    Probe d(c.rate, 2048, {Globals::DECODING_MODE_AUDIBLE});
    // Called once, before the loop, so the frame count carries over from one decision to the next.
    // Resetting it each time would hide the alternating step.
    d.ReadyWindow(c.start, 3);
    for (int expected : c.reads) {
        d.DecideToken(d.mPlans[0]);
        EXPECT_EQ(d.mReadPosInBlockCircularBuffer, expected);
    }
}

// At 48000 Hz the buffer has an odd 157 slots, so the steps alternate between 79 and 78: 5 + 79 =
// 84, then 84 + 78 = 162, which wraps to 5. Two steps make one full turn and no drift builds up.
// At 44100 Hz both steps are 18 of 36.
INSTANTIATE_TEST_SUITE_P(Rates, MultiToneWindows,
                         ::testing::Values(WindowStepCase{48000.0f, 5, {84, 5, 84, 5, 84}},
                                           WindowStepCase{48000.0f, 150, {72, 150, 72}},
                                           WindowStepCase{44100.0f, 0, {18, 0, 18}}));

// ---------------------------------------------------------------------------
// Custom frequency getters

TEST(MultiToneCustom, BandGettersReachOneStepAboveTheHighestTone)
{
    DecoderCustomMultiTone d(44100.0f, 1024, 2048);
    const float bin = 44100.0f / 2048.0f;
    EXPECT_NEAR(d.GetDecodingBeginFreq(), 557 * bin, 0.01);
    // The nine tones lie 9 bins apart from bin 557, so the highest is at 557 + 72 = 629. The end
    // frequency is one more tone distance up, at bin 638.
    EXPECT_NEAR(d.GetDecodingEndFreq(), (557 + 9 * 9) * bin, 0.01);
    EXPECT_EQ(d.GetDecodedMode(), Globals::DECODING_MODE_CUSTOM);
}

// ---------------------------------------------------------------------------
// All-modes slot bookkeeping

namespace {

// The tests below index plans by this order: 0 is audible, 1 non-audible, 2 compression.
const std::initializer_list<int> kAllPlans = {Globals::DECODING_MODE_AUDIBLE, Globals::DECODING_MODE_NONAUDIBLE,
                                              Globals::DECODING_MODE_COMPRESSION};

// Writes a complete start pattern for a frame about to be ranked in slot 0:
// read 2, the older half 2..19 led by tone 0, the newer slots led by tone 2.
void layStartPattern(Probe& d, int plan)
{
    Probe::Plan& p = d.mPlans[plan];
    for (int j = 0; j < d.S(); ++j) {
        // The frame about to come goes into slot 0 and moves the write position to 1, so slot 2 is
        // the oldest block by then. The newer half is slots 20 to 35, then 0 and 1.
        const int slot = (2 + j) % d.S();
        // Ranking the silent frame replaces one slot of the newer half with tones 0 and 1. The
        // other 17 of its 18 slots still show tone 2, which is enough for a start.
        p.blockEnergyRatiosTokenIdx1[slot] = j < d.H() ? 0 : 2;
        p.blockEnergyRatiosTokenIdx2[slot] = j < d.H() ? 1 : 0;
    }
    *p.readPos = 2;
}

}  // namespace

TEST(MultiToneAllModes, FirstPlanRanksInItsSlotTheOthersInTheNext)
{
    Probe d(44100.0f, 2048, kAllPlans);
    // With several plans the mode is unknown until one of them finds its start pattern.
    EXPECT_EQ(d.GetDecodedMode(), -1);
    // Exactly one window of samples, so a single frame is ranked.
    std::vector<float> silence(2048, 0.0f);
    EXPECT_EQ(d.DecodeAudioBuffer(silence.data(), 2048), -1);
    EXPECT_EQ(d.mWritePosInBlockCircularBuffer, 1);
    // Digital silence ranks tone 0 first and tone 1 second.
    EXPECT_EQ(d.mPlans[0].blockEnergyRatiosTokenIdx1[0], 0);
    EXPECT_EQ(d.mPlans[0].blockEnergyRatiosTokenIdx2[0], 1);
    for (int m = 1; m < 3; ++m) {
        // -1 marks a slot that has not been ranked: the later plans leave slot 0 untouched and put
        // the same frame in slot 1.
        EXPECT_EQ(d.mPlans[m].blockEnergyRatiosTokenIdx1[0], -1);
        EXPECT_EQ(d.mPlans[m].blockEnergyRatiosTokenIdx1[1], 0);
        EXPECT_EQ(d.mPlans[m].blockEnergyRatiosTokenIdx2[1], 1);
    }
}

TEST(MultiToneAllModes, LowerPlanWinsWhenTwoCompleteOnOneFrame)
{
    Probe d(44100.0f, 2048, kAllPlans);
    layStartPattern(d, 0);
    layStartPattern(d, 1);
    // A marker that ranking the silent frame would overwrite with 0. Its survival shows that the
    // search ended at plan 0 before plan 1 was ranked.
    d.mPlans[1].blockEnergyRatiosTokenIdx1[1] = 7;
    std::vector<float> silence(2048, 0.0f);
    EXPECT_EQ(d.DecodeAudioBuffer(silence.data(), 2048), Decoder::kStartFound);
    EXPECT_EQ(d.GetDecodedMode(), Globals::DECODING_MODE_AUDIBLE);
    EXPECT_EQ(d.mPlans[1].blockEnergyRatiosTokenIdx1[1], 7);  // not ranked
    // The winner's read position moves up to the write position, which empties its buffer, while
    // plan 1 keeps the 2 it was given.
    EXPECT_EQ(d.mReadPosInBlockCircularBufferArray[0], 1);
    EXPECT_EQ(d.mReadPosInBlockCircularBufferArray[1], 2);
    EXPECT_EQ(d.getSizeFilledBlockCircularBuffer(0), 0);
}

TEST(MultiToneAllModes, LaterPlanIsFoundOnItsOwnSlot)
{
    Probe d(44100.0f, 2048, kAllPlans);
    // Plans 0 and 1 get no pattern, so the search has to pass over both before it reaches this
    // one.
    layStartPattern(d, 2);
    std::vector<float> silence(2048, 0.0f);
    EXPECT_EQ(d.DecodeAudioBuffer(silence.data(), 2048), Decoder::kStartFound);
    EXPECT_EQ(d.GetDecodedMode(), Globals::DECODING_MODE_COMPRESSION);
    EXPECT_EQ(d.mPlans[2].blockEnergyRatiosTokenIdx1[1], 0);
    EXPECT_EQ(d.mReadPosInBlockCircularBufferArray[2], 1);
}

TEST(MultiToneSingleMode, FoundStartEmptiesTheBlockBuffer)
{
    Probe d(44100.0f, 2048, {Globals::DECODING_MODE_NONAUDIBLE});
    // A decoder with one plan reports its mode from the start, unlike the -1 given with several
    // plans.
    EXPECT_EQ(d.GetDecodedMode(), Globals::DECODING_MODE_NONAUDIBLE);
    layStartPattern(d, 0);
    std::vector<float> silence(2048, 0.0f);
    EXPECT_EQ(d.DecodeAudioBuffer(silence.data(), 2048), Decoder::kStartFound);
    EXPECT_EQ(d.getSizeFilledBlockCircularBuffer(), 0);
    EXPECT_EQ(d.mReadPosInBlockCircularBuffer, 1);
}

// ---------------------------------------------------------------------------
// Hostile input and plans outside the spectrum

namespace {

std::vector<float> hostileSamples(int n)
{
    // Besides NaN and the infinities, the list has two subnormal values and two close to the
    // largest float, whose sums overflow.
    const float values[] = {kNaN,
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e-40f,
                            -1e-42f,
                            3e38f,
                            -3e38f,
                            0.0f,
                            0.5f};
    std::vector<float> v(n);
    // The i / 700 term skips one entry every 700 samples: sample 699 takes entry 6 and sample 700
    // takes entry 8. The sequence therefore does not repeat with a fixed period of 9.
    for (int i = 0; i < n; ++i) v[i] = values[(i / 700 + i) % 9];
    return v;
}

std::vector<float> noiseAndSweep(float rate, int n)
{
    std::vector<float> v(n);
    // A fixed start value makes the noise the same on each run, so a failure can be reproduced.
    unsigned state = 12345u;
    double phase = 0.0;
    for (int i = 0; i < n; ++i) {
        state = state * 1664525u + 1013904223u;
        // Sweeps from 100 Hz to just past half the sampling rate, so energy passes through the
        // whole spectrum. The product is formed in double before dividing by n, so i / n is not
        // cut to an integer.
        const double f = 100.0 + (rate * 0.5) * i / n;
        // Summing the phase keeps the sine continuous while its frequency changes.
        phase += 2.0 * M_PI * f / rate;
        // The top 24 bits of the state, divided by 2 to the power 24, give a value from 0 up to 1;
        // centred and scaled, the noise stays within 0.005 beside a sine of 0.3.
        v[i] = 0.3f * (float)sin(phase) + 0.01f * ((float)(state >> 8) / 16777216.0f - 0.5f);
    }
    return v;
}

// Feeds the stream and then forces a decision of every plan for each of the
// three bin steps.
void exercise(Probe& d, std::vector<float> samples)
{
    int r = d.DecodeAudioBuffer(samples.data(), (int)samples.size());
    while (r != Decoder::kNeedMoreAudio) r = d.DecodeAudioBuffer(nullptr, 0);
    for (Probe::Plan& plan : d.mPlans)
        for (int token = 1; token <= 3; ++token) {
            // The stream may never lead to a start, so the token number and read position are set
            // by hand to make each plan measure its tones at all three steps.
            d.mDecoding = token;
            *plan.readPos = d.mWritePosInBlockCircularBuffer;
            d.DecideToken(plan);
        }
    // Sized to the whole spectrum, so that the sanitizers catch a write beyond it.
    std::vector<float> spectrum(d.mSpecSize);
    d.GetSpectrum(spectrum.data());
    // The results are dropped on purpose; the calls are made for the memory they read and the
    // arithmetic they do on extreme values.
    d.GetConfidence();
    d.GetReceivedQelsVolume();
}

struct PlanCase {
    float rate;
    int window;
    float customBase;
    int customSeparation;
};

class MultiToneHostile : public ::testing::TestWithParam<PlanCase> {
protected:
    // Runs before the test body, so a decoder built there already sees the case's custom settings.
    void SetUp() override
    {
        savedBase = Globals::freqBaseForCustomMultiTone;
        savedSeparation = Globals::qelsSeparationForCustomMultiTone;
        Globals::freqBaseForCustomMultiTone = GetParam().customBase;
        Globals::qelsSeparationForCustomMultiTone = GetParam().customSeparation;
    }
    // Runs even after a fatal assertion in the body, so the process-wide settings do not leak into
    // later tests.
    void TearDown() override
    {
        Globals::freqBaseForCustomMultiTone = savedBase;
        Globals::qelsSeparationForCustomMultiTone = savedSeparation;
        Globals::init(2048, 44100.0f);
    }
    float savedBase = 0.0f;
    int savedSeparation = 0;
};

}  // namespace

// No plan reads outside its spectrum or block buffer, whatever the rate or
// the custom settings; checked under the sanitizers.
TEST_P(MultiToneHostile, EveryPlanStaysInsideItsBuffers)
{
    const PlanCase c = GetParam();
    for (std::initializer_list<int> modes : {std::initializer_list<int>{Globals::DECODING_MODE_CUSTOM}, kAllPlans}) {
        // One decoder takes both streams, so the hostile samples meet the state left by the sweep
        // and by the forced decisions.
        Probe d(c.rate, c.window, modes);
        exercise(d, noiseAndSweep(c.rate, (int)c.rate));
        exercise(d, hostileSamples((int)c.rate));
    }
}

// The settings put the custom tones above half the sampling rate (12000 Hz at a rate of 8000), far
// below zero, far above the spectrum, close to its top edge (21000 Hz at 44100) or at no number at
// all. Negative separations reverse the order of the tones, and 400 spreads them far apart.
INSTANTIATE_TEST_SUITE_P(Settings, MultiToneHostile,
                         ::testing::Values(PlanCase{8000.0f, 256, 12000.0f, 1}, PlanCase{11025.0f, 256, 12000.0f, 1},
                                           PlanCase{16000.0f, 256, 12000.0f, 1}, PlanCase{32000.0f, 256, 12000.0f, 1},
                                           PlanCase{96000.0f, 256, 12000.0f, 1}, PlanCase{44100.0f, 2048, -1e6f, 1},
                                           PlanCase{44100.0f, 2048, 1e9f, 1}, PlanCase{44100.0f, 2048, 21000.0f, 1},
                                           PlanCase{48000.0f, 2048, 12000.0f, -2},
                                           PlanCase{48000.0f, 2048, 12000.0f, -7}, PlanCase{44100.0f, 2048, 30.0f, -3},
                                           PlanCase{22050.0f, 1024, 12000.0f, 400}, PlanCase{44100.0f, 2048, kNaN, 1}));

// Derives from the fixture above for its saving and restoring of the custom settings.
class MultiToneSilentPlan : public MultiToneHostile {};

// A plan with no tone in the spectrum, or with all tones on one bin, or with
// a reversed (empty) band, reads silence or ties and never starts.
TEST_P(MultiToneSilentPlan, IsNeverHeard)
{
    const PlanCase c = GetParam();
    Probe d(c.rate, c.window, {Globals::DECODING_MODE_CUSTOM});
    const Probe::Plan& plan = d.mPlans[0];
    bool anyToneInside = false;
    // A tone is measured on three bins, its own and one on each side, so one at -1 still touches
    // bin 0 and one at mSpecSize still touches the last bin, mSpecSize - 1.
    for (int bin : plan.freqsBins) anyToneInside |= bin >= -1 && bin <= d.mSpecSize;
    // Guards the cases themselves: a setting that left usable tones would make the rest of the
    // test meaningless, so it stops here.
    ASSERT_TRUE(!anyToneInside || plan.freqsBins[0] == plan.freqsBins[1] || plan.endBin < plan.beginBin);
    std::vector<float> samples = noiseAndSweep(c.rate, 3 * (int)c.rate);
    // Feeds the samples once, then drains the decoder with empty calls, checking each status on
    // the way.
    for (int r = d.DecodeAudioBuffer(samples.data(), (int)samples.size()); r != Decoder::kNeedMoreAudio;
         r = d.DecodeAudioBuffer(nullptr, 0))
        EXPECT_NE(r, Decoder::kStartFound);
}

INSTANTIATE_TEST_SUITE_P(Settings, MultiToneSilentPlan,
                         ::testing::Values(PlanCase{8000.0f, 256, 12000.0f, 1}, PlanCase{11025.0f, 256, 12000.0f, 1},
                                           PlanCase{44100.0f, 2048, -1e6f, 1}, PlanCase{44100.0f, 2048, 1e9f, 1},
                                           PlanCase{48000.0f, 2048, 12000.0f, -2},
                                           PlanCase{48000.0f, 2048, 12000.0f, -7}, PlanCase{44100.0f, 2048, 30.0f, -3},
                                           PlanCase{22050.0f, 1024, 12000.0f, 400}, PlanCase{44100.0f, 2048, kNaN, 1}));

TEST(MultiToneHostile, NotANumberFramesRankToneZeroThenOne)
{
    for (std::initializer_list<int> modes : {std::initializer_list<int>{Globals::DECODING_MODE_AUDIBLE}, kAllPlans}) {
        Probe d(48000.0f, 2048, modes);
        // The first 2048 samples make one frame and each further 64 make another, so 1 + 10 = 11
        // frames, which are the 11 slots checked below.
        std::vector<float> nan(2048 + 64 * 10, kNaN);
        EXPECT_EQ(d.DecodeAudioBuffer(nan.data(), (int)nan.size()), -1);
        for (Probe::Plan& plan : d.mPlans)
            for (int slot = 0; slot < 11; ++slot) {
                if (plan.blockEnergyRatiosTokenIdx1[slot] < 0) continue;  // later plans start one slot on
                EXPECT_EQ(plan.blockEnergyRatiosTokenIdx1[slot], 0);
                EXPECT_EQ(plan.blockEnergyRatiosTokenIdx2[slot], 1);
            }
    }
}
