/*
 * Hands the shared multi-tone synthesis the audible band, its shift computed for this window size.
 */
#include "EncoderAudibleMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderAudibleMultiTone::EncoderAudibleMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize,
                       Globals::toneBand(Globals::DECODING_MODE_AUDIBLE, windowSize))
{
}

}  // namespace QEL
