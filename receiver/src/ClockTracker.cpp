#include "ClockTracker.h"

#include <algorithm>
#include <cmath>

#include "Bands.h"
#include "Decoder.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// The clock is read in the middle of a token, away from its fades and gap.
const double kFirstShare = 0.2;
const double kLastShare = 0.75;
// A tone counts when it stands this far above the median of the band.
const double kStandsOut = 30.0;
// Bins around where a tone is expected that it is looked for in.
const int kReach = 2;
// The most the clock moves from one frame to the next, and how much of a
// new reading it takes.
const double kMostStep = 0.003;
const double kTake = 0.7;

}  // namespace

ClockTracker::ClockTracker(const G::ToneBand& band, int rate, int frameSize, int64_t start, double clock, double reach)
    : mBand(band),
      mRate(rate),
      mWindow(QEL::Decoder::windowSizeForRate((float)rate)),
      mFrameSize(frameSize),
      mBinHz((double)rate / frameSize),
      mToken((double)G::samplesPerToken((float)rate)),
      mPosition(start),
      mSent(0.0),
      mClock(clock),
      mLowest(1.0 - reach),
      mHighest(1.0 + reach)
{
    // The band as the detector measures it for a search of 2 %.
    const double span = 1.03;
    mLo = std::max(1, (int)std::floor(lowestFrequency(band, rate) / span / mBinHz));
    mHi = std::min(frameSize / 2 - 1, (int)std::ceil(highestFrequency(band, rate) * span / mBinHz));
    mTones.reserve(G::numTonesAll);
    mBandPower.reserve((size_t)(mHi - mLo + 1));
}

void ClockTracker::tonesAt(int position, std::vector<double>& tones) const
{
    tones.clear();
    if (position < G::numFrontDoorTokens) {
        tones.push_back(G::bandTone(mBand, position == 0 ? 0 : 2, (float)mRate, mWindow));
        return;
    }
    const double shift = G::bandPositionShift(mBand, position, mWindow);
    for (int t = 0; t < mBand.plan->numTones; ++t)
        tones.push_back(G::bandTone(mBand, t, (float)mRate, mWindow) + shift);
}

void ClockTracker::update(int64_t frameStart, const float* power)
{
    const int64_t frameEnd = frameStart + mFrameSize;
    if (frameEnd <= mPosition) return;
    // Where the sender was in its message in the middle of this frame.
    const double sent = mSent + ((double)frameStart + 0.5 * mFrameSize - (double)mPosition) * mClock;
    const int position = (int)std::floor(sent / mToken);
    const double share = sent / mToken - position;
    if (position >= 0 && position < G::numTotalTokens && share > kFirstShare && share < kLastShare) {
        mBandPower.assign(power + mLo, power + mHi + 1);
        std::nth_element(mBandPower.begin(), mBandPower.begin() + mBandPower.size() / 2, mBandPower.end());
        const double floor = kStandsOut * (double)mBandPower[mBandPower.size() / 2];
        tonesAt(position, mTones);
        double sum = 0.0, weights = 0.0;
        for (double tone : mTones) {
            // The strongest bin near where the clock so far puts the tone,
            // and the parabola through it.
            const double expected = tone * mClock / mBinHz;
            const int centre = (int)std::lrint(expected);
            int peak = -1;
            for (int k = std::max(mLo + 1, centre - kReach); k <= std::min(mHi - 1, centre + kReach); ++k)
                if (peak < 0 || power[k] > power[peak]) peak = k;
            if (peak < 0 || std::fabs(peak - expected) > kReach || (double)power[peak] < floor) continue;
            const double left = power[peak - 1], middle = power[peak], right = power[peak + 1];
            const double curvature = left - 2.0 * middle + right;
            const double offset = curvature < 0.0 ? std::clamp(0.5 * (left - right) / curvature, -0.5, 0.5) : 0.0;
            sum += middle * (peak + offset) * mBinHz / tone;
            weights += middle;
        }
        if (weights > 0.0) {
            const double reading = std::clamp(sum / weights, mClock - kMostStep, mClock + kMostStep);
            mClock = std::clamp(mClock + kTake * (reading - mClock), mLowest, mHighest);
        }
    }
    mSent += (double)(frameEnd - mPosition) * mClock;
    mPosition = frameEnd;
}

}  // namespace QELR
