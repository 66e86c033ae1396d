/*
 * Computes the power spectrum of the latest two frames of input, over the bins the clock trackers
 * read. Raw samples are kept between calls, so consecutive windows reuse one frame and only a jump
 * goes back to the history. The result is cached by its end position.
 */
#include "FineSpectrum.h"

#include <algorithm>
#include <cmath>

#include "ClockTracker.h"
#include "FftEngine.h"

namespace QELR {

// ClockTracker numbers bins for its own window size, so 2 * frameSize must equal that size. The
// range starts inverted and widens to cover each band; without bands it stays empty.
FineSpectrum::FineSpectrum(int frameSize, int rate, const std::vector<QEL::ToneBand>& bands)
    : mFrameSize(frameSize),
      mLo(frameSize),
      mHi(0),
      mFft(new QEL::FftEngine(2 * frameSize)),
      mWindow((size_t)(2 * frameSize)),
      mSamples((size_t)(2 * frameSize), 0.0f),
      mPower((size_t)frameSize + 1, 0.0f),
      mEnd(-1)
{
    mOlder.reserve((size_t)frameSize);
    const int n = 2 * frameSize;
    for (int i = 0; i < n; ++i) mWindow[(size_t)i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (double)n));
    for (const QEL::ToneBand& band : bands) {
        int lo = 0, hi = 0;
        ClockTracker::binsOf(band, rate, lo, hi);
        mLo = std::min(mLo, lo);
        mHi = std::max(mHi, hi);
    }
}

FineSpectrum::~FineSpectrum() = default;

// The pointer leads to a buffer that a call with another end overwrites.
const float* FineSpectrum::at(const History& history, int64_t end, const std::vector<float>& newest)
{
    if (end == mEnd) return mPower.data();
    // The frame before is the newer one of the last window when the windows
    // follow each other; a frame before the history's first is silence.
    float* older = mSamples.data();
    float* newer = older + mFrameSize;
    // Aligns a short frame to its end: 300 samples in a frame of 1024 follow 724 zeros.
    const auto place = [this](const std::vector<float>& frame, float* out) {
        const size_t kept = std::min(frame.size(), (size_t)mFrameSize);
        std::fill(out, out + mFrameSize - kept, 0.0f);
        std::copy(frame.end() - (std::ptrdiff_t)kept, frame.end(), out + mFrameSize - kept);
    };
    // With frames of 1024 and mEnd at 4096, an end of 5120 shifts; 6144 reads 4096 to 5120 from
    // the history.
    if (end == mEnd + mFrameSize) {
        std::copy(newer, newer + mFrameSize, older);
    } else {
        int64_t from = end - 2 * mFrameSize;
        history.readWithFloor(from, end - mFrameSize, mOlder);
        place(mOlder, older);
    }
    place(newest, newer);
    mEnd = end;
    float* input = mFft->input();
    // The window is applied to a copy, because the next call needs the samples unweighted.
    for (size_t i = 0; i < mSamples.size(); ++i) input[i] = mSamples[i] * mWindow[i];
    mFft->forward();
    const float* bins = mFft->output();
    for (int k = mLo; k <= mHi; ++k) mPower[(size_t)k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
    return mPower.data();
}

}  // namespace QELR
