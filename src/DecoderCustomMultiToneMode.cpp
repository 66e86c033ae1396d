/*
 * Binds the multi-tone decoder to the one custom plan; the range getters ask followingCustomBase
 * for the band on each call, while the bins listened to stay as computed at construction.
 */
#include "DecoderCustomMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderCustomMultiTone::DecoderCustomMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize,
                       {Globals::toneBand(Globals::DECODING_MODE_CUSTOM, windowSize)})
{
}

float DecoderCustomMultiTone::GetDecodingBeginFreq()
{
    return Globals::followingCustomBase(mPlans[0].band).tone(0, mSampleRate, mWindowSize);
}

float DecoderCustomMultiTone::GetDecodingEndFreq()
{
    return Globals::followingCustomBase(mPlans[0].band).tone(mNumTones, mSampleRate, mWindowSize);
}

}  // namespace QEL
