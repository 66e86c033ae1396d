#include "FineSpectrum.h"

#include <cmath>

#include "FftEngine.h"

namespace QELR {

FineSpectrum::FineSpectrum(int frameSize)
    : mFrameSize(frameSize),
      mFft(new QEL::FftEngine(2 * frameSize)),
      mWindow((size_t)(2 * frameSize)),
      mPower((size_t)frameSize + 1, 0.0f),
      mEnd(-1)
{
    const int n = 2 * frameSize;
    for (int i = 0; i < n; ++i) mWindow[(size_t)i] = (float)(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (double)n));
}

FineSpectrum::~FineSpectrum() = default;

const float* FineSpectrum::at(const History& history, int64_t end)
{
    if (end == mEnd) return mPower.data();
    mEnd = end;
    // Through the engines' floor, like the detector's frames.
    int64_t from = end - window();
    history.readWithFloor(from, end, mSamples);
    float* input = mFft->input();
    const size_t missing = (size_t)window() - mSamples.size();
    for (size_t i = 0; i < (size_t)window(); ++i) input[i] = i < missing ? 0.0f : mSamples[i - missing] * mWindow[i];
    mFft->forward();
    const float* bins = mFft->output();
    for (int k = 0; k <= mFrameSize; ++k)
        mPower[(size_t)k] = bins[2 * k] * bins[2 * k] + bins[2 * k + 1] * bins[2 * k + 1];
    return mPower.data();
}

}  // namespace QELR
