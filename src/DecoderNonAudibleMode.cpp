/*
 * Runs the shared single-tone decoder on the non-audible token plan; the rate check and the
 * constructor take the same band, so they cannot disagree.
 */
#include "DecoderNonAudibleMode.h"

#include "Globals.h"

namespace QEL {

namespace {

DecoderSingleTone::Band nonAudibleBand()
{
    // A half width of 1 damps bins b - 1 and b only.
    return {Globals::getFreqFromIdxNonAudible, Globals::numTokensNonAudible, Globals::DECODING_MODE_NONAUDIBLE, 1,
            DecoderSingleTone::PenaltyPrecision::Single};
}

}  // namespace

DecoderNonAudible::DecoderNonAudible(float samplingRate, int buffSize, int windowSize)
    : DecoderSingleTone(samplingRate, buffSize, windowSize, nonAudibleBand())
{
}

bool DecoderNonAudible::supportsRate(float samplingRate, int windowSize)
{
    return DecoderSingleTone::supportsRate(nonAudibleBand(), samplingRate, windowSize);
}

}  // namespace QEL
