#include "DecoderCustomMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderCustomMultiTone::DecoderCustomMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize, Globals::numTokensCustom, Globals::numTonesCustomMultiTone,
                       {Globals::DECODING_MODE_CUSTOM})
{
}

float DecoderCustomMultiTone::GetDecodingBeginFreq()
{
    return Globals::getToneFromIdxCustomMultiTone(0, mSampleRate, mWindowSize);
}

float DecoderCustomMultiTone::GetDecodingEndFreq()
{
    return Globals::getToneFromIdxCustomMultiTone(mNumTones, mSampleRate, mWindowSize);
}

}  // namespace QEL
