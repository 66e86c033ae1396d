#include "FftEngine.h"

#include <fftw3.h>

namespace QEL {

struct FftEngine::Impl {
    float* input;
    fftwf_complex* output;
    fftwf_plan plan;
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl)
{
    mImpl->input = fftwf_alloc_real(n);
    mImpl->output = fftwf_alloc_complex(n / 2 + 1);
    mImpl->plan = fftwf_plan_dft_r2c_1d(n, mImpl->input, mImpl->output, FFTW_ESTIMATE);
}

FftEngine::~FftEngine()
{
    fftwf_destroy_plan(mImpl->plan);
    fftwf_free(mImpl->output);
    fftwf_free(mImpl->input);
    delete mImpl;
}

float* FftEngine::input() { return mImpl->input; }

void FftEngine::forward() { fftwf_execute(mImpl->plan); }

const float* FftEngine::output() const { return &mImpl->output[0][0]; }

}  // namespace QEL
