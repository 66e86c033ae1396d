// The engine's FFT over KISS FFT's real transform, for boards: small code,
// its tables and buffers in blocks of operator new (a receiver's arena in
// caller memory). KISS FFT computes the same unscaled forward transform as
// FFTW, X[k] = sum_j x[j] e^(-2 pi i j k / n), into n/2 + 1 (re, im) pairs.
#include <kiss_fftr.h>

#include <memory>

#include "FftEngine.h"

namespace QEL {

struct FftEngine::Impl {
    std::unique_ptr<unsigned char[]> state;
    kiss_fftr_cfg plan;
    std::unique_ptr<float[]> input;
    std::unique_ptr<kiss_fft_cpx[]> output;
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl)
{
    // KISS FFT's state in memory of ours: it tells the size first.
    size_t bytes = 0;
    kiss_fftr_alloc(n, 0, nullptr, &bytes);
    mImpl->state.reset(new unsigned char[bytes]);
    mImpl->plan = kiss_fftr_alloc(n, 0, mImpl->state.get(), &bytes);
    mImpl->input.reset(new float[n]);
    mImpl->output.reset(new kiss_fft_cpx[n / 2 + 1]);
}

FftEngine::~FftEngine() = default;

float* FftEngine::input() { return mImpl->input.get(); }

void FftEngine::forward() { kiss_fftr(mImpl->plan, mImpl->input.get(), mImpl->output.get()); }

const float* FftEngine::output() const { return &mImpl->output[0].r; }

}  // namespace QEL
