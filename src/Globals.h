// Signal plan shared by every encoder and decoder: the alphabet, the message
// layout and timing, the process-wide settings, the tone plans of every mode,
// the loudness and note tables and the small statistics the decoders rank
// tones with.
#ifndef QEL_GLOBALS_H
#define QEL_GLOBALS_H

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

// Signal constants and process-wide settings.
extern float durToken;
extern float durFade;
extern float pi;
extern float two_pi;
extern float tokenAmplitude;
extern int numTokensAll;
extern int numTonesAll;
extern int numTokensAudible;
extern int numTokensNonAudible;
extern int numTokensCompression;
extern int numTokensCustom;
extern int numTonesAudibleMultiTone;
extern int numTonesNonAudibleMultiTone;
extern int numTonesCompressionMultiTone;
extern int numTonesCustomMultiTone;
extern int nBinsOffsetForAudibleMultiTone;
extern float freqOffsetForAudibleMultiTone;
extern int nBinsOffsetForNonAudibleMultiTone;
extern float freqOffsetForNonAudibleMultiTone;
extern int nBinsOffsetForCompressionMultiTone;
extern float freqOffsetForCompressionMultiTone;
extern int nBinsOffsetForCustomMultiTone;
extern float freqOffsetForCustomMultiTone;
extern float freqBaseForCustomMultiTone;
extern int qelsSeparationForCustomMultiTone;
extern int synthMode;
extern float synthVolume;

// The decoders' plan numbers, reported by QEL_GetDecodedMode.
enum DECODING_MODE {
    DECODING_MODE_AUDIBLE = 0,
    DECODING_MODE_NONAUDIBLE = 1,
    DECODING_MODE_COMPRESSION = 2,
    DECODING_MODE_CUSTOM = 3
};

// Recomputes the per-mode bin and frequency offsets for an analysis window
// of `fftsize` samples (the reference is always 44100 Hz); returns 0.
int init(int fftsize, float samplerate);

int getIdxFromChar(char c);
char getCharFromIdx(int idx);

// Token sequence of a message before error correction: the front door, the
// text tokens and the check token (sum of positions 2..10 modulo
// `numTokens`). Returns 0, or -1 (leaving `tokens` empty) for a null text or
// one that is shorter than 9, longer than 20 or holds a symbol outside the
// alphabet.
int buildMessageTokens(const char* text, int size, int numTokens, std::vector<int>& tokens);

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

// Multi-tone plans, indexed by DECODING_MODE (0..3).
const int numMultiTonePlans = 4;
float firstFreqMultiTone(int mode);
float tokenDistanceInHzMultiTone(int mode);
float freqOffsetMultiTone(int mode);
int nBinsOffsetMultiTone(int mode);
int numTonesMultiTone(int mode);
int numTokensMultiTone(int mode);
// Frequency shift in Hz of the token at message position `position` in a
// sender with analysis window `windowSize`: the mode's offset scaled to the
// 2048-point window, so the shift is the same in Hz at every rate.
float positionShiftMultiTone(int mode, int position, int windowSize);
void getIdxsFromIdxMultiTone(int idx, int* idxtones);
int getIdxTokenFromIdxsTonesMultiTone(int idx1, int idx2);
float getToneFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize);
void getFreqsFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize, float* freqs);
void getLoudnessMultiToneFromIdx(int mode, int idx, float* freqsLoudness);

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
