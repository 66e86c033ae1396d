#include "FftEngine.h"

#include <fftw3.h>

#include <mutex>

namespace QEL {

namespace {

// Only executing a plan is thread-safe in FFTW: its planner, plan
// destruction and allocator run on one thread at a time in the process.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

}  // namespace

struct FftEngine::Impl {
    float* input;
    fftwf_complex* output;
    fftwf_plan plan;
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl)
{
    const std::lock_guard<std::mutex> lock(plannerMutex());
    mImpl->input = fftwf_alloc_real(n);
    mImpl->output = fftwf_alloc_complex(n / 2 + 1);
    mImpl->plan = fftwf_plan_dft_r2c_1d(n, mImpl->input, mImpl->output, FFTW_ESTIMATE);
}

FftEngine::~FftEngine()
{
    const std::lock_guard<std::mutex> lock(plannerMutex());
    fftwf_destroy_plan(mImpl->plan);
    fftwf_free(mImpl->output);
    fftwf_free(mImpl->input);
    delete mImpl;
}

float* FftEngine::input() { return mImpl->input; }

void FftEngine::forward() { fftwf_execute(mImpl->plan); }

const float* FftEngine::output() const { return &mImpl->output[0][0]; }

}  // namespace QEL
