// Windowed energy (or magnitude) spectrum of one frame of mono samples.
#ifndef QEL_SPECTRALANALYSIS_H
#define QEL_SPECTRALANALYSIS_H

#include <memory>

namespace QEL {

class FftEngine;

enum Mode { kMagnitudeSpectrum = 0, kEnergySpectrum = 1 };

class SpectralAnalysis {
public:
    SpectralAnalysis(Mode _mode, int _fftSize, int _windowSize, int _hopSize);
    ~SpectralAnalysis();

    // Reads mFftSize samples of `_inputBuffer`; writes mSpecSize floats to
    // `magSpectrum` and, unless null, the imaginary parts to `imagSpectrum`.
    void doFFT(const float* _inputBuffer, float* magSpectrum, float* imagSpectrum);
    void generateBlackmanHarris74Window(float* window, int size);

private:
    SpectralAnalysis(const SpectralAnalysis&);
    SpectralAnalysis& operator=(const SpectralAnalysis&);

    Mode mode;
    std::unique_ptr<FftEngine> fftooura;
    // The engine's input buffer: the windowed frame, transformed in place.
    float* inputBuffer;
    // The owners of mSpecMag, mSpecPhase and mWindow.
    std::unique_ptr<float[]> mSpecMagStorage, mSpecPhaseStorage, mWindowStorage;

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
