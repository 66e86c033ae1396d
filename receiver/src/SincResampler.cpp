#include "SincResampler.h"

#include "Polyphase.h"

#include <algorithm>
#include <cmath>

// The dot products on x86-64 Linux also in AVX2 where the processor has it,
// the one to run chosen as the library loads: twice the lanes, the same
// arithmetic in each (no fused multiply-add), so the same samples out.
#if defined(__x86_64__) && defined(__linux__) && defined(__GNUC__)
#define QELR_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QELR_VECTOR_CLONES
#endif

namespace QELR {

namespace {

// The low-pass, in cycles per input sample: the Kaiser-windowed sinc of the
// phone line's converter, wider.
const double kCutoff = 0.49;
const int kHalf = SincResampler::kTaps / 2;
// Partial sums of a dot product, which the compiler keeps in one register.
const int kLanes = 8;

void phaseTaps(int q, double* taps)
{
    double sum = 0.0;
    for (int j = 0; j < SincResampler::kTaps; ++j) {
        // Input j's distance from the output, in input samples.
        const double d = (double)(j - kHalf + 1) - (double)q / SincResampler::kPhases;
        taps[j] = PolyphaseDesign::prototype(d, kCutoff, SincResampler::kTaps);
        sum += taps[j];
    }
    // Each phase passes 0 Hz unchanged.
    for (int j = 0; j < SincResampler::kTaps; ++j) taps[j] /= sum;
}

// The taps of a phase moved `t` of the way to the next, over inputs `x`.
QELR_VECTOR_CLONES float convolve(const float* taps, const float* change, float t, const float* x)
{
    float lanes[kLanes] = {};
    for (int j = 0; j < SincResampler::kTaps; j += kLanes)
        for (int i = 0; i < kLanes; ++i) lanes[i] += (taps[j + i] + t * change[j + i]) * x[j + i];
    float sum = 0.0f;
    for (float lane : lanes) sum += lane;
    return sum;
}

}  // namespace

// Per phase q (the output q / kPhases of an input sample past the input
// at tap kHalf - 1) the taps, and the change to the next
// phase's.
struct SincResampler::Table {
    float taps[SincResampler::kPhases][SincResampler::kTaps];
    float change[SincResampler::kPhases][SincResampler::kTaps];
};

const SincResampler::Table& SincResampler::table()
{
    static const Table made = [] {
        Table t{};
        double taps[SincResampler::kTaps], next[SincResampler::kTaps];
        phaseTaps(0, taps);
        for (int q = 0; q < SincResampler::kPhases; ++q) {
            phaseTaps(q + 1, next);
            for (int j = 0; j < SincResampler::kTaps; ++j) {
                t.taps[q][j] = (float)taps[j];
                t.change[q][j] = (float)(next[j] - taps[j]);
            }
            std::copy(next, next + SincResampler::kTaps, taps);
        }
        return t;
    }();
    return made;
}

SincResampler::SincResampler(double inputPerOutput)
    : mInput((size_t)(kHalf - 1), 0.0f),
      mFirst(1 - kHalf),
      mPosition(0.0),
      mStep(inputPerOutput),
      mTarget(inputPerOutput),
      mStepChange(0.0),
      mTable(&table())
{
    // Room for the pieces a receiver feeds, so that it does not grow.
    mInput.reserve((size_t)kTaps + 4096);
}

size_t SincResampler::most(size_t count, double leastInputPerOutput)
{
    return (size_t)std::ceil((double)count / leastInputPerOutput) + 1;
}

void SincResampler::setRatio(double inputPerOutput, size_t slew)
{
    mTarget = inputPerOutput;
    if (slew == 0) mStep = inputPerOutput;
    mStepChange = slew == 0 ? 0.0 : (mTarget - mStep) / (double)slew;
}

float SincResampler::at() const
{
    // Positions are never negative: truncation is the floor.
    const int64_t whole = (int64_t)mPosition;
    const double phase = (mPosition - (double)whole) * kPhases;
    const int q = std::min((int)phase, kPhases - 1);
    const float* x = mInput.data() + (whole - mFirst) - (kHalf - 1);
    return convolve(mTable->taps[q], mTable->change[q], (float)(phase - q), x);
}

void SincResampler::advance()
{
    if (mStepChange != 0.0) {
        mStep += mStepChange;
        // Reached (or passed, as rounding goes): stays there.
        if ((mStepChange > 0.0) == (mStep >= mTarget)) {
            mStep = mTarget;
            mStepChange = 0.0;
        }
    }
    mPosition += mStep;
}

void SincResampler::process(const float* samples, size_t count, std::vector<float>& out)
{
    mInput.insert(mInput.end(), samples, samples + count);
    // The last input an output needs lies half the taps past it.
    const int64_t last = mFirst + (int64_t)mInput.size() - 1;
    while ((int64_t)mPosition + kHalf <= last) {
        out.push_back(at());
        advance();
    }
    // Inputs before the next output's first tap are done with.
    const int64_t first = (int64_t)mPosition - (kHalf - 1);
    const int64_t done = std::clamp<int64_t>(first - mFirst, 0, (int64_t)mInput.size());
    mInput.erase(mInput.begin(), mInput.begin() + (std::ptrdiff_t)done);
    mFirst += done;
}

void SincResampler::finish(std::vector<float>& out)
{
    // Outputs before the end of the input, with silence after it.
    const double end = (double)(mFirst + (int64_t)mInput.size());
    mInput.insert(mInput.end(), (size_t)kHalf, 0.0f);
    while (mPosition < end) {
        out.push_back(at());
        advance();
    }
}

}  // namespace QELR
