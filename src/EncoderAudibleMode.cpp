/*
 * Binds the shared single-tone synthesis to the audible frequency plan and its 32 tokens.
 */
#include "EncoderAudibleMode.h"

#include "Globals.h"

namespace QEL {

EncoderAudible::EncoderAudible(float samplingRate, int buffsize, int windowSize)
    : EncoderSingleTone(samplingRate, buffsize, windowSize, Globals::numTokensAudible, Globals::getFreqFromIdxAudible)
{
}

}  // namespace QEL
