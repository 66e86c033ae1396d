#include "EncoderNonAudibleMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderNonAudibleMultiTone::EncoderNonAudibleMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize, Globals::DECODING_MODE_NONAUDIBLE,
                       Globals::numTokensNonAudible, Globals::numTonesNonAudibleMultiTone)
{
}

}  // namespace QEL
