#include "EncoderAudibleMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderAudibleMultiTone::EncoderAudibleMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize, Globals::DECODING_MODE_AUDIBLE, Globals::numTokensAudible,
                       Globals::numTonesAudibleMultiTone)
{
}

}  // namespace QEL
