// Single-tone synthesis: one tone of 32 per token, each token from phase 0,
// at the token's own loudness, without the audio signature.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "Globals.h"
#include "encoder_test_support.h"

namespace QEL {
namespace test {
namespace {

struct Layout {
    float rate;
    int N;
    int fadeIn;
    int fadeOut0;
    int fadeOut;
    int gap;
};

const Layout kLayouts[] = {{44100.0f, 4608, 345, 1152, 2304, 460}, {48000.0f, 5015, 376, 1253, 2507, 501}};

// Token v lies at bin firstBin + step * v of the 2048-point grid.
struct Plan {
    int firstBin;
    int step;
};

Plan planOf(Kind kind, float rate)
{
    if (kind == Kind::SingleAudible) return rate == 44100.0f ? Plan{153, 10} : Plan{141, 9};
    return rate == 44100.0f ? Plan{780, 7} : Plan{717, 7};
}

double loudness(int v) { return std::pow(10.0, (1.0 - v / 31.0) * -6.0 / 20.0); }

class SingleTone : public ::testing::TestWithParam<std::tuple<Kind, Layout>> {
protected:
    Kind kind() const { return std::get<0>(GetParam()); }
    const Layout& layout() const { return std::get<1>(GetParam()); }
    double hz(int v) const
    {
        const Plan p = planOf(kind(), layout().rate);
        return (p.firstBin + p.step * v) * (double)layout().rate / 2048.0;
    }
    // The plan's single-precision frequency, checked against the bin grid.
    float exactHz(int v) const
    {
        const float f = kind() == Kind::SingleAudible ? Globals::getFreqFromIdxAudible(v, layout().rate, 2048)
                                                      : Globals::getFreqFromIdxNonAudible(v, layout().rate, 2048);
        EXPECT_NEAR(f, hz(v), 1e-3);
        return f;
    }
};

TEST_P(SingleTone, EveryTokenIsItsOwnToneAtItsLoudness)
{
    const Layout L = layout();
    auto e = makeEncoder(kind(), L.rate);
    const std::vector<float> x = encode(*e, "abcdefghi");
    ASSERT_EQ((int)x.size(), 20 * L.N);
    // The front door at 0.7 times the loudness of tokens 1 and 19.
    EXPECT_NEAR(loudness(1), 0.512481, 1e-6);
    EXPECT_NEAR(loudness(19), 0.765369, 1e-6);
    for (int j = 0; j < 20; ++j) {
        const int v = abcdefghiCode()[j];
        const int flatEnd = L.N - (j == 0 ? L.fadeOut0 : L.fadeOut + L.gap);
        const int begin = j * L.N + L.fadeIn, end = j * L.N + flatEnd;
        int strongest = -1;
        double best = 0.0;
        for (int u = 0; u < 32; ++u) {
            const double level = toneAmplitude(x, begin, end, hz(u), L.rate);
            if (level > best) best = level, strongest = u;
        }
        EXPECT_EQ(strongest, v) << "token " << j;
        EXPECT_NEAR(best, 0.7 * loudness(v), 3e-3) << "token " << j;
    }
}

TEST_P(SingleTone, EveryTokenStartsAtPhaseZeroAndEndsInItsGap)
{
    const Layout L = layout();
    auto e = makeEncoder(kind(), L.rate);
    const std::vector<float> x = encode(*e, "abcdefghi");
    ASSERT_EQ((int)x.size(), 20 * L.N);
    const double pi = 3.14159265358979323846;
    for (int j = 0; j < 20; ++j) {
        const int v = abcdefghiCode()[j];
        const float* token = x.data() + j * L.N;
        EXPECT_EQ(token[0], 0.0f) << j;
        // Whatever came before, sample 1 is the first step of a fresh sine.
        EXPECT_NEAR(token[1], 0.7 * loudness(v) / L.fadeIn * std::sin(2.0 * pi * hz(v) / L.rate), 1e-6) << j;
        if (j > 0) {
            for (int k = L.N - L.gap; k < L.N; ++k) ASSERT_EQ(token[k], 0.0f) << "token " << j << " sample " << k;
        }
    }
    // Token 0 has no gap: its last sample is one step above the end of its fade.
    const float f1 = exactHz(1);
    const float last = x[L.N - 1];
    EXPECT_NEAR(last, 0.7 * loudness(1) / L.fadeOut0 * std::sin(2.0 * pi * f1 * (L.N - 1) / L.rate), 1e-6);
    EXPECT_NE(last, 0.0f);
}

TEST_P(SingleTone, SineArgumentIsFormedInSinglePrecision)
{
    const Layout L = layout();
    auto e = makeEncoder(kind(), L.rate);
    const std::vector<float> x = encode(*e, "abcdefghi");
    ASSERT_EQ((int)x.size(), 20 * L.N);
    // Deep into a token the single-precision argument (k / rate) * (2 pi f)
    // is off the exact phase by ~1e-4 rad, far more than the output's
    // rounding: the samples must follow the single-precision argument.
    const int j = 5, v = abcdefghiCode()[j];
    const float f = exactHz(v);
    const float L5 = Globals::getLoudnessFromIdx(v);
    ASSERT_NEAR(L5, loudness(v), 1e-6);
    for (int k = 1000; k < 1000 + 64; ++k) {
        const float expected = 0.7f * L5 * sinf((k / L.rate) * ((Globals::pi + Globals::pi) * f));
        ASSERT_FLOAT_EQ(x[j * L.N + k], expected) << k;
    }
}

TEST_P(SingleTone, IgnoresTheAudioSignature)
{
    auto e = makeEncoder(kind(), layout().rate);
    const std::vector<float> plain = encode(*e, "123456789");
    const std::vector<float> signature(20000, 0.9f);
    e->SetAudioSignature(20000, signature.data());
    EXPECT_EQ(encode(*e, "123456789"), plain);
}

INSTANTIATE_TEST_SUITE_P(Encoder, SingleTone,
                         ::testing::Combine(::testing::Values(Kind::SingleAudible, Kind::SingleNonAudible),
                                            ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) {
                             return std::string(kindName(std::get<0>(info.param))) + "_" +
                                    std::to_string((int)std::get<1>(info.param).rate);
                         });

// Below 44100 Hz the near-ultrasonic plan lies above the Nyquist frequency:
// its tones are written all the same and fold back into the band.
TEST(SingleToneNyquist, NonAudiblePlanFoldsBackAt22050)
{
    auto e = makeEncoder(Kind::SingleNonAudible, 22050.0f);
    const std::vector<float> x = encode(*e, "123456789");
    ASSERT_EQ(x.size(), 46080u);
    // Token 0 (plan token 1) at bin 787 of 1024: 16946.63 Hz, heard at
    // 22050 - 16946.63 Hz.
    const double f = 787 * 22050.0 / 1024.0;
    EXPECT_NEAR(toneAmplitude(x, 172, 1728, 22050.0 - f, 22050.0), 0.7 * loudness(1), 3e-3);
}

}  // namespace
}  // namespace test
}  // namespace QEL
