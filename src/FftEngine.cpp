#include "FftEngine.h"

#include <fftw3.h>

#include <atomic>
#include <mutex>
#include <new>

namespace QEL {

namespace {

// Only executing a plan is thread-safe in FFTW by itself: planning must run
// on one thread at a time in the process. FFTW's own planner lock serialises
// it for every caller in the process, also for other libraries that plan
// meanwhile. Builds without threads (WebAssembly) have a single thread to
// begin with.
void serialisePlanners()
{
#if QEL_FFTW_THREADS
    fftwf_make_planner_thread_safe();
#endif
}

// A build for a board without threads has no std::mutex, and nothing to
// serialise.
#if QEL_SINGLE_THREAD
struct PlanMutex {
    void lock() {}
    void unlock() {}
};
#else
using PlanMutex = std::mutex;
#endif

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
using Floats = std::unique_ptr<float, FftwFree>;
using Complexes = std::unique_ptr<fftwf_complex, FftwFree>;

// The plan of every power-of-two length 2^k, made at most once and never
// destroyed: executing one plan on the arrays of many engines at once is
// thread-safe (FFTW's new-array execution, on arrays of the same alignment,
// which fftwf_alloc gives).
class Plans {
public:
    static const int kMostLog2 = 30;

    Plans()
    {
        serialisePlanners();
        for (int n = 128; n <= 2048; n *= 2) forLength(n);
    }

    fftwf_plan forLength(int n)
    {
        int k = 0;
        while (k < kMostLog2 && (1 << k) < n) ++k;
        fftwf_plan plan = mPlans[k].load(std::memory_order_acquire);
        if (plan) return plan;
        const std::lock_guard<PlanMutex> lock(mMutex);
        plan = mPlans[k].load(std::memory_order_relaxed);
        if (!plan) {
            // Planned on arrays of the length and alignment engines have;
            // FFTW_ESTIMATE reads neither.
            const Floats input(fftwf_alloc_real((size_t)n));
            const Complexes output(fftwf_alloc_complex((size_t)n / 2 + 1));
            if (!input || !output) throw std::bad_alloc();
            plan = fftwf_plan_dft_r2c_1d(n, input.get(), output.get(), FFTW_ESTIMATE);
            if (!plan) throw std::bad_alloc();
            mPlans[k].store(plan, std::memory_order_release);
        }
        return plan;
    }

private:
    std::atomic<fftwf_plan> mPlans[kMostLog2 + 1] = {};
    PlanMutex mMutex;
};

Plans& plans()
{
    static Plans made;
    return made;
}

// The library's lengths are planned when it is loaded.
const bool gPlanned = (plans(), true);

}  // namespace

struct FftEngine::Impl {
    fftwf_plan plan;
    Floats input;
    Complexes output;
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl{plans().forLength(n), nullptr, nullptr})
{
    mImpl->input.reset(fftwf_alloc_real((size_t)n));
    mImpl->output.reset(fftwf_alloc_complex((size_t)n / 2 + 1));
    if (!mImpl->input || !mImpl->output) throw std::bad_alloc();
}

FftEngine::~FftEngine() = default;

float* FftEngine::input() { return mImpl->input.get(); }

void FftEngine::forward() { fftwf_execute_dft_r2c(mImpl->plan, mImpl->input.get(), mImpl->output.get()); }

const float* FftEngine::output() const { return &mImpl->output.get()[0][0]; }

}  // namespace QEL
