#include "SpectralAnalysis.h"

#include <cmath>

#include "FftEngine.h"
#include "Globals.h"

namespace QEL {

SpectralAnalysis::SpectralAnalysis(Mode _mode, int _fftSize, int _windowSize, int _hopSize)
    : mode(_mode),
      fftooura(new FftEngine(_fftSize)),
      inputBuffer(fftooura->input()),
      mSpecMagStorage(new float[_fftSize / 2 + 1]),
      mSpecPhaseStorage(new float[_fftSize / 2 + 1]),
      mWindowStorage(new float[_windowSize > 0 ? _windowSize : 0]),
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

void SpectralAnalysis::doFFT(const float* _inputBuffer, float* magSpectrum, float* imagSpectrum)
{
    const int N = mFftSize;
    const int M = N / 2;
    // The windowed frame goes straight into the engine's buffer, and the
    // spectrum is read from its (re, im) pairs: no repacking pass.
    for (int j = 0; j < N; ++j) inputBuffer[j] = mWindow[j] * _inputBuffer[j];
    fftooura->forward();
    const float* X = fftooura->output();

    const float re0 = X[0];
    const float reM = X[2 * M];
    if (mode != kMagnitudeSpectrum) {
        for (int k = 1; k < M; ++k) {
            const float re = X[2 * k];
            const float im = X[2 * k + 1];
            magSpectrum[k] = re * re + im * im;
        }
        magSpectrum[0] = re0 * re0;
        magSpectrum[M] = reM * reM;
    } else {
        for (int k = 1; k < M; ++k) {
            const float re = X[2 * k];
            const float im = X[2 * k + 1];
            magSpectrum[k] = sqrtf(re * re + im * im);
        }
        magSpectrum[0] = fabsf(re0);
        magSpectrum[M] = fabsf(reM);
    }
    if (imagSpectrum) {
        imagSpectrum[0] = 0.0f;
        imagSpectrum[M] = 0.0f;
        for (int k = 1; k < M; ++k) imagSpectrum[k] = X[2 * k + 1];
    }
}

}  // namespace QEL
