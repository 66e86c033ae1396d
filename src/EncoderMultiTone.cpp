#include "EncoderMultiTone.h"

#include <cmath>

#include "Globals.h"

namespace QEL {

EncoderMultiTone::EncoderMultiTone(float samplingRate, int buffsize, int windowSize, int plan, int numTokens,
                                   int numTones)
    : Encoder(samplingRate, buffsize, windowSize, numTokens, numTones),
      mCurrentFreqs{0.0f, 0.0f},
      mCurrentFreqsLoudness{0.0f, 0.0f},
      mPlan(plan)
{
}

int EncoderMultiTone::EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size,
                                              const char* melodyString, int melodySize)
{
    if (BeginMessage(stringToEncode, size, mDigits) < 0) return -1;

    const double delta_time = 1.0 / (double)mSampleRate;
    const double twoPi = (double)Globals::pi + (double)Globals::pi;
    // The phases run on through every sample, gaps included, so that each
    // tone continues without a jump from one token into the next.
    double phase1 = 0.0;
    double phase2 = 0.0;
    for (int j = 0; j < (int)mDigits.size(); ++j) {
        const Globals::TokenEnvelope envelope = Globals::multiToneEnvelope(j, mSampleRate);
        const int N = envelope.samplesPerDigit;
        Globals::getFreqsFromIdxMultiTone(mPlan, mDigits[j], mSampleRate, mWindowSize, mCurrentFreqs);
        Globals::getLoudnessMultiToneFromIdx(mPlan, mDigits[j], mCurrentFreqsLoudness);
        const float shift = Globals::positionShiftMultiTone(mPlan, j, mWindowSize);
        mCurrentFreqs[0] = mCurrentFreqs[0] + shift;
        mCurrentFreqs[1] = mCurrentFreqs[1] + shift;
        const bool frontDoor = j < Globals::numFrontDoorTokens;
        const float l0 = mCurrentFreqsLoudness[0];
        const float l1 = mCurrentFreqsLoudness[1];
        // The per-sample phase steps, (double)f * twoPi * delta_time, are the
        // same for every sample of the token.
        const double step1 = (double)mCurrentFreqs[0] * twoPi * delta_time;
        const double step2 = (double)mCurrentFreqs[1] * twoPi * delta_time;

        float* out = mAudioBufferEncodedString + (size_t)j * N;
        for (int k = 0; k < N; ++k) {
            phase1 = step1 + phase1;
            if (phase1 > twoPi) phase1 -= twoPi;
            phase2 = step2 + phase2;
            if (phase2 > twoPi) phase2 -= twoPi;
            const float e = Globals::envelopeValue(envelope, k);
            if (e == 0.0f)
                out[k] = 0.0f;  // silent samples need no sine
            else if (frontDoor)  // only the first tone, at the full level
                out[k] = (float)((double)(e * l0) * sin(phase1));
            else
                out[k] = (float)((double)(e * (0.5f * l0)) * sin(phase1) + sin(phase2) * (double)((0.5f * l1) * e));
        }
        mNumSamplesEncodedString += N;
    }
    return FinishMessage(type, (int)mDigits.size(), melodyString, melodySize, true);
}

}  // namespace QEL
