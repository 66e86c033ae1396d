#include "EncoderMultiTone.h"

#include <cmath>

#include "Globals.h"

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

// One tone's phase, advanced exactly as the message format prescribes, with
// its sine and cosine followed by rotation. The library sine costs most of
// the synthesis; the tracked sine gives the same single-precision sample
// whenever its error bound cannot change the rounding, and the caller falls
// back to the library sine when it can.
struct PhaseTrack {
    double phase = 0.0;
    double s = 0.0;  // ~ sin(phase)
    double c = 1.0;  // ~ cos(phase)
    double step = 0.0;
    // Rotations of one sample: by step, and by step - twoPi for a sample on
    // which the phase wraps (twoPi is not exactly 2 pi).
    double stepSin = 0.0, stepCos = 1.0;
    double wrapSin = 0.0, wrapCos = 1.0;

    void setStep(double newStep, double twoPi)
    {
        step = newStep;
        stepSin = sin(step);
        stepCos = cos(step);
        wrapSin = sin(step - twoPi);
        wrapCos = cos(step - twoPi);
    }

    void advance(double twoPi)
    {
        phase = step + phase;
        // Without a branch: the wraps come irregularly.
        const bool wrap = phase > twoPi;
        phase = wrap ? phase - twoPi : phase;
        const double rs = wrap ? wrapSin : stepSin;
        const double rc = wrap ? wrapCos : stepCos;
        const double s1 = s * rc + c * rs;
        c = c * rc - s * rs;
        s = s1;
    }

    // Within [0, twoPi], with a step below twoPi, the phase stays there for
    // the whole token, and so do the rounding errors the bound allows for.
    bool tracked(double twoPi) const { return step >= 0.0 && step < twoPi && phase >= 0.0 && phase <= twoPi; }

    void resync()
    {
        s = sin(phase);
        c = cos(phase);
    }
};

// (float)(a * sin(p1.phase) + sin(p2.phase) * b), from the tracked sines when
// they are tracked and their error cannot move the result across a rounding
// boundary.
float twoToneSample(double a, const PhaseTrack& p1, double b, const PhaseTrack& p2, bool tracked)
{
    if (tracked) {
        const double v = a * p1.s + p2.s * b;
        const double margin = (std::fabs(a) + std::fabs(b)) * (kTrackErrorBound + 1e-15);
        const float lo = (float)(v - margin);
        if (lo == (float)(v + margin)) return lo;
    }
    return (float)(a * sin(p1.phase) + sin(p2.phase) * b);
}

// (float)(a * sin(p.phase)), likewise.
float oneToneSample(double a, const PhaseTrack& p, bool tracked)
{
    if (tracked) {
        const double v = a * p.s;
        const double margin = std::fabs(a) * (kTrackErrorBound + 1e-15);
        const float lo = (float)(v - margin);
        if (lo == (float)(v + margin)) return lo;
    }
    return (float)(a * sin(p.phase));
}

}  // namespace

EncoderMultiTone::EncoderMultiTone(float samplingRate, int buffsize, int windowSize, const ToneBand& band)
    : Encoder(samplingRate, buffsize, windowSize, band.row().numTokens, band.row().numTones),
      mCurrentFreqs{0.0f, 0.0f},
      mCurrentFreqsLoudness{0.0f, 0.0f},
      mBand(band)
{
}

int EncoderMultiTone::EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                              int melodySize)
{
    if (BeginMessage(stringToEncode, size, mDigits) < 0) return -1;
    const ToneBand band = EncodingBand();

    const double delta_time = 1.0 / (double)mSampleRate;
    const double twoPi = (double)Globals::pi + (double)Globals::pi;
    // The phases run on through every sample, gaps included, so that each
    // tone continues without a jump from one token into the next.
    PhaseTrack phase1, phase2;
    int sinceResync = 0;
    for (int j = 0; j < (int)mDigits.size(); ++j) {
        const Globals::TokenEnvelope envelope = Globals::multiToneEnvelope(j, mSampleRate);
        const int N = envelope.samplesPerDigit;
        band.pairFreqs(mDigits[j], mSampleRate, mWindowSize, mCurrentFreqs);
        band.loudness(mDigits[j], mCurrentFreqsLoudness);
        const float shift = band.positionShift(j, mWindowSize);
        mCurrentFreqs[0] = mCurrentFreqs[0] + shift;
        mCurrentFreqs[1] = mCurrentFreqs[1] + shift;
        const bool frontDoor = j < Globals::numFrontDoorTokens;
        const float l0 = mCurrentFreqsLoudness[0];
        const float l1 = mCurrentFreqsLoudness[1];
        // The per-sample phase step, (double)f * twoPi * delta_time, is the
        // same for every sample of the token.
        phase1.setStep((double)mCurrentFreqs[0] * twoPi * delta_time, twoPi);
        phase2.setStep((double)mCurrentFreqs[1] * twoPi * delta_time, twoPi);
        // Tones at or above the sampling rate, or below 0 Hz, take the
        // library sine on every sample; every token starts from exact tracks.
        const bool tracked = phase1.tracked(twoPi) && phase2.tracked(twoPi);
        phase1.resync();
        phase2.resync();
        sinceResync = 0;

        float* out = mAudioBufferEncodedString + (size_t)j * N;
        for (int k = 0; k < N; ++k) {
            phase1.advance(twoPi);
            phase2.advance(twoPi);
            if (++sinceResync == kResyncInterval) {
                phase1.resync();
                phase2.resync();
                sinceResync = 0;
            }
            const float e = Globals::envelopeValue(envelope, k);
            if (e == 0.0f)
                out[k] = 0.0f;   // silent samples need no sine
            else if (frontDoor)  // only the first tone, at the full level
                out[k] = oneToneSample((double)(e * l0), phase1, tracked);
            else
                out[k] = twoToneSample((double)(e * (0.5f * l0)), phase1, (double)((0.5f * l1) * e), phase2, tracked);
        }
        mNumSamplesEncodedString += N;
    }
    return FinishMessage(type, (int)mDigits.size(), melodyString, melodySize, true);
}

}  // namespace QEL
