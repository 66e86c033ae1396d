// Follows a sender's clock through one message, frame by frame, for a
// sender whose clock wanders: the tones of the token being sent, found near
// where the clock so far puts them, give its clock now. Which tones a token
// may hold is known from its position in the message, which the clock so
// far gives too: the start tokens hold one tone each, every later token two
// of nine tones raised by its position's shift.
//
// It reads the power spectrum of the input over windows of the engine's
// length (FineSpectrum: twice the detector's frame, fine enough to part a
// tone from the last token's echo one shift away, which in a room lingers
// as strong as the tone), and in each of them only what a frame holds
// beyond what the same frame of the last token held: the echo of an earlier
// token has fallen since, the tone of this one has just begun.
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
    // then, followed once every `frameSize` input samples; the clock is kept
    // within `reach` of the nominal one.
    ClockTracker(const QEL::ToneBand& band, int rate, int frameSize, int64_t start, double clock, double reach);
    // Whether it tells the tones of `band` apart in frames of `frameSize`
    // samples at `rate` Hz: it looks for each tone within a reach of bins
    // around where the clock puts it, beyond which its neighbour must lie.
    static bool tellsApart(const QEL::ToneBand& band, int rate, int frameSize);

    // Takes the frame that ends at input position `frameEnd`, with the
    // power spectrum `power` (bins 0 to half the engine's window) of a
    // window of input of the engine's length that ends there.
    void update(int64_t frameEnd, const float* power);
    // The message's start as the engine found it, surer than the detector's
    // estimate: where in its message the sender is, is counted from it.
    void restart(int64_t start);
    double clock() const { return mClock; }
    // The bins of the engine's window at `rate` over which a tracker of
    // `band` reads its tones (from `lo` to `hi`).
    static void binsOf(const QEL::ToneBand& band, int rate, int& lo, int& hi);

private:
    // The frequencies the token at message position `position` may hold.
    void tonesAt(int position, std::vector<double>& tones) const;
    // What `power` holds over the band beyond the frame a token before.
    const float* fresh(const float* power);
    // The clock the tones of the token at `position` show in `heard`, near
    // the clock predicted for it; 0 when none stands out of `power`.
    double readClock(int position, double predicted, const float* heard, const float* power);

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
    // The band's power in the frames of the last token, frame by frame, and
    // what the newest frame holds beyond it.
    std::vector<float> mPast;
    int mPastFrames;
    int64_t mFrames;
    std::vector<float> mFresh;
};

}  // namespace QELR

#endif  // QELR_CLOCKTRACKER_H
