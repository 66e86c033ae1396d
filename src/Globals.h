// Signal plan shared by every encoder and decoder: the alphabet, the message
// layout and timing, the process-wide settings, the tone plans of every mode,
// the loudness and note tables and the small statistics the decoders rank
// tones with.
#ifndef QEL_GLOBALS_H
#define QEL_GLOBALS_H

#include <atomic>
#include <vector>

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
// them, read by the named per-mode functions below. Encoders and decoders
// never read them: each derives its own shift when it is built (toneBand),
// so configuring one engine never changes another.
extern std::atomic<int> nBinsOffsetForAudibleMultiTone;
extern std::atomic<float> freqOffsetForAudibleMultiTone;
extern std::atomic<int> nBinsOffsetForNonAudibleMultiTone;
extern std::atomic<float> freqOffsetForNonAudibleMultiTone;
extern std::atomic<int> nBinsOffsetForCompressionMultiTone;
extern std::atomic<float> freqOffsetForCompressionMultiTone;
extern std::atomic<int> nBinsOffsetForCustomMultiTone;
extern std::atomic<float> freqOffsetForCustomMultiTone;

// The decoders' plan numbers, reported by QEL_GetDecodedMode.
enum DECODING_MODE {
    DECODING_MODE_AUDIBLE = 0,
    DECODING_MODE_NONAUDIBLE = 1,
    DECODING_MODE_COMPRESSION = 2,
    DECODING_MODE_CUSTOM = 3,
    // Built by the receiver library only: the QEL_ functions have no mode
    // for it.
    DECODING_MODE_PHONE = 4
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
// Multi-tone plans

// How loud the tones of a plan are.
enum class ToneLoudness {
    Equal,       // every tone at 1.0
    RisingToTop  // tone t at t * 0.15 / (tones - 1) + 0.85
};

// How a plan's tones sit on the analysis bins of a rate.
enum class ToneGrid {
    // The first tone on the bin nearest its frequency, the others a whole
    // number of bins apart (the tone distance rounded to bins): the band's
    // width in Hz moves with the rate's bin width.
    BinSteps,
    // Every tone on the bin nearest its own frequency: the band is the same
    // in Hz, within half a bin, at every rate, so one rate's sender is read
    // at another's.
    NearestBins
};

// One multi-tone plan: nine tones from a first frequency, rounded to the
// analysis bins of the rate, and a shift of the token frequencies that
// cycles through three steps with the message position. A band is one row
// of multiTonePlans; the bands of the QEL_ modes also have thin encoder and
// decoder classes.
struct MultiTonePlan {
    int mode;  // DECODING_MODE number the decoders report
    // Hz near which tone 0 lies; the custom plan takes the process-wide
    // base (or an engine's own) instead.
    float firstFreq;
    // Hz between neighbouring tones; 0: three position shifts, so that the
    // tokens of three successive positions use interleaved grids.
    float toneDistanceHz;
    // Shift per position in bins of a 2048-point window at 44100 Hz; the
    // custom plan's is its separation + 2.
    int shiftBins;
    int numTones;
    int numTokens;
    ToneLoudness loudness;
    ToneGrid grid;
    bool custom;
    // Where Globals::init keeps this plan's process-wide shift; null for a
    // plan that only engines built with their band use.
    std::atomic<int>* processWideShiftBins;
    std::atomic<float>* processWideShiftFreq;
};

const int numMultiTonePlans = 5;
extern const MultiTonePlan multiTonePlans[numMultiTonePlans];
// The row of plan `mode` (a DECODING_MODE); the custom row for any other value.
const MultiTonePlan& multiTonePlan(int mode);

// A plan as one encoder or decoder uses it: the shift derived from its
// analysis window when it was built and where its first frequency comes
// from.
struct ToneBand {
    const MultiTonePlan* plan;
    int shiftBins;    // per position, in bins of the engine's window
    float shiftFreq;  // the same against the 44100 Hz reference, Hz
    // Whether the first frequency is the process-wide custom base, read at
    // each use, rather than firstFreq.
    bool followsCustomBase;
    float firstFreq;
};

// The band of plan `mode` for an engine with an analysis window of
// `windowSize` samples; a custom band follows the process-wide base and
// takes the separation set now.
ToneBand toneBand(int mode, int windowSize);
// A custom band with its own base and separation, independent of the
// process-wide settings.
ToneBand customToneBand(float baseFreq, int separation, int windowSize);
// The band that the process-wide shifts of Globals::init describe (for a
// plan without them, its band of a 2048-point window).
ToneBand processWideBand(int mode);

float bandFirstFreq(const ToneBand& band);
float bandToneDistanceHz(const ToneBand& band);
// Frequency of tone `idx`, on the bin grid of `samplingRate` / `windowSize`.
float bandTone(const ToneBand& band, int idx, float samplingRate, int windowSize);
// Frequencies of the two tones of token `idx`.
void bandPairFreqs(const ToneBand& band, int idx, float samplingRate, int windowSize, float* freqs);
// Gains of the two tones of token `idx`.
void bandLoudness(const ToneBand& band, int idx, float* freqsLoudness);
// Frequency shift in Hz of the token at message position `position` in a
// sender with analysis window `windowSize`: the band's shift scaled to the
// 2048-point window, so the shift is the same in Hz at every rate.
float bandPositionShift(const ToneBand& band, int position, int windowSize);

void getIdxsFromIdxMultiTone(int idx, int* idxtones);
int getIdxTokenFromIdxsTonesMultiTone(int idx1, int idx2);
// The mode-indexed forms of the named functions below: the process-wide band.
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
