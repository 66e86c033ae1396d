#include "ClockTracker.h"

#include <algorithm>
#include <cmath>

#include "Bands.h"
#include "Decoder.h"
#include "Globals.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// The clock is read where the engine's window lies mostly within one token,
// away from its fades and gap.
const double kFirstShare = 0.15;
const double kLastShare = 0.85;
// A tone counts when it stands this far above the median of the band.
const double kStandsOut = 30.0;
// Bins around where a tone is expected that it is looked for in.
const int kReach = 2;
// How far a tone's reading of the clock may lie from the clock predicted
// for its frame. A message token's tones lie on one of three interleaved
// grids, a position's shift (about 0.4 % of a tone) apart: a reading
// farther off is a tone of the neighbouring grid, and is left out. The start
// tokens hold one known tone each, which the detector's estimate of the
// clock may miss by more. While no tone shows the clock, it is carried on
// by its slope and drifts from the sender's, most where the sender's clock
// turns: the gate widens by kGateGrowth a frame until a tone shows again.
const double kMessageGate = 0.0025;
const double kStartGate = 0.006;
const double kGateGrowth = 0.0005;
// The clock is followed as a clock and its slope per frame: how much of a
// reading's residual each takes, the steepest slope (a clock that swings
// 1 % either way within a second turns 0.13 % per frame), and how much of
// the slope is kept through a frame without a reading: a slope that a
// reading still pulled by an echo gave would otherwise carry the clock off
// through the frames without one.
const double kTakeClock = 0.8;
const double kTakeSlope = 0.3;
const double kMostSlope = 0.002;
const double kKeepSlope = 0.7;

// The offset of a peak from its bin, within half a bin: the parabola
// through the logarithms of the three powers, which fits a windowed tone's
// peak far closer than one through the powers.
double peakOffset(double left, double middle, double right)
{
    const double tiny = 1e-30;
    const double l = std::log(std::max(left, tiny)), m = std::log(std::max(middle, tiny)),
                 r = std::log(std::max(right, tiny));
    const double curvature = l - 2.0 * m + r;
    return curvature < 0.0 ? std::clamp(0.5 * (l - r) / curvature, -0.5, 0.5) : 0.0;
}

}  // namespace

ClockTracker::ClockTracker(const QEL::ToneBand& band, int rate, int frameSize, int64_t start, double clock,
                           double reach)
    : mBand(band),
      mRate(rate),
      mWindow(QEL::Decoder::windowSizeForRate((float)rate)),
      mFrameSize(frameSize),
      mBinHz((double)rate / mWindow),
      mToken((double)G::samplesPerToken((float)rate)),
      mPosition(start),
      mSent(0.0),
      mClock(clock),
      mSlope(0.0),
      mRead(false),
      mUnread(0),
      mLowest(1.0 - reach),
      mHighest(1.0 + reach),
      mPastFrames(std::max(1, (int)std::lrint(mToken / frameSize))),
      mFrames(0)
{
    binsOf(band, rate, mLo, mHi);
    const size_t bins = (size_t)(mHi - mLo + 1);
    mTones.reserve(G::numTonesAll);
    mBandPower.reserve(bins);
    mPast.assign((size_t)mPastFrames * bins, 0.0f);
    mFresh.assign((size_t)mWindow / 2 + 1, 0.0f);
}

void ClockTracker::binsOf(const QEL::ToneBand& band, int rate, int& lo, int& hi)
{
    // The band as the detector measures it for a search of 2 %.
    const double span = 1.03;
    const int window = QEL::Decoder::windowSizeForRate((float)rate);
    const double binHz = (double)rate / window;
    lo = std::max(1, (int)std::floor(lowestFrequency(band, rate) / span / binHz));
    hi = std::min(window / 2 - 1, (int)std::ceil(highestFrequency(band, rate) * span / binHz));
}

bool ClockTracker::tellsApart(const QEL::ToneBand& band, int rate, int frameSize)
{
    const int window = QEL::Decoder::windowSizeForRate((float)rate);
    const double distance = band.tone(1, (float)rate, window) - band.tone(0, (float)rate, window);
    return distance > kReach * (double)rate / frameSize;
}

void ClockTracker::tonesAt(int position, std::vector<double>& tones) const
{
    tones.clear();
    if (position < G::numFrontDoorTokens) {
        tones.push_back(mBand.tone(position == 0 ? 0 : 2, (float)mRate, mWindow));
        return;
    }
    const double shift = mBand.positionShift(position, mWindow);
    for (int t = 0; t < mBand.row().numTones; ++t) tones.push_back(mBand.tone(t, (float)mRate, mWindow) + shift);
}

void ClockTracker::restart(int64_t start) { mSent = (double)(mPosition - start) * mClock; }

const float* ClockTracker::fresh(const float* power)
{
    const size_t bins = (size_t)(mHi - mLo + 1);
    float* past = mPast.data() + (size_t)(mFrames++ % mPastFrames) * bins;
    for (int k = mLo; k <= mHi; ++k) {
        float& then = past[k - mLo];
        mFresh[(size_t)k] = std::max(power[k] - then, 0.0f);
        then = power[k];
    }
    return mFresh.data();
}

void ClockTracker::update(int64_t frameEnd, const float* power)
{
    if (frameEnd <= mPosition) return;
    const double middle = (double)(frameEnd - mWindow / 2);
    const double frames = (double)(frameEnd - mPosition) / mFrameSize;
    const double predicted = std::clamp(mClock + mSlope * frames, mLowest, mHighest);
    // Where the sender was in its message in the middle of the window.
    const double sent = mSent + (middle - (double)mPosition) * predicted;
    const int position = (int)std::floor(sent / mToken);
    const double share = sent / mToken - position;
    const bool readable = position >= 0 && position < G::numTotalTokens && share > kFirstShare && share < kLastShare;
    const float* heard = fresh(power);
    // The window shows the clock of its middle, half a window back.
    const double then = predicted - mSlope * ((double)frameEnd - middle) / mFrameSize;
    const double reading = readable ? readClock(position, then, heard, power) : 0.0;
    mClock = predicted;
    if (reading > 0.0 && !mRead) {
        // The first reading corrects the detector's estimate of the clock,
        // which says nothing of its slope.
        mClock = std::clamp(reading, mLowest, mHighest);
        mRead = true;
    } else if (reading > 0.0) {
        const double residual = reading - then;
        mClock = std::clamp(predicted + kTakeClock * residual, mLowest, mHighest);
        mSlope = std::clamp(mSlope + kTakeSlope * residual, -kMostSlope, kMostSlope);
    } else {
        mSlope *= kKeepSlope;
    }
    mUnread = reading > 0.0 ? 0 : mUnread + 1;
    mSent += (double)(frameEnd - mPosition) * mClock;
    mPosition = frameEnd;
}

double ClockTracker::readClock(int position, double predicted, const float* heard, const float* power)
{
    mBandPower.assign(power + mLo, power + mHi + 1);
    std::nth_element(mBandPower.begin(), mBandPower.begin() + mBandPower.size() / 2, mBandPower.end());
    const double floor = kStandsOut * (double)mBandPower[mBandPower.size() / 2];
    const double gate =
        position < G::numFrontDoorTokens ? kStartGate : std::min(kStartGate, kMessageGate + kGateGrowth * mUnread);
    tonesAt(position, mTones);
    double sum = 0.0, weights = 0.0;
    for (double tone : mTones) {
        // The strongest bin near where the predicted clock puts the tone.
        const double expected = tone * predicted / mBinHz;
        const int centre = (int)std::lrint(expected);
        int peak = -1;
        for (int k = std::max(mLo + 1, centre - kReach); k <= std::min(mHi - 1, centre + kReach); ++k)
            if (peak < 0 || heard[k] > heard[peak]) peak = k;
        if (peak < 0 || std::fabs(peak - expected) > kReach || (double)heard[peak] < floor) continue;
        const double clock = (peak + peakOffset(heard[peak - 1], heard[peak], heard[peak + 1])) * mBinHz / tone;
        if (std::fabs(clock - predicted) > gate) continue;
        sum += (double)heard[peak] * clock;
        weights += (double)heard[peak];
    }
    return weights > 0.0 ? sum / weights : 0.0;
}

}  // namespace QELR
