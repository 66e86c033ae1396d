// Merging what the engines of one receiver heard.
//
// Engines wake where the detector sees the start of a message, one per
// candidate, and the same message may wake more than one (at neighbouring
// clocks, or a frame apart). Messages are grouped per band into time windows
// (starts less than half a message apart):
//
// - the first good message of a window (its check agreed and the symbols
//   heard lie within the code's reach of its text) is reported at once;
//   every later message of that window is a second reading and dropped;
// - a window without any good message reports its most confident damaged
//   message, once every engine that may still read it has read past it
//   (settle), so that a late good reading can still win.
//
// Windows of different bands are apart: messages in two bands at once are
// both reported.
#ifndef QELR_MERGER_H
#define QELR_MERGER_H

#include <cstdint>
#include <vector>

#include "Event.h"

namespace QELR {

class Merger {
public:
    // `window`: two messages of one band whose starts differ by less than
    // this many samples are the same message. `settle`: how many samples
    // past a message's start every engine must have read before a damaged
    // message of its window is reported.
    Merger(int64_t window, int64_t settle);

    // Takes a message heard in band `band`; appends to `out` what can be
    // reported at once (the first good message of its window).
    void add(int band, const Event& message, std::vector<Event>& out);
    // Decides the windows that every engine has read past: `horizon` is the
    // least input position that an engine may still report a message from.
    void settle(double horizon, std::vector<Event>& out);
    // Decides every window still open (the stream has ended).
    void flush(std::vector<Event>& out);

private:
    struct Heard {
        int band;
        Event message;
    };
    struct Won {
        int band;
        int64_t start;
    };

    bool sameWindow(int bandA, int64_t a, int bandB, int64_t b) const;
    bool won(int band, int64_t start) const;

    int64_t mWindow;
    int64_t mSettle;
    std::vector<Heard> mPending;  // damaged messages, until settled
    std::vector<Won> mWon;        // windows that reported a good message
};

}  // namespace QELR

#endif  // QELR_MERGER_H
