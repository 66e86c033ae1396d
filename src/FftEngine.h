// Forward real FFT behind a small interface, so that the engine can be
// replaced. The FFTW implementation plans once, in the constructor, with
// FFTW_ESTIMATE so that results never depend on run-time measurements.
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

    // Unscaled forward real DFT of n floats, in place. Output packing:
    // a[0] = Re X[0], a[1] = Re X[n/2], a[2k] = Re X[k], a[2k+1] = Im X[k]
    // for 1 <= k < n/2, with X[k] = sum_j x[j] exp(-2 pi i j k / n).
    void forward(float* a);

    int size() const { return mSize; }

private:
    struct Impl;
    int mSize;
    Impl* mImpl;
};

}  // namespace QEL

#endif  // QEL_FFTENGINE_H
