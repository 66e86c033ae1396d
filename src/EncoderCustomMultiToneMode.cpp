#include "EncoderCustomMultiToneMode.h"

#include "Globals.h"

namespace QEL {

EncoderCustomMultiTone::EncoderCustomMultiTone(float samplingRate, int buffsize, int windowSize)
    : EncoderMultiTone(samplingRate, buffsize, windowSize, Globals::toneBand(Globals::DECODING_MODE_CUSTOM, windowSize))
{
}

ToneBand EncoderCustomMultiTone::EncodingBand() const
{
    return Globals::followingCustomBase(EncoderMultiTone::EncodingBand());
}

}  // namespace QEL
