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

namespace QEL {
class FftEngine;
}

namespace QELR {

class FineSpectrum {
public:
    // For frames of `frameSize` samples.
    explicit FineSpectrum(int frameSize);
    ~FineSpectrum();
    FineSpectrum(const FineSpectrum&) = delete;
    FineSpectrum& operator=(const FineSpectrum&) = delete;

    // The power of the window of 2 frameSize samples that ends at input
    // position `end` (a frame's end, kept by `history` with the frame
    // before), bins 0 to frameSize; computed once for each end.
    const float* at(const History& history, int64_t end);
    int window() const { return 2 * mFrameSize; }

private:
    int mFrameSize;
    std::unique_ptr<QEL::FftEngine> mFft;
    std::vector<float> mWindow;
    std::vector<float> mSamples;
    std::vector<float> mPower;
    int64_t mEnd;  // the window's end the power belongs to
};

}  // namespace QELR

#endif  // QELR_FINESPECTRUM_H
