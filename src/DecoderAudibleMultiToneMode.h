// Decoder of the audible (about 3.3 to 9.8 kHz) multi-tone plan.
#ifndef QEL_DECODERAUDIBLEMULTITONEMODE_H
#define QEL_DECODERAUDIBLEMULTITONEMODE_H

#include "DecoderMultiTone.h"

namespace QEL {

class DecoderAudibleMultiTone : public DecoderMultiTone {
public:
    DecoderAudibleMultiTone(float samplingRate, int buffSize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_DECODERAUDIBLEMULTITONEMODE_H
