// Multi-tone encoder of the audible (about 3.3 to 9.8 kHz) band.
#ifndef QEL_ENCODERAUDIBLEMULTITONEMODE_H
#define QEL_ENCODERAUDIBLEMULTITONEMODE_H

#include "EncoderMultiTone.h"

namespace QEL {

class EncoderAudibleMultiTone : public EncoderMultiTone {
public:
    EncoderAudibleMultiTone(float samplingRate, int buffsize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_ENCODERAUDIBLEMULTITONEMODE_H
