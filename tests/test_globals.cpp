// Alphabet, message layout, frequency plans, loudness and statistics.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Globals.h"
#include "globals_test_support.h"

using namespace QEL;
namespace G = QEL::Globals;

namespace {

using GlobalsTest = test::ProcessWideSettings;

std::vector<int> tokensOf(const std::string& text)
{
    std::vector<int> tokens;
    EXPECT_EQ(G::buildMessageTokens(text.c_str(), (int)text.size(), 32, tokens), 0) << text;
    return tokens;
}

}  // namespace

TEST(Alphabet, MapsSymbolsBothWays)
{
    const std::string symbols = "0123456789abcdefghijklmnopqrstuv";
    for (int t = 0; t < 32; ++t) {
        EXPECT_EQ(G::getIdxFromChar(symbols[t]), t);
        EXPECT_EQ(G::getCharFromIdx(t), symbols[t]);
    }
    // Upper case is folded on the way in, so the way back yields lower case.
    EXPECT_EQ(G::getIdxFromChar('V'), 31);
    EXPECT_EQ(G::getCharFromIdx(G::getIdxFromChar('V')), 'v');
    // The explicit length 5 keeps the trailing NUL in the string, so that it is tested as a symbol
    // too.
    for (char c : std::string("wz -\0", 5)) EXPECT_EQ(G::getIdxFromChar(c), -1) << (int)c;
    // An index out of range gives the same '0' as token 0, so a caller cannot detect a bad index
    // from the result.
    for (int idx : {-1, 32, 40}) EXPECT_EQ(G::getCharFromIdx(idx), '0');
}

// The sum covers the text but not the two leading tokens 1 and 19. For "abcdefghi" it is 10 + 11 +
// ... + 18 = 126, and 126 mod 32 = 30; for nine times 'v' it is 279 mod 32 = 23.
TEST(MessageTokens, CheckTokenIsSumOfTextModulo32)
{
    EXPECT_EQ(tokensOf("123456789").back(), 13);
    EXPECT_EQ(tokensOf("000000000").back(), 0);
    EXPECT_EQ(tokensOf("vvvvvvvvv").back(), 23);
    EXPECT_EQ(tokensOf("VVVVVVVVV"), tokensOf("vvvvvvvvv"));
    const std::vector<int> expected = {1, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30};
    EXPECT_EQ(tokensOf("abcdefghi"), expected);
}

TEST(MessageTokens, LongerTextsKeepTheCheckOverNinePositions)
{
    const std::vector<int> tokens = tokensOf("12345678900000000000");
    // Two leading tokens, 20 of text and one check token.
    ASSERT_EQ(tokens.size(), 23u);
    EXPECT_EQ(tokens.back(), 45 % 32);
}

TEST(MessageTokens, RefusesTextsTheFormatCannotCarry)
{
    struct Case {
        const char* text;
        int size;
    };
    // Lengths 8 and 21 lie just outside the accepted 9 to 20. The last literal is split because
    // "\0" followed directly by 56 would be read as the single octal escape \056 instead of a NUL
    // and digits.
    const Case cases[] = {
        {nullptr, 9},
        {"12345678", 8},
        {"123456789", -1},
        {"123456789012345678901", 21},
        {"12345678w", 9},
        {"1234 5678", 9},
        {"12345678-", 9},
        {"1234\0"
         "5678",
         9},
    };
    for (const Case& c : cases) {
        // The vector starts non-empty to show that a refused text clears it, so no stale tokens
        // are left for the caller.
        std::vector<int> tokens = {7};
        EXPECT_EQ(G::buildMessageTokens(c.text, c.size, 32, tokens), -1) << (c.text ? c.text : "null");
        EXPECT_TRUE(tokens.empty());
    }
}

TEST(Envelope, MultiToneTimingPerRate)
{
    struct Case {
        float rate;
        int n, fadeIn, fadeOut0, fadeOut, gap;
    };
    // The counts fit fixed shares of the token, truncated to whole samples: 7.5 % fade-in, 5 %
    // fade-out for token 0, then 10 % fade-out and 5 % gap. For n = 4608 these are 345.6, 230.4,
    // 460.8 and 230.4, giving 345, 230, 460 and 230.
    const Case cases[] = {
        {48000.0f, 5015, 376, 250, 501, 250},
        {44100.0f, 4608, 345, 230, 460, 230},
        {22050.0f, 2304, 172, 115, 230, 115},
        {11050.0f, 1154, 86, 57, 115, 57},
    };
    for (const Case& c : cases) {
        const G::TokenEnvelope e0 = G::multiToneEnvelope(0, c.rate);
        const G::TokenEnvelope e1 = G::multiToneEnvelope(1, c.rate);
        EXPECT_EQ(G::samplesPerToken(c.rate), c.n);
        EXPECT_EQ(e0.samplesPerDigit, c.n);
        EXPECT_EQ(e0.samplesForFadeBegin, c.fadeIn);
        EXPECT_EQ(e0.samplesForFadeEnd, c.fadeOut0);
        EXPECT_EQ(e0.samplesForGap, 0);
        EXPECT_EQ(e1.samplesForFadeEnd, c.fadeOut);
        EXPECT_EQ(e1.samplesForGap, c.gap);
    }
    EXPECT_FLOAT_EQ(G::multiToneEnvelope(0, 44100.0f).amplitude, 0.7f);
    EXPECT_FLOAT_EQ(G::multiToneEnvelope(1, 44100.0f).amplitude, 0.675f);
    EXPECT_FLOAT_EQ(G::multiToneEnvelope(5, 44100.0f).amplitude, 0.65f);
}

// Token 1 is laid out from its end: the gap starts at 4608 - 230 = 4378 and the fade-out at 4378 -
// 460 = 3918. Sample 3918 still has full amplitude and 4377 is the last one above zero. Token 0
// has no gap, so its fade of 230 begins at 4378 and its last sample is not silent.
TEST(Envelope, ShapeOfATokenAt44100)
{
    const G::TokenEnvelope e = G::multiToneEnvelope(1, 44100.0f);
    EXPECT_EQ(G::envelopeValue(e, 0), 0.0f);
    EXPECT_LT(G::envelopeValue(e, 344), e.amplitude);
    EXPECT_EQ(G::envelopeValue(e, 345), e.amplitude);
    EXPECT_EQ(G::envelopeValue(e, 3918), e.amplitude);
    EXPECT_LT(G::envelopeValue(e, 3919), e.amplitude);
    EXPECT_GT(G::envelopeValue(e, 4377), 0.0f);
    EXPECT_EQ(G::envelopeValue(e, 4378), 0.0f);
    EXPECT_EQ(G::envelopeValue(e, 4607), 0.0f);
    const G::TokenEnvelope e0 = G::multiToneEnvelope(0, 44100.0f);
    EXPECT_EQ(G::envelopeValue(e0, 4378), e0.amplitude);
    EXPECT_GT(G::envelopeValue(e0, 4607), 0.0f);
}

// The fade-out is much longer than for tone pairs: a quarter of the token for token 0, half of it
// for token 3. For the latter it starts at 4608 - 460 - 2304 = 1844 and reaches zero at 4148.
TEST(Envelope, SingleToneTiming)
{
    const G::TokenEnvelope e0 = G::singleToneEnvelope(0, 44100.0f);
    const G::TokenEnvelope e1 = G::singleToneEnvelope(3, 44100.0f);
    EXPECT_EQ(e0.samplesForFadeEnd, 1152);
    EXPECT_EQ(e1.samplesForFadeEnd, 2304);
    EXPECT_EQ(e1.samplesForGap, 460);
    EXPECT_EQ(e1.amplitude, 0.7f);
    EXPECT_EQ(G::envelopeValue(e1, 1844), 0.7f);
    EXPECT_LT(G::envelopeValue(e1, 1845), 0.7f);
    EXPECT_EQ(G::envelopeValue(e1, 4148), 0.0f);
}

// The offsets are 12, 4, 3 and 3 bins of 44100 / 2048 = 21.533 Hz. They keep these values at 48000
// Hz, where a bin is 23.4375 Hz wide, and double when the window is halved.
TEST_F(GlobalsTest, InitScalesOffsetsWithTheWindowOnly)
{
    G::init(2048, 48000.0f);
    EXPECT_FLOAT_EQ(G::freqOffsetForAudibleMultiTone, 258.398438f);
    EXPECT_FLOAT_EQ(G::freqOffsetForNonAudibleMultiTone, 86.132812f);
    EXPECT_FLOAT_EQ(G::freqOffsetForCompressionMultiTone, 64.599609f);
    EXPECT_FLOAT_EQ(G::freqOffsetForCustomMultiTone, 64.599609f);
    EXPECT_EQ(G::nBinsOffsetForCustomMultiTone, 3);
    G::init(1024, 22050.0f);
    EXPECT_FLOAT_EQ(G::freqOffsetForAudibleMultiTone, 2 * 258.398438f);
}

TEST(TonePairs, TableAndInverse)
{
    int pair[2];
    // The functions take the address of a pointer, so the array needs this pointer variable. They
    // write into the caller's two elements.
    int* p = pair;
    // Tokens out of range fall back to the pair of token 0.
    for (int token : {0, -1, 32}) {
        G::getIdxsFromIdxCustomMultiTone(token, &p);
        EXPECT_EQ(pair[0], 0);
        EXPECT_EQ(pair[1], 1);
    }
    G::getIdxsFromIdxAudibleMultiTone(31, &p);
    EXPECT_EQ(pair[0], 5);
    EXPECT_EQ(pair[1], 7);
    EXPECT_EQ(G::getIdxTokenFromIdxsTonesAudibleMultiTone(7, 2), 19);
    EXPECT_EQ(G::getIdxTokenFromIdxsTonesNonAudibleMultiTone(2, 7), 19);
    // Nine tones form 36 pairs, and 32 of them carry tokens. The four left over are {5, 8}, {6,
    // 7}, {6, 8} and {7, 8}; the other entries repeat a tone or use one outside 0 to 8.
    const int noToken[][2] = {{3, 3}, {5, 8}, {7, 6}, {0, 9}, {-1, 4}, {6, 8}, {7, 8}};
    for (const auto& q : noToken) EXPECT_EQ(G::getIdxTokenFromIdxsTonesCompressionMultiTone(q[0], q[1]), -1);
    // The pair comes from the non-audible function and is looked up with the custom one, so the
    // round trip holds only while both modes share one table. The order of the two tones must not
    // matter.
    for (int t = 0; t < 32; ++t) {
        G::getIdxsFromIdxNonAudibleMultiTone(t, &p);
        EXPECT_LT(pair[0], pair[1]);
        EXPECT_EQ(G::getIdxTokenFromIdxsTonesCustomMultiTone(pair[0], pair[1]), t);
        EXPECT_EQ(G::getIdxTokenFromIdxsTonesCustomMultiTone(pair[1], pair[0]), t);
    }
}

// Tone grids: first bin and distance in bins, per plan and rate.
struct GridCase {
    // 0 is audible, 1 non-audible, 2 compression and 3 custom.
    int mode;
    float rate;
    int window;
    int firstBin;
    int distance;
};

class ToneGrids : public GlobalsTest, public ::testing::WithParamInterface<GridCase> {};

TEST_P(ToneGrids, TonesLieOnBinCentres)
{
    const GridCase c = GetParam();
    G::init(c.window, c.rate);
    const float binToHz = c.rate / (float)c.window;
    for (int i = 0; i < 9; ++i) {
        const float f = G::getToneFromIdxMultiTone(c.mode, i, c.rate, c.window);
        EXPECT_FLOAT_EQ(f, (float)(c.firstBin + i * c.distance) * binToHz) << "tone " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Plans, ToneGrids,
                         ::testing::Values(GridCase{0, 44100.0f, 2048, 153, 35}, GridCase{1, 44100.0f, 2048, 827, 12},
                                           GridCase{2, 44100.0f, 2048, 650, 9}, GridCase{3, 44100.0f, 2048, 557, 9},
                                           GridCase{0, 48000.0f, 2048, 141, 32}, GridCase{1, 48000.0f, 2048, 759, 11},
                                           GridCase{2, 48000.0f, 2048, 597, 8}, GridCase{3, 48000.0f, 2048, 512, 8},
                                           GridCase{0, 22050.0f, 1024, 153, 35}, GridCase{1, 22050.0f, 1024, 827, 24}));

// The phone band puts every tone on the bin nearest 600 + 200 i Hz, so it is
// the same in Hz at every rate within half a bin; it keeps no process-wide
// shift, and its mode-indexed form is its band of a 2048-point window.
TEST_F(GlobalsTest, PhoneTonesLieNearTheSameHzAtEveryRate)
{
    struct Rate {
        float rate;
        int window;
    };
    for (const Rate r : {Rate{48000.0f, 2048}, Rate{44100.0f, 2048}, Rate{22050.0f, 1024}, Rate{11050.0f, 512}}) {
        G::init(r.window, r.rate);
        const ToneBand band = G::toneBand(G::DECODING_MODE_PHONE, r.window);
        const float binToHz = r.rate / (float)r.window;
        for (int i = 0; i < 9; ++i) {
            const float f = band.tone(i, r.rate, r.window);
            EXPECT_NEAR(f, 600.0f + 200.0f * (float)i, binToHz / 2) << r.rate << " tone " << i;
            EXPECT_FLOAT_EQ(f / binToHz, std::round(f / binToHz)) << r.rate << " tone " << i;
            EXPECT_EQ(G::getToneFromIdxMultiTone(G::DECODING_MODE_PHONE, i, r.rate, r.window), f);
        }
        EXPECT_FLOAT_EQ(band.positionShift(2, r.window), 64.599609f) << r.rate;
    }
}

TEST_F(GlobalsTest, NamedToneFunctionsAgreeWithTheGrid)
{
    G::init(2048, 44100.0f);
    EXPECT_NEAR(G::getToneFromIdxAudibleMultiTone(0, 44100.0f, 2048), 3294.58f, 0.01f);
    EXPECT_NEAR(G::getToneFromIdxAudibleMultiTone(8, 44100.0f, 2048), 9323.88f, 0.01f);
    EXPECT_NEAR(G::getToneFromIdxNonAudibleMultiTone(0, 44100.0f, 2048), 17807.96f, 0.01f);
    EXPECT_NEAR(G::getToneFromIdxNonAudibleMultiTone(8, 44100.0f, 2048), 19875.15f, 0.01f);
    EXPECT_NEAR(G::getToneFromIdxCompressionMultiTone(8, 44100.0f, 2048), 15546.97f, 0.01f);
    EXPECT_NEAR(G::getToneFromIdxCustomMultiTone(0, 44100.0f, 2048), 11993.99f, 0.01f);
    float freqs[2];
    float* f = freqs;
    // Token 19 is the tone pair (2, 7), returned here without any position shift.
    G::getFreqsFromIdxAudibleMultiTone(19, 44100.0f, 2048, &f);
    EXPECT_EQ(freqs[0], G::getToneFromIdxAudibleMultiTone(2, 44100.0f, 2048));
    EXPECT_EQ(freqs[1], G::getToneFromIdxAudibleMultiTone(7, 44100.0f, 2048));
}

TEST_F(GlobalsTest, CustomSettingsTakeEffectAtInit)
{
    // Both settings are written before init, which turns them into bins. The base 15000 / 21.533 =
    // 696.6 rounds up to bin 697. Separation 2 widens the tone distance from 9 to 12 bins and the
    // position offset from 3 to 4.
    G::freqBaseForCustomMultiTone = 15000.0f;
    G::qelsSeparationForCustomMultiTone = 2;
    G::init(2048, 44100.0f);
    const float binToHz = 44100.0f / 2048.0f;
    EXPECT_FLOAT_EQ(G::getToneFromIdxCustomMultiTone(0, 44100.0f, 2048), 697 * binToHz);
    EXPECT_NEAR(G::getToneFromIdxCustomMultiTone(0, 44100.0f, 2048), 15008.64f, 0.01f);
    EXPECT_FLOAT_EQ(G::getToneFromIdxCustomMultiTone(1, 44100.0f, 2048), (697 + 12) * binToHz);
    EXPECT_NEAR(G::freqOffsetForCustomMultiTone, 86.13f, 0.01f);
    EXPECT_EQ(G::nBinsOffsetForCustomMultiTone, 4);
}

TEST_F(GlobalsTest, LargestSeparationSaturatesTheCustomStep)
{
    G::qelsSeparationForCustomMultiTone = INT_MAX;
    G::init(2048, 44100.0f);
    // The step must stop at INT_MAX, since signed overflow is undefined. The offset in Hz is a
    // float and still follows it: about 2.1e9 * 21.5 = 4.6e10.
    EXPECT_EQ(G::nBinsOffsetForCustomMultiTone, INT_MAX);
    EXPECT_GT(G::freqOffsetForCustomMultiTone, 4e10f);
}

TEST_F(GlobalsTest, PositionShiftCyclesThroughThreeSteps)
{
    G::init(2048, 44100.0f);
    const float off = G::freqOffsetForNonAudibleMultiTone;
    // Position 0 is unshifted, and from position 1 on the shift is (j - 1) mod 3 steps. Position 6
    // gets 5 mod 3 = 2 steps, position 7 starts over at 0.
    const float expected[] = {0, 0, off, off + off, 0, off, off + off, 0};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(G::positionShiftMultiTone(1, j, 2048), expected[j]) << j;
}

TEST_F(GlobalsTest, PositionShiftIsTheSameInHzAtEveryWindow)
{
    for (int window : {2048, 1024, 512, 256}) {
        G::init(window, 22050.0f);
        for (int mode = 0; mode < 4; ++mode) {
            const float at2048 = mode == 0 ? 258.398438f : (mode == 1 ? 86.132812f : 64.599609f);
            // init doubles the stored offset when the window halves, so the shift has to scale it
            // back: at 1024 points the audible offset is 516.8 Hz but one step stays 258.4 Hz.
            EXPECT_FLOAT_EQ(G::positionShiftMultiTone(mode, 2, window), at2048) << window << " " << mode;
        }
    }
}

TEST(Loudness, TablesOfEveryMode)
{
    float gains[2];
    float* g = gains;
    for (int token : {0, 31, 17}) {
        G::getLoudnessAudibleMultiToneFromIdx(token, &g);
        EXPECT_EQ(gains[0], 1.0f);
        EXPECT_EQ(gains[1], 1.0f);
    }
    // Token 0 uses tones 0 and 1. The gains fit a line over the tone index, 0.85 + 0.01875 * i,
    // which gives 0.94375 and 0.98125 for tones 5 and 7 of token 31.
    G::getLoudnessNonAudibleMultiToneFromIdx(0, &g);
    EXPECT_FLOAT_EQ(gains[0], 0.85f);
    EXPECT_FLOAT_EQ(gains[1], 0.86875f);
    G::getLoudnessCompressionMultiToneFromIdx(31, &g);
    EXPECT_FLOAT_EQ(gains[0], 0.94375f);
    EXPECT_FLOAT_EQ(gains[1], 0.98125f);
    // A token out of range gets the gains of token 0.
    G::getLoudnessCustomMultiToneFromIdx(99, &g);
    EXPECT_FLOAT_EQ(gains[0], 0.85f);
    EXPECT_FLOAT_EQ(gains[1], 0.86875f);

    // The level rises evenly in dB from -6 dB at token 0 to 0 dB at token 31. Token 15 is at -6 *
    // 16 / 31 = -3.1 dB, or 0.7001.
    EXPECT_EQ(G::getLoudnessFromIdx(31), 1.0f);
    EXPECT_NEAR(G::getLoudnessFromIdx(0), 0.501187f, 1e-6);
    EXPECT_NEAR(G::getLoudnessFromIdx(15), 0.700102f, 1e-6);
    EXPECT_NEAR(G::getLoudnessFromIdx(30), 0.977963f, 1e-6);
}

// Each index is a semitone, 440 * 2^(idx / 12), and negative indexes continue downwards.
TEST(Notes, EqualTemperedFrom440)
{
    EXPECT_EQ(G::getMusicalNoteFromIdx(0), 440.0f);
    EXPECT_EQ(G::getMusicalNoteFromIdx(12), 880.0f);
    EXPECT_NEAR(G::getMusicalNoteFromIdx(31), 2637.02f, 0.01f);
    EXPECT_NEAR(G::getMusicalNoteFromIdx(-1), 415.30f, 0.01f);
}

// One tone per token needs 32 evenly spaced bins. At 44100 Hz the audible plan ends at bin 153 +
// 31 * 10 = 463, or 9969.87 Hz, the other at 780 + 31 * 7 = 997. At 48000 Hz the audible step is 9
// bins of 23.4375 Hz.
TEST(SingleTonePlans, FirstAndLastTokens)
{
    EXPECT_NEAR(G::getFreqFromIdxAudible(0, 44100.0f, 2048), 3294.5801f, 1e-3);
    EXPECT_NEAR(G::getFreqFromIdxAudible(31, 44100.0f, 2048), 9969.8730f, 1e-3);
    EXPECT_NEAR(G::getFreqFromIdxNonAudible(0, 44100.0f, 2048), 16795.8984f, 1e-3);
    EXPECT_NEAR(G::getFreqFromIdxNonAudible(31, 44100.0f, 2048), 21468.6035f, 1e-3);
    EXPECT_FLOAT_EQ(G::getFreqFromIdxAudible(1, 48000.0f, 2048) - G::getFreqFromIdxAudible(0, 48000.0f, 2048),
                    210.9375f);
    EXPECT_NEAR(G::getFreqFromIdxNonAudible(31, 48000.0f, 2048), 21890.625f, 1e-3);
}

TEST(Conversions, TruncationStaysDefined)
{
    EXPECT_EQ(G::truncateToInt(2.9), 2);
    EXPECT_EQ(G::truncateToInt(-2.9), -2);
    // Casting NaN or a value outside the int range is undefined in C++, so these inputs need
    // explicit results. Only sign and rough size are pinned down: NaN goes far negative, like
    // minus infinity.
    EXPECT_LT(G::truncateToInt(std::numeric_limits<double>::quiet_NaN()), -1000000);
    EXPECT_GT(G::truncateToInt(1e300), 1000000);
    EXPECT_LT(G::truncateToInt(-std::numeric_limits<double>::infinity()), -1000000);
    // The second argument is bins per Hz, the inverse of the bin width.
    EXPECT_EQ(G::binFromFreq(3294.58f, 2048.0f / 44100.0f), 153);
}

// Statistics: the tie-breaks decide tokens, so they are checked on a table.
struct StatCase {
    std::vector<float> values;
    int max;
    int second;
};

// The expected indexes fit a scan that moves on only for a strictly greater value. Equal values
// therefore keep the lower index, and a NaN in front is never replaced, while a later NaN never
// wins. The second index is the best of the rest: {4, 8, 6, 6} gives 1 and 2. For a single value
// it is 1, which lies past the end, so check the count before using it.
TEST(Statistics, TieBreaksFavourTheLowerIndex)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const StatCase cases[] = {
        {{3, 7, 7, 1}, 1, 2}, {{7, 3, 7}, 0, 2},       {{5, 5, 5}, 0, 1},   {{1, 9}, 1, 0},      {{9, 1}, 0, 1},
        {{4, 8, 6, 6}, 1, 2}, {{nan, nan, nan}, 0, 1}, {{nan, 5, 3}, 0, 1}, {{2, nan, 3}, 2, 0}, {{1}, 0, 1},
    };
    for (const StatCase& c : cases) {
        const int n = (int)c.values.size();
        EXPECT_EQ(G::maxValueIdx(c.values.data(), n), c.max);
        EXPECT_EQ(G::secondValueIdx(c.values.data(), n), c.second);
        // NaN has no int value: only the NaN-free cases have an int twin.
        if (std::all_of(c.values.begin(), c.values.end(), [](float v) { return v == v; })) {
            const std::vector<int> ints(c.values.begin(), c.values.end());
            EXPECT_EQ(G::maxValueIdx(ints.data(), n), c.max);
            EXPECT_EQ(G::secondValueIdx(ints.data(), n), c.second);
        }
    }
    // An empty input returns the starting indexes 0 and 1 without reading the pointer; the casts
    // select the float and int overloads.
    EXPECT_EQ(G::maxValueIdx((const float*)nullptr, 0), 0);
    EXPECT_EQ(G::secondValueIdx((const int*)nullptr, 0), 1);
}

TEST(Statistics, SumsAndMoments)
{
    const float v[] = {1, 2, 3};
    EXPECT_EQ(G::sum(v, 0), 0.0f);
    EXPECT_EQ(G::sum(v, 3), 6.0f);
    EXPECT_EQ(G::square_sum(v, 3), 14.0f);
    EXPECT_EQ(G::mean(v, 3), 2.0f);
    // The squared deviations are divided by n, not n - 1: (1 + 0 + 1) / 3.
    EXPECT_FLOAT_EQ(G::standard_deviation(v, 3), std::sqrt(2.0f / 3.0f));
    EXPECT_EQ(G::maxValue(v, 3), 3.0f);
    EXPECT_EQ(G::secondValue(v, 3), 2.0f);
}
