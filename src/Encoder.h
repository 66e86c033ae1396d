// Base of every encoder: the ten-second output buffer, the Reed-Solomon
// codec, the optional audio signature mixed over the start of each message,
// and the read-out in pieces of the caller's buffer size.
#ifndef QEL_ENCODER_H
#define QEL_ENCODER_H

#include <memory>
#include <random>
#include <vector>

namespace QEL {

class ReedSolomon;

class Encoder {
public:
    Encoder(float samplingRate, int buffsize, int windowSize, int numTokens, int numTones);
    virtual ~Encoder();
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // Synthesises one message and returns its number of samples, or -1 for a
    // text the message format cannot carry (no message is left to read).
    virtual int EncodeDataToAudioBuffer(const char* stringToEncode, int type, int size, const char* melodyString,
                                        int melodySize);

    int SetAudioSignature(int samplesSize, const float* samplesBuffer);
    // Gives this encoder its own level for the random-note overlay, in dB,
    // in place of the process-wide one.
    void SetRandomNotesLevel(float levelDb);
    int GetEncodedAudioBuffer(float* audioBuffer);
    int ResetEncodedAudioBuffer();

    // The overlays sample by sample, as the encoders lay them over a message
    // (also for senders that produce a message a block at a time). A token
    // has N samples and its notes fade over F.
    // Type 1: a generator of the encoding's own, seeded from the clock; the
    // next token's note drawn from it (two draws), and the term added (in
    // double precision) to its sample t; `vol` is the linear level.
    struct RandomNote {
        float startFreq;
        float glide;  // Hz over the token
    };
    static std::minstd_rand randomNotesGenerator();
    static RandomNote randomNote(std::minstd_rand& draw, int alphabetSize);
    static double randomNoteTerm(const RandomNote& note, int t, int N, int F, float vol, float samplingRate);
    // Type 2: the angular frequency of the note of melody symbol `note`, and
    // sample t of a token of the message under that note.
    static float melodyOmega(char note);
    static float melodySample(float message, float omega, int t, int N, int F, float samplingRate);
    // The linear level of random notes at `levelDb` dB.
    static float randomNotesVolume(float levelDb);
    static int overlayFadeSamples(float samplingRate);
    // The most samples of a signature kept: about one regular message.
    static int signatureLimit(float samplingRate);

protected:
    // Clears the output buffer and builds the 20 (or size + 11) code tokens of
    // the text into `digits`; returns 0, or -1 for a refused text or for a
    // message that does not fit the output buffer at this rate.
    int BeginMessage(const char* stringToEncode, int size, std::vector<int>& digits);
    // Rewinds the read-out, adds the overlay chosen by `type` over `numTokens`
    // tokens and, when `mixSignature` is set, the stored signature; returns
    // the sample count of the message.
    int FinishMessage(int type, int numTokens, const char* melodyString, int melodySize, bool mixSignature);
    // Samples per token at this rate, never negative.
    int SamplesPerToken() const;

    std::unique_ptr<ReedSolomon> mReedSolomon;
    int mnAudioSignatureSamples;
    std::unique_ptr<float[]> mAudioSignature;
    // The output buffer, and its owner.
    float* mAudioBufferEncodedString;
    std::unique_ptr<float[]> mOutputStorage;
    int mNumTokens;
    int mNumTones;
    float mSampleRate;
    int mReadIndexEncodedAudioBuffer;
    int mNumMaxSamplesEncodedString;
    int mNumSamplesEncodedString;
    int mBufferSize;
    int mWindowSize;
    bool mOwnRandomNotesLevel;
    float mRandomNotesLevel;

private:
    // Type 1: one random note per token, gliding by up to 250 Hz.
    void AddRandomNotes(int numTokens);
    // Type 2: the melody string, one note per token, over the attenuated message.
    void AddMelody(const char* melodyString, int melodySize);
    // Lays the stored signature over the start of the message, clamped to [-1, 1].
    void MixAudioSignature();
    void ReleaseAudioSignature();
};

}  // namespace QEL

#endif  // QEL_ENCODER_H
