#include "Channel.h"

#include <cmath>

namespace QELR {

Channel::Channel(int mode, int inputRate, int rate, double factor, const std::vector<QEL::Globals::ToneBand>& bands,
                 int64_t origin)
    : mFactor(factor), mOrigin(origin), mScale(0.0), mListener(mode, rate, bands)
{
    const double target = rate * factor;
    mScale = inputRate / target;
    if (target != inputRate) mResampler.reset(new Resampler(inputRate, target));
}

void Channel::feed(const float* samples, int64_t count, std::vector<Event>& events)
{
    mHeard.clear();
    if (mResampler) {
        mResampler->process(samples, (size_t)count, mResampled);
        mListener.push(mResampled.data(), (int64_t)mResampled.size(), mHeard);
    } else {
        mListener.push(samples, count, mHeard);
    }
    for (Event& event : mHeard) {
        event.at = toInput(event.at);
        if (event.kind == EventKind::Start || event.kind == EventKind::Message) event.start = toInput(event.start);
        if (event.kind == EventKind::Message) event.drift = mFactor;
        events.push_back(event);
    }
}

int64_t Channel::toInput(int64_t position) const
{
    // Rounded half to even, as everywhere the receiver rounds.
    return mOrigin + (int64_t)std::nearbyint((double)position * mScale);
}

}  // namespace QELR
