// Single-tone decoder of the audible band (about 3.3 to 10 kHz): receives
// what EncoderAudible sends. It needs a sampling rate of at least 22050 Hz
// with the engine's windows; at any rate or window that supportsRate
// refuses the constructor throws std::invalid_argument.
#ifndef QEL_DECODERAUDIBLEMODE_H
#define QEL_DECODERAUDIBLEMODE_H

#include "DecoderSingleTone.h"

namespace QEL {

class DecoderAudible : public DecoderSingleTone {
public:
    DecoderAudible(float samplingRate, int buffSize, int windowSize);

    static bool supportsRate(float samplingRate, int windowSize);
};

}  // namespace QEL

#endif  // QEL_DECODERAUDIBLEMODE_H
