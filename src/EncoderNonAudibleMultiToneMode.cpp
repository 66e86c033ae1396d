/*
 * Hands the shared multi-tone synthesis the non-audible band, its shift computed for this window
 * size.
 */
#include "EncoderNonAudibleMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderNonAudibleMultiTone::EncoderNonAudibleMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize,
                       Globals::toneBand(Globals::DECODING_MODE_NONAUDIBLE, windowSize))
{
}

}  // namespace QEL
