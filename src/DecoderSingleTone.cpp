/*
 * Finds the two start tokens and then decides message tokens, working on a ring of S block slots
 * in which H = S / 2 blocks make one token window. During the start search each block is ranked
 * against its own band mean, and the ring slides by one block until the pattern fits. After that,
 * AnalyzeToken waits for H blocks, damps reverberation, ranks the tokens per block and takes a
 * vote. These steps pass data through the ring: DeReverbToken changes the spectra that
 * ComputeStats reads, and ComputeStats writes the rankings that VoteForToken counts, so their
 * order is fixed.
 */
#include "DecoderSingleTone.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "Globals.h"
#include "SpectralAnalysis.h"

namespace QEL {

namespace SingleTone {

// A tenth of the half buffer, rounded to nearest: S = 20 gives 0.1 * 10 + 0.5 = 1.5, so 1 block.
int startToleranceFrames(int S) { return Globals::truncateToInt(0.1 * ((double)S * 0.5) + 0.5); }

// A quarter of S, rounded to nearest: S = 20 gives 5.5, so 5 blocks.
int startReverbFrames(int S) { return Globals::truncateToInt((double)S * 0.5 * 0.5 + 0.5); }

int voteSkipFrames(int S) { return Globals::truncateToInt((float)S * 0.5f * 0.1f + 0.5f); }

}  // namespace SingleTone

namespace {

// A power of two whose frame buffer (four windows) still fits an int.
bool windowIsUsable(int windowSize)
{
    // Clearing the lowest set bit leaves zero only for a power of two, e.g. 4096 & 4095 == 0.
    return windowSize >= 4 && windowSize <= (1 << 16) && (windowSize & (windowSize - 1)) == 0;
}

// Passes the rate through unchanged so that the check can sit inside the base class's argument
// list and throw before the base constructor runs.
float requireSupportedRate(const DecoderSingleTone::Band& band, float samplingRate, int windowSize)
{
    if (!DecoderSingleTone::supportsRate(band, samplingRate, windowSize))
        throw std::invalid_argument(
            "single-tone decoder: the token bins of this band do not fit the spectrum "
            "at this sampling rate and window size");
    return samplingRate;
}

}  // namespace

bool DecoderSingleTone::supportsRate(const Band& band, float samplingRate, int windowSize)
{
    // Must come before the division by the rate below; a NaN or infinite rate is refused here too.
    if (!std::isfinite(samplingRate) || samplingRate <= 0.0f || !windowIsUsable(windowSize)) return false;
    if (band.numTokens < 2 || band.reverbHalfWidth < 0) return false;
    // A token window needs two blocks at each end for the fade test.
    if (Decoder::blockCountForRate(samplingRate) < 4) return false;
    const int specSize = windowSize / 2 + 1;
    const float freq2Bin = (float)windowSize / samplingRate;
    // The three measured bins and the de-reverberation band of every token
    // lie inside the spectrum, the upper neighbour at most on the Nyquist
    // bin; and no two tokens share a bin (a coarse grid rounds the spacing
    // to zero).
    const int below = std::max(1, band.reverbHalfWidth);
    // At least 2 because the limit is exclusive: b + 2 <= specSize keeps the neighbour b + 1 on or
    // below the last bin, specSize - 1.
    const int above = std::max(2, band.reverbHalfWidth);
    long long previous = -1;
    for (int v = 0; v < band.numTokens; ++v) {
        const long long b = Globals::binFromFreq(band.plan(v, samplingRate, windowSize), freq2Bin);
        // Requiring strictly rising bins also guarantees that the first and last token bins bound
        // the band, which the constructor relies on.
        if (b - below < 0 || b + above > specSize || b <= previous) return false;
        previous = b;
    }
    return true;
}

// The initialisers read the parameter `band`, not mBand, because mBand is declared last and so is
// initialised after the vectors. The ranking slots start at -1, which matches no token index.
DecoderSingleTone::DecoderSingleTone(float samplingRate, int buffSize, int windowSize, const Band& band)
    : Decoder(requireSupportedRate(band, samplingRate, windowSize), buffSize, windowSize, band.numTokens,
              band.numTokens),
      mFreqsBins(band.numTokens),
      mBeginBin(0),
      mEndBin(0),
      mEnergyRatios(band.numTokens),
      mBlockEnergyRatiosTokenIdx(mSizeBlockCircularBuffer, -1),
      mBlockEnergyRatiosTokenIdx2(mSizeBlockCircularBuffer, -1),
      mTokenRepetitions(band.numTokens, 0),
      mBand(band)
{
    mTracksConfidence = false;
    mDecodingMode = band.decodingMode;
    mFreq2Bin = (float)mFftSize / mSampleRate;
    for (int i = 0; i < mNumTokens; ++i)
        mFreqsBins[i] = Globals::binFromFreq(mBand.plan(i, mSampleRate, mWindowSize), mFreq2Bin);
    mBeginBin = mFreqsBins[0];
    mEndBin = mFreqsBins[mNumTokens - 1];
    // Both windows' band sums, so that the de-reverberation never allocates.
    mSumPerFrame.reserve(mSizeBlockCircularBuffer);
}

// ---------------------------------------------------------------------------
// Token measurement

void DecoderSingleTone::Penalize(double factor)
{
    for (int n = 0; n < mSizeTokenBinAnal; ++n) {
        if (mBand.penaltyPrecision == PenaltyPrecision::Double)
            mEvalTokenMags[n] = (float)((double)mEvalTokenMags[n] * factor);
        else
            mEvalTokenMags[n] = mEvalTokenMags[n] * (float)factor;
    }
}

// The factors multiply when a token matches several recent ones: equal to the last three, it is
// scaled by 0.2 * 0.4 * 0.7 = 0.056, about -25 dB. Until a first value is decided, the start
// tokens take the place of the history, the second one being the more recent; from the first
// decided value on they no longer count.
void DecoderSingleTone::PenalizeRepetition(int token)
{
    const int n = (int)mDecodedValues.size();
    if (n > 0) {
        if (mDecodedValues[n - 1] == token) Penalize(0.2);
        if (n >= 2 && mDecodedValues[n - 2] == token) Penalize(0.4);
        if (n >= 3 && mDecodedValues[n - 3] == token) Penalize(0.7);
    } else if (mDecoding > 0) {
        if (token == idxFrontDoorToken2) Penalize(0.2);
        if (token == idxFrontDoorToken1) Penalize(0.4);
    }
}

float DecoderSingleTone::TokenEnergyRatio(const float* spectrum, int token, double reference, bool penalize)
{
    const int first = mFreqsBins[token] - mBinWidth;
    // The penalties work on this copy, so the stored spectrum stays as it was for the other tokens
    // and later passes.
    for (int n = 0; n < mSizeTokenBinAnal; ++n) mEvalTokenMags[n] = spectrum[first + n];
    if (penalize) PenalizeRepetition(token);
    const float s = Globals::sum(mEvalTokenMags, mSizeTokenBinAnal);
    return (float)(20.0 * log10(((double)s / (double)mSizeTokenBinAnal) / reference));
}

// ---------------------------------------------------------------------------
// Start search

int DecoderSingleTone::ComputeStatsStartTokens()
{
    const float* frameSpectrum = mSpectralAnalysis->mSpecMag;
    float band = 0.0f;
    for (int b = mBeginBin; b <= mEndBin; ++b) band += frameSpectrum[b];
    // The mean is taken over this single block, whereas ComputeStats averages over the whole token
    // window.
    const float reference = band / (float)(mEndBin - mBeginBin + 1);
    for (int v = 0; v < mNumTokens; ++v)
        mEnergyRatios[v] = TokenEnergyRatio(frameSpectrum, v, (double)reference, false);
    return 0;
}

// With S = 20, H is 10, the tolerance 1 and the reverberation allowance 5. The first token must
// then lead at least 9 of the older 10 slots, and the second must lead at least 4 of the newer 10,
// or be first or second in at least 9.
bool DecoderSingleTone::StartPatternFound() const
{
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    const int tolerance = SingleTone::startToleranceFrames(S);
    const int reverb = SingleTone::startReverbFrames(S);
    const int read = mReadPosInBlockCircularBuffer;
    int firstTokenRepetitions = 0;
    for (int j = 0; j < H; ++j)
        if (mBlockEnergyRatiosTokenIdx[(read + j) % S] == idxFrontDoorToken1) ++firstTokenRepetitions;
    if (firstTokenRepetitions < H - tolerance) return false;
    int secondTokenRepetitions = 0;
    int secondTokenRepetitionsAsSecond = 0;
    for (int j = H; j < S; ++j) {
        const int p = (read + j) % S;
        if (mBlockEnergyRatiosTokenIdx[p] == idxFrontDoorToken2) ++secondTokenRepetitions;
        if (mBlockEnergyRatiosTokenIdx2[p] == idxFrontDoorToken2) ++secondTokenRepetitionsAsSecond;
    }
    // The first test admits a second start token whose first blocks are
    // still dominated by the first one's reverberation.
    return secondTokenRepetitions >= H - tolerance - reverb ||
           secondTokenRepetitions + secondTokenRepetitionsAsSecond >= H - tolerance;
}

int DecoderSingleTone::AnalyzeStartTokens(float* audioBuffer)
{
    StoreSpectrumInWriteSlot(audioBuffer);
    ComputeStatsStartTokens();
    // Taken before AdvanceBlockWrite, so the rankings land in the same slot as the spectrum they
    // describe.
    const int slot = mWritePosInBlockCircularBuffer % mSizeBlockCircularBuffer;
    mBlockEnergyRatiosTokenIdx[slot] = Globals::maxValueIdx(mEnergyRatios.data(), mNumTokens);
    mBlockEnergyRatiosTokenIdx2[slot] = Globals::secondValueIdx(mEnergyRatios.data(), mNumTokens);
    AdvanceBlockWrite();

    const int S = mSizeBlockCircularBuffer;
    if (getSizeFilledBlockCircularBuffer() < S - 1) return 0;
    if (StartPatternFound()) {
        // From here on the read position marks the start of a token window instead of the start of
        // the search pattern.
        mReadPosInBlockCircularBuffer = AnchorTokenWindows();
        return 1;
    }
    // Slide by one block: the buffer is one block short of full again.
    mReadPosInBlockCircularBuffer = (mReadPosInBlockCircularBuffer + 1) % S;
    return 0;
}

// ---------------------------------------------------------------------------
// Token decisions

int DecoderSingleTone::DeReverbToken(int nbins, int* freqsBins)
{
    // Does nothing without bins, or when a window has fewer than the two blocks that the fade test
    // compares at each end.
    if (freqsBins == nullptr) return 0;
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    if (H < 2) return 0;
    const int w = mBand.reverbHalfWidth;
    const int read = mReadPosInBlockCircularBuffer;
    for (int v = 0; v < mNumTokens; ++v) {
        const int b = freqsBins[v];
        mSumPerFrame.clear();
        const float meanCur = ComputeBlockMagSpecSumsCurrentToken(b, w, nbins, mSumPerFrame);
        // Positive when the first two blocks of the window are together stronger than the last
        // two, meaning the tone is dying away. A token that is really being sent should hold its
        // level and so escape the damping.
        const float diffBeginEndCur = (mSumPerFrame[0] + mSumPerFrame[1]) - (mSumPerFrame[H - 2] + mSumPerFrame[H - 1]);
        // For example, a previous mean of 10 gives a threshold of about 7.94: a current mean of 7
        // passes the test, one of 8 does not.
        const float meanLast = ComputeBlockMagSpecSumsLastToken(b, w, nbins, mSumPerFrame);
        // More than 1 dB stronger in the previous window, and fading here.
        if (!(meanLast * 0.7943282f > meanCur && diffBeginEndCur > 0.0f)) continue;
        const long long lo = std::max(0LL, (long long)b - w);
        const long long hi = std::min((long long)mSpecSize, (long long)b + w);
        for (int s = 0; s < H; ++s) {
            // Damping is done in place in the ring, so it also lowers the band mean that
            // ComputeStats takes afterwards.
            float* frameSpectrum = mBlockSpecMag[(read + s) % S];
            for (long long k = lo; k < hi; ++k) frameSpectrum[k] = frameSpectrum[k] * 0.05f;
        }
    }
    return 0;
}

int DecoderSingleTone::ComputeStats()
{
    const int S = mSizeBlockCircularBuffer;
    // With a single slot H would be 0 and the reference below would divide by zero.
    if (S <= 1) return 0;
    const int H = S / 2;
    const int read = mReadPosInBlockCircularBuffer;
    double energyBlock = 0.0;
    for (int t = 0; t < H; ++t) {
        const float* frameSpectrum = mBlockSpecMag[(read + t) % S];
        for (int b = mBeginBin; b <= mEndBin; ++b) energyBlock += frameSpectrum[b];
    }
    // One reference serves all H blocks, so a loud block is not scaled down by its own level. It
    // is summed from the unpenalised bins; the penalties lower only a token's own ratio.
    const double reference = energyBlock / ((double)(mEndBin + 1 - mBeginBin) * (double)H);
    for (int t = 0; t < H; ++t) {
        const int p = (read + t) % S;
        for (int v = 0; v < mNumTokens; ++v) mEnergyRatios[v] = TokenEnergyRatio(mBlockSpecMag[p], v, reference, true);
        mBlockEnergyRatiosTokenIdx[p] = Globals::maxValueIdx(mEnergyRatios.data(), mNumTokens);
    }
    return 0;
}

// Each block has one vote, however clear its winner was. With S = 20 the first block is skipped
// and the other 9 vote.
int DecoderSingleTone::VoteForToken()
{
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    const int read = mReadPosInBlockCircularBuffer;
    std::fill(mTokenRepetitions.begin(), mTokenRepetitions.end(), 0);
    for (int i = SingleTone::voteSkipFrames(S); i < H; ++i) {
        const int token = mBlockEnergyRatiosTokenIdx[(read + i) % S];
        // Guards the index, since a slot may still hold -1.
        if (token >= 0 && token < mNumTokens) ++mTokenRepetitions[token];
    }
    return Globals::maxValueIdx(mTokenRepetitions.data(), mNumTokens);
}

// Returns -1 while fewer than H blocks are waiting, otherwise the decided token. The token is not
// added to mDecodedValues here, although the penalties for the next window depend on that list.
int DecoderSingleTone::AnalyzeToken(float* audioBuffer)
{
    StoreSpectrumInWriteSlot(audioBuffer);
    AdvanceBlockWrite();
    if (getSizeFilledBlockCircularBuffer() < mSizeBlockCircularBuffer / 2) return -1;
    DeReverbToken(deReverbBinLimit(), mFreqsBins.data());
    ComputeStats();
    const int max = VoteForToken();
    // Moved only after the vote, because the three steps above all locate the window by this
    // position.
    mReadPosInBlockCircularBuffer = NextTokenWindowReadPos();
    return max;
}

}  // namespace QEL
