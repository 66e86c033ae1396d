// The analysis window and the energy / magnitude spectrum.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "SpectralAnalysis.h"

using namespace QEL;

namespace {

// Feeds synthetic signals to the windowed transform and checks the bins against values worked out
// from the window's sum of 2. Each test builds an analyser for one size and spectrum kind, then
// calls doFFT with samples, an output for energy or magnitude, and an optional output for the
// imaginary part. The helper cosine makes a tone whose frequency is given in bins, so a fractional
// bin falls between two outputs.
std::vector<float> cosine(int n, double bin, double amplitude = 1.0)
{
    std::vector<float> x(n);
    for (int j = 0; j < n; ++j) x[j] = (float)(amplitude * std::cos(2.0 * M_PI * bin * j / n));
    return x;
}

}  // namespace

TEST(SpectralWindow, ZeroAtTheEndsAndSumsToTwo)
{
    for (int n : {256, 512, 1024, 2048}) {
        SpectralAnalysis sa(kEnergySpectrum, n, n, 64);
        double total = 0.0;
        for (int i = 0; i < n; ++i) total += sa.mWindow[i];
        // The sum of 2 makes a cosine of amplitude 1 peak at 1, since each of its two mirrored
        // spectral halves carries half the amplitude.
        EXPECT_NEAR(total, 2.0, 1e-4) << n;
        EXPECT_NEAR(sa.mWindow[0], 0.0f, 1e-7);
        EXPECT_EQ(sa.mWindow[0], sa.mWindow[n - 1]);
        EXPECT_EQ(sa.mSpecSize, n / 2 + 1);
    }
    SpectralAnalysis sa(kEnergySpectrum, 2048, 2048, 256);
    // Index 1023 is one of the two middle samples, where the window is nearly twice its mean of
    // 2/2048.
    EXPECT_NEAR(sa.mWindow[1023], 0.0019125f, 2e-7);
}

TEST(Spectrum, BinCentredCosine)
{
    SpectralAnalysis sa(kEnergySpectrum, 2048, 2048, 256);
    const int k = 300;
    // The temporary vector lives until the end of the full expression, so its data pointer stays
    // valid throughout the call.
    sa.doFFT(cosine(2048, k).data(), sa.mSpecMag, sa.mSpecPhase);
    EXPECT_NEAR(sa.mSpecMag[k], 1.0f, 1e-4);
    EXPECT_NEAR(sa.mSpecMag[k - 1], 0.2295f, 1e-3);
    EXPECT_NEAR(sa.mSpecMag[k + 1], 0.2295f, 1e-3);
    for (int d : {2, 3}) {
        // Value and tolerance are equal, so this accepts 0 to 0.0002: the window's leakage has all
        // but ended two bins away.
        EXPECT_NEAR(sa.mSpecMag[k + d], 0.0001f, 0.0001f);
        EXPECT_NEAR(sa.mSpecMag[k - d], 0.0001f, 0.0001f);
    }
    for (int d = 4; d < 40; ++d) EXPECT_LT(sa.mSpecMag[k + d], 1e-5f) << d;

    SpectralAnalysis mag(kMagnitudeSpectrum, 2048, 2048, 256);
    mag.doFFT(cosine(2048, k).data(), mag.mSpecMag, nullptr);
    EXPECT_NEAR(mag.mSpecMag[k], 1.0f, 1e-4);
}

TEST(Spectrum, CosineBetweenBins)
{
    SpectralAnalysis sa(kEnergySpectrum, 2048, 2048, 256);
    const int k = 500;
    sa.doFFT(cosine(2048, k + 0.5).data(), sa.mSpecMag, nullptr);
    // Halfway between bins the tone splits evenly, and neither neighbour reaches the 1.0 of a
    // centred tone.
    EXPECT_NEAR(sa.mSpecMag[k], 0.708f, 2e-3);
    EXPECT_NEAR(sa.mSpecMag[k + 1], 0.708f, 2e-3);
    EXPECT_NEAR(sa.mSpecMag[k - 1], 0.0215f, 1e-3);
    EXPECT_NEAR(sa.mSpecMag[k + 2], 0.0215f, 1e-3);
}

TEST(Spectrum, ConstantZeroAndNyquist)
{
    SpectralAnalysis energy(kEnergySpectrum, 1024, 1024, 128);
    SpectralAnalysis mag(kMagnitudeSpectrum, 1024, 1024, 128);
    const std::vector<float> constant(1024, -0.25f);
    energy.doFFT(constant.data(), energy.mSpecMag, energy.mSpecPhase);
    mag.doFFT(constant.data(), mag.mSpecMag, nullptr);
    // A constant has no mirrored half, so bin 0 holds the full window sum: 2 * -0.25 = -0.5, which
    // is 0.25 as energy and 0.5 as magnitude.
    EXPECT_NEAR(energy.mSpecMag[0], 4 * 0.0625f, 1e-5);
    EXPECT_NEAR(mag.mSpecMag[0], 0.5f, 1e-5);
    // mSpecPhase receives the imaginary part, not an angle; for real input it is zero at bin 0 and
    // at the Nyquist bin.
    EXPECT_EQ(energy.mSpecPhase[0], 0.0f);
    EXPECT_EQ(energy.mSpecPhase[512], 0.0f);

    const std::vector<float> zeros(1024, 0.0f);
    energy.doFFT(zeros.data(), energy.mSpecMag, energy.mSpecPhase);
    for (int k = 0; k <= 512; ++k) {
        EXPECT_EQ(energy.mSpecMag[k], 0.0f);
        EXPECT_EQ(energy.mSpecPhase[k], 0.0f);
    }

    // Alternating samples sit on the Nyquist bin, computed from Re X[N/2].
    std::vector<float> alternating(1024);
    for (int j = 0; j < 1024; ++j) alternating[j] = j % 2 ? -1.0f : 1.0f;
    mag.doFFT(alternating.data(), mag.mSpecMag, nullptr);
    // Like the constant, the Nyquist bin has no mirrored partner, so amplitude 1 gives 2 here.
    EXPECT_NEAR(mag.mSpecMag[512], 2.0f, 1e-4);
}

TEST(Spectrum, ImaginaryPartFollowsTheForwardSign)
{
    // A sine sin(2 pi k j / N) has X[k] = -i N/2 * window gain: negative Im.
    SpectralAnalysis sa(kEnergySpectrum, 512, 512, 64);
    std::vector<float> x(512);
    for (int j = 0; j < 512; ++j) x[j] = (float)std::sin(2.0 * M_PI * 40 * j / 512);
    std::vector<float> withImag(257), withoutImag(257), imag(257);
    sa.doFFT(x.data(), withImag.data(), imag.data());
    sa.doFFT(x.data(), withoutImag.data(), nullptr);
    // The ideal value is -1, from amplitude 1 times half the window sum; a transform of the
    // opposite sign would give +1.
    EXPECT_LT(imag[40], -0.9f);
    // Passing a null imaginary output must not alter the energies, down to the last bit.
    EXPECT_EQ(withImag, withoutImag);
}

TEST(Spectrum, RepeatableBitForBit)
{
    SpectralAnalysis sa(kEnergySpectrum, 2048, 2048, 64);
    // A tone off the bin grid spreads over many bins, which gives the exact comparison more
    // non-zero values to check.
    std::vector<float> x = cosine(2048, 123.4, 0.3);
    std::vector<float> a(1025), b(1025);
    sa.doFFT(x.data(), a.data(), nullptr);
    sa.doFFT(x.data(), b.data(), nullptr);
    EXPECT_EQ(a, b);
}
