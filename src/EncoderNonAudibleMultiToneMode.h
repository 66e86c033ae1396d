// Multi-tone encoder of the non-audible (about 17.8 to 20 kHz) band.
#ifndef QEL_ENCODERNONAUDIBLEMULTITONEMODE_H
#define QEL_ENCODERNONAUDIBLEMULTITONEMODE_H

#include "EncoderMultiTone.h"

namespace QEL {

class EncoderNonAudibleMultiTone : public EncoderMultiTone {
public:
    EncoderNonAudibleMultiTone(float samplingRate, int buffsize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_ENCODERNONAUDIBLEMULTITONEMODE_H
