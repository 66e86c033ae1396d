// Forward real FFT behind a small interface, so that the engine can be
// replaced. The FFTW implementation plans with FFTW_ESTIMATE so that results
// never depend on run-time measurements, once per transform length and
// process: every engine of a length executes that one plan on its own
// arrays. Engines may be built, used and destroyed on different threads at
// once; one engine is used by one thread at a time.
//
// FFTW's planner ends the process when it cannot allocate, so it runs where
// nothing can report a failure anyway: the lengths the library uses (128 to
// 2048) are planned when it is loaded, any other length at its first
// engine. An engine itself only allocates its arrays, and throws
// std::bad_alloc when it cannot.
#ifndef QEL_FFTENGINE_H
#define QEL_FFTENGINE_H

#include <memory>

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
    std::unique_ptr<Impl> mImpl;
};

}  // namespace QEL

#endif  // QEL_FFTENGINE_H
