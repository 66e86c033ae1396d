#include "FftEngine.h"

#include <fftw3.h>

namespace QEL {

namespace {

// Only executing a plan is thread-safe in FFTW by itself: planning and plan
// destruction must run on one thread at a time in the process. FFTW's own
// planner lock serialises them for every caller in the process, also for
// other libraries and other copies of this engine that plan meanwhile.
// Builds without threads (WebAssembly) have a single thread to begin with.
void serialisePlanners()
{
#if QEL_FFTW_THREADS
    fftwf_make_planner_thread_safe();
#endif
}

}  // namespace

struct FftEngine::Impl {
    float* input;
    fftwf_complex* output;
    fftwf_plan plan;
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl)
{
    serialisePlanners();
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
