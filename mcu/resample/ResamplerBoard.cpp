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

int64_t Interpolator::fixed(double samples) { return std::llround(samples * (double)(1ll << kFractionBits)); }

Interpolator::Interpolator(double inputPerOutput) : mStep(fixed(inputPerOutput)), mTarget(mStep) {}

void Interpolator::setStep(double inputPerOutput, int slew)
{
    mTarget = fixed(inputPerOutput);
    mStepChange = slew > 0 ? (mTarget - mStep) / slew : 0;
    if (mStepChange == 0) mStep = mTarget;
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
    while ((mPosition >> kFractionBits) + kTaps / 2 < mPushed) {
        // The phase: the fraction's top bits; the weight between it and the
        // next, the bits below.
        const uint32_t fraction = (uint32_t)mPosition;
        const int q = (int)(fraction >> (kFractionBits - kPhaseBits));
        const float w = (float)((fraction >> (kFractionBits - kPhaseBits - 16)) & 0xFFFFu) * (1.0f / 65536.0f);
        // The window through the phase's taps and the next phase's, weighed.
        const float* window = mHistory + mNext;
        const float a = PolyphaseDesign::dot<kTaps>(kTable.taps[q], window);
        const float b = PolyphaseDesign::dot<kTaps>(kTable.taps[q + 1], window);
        out[count++] = a + w * (b - a);
        mPosition += mStep;
        if (mStepChange != 0) {
            mStep += mStepChange;
            if ((mStepChange > 0) == (mStep >= mTarget)) {
                mStep = mTarget;
                mStepChange = 0;
            }
        }
    }
    return count;
}

// ---- The Resampler

namespace {

// A line carries nothing above 4 kHz and the phone band ends at 2.3 kHz:
// shorter taps than the sender's suffice, at about half the cost.
using LineUp = Polyphase<kPhoneEngineRate / 50, kPhoneLineRate / 50, 24>;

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
    // Written in place into room that room() bounds.
    out.resize(room(count));
    size_t made = 0;
    for (size_t i = 0; i < count; ++i) made += (size_t)mImpl->push(samples[i], out.data() + made);
    out.resize(made);
    mImpl->emitted += (int64_t)made;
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
