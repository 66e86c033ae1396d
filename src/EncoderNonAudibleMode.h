// Single-tone encoder of the near-ultrasonic (about 16.8 to 21.9 kHz) band: one of 32 tones per token.
// Below 44100 Hz the plan lies partly above the Nyquist frequency; such tones
// are synthesised all the same and fold back into the band.
#ifndef QEL_ENCODERNONAUDIBLEMODE_H
#define QEL_ENCODERNONAUDIBLEMODE_H

#include "EncoderSingleTone.h"

namespace QEL {

class EncoderNonAudible : public EncoderSingleTone {
public:
    EncoderNonAudible(float samplingRate, int buffsize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_ENCODERNONAUDIBLEMODE_H
