// The engine's FFT over KISS FFT's real transform, for boards: small code,
// and its tables and buffers in one allocation each. KISS FFT computes the
// same unscaled forward transform as FFTW, X[k] = sum_j x[j] e^(-2 pi i j k / n),
// into n/2 + 1 (re, im) pairs.
#include <kiss_fftr.h>

#include "FftEngine.h"

namespace QEL {

struct FftEngine::Impl {
    kiss_fftr_cfg plan;
    float* input;
    kiss_fft_cpx* output;
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl)
{
    mImpl->plan = kiss_fftr_alloc(n, 0, nullptr, nullptr);
    mImpl->input = new float[n];
    mImpl->output = new kiss_fft_cpx[n / 2 + 1];
}

FftEngine::~FftEngine()
{
    kiss_fftr_free(mImpl->plan);
    delete[] mImpl->output;
    delete[] mImpl->input;
    delete mImpl;
}

float* FftEngine::input() { return mImpl->input; }

void FftEngine::forward() { kiss_fftr(mImpl->plan, mImpl->input, mImpl->output); }

const float* FftEngine::output() const { return &mImpl->output[0].r; }

}  // namespace QEL
