// Decoder of the custom (nine tones from the process-wide custom base frequency) multi-tone plan.
#ifndef QEL_DECODERCUSTOMMULTITONEMODE_H
#define QEL_DECODERCUSTOMMULTITONEMODE_H

#include "DecoderMultiTone.h"

namespace QEL {

class DecoderCustomMultiTone : public DecoderMultiTone {
public:
    DecoderCustomMultiTone(float samplingRate, int buffSize, int windowSize);

    // Frequency of the lowest tone, in Hz.
    float GetDecodingBeginFreq() override;
    // One tone step above the highest tone (tone index 9), in Hz.
    float GetDecodingEndFreq() override;
};

}  // namespace QEL

#endif  // QEL_DECODERCUSTOMMULTITONEMODE_H
