// Decoder of the non-audible (about 17.8 to 20 kHz) multi-tone plan.
#ifndef QEL_DECODERNONAUDIBLEMULTITONEMODE_H
#define QEL_DECODERNONAUDIBLEMULTITONEMODE_H

#include "DecoderMultiTone.h"

namespace QEL {

class DecoderNonAudibleMultiTone : public DecoderMultiTone {
public:
    DecoderNonAudibleMultiTone(float samplingRate, int buffSize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_DECODERNONAUDIBLEMULTITONEMODE_H
