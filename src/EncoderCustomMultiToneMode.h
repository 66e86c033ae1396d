// Multi-tone encoder of the custom mode: nine tones from the caller's base frequency
// (Globals::freqBaseForCustomMultiTone), spaced by its separation setting.
#ifndef QEL_ENCODERCUSTOMMULTITONEMODE_H
#define QEL_ENCODERCUSTOMMULTITONEMODE_H

#include "EncoderMultiTone.h"

namespace QEL {

class EncoderCustomMultiTone : public EncoderMultiTone {
public:
    EncoderCustomMultiTone(float samplingRate, int buffsize, int windowSize);

protected:
    // A new process-wide base reaches this encoder at its next encoding.
    ToneBand EncodingBand() const override;
};

}  // namespace QEL

#endif  // QEL_ENCODERCUSTOMMULTITONEMODE_H
