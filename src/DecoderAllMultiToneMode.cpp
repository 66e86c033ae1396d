/*
 * Hands three tone bands to DecoderMultiTone; the list order becomes the search order, and having
 * several plans gives them separate block read positions.
 */
#include "DecoderAllMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderAllMultiTone::DecoderAllMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(samplingRate, buffSize, windowSize,
                       {Globals::toneBand(Globals::DECODING_MODE_AUDIBLE, windowSize),
                        Globals::toneBand(Globals::DECODING_MODE_NONAUDIBLE, windowSize),
                        Globals::toneBand(Globals::DECODING_MODE_COMPRESSION, windowSize)})
{
}

}  // namespace QEL
