// The synthesis shared by the single-tone encoders: every token one tone of
// a 32-frequency plan, each token starting at phase 0, with its own
// loudness. The audio signature is kept but never mixed in.
#ifndef QEL_ENCODERSINGLETONE_H
#define QEL_ENCODERSINGLETONE_H

#include <vector>

#include "Encoder.h"

namespace QEL {

class EncoderSingleTone : public Encoder {
public:
    int EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                int melodySize) override;

protected:
    // Frequency in Hz of token `idx` for a rate and analysis window.
    using FrequencyPlan = float (*)(int idx, float samplingRate, int windowSize);

    EncoderSingleTone(float samplingRate, int buffsize, int windowSize, int numTokens, FrequencyPlan plan);

private:
    const FrequencyPlan mPlan;
    std::vector<int> mDigits;
};

}  // namespace QEL

#endif  // QEL_ENCODERSINGLETONE_H
