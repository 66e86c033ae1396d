// Forward real FFT behind a small interface, so that the engine can be
// replaced. The FFTW implementation plans once, in the constructor, with
// FFTW_ESTIMATE so that results never depend on run-time measurements.
// Engines may be built, used and destroyed on different threads at once;
// one engine is used by one thread at a time.
#ifndef QEL_FFTENGINE_H
#define QEL_FFTENGINE_H

namespace QEL {

class FftEngine {
public:
    // n: transform length, a power of two of at least 4.
    explicit FftEngine(int n);
    ~FftEngine();
    FftEngine(const FftEngine&) = delete;
    FftEngine& operator=(const FftEngine&) = delete;

    // The n real samples to transform; write them, then call forward().
    float* input();
    // Unscaled forward real DFT of input(): afterwards output() holds
    // X[k] = sum_j x[j] exp(-2 pi i j k / n) for k = 0..n/2 as interleaved
    // (re, im) pairs, 2 * (n/2 + 1) floats.
    void forward();
    const float* output() const;

    int size() const { return mSize; }

private:
    struct Impl;
    int mSize;
    Impl* mImpl;
};

}  // namespace QEL

#endif  // QEL_FFTENGINE_H
