// Multi-tone encoder of the compression (about 14 to 15.7 kHz) band.
#ifndef QEL_ENCODERCOMPRESSIONMULTITONEMODE_H
#define QEL_ENCODERCOMPRESSIONMULTITONEMODE_H

#include "EncoderMultiTone.h"

namespace QEL {

class EncoderCompressionMultiTone : public EncoderMultiTone {
public:
    EncoderCompressionMultiTone(float samplingRate, int buffsize, int windowSize);
};

}  // namespace QEL

#endif  // QEL_ENCODERCOMPRESSIONMULTITONEMODE_H
