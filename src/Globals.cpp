#include "Globals.h"

#include <algorithm>
#include <climits>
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
const int numTokensAll = 32;
const int numTonesAll = 9;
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
std::atomic<float> freqOffsetForAudibleMultiTone{258.398438f};
std::atomic<int> nBinsOffsetForNonAudibleMultiTone{4};
std::atomic<float> freqOffsetForNonAudibleMultiTone{86.132812f};
std::atomic<int> nBinsOffsetForCompressionMultiTone{3};
std::atomic<float> freqOffsetForCompressionMultiTone{64.599609f};
std::atomic<int> nBinsOffsetForCustomMultiTone{1 + 2};
std::atomic<float> freqOffsetForCustomMultiTone{64.599609f};

const MultiTonePlan multiTonePlans[numMultiTonePlans] = {
    {DECODING_MODE_AUDIBLE, 3300.0f, 750.0f, 12, numTonesAudibleMultiTone, numTokensAudible, ToneLoudness::Equal,
     ToneGrid::BinSteps, false, &nBinsOffsetForAudibleMultiTone, &freqOffsetForAudibleMultiTone},
    {DECODING_MODE_NONAUDIBLE, 17800.0f, 0.0f, 4, numTonesNonAudibleMultiTone, numTokensNonAudible,
     ToneLoudness::RisingToTop, ToneGrid::BinSteps, false, &nBinsOffsetForNonAudibleMultiTone,
     &freqOffsetForNonAudibleMultiTone},
    {DECODING_MODE_COMPRESSION, 14000.0f, 0.0f, 3, numTonesCompressionMultiTone, numTokensCompression,
     ToneLoudness::RisingToTop, ToneGrid::BinSteps, false, &nBinsOffsetForCompressionMultiTone,
     &freqOffsetForCompressionMultiTone},
    {DECODING_MODE_CUSTOM, 12000.0f, 0.0f, 0, numTonesCustomMultiTone, numTokensCustom, ToneLoudness::RisingToTop,
     ToneGrid::BinSteps, true, &nBinsOffsetForCustomMultiTone, &freqOffsetForCustomMultiTone},
    // A telephone line's band: tones from about 600 to 2330 Hz, well inside
    // the 300-3400 Hz a line passes. Chosen by measuring messages at 8000 Hz
    // through band-passed noise, G.711, GSM and AMR-NB: GSM keeps low tones
    // best (a grid from 800 Hz up lost most messages under it in noise, one
    // from 600 Hz none), and this narrow grid read 2 dB more noise than
    // grids 260-300 Hz apart. The tone distance is given in Hz (three shifts
    // would grow with a smaller window) and every tone lies on its own
    // nearest bin, so the band is the same at 11050 Hz, a line's engine
    // rate, as at 48000 Hz and either rate reads the other's senders. Equal
    // loudness read noise a little better than rising.
    {DECODING_MODE_PHONE, 600.0f, 200.0f, 3, numTonesAll, numTokensAll, ToneLoudness::Equal, ToneGrid::NearestBins,
     false, nullptr, nullptr},
};

int init(int fftsize, float /*samplerate*/)
{
    for (const MultiTonePlan& plan : multiTonePlans) {
        if (!plan.processWideShiftBins) continue;
        const ToneBand band = toneBand(plan.mode, fftsize);
        plan.processWideShiftBins->store(band.shiftBins);
        plan.processWideShiftFreq->store(band.shiftFreq);
    }
    return 0;
}

int getIdxFromChar(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'v') return c - 'a' + 10;
    if (c >= 'A' && c <= 'V') return c - 'A' + 10;
    return -1;
}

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

int samplesPerToken(float samplingRate) { return truncateToInt(durToken * samplingRate); }

TokenEnvelope multiToneEnvelope(int position, float samplingRate)
{
    const float tailLength = 0.1f;
    const float gapLength = 0.05f;
    const float T = durToken * samplingRate;
    TokenEnvelope e;
    e.samplesPerDigit = truncateToInt(T);
    e.samplesForFadeBegin = truncateToInt(durFade * T);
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

float envelopeValue(const TokenEnvelope& e, int k)
{
    const int N = e.samplesPerDigit;
    if (k < e.samplesForFadeBegin) return e.amplitude * k / e.samplesForFadeBegin;
    if (k <= N - e.samplesForFadeEnd - e.samplesForGap) return e.amplitude;
    if (k < N - e.samplesForGap) return e.amplitude * (N - e.samplesForGap - k) / e.samplesForFadeEnd;
    return 0.0f;
}

// ---------------------------------------------------------------------------
// Multi-tone plans

namespace {

// The 32 tone pairs: the two-tone combinations of nine tones in lexicographic
// order; (5, 8), (6, 7), (6, 8) and (7, 8) stand for no token.
const int kTonePairs[32][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}, {0, 8}, {1, 2}, {1, 3}, {1, 4},
                               {1, 5}, {1, 6}, {1, 7}, {1, 8}, {2, 3}, {2, 4}, {2, 5}, {2, 6}, {2, 7}, {2, 8}, {3, 4},
                               {3, 5}, {3, 6}, {3, 7}, {3, 8}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {5, 6}, {5, 7}};

// Frequency of tone `idx` of a grid that starts near `firstFreq` and steps by
// `distanceHz`, both rounded to whole bins of the analysis grid.
float toneOnBinGrid(float firstFreq, float distanceHz, int idx, float samplingRate, int windowSize)
{
    const float binToHz = samplingRate / (float)windowSize;
    const int firstFreqBin = truncateToInt((double)(firstFreq / binToHz) + 0.5);
    const int tokenDistanceInBins = truncateToInt((double)(distanceHz / binToHz) + 0.5);
    return ((float)tokenDistanceInBins * binToHz) * (float)idx + (float)firstFreqBin * binToHz;
}

// Tone `idx` of a plan's grid at a rate (see ToneGrid).
float planTone(const MultiTonePlan& plan, float firstFreq, float distanceHz, int idx, float samplingRate,
               int windowSize)
{
    if (plan.grid == ToneGrid::BinSteps) return toneOnBinGrid(firstFreq, distanceHz, idx, samplingRate, windowSize);
    const float binToHz = samplingRate / (float)windowSize;
    return (float)truncateToInt((double)((firstFreq + distanceHz * (float)idx) / binToHz) + 0.5) * binToHz;
}

// The custom shift in bins: the separation is a caller's int, so saturate
// rather than overflow.
int customShiftBins(int separation)
{
    const long long bins = (long long)separation + 2;
    return bins > INT_MAX ? INT_MAX : (int)bins;
}

// A band whose shift is `shiftBins` bins of a 2048-point window at 44100 Hz,
// expressed for a window of `windowSize` samples against that reference.
ToneBand bandWithShift(const MultiTonePlan& plan, int shiftBins, int windowSize)
{
    const float freq2Bin = (float)windowSize / 44100.0f;
    ToneBand band;
    band.plan = &plan;
    band.shiftBins = shiftBins;
    // The fixed plans divide in double precision, the custom plan in single.
    band.shiftFreq = plan.custom ? (float)shiftBins / freq2Bin : (float)((double)shiftBins / freq2Bin);
    band.followsCustomBase = plan.custom;
    band.firstFreq = plan.firstFreq;
    return band;
}

}  // namespace

const MultiTonePlan& multiTonePlan(int mode)
{
    for (const MultiTonePlan& plan : multiTonePlans)
        if (plan.mode == mode) return plan;
    return multiTonePlans[DECODING_MODE_CUSTOM];
}

ToneBand toneBand(int mode, int windowSize)
{
    const MultiTonePlan& plan = multiTonePlan(mode);
    const int shiftBins = plan.custom ? customShiftBins(qelsSeparationForCustomMultiTone) : plan.shiftBins;
    return bandWithShift(plan, shiftBins, windowSize);
}

ToneBand customToneBand(float baseFreq, int separation, int windowSize)
{
    ToneBand band = bandWithShift(multiTonePlans[DECODING_MODE_CUSTOM], customShiftBins(separation), windowSize);
    band.followsCustomBase = false;
    band.firstFreq = baseFreq;
    return band;
}

ToneBand processWideBand(int mode)
{
    const MultiTonePlan& plan = multiTonePlan(mode);
    if (!plan.processWideShiftBins) return toneBand(mode, 2048);
    ToneBand band;
    band.plan = &plan;
    band.shiftBins = *plan.processWideShiftBins;
    band.shiftFreq = *plan.processWideShiftFreq;
    band.followsCustomBase = plan.custom;
    band.firstFreq = plan.firstFreq;
    return band;
}

float bandFirstFreq(const ToneBand& band)
{
    return band.followsCustomBase ? freqBaseForCustomMultiTone.load() : band.firstFreq;
}

float bandToneDistanceHz(const ToneBand& band)
{
    return band.plan->toneDistanceHz > 0.0f ? band.plan->toneDistanceHz : 3.0f * band.shiftFreq;
}

float bandTone(const ToneBand& band, int idx, float samplingRate, int windowSize)
{
    return planTone(*band.plan, bandFirstFreq(band), bandToneDistanceHz(band), idx, samplingRate, windowSize);
}

void bandPairFreqs(const ToneBand& band, int idx, float samplingRate, int windowSize, float* freqs)
{
    int tones[2];
    getIdxsFromIdxMultiTone(idx, tones);
    // The first frequency and distance once for both tones: a custom base
    // set meanwhile on another thread must not split a pair.
    const float first = bandFirstFreq(band);
    const float distance = bandToneDistanceHz(band);
    freqs[0] = planTone(*band.plan, first, distance, tones[0], samplingRate, windowSize);
    freqs[1] = planTone(*band.plan, first, distance, tones[1], samplingRate, windowSize);
}

void bandLoudness(const ToneBand& band, int idx, float* freqsLoudness)
{
    if (band.plan->loudness == ToneLoudness::Equal) {
        freqsLoudness[0] = 1.0f;
        freqsLoudness[1] = 1.0f;
        return;
    }
    int tones[2];
    getIdxsFromIdxMultiTone(idx, tones);
    const float steps = (float)(band.plan->numTones - 1);
    for (int i = 0; i < 2; ++i) freqsLoudness[i] = (float)tones[i] * 0.15f / steps + 0.85f;
}

float bandPositionShift(const ToneBand& band, int position, int windowSize)
{
    if (position < numFrontDoorTokens) return 0.0f;
    // The shift scales with the window, against a fixed 44100 Hz reference;
    // scaling back by windowSize / 2048 (a power of two) gives the
    // 2048-point shift bit for bit, the same in Hz at every rate.
    const float offset = band.shiftFreq * ((float)windowSize / 2048.0f);
    switch ((position - 1) % 3) {
    case 1: return offset;
    case 2: return offset + offset;
    default: return 0.0f;
    }
}

void getIdxsFromIdxMultiTone(int idx, int* idxtones)
{
    if (idx < 0 || idx > 31) idx = 0;
    idxtones[0] = kTonePairs[idx][0];
    idxtones[1] = kTonePairs[idx][1];
}

int getIdxTokenFromIdxsTonesMultiTone(int idx1, int idx2)
{
    if (idx1 == idx2 || idx1 < 0 || idx2 < 0 || idx1 > 8 || idx2 > 8) return -1;
    const int lo = idx1 < idx2 ? idx1 : idx2;
    const int hi = idx1 < idx2 ? idx2 : idx1;
    for (int t = 0; t < 32; ++t)
        if (kTonePairs[t][0] == lo && kTonePairs[t][1] == hi) return t;
    return -1;
}

float getToneFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize)
{
    return bandTone(processWideBand(mode), idx, samplingRate, windowSize);
}

void getFreqsFromIdxMultiTone(int mode, int idx, float samplingRate, int windowSize, float* freqs)
{
    bandPairFreqs(processWideBand(mode), idx, samplingRate, windowSize, freqs);
}

void getLoudnessMultiToneFromIdx(int mode, int idx, float* freqsLoudness)
{
    bandLoudness(processWideBand(mode), idx, freqsLoudness);
}

float positionShiftMultiTone(int mode, int position, int windowSize)
{
    return bandPositionShift(processWideBand(mode), position, windowSize);
}

void getIdxsFromIdxAudibleMultiTone(int idx, int** idxtones) { getIdxsFromIdxMultiTone(idx, *idxtones); }
void getIdxsFromIdxNonAudibleMultiTone(int idx, int** idxtones) { getIdxsFromIdxMultiTone(idx, *idxtones); }
void getIdxsFromIdxCompressionMultiTone(int idx, int** idxtones) { getIdxsFromIdxMultiTone(idx, *idxtones); }
void getIdxsFromIdxCustomMultiTone(int idx, int** idxtones) { getIdxsFromIdxMultiTone(idx, *idxtones); }

int getIdxTokenFromIdxsTonesAudibleMultiTone(int a, int b) { return getIdxTokenFromIdxsTonesMultiTone(a, b); }
int getIdxTokenFromIdxsTonesNonAudibleMultiTone(int a, int b) { return getIdxTokenFromIdxsTonesMultiTone(a, b); }
int getIdxTokenFromIdxsTonesCompressionMultiTone(int a, int b) { return getIdxTokenFromIdxsTonesMultiTone(a, b); }
int getIdxTokenFromIdxsTonesCustomMultiTone(int a, int b) { return getIdxTokenFromIdxsTonesMultiTone(a, b); }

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
    return powf(2.0f, (float)(idx / 12.0)) * firstFreq;
}

// ---------------------------------------------------------------------------
// Single-tone plans

float getFreqFromIdxAudible(int idx, float samplingRate, int windowSize)
{
    return toneOnBinGrid(3300.0f, 210.0f, idx, samplingRate, windowSize);
}

float getFreqFromIdxNonAudible(int idx, float samplingRate, int windowSize)
{
    return toneOnBinGrid(16800.0f, 155.0f, idx, samplingRate, windowSize);
}

int truncateToInt(double value)
{
    const double limit = 1 << 30;
    if (std::isnan(value)) return -(1 << 30);
    if (value >= limit) return 1 << 30;
    if (value <= -limit) return -(1 << 30);
    return (int)value;
}

int binFromFreq(float freq, float freq2Bin) { return truncateToInt((double)(freq * freq2Bin) + 0.5); }

// ---------------------------------------------------------------------------
// Statistics

namespace {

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

template <typename T>
int secondIdx(const T* a, int size)
{
    if (size < 2) return 1;
    const int top = maxIdx(a, size);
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
float maxValue(const float* a, int size) { return a[maxIdx(a, size)]; }
int maxValue(const int* a, int size) { return a[maxIdx(a, size)]; }
float secondValue(const float* a, int size) { return a[secondIdx(a, size)]; }

float sum(const float* data, int size)
{
    float s = 0.0f;
    for (int i = 0; i < size; ++i) s += data[i];
    return s;
}

float square_sum(const float* data, int size)
{
    float s = 0.0f;
    for (int i = 0; i < size; ++i) s += data[i] * data[i];
    return s;
}

float mean(const float* data, int size) { return sum(data, size) / size; }

float standard_deviation(const float* data, float mean, int size)
{
    float s = 0.0f;
    for (int i = 0; i < size; ++i) s += (data[i] - mean) * (data[i] - mean);
    return sqrtf(s / size);
}

float standard_deviation(const float* data, int size) { return standard_deviation(data, mean(data, size), size); }

}  // namespace Globals
}  // namespace QEL
