#include "EncoderCustomMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderCustomMultiTone::EncoderCustomMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize, Globals::DECODING_MODE_CUSTOM, Globals::numTokensCustom,
                       Globals::numTonesCustomMultiTone)
{
}

}  // namespace QEL
