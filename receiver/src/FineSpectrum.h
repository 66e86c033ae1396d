// The power spectrum the clock trackers read, once per detector frame and
// shared by all of them: the last two frames together, so twice as fine as
// the detector's own. In the narrow bands a token's tones lie a position's
// shift (1.4 to 2 of the detector's bins) from the grid of the token before,
// whose echo in a room lingers about as strong: the detector's spectrum
// blends the two into one peak between them, this one parts them.
#ifndef QELR_FINESPECTRUM_H
#define QELR_FINESPECTRUM_H

#include <cstdint>
#include <memory>
#include <vector>

#include "History.h"
#include "ToneBand.h"

namespace QEL {
class FftEngine;
}

namespace QELR {

class FineSpectrum {
public:
    // For frames of `frameSize` samples at `rate` Hz (half the engines'
    // window), over the bins the trackers of `bands` read (their tones as a
    // sender at that rate places them).
    FineSpectrum(int frameSize, int rate, const std::vector<QEL::ToneBand>& bands);
    ~FineSpectrum();
    FineSpectrum(const FineSpectrum&) = delete;
    FineSpectrum& operator=(const FineSpectrum&) = delete;

    // The power of the window of two frames that ends at input position
    // `end` (a frame's end), bins 0 to frameSize, valid over the bands;
    // computed once for each end. `newest` holds the frame that ends there
    // through the noise floor; `history` keeps the one before.
    const float* at(const History& history, int64_t end, const std::vector<float>& newest);

private:
    int mFrameSize;
    int mLo, mHi;  // the bins computed
    std::unique_ptr<QEL::FftEngine> mFft;
    std::vector<float> mWindow;
    // The window's samples through the noise floor: the older frame, then
    // the newer, which the next window starts with.
    std::vector<float> mSamples;
    std::vector<float> mOlder;
    std::vector<float> mPower;
    int64_t mEnd;  // the window's end the power belongs to
};

}  // namespace QELR

#endif  // QELR_FINESPECTRUM_H
