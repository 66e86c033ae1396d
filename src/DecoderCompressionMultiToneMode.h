// Decoder of the compression (about 14 to 15.7 kHz) multi-tone plan.
#ifndef QEL_DECODERCOMPRESSIONMULTITONEMODE_H
#define QEL_DECODERCOMPRESSIONMULTITONEMODE_H

#include "DecoderMultiTone.h"

namespace QEL {

class DecoderCompressionMultiTone : public DecoderMultiTone {
public:
    DecoderCompressionMultiTone(float samplingRate, int buffSize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_DECODERCOMPRESSIONMULTITONEMODE_H
