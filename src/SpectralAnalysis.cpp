#include "SpectralAnalysis.h"

#include <cmath>

#include "FftEngine.h"
#include "Globals.h"

namespace QEL {

SpectralAnalysis::SpectralAnalysis(Mode _mode, int _fftSize, int _windowSize, int _hopSize, bool imaginary)
    : mode(_mode),
      fftooura(new FftEngine(_fftSize)),
      inputBuffer(fftooura->input()),
      mSpecMagStorage(new float[_fftSize / 2 + 1]),
      mSpecPhaseStorage(imaginary ? new float[_fftSize / 2 + 1] : nullptr),
      mWindowStorage(new float[_windowSize > 0 ? _windowSize : 0]),
      mFirstBin(0),
      mLastBin(_fftSize / 2),
      mTransformed(false),
      mFftSize(_fftSize),
      mWindowSize(_windowSize),
      mHopSize(_hopSize),
      mSpecSize(_fftSize / 2 + 1),
      mSpecMag(mSpecMagStorage.get()),
      mSpecPhase(mSpecPhaseStorage.get()),
      mWindow(mWindowStorage.get())
{
    generateBlackmanHarris74Window(mWindow, mWindowSize);
}

SpectralAnalysis::~SpectralAnalysis() = default;

// A four-term cosine window (0.47, 0.45, 0.01, 0.01), zero at both ends and
// normalised so that its coefficients sum to 2: a sinusoid of amplitude A on
// a bin centre then reads A in magnitude, A^2 in energy.
void SpectralAnalysis::generateBlackmanHarris74Window(float* window, int size)
{
    if (size <= 0) return;
    const float step = Globals::two_pi / (float)(size - 1);
    float fSum = 0.0f;
    for (int i = 0; i < size; ++i) {
        const float t = i * step;
        window[i] = 0.47f - 0.45f * cosf(t) - 0.01f * cosf(2.0f * t) - 0.01f * cosf(3.0f * t);
        fSum += window[i];
    }
    fSum = fSum * 0.5f;
    for (int i = 0; i < size; ++i) window[i] /= fSum;
}

void SpectralAnalysis::computeBins(int first, int last)
{
    mFirstBin = first < 0 ? 0 : first;
    mLastBin = last > mSpecSize - 1 ? mSpecSize - 1 : last;
}

float SpectralAnalysis::binValue(const float* X, int k) const
{
    // DC and Nyquist are real: X[1] holds no imaginary part of either.
    const int M = mFftSize / 2;
    if (k == 0 || k == M) {
        const float re = X[2 * k];
        return mode != kMagnitudeSpectrum ? re * re : fabsf(re);
    }
    const float re = X[2 * k];
    const float im = X[2 * k + 1];
    return mode != kMagnitudeSpectrum ? re * re + im * im : sqrtf(re * re + im * im);
}

void SpectralAnalysis::doFFT(const float* _inputBuffer, float* magSpectrum, float* imagSpectrum)
{
    const int N = mFftSize;
    const int M = N / 2;
    // The windowed frame goes straight into the engine's buffer, and the
    // spectrum is read from its (re, im) pairs: no repacking pass.
    for (int j = 0; j < N; ++j) inputBuffer[j] = mWindow[j] * _inputBuffer[j];
    fftooura->forward();
    mTransformed = true;
    const float* X = fftooura->output();

    // The two real bins apart, the others in one plain loop.
    const int lo = mFirstBin > 1 ? mFirstBin : 1;
    const int hi = mLastBin < M - 1 ? mLastBin : M - 1;
    if (mode != kMagnitudeSpectrum) {
        for (int k = lo; k <= hi; ++k) {
            const float re = X[2 * k];
            const float im = X[2 * k + 1];
            magSpectrum[k] = re * re + im * im;
        }
    } else {
        for (int k = lo; k <= hi; ++k) magSpectrum[k] = binValue(X, k);
    }
    if (mFirstBin == 0) magSpectrum[0] = binValue(X, 0);
    if (mLastBin == M) magSpectrum[M] = binValue(X, M);
    if (imagSpectrum) {
        for (int k = lo; k <= hi; ++k) imagSpectrum[k] = X[2 * k + 1];
        if (mFirstBin == 0) imagSpectrum[0] = 0.0f;
        if (mLastBin == M) imagSpectrum[M] = 0.0f;
    }
}

void SpectralAnalysis::fullSpectrum(float* out, int count) const
{
    const int n = count < mSpecSize ? count : mSpecSize;
    const float* X = fftooura->output();
    for (int k = 0; k < n; ++k) out[k] = mTransformed ? binValue(X, k) : 0.0f;
}

}  // namespace QEL
