/*
 * Sets up DecoderMultiTone with the custom band alone and reports that band's limits in Hz, worked
 * out on each call from the band stored in the only plan.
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
    return Globals::bandTone(mPlans[0].band, 0, mSampleRate, mWindowSize);
}

float DecoderCustomMultiTone::GetDecodingEndFreq()
{
    return Globals::bandTone(mPlans[0].band, mNumTones, mSampleRate, mWindowSize);
}

}  // namespace QEL
