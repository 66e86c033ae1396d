// The samples of one multi-tone message in order, a block at a time: every
// token a pair of tones (the two front-door tokens a single tone) with
// continuous phases, shifted upwards in a cycle of three positions. The
// encoders render a whole message with it; a sender with little memory
// renders it into a small buffer, block after block.
#ifndef QEL_MULTITONESYNTH_H
#define QEL_MULTITONESYNTH_H

#include <cstdint>

#include "Globals.h"
#include "ToneBand.h"

namespace QEL {

class MultiToneSynth {
public:
    // How a sample's sines are evaluated.
    enum class Sine {
        // The library's double-precision sine of each phase, bit for bit.
        Exact,
        // The single-precision sine of the same double-precision phases,
        // within 1e-6 of Exact: for processors whose FPU has single
        // precision alone, where the double sine runs in software.
        Single
    };

    MultiToneSynth(const ToneBand& band, float samplingRate, int windowSize, Sine sine = Sine::Exact);

    // Starts the message of the `count` code tokens `tokens` (at most
    // maxCodeTokens; more are cut).
    void begin(const int* tokens, int count);
    // Writes the next samples, at most `capacity`, to `out`; returns how
    // many (0 once the message is complete).
    int render(float* out, int capacity);
    // Samples of the message begun, and those rendered so far.
    int64_t total() const { return (int64_t)mCount * mTokenSamples; }
    int64_t rendered() const { return (int64_t)mToken * mTokenSamples + mSample; }
    // The frequencies (shifted) and gains of the two tones of the token being
    // rendered, or of the last one.
    void tokenTones(float* freqs, float* gains) const;

    static constexpr int maxCodeTokens = Globals::maxMessageTokens + 8;

private:
    // One tone's phase, advanced exactly as the message format prescribes,
    // with its sine and cosine followed by rotation in the exact mode.
    struct Phase {
        double phase = 0.0;
        double s = 0.0;  // ~ sin(phase)
        double c = 1.0;  // ~ cos(phase)
        double step = 0.0;
        // Rotations of one sample: by step, and by step - twoPi for a sample
        // on which the phase wraps (twoPi is not exactly 2 pi).
        double stepSin = 0.0, stepCos = 1.0;
        double wrapSin = 0.0, wrapCos = 1.0;

        void setStep(double newStep, double twoPi, bool rotate);
        void advance(double twoPi, bool rotate);
        bool tracked(double twoPi) const;
        void resync();
    };

    void startToken();
    float sample(float e);

    ToneBand mBand;
    float mSampleRate;
    int mWindowSize;
    Sine mSine;
    double mTwoPi;
    double mDeltaTime;
    int mTokenSamples;
    int mTokens[maxCodeTokens];
    int mCount;
    // Position: the token being rendered and the sample within it.
    int mToken;
    int mSample;
    Globals::TokenEnvelope mEnvelope;
    float mFreqs[2];
    float mGains[2];
    bool mFrontDoor;
    bool mTracked;
    int mSinceResync;
    Phase mPhase1, mPhase2;
};

}  // namespace QEL

#endif  // QEL_MULTITONESYNTH_H
