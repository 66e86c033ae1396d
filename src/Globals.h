// Signal plan shared by every encoder and decoder: the alphabet, the message
// layout and timing, the process-wide settings, the named tone-plan functions
// of every mode (which hand those settings to ToneBand, where the plans are
// computed), the loudness and note tables and the small statistics the
// decoders rank tones with.
#ifndef QEL_GLOBALS_H
#define QEL_GLOBALS_H

#include <atomic>
#include <vector>

#include "ToneBand.h"

namespace QEL {
namespace Globals {

// Message layout.
extern const int numFrontDoorTokens;   // 2 start tokens
extern const int numWordTokens;        // 9 text tokens
extern const int numCheckTokens;       // 1 check token
extern const int numCorrectionTokens;  // 8 Reed-Solomon tokens
extern const int numMessageTokens;     // 18 tokens after the front door
extern const int numTotalTokens;       // 20 tokens in all
extern const char frontDoorTokens[2];  // "1" and "j"

// Texts the encoders accept: 9 symbols for a regular message, at most 20.
extern const int minTextSymbols;
extern const int maxTextSymbols;

// Signal constants.
extern const float durToken;        // token duration, s
extern const float durFade;         // fade-in, share of a token
extern const float pi;              // pi in single precision
extern const float two_pi;          // 2 pi in single precision
extern const float tokenAmplitude;  // base amplitude of a token
extern const int numTokensAll;      // 32 symbols
extern const int numTonesAll;       // 9 tones per multi-tone plan
extern const int numTokensAudible;
extern const int numTokensNonAudible;
extern const int numTokensCompression;
extern const int numTokensCustom;
extern const int numTonesAudibleMultiTone;
extern const int numTonesNonAudibleMultiTone;
extern const int numTonesCompressionMultiTone;
extern const int numTonesCustomMultiTone;

// Process-wide settings, shared by every engine in the process and safe to
// read and write from any thread:
// - freqBaseForCustomMultiTone: near which the lowest custom tone lies, Hz.
//   A custom decoder reads it when it is built; a custom encoder reads it
//   at every encoding, so a new base reaches existing encoders.
// - qelsSeparationForCustomMultiTone: the custom tone separation. Encoders
//   and decoders read it when they are built: a new separation takes effect
//   at the next construction.
// - synthMode: stored only.
// - synthVolume: level of the random-note overlay in dB, read at every
//   encoding with that overlay.
extern std::atomic<float> freqBaseForCustomMultiTone;
extern std::atomic<int> qelsSeparationForCustomMultiTone;
extern std::atomic<int> synthMode;
extern std::atomic<float> synthVolume;

// The per-position shifts of every plan as the last Globals::init computed
// them (every encoder and decoder runs it when built), read by the named
// per-mode functions below. Encoders and decoders never read them: each
// derives its own shift when it is built (toneBand), so configuring one
// engine never changes what another sends or hears.
extern std::atomic<int> nBinsOffsetForAudibleMultiTone;
extern std::atomic<float> freqOffsetForAudibleMultiTone;
extern std::atomic<int> nBinsOffsetForNonAudibleMultiTone;
extern std::atomic<float> freqOffsetForNonAudibleMultiTone;
extern std::atomic<int> nBinsOffsetForCompressionMultiTone;
extern std::atomic<float> freqOffsetForCompressionMultiTone;
extern std::atomic<int> nBinsOffsetForCustomMultiTone;
extern std::atomic<float> freqOffsetForCustomMultiTone;

// The decoders' plan numbers, reported by QEL_GetDecodedMode: the numbers
// of ToneBand's plan table.
enum DECODING_MODE {
    DECODING_MODE_AUDIBLE = ToneBand::AudiblePlan,
    DECODING_MODE_NONAUDIBLE = ToneBand::NonAudiblePlan,
    DECODING_MODE_COMPRESSION = ToneBand::CompressionPlan,
    DECODING_MODE_CUSTOM = ToneBand::CustomPlan,
    // Built by the receiver library only: the QEL_ functions have no mode
    // for it.
    DECODING_MODE_PHONE = ToneBand::PhonePlan
};

// Recomputes the process-wide per-position shifts above for an analysis
// window of `fftsize` samples (the reference is always 44100 Hz; the custom
// shift from the separation set now); returns 0.
int init(int fftsize, float samplerate);
int getIdxFromChar(char c);
char getCharFromIdx(int idx);

// Token sequence of a message before error correction: the front door, the
// text tokens and the check token (sum of positions 2..10 modulo
// `numTokens`). Returns 0, or -1 (leaving `tokens` empty) for a null text or
// one that is shorter than 9, longer than 20 or holds a symbol outside the
// alphabet.
int buildMessageTokens(const char* text, int size, int numTokens, std::vector<int>& tokens);
// The same into `tokens`, which holds maxMessageTokens; returns the number of
// tokens, or -1.
const int maxMessageTokens = 23;
int buildMessageTokens(const char* text, int size, int numTokens, int* tokens);

// Length in samples of every token: (int)(durToken * rate).
int samplesPerToken(float samplingRate);

// Envelope of one token: fade-in, flat part, fade-out and trailing gap.
struct TokenEnvelope {
    int samplesPerDigit;
    int samplesForFadeBegin;
    int samplesForFadeEnd;
    int samplesForGap;
    float amplitude;
};
// Envelope of the multi-tone token at message position `position`.
TokenEnvelope multiToneEnvelope(int position, float samplingRate);
// Envelope of the single-tone token at message position `position`.
TokenEnvelope singleToneEnvelope(int position, float samplingRate);
// Envelope value of sample k (0 <= k < samplesPerDigit).
float envelopeValue(const TokenEnvelope& envelope, int k);

// ---------------------------------------------------------------------------
// Multi-tone plans: the computation is ToneBand's; these read the
// process-wide settings and hand them to it.

// The band of plan `mode` for an engine with an analysis window of
// `windowSize` samples; a custom band takes the process-wide base and
// separation set now.
ToneBand toneBand(int mode, int windowSize);
// `band` with its lowest tone near the process-wide custom base as it is
// now: what a custom engine that follows the setting reads at each use.
ToneBand followingCustomBase(const ToneBand& band);

// The mode-indexed forms of the named functions below: the band that the
// process-wide shifts of Globals::init describe (for a plan without them,
// its band of a 2048-point window), with the custom base set now.
float getToneFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize);
void getFreqsFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize, float* freqs);
void getLoudnessMultiToneFromIdx(int mode, int idx, float* freqsLoudness);
float positionShiftMultiTone(int mode, int position, int windowSize);

void getIdxsFromIdxAudibleMultiTone(int idx, int** idxtones);
void getIdxsFromIdxNonAudibleMultiTone(int idx, int** idxtones);
void getIdxsFromIdxCompressionMultiTone(int idx, int** idxtones);
void getIdxsFromIdxCustomMultiTone(int idx, int** idxtones);
int getIdxTokenFromIdxsTonesAudibleMultiTone(int idx1, int idx2);
int getIdxTokenFromIdxsTonesNonAudibleMultiTone(int idx1, int idx2);
int getIdxTokenFromIdxsTonesCompressionMultiTone(int idx1, int idx2);
int getIdxTokenFromIdxsTonesCustomMultiTone(int idx1, int idx2);
float getToneFromIdxAudibleMultiTone(int idx, float samplingRate, int windowSize);
float getToneFromIdxNonAudibleMultiTone(int idx, float samplingRate, int windowSize);
float getToneFromIdxCompressionMultiTone(int idx, float samplingRate, int windowSize);
float getToneFromIdxCustomMultiTone(int idx, float samplingRate, int windowSize);
void getFreqsFromIdxAudibleMultiTone(int idx, float samplingRate, int windowSize, float** freqs);
void getFreqsFromIdxNonAudibleMultiTone(int idx, float samplingRate, int windowSize, float** freqs);
void getFreqsFromIdxCompressionMultiTone(int idx, float samplingRate, int windowSize, float** freqs);
void getFreqsFromIdxCustomMultiTone(int idx, float samplingRate, int windowSize, float** freqs);

// Loudness and notes.
float getLoudnessFromIdx(int idx);
void getLoudnessAudibleMultiToneFromIdx(int idx, float** freqsLoudness);
void getLoudnessNonAudibleMultiToneFromIdx(int idx, float** freqsLoudness);
void getLoudnessCompressionMultiToneFromIdx(int idx, float** freqsLoudness);
void getLoudnessCustomMultiToneFromIdx(int idx, float** freqsLoudness);
float getMusicalNoteFromIdx(int idx);

// Single-tone plans.
float getFreqFromIdxAudible(int idx, float samplingRate, int windowSize);
float getFreqFromIdxNonAudible(int idx, float samplingRate, int windowSize);

// Truncation toward zero that stays defined for every double: values beyond
// the int range, and NaN, come back as a large negative value that lies
// outside every array.
int truncateToInt(double value);
// Spectrum bin of a frequency: (int)((double)(freq * freq2Bin) + 0.5).
int binFromFreq(float freq, float freq2Bin);

// Statistics with lowest-index tie-breaks; NaN never replaces a candidate.
int maxValueIdx(const float* myArray, int size);
int maxValueIdx(const int* myArray, int size);
int secondValueIdx(const float* myArray, int size);
int secondValueIdx(const int* myArray, int size);
float maxValue(const float* myArray, int size);
int maxValue(const int* myArray, int size);
float secondValue(const float* myArray, int size);
float sum(const float* data, int size);
float square_sum(const float* data, int size);
float mean(const float* data, int size);
float standard_deviation(const float* data, int size);
float standard_deviation(const float* data, float mean, int size);

}  // namespace Globals
}  // namespace QEL

#endif  // QEL_GLOBALS_H
