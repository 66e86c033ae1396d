// The streaming receiver: the nominal engine and one engine per sender clock
// searched, each fed the input (resampled as it needs), their messages
// merged, every event on the input's timeline.
#ifndef QELR_RECEIVER_H
#define QELR_RECEIVER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Bands.h"
#include "Channel.h"
#include "Event.h"
#include "Merger.h"

namespace QELR {

struct ReceiverConfig {
    int mode = 0;
    int rate = 0;
    // Sender clock ratios searched beside the nominal engine, ascending.
    std::vector<double> clocks;
    bool fast = false;
    CustomBand custom;
    bool reportHeard = false;
};

class Receiver {
public:
    // The audible fast path decodes at this rate.
    static const int kFastRate = 22050;

    explicit Receiver(const ReceiverConfig& config);

    // Feeds the next `count` samples of the stream.
    void feed(const float* samples, int64_t count);
    // Feeds a stretch of noise floor, as if the stream went quiet, so that a
    // message ending at the last sample fed is completed, and reports every
    // message still waiting for the other engines.
    void flush();
    // A new stream: fresh engines, position 0, no events.
    void reset();

    // The number of events ready, and the next one.
    int ready() const { return (int)(mEvents.size() - mNextEvent); }
    bool next(Event& event);
    int64_t position() const { return mFed; }

private:
    double horizon() const;

    ReceiverConfig mConfig;
    std::vector<std::unique_ptr<Channel>> mChannels;
    std::unique_ptr<Merger> mMerger;
    int64_t mFed;
    std::vector<float> mChunk;
    std::vector<Event> mChannelEvents;
    std::vector<Event> mEvents;
    size_t mNextEvent;
};

}  // namespace QELR

#endif  // QELR_RECEIVER_H
