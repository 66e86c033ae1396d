/*
 * Writes one enveloped sine per code token, back to back, into the base class's buffer.
 * BeginMessage has to come first, as it clears that buffer, zeroes the sample count and fills the
 * digits. FinishMessage comes last, because its overlay is added to finished samples.
 */
#include "EncoderSingleTone.h"

#include <cmath>

#include "Globals.h"

namespace QEL {

EncoderSingleTone::EncoderSingleTone(float samplingRate, int buffsize, int windowSize, int numTokens,
                                     FrequencyPlan plan)
    : Encoder(samplingRate, buffsize, windowSize, numTokens, numTokens), mPlan(plan)
{
}

int EncoderSingleTone::EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                               int melodySize)
{
    if (BeginMessage(stringToEncode, size, mDigits) < 0) return -1;

    for (int j = 0; j < (int)mDigits.size(); ++j) {
        const Globals::TokenEnvelope envelope = Globals::singleToneEnvelope(j, mSampleRate);
        const int N = envelope.samplesPerDigit;
        const float currentFreq = mPlan(mDigits[j], mSampleRate, mWindowSize);
        const float currentFreqLoudness = Globals::getLoudnessFromIdx(mDigits[j]);
        const float omega = (Globals::pi + Globals::pi) * currentFreq;
        // BeginMessage has already checked that all tokens of N samples fit the buffer, so this
        // needs no bound of its own.
        float* out = mAudioBufferEncodedString + (size_t)j * N;
        // k counts from 0 in every token: no phase is carried over.
        for (int k = 0; k < N; ++k)
            out[k] = Globals::envelopeValue(envelope, k) * currentFreqLoudness * sinf((k / mSampleRate) * omega);
        mNumSamplesEncodedString += N;
    }
    return FinishMessage(type, (int)mDigits.size(), melodyString, melodySize, false);
}

}  // namespace QEL
