// The synthesis shared by the four multi-tone encoders: every token a pair
// of tones (the two front-door tokens a single tone) with continuous phases,
// shifted upwards in a cycle of three positions. The modes differ only in
// the plan they read, chosen by its Globals::DECODING_MODE number.
#ifndef QEL_ENCODERMULTITONE_H
#define QEL_ENCODERMULTITONE_H

#include <vector>

#include "Encoder.h"

namespace QEL {

class EncoderMultiTone : public Encoder {
public:
    int EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                int melodySize) override;

protected:
    EncoderMultiTone(float samplingRate, int buffsize, int windowSize, int plan, int numTokens, int numTones);

    // Frequencies and gains of the two tones of the token being synthesised.
    float mCurrentFreqs[2];
    float mCurrentFreqsLoudness[2];

private:
    const int mPlan;
    std::vector<int> mDigits;
};

}  // namespace QEL

#endif  // QEL_ENCODERMULTITONE_H
