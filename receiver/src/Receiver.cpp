#include "Receiver.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "NoiseFloor.h"

namespace QELR {

Receiver::Receiver(const ReceiverConfig& config) : mConfig(config), mFed(0), mNextEvent(0) { reset(); }

void Receiver::reset()
{
    const int rate = mConfig.fast ? kFastRate : mConfig.rate;
    const std::vector<QEL::Globals::ToneBand> bands =
        listenedBands(mConfig.mode, geometryForRate(rate).window, mConfig.custom);
    std::vector<std::unique_ptr<Channel>> channels;
    channels.emplace_back(new Channel(mConfig.mode, mConfig.rate, rate, 1.0, bands));
    for (double factor : mConfig.clocks)
        channels.emplace_back(new Channel(mConfig.mode, mConfig.rate, rate, factor, bands));
    mChannels.swap(channels);

    const Geometry geometry = geometryForRate(mConfig.rate);
    // Starts of one message agree within a few milliseconds between the
    // engines; distinct messages start a whole message apart.
    const int64_t window = geometry.message() / 2;
    const int64_t latency = geometry.window + 2 * geometry.token;
    mMerger.reset(new Merger(window, window + geometry.message() + latency));
    mFed = 0;
    mEvents.clear();
    mNextEvent = 0;
}

void Receiver::feed(const float* samples, int64_t count)
{
    if (mNextEvent == mEvents.size()) {
        mEvents.clear();
        mNextEvent = 0;
    }
    mChunk.assign(samples, samples + count);
    NoiseFloor::fill(mChunk.data(), count, mFed);
    mFed += count;
    for (size_t engine = 0; engine < mChannels.size(); ++engine) {
        mChannelEvents.clear();
        mChannels[engine]->feed(mChunk.data(), count, mChannelEvents);
        for (const Event& event : mChannelEvents) {
            if (event.kind == EventKind::Message) {
                if (mConfig.reportHeard) {
                    Event heard = event;
                    heard.kind = EventKind::Heard;
                    heard.engine = (int)engine;
                    mEvents.push_back(heard);
                }
                mMerger->add((int)engine, event, mEvents);
            } else if (engine == Merger::kNominal) {
                mEvents.push_back(event);
            }
        }
    }
    mMerger->settle(horizon(), mEvents);
}

void Receiver::flush()
{
    int64_t tail = 0;
    for (const auto& channel : mChannels) {
        const Geometry& g = channel->listener().geometry();
        tail = std::max(tail, (int64_t)std::ceil((g.window + 2 * g.token) * channel->scale()));
    }
    // The resamplers hold back a few hundred samples.
    const std::vector<float> quiet((size_t)(tail + 1024), 0.0f);
    feed(quiet.data(), (int64_t)quiet.size());
    mMerger->flush(mEvents);
}

bool Receiver::next(Event& event)
{
    if (mNextEvent >= mEvents.size()) return false;
    event = mEvents[mNextEvent++];
    return true;
}

double Receiver::horizon() const
{
    if (mChannels.size() == 1) return std::numeric_limits<double>::infinity();
    double least = std::numeric_limits<double>::infinity();
    for (const auto& channel : mChannels) least = std::min(least, channel->analysed());
    return least;
}

}  // namespace QELR
