/*
 * Gives DecoderMultiTone a single band, the audible one, so the decoded mode is fixed from
 * construction.
 */
#include "DecoderAudibleMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderAudibleMultiTone::DecoderAudibleMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize,
                       {Globals::toneBand(Globals::DECODING_MODE_AUDIBLE, windowSize)})
{
}

}  // namespace QEL
