// The single-tone decoding, written once for both bands: every token is one
// tone of a 32-frequency plan, measured on three bins against the mean of
// the plan's band. The start tokens are found by the strongest token of
// each frame over two token durations; a token is the majority of the
// strongest tokens of its window's blocks, after a de-reverberation step
// that damps a tone fading out of the previous window, and with penalties
// against repeating the tokens just decided. No confidence is computed.
//
// Sampling rates: a decoder is built only where every token bin, its two
// neighbours and its de-reverberation band lie inside the spectrum and below
// the Nyquist frequency, with no two tokens on one bin (supportsRate); any
// other rate or window (a power of two from 4 to 65536) makes the
// constructor throw std::invalid_argument before anything is allocated.
// With the engine's windows that admits the audible band at 48000, 44100,
// 32000 and 22050 Hz and the near-ultrasonic band at 48000 and 44100 Hz,
// and refuses both at 16000, 11050 and 8000 Hz and the near-ultrasonic band
// at 32000 and 22050 Hz.
#ifndef QEL_DECODERSINGLETONE_H
#define QEL_DECODERSINGLETONE_H

#include <vector>

#include "Decoder.h"

namespace QEL {

class DecoderSingleTone : public Decoder {
public:
    // Frequency in Hz of token `idx` for a rate and analysis window.
    using FrequencyPlan = float (*)(int idx, float samplingRate, int windowSize);
    // Precision of the repetition penalties: the factor and the value in
    // double with the product rounded to float, or a float product.
    enum class PenaltyPrecision { Double, Single };

    // What tells the two bands apart.
    struct Band {
        FrequencyPlan plan;
        int numTokens;
        int decodingMode;
        // Half width w of the de-reverberation band: bins b - w .. b + w - 1.
        int reverbHalfWidth;
        PenaltyPrecision penaltyPrecision;
    };

    // Whether `band` can be decoded at `samplingRate` with `windowSize`.
    static bool supportsRate(const Band& band, float samplingRate, int windowSize);

    int AnalyzeStartTokens(float* audioBuffer) override;
    int AnalyzeToken(float* audioBuffer) override;
    int ComputeStatsStartTokens() override;
    int ComputeStats() override;
    int DeReverbToken(int nbins, int* freqsBins) override;

    // Upper bin limit (exclusive) that AnalyzeToken hands to DeReverbToken:
    // the whole spectrum, so that the step can act on every token.
    int deReverbBinLimit() const { return mSpecSize; }

protected:
    DecoderSingleTone(float samplingRate, int buffSize, int windowSize, const Band& band);

    // Start pattern over the S slots from the block read position: the older
    // half led by the first start token, the newer one by the second.
    bool StartPatternFound() const;
    // Multiplies mEvalTokenMags by the penalties of `token` against the
    // tokens decided last.
    void PenalizeRepetition(int token);
    // Most voted token of the window at the read position; its first
    // blocks, still ringing from the previous token, do not vote.
    int VoteForToken();

    std::vector<int> mFreqsBins;
    int mBeginBin;
    int mEndBin;
    std::vector<float> mEnergyRatios;
    std::vector<int> mBlockEnergyRatiosTokenIdx;
    std::vector<int> mBlockEnergyRatiosTokenIdx2;
    std::vector<int> mTokenRepetitions;

private:
    const Band mBand;

    // The energy ratio in dB of token `token` (three bins of `spectrum`)
    // against `reference`, with the gathered bins penalised when `penalize`.
    float TokenEnergyRatio(const float* spectrum, int token, double reference, bool penalize);
    void Penalize(double factor);
};

namespace SingleTone {

// Blocks that the start search forgives per token duration, and the extra
// blocks of the second start token that may still carry the first one's
// reverberation, for S block slots.
int startToleranceFrames(int S);
int startReverbFrames(int S);
// Blocks at the head of a token window that do not vote.
int voteSkipFrames(int S);

}  // namespace SingleTone

}  // namespace QEL

#endif  // QEL_DECODERSINGLETONE_H
