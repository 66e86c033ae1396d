// A listener fed the input resampled for one sender clock: the input at
// `inputRate` is converted to `rate * factor` samples per second and read as
// `rate`, which scales its frequencies by 1 / factor. It is fed the input
// from position `origin` on; events are mapped back to the input's
// timeline.
#ifndef QELR_CHANNEL_H
#define QELR_CHANNEL_H

#include <memory>
#include <vector>

#include "Listener.h"
#include "Resampler.h"

namespace QELR {

class Channel {
public:
    Channel(int mode, int inputRate, int rate, double factor, const std::vector<QEL::Globals::ToneBand>& bands,
            int64_t origin = 0);

    // Feeds the next `count` input samples; appends the events they complete
    // to `events`, positions on the input's timeline.
    void feed(const float* samples, int64_t count, std::vector<Event>& events);
    // How far into the input the engine has analysed.
    double analysed() const { return (double)mOrigin + (double)mListener.analysed() * mScale; }
    // Input samples per sample fed to the engine.
    double scale() const { return mScale; }
    const Listener& listener() const { return mListener; }
    double factor() const { return mFactor; }

private:
    int64_t toInput(int64_t position) const;

    double mFactor;
    int64_t mOrigin;
    double mScale;
    Listener mListener;
    std::unique_ptr<Resampler> mResampler;
    std::vector<float> mResampled;
    std::vector<Event> mHeard;
};

}  // namespace QELR

#endif  // QELR_CHANNEL_H
