// Decoder of QEL_MODE_ALL: listens for the audible, non-audible and
// compression multi-tone plans at once (searched in that order on every
// frame) and reports the plan of the message it heard as its decoded mode,
// -1 until the first start is found. The custom plan is not listened for.
#ifndef QEL_DECODERALLMULTITONEMODE_H
#define QEL_DECODERALLMULTITONEMODE_H

#include "DecoderMultiTone.h"

namespace QEL {

class DecoderAllMultiTone : public DecoderMultiTone {
public:
    DecoderAllMultiTone(float samplingRate, int buffSize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_DECODERALLMULTITONEMODE_H
