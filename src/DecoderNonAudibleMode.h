// Single-tone decoder of the near-ultrasonic band (about 16.8 to 21.9 kHz):
// receives what EncoderNonAudible sends. It needs a sampling rate of at
// least 44100 Hz with the engine's windows; at any rate or window that
// supportsRate refuses the constructor throws std::invalid_argument.
#ifndef QEL_DECODERNONAUDIBLEMODE_H
#define QEL_DECODERNONAUDIBLEMODE_H

#include "DecoderSingleTone.h"

namespace QEL {

class DecoderNonAudible : public DecoderSingleTone {
public:
    DecoderNonAudible(float samplingRate, int buffSize, int windowSize);

    static bool supportsRate(float samplingRate, int windowSize);
};

}  // namespace QEL

#endif  // QEL_DECODERNONAUDIBLEMODE_H
