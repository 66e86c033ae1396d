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

void FftEngine::forward(float* a)
{
    const int half = mSize / 2;
    for (int j = 0; j < mSize; ++j) mImpl->input[j] = a[j];
    fftwf_execute(mImpl->plan);
    // FFTW already computes X[k] with exp(-2 pi i j k / n); only the packing
    // differs from the layout the spectrum code reads.
    const fftwf_complex* X = mImpl->output;
    a[0] = X[0][0];
    a[1] = X[half][0];
    for (int k = 1; k < half; ++k) {
        a[2 * k] = X[k][0];
        a[2 * k + 1] = X[k][1];
    }
}

}  // namespace QEL
