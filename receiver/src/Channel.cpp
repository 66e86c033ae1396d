#include "Channel.h"

#include <algorithm>
#include <cmath>

namespace QELR {

namespace {

// The sender clocks a variable channel can follow: within 6 %.
const double kMostFactor = 1.06;
// A variable channel's factor changes by at least this much: the resampler
// works harder while its ratio moves, and a change this small moves a tone
// at 20 kHz by a fortieth of the engines' finest bin.
const double kLeastChange = 3e-5;
// The events a piece brings at most but rarely.
const size_t kEventsAtOnce = 8;

}  // namespace

Channel::Channel(int mode, int inputRate, int rate, double factor, const std::vector<QEL::ToneBand>& bands,
                 int64_t origin, bool variable, QEL::Footprint footprint)
    : mInputRate(inputRate),
      mRate(rate),
      mFactor(factor),
      mVariable(variable),
      mListener(mode, rate, bands, footprint),
      mEngineAt{0.0},
      mInputAt{(double)origin}
{
    const double target = rate * factor;
    if (variable || target != inputRate)
        mResampler.reset(new Resampler(inputRate, target, variable, variable ? kMostFactor : 1.0));
}

void Channel::reserve(size_t pieces, size_t pieceSamples)
{
    mEngineAt.reserve(pieces + 1);
    mInputAt.reserve(pieces + 1);
    mHeard.reserve(kEventsAtOnce);
    if (mResampler) mResampled.reserve(mResampler->room(pieceSamples));
}

void Channel::setFactor(double factor)
{
    if (!mVariable || std::fabs(factor - mFactor) < kLeastChange) return;
    mFactor = factor;
    // Reached over about the next piece of input.
    mResampler->setRatio(scale(), 1024);
}

const std::vector<Event>& Channel::feed(const float* samples, int64_t count)
{
    mHeard.clear();
    if (mResampler) {
        mResampler->process(samples, (size_t)count, mResampled);
        mListener.push(mResampled.data(), (int64_t)mResampled.size(), mHeard);
    } else {
        mListener.push(samples, count, mHeard);
    }
    mEngineAt.push_back(mEngineAt.back() + (double)count / scale());
    mInputAt.push_back(mInputAt.back() + (double)count);
    for (Event& event : mHeard) {
        event.at = (int64_t)std::nearbyint(toInput((double)event.at));
        if (event.kind == EventKind::Start || event.kind == EventKind::Message)
            event.start = (int64_t)std::nearbyint(toInput((double)event.start));
        if (event.kind == EventKind::Message) event.drift = mFactor;
    }
    return mHeard;
}

double Channel::toInput(double position) const
{
    // Between the two pieces around it; beyond the last, at the ratio now.
    const size_t n = mEngineAt.size();
    // The first point strictly past the position: even if an empty piece repeated a point, the two
    // points used below differ and the division is never by zero.
    const size_t i = (size_t)(std::upper_bound(mEngineAt.begin(), mEngineAt.end(), position) - mEngineAt.begin());
    if (i >= n) return mInputAt[n - 1] + (position - mEngineAt[n - 1]) * scale();
    if (i == 0) return mInputAt[0] + (position - mEngineAt[0]) * scale();
    const double t = (position - mEngineAt[i - 1]) / (mEngineAt[i] - mEngineAt[i - 1]);
    return mInputAt[i - 1] + t * (mInputAt[i] - mInputAt[i - 1]);
}

}  // namespace QELR
