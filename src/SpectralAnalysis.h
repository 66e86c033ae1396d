// Windowed energy (or magnitude) spectrum of one frame of mono samples.
#ifndef QEL_SPECTRALANALYSIS_H
#define QEL_SPECTRALANALYSIS_H

#include <memory>

namespace QEL {

class FftEngine;

enum Mode { kMagnitudeSpectrum = 0, kEnergySpectrum = 1 };

class SpectralAnalysis {
public:
    // Without `imaginary` no room is kept for the imaginary parts
    // (mSpecPhase null): owners that never read them pass null to doFFT.
    SpectralAnalysis(Mode _mode, int _fftSize, int _windowSize, int _hopSize, bool imaginary = true);
    ~SpectralAnalysis();

    // Reads mFftSize samples of `_inputBuffer`; writes the bins that
    // computeBins chose (every bin, 0 to mSpecSize - 1, unless it was called)
    // to `magSpectrum` and, unless null, their imaginary parts to
    // `imagSpectrum`; other bins are left as they were.
    void doFFT(const float* _inputBuffer, float* magSpectrum, float* imagSpectrum);
    void generateBlackmanHarris74Window(float* window, int size);
    // Has doFFT compute bins `first` to `last` alone (clamped to the
    // spectrum): an owner that reads no others saves their arithmetic.
    void computeBins(int first, int last);
    // The spectrum of the last frame in every bin from 0 to count - 1 (at
    // most mSpecSize), as doFFT would have written it; zeros before the
    // first frame.
    void fullSpectrum(float* out, int count) const;
    // The transform's own input buffer (mFftSize samples): a frame placed
    // there is windowed in place by doFFT.
    float* transformInput() { return inputBuffer; }

private:
    SpectralAnalysis(const SpectralAnalysis&);
    SpectralAnalysis& operator=(const SpectralAnalysis&);

    Mode mode;
    std::unique_ptr<FftEngine> fftooura;
    // The engine's input buffer: the windowed frame, transformed in place.
    float* inputBuffer;
    // The owners of mSpecMag, mSpecPhase and mWindow.
    std::unique_ptr<float[]> mSpecMagStorage, mSpecPhaseStorage, mWindowStorage;
    int mFirstBin;
    int mLastBin;
    bool mTransformed;

    // Bin k of the last transform, by the spectrum's mode.
    float binValue(const float* X, int k) const;

public:
    int mFftSize;
    int mWindowSize;
    int mHopSize;
    int mSpecSize;
    float* mSpecMag;
    float* mSpecPhase;
    float* mWindow;
};

}  // namespace QEL

#endif  // QEL_SPECTRALANALYSIS_H
