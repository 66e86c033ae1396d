/*
 * Sets up DecoderMultiTone with the compression band alone, so one plan is searched and its mode
 * is known immediately.
 */
#include "DecoderCompressionMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderCompressionMultiTone::DecoderCompressionMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize,
                       {Globals::toneBand(Globals::DECODING_MODE_COMPRESSION, windowSize)})
{
}

}  // namespace QEL
