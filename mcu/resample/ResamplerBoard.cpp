// The receiver library's Resampler on a board, in place of libsoxr (whose
// heap alone would fill a receiver's memory): a phone line's input (8000 Hz
// to 11050 Hz) through the library's polyphase filter, every other ratio, a
// sender's clock followed as it wanders included, through the interpolator
// (the board's sender resamples its own samples, so the filter down to a
// line's rate and its table stay out). Nothing is allocated but the
// converter itself.
#include <algorithm>
#include <cmath>

#include "Bands.h"
#include "Interpolator.h"
#include "Resampler.h"

namespace QELR {

// ---- The interpolator

const Interpolator::Table Interpolator::kTable = Interpolator::makeTable();

Interpolator::Interpolator(double inputPerOutput) : mStep(inputPerOutput), mTarget(inputPerOutput) {}

void Interpolator::setStep(double inputPerOutput, int slew)
{
    mTarget = inputPerOutput;
    if (slew <= 0) {
        mStep = mTarget;
        mStepChange = 0.0;
    } else {
        mStepChange = (mTarget - mStep) / slew;
    }
}

int Interpolator::push(float sample, float* out)
{
    mHistory[mNext] = sample;
    mHistory[mNext + kTaps] = sample;
    mNext = mNext + 1 == kTaps ? 0 : mNext + 1;
    ++mPushed;
    int count = 0;
    // Output at position p reads the inputs floor(p) - kTaps/2 + 1 to
    // floor(p) + kTaps/2: complete once the last is in, and then the window
    // is the last kTaps inputs.
    while ((int64_t)std::floor(mPosition) + kTaps / 2 < mPushed) {
        const double base = std::floor(mPosition);
        const double phase = (mPosition - base) * kPhases;
        const int q = (int)phase;
        const float w = (float)(phase - q);
        const float* a = kTable.taps[q];
        const float* b = kTable.taps[q + 1];
        const float* window = mHistory + mNext;
        float acc = 0.0f;
        for (int j = 0; j < kTaps; ++j) acc += (a[j] + w * (b[j] - a[j])) * window[j];
        out[count++] = acc;
        mPosition += mStep;
        if (mStepChange != 0.0) {
            mStep += mStepChange;
            if ((mStepChange > 0.0) == (mStep >= mTarget)) {
                mStep = mTarget;
                mStepChange = 0.0;
            }
        }
    }
    return count;
}

// ---- The Resampler

namespace {

using LineUp = Polyphase<kPhoneEngineRate / 50, kPhoneLineRate / 50>;

}  // namespace

struct Resampler::Impl {
    bool line;  // a phone line's input
    LineUp up;
    Interpolator any;
    double ratio;         // of output to input samples
    double mostRatio;     // the most it may rise to
    int64_t inputs = 0;   // samples given to process()
    int64_t emitted = 0;  // outputs made

    Impl(double inputRate, double outputRate, double maxRatio)
        : line(inputRate == kPhoneLineRate && outputRate == kPhoneEngineRate),
          any(inputRate / outputRate),
          ratio(outputRate / inputRate),
          mostRatio(ratio * maxRatio)
    {
    }

    int push(float sample, float* out) { return line ? up.push(sample, out) : any.push(sample, out); }
};

Resampler::Resampler(double inputRate, double outputRate, bool variable, double maxRatio)
    : mImpl(new Impl(inputRate, outputRate, variable ? maxRatio : 1.0))
{
}

Resampler::~Resampler() = default;

void Resampler::setRatio(double inputPerOutput, size_t slew)
{
    mImpl->any.setStep(inputPerOutput, (int)slew);
    mImpl->ratio = 1.0 / inputPerOutput;
}

size_t Resampler::room(size_t count) const { return (size_t)((double)count * mImpl->mostRatio) + 4; }

void Resampler::process(const float* samples, size_t count, std::vector<float>& out)
{
    out.clear();
    float made[4];
    for (size_t i = 0; i < count; ++i) {
        const int n = mImpl->push(samples[i], made);
        out.insert(out.end(), made, made + n);
        mImpl->emitted += n;
    }
    mImpl->inputs += (int64_t)count;
}

void Resampler::finish(std::vector<float>& out)
{
    // The outputs that stand within the input, their filters run out over
    // silence.
    out.clear();
    const int64_t total = (int64_t)std::llround((double)mImpl->inputs * mImpl->ratio);
    float made[4];
    while (mImpl->emitted < total) {
        const int n = mImpl->push(0.0f, made);
        out.insert(out.end(), made, made + std::min<int64_t>(n, total - mImpl->emitted));
        mImpl->emitted += n;
    }
}

}  // namespace QELR
