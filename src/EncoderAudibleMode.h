// Single-tone encoder of the audible (about 3.3 to 10 kHz) band: one of 32 tones per token.
// Below 22050 Hz the plan lies partly above the Nyquist frequency; such tones
// are synthesised all the same and fold back into the band.
#ifndef QEL_ENCODERAUDIBLEMODE_H
#define QEL_ENCODERAUDIBLEMODE_H

#include "EncoderSingleTone.h"

namespace QEL {

class EncoderAudible : public EncoderSingleTone {
public:
    EncoderAudible(float samplingRate, int buffsize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_ENCODERAUDIBLEMODE_H
