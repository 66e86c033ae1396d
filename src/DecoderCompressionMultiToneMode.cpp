#include "DecoderCompressionMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderCompressionMultiTone::DecoderCompressionMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize, Globals::numTokensCompression,
                       Globals::numTonesCompressionMultiTone, {Globals::DECODING_MODE_COMPRESSION})
{
}

}  // namespace QEL
