#include "EncoderMultiTone.h"

#include "MultiToneSynth.h"

namespace QEL {

EncoderMultiTone::EncoderMultiTone(float samplingRate, int buffsize, int windowSize, const ToneBand& band)
    : Encoder(samplingRate, buffsize, windowSize, band.row().numTokens, band.row().numTones),
      mCurrentFreqs{0.0f, 0.0f},
      mCurrentFreqsLoudness{0.0f, 0.0f},
      mBand(band)
{
}

int EncoderMultiTone::EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                              int melodySize)
{
    if (BeginMessage(stringToEncode, size, mDigits) < 0) return -1;

    MultiToneSynth synth(EncodingBand(), mSampleRate, mWindowSize);
    synth.begin(mDigits.data(), (int)mDigits.size());
    mNumSamplesEncodedString += synth.render(mAudioBufferEncodedString, mNumMaxSamplesEncodedString);
    // The last token's frequencies and gains, as the encoder held them.
    synth.tokenTones(mCurrentFreqs, mCurrentFreqsLoudness);
    return FinishMessage(type, (int)mDigits.size(), melodyString, melodySize, true);
}

}  // namespace QEL
