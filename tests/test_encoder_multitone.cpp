// Multi-tone synthesis in the four modes at 44100 and 48000 Hz: tone pairs
// and their position shifts, envelope, levels and continuous phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "Globals.h"
#include "ReedSolomon.h"
#include "encoder_test_support.h"
#include "globals_test_support.h"

namespace QEL {
namespace test {
namespace {

// Tone grid of a mode at a rate (window 2048): tone t lies at bin
// firstBin + t * distanceBins, and positions 2, 5, 8, ... are raised by
// shiftBins of a 44100 Hz / 2048 grid, positions 3, 6, 9, ... by twice that.
struct Grid {
    int firstBin;
    int distanceBins;
    int shiftBins;
};

struct RateLayout {
    float rate;
    int N;
    int fadeIn;
    int fadeOut0;  // token 0 has no gap
    int fadeOut;
    int gap;
};

const RateLayout kLayouts[] = {{44100.0f, 4608, 345, 230, 460, 230}, {48000.0f, 5015, 376, 250, 501, 250}};

Grid gridOf(Kind kind, float rate)
{
    const bool r44 = rate == 44100.0f;
    switch (kind) {
    case Kind::Audible: return r44 ? Grid{153, 35, 12} : Grid{141, 32, 12};
    case Kind::NonAudible: return r44 ? Grid{827, 12, 4} : Grid{759, 11, 4};
    case Kind::Compression: return r44 ? Grid{650, 9, 3} : Grid{597, 8, 3};
    default: return r44 ? Grid{557, 9, 3} : Grid{512, 8, 3};
    }
}

int planOf(Kind kind)
{
    switch (kind) {
    case Kind::Audible: return Globals::DECODING_MODE_AUDIBLE;
    case Kind::NonAudible: return Globals::DECODING_MODE_NONAUDIBLE;
    case Kind::Compression: return Globals::DECODING_MODE_COMPRESSION;
    default: return Globals::DECODING_MODE_CUSTOM;
    }
}

int shiftSteps(int position) { return position < 2 ? 0 : (position - 1) % 3; }

double gridHz(const Grid& g, int tone, int position, float rate)
{
    return (g.firstBin + g.distanceBins * tone) * (double)rate / 2048.0 +
           shiftSteps(position) * g.shiftBins * 44100.0 / 2048.0;
}

float gainOf(Kind kind, int tone) { return kind == Kind::Audible ? 1.0f : 0.85f + 0.01875f * tone; }

const int kPairs[32][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {1, 2}, {1, 3}, {1, 4},
                           {1, 5}, {1, 6}, {1, 7}, {1, 8}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {3, 4},
                           {3, 5}, {3, 6}, {3, 7}, {3, 8}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {5, 6}, {5, 7}};

float envelopeOf(const RateLayout& L, int j, int k)
{
    const int N = L.N, fi = L.fadeIn, fo = j == 0 ? L.fadeOut0 : L.fadeOut, g = j == 0 ? 0 : L.gap;
    const float a = j == 0 ? 0.7f : (j == 1 ? 0.675f : 0.65f);
    if (k < fi) return a * k / fi;
    if (k <= N - fo - g) return a;
    if (k < N - g) return a * (N - g - k) / fo;
    return 0.0f;
}

// The message of `text` computed sample by sample with the library sine of
// the two continuous phases.
std::vector<float> directSynthesis(int plan, const RateLayout& L, const std::string& text)
{
    std::vector<int> message = {1, 19}, code;
    int check = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        message.push_back(Globals::getIdxFromChar(text[i]));
        if (i < 9) check += message.back();
    }
    message.push_back(check % 32);
    ReedSolomon rs;
    rs.SetMessage(message);
    rs.Encode();
    rs.GetCode(code);

    const double twoPi = (double)Globals::pi + (double)Globals::pi;
    std::vector<float> x;
    double phase1 = 0.0, phase2 = 0.0;
    for (int j = 0; j < (int)code.size(); ++j) {
        float f[2], l[2];
        Globals::getFreqsFromIdxMultiTone(plan, code[j], L.rate, 2048, f);
        Globals::getLoudnessMultiToneFromIdx(plan, code[j], l);
        const float shift = Globals::positionShiftMultiTone(plan, j, 2048);
        f[0] = f[0] + shift;
        f[1] = f[1] + shift;
        for (int k = 0; k < L.N; ++k) {
            phase1 = (double)f[0] * twoPi * (1.0 / (double)L.rate) + phase1;
            if (phase1 > twoPi) phase1 -= twoPi;
            phase2 = (double)f[1] * twoPi * (1.0 / (double)L.rate) + phase2;
            if (phase2 > twoPi) phase2 -= twoPi;
            const float e = envelopeOf(L, j, k);
            x.push_back(
                j < 2 ? (float)((double)(e * l[0]) * sin(phase1))
                      : (float)((double)(e * (0.5f * l[0])) * sin(phase1) + sin(phase2) * (double)((0.5f * l[1]) * e)));
        }
    }
    return x;
}

class MultiTone : public ::testing::TestWithParam<std::tuple<Kind, RateLayout>> {
protected:
    Kind kind() const { return std::get<0>(GetParam()); }
    RateLayout layout() const { return std::get<1>(GetParam()); }
    int fadeOut(int j) const { return j == 0 ? layout().fadeOut0 : layout().fadeOut; }
    int gap(int j) const { return j == 0 ? 0 : layout().gap; }
    float amplitude(int j) const { return j == 0 ? 0.7f : (j == 1 ? 0.675f : 0.65f); }

    float envelope(int j, int k) const { return envelopeOf(layout(), j, k); }

    // Exact (single-precision) frequency of tone slot `slot` at position j, as
    // the plan gives it, after checking it against the hand-made grid.
    float exactHz(int j, int slot) const
    {
        const int tone = kPairs[abcdefghiCode()[j]][slot];
        const float f = Globals::getToneFromIdxMultiTone(planOf(kind()), tone, layout().rate, 2048) +
                        Globals::positionShiftMultiTone(planOf(kind()), j, 2048);
        EXPECT_NEAR(f, gridHz(gridOf(kind(), layout().rate), tone, j, layout().rate), 1e-3);
        return f;
    }

    std::vector<float> encodeAbcdefghi()
    {
        auto e = makeEncoder(kind(), layout().rate);
        return encode(*e, "abcdefghi");
    }
};

TEST_P(MultiTone, TokensSoundTheirShiftedTonePairsAtTheirLevels)
{
    const RateLayout L = layout();
    const Grid g = gridOf(kind(), L.rate);
    const std::vector<float> x = encodeAbcdefghi();
    ASSERT_EQ((int)x.size(), 20 * L.N);
    for (int j = 0; j < 20; ++j) {
        const int begin = j * L.N + L.fadeIn, end = j * L.N + L.N - fadeOut(j) - gap(j);
        const int* pair = kPairs[abcdefghiCode()[j]];
        double level[9];
        for (int t = 0; t < 9; ++t) level[t] = toneAmplitude(x, begin, end, gridHz(g, t, j, L.rate), L.rate);
        const float peak = *std::max_element(x.begin() + j * L.N, x.begin() + (j + 1) * L.N,
                                             [](float a, float b) { return std::abs(a) < std::abs(b); });
        if (j < 2) {
            // The front door: the first tone of the pair alone, at full level.
            EXPECT_NEAR(level[pair[0]], amplitude(j) * gainOf(kind(), pair[0]), 3e-3) << j;
            EXPECT_LT(level[pair[1]], 3e-3) << j;
            EXPECT_LE(std::abs(peak), amplitude(j) * gainOf(kind(), pair[0]));
            EXPECT_GT(std::abs(peak), 0.999f * amplitude(j) * gainOf(kind(), pair[0]));
        } else {
            for (int t = 0; t < 9; ++t) {
                const bool sounding = t == pair[0] || t == pair[1];
                EXPECT_NEAR(level[t], sounding ? 0.325 * gainOf(kind(), t) : 0.0, 3e-3) << j << " tone " << t;
            }
            EXPECT_LE(std::abs(peak), 0.325f * (gainOf(kind(), pair[0]) + gainOf(kind(), pair[1])) + 1e-6f);
        }
    }
}

TEST_P(MultiTone, SamplesFollowTheEnvelopeWithPhasesRunningOnAcrossTokensAndGaps)
{
    const RateLayout L = layout();
    const std::vector<float> x = encodeAbcdefghi();
    ASSERT_EQ((int)x.size(), 20 * L.N);
    // Each phase advances by f * twoPi / rate on every sample, silent ones
    // included, and is kept below twoPi, the doubled single-precision pi.
    const double twoPi = (double)Globals::pi + (double)Globals::pi;
    double before[2] = {0.0, 0.0};  // phase accumulated by earlier tokens
    for (int j = 0; j < 20; ++j) {
        const double step[2] = {(double)exactHz(j, 0) * twoPi / L.rate, (double)exactHz(j, 1) * twoPi / L.rate};
        const float g0 = gainOf(kind(), kPairs[abcdefghiCode()[j]][0]);
        const float g1 = gainOf(kind(), kPairs[abcdefghiCode()[j]][1]);
        const int flatEnd = L.N - fadeOut(j) - gap(j);
        for (int k : {0, 1, 2, L.fadeIn / 2, L.fadeIn - 1, L.fadeIn, 2000, flatEnd, flatEnd + 1, L.N - gap(j) - 1}) {
            const double s1 = std::sin(std::fmod(before[0] + (k + 1) * step[0], twoPi));
            const double s2 = std::sin(std::fmod(before[1] + (k + 1) * step[1], twoPi));
            const float e = envelope(j, k);
            const double expected = j < 2 ? e * g0 * s1 : e * 0.5 * g0 * s1 + e * 0.5 * g1 * s2;
            ASSERT_NEAR(x[j * L.N + k], expected, 2e-6) << "token " << j << " sample " << k;
        }
        EXPECT_EQ(x[j * L.N], 0.0f);
        for (int k = L.N - gap(j); k < L.N; ++k) ASSERT_EQ(x[j * L.N + k], 0.0f) << "token " << j << " gap " << k;
        before[0] += L.N * step[0];
        before[1] += L.N * step[1];
    }
}

// The synthesis follows each tone's sine by rotation and falls back to the
// library sine where the rounding could differ; the result must be the
// direct per-sample formula, bit for bit.
TEST_P(MultiTone, EqualsTheDirectFormulaBitForBit)
{
    auto encoder = makeEncoder(kind(), layout().rate);
    for (const std::string text : {"abcdefghi", "vvvvvvvvv", "0123456789abcdefghij"}) {
        const std::vector<float> x = encode(*encoder, text);
        ASSERT_EQ(x, directSynthesis(planOf(kind()), layout(), text)) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Encoder, MultiTone,
                         ::testing::Combine(::testing::Values(Kind::Audible, Kind::NonAudible, Kind::Compression,
                                                              Kind::Custom),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                             return std::string(kindName(std::get<0>(info.param))) + "_" +
                                    std::to_string((int)std::get<1>(info.param).rate);
                         });

// The custom plan follows the process-wide base frequency and separation;
// the separation reaches the shift through Globals::init, which a new
// encoder runs.
class CustomSettings : public ProcessWideSettings {
protected:
    // Strongest of the nine custom tones at message position j, on the grid
    // firstBin + distance * t raised by the position's shift.
    static int strongestTone(const std::vector<float>& x, int j, int firstBin, int distance, int shiftBins)
    {
        const Grid g{firstBin, distance, shiftBins};
        const int begin = j * 4608 + 345, end = j * 4608 + 3918;
        int best = 0;
        double bestLevel = -1.0;
        for (int t = 0; t < 9; ++t) {
            const double level = toneAmplitude(x, begin, end, gridHz(g, t, j, 44100.0f), 44100.0);
            if (level > bestLevel) bestLevel = level, best = t;
        }
        return bestLevel > 0.2 ? best : -1;
    }
};

TEST_F(CustomSettings, BaseFrequencyAndSeparationMoveTheTonesAndTheShift)
{
    auto before = makeEncoder(Kind::Custom, 44100.0f);
    std::vector<float> x = encode(*before, "abcdefghi");
    // Front door: tones 0 and 2; position 2 holds token 10, tones 1 and 4.
    EXPECT_EQ(strongestTone(x, 0, 557, 9, 3), 0);
    EXPECT_EQ(strongestTone(x, 1, 557, 9, 3), 2);
    EXPECT_GT(toneAmplitude(x, 2 * 4608 + 345, 2 * 4608 + 3918, gridHz({557, 9, 3}, 4, 2, 44100.0f), 44100.0), 0.3);

    Globals::freqBaseForCustomMultiTone = 15000.0f;
    Globals::qelsSeparationForCustomMultiTone = 2;
    auto after = makeEncoder(Kind::Custom, 44100.0f);
    x = encode(*after, "abcdefghi");
    // Bin 697 (15008.64 Hz), 12 bins apart, shifted by 4 bins (86.13 Hz).
    EXPECT_EQ(strongestTone(x, 0, 697, 12, 4), 0);
    EXPECT_EQ(strongestTone(x, 1, 697, 12, 4), 2);
    const int begin = 2 * 4608 + 345, end = 2 * 4608 + 3918;
    EXPECT_GT(toneAmplitude(x, begin, end, 697 * 44100.0 / 2048 + 4 * 12 * 44100.0 / 2048 + 86.1328, 44100.0), 0.3);
    EXPECT_LT(toneAmplitude(x, begin, end, 697 * 44100.0 / 2048 + 4 * 12 * 44100.0 / 2048 + 64.5996, 44100.0), 0.05);
}

// A base frequency above the sampling rate, or below 0 Hz, puts the phase
// steps outside one turn; such tones still follow the direct formula.
TEST_F(CustomSettings, TonesOutsideTheBandFollowTheDirectFormula)
{
    for (float base : {60000.0f, -5000.0f, 30000.0f}) {
        Globals::freqBaseForCustomMultiTone = base;
        auto e = makeEncoder(Kind::Custom, 44100.0f);
        EXPECT_EQ(encode(*e, "abcdefghi"), directSynthesis(Globals::DECODING_MODE_CUSTOM, kLayouts[0], "abcdefghi"))
            << base;
    }
}

}  // namespace
}  // namespace test
}  // namespace QEL
