#include "DecoderAllMultiToneMode.h"

#include "Globals.h"

namespace QEL {

DecoderAllMultiTone::DecoderAllMultiTone(float samplingRate, int buffSize, int windowSize)
    : DecoderMultiTone(
          samplingRate, buffSize, windowSize, Globals::numTokensAll, Globals::numTonesAll,
          {Globals::DECODING_MODE_AUDIBLE, Globals::DECODING_MODE_NONAUDIBLE, Globals::DECODING_MODE_COMPRESSION})
{
}

}  // namespace QEL
