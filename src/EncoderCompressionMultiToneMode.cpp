#include "EncoderCompressionMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderCompressionMultiTone::EncoderCompressionMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize, Globals::DECODING_MODE_COMPRESSION,
                       Globals::numTokensCompression, Globals::numTonesCompressionMultiTone)
{
}

}  // namespace QEL
