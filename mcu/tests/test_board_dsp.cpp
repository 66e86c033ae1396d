// The board's own FFT and interpolator, built for the desktop: the FFT is
// the forward real DFT of every length a receiver takes, in the engine's
// packing; the interpolator reads a tone at positions that step by its
// ratio, as the ratio changes too, aligned with its input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FftEngine.h"
#include "Interpolator.h"

namespace {

const double kTwoPi = 6.283185307179586;

class BoardFft : public ::testing::TestWithParam<int> {};

TEST_P(BoardFft, IsTheForwardRealDft)
{
    const int n = GetParam();
    QEL::FftEngine fft(n);
    std::vector<double> x((size_t)n);
    uint32_t seed = 12345;
    for (int j = 0; j < n; ++j) {
        seed = seed * 1664525u + 1013904223u;
        x[(size_t)j] = (double)(seed >> 8) / 8388608.0 - 1.0 + 0.5 * std::sin(kTwoPi * 3.3 * j / n);
        fft.input()[j] = (float)x[(size_t)j];
    }
    fft.forward();
    const float* X = fft.output();
    double worst = 0.0;
    for (int k = 0; k <= n / 2; ++k) {
        double re = 0.0, im = 0.0;
        for (int j = 0; j < n; ++j) {
            re += (double)(float)x[(size_t)j] * std::cos(kTwoPi * j * k / n);
            im -= (double)(float)x[(size_t)j] * std::sin(kTwoPi * j * k / n);
        }
        worst = std::max({worst, std::fabs(X[2 * k] - re), std::fabs(X[2 * k + 1] - im)});
    }
    // Single precision over log2(n) stages, against a spectrum of about
    // sqrt(n) per bin.
    EXPECT_LT(worst, 2e-6 * n) << n;
    EXPECT_EQ(X[1], 0.0f);
    EXPECT_EQ(X[n + 1], 0.0f);
}

INSTANTIATE_TEST_SUITE_P(Lengths, BoardFft, ::testing::Values(4, 8, 16, 256, 512, 1024, 2048));

// Output m of an interpolator stepping `step` input samples stands at input
// position m * step: a slow tone read there.
TEST(BoardInterpolator, ReadsTheInputAtItsSteps)
{
    for (double step : {1.0, 0.98, 1.02, 1.06}) {
        QELR::Interpolator interpolator(step);
        const double f = 0.031;  // cycles per input sample
        std::vector<float> out;
        float made[2];
        for (int j = 0; j < 4000; ++j) {
            const int n = interpolator.push((float)std::sin(kTwoPi * f * j), made);
            out.insert(out.end(), made, made + n);
        }
        ASSERT_GT(out.size(), 3000u) << step;
        double worst = 0.0;
        for (size_t m = 50; m < out.size(); ++m)
            worst = std::max(worst, std::fabs(out[m] - std::sin(kTwoPi * f * (double)m * step)));
        EXPECT_LT(worst, 2e-3) << step;
    }
}

TEST(BoardInterpolator, ANewRatioIsReachedOverItsSlew)
{
    QELR::Interpolator interpolator(1.0);
    interpolator.setStep(1.04, 100);
    float made[2];
    const int inputs = 10416;
    int outputs = 0;
    for (int j = 0; j < inputs; ++j) outputs += interpolator.push(0.0f, made);
    // The first 100 steps rise from 1 by 0.0004 each (101.98 input samples
    // in all), the rest are 1.04; outputs stand up to the last input whose
    // window is complete (kTaps / 2 before the end).
    const double ramp = 100.0 + 0.0004 * 4950.0;
    const double last = inputs - QELR::Interpolator::kTaps / 2;
    EXPECT_EQ(outputs, 100 + (int)std::ceil((last - ramp) / 1.04));
}

}  // namespace
