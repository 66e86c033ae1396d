// Follows a sender's clock through one message, frame by frame, for a
// sender whose clock wanders: the tones of the token being sent, found in
// the frame's spectrum near where the clock so far puts them, give its
// clock now. Which tones a token may hold is known from its position in the
// message, which the clock so far gives too: the start tokens hold one tone
// each, every later token two of nine tones raised by its position's shift.
#ifndef QELR_CLOCKTRACKER_H
#define QELR_CLOCKTRACKER_H

#include <cstdint>
#include <vector>

#include "ToneBand.h"

namespace QELR {

class ClockTracker {
public:
    // For a message of `band` (its tones as a sender at `rate` places them)
    // that started at input position `start`, its sender's clock `clock`
    // then, read in frames of `frameSize` samples; the clock is kept within
    // `reach` of the nominal one.
    ClockTracker(const QEL::ToneBand& band, int rate, int frameSize, int64_t start, double clock, double reach);
    // Whether it tells the tones of `band` apart in frames of `frameSize`
    // samples at `rate` Hz: it looks for each tone within a reach of bins
    // around where the clock puts it, beyond which its neighbour must lie.
    static bool tellsApart(const QEL::ToneBand& band, int rate, int frameSize);

    // Takes the frame that begins at input position `frameStart`, with its
    // power spectrum `power` (bins 0 to frameSize / 2).
    void update(int64_t frameStart, const float* power);
    double clock() const { return mClock; }

private:
    // The frequencies the token at message position `position` may hold.
    void tonesAt(int position, std::vector<double>& tones) const;
    // The clock the tones of the token at `position` show in a frame's
    // spectrum, near the clock predicted for it; 0 when none shows.
    double readClock(int position, double predicted, const float* power);

    QEL::ToneBand mBand;
    int mRate;
    int mWindow;
    int mFrameSize;
    double mBinHz;
    double mToken;      // sender samples per token
    int mLo, mHi;       // bins of the band
    int64_t mPosition;  // input position the clock has been followed to
    double mSent;       // sender samples sent by then, counted from the start
    double mClock;
    double mSlope;             // per frame
    bool mRead;                // whether a tone has shown the clock yet
    int mUnread;               // frames since a tone last showed it
    double mLowest, mHighest;  // the clocks it is kept within
    std::vector<double> mTones;
    std::vector<float> mBandPower;
};

}  // namespace QELR

#endif  // QELR_CLOCKTRACKER_H
