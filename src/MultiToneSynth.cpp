#include "MultiToneSynth.h"

#include <algorithm>
#include <cmath>

namespace QEL {

namespace {

// Samples between two resynchronisations of a phase track with the library
// sine and cosine.
const int kResyncInterval = 32;
// Bound on the error of a track's sine after kResyncInterval rotations: each
// rotation adds at most ~1.6e-15 to the error vector (the rounding of the
// rotation and of its coefficients, and the rounding of the phase addition
// and of step - twoPi, which the rotation angle does not follow), and
// rotations keep the vector's length: 32 samples stay below 5.2e-14.
const double kTrackErrorBound = 2e-13;

// `v`, a sum of tracked sines weighted by amplitudes of total `weight`, in
// single precision when the sines' error cannot move it across a rounding
// boundary; else NaN, and the caller takes the library sine.
float roundedIfSure(double v, double weight)
{
    const double margin = weight * (kTrackErrorBound + 1e-15);
    const float lo = (float)(v - margin);
    return lo == (float)(v + margin) ? lo : NAN;
}

}  // namespace

void MultiToneSynth::Phase::setStep(double newStep, double twoPi, bool rotate)
{
    step = newStep;
    if (!rotate) return;
    stepSin = sin(step);
    stepCos = cos(step);
    wrapSin = sin(step - twoPi);
    wrapCos = cos(step - twoPi);
}

void MultiToneSynth::Phase::advance(double twoPi, bool rotate)
{
    phase = step + phase;
    // Without a branch: the wraps come irregularly.
    const bool wrap = phase > twoPi;
    phase = wrap ? phase - twoPi : phase;
    if (!rotate) return;
    const double rs = wrap ? wrapSin : stepSin;
    const double rc = wrap ? wrapCos : stepCos;
    const double s1 = s * rc + c * rs;
    c = c * rc - s * rs;
    s = s1;
}

// Within [0, twoPi], with a step below twoPi, the phase stays there for the
// whole token, and so do the rounding errors the bound allows for.
bool MultiToneSynth::Phase::tracked(double twoPi) const
{
    return step >= 0.0 && step < twoPi && phase >= 0.0 && phase <= twoPi;
}

void MultiToneSynth::Phase::resync()
{
    s = sin(phase);
    c = cos(phase);
}

MultiToneSynth::MultiToneSynth(const ToneBand& band, float samplingRate, int windowSize, Sine sine)
    : mBand(band),
      mSampleRate(samplingRate),
      mWindowSize(windowSize),
      mSine(sine),
      mTwoPi((double)Globals::pi + (double)Globals::pi),
      mDeltaTime(1.0 / (double)samplingRate),
      mTokenSamples(std::max(0, Globals::samplesPerToken(samplingRate))),
      mTokens(),
      mCount(0),
      mToken(0),
      mSample(0),
      mEnvelope(),
      mFreqs{0.0f, 0.0f},
      mGains{0.0f, 0.0f},
      mFrontDoor(true),
      mTracked(false),
      mSinceResync(0)
{
}

void MultiToneSynth::begin(const int* tokens, int count)
{
    mCount = std::min(std::max(count, 0), maxCodeTokens);
    std::copy(tokens, tokens + mCount, mTokens);
    mToken = 0;
    mSample = 0;
    // The phases run on through every sample, gaps included, so that each
    // tone continues without a jump from one token into the next.
    mPhase1 = Phase();
    mPhase2 = Phase();
    if (mCount > 0) startToken();
}

void MultiToneSynth::startToken()
{
    const int j = mToken;
    mEnvelope = Globals::multiToneEnvelope(j, mSampleRate);
    float* freqs = mFreqs;
    mBand.pairFreqs(mTokens[j], mSampleRate, mWindowSize, freqs);
    mBand.loudness(mTokens[j], mGains);
    const float shift = mBand.positionShift(j, mWindowSize);
    freqs[0] = freqs[0] + shift;
    freqs[1] = freqs[1] + shift;
    mFrontDoor = j < Globals::numFrontDoorTokens;
    // The per-sample phase step, (double)f * twoPi * delta_time, is the same
    // for every sample of the token.
    const bool rotate = mSine == Sine::Exact;
    mPhase1.setStep((double)freqs[0] * mTwoPi * mDeltaTime, mTwoPi, rotate);
    mPhase2.setStep((double)freqs[1] * mTwoPi * mDeltaTime, mTwoPi, rotate);
    // Tones at or above the sampling rate, or below 0 Hz, take the library
    // sine on every sample; every token starts from exact tracks.
    mTracked = rotate && mPhase1.tracked(mTwoPi) && mPhase2.tracked(mTwoPi);
    if (rotate) {
        mPhase1.resync();
        mPhase2.resync();
    }
    mSinceResync = 0;
}

float MultiToneSynth::sample(float e)
{
    const bool rotate = mSine == Sine::Exact;
    mPhase1.advance(mTwoPi, rotate);
    mPhase2.advance(mTwoPi, rotate);
    if (rotate && ++mSinceResync == kResyncInterval) {
        mPhase1.resync();
        mPhase2.resync();
        mSinceResync = 0;
    }
    if (e == 0.0f) return 0.0f;  // silent samples need no sine
    // The front door sounds its first tone alone, at the full level; the
    // other tokens both tones at half the level each.
    const float a = mFrontDoor ? e * mGains[0] : e * (0.5f * mGains[0]);
    const float b = mFrontDoor ? 0.0f : (0.5f * mGains[1]) * e;
    if (mSine == Sine::Single) {
        const float s1 = sinf((float)mPhase1.phase);
        return mFrontDoor ? a * s1 : a * s1 + sinf((float)mPhase2.phase) * b;
    }
    const double da = (double)a, db = (double)b;
    if (mFrontDoor) {
        const float v = mTracked ? roundedIfSure(da * mPhase1.s, std::fabs(da)) : NAN;
        return v == v ? v : (float)(da * sin(mPhase1.phase));
    }
    const float v = mTracked ? roundedIfSure(da * mPhase1.s + mPhase2.s * db, std::fabs(da) + std::fabs(db)) : NAN;
    return v == v ? v : (float)(da * sin(mPhase1.phase) + sin(mPhase2.phase) * db);
}

void MultiToneSynth::tokenTones(float* freqs, float* gains) const
{
    std::copy(mFreqs, mFreqs + 2, freqs);
    std::copy(mGains, mGains + 2, gains);
}

int MultiToneSynth::render(float* out, int capacity)
{
    int written = 0;
    while (written < capacity && mToken < mCount) {
        const int n = std::min(capacity - written, mTokenSamples - mSample);
        for (int i = 0; i < n; ++i) out[written + i] = sample(Globals::envelopeValue(mEnvelope, mSample + i));
        written += n;
        mSample += n;
        if (mSample == mTokenSamples) {
            mSample = 0;
            if (++mToken < mCount) startToken();
        }
    }
    return written;
}

}  // namespace QEL
