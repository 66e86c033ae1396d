/*
 * Describes the audible band once and uses that description both to construct the decoder and to
 * test a rate, so the two cannot disagree about frequencies or token count.
 */
#include "DecoderAudibleMode.h"

#include "Globals.h"

namespace QEL {

namespace {

DecoderSingleTone::Band audibleBand()
{
    return {Globals::getFreqFromIdxAudible, Globals::numTokensAudible, Globals::DECODING_MODE_AUDIBLE, 2,
            DecoderSingleTone::PenaltyPrecision::Double};
}

}  // namespace

DecoderAudible::DecoderAudible(float samplingRate, int buffSize, int windowSize)
    : DecoderSingleTone(samplingRate, buffSize, windowSize, audibleBand())
{
}

bool DecoderAudible::supportsRate(float samplingRate, int windowSize)
{
    return DecoderSingleTone::supportsRate(audibleBand(), samplingRate, windowSize);
}

}  // namespace QEL
