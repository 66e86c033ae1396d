#include "ToneBand.h"

#include <climits>
#include <cmath>

namespace QEL {

namespace {

const MultiTonePlan kPlans[ToneBand::numPlans] = {
    {ToneBand::AudiblePlan, 3300.0f, 750.0f, 12, ToneBand::numTones, ToneBand::numTokens, ToneLoudness::Equal,
     ToneGrid::BinSteps, false},
    {ToneBand::NonAudiblePlan, 17800.0f, 0.0f, 4, ToneBand::numTones, ToneBand::numTokens, ToneLoudness::RisingToTop,
     ToneGrid::BinSteps, false},
    {ToneBand::CompressionPlan, 14000.0f, 0.0f, 3, ToneBand::numTones, ToneBand::numTokens, ToneLoudness::RisingToTop,
     ToneGrid::BinSteps, false},
    {ToneBand::CustomPlan, 12000.0f, 0.0f, 1 + 2, ToneBand::numTones, ToneBand::numTokens, ToneLoudness::RisingToTop,
     ToneGrid::BinSteps, true},
    // A telephone line's band: tones from about 600 to 2330 Hz, well inside
    // the 300-3400 Hz a line passes. Chosen by measuring messages at 8000 Hz
    // through band-passed noise, G.711, GSM and AMR-NB: GSM keeps low tones
    // best (a grid from 800 Hz up lost most messages under it in noise, one
    // from 600 Hz none), and this narrow grid read 2 dB more noise than
    // grids 260-300 Hz apart. The tone distance is given in Hz (three shifts
    // would grow with a smaller window) and every tone lies on its own
    // nearest bin, so the band is the same at 11050 Hz, a line's engine
    // rate, as at 48000 Hz and either rate reads the other's senders. Equal
    // loudness read noise a little better than rising.
    {ToneBand::PhonePlan, 600.0f, 200.0f, 3, ToneBand::numTones, ToneBand::numTokens, ToneLoudness::Equal,
     ToneGrid::NearestBins, false},
};

// The 32 tone pairs: the two-tone combinations of nine tones in lexicographic
// order; (5, 8), (6, 7), (6, 8) and (7, 8) stand for no token.
const int kTonePairs[ToneBand::numTokens][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8},
                                                {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {2, 3},
                                                {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {3, 4}, {3, 5}, {3, 6},
                                                {3, 7}, {3, 8}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {5, 6}, {5, 7}};

// The bin nearest `hz` on a grid of bins `binHz` wide, halves rounded up.
// A frequency a caller made absurd (not a number, beyond the int range)
// saturates to a bin far outside every spectrum instead of overflowing.
int nearestBin(float hz, float binHz)
{
    const double bin = (double)(hz / binHz) + 0.5;
    const double limit = 1 << 30;
    if (!(bin > -limit)) return -(1 << 30);
    return bin >= limit ? 1 << 30 : (int)bin;
}

// The custom shift in bins: the separation is a caller's int, so saturate
// rather than overflow.
int customShiftBins(int separation)
{
    const long long bins = (long long)separation + 2;
    return bins > INT_MAX ? INT_MAX : (int)bins;
}

// A band of `plan` whose shift is `shiftBins` bins of a 2048-point window at
// 44100 Hz, expressed for a window of `windowSize` samples against that
// reference.
ToneBand bandWithShift(const MultiTonePlan& plan, int shiftBins, int windowSize, float firstFreq)
{
    const float freq2Bin = (float)windowSize / 44100.0f;
    // The fixed plans divide in double precision, the custom plan in single.
    const float shiftFreq = plan.custom ? (float)shiftBins / freq2Bin : (float)((double)shiftBins / freq2Bin);
    return ToneBand(plan, shiftBins, shiftFreq, firstFreq);
}

}  // namespace

const MultiTonePlan& ToneBand::plan(int number)
{
    for (const MultiTonePlan& row : kPlans)
        if (row.number == number) return row;
    return kPlans[CustomPlan];
}

ToneBand ToneBand::ofPlan(int number, int windowSize)
{
    const MultiTonePlan& row = plan(number);
    return bandWithShift(row, row.shiftBins, windowSize, row.firstFreq);
}

ToneBand ToneBand::custom(float baseFreq, int separation, int windowSize)
{
    return bandWithShift(kPlans[CustomPlan], customShiftBins(separation), windowSize, baseFreq);
}

ToneBand::ToneBand(const MultiTonePlan& plan, int shiftBins, float shiftFreq, float firstFreq)
    : mPlan(&plan), mShiftBins(shiftBins), mShiftFreq(shiftFreq), mFirstFreq(firstFreq)
{
}

ToneBand ToneBand::withFirstFreq(float firstFreq) const { return ToneBand(*mPlan, mShiftBins, mShiftFreq, firstFreq); }

float ToneBand::toneDistanceHz() const
{
    return mPlan->toneDistanceHz > 0.0f ? mPlan->toneDistanceHz : 3.0f * mShiftFreq;
}

float ToneBand::tone(int idx, float samplingRate, int windowSize) const
{
    if (mPlan->grid == ToneGrid::BinSteps)
        return binGridTone(mFirstFreq, toneDistanceHz(), idx, samplingRate, windowSize);
    const float binToHz = samplingRate / (float)windowSize;
    return (float)nearestBin(mFirstFreq + toneDistanceHz() * (float)idx, binToHz) * binToHz;
}

void ToneBand::pairFreqs(int token, float samplingRate, int windowSize, float* freqs) const
{
    int tones[2];
    tonesOfToken(token, tones);
    freqs[0] = tone(tones[0], samplingRate, windowSize);
    freqs[1] = tone(tones[1], samplingRate, windowSize);
}

void ToneBand::loudness(int token, float* gains) const
{
    if (mPlan->loudness == ToneLoudness::Equal) {
        gains[0] = 1.0f;
        gains[1] = 1.0f;
        return;
    }
    int tones[2];
    tonesOfToken(token, tones);
    const float steps = (float)(mPlan->numTones - 1);
    for (int i = 0; i < 2; ++i) gains[i] = (float)tones[i] * 0.15f / steps + 0.85f;
}

float ToneBand::positionShift(int position, int windowSize) const
{
    if (position < unshiftedPositions) return 0.0f;
    // The shift scales with the window, against a fixed 44100 Hz reference;
    // scaling back by windowSize / 2048 (a power of two) gives the
    // 2048-point shift bit for bit, the same in Hz at every rate.
    const float offset = mShiftFreq * ((float)windowSize / 2048.0f);
    switch ((position - 1) % 3) {
    case 1: return offset;
    case 2: return offset + offset;
    default: return 0.0f;
    }
}

void ToneBand::tonesOfToken(int token, int* tones)
{
    if (token < 0 || token >= numTokens) token = 0;
    tones[0] = kTonePairs[token][0];
    tones[1] = kTonePairs[token][1];
}

int ToneBand::tokenOfTones(int tone1, int tone2)
{
    if (tone1 == tone2 || tone1 < 0 || tone2 < 0 || tone1 >= numTones || tone2 >= numTones) return -1;
    const int lo = tone1 < tone2 ? tone1 : tone2;
    const int hi = tone1 < tone2 ? tone2 : tone1;
    for (int t = 0; t < numTokens; ++t)
        if (kTonePairs[t][0] == lo && kTonePairs[t][1] == hi) return t;
    return -1;
}

float ToneBand::binGridTone(float firstFreq, float distanceHz, int idx, float samplingRate, int windowSize)
{
    const float binToHz = samplingRate / (float)windowSize;
    const int firstFreqBin = nearestBin(firstFreq, binToHz);
    const int tokenDistanceInBins = nearestBin(distanceHz, binToHz);
    return ((float)tokenDistanceInBins * binToHz) * (float)idx + (float)firstFreqBin * binToHz;
}

}  // namespace QEL
