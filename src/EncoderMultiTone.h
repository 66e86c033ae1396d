// The synthesis shared by the four multi-tone encoders: every token a pair
// of tones (the two front-door tokens a single tone) with continuous phases,
// shifted upwards in a cycle of three positions. The modes differ only in
// the band they are built with.
#ifndef QEL_ENCODERMULTITONE_H
#define QEL_ENCODERMULTITONE_H

#include <vector>

#include "Encoder.h"
#include "ToneBand.h"

namespace QEL {

class EncoderMultiTone : public Encoder {
public:
    // An encoder of `band`, which fixes the tone grid and the position shift
    // for this encoder's lifetime.
    EncoderMultiTone(float samplingRate, int buffsize, int windowSize, const ToneBand& band);

    int EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                int melodySize) override;

protected:
    // The band of the next encoding: the band built with (the custom mode's
    // encoder follows the process-wide base instead).
    virtual ToneBand EncodingBand() const { return mBand; }

    // Frequencies and gains of the two tones of the token being synthesised.
    float mCurrentFreqs[2];
    float mCurrentFreqsLoudness[2];

private:
    const ToneBand mBand;
    std::vector<int> mDigits;
};

}  // namespace QEL

#endif  // QEL_ENCODERMULTITONE_H
