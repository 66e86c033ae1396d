/*
 * Turns a stream of audio samples into message tokens, then into text. Samples enter a ring
 * buffer, and overlapping windows are taken from it one hop at a time. The state counter mDecoding
 * sends each window to the start search, to the token analysis or to the end of the message. The
 * analysis steps are virtual-style stubs here that subclasses replace, using the helpers below for
 * a second ring, which holds the spectra of the latest frames and spans two token lengths. The
 * received values gather in mDecodedValues until GetDecodedData corrects, checks and empties them,
 * so a caller reads a message out after kMessageComplete and before the next start.
 */
#include "Decoder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Globals.h"
#include "ReedSolomon.h"
#include "SpectralAnalysis.h"

namespace QEL {

namespace {

// Out of memory: the standard exception, or an end where the build has no
// exceptions (a board, which never grows the buffer: its callers feed what
// fits).
[[noreturn]] void outOfMemory()
{
#if __cpp_exceptions
    throw std::bad_alloc();
#else
    std::abort();
#endif
}

}  // namespace

// Rates are compared for exact equality, so a rate that is off by a fraction takes the final 256.
int Decoder::windowSizeForRate(float samplingRate)
{
    if (samplingRate == 48000.0f || samplingRate == 44100.0f) return 2048;
    if (samplingRate == 22050.0f) return 1024;
    if (samplingRate == 11050.0f) return 512;
    return 256;
}

// The hop is the step between windows and so the time one block slot stands for; blockCountForRate
// and TakeFrame must both use this same value. 48000 has no line of its own and takes 64.
int Decoder::hopSizeForRate(float samplingRate)
{
    if (samplingRate == 44100.0f) return 256;
    if (samplingRate == 22050.0f) return 128;
    return 64;
}

int Decoder::blockCountForRate(float samplingRate)
{
    // Single precision, step by step: the slot count decides which frames
    // form a token window.
    float x = samplingRate * Globals::durToken;
    // Doubled because the ring spans two tokens. If a token lasted 0.1 s at 44100, this would give
    // 8820 samples, then 8820 / 256 = 34.45 hops, and adding 0.5 before truncating rounds that to
    // 34 slots.
    x = x + x;
    x = x / (float)hopSizeForRate(samplingRate);
    x = x + 0.5f;
    return Globals::truncateToInt(x);
}

Decoder::Decoder(float samplingRate, int buffSize, int windowSize, int numTokens, int numTones, Footprint footprint)
    : mTracksConfidence(true),
      mFootprint(footprint),
      mSampleRate(samplingRate),
      mBufferSize(buffSize),
      mDecoding(0),
      mDecodingMode(-1),
      mDecodedString(),
      mReadPosInFrameCircularBuffer(0),
      mReadPosInBlockCircularBufferArray(),
      mWritePosInFrameCircularBuffer(0),
      mSizeFrameCircularBuffer(0),
      mWindowSize(windowSize),
      mHopSize(hopSizeForRate(samplingRate)),
      mSpecSize(0),
      mFftSize(0),
      mNumTokens(numTokens),
      mNumTones(numTones),
      mFreq2Bin(0.0f),
      mBinWidth(1),
      mSizeTokenBinAnal(3),
      mEvalTokenMags(),
      mEvalToneMags(),
      idxFrontDoorToken1(Globals::getIdxFromChar(Globals::frontDoorTokens[0])),
      idxFrontDoorToken2(Globals::getIdxFromChar(Globals::frontDoorTokens[1])),
      mReadPosInBlockCircularBuffer(0),
      mWritePosInBlockCircularBuffer(0),
      // Rates the engine refuses could give fewer than two slots; two keep
      // every window and modulo defined.
      mSizeBlockCircularBuffer(std::max(blockCountForRate(samplingRate), 2)),
      mnToleranceFrames(0),
      mBlockSpecMag(nullptr),
      mFirstKeptBin(0),
      mKeptBins(0),
      mEndStartTokenPosInBlockCircularBuffer(0),
      mAccumulatedDecodingFrames(0.0),
      mMessageLength(Globals::numWordTokens + Globals::numFrontDoorTokens + 1),
      mDecodedValuesOrig(),
      mConfidenceEnergyRatios(0.0f),
      mConfidenceRepetitions(0.0f),
      mConfidenceCorrection(0.0f),
      mConfidence(0.0f),
      mReceivedQelsVolume(0.0f)
{
    // The process-wide view of the plans follows the latest engine; this
    // decoder reads its own bands, never that view.
    Globals::init(windowSize, samplingRate);
    const bool small = footprint == Footprint::Small;
    mSpectralAnalysis.reset(new SpectralAnalysis(kEnergySpectrum, windowSize, windowSize, mHopSize, !small));
    // The sizes are read back from the analysis object, so that the buffers allocated below match
    // what it really uses rather than what was asked for.
    mWindowSize = mSpectralAnalysis->mWindowSize;
    mFftSize = mSpectralAnalysis->mFftSize;
    mSpecSize = mSpectralAnalysis->mSpecSize;
    // GetSpectrum may be called before the first frame: it then reads silence.
    std::fill(mSpectralAnalysis->mSpecMag, mSpectralAnalysis->mSpecMag + mSpecSize, 0.0f);

    // A Small decoder's buffer holds a window and what one call hands in
    // (it grows for a larger call, as any does).
    // A frame that wraps around it is copied into the transform's own input
    // buffer (else into mAnalBufferFloat).
    mSizeFrameCircularBuffer = small ? mWindowSize + std::max(mBufferSize, mHopSize) + 1 : 4 * mWindowSize;
    // The extra slot in the Small size is the one that PushSamples keeps free. With a window of
    // 2048, a buffSize of 1024 and a hop of 256 it is 2048 + 1024 + 1 = 3073 floats, against 8192
    // for the other footprint.
    mCircularBufferFloat.assign(mSizeFrameCircularBuffer, 0.0f);
    if (!small) mAnalBufferFloat.reset(new float[mWindowSize]());

    // Five percent of one token's slots, rounded to nearest: 40 slots give 20 * 0.05 + 0.5 = 1.5,
    // so 1 frame.
    mnToleranceFrames = Globals::truncateToInt((double)mSizeBlockCircularBuffer * 0.5 * 0.05 + 0.5);
    // Must follow the reading of mSpecSize above. A Small decoder gets no spectrum slots here, so
    // mBlockSpecMag stays null until SetSlotFloats is called.
    if (footprint == Footprint::Full) KeepBins(0, mSpecSize - 1);

    mReedSolomon.reset(new ReedSolomon());
    // Two messages' worth: the list never holds more (see OnStartTokens), so
    // it never reallocates while decoding.
    mDecodedValues.reserve(2 * Globals::numTotalTokens);
}

Decoder::~Decoder() = default;

// ---------------------------------------------------------------------------
// Intake and frames

void Decoder::GrowFrameBuffer(long long required)
{
    // Doubling keeps repeated growth rare. Near INT_MAX the doubled size is cut back, and the call
    // fails just when the samples themselves cannot be indexed by an int.
    long long capacity = std::max<long long>(2LL * mSizeFrameCircularBuffer, required);
    if (capacity > INT_MAX) {
        if (required > INT_MAX) outOfMemory();
        capacity = INT_MAX;
    }
    const int filled = getSizeFilledFrameCircularBuffer();
    std::vector<float> grown((size_t)capacity, 0.0f);
    const int C = mSizeFrameCircularBuffer;
    const int read = mReadPosInFrameCircularBuffer;
    // Unrolls the ring so that the oldest sample lands at index 0. With C = 10, read = 8 and 5
    // samples held, slots 8 and 9 are copied first, then 0 to 2, and the write position becomes 5.
    // A frame pointer into the old storage is invalid afterwards.
    const int firstPart = std::min(filled, C - read);
    std::copy_n(mCircularBufferFloat.data() + read, firstPart, grown.data());
    std::copy_n(mCircularBufferFloat.data(), filled - firstPart, grown.data() + firstPart);
    mCircularBufferFloat.swap(grown);
    mSizeFrameCircularBuffer = (int)capacity;
    mReadPosInFrameCircularBuffer = 0;
    mWritePosInFrameCircularBuffer = filled;
}

void Decoder::PushSamples(const float* samples, int size)
{
    if (size <= 0 || samples == nullptr) return;
    // One slot always stays free: equal positions mean an empty buffer.
    const long long required = (long long)getSizeFilledFrameCircularBuffer() + size + 1;
    if (required > mSizeFrameCircularBuffer) GrowFrameBuffer(required);
    // Read after any growth, since GrowFrameBuffer changes both the capacity and the write
    // position.
    const int C = mSizeFrameCircularBuffer;
    const int write = mWritePosInFrameCircularBuffer;
    // The copy splits at the end of the ring. With C = 8192, write = 8000 and 500 samples, 192 go
    // to the end, 308 to the front, and the new write position is 308.
    const int firstPart = std::min(size, C - write);
    std::copy_n(samples, firstPart, mCircularBufferFloat.data() + write);
    std::copy_n(samples + firstPart, size - firstPart, mCircularBufferFloat.data());
    mWritePosInFrameCircularBuffer = (int)(((long long)write + size) % C);
}

// Needs at least mWindowSize samples in the ring. The read position moves by a hop, not a window,
// so successive frames overlap. The result may point straight into the ring or into a shared
// scratch buffer, so it must be used before the next push or the next TakeFrame.
float* Decoder::TakeFrame()
{
    const int C = mSizeFrameCircularBuffer;
    const int read = mReadPosInFrameCircularBuffer;
    mReadPosInFrameCircularBuffer = (int)(((long long)read + mHopSize) % C);
    float* start = mCircularBufferFloat.data() + read;
    if (mWindowSize <= C - read) return start;
    const int firstPart = C - read;
    float* frame = mAnalBufferFloat ? mAnalBufferFloat.get() : mSpectralAnalysis->transformInput();
    std::copy_n(start, firstPart, frame);
    std::copy_n(mCircularBufferFloat.data(), mWindowSize - firstPart, frame + firstPart);
    return frame;
}

// Returns at the first event and leaves the remaining samples in the ring. A call with size 0 adds
// nothing and carries on from there, so a caller can repeat it until kNeedMoreAudio to collect
// every event of one chunk.
int Decoder::DecodeAudioBuffer(float* audioBuffer, int size)
{
    PushSamples(audioBuffer, size);
    while (getSizeFilledFrameCircularBuffer() >= mWindowSize) {
        float* frame = TakeFrame();
        if (mDecoding == 0) {
            const int r = AnalyzeStartTokens(frame);
            if (r >= 1) return OnStartTokens(r);
        } else if (mDecoding <= Globals::numMessageTokens) {
            const int t = AnalyzeToken(frame);
            // A negative result means this frame completed no token; the loop goes on to the next
            // hop.
            if (t >= 0) {
                mDecodedValues.push_back(t);
                ++mDecoding;
                return t;
            }
        } else {
            // Reached on the frame after the last token: that frame is taken from the ring but not
            // analysed.
            return OnMessageComplete();
        }
    }
    return kNeedMoreAudio;
}

int Decoder::OnStartTokens(int r)
{
    // The hook runs before the state and the confidence sums are reset, so values an override
    // writes to those sums are wiped when confidence is tracked.
    OnStartFound(r);
    mDecoding = 1;
    if (mTracksConfidence) {
        mConfidenceEnergyRatios = 0.0f;
        mConfidenceRepetitions = 0.0f;
        mConfidence = 0.0f;
        mReceivedQelsVolume = 0.0f;
    }
    // A caller that skipped a read-out left a message in the list; only the
    // newest message is ever read, so older values are dropped.
    const int keep = Globals::numTotalTokens;
    // Trimming before the new values are added keeps the list within its reserve: 40 values are
    // cut to 20, and the next message of 20 brings it back to 40.
    if ((int)mDecodedValues.size() > keep) mDecodedValues.erase(mDecodedValues.begin(), mDecodedValues.end() - keep);
    // The two start tokens are entered as known values, not as analysed ones, so that the list
    // holds the full code word the error correction expects.
    mDecodedValues.push_back(idxFrontDoorToken1);
    mDecodedValues.push_back(idxFrontDoorToken2);
    return kStartFound;
}

int Decoder::OnMessageComplete()
{
    // Back to the start search for the next frame; the values stay in the list for GetDecodedData.
    mDecoding = 0;
    if (mTracksConfidence) {
        const float n = (float)Globals::numMessageTokens;
        mConfidenceEnergyRatios = mConfidenceEnergyRatios / n;
        // The sum becomes a mean and is then mapped so that 0 gives 0.5 and 1 stays 1.
        mConfidenceRepetitions = mConfidenceRepetitions / n * 0.5f + 0.5f;
        mReceivedQelsVolume = mReceivedQelsVolume / n;
    }
    return kMessageComplete;
}

void Decoder::OnStartFound(int /*r*/) {}

// ---------------------------------------------------------------------------
// Decoded data

int Decoder::GetDecodedData(char* stringDecoded)
{
    // The caller's buffer must hold the text and its terminating zero. Too few values give an
    // empty string and -1, and also drop what was received, so a call in mid-message loses its
    // tokens.
    const int total = Globals::numTotalTokens;
    const int received = (int)mDecodedValues.size();
    std::memset(mDecodedString, 0, sizeof mDecodedString);
    if (received < total) {
        mDecodedValues.clear();
        stringDecoded[0] = '\0';
        return -1;
    }
    // The newest message is the last 20 values.
    std::vector<int> code(mDecodedValues.end() - total, mDecodedValues.end());
    const int sizeTokensNoCorrection = Globals::numTotalTokens - Globals::numCorrectionTokens;
    mReedSolomon->msg_len = mMessageLength;
    // Kept from before the correction, to be compared with the corrected values below.
    std::copy_n(code.begin(), sizeTokensNoCorrection, mDecodedValuesOrig);
    mReedSolomon->SetCode(code);
    mReedSolomon->Decode();
    mReedSolomon->GetMessage(mDecodedValues);

    if (mTracksConfidence) {
        int count = 0;
        for (int k = 0; k < sizeTokensNoCorrection; ++k)
            if (mDecodedValues[k] == mDecodedValuesOrig[k]) ++count;
        // The share of values the correction left unchanged: 9 of 12 gives 0.75.
        mConfidenceCorrection = (float)count / (float)sizeTokensNoCorrection;
    }

    const int firstWord = Globals::numFrontDoorTokens;
    const int checkTokenReceived = mDecodedValues[firstWord + Globals::numWordTokens];
    int checkToken = 0;
    for (int i = firstWord; i < firstWord + Globals::numWordTokens; ++i) checkToken += mDecodedValues[i];
    // The check token is the sum of the word tokens modulo the token count: with 32 tokens, a sum
    // of 100 needs a check token of 4.
    const int messageOk = checkTokenReceived == checkToken % mNumTokens ? 1 : -1;

    // The start tokens in front and the check token at the end are left out of the text.
    const int len = (int)mDecodedValues.size() - 1 - firstWord;
    for (int i = firstWord; i < firstWord + len; ++i)
        mDecodedString[i - firstWord] = Globals::getCharFromIdx(mDecodedValues[i]);
    mDecodedString[len] = '\0';
    std::memcpy(stringDecoded, mDecodedString, len + 1);

    std::memset(mDecodedString, 0, sizeof mDecodedString);
    mDecodedValues.clear();
    // The size is the text length and the sign the result of the check: nine characters give 9 or
    // -9. The text is written in both cases.
    return messageOk * len;
}

// ---------------------------------------------------------------------------
// Operations the subclasses provide

float Decoder::GetDecodingBeginFreq() { return 0.0f; }
float Decoder::GetDecodingEndFreq() { return 0.0f; }
// With these defaults no start is ever found, so DecodeAudioBuffer consumes its full windows and
// asks for more audio.
int Decoder::AnalyzeStartTokens(float* /*audioBuffer*/) { return -1; }
int Decoder::AnalyzeToken(float* /*audioBuffer*/) { return -1; }
int Decoder::ComputeStatsStartTokens() { return -1; }
int Decoder::ComputeStats() { return -1; }
int Decoder::DeReverbToken(int /*nbins*/, int* /*freqsBins*/) { return -1; }

// Sums a band over half the ring, appends one sum per frame to sumPerFrame without clearing it,
// and returns their mean. The spectrum slots must exist. A band wholly outside the kept bins adds
// zeros.
float Decoder::BandSums(int firstSlot, int midFreqBin, int width, int nbins, std::vector<float>& sumPerFrame)
{
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    // The range never leaves the stored spectra, whatever nbins says.
    const long long first = mFirstKeptBin;
    const long long lo = std::max(first, (long long)midFreqBin - width);
    // The upper end is exclusive: a middle bin of 100 and a width of 2 cover bins 98 to 101.
    const long long hi = std::min({(long long)nbins, (long long)midFreqBin + width, first + mKeptBins});
    float total = 0.0f;
    for (int i = 0; i < H; ++i) {
        const float* frameSpectrum = mBlockSpecMag[(int)(((long long)firstSlot + i) % S)];
        float s = 0.0f;
        // Slots start at the first kept bin, hence the offset.
        for (long long k = lo; k < hi; ++k) s += frameSpectrum[k - first];
        sumPerFrame.push_back(s);
        total += s;
    }
    return total / (float)H;
}

float Decoder::ComputeBlockMagSpecSumsCurrentToken(int midFreqBin, int width, int nbins,
                                                   std::vector<float>& sumPerFrame)
{
    return BandSums(mReadPosInBlockCircularBuffer, midFreqBin, width, nbins, sumPerFrame);
}

float Decoder::ComputeBlockMagSpecSumsLastToken(int midFreqBin, int width, int nbins, std::vector<float>& sumPerFrame)
{
    // Half a ring past the read position, so the other token's frames; the sum may pass the end of
    // the ring, and BandSums wraps it.
    return BandSums(mReadPosInBlockCircularBuffer + mSizeBlockCircularBuffer / 2, midFreqBin, width, nbins,
                    sumPerFrame);
}

// ---------------------------------------------------------------------------
// Block buffer

void Decoder::KeepBins(int first, int last)
{
    // Out-of-range limits are clamped, and a last bin below the first keeps none. In a Full
    // decoder the slots are reallocated and zeroed, so the spectra gathered so far are lost.
    mFirstKeptBin = std::max(first, 0);
    mKeptBins = std::max(std::min(last, mSpecSize - 1) - mFirstKeptBin + 1, 0);
    mSpectralAnalysis->computeBins(mFirstKeptBin, mFirstKeptBin + mKeptBins - 1);
    if (mFootprint == Footprint::Full) SetSlotFloats(mKeptBins);
}

void Decoder::SetSlotFloats(int floats)
{
    const int S = mSizeBlockCircularBuffer;
    // A new block, so that a smaller one gives the old room back.
    std::vector<float>((size_t)S * (size_t)floats, 0.0f).swap(mBlockSpecStorage);
    mBlockSpecSlots.resize(S);
    for (int s = 0; s < S; ++s) mBlockSpecSlots[s] = mBlockSpecStorage.data() + (size_t)s * floats;
    mBlockSpecMag = mBlockSpecSlots.data();
}

// Does not move the write position, so the new frame can still be addressed there until
// AdvanceBlockWrite is called.
void Decoder::StoreSpectrumInWriteSlot(const float* frame)
{
    // Nothing reads the imaginary parts: a Small decoder skips them.
    mSpectralAnalysis->doFFT(frame, mSpectralAnalysis->mSpecMag,
                             mFootprint == Footprint::Full ? mSpectralAnalysis->mSpecPhase : nullptr);
    if (mFootprint == Footprint::Full)
        std::copy_n(mSpectralAnalysis->mSpecMag + mFirstKeptBin, mKeptBins,
                    mBlockSpecMag[mWritePosInBlockCircularBuffer % mSizeBlockCircularBuffer]);
}

void Decoder::AdvanceBlockWrite()
{
    mWritePosInBlockCircularBuffer = (mWritePosInBlockCircularBuffer + 1) % mSizeBlockCircularBuffer;
}

int Decoder::FilledBlocksFrom(int readPos) const
{
    const int write = mWritePosInBlockCircularBuffer;
    // Equal positions count as empty, so at most one slot less than the ring is reported. With 40
    // slots, write 3 and read 35 give 8.
    return write >= readPos ? write - readPos : write + mSizeBlockCircularBuffer - readPos;
}

// Fixes the point from which NextTokenWindowReadPos counts; it must be called for each new message
// before the first window is asked for.
int Decoder::AnchorTokenWindows()
{
    mAccumulatedDecodingFrames = 0.0;
    mEndStartTokenPosInBlockCircularBuffer = mWritePosInBlockCircularBuffer;
    return mWritePosInBlockCircularBuffer;
}

int Decoder::NextTokenWindowReadPos()
{
    const int S = mSizeBlockCircularBuffer;
    // The half is kept as a fraction so that an odd slot count does not drift. With S = 41 and the
    // anchor at 10, the total is 20.5, rounded to 21, giving slot 31; then 41, giving slot 10
    // again.
    mAccumulatedDecodingFrames += (double)S * 0.5;
    const int E = mEndStartTokenPosInBlockCircularBuffer;
    const int read = (Globals::truncateToInt(mAccumulatedDecodingFrames + 0.5) + E) % S;
    // Whole turns of the buffer change no position; dropping them keeps the
    // count small however many windows go by.
    if (mAccumulatedDecodingFrames >= (double)S) mAccumulatedDecodingFrames -= (double)S;
    return read;
}

// ---------------------------------------------------------------------------
// Getters

float Decoder::GetConfidenceError() { return mConfidenceCorrection; }

float Decoder::GetConfidenceNoise() { return mConfidenceEnergyRatios; }

float Decoder::GetConfidence()
{
    const float x = mConfidenceEnergyRatios;
    float confidenceEnergyRatiosNorm;
    if (x <= 0.0f)
        confidenceEnergyRatiosNorm = 0.0f;
    else if (x >= 15.0f)
        confidenceEnergyRatiosNorm = 1.0f;
    else
        confidenceEnergyRatiosNorm = x / 15.0f;
    return confidenceEnergyRatiosNorm * mConfidenceCorrection;
}

// In decibels relative to 1: a mean of 0.1 gives -20, and 0 gives minus infinity. The mean is
// formed in OnMessageComplete.
float Decoder::GetReceivedQelsVolume() { return 20.0f * log10f(mReceivedQelsVolume); }

int Decoder::GetDecodedMode() { return mDecodingMode; }

int Decoder::GetSpectrum(float* spectrumBuffer)
{
    // Bins the decoder does not keep are computed for the caller alone.
    const int n = mFftSize / 2;
    // The caller's buffer must have room for half the transform size, the count returned.
    mSpectralAnalysis->fullSpectrum(spectrumBuffer, n);
    return n;
}

int Decoder::getSizeFilledFrameCircularBuffer()
{
    const int write = mWritePosInFrameCircularBuffer;
    const int read = mReadPosInFrameCircularBuffer;
    return write >= read ? write - read : write + mSizeFrameCircularBuffer - read;
}

int Decoder::getSizeFilledBlockCircularBuffer() { return FilledBlocksFrom(mReadPosInBlockCircularBuffer); }

// Each listened plan has its own read position against the one shared write position; an index out
// of range counts as empty.
int Decoder::getSizeFilledBlockCircularBuffer(int mode)
{
    if (mode < 0 || mode >= kNumListenedPlans) return 0;
    return FilledBlocksFrom(mReadPosInBlockCircularBufferArray[mode]);
}

}  // namespace QEL
