// A listener fed the input resampled for one sender clock: the input at
// `inputRate` is converted to `rate * factor` samples per second and read as
// `rate`, which scales its frequencies by 1 / factor. The factor may follow
// a wandering clock (a variable channel). It is fed the input from position
// `origin` on; events are mapped back to the input's timeline.
#ifndef QELR_CHANNEL_H
#define QELR_CHANNEL_H

#include <memory>
#include <vector>

#include "Listener.h"
#include "Resampler.h"

namespace QELR {

class Channel {
public:
    Channel(int mode, int inputRate, int rate, double factor, const std::vector<QEL::ToneBand>& bands,
            int64_t origin = 0, bool variable = false, QEL::Footprint footprint = QEL::Footprint::Full);

    // Feeds the next `count` input samples; returns the events they
    // complete, positions on the input's timeline (valid until the next
    // feed).
    const std::vector<Event>& feed(const float* samples, int64_t count);
    // Keeps room for `pieces` pieces of at most `pieceSamples` samples fed,
    // so that nothing it holds grows while it listens (for caller memory).
    void reserve(size_t pieces, size_t pieceSamples);
    // A variable channel's factor for the samples fed next.
    void setFactor(double factor);
    // How far into the input the engine has analysed.
    double analysed() const { return toInput((double)mListener.analysed()); }
    const Listener& listener() const { return mListener; }
    double factor() const { return mFactor; }
    // Input samples per sample fed to the engine, now.
    double scale() const { return mInputRate / (mRate * mFactor); }

private:
    // The input position of a position on the engine's stream.
    double toInput(double position) const;

    double mInputRate;
    double mRate;
    double mFactor;
    bool mVariable;
    Listener mListener;
    std::unique_ptr<Resampler> mResampler;
    std::vector<float> mResampled;
    std::vector<Event> mHeard;
    // Where the input and the engine's stream stood together after every
    // piece fed (the engine's count as the ratio gives it, which soxr's
    // output is aligned with), from the origin on.
    std::vector<double> mEngineAt, mInputAt;
};

}  // namespace QELR

#endif  // QELR_CHANNEL_H
