// One engine and the stream it has been fed at its own rate: turns the
// engine's status codes into events placed on that stream.
#ifndef QELR_LISTENER_H
#define QELR_LISTENER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "Bands.h"
#include "Decoder.h"
#include "Event.h"
#include "MessageCode.h"

namespace QELR {

class Listener {
public:
    // An engine at `rate` Hz listening for `bands`, keeping what `footprint`
    // says; `mode` is reported for messages of a plan the engine does not
    // name.
    Listener(int mode, int rate, const std::vector<QEL::ToneBand>& bands,
             QEL::Footprint footprint = QEL::Footprint::Full);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Feeds the next `count` samples of the stream; appends the events they
    // complete to `events`, positions on this stream.
    void push(const float* samples, int64_t count, std::vector<Event>& events);
    // End of the last frame analysed, on the stream fed.
    int64_t analysed() const { return mFrameEnd - mGeometry.hop - mLeadIn; }
    const Geometry& geometry() const { return mGeometry; }

private:
    Event eventFor(int status, int64_t at);
    Event message(int64_t at);

    int mMode;
    Geometry mGeometry;
    std::unique_ptr<QEL::Decoder> mDecoder;
    MessageCode mCode;
    // Samples handed to the engine (lead-in included), and where the next
    // frame ends on that count.
    int64_t mFed;
    int64_t mFrameEnd;
    // A message at the very first sample needs analysed frames ahead of it:
    // one window of noise floor, not counted in stream positions.
    int mLeadIn;
    // The symbols of the message being heard, start tokens first.
    std::vector<int> mSymbols;
    int64_t mStart;
    bool mStarted;
};

}  // namespace QELR

#endif  // QELR_LISTENER_H
