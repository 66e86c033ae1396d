/*
 * Reduces the reports of one message by several engines to a single event. A message that checks
 * out is passed on at once and silences others of its band that start within the window. Failed
 * ones wait until the horizon has passed their start by the settling time, and then only the most
 * confident is passed on.
 */
#include "Merger.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace QELR {

Merger::Merger(int64_t window, int64_t settle) : mWindow(window), mSettle(settle) {}

bool Merger::sameWindow(int bandA, int64_t a, int bandB, int64_t b) const
{
    return bandA == bandB && std::llabs(a - b) < mWindow;
}

bool Merger::won(int band, int64_t start) const
{
    return std::any_of(mWon.begin(), mWon.end(),
                       [&](const Won& w) { return sameWindow(w.band, w.start, band, start); });
}

void Merger::add(int band, const Event& message, std::vector<Event>& out)
{
    if (won(band, message.start)) return;
    if (!message.ok) {
        mPending.push_back({band, message});
        return;
    }
    mWon.push_back({band, message.start});
    // Failed readings of the same message that were still waiting are dropped, as a good one has
    // replaced them.
    mPending.erase(
        std::remove_if(mPending.begin(), mPending.end(),
                       [&](const Heard& p) { return sameWindow(p.band, p.message.start, band, message.start); }),
        mPending.end());
    out.push_back(message);
}

void Merger::settle(double horizon, std::vector<Event>& out)
{
    while (!mPending.empty()) {
        // The earliest start; among equal starts the first heard.
        const Heard* first = &mPending.front();
        for (const Heard& p : mPending)
            if (p.message.start < first->message.start) first = &p;
        if ((double)(first->message.start + mSettle) > horizon) break;
        // Copied because the erase below moves the elements that first and best point to. Grouping
        // is around this earliest start: with a window of 100, starts 0, 80 and 150 give 0 and 80
        // together, and 150 waits for its own turn.
        const int band = first->band;
        const int64_t start = first->message.start;
        const Heard* best = first;
        for (const Heard& p : mPending)
            if (sameWindow(p.band, p.message.start, band, start) && p.message.confidence > best->message.confidence)
                best = &p;
        out.push_back(best->message);
        mPending.erase(std::remove_if(mPending.begin(), mPending.end(),
                                      [&](const Heard& p) { return sameWindow(p.band, p.message.start, band, start); }),
                       mPending.end());
    }
    // No engine reports from this far back any more: old windows can hold
    // nothing more.
    mWon.erase(std::remove_if(mWon.begin(), mWon.end(),
                              [&](const Won& w) { return (double)(w.start + mSettle + mWindow) <= horizon; }),
               mWon.end());
}

// An infinite horizon lets every waiting message settle and also clears the list of won windows.
void Merger::flush(std::vector<Event>& out) { settle(std::numeric_limits<double>::infinity(), out); }

}  // namespace QELR
