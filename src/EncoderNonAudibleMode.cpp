/*
 * Binds the shared single-tone synthesis to the near-ultrasonic frequency plan and its 32 tokens.
 */
#include "EncoderNonAudibleMode.h"

#include "Globals.h"

namespace QEL {

EncoderNonAudible::EncoderNonAudible(float samplingRate, int buffsize, int windowSize)
    : EncoderSingleTone(samplingRate, buffsize, windowSize, Globals::numTokensNonAudible,
                        Globals::getFreqFromIdxNonAudible)
{
}

}  // namespace QEL
