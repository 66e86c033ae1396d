/*
 * Hands the shared multi-tone synthesis the compression band, its shift computed for this window
 * size.
 */
#include "EncoderCompressionMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderCompressionMultiTone::EncoderCompressionMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize,
                       Globals::toneBand(Globals::DECODING_MODE_COMPRESSION, windowSize))
{
}

}  // namespace QEL
