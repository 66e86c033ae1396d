#include "Globals.h"

#include <algorithm>
#include <cmath>

namespace QEL {
namespace Globals {

const int numFrontDoorTokens = 2;
const int numWordTokens = 9;
const int numCheckTokens = 1;
const int numCorrectionTokens = 8;
const int numMessageTokens = numWordTokens + numCheckTokens + numCorrectionTokens;
const int numTotalTokens = numFrontDoorTokens + numMessageTokens;
const char frontDoorTokens[2] = {'1', 'j'};
static_assert(numFrontDoorTokens == ToneBand::unshiftedPositions, "the front door is sent unshifted");

const int minTextSymbols = numWordTokens;
// The Reed-Solomon message (text plus front door and check token) holds at
// most 23 symbols.
const int maxTextSymbols = 20;
static_assert(maxMessageTokens == maxTextSymbols + numFrontDoorTokens + numCheckTokens,
              "a message's tokens before error correction");

const float durToken = 0.10449f;
const float durFade = 0.075f;
const float pi = 3.1415927f;
const float two_pi = 6.2831855f;
const float tokenAmplitude = 0.7f;
const int numTokensAll = ToneBand::numTokens;
const int numTonesAll = ToneBand::numTones;
const int numTokensAudible = numTokensAll;
const int numTokensNonAudible = numTokensAll;
const int numTokensCompression = numTokensAll;
const int numTokensCustom = numTokensAll;
const int numTonesAudibleMultiTone = numTonesAll;
const int numTonesNonAudibleMultiTone = numTonesAll;
const int numTonesCompressionMultiTone = numTonesAll;
const int numTonesCustomMultiTone = numTonesAll;

std::atomic<float> freqBaseForCustomMultiTone{12000.0f};
std::atomic<int> qelsSeparationForCustomMultiTone{1};
std::atomic<int> synthMode{0};
std::atomic<float> synthVolume{0.0f};

// Before the first Globals::init: the shifts of a 2048-point window.
std::atomic<int> nBinsOffsetForAudibleMultiTone{12};
// Each frequency is its bin count times 44100 / 2048, about 21.533 Hz: 12 bins give 258.398 Hz.
std::atomic<float> freqOffsetForAudibleMultiTone{258.398438f};
std::atomic<int> nBinsOffsetForNonAudibleMultiTone{4};
std::atomic<float> freqOffsetForNonAudibleMultiTone{86.132812f};
std::atomic<int> nBinsOffsetForCompressionMultiTone{3};
std::atomic<float> freqOffsetForCompressionMultiTone{64.599609f};
// The default separation of 1 plus the fixed 2 that customShiftBins adds; keep the two in step.
std::atomic<int> nBinsOffsetForCustomMultiTone{1 + 2};
std::atomic<float> freqOffsetForCustomMultiTone{64.599609f};

namespace {

// Where Globals::init keeps the process-wide shift of each plan of the QEL_
// modes.
struct ProcessWideShift {
    int mode;
    std::atomic<int>* bins;
    std::atomic<float>* freq;
};
const ProcessWideShift kProcessWideShifts[] = {
    {DECODING_MODE_AUDIBLE, &nBinsOffsetForAudibleMultiTone, &freqOffsetForAudibleMultiTone},
    {DECODING_MODE_NONAUDIBLE, &nBinsOffsetForNonAudibleMultiTone, &freqOffsetForNonAudibleMultiTone},
    {DECODING_MODE_COMPRESSION, &nBinsOffsetForCompressionMultiTone, &freqOffsetForCompressionMultiTone},
    {DECODING_MODE_CUSTOM, &nBinsOffsetForCustomMultiTone, &freqOffsetForCustomMultiTone},
};

// The band that the process-wide shifts describe, with the custom base set
// now.
ToneBand processWideBand(int mode)
{
    const MultiTonePlan& row = ToneBand::plan(mode);
    for (const ProcessWideShift& shift : kProcessWideShifts)
        if (shift.mode == row.number) {
            const ToneBand band(row, *shift.bins, *shift.freq, row.firstFreq);
            return row.custom ? followingCustomBase(band) : band;
        }
    return ToneBand::ofPlan(row.number, 2048);
}

}  // namespace

int init(int fftsize, float /*samplerate*/)
{
    for (const ProcessWideShift& shift : kProcessWideShifts) {
        const ToneBand band = toneBand(shift.mode, fftsize);
        shift.bins->store(band.shiftBins());
        shift.freq->store(band.shiftFreq());
    }
    return 0;
}

// Base-32 digits: '7' gives 7, 'a' gives 10 and 'v' gives 31. Upper case maps to the same values,
// so the case of a text is not carried by the message.
int getIdxFromChar(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'v') return c - 'a' + 10;
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

// An index outside 0..31 also yields '0', so a caller that must tell it from token 0 has to check
// the range beforehand.
char getCharFromIdx(int idx)
{
    if (idx < 0 || idx > 31) return '0';
    return idx < 10 ? (char)('0' + idx) : (char)('a' + idx - 10);
}

int buildMessageTokens(const char* text, int size, int numTokens, std::vector<int>& tokens)
{
    int built[maxMessageTokens];
    const int count = buildMessageTokens(text, size, numTokens, built);
    tokens.assign(built, built + std::max(count, 0));
    return count < 0 ? -1 : 0;
}

int buildMessageTokens(const char* text, int size, int numTokens, int* tokens)
{
    if (text == nullptr || size < minTextSymbols || size > maxTextSymbols) return -1;
    for (int i = 0; i < size; ++i)
        if (getIdxFromChar(text[i]) < 0) return -1;

    int count = 0;
    tokens[count++] = getIdxFromChar(frontDoorTokens[0]);
    tokens[count++] = getIdxFromChar(frontDoorTokens[1]);
    for (int i = 0; i < size; ++i) tokens[count++] = getIdxFromChar(text[i]);
    int checkDigit = 0;
    for (int i = numFrontDoorTokens; i < numFrontDoorTokens + numWordTokens; ++i) checkDigit += tokens[i];
    tokens[count++] = checkDigit % numTokens;
    return count;
}

// Has to use the same product as samplesPerDigit in the envelopes: the encoder checks the buffer's
// room with this value, but the synthesis steps by the other.
int samplesPerToken(float samplingRate) { return truncateToInt(durToken * samplingRate); }

// At 44100 Hz a token of 4608 samples rises over 345, and from position 1 on it falls over 460 and
// ends in 230 silent samples. Position 0 falls over 230 and has no gap, so the second token
// follows it directly.
TokenEnvelope multiToneEnvelope(int position, float samplingRate)
{
    const float tailLength = 0.1f;
    const float gapLength = 0.05f;
    const float T = durToken * samplingRate;
    TokenEnvelope e;
    e.samplesPerDigit = truncateToInt(T);
    e.samplesForFadeBegin = truncateToInt(durFade * T);
    // Front-door tokens are louder: 0.7 at position 0, 0.675 at position 1 and 0.65 from then on.
    const double bonus = position == 0 ? 0.05 : (position == 1 ? 0.025 : 0.0);
    e.amplitude = (float)((double)tokenAmplitude - 0.05 + bonus);
    if (position == 0) {
        e.samplesForFadeEnd = truncateToInt((double)(samplingRate * durToken) * 0.05);
        e.samplesForGap = 0;
    } else {
        e.samplesForFadeEnd = truncateToInt(tailLength * T);
        e.samplesForGap = truncateToInt(gapLength * T);
    }
    return e;
}

// Has a much longer fall than the multi-tone envelope. At 44100 Hz it takes 2304 of the 4608
// samples, followed by a gap of 460; position 0 falls over 1152 and has no gap. The level is the
// same at every position.
TokenEnvelope singleToneEnvelope(int position, float samplingRate)
{
    const float tailLength = 0.5f;
    const float gapLength = 0.1f;
    const float T = durToken * samplingRate;
    TokenEnvelope e;
    e.samplesPerDigit = truncateToInt(T);
    e.samplesForFadeBegin = truncateToInt(durFade * T);
    e.amplitude = tokenAmplitude;
    if (position == 0) {
        e.samplesForFadeEnd = truncateToInt(T * 0.25f);
        e.samplesForGap = 0;
    } else {
        e.samplesForFadeEnd = truncateToInt(tailLength * T);
        e.samplesForGap = truncateToInt(gapLength * T);
    }
    return e;
}

// Level of sample k: rise, plateau, fall, silence. The order of the tests also keeps the divisions
// valid, since a fade of zero length leaves no k that reaches its branch. The gap returns exactly
// 0, which the multi-tone synthesis tests for to skip the sines.
float envelopeValue(const TokenEnvelope& e, int k)
{
    const int N = e.samplesPerDigit;
    if (k < e.samplesForFadeBegin) return e.amplitude * k / e.samplesForFadeBegin;
    if (k <= N - e.samplesForFadeEnd - e.samplesForGap) return e.amplitude;
    // Counts down to the start of the gap: with N = 4608, a fall of 2304 and a gap of 460, k =
    // 2996 has 1152 samples left and gets half the amplitude.
    if (k < N - e.samplesForGap) return e.amplitude * (N - e.samplesForGap - k) / e.samplesForFadeEnd;
    return 0.0f;
}

// ---------------------------------------------------------------------------
// Multi-tone plans

ToneBand toneBand(int mode, int windowSize)
{
    if (!ToneBand::plan(mode).custom) return ToneBand::ofPlan(mode, windowSize);
    return ToneBand::custom(freqBaseForCustomMultiTone, qelsSeparationForCustomMultiTone, windowSize);
}

ToneBand followingCustomBase(const ToneBand& band) { return band.withFirstFreq(freqBaseForCustomMultiTone); }

float getToneFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize)
{
    return processWideBand(mode).tone(idx, samplingRate, windowSize);
}

void getFreqsFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize, float* freqs)
{
    processWideBand(mode).pairFreqs(idx, samplingRate, windowSize, freqs);
}

void getLoudnessMultiToneFromIdx(int mode, int idx, float* freqsLoudness)
{
    processWideBand(mode).loudness(idx, freqsLoudness);
}

float positionShiftMultiTone(int mode, int position, int windowSize)
{
    return processWideBand(mode).positionShift(position, windowSize);
}

void getIdxsFromIdxAudibleMultiTone(int idx, int** idxtones) { ToneBand::tonesOfToken(idx, *idxtones); }
void getIdxsFromIdxNonAudibleMultiTone(int idx, int** idxtones) { ToneBand::tonesOfToken(idx, *idxtones); }
void getIdxsFromIdxCompressionMultiTone(int idx, int** idxtones) { ToneBand::tonesOfToken(idx, *idxtones); }
void getIdxsFromIdxCustomMultiTone(int idx, int** idxtones) { ToneBand::tonesOfToken(idx, *idxtones); }

int getIdxTokenFromIdxsTonesAudibleMultiTone(int a, int b) { return ToneBand::tokenOfTones(a, b); }
int getIdxTokenFromIdxsTonesNonAudibleMultiTone(int a, int b) { return ToneBand::tokenOfTones(a, b); }
int getIdxTokenFromIdxsTonesCompressionMultiTone(int a, int b) { return ToneBand::tokenOfTones(a, b); }
int getIdxTokenFromIdxsTonesCustomMultiTone(int a, int b) { return ToneBand::tokenOfTones(a, b); }

float getToneFromIdxAudibleMultiTone(int idx, float rate, int window)
{
    return getToneFromIdxMultiTone(DECODING_MODE_AUDIBLE, idx, rate, window);
}
float getToneFromIdxNonAudibleMultiTone(int idx, float rate, int window)
{
    return getToneFromIdxMultiTone(DECODING_MODE_NONAUDIBLE, idx, rate, window);
}
float getToneFromIdxCompressionMultiTone(int idx, float rate, int window)
{
    return getToneFromIdxMultiTone(DECODING_MODE_COMPRESSION, idx, rate, window);
}
float getToneFromIdxCustomMultiTone(int idx, float rate, int window)
{
    return getToneFromIdxMultiTone(DECODING_MODE_CUSTOM, idx, rate, window);
}

// *freqs must already point to room for two floats; nothing is allocated here. The same holds for
// the other modes and for the loudness variants below.
void getFreqsFromIdxAudibleMultiTone(int idx, float rate, int window, float** freqs)
{
    getFreqsFromIdxMultiTone(DECODING_MODE_AUDIBLE, idx, rate, window, *freqs);
}
void getFreqsFromIdxNonAudibleMultiTone(int idx, float rate, int window, float** freqs)
{
    getFreqsFromIdxMultiTone(DECODING_MODE_NONAUDIBLE, idx, rate, window, *freqs);
}
void getFreqsFromIdxCompressionMultiTone(int idx, float rate, int window, float** freqs)
{
    getFreqsFromIdxMultiTone(DECODING_MODE_COMPRESSION, idx, rate, window, *freqs);
}
void getFreqsFromIdxCustomMultiTone(int idx, float rate, int window, float** freqs)
{
    getFreqsFromIdxMultiTone(DECODING_MODE_CUSTOM, idx, rate, window, *freqs);
}

// ---------------------------------------------------------------------------
// Loudness and notes

float getLoudnessFromIdx(int idx)
{
    const float maxAttdB = -6.0f;
    // Linear in decibels: token 0 gets -6 dB, a factor of about 0.501, and token 31 gets 0 dB, a
    // factor of 1. Both single-tone encoders use this curve, so the audible token count shapes the
    // non-audible one too.
    const float loudnessdB = (1.0f - idx / (float)(numTokensAudible - 1)) * maxAttdB;
    return powf(10.0f, loudnessdB / 20.0f);
}

void getLoudnessAudibleMultiToneFromIdx(int idx, float** l)
{
    getLoudnessMultiToneFromIdx(DECODING_MODE_AUDIBLE, idx, *l);
}
void getLoudnessNonAudibleMultiToneFromIdx(int idx, float** l)
{
    getLoudnessMultiToneFromIdx(DECODING_MODE_NONAUDIBLE, idx, *l);
}
void getLoudnessCompressionMultiToneFromIdx(int idx, float** l)
{
    getLoudnessMultiToneFromIdx(DECODING_MODE_COMPRESSION, idx, *l);
}
void getLoudnessCustomMultiToneFromIdx(int idx, float** l)
{
    getLoudnessMultiToneFromIdx(DECODING_MODE_CUSTOM, idx, *l);
}

float getMusicalNoteFromIdx(int idx)
{
    const float firstFreq = 440.0f;
    // Twelve steps to the octave: index 0 is 440 Hz and 12 is 880 Hz. The division is done in
    // floating point, as whole numbers would merge all notes of an octave. Index -1, which
    // getIdxFromChar returns for a foreign melody character, gives about 415.3 Hz.
    return powf(2.0f, (float)(idx / 12.0)) * firstFreq;
}

// ---------------------------------------------------------------------------
// Single-tone plans

float getFreqFromIdxAudible(int idx, float samplingRate, int windowSize)
{
    return ToneBand::binGridTone(3300.0f, 210.0f, idx, samplingRate, windowSize);
}

float getFreqFromIdxNonAudible(int idx, float samplingRate, int windowSize)
{
    return ToneBand::binGridTone(16800.0f, 155.0f, idx, samplingRate, windowSize);
}

// Converting a double outside the int range, or a NaN, is undefined in C++, so such values are
// saturated at 2^30 either way. Values in range lose their fraction towards zero: 2.9 gives 2 and
// -2.9 gives -2.
int truncateToInt(double value)
{
    const double limit = 1 << 30;
    // Has to be tested separately: a NaN fails both comparisons below and would reach the cast.
    // The negative result lets size checks such as the one in SamplesPerToken turn it into 0.
    if (std::isnan(value)) return -(1 << 30);
    if (value >= limit) return 1 << 30;
    if (value <= -limit) return -(1 << 30);
    return (int)value;
}

// freq2Bin is in bins per hertz. With 2048 / 44100, 1000 Hz is 46.4 bins and gives bin 46; the
// rounding is to the nearest bin for frequencies of 0 and above.
int binFromFreq(float freq, float freq2Bin) { return truncateToInt((double)(freq * freq2Bin) + 0.5); }

// ---------------------------------------------------------------------------
// Statistics

namespace {

// The strict comparison makes the first of several equal maxima win. An empty array gives index 0,
// which is not an element of it.
template <typename T>
int maxIdx(const T* a, int size)
{
    int idx = 0;
    if (size < 1) return idx;
    T best = a[0];
    for (int i = 1; i < size; ++i)
        if (a[i] > best) {
            best = a[i];
            idx = i;
        }
    return idx;
}

// Finds the largest element at any index but that of the maximum, so a repeated maximum is its own
// runner-up: {5, 9, 9} gives 2. With fewer than two elements the result 1 is no valid index.
template <typename T>
int secondIdx(const T* a, int size)
{
    if (size < 2) return 1;
    const int top = maxIdx(a, size);
    // Starts on an index other than the maximum's, otherwise no element could ever exceed the
    // candidate.
    int candidate = top == 0 ? 1 : 0;
    for (int i = 0; i < size; ++i)
        if (i != top && a[i] > a[candidate]) candidate = i;
    return candidate;
}

}  // namespace

int maxValueIdx(const float* a, int size) { return maxIdx(a, size); }
int maxValueIdx(const int* a, int size) { return maxIdx(a, size); }
int secondValueIdx(const float* a, int size) { return secondIdx(a, size); }
int secondValueIdx(const int* a, int size) { return secondIdx(a, size); }
// These read the element they find, so maxValue needs at least one element and secondValue at
// least two.
float maxValue(const float* a, int size) { return a[maxIdx(a, size)]; }
int maxValue(const int* a, int size) { return a[maxIdx(a, size)]; }
float secondValue(const float* a, int size) { return a[secondIdx(a, size)]; }

float sum(const float* data, int size)
{
    float s = 0.0f;
    for (int i = 0; i < size; ++i) s += data[i];
    return s;
}

// Squares first, then adds: {3, 4} gives 25.
float square_sum(const float* data, int size)
{
    float s = 0.0f;
    for (int i = 0; i < size; ++i) s += data[i] * data[i];
    return s;
}

// A size of 0 divides zero by zero and yields NaN.
float mean(const float* data, int size) { return sum(data, size) / size; }

// Divides by size, not size - 1: {1, 3} with mean 2 gives sqrt(2 / 2) = 1. Taking the mean as a
// parameter spares a second pass when the caller already has it.
float standard_deviation(const float* data, float mean, int size)
{
    float s = 0.0f;
    for (int i = 0; i < size; ++i) s += (data[i] - mean) * (data[i] - mean);
    return sqrtf(s / size);
}

float standard_deviation(const float* data, int size) { return standard_deviation(data, mean(data, size), size); }

}  // namespace Globals
}  // namespace QEL
