/*
 * Runs the shared multi-tone decoder on one plan, the non-audible tone band computed for the given
 * window size.
 */
#include "DecoderNonAudibleMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderNonAudibleMultiTone::DecoderNonAudibleMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize,
                       {Globals::toneBand(Globals::DECODING_MODE_NONAUDIBLE, windowSize)})
{
}

}  // namespace QEL
