// Merging what the engines of one receiver heard.
//
// A receiver with a clock search runs the nominal engine (engine 0) beside
// engines that hear the stream resampled for a sender clock running fast or
// slow. The same message can then be read by several engines, possibly with
// different texts. The rule, per time window (messages whose starts lie less
// than half a message apart):
//
// - a good message of the nominal engine wins its window: it is reported at
//   once and everything else in the window is dropped;
// - otherwise the good messages of the other engines are reported as one if
//   they agree on the text, and not at all if they disagree: a conflict is
//   never resolved by guessing;
// - a window without any good message reports the nominal engine's damaged
//   messages, as a receiver without a clock search would; the damaged
//   messages of the other engines are dropped.
//
// The engines decide a message at different moments, so a window is decided
// only once every engine has read far enough past it to have reported its
// version (settled).
#ifndef QELR_MERGER_H
#define QELR_MERGER_H

#include <cstdint>
#include <vector>

#include "Event.h"

namespace QELR {

class Merger {
public:
    static const int kNominal = 0;

    // `window`: two messages whose starts differ by less than this many
    // samples are the same message. `settle`: how many samples past a
    // message's start every engine must have read before its window is
    // decided.
    Merger(int64_t window, int64_t settle);

    // Takes engine `engine`'s message; appends to `out` what can be reported
    // at once (a good message of the nominal engine).
    void add(int engine, const Event& message, std::vector<Event>& out);
    // Decides every window that all engines have read past: `horizon` is the
    // least input position that every engine has analysed.
    void settle(double horizon, std::vector<Event>& out);
    // Decides every window still open (the stream has ended).
    void flush(std::vector<Event>& out);

private:
    struct Heard {
        int engine;
        Event message;
    };

    bool sameWindow(int64_t a, int64_t b) const;
    void decide(const std::vector<Heard>& window, std::vector<Event>& out) const;

    int64_t mWindow;
    int64_t mSettle;
    std::vector<Heard> mPending;
    std::vector<int64_t> mWon;  // starts of the nominal good messages reported
    std::vector<Heard> mScratch;
};

}  // namespace QELR

#endif  // QELR_MERGER_H
