#include "Merger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace QELR {

Merger::Merger(int64_t window, int64_t settle) : mWindow(window), mSettle(settle) {}

bool Merger::sameWindow(int64_t a, int64_t b) const { return std::llabs(a - b) < mWindow; }

void Merger::add(int engine, const Event& message, std::vector<Event>& out)
{
    if (engine == kNominal && message.ok) {
        mWon.push_back(message.start);
        mPending.erase(std::remove_if(mPending.begin(), mPending.end(),
                                      [&](const Heard& p) { return sameWindow(p.message.start, message.start); }),
                       mPending.end());
        out.push_back(message);
        return;
    }
    const bool won = std::any_of(mWon.begin(), mWon.end(), [&](int64_t w) { return sameWindow(message.start, w); });
    if (!won) mPending.push_back({engine, message});
}

void Merger::settle(double horizon, std::vector<Event>& out)
{
    while (!mPending.empty()) {
        // The earliest start; among equal starts the first heard.
        const Heard* first = &mPending.front();
        for (const Heard& p : mPending)
            if (p.message.start < first->message.start) first = &p;
        const int64_t start = first->message.start;
        if ((double)(start + mSettle) > horizon) break;
        mScratch.clear();
        for (const Heard& p : mPending)
            if (sameWindow(p.message.start, start)) mScratch.push_back(p);
        mPending.erase(std::remove_if(mPending.begin(), mPending.end(),
                                      [&](const Heard& p) { return sameWindow(p.message.start, start); }),
                       mPending.end());
        decide(mScratch, out);
    }
    // Every engine has reported what lies this far back: older nominal wins
    // can suppress nothing more.
    mWon.erase(
        std::remove_if(mWon.begin(), mWon.end(), [&](int64_t w) { return (double)(w + mSettle + mWindow) <= horizon; }),
        mWon.end());
}

void Merger::flush(std::vector<Event>& out) { settle(std::numeric_limits<double>::infinity(), out); }

void Merger::decide(const std::vector<Heard>& window, std::vector<Event>& out) const
{
    const Heard* best = nullptr;
    for (const Heard& h : window) {
        if (!h.message.ok) continue;
        if (best && std::strcmp(best->message.text, h.message.text) != 0) return;  // a conflict
        if (!best || h.message.confidence > best->message.confidence) best = &h;
    }
    if (best) {
        out.push_back(best->message);
        return;
    }
    for (const Heard& h : window)
        if (h.engine == kNominal) out.push_back(h.message);
}

}  // namespace QELR
