/*
 * Decodes messages whose tokens are pairs of tones, on one or several tone plans. The constructor
 * turns each band into a Plan of spectrum bins and fixes which bins the block slots keep. During
 * the start search AnalyzeStartTokens stores a frame, ranks the tones of each plan and looks for
 * the start pattern, and OnStartFound makes the plan that matched the active one. AnalyzeToken
 * then stores frames until half the ring is filled from that plan's read position, and DecideToken
 * lets those frames vote. The plans share the stored frames, the write position and the scratch
 * vectors, so a measurement holds only until the next one.
 */
#include "DecoderMultiTone.h"

#include <algorithm>
#include <cmath>

#include "Globals.h"
#include "SpectralAnalysis.h"

namespace QEL {

namespace MultiTone {

// Sorts a copy of the ratios from strongest to weakest and carries the tone indices along: ratios
// 3, 9, 5 give the order 1, 2, 0. The strict comparison leaves equal ratios in index order, and
// since a comparison with NaN is false, a row of NaN keeps its order too.
void rankTones(const float* ratios, int numTones, float* sorted, int* order)
{
    for (int i = 0; i < numTones; ++i) {
        sorted[i] = ratios[i];
        order[i] = i;
    }
    for (int c = 0; c < numTones - 1; ++c)
        for (int d = 0; d < numTones - 1 - c; ++d)
            if (sorted[d + 1] > sorted[d]) {
                std::swap(sorted[d], sorted[d + 1]);
                std::swap(order[d], order[d + 1]);
            }
}

// The first tone must fill the first half of the S slots from `read`, the second tone the second
// half. With S = 20 and tol = 2, the first must be strongest in 8 of 10 slots, and the second
// strongest or runner-up in 6 of the other 10. The looser second half still matches while a
// ringing first tone stays on top.
bool startPatternFound(const int* strongest, const int* second, int read, int S, int tol, int firstTone, int secondTone)
{
    const int H = S / 2;
    // Slots are walked with a wrapping index: this runs on every idle frame.
    int p = read % S;
    int c1 = 0;
    for (int j = 0; j < H; ++j) {
        if (strongest[p] == firstTone) ++c1;
        if (++p == S) p = 0;
    }
    if (c1 < H - tol) return false;
    int c2 = 0;
    for (int j = H; j < S; ++j) {
        if (strongest[p] == secondTone || second[p] == secondTone) ++c2;
        if (++p == S) p = 0;
    }
    return c2 >= H - 2 * tol;
}

}  // namespace MultiTone

namespace {

// Whether the three bins of a tone at `bin` lie among the `count` bins kept
// from `first` on.
bool binsKept(long long bin, int first, int count) { return bin - 1 >= first && bin + 1 < (long long)first + count; }

}  // namespace

// The steps depend on each other: BuildPlan needs mFreq2Bin, KeepListenedBins needs the bins of
// every plan, and the in-spectrum flags and the small slots need the kept range. `bands` must not
// be empty, and its first row sets the token and tone counts for all plans.
DecoderMultiTone::DecoderMultiTone(float samplingRate, int buffSize, int windowSize, const std::vector<ToneBand>& bands,
                                   Footprint footprint)
    : Decoder(samplingRate, buffSize, windowSize, bands.front().row().numTokens, bands.front().row().numTones,
              footprint),
      mActivePlan(0),
      mEnergy(mNumTones),
      mEnergyRatios(mNumTones),
      mEnergyRatiosSorted(mNumTones),
      mEnergyRatiosIdx(mNumTones),
      mBlockEnergyRatiosMaxToneIdx(mSizeBlockCircularBuffer, -1),
      mBlockEnergyRatiosSecondToneIdx(mSizeBlockCircularBuffer, -1),
      mToneRepetitions(mNumTones, 0),
      mShiftedBins(mNumTones),
      mShiftedInSpectrum(mNumTones)
{
    // Bins per Hz: an FFT of 2048 at 44100 Hz gives about 0.0464, so 10 kHz falls near bin 464.
    mFreq2Bin = (float)mFftSize / mSampleRate;
    mPlans.reserve(bands.size());
    for (const ToneBand& band : bands) mPlans.emplace_back(band);
    const bool severalPlans = bands.size() > 1;
    for (Plan& plan : mPlans) BuildPlan(plan, severalPlans);
    // With several plans the mode stays as the base class set it until OnStartFound knows which
    // plan was heard.
    if (!severalPlans) mDecodingMode = mPlans[0].mode;
    KeepListenedBins();
    for (Plan& plan : mPlans)
        for (int i = 0; i < mNumTones; ++i)
            plan.toneInSpectrum[i] = binsKept(plan.freqsBins[i], mFirstKeptBin, mKeptBins);
    if (mFootprint == Footprint::Small) LayOutToneSlots();
}

// Gives each plan, tone and shift its own run of bins within a slot. With nine tones and three
// bins a run, a plan takes 81 floats: tone 2 at shift 1 is entry 7 and starts at float 21, and the
// second plan starts at float 81.
void DecoderMultiTone::LayOutToneSlots()
{
    int floats = 0;
    for (Plan& plan : mPlans) {
        plan.toneSlots.resize(3 * (size_t)mNumTones);
        for (int& slot : plan.toneSlots) {
            slot = floats;
            floats += mSizeTokenBinAnal;
        }
    }
    SetSlotFloats(floats);
    mBlockBandEnergy.assign((size_t)mSizeBlockCircularBuffer * mPlans.size(), 0.0f);
}

// Fills the slot at the write position without moving it, so the caller has to advance once per
// frame. A small decoder stores every shift because the shift a token needs depends on mDecoding
// when its window is decided, after the full spectrum is gone.
void DecoderMultiTone::StoreFrame(const float* frame)
{
    StoreSpectrumInWriteSlot(frame);
    if (mFootprint == Footprint::Full) return;
    // The three bins of every tone at every shift, a bin outside those kept
    // (outside the spectrum) as silence, as ToneSum reads them; and the
    // band's energy, in the order a window sums it.
    const int p = mWritePosInBlockCircularBuffer % mSizeBlockCircularBuffer;
    const float* spectrum = mSpectralAnalysis->mSpecMag;
    float* slot = mBlockSpecMag[p];
    for (size_t k = 0; k < mPlans.size(); ++k) {
        const Plan& plan = mPlans[k];
        for (int j = 0; j < mNumTones; ++j)
            for (int o = 0; o < 3; ++o) {
                // A tone at bin 200 with a shift of 2 and one bin to either side gives runs
                // starting at bins 199, 201 and 203. WindowToneSum finds them by the same index, 3
                // * j + shift, so both must change together.
                const long long first = plan.freqsBins[j] + (long long)o * plan.band.shiftBins() - mBinWidth;
                float* out = slot + plan.toneSlots[3 * (size_t)j + o];
                for (int n = 0; n < mSizeTokenBinAnal; ++n) {
                    const long long bin = first + n;
                    out[n] = bin >= mFirstKeptBin && bin < (long long)mFirstKeptBin + mKeptBins ? spectrum[bin] : 0.0f;
                }
            }
        // In single precision: the board's FPU has no other.
        float energy = 0.0f;
        for (int b = plan.bandFirst; b <= plan.bandLast; ++b) energy += spectrum[b];
        mBlockBandEnergy[(size_t)p * mPlans.size() + k] = energy;
    }
}

// All slots share one range, so it runs from the lowest to the highest bin of all the plans,
// including the gaps between them.
void DecoderMultiTone::KeepListenedBins()
{
    // Every plan's band and its tones with the largest position shift, one
    // bin to either side: the only bins the decisions read.
    long long first = mSpecSize, last = -1;
    for (const Plan& plan : mPlans) {
        first = std::min<long long>(first, plan.bandFirst);
        last = std::max<long long>(last, plan.bandLast);
        for (int bin : plan.freqsBins) {
            first = std::min<long long>(first, (long long)bin - mBinWidth);
            last = std::max<long long>(last, (long long)bin + 2LL * plan.band.shiftBins() + mBinWidth);
        }
    }
    first = std::max<long long>(first, 0);
    last = std::min<long long>(last, mSpecSize - 1);
    // When no listened bin lies in the spectrum, bin 0 alone is kept so that the range is never
    // empty; a single bin cannot hold a tone's three, so the tones take the checked path of
    // ToneSum.
    if (first > last) first = last = 0;
    KeepBins((int)first, (int)last);
}

DecoderMultiTone::~DecoderMultiTone() = default;

// Computes the parts of a plan that follow from its band; the constructor fills toneInSpectrum
// later, once the kept range is known.
void DecoderMultiTone::BuildPlan(Plan& plan, bool ownReadPosition)
{
    const int T = mNumTones;
    const int S = mSizeBlockCircularBuffer;
    const int mode = plan.band.planNumber();
    plan.mode = mode;
    plan.freqsBins.resize(T);
    plan.toneInSpectrum.resize(T);
    for (int i = 0; i < T; ++i) {
        const float f = plan.band.tone(i, mSampleRate, mWindowSize);
        plan.freqsBins[i] = Globals::binFromFreq(f, mFreq2Bin);
    }
    plan.beginBin = plan.freqsBins[0];
    plan.endBin = plan.freqsBins[T - 1];
    // The width counts the unclamped band, so bins beyond the spectrum lower the mean as silence
    // would: a band of 20 bins with 10 inside the spectrum is still divided by 20.
    plan.bandWidth = (long long)plan.endBin - plan.beginBin + 1;
    // Bins outside the spectrum read as silence: clamping the band drops
    // only zeros from its sum.
    plan.bandFirst = std::max(plan.beginBin, 0);
    plan.bandLast = std::min(plan.endBin, mSpecSize - 1);

    // The four plans share one pair table.
    ToneBand::tonesOfToken(idxFrontDoorToken1, plan.idxTonesFrontDoorToken1);
    ToneBand::tonesOfToken(idxFrontDoorToken2, plan.idxTonesFrontDoorToken2);

    // No tone has index -1, so slots that have not been ranked yet cannot count towards a start
    // pattern.
    plan.blockEnergyRatiosTokenIdx1.assign(S, -1);
    plan.blockEnergyRatiosTokenIdx2.assign(S, -1);
    plan.blockEnergyRatiosTokenIdx3.assign(S, -1);
    plan.blockEnergyRatiosTokenIdx4.assign(S, -1);
    plan.blockTokenStatistics.assign(S, sTokenProbs());
    // Plans searched side by side each move their own read position, which the array holds for
    // modes 0 to 2; a lone plan uses the common one. The pointer leads into this object and stays
    // valid because decoders cannot be copied.
    const bool ownReadPos = ownReadPosition && mode >= 0 && mode < kNumListenedPlans;
    plan.readPos = ownReadPos ? &mReadPosInBlockCircularBufferArray[mode] : &mReadPosInBlockCircularBuffer;
}

DecoderMultiTone::Plan* DecoderMultiTone::PlanFor(int mode)
{
    for (Plan& plan : mPlans)
        if (plan.mode == mode) return &plan;
    return nullptr;
}

// Sums the bins around `bin` and leaves them in mEvalToneMags. With the kept range starting at 150
// and one bin to either side, bin 200 reads kept[49] to kept[51]. `inKept` drops the range checks,
// so it may be true only when binsKept holds for that bin, or the read leaves the slot.
float DecoderMultiTone::ToneSum(const float* kept, long long bin, bool inKept)
{
    // `kept` holds the kept bins, mFirstKeptBin first; bins outside them lie
    // outside the spectrum too, and read as silence.
    const long long first = bin - mBinWidth - mFirstKeptBin;
    if (inKept) {
        for (int n = 0; n < mSizeTokenBinAnal; ++n) mEvalToneMags[n] = kept[first + n];
    } else {
        for (int n = 0; n < mSizeTokenBinAnal; ++n) {
            const long long k = first + n;
            mEvalToneMags[n] = k >= 0 && k < mKeptBins ? kept[k] : 0.0f;
        }
    }
    return Globals::sum(mEvalToneMags, mSizeTokenBinAnal);
}

// ---------------------------------------------------------------------------
// Start search

void DecoderMultiTone::MeasureStartTokens(Plan& plan)
{
    // Reads the spectrum of the last transform rather than a slot, since small slots have another
    // layout. The offset makes index 0 the first kept bin, as ToneSum expects.
    const float* frameSpectrum = mSpectralAnalysis->mSpecMag + mFirstKeptBin;
    float band = 0.0f;
    for (int b = plan.bandFirst; b <= plan.bandLast; ++b) band += frameSpectrum[b - mFirstKeptBin];
    const float energyBlock = band / (float)plan.bandWidth;
    for (int j = 0; j < mNumTones; ++j) {
        const float s = ToneSum(frameSpectrum, plan.freqsBins[j], plan.toneInSpectrum[j]);
        // Decibels of the tone's mean bin over the band's mean bin: a sum of 24 over three bins in
        // a band of mean 2 gives 8 / 2 = 4, about 12 dB. A zero sum in a band with energy gives
        // minus infinity and ranks last.
        mEnergyRatios[j] = (float)(20.0 * log10((double)s / (double)mSizeTokenBinAnal / (double)energyBlock));
    }
}

// Reads the first four ranks, so a plan needs at least four tones. SearchStart uses the first two.
void DecoderMultiTone::RankInSlot(Plan& plan, int slot)
{
    MultiTone::rankTones(mEnergyRatios.data(), mNumTones, mEnergyRatiosSorted.data(), mEnergyRatiosIdx.data());
    plan.blockEnergyRatiosTokenIdx1[slot] = mEnergyRatiosIdx[0];
    plan.blockEnergyRatiosTokenIdx2[slot] = mEnergyRatiosIdx[1];
    plan.blockEnergyRatiosTokenIdx3[slot] = mEnergyRatiosIdx[2];
    plan.blockEnergyRatiosTokenIdx4[slot] = mEnergyRatiosIdx[3];
}

// Tests one position for each new frame. A miss moves the read position on by one slot, so the
// pattern slides over the ring; a hit moves it to the first token window, ready for DecideToken.
bool DecoderMultiTone::SearchStart(Plan& plan)
{
    const int S = mSizeBlockCircularBuffer;
    int& read = *plan.readPos;
    if (FilledBlocksFrom(read) < S - 1) return false;
    if (MultiTone::startPatternFound(plan.blockEnergyRatiosTokenIdx1.data(), plan.blockEnergyRatiosTokenIdx2.data(),
                                     read, S, mnToleranceFrames, plan.idxTonesFrontDoorToken1[0],
                                     plan.idxTonesFrontDoorToken2[0])) {
        read = AnchorTokenWindows();
        return true;
    }
    read = (read + 1) % S;
    return false;
}

// Returns the 1-based number of the plan whose start was found, or 0. A hit ends the loop at once,
// so an earlier plan wins and the later ones neither rank this frame nor move their read
// positions. The write position moves once, however many plans there are.
int DecoderMultiTone::AnalyzeStartTokens(float* audioBuffer)
{
    StoreFrame(audioBuffer);
    // The first plan ranks the frame in its own slot; once the write
    // position has moved, the later plans rank it in the slot after it.
    for (size_t k = 0; k < mPlans.size(); ++k) {
        Plan& plan = mPlans[k];
        MeasureStartTokens(plan);
        RankInSlot(plan, mWritePosInBlockCircularBuffer % mSizeBlockCircularBuffer);
        if (k == 0) AdvanceBlockWrite();
        if (SearchStart(plan)) return (int)k + 1;
    }
    return 0;
}

// Turns the 1-based result of AnalyzeStartTokens into an index: 2 selects mPlans[1], which
// AnalyzeToken then follows.
void DecoderMultiTone::OnStartFound(int r)
{
    mActivePlan = r - 1;
    mDecodingMode = mPlans[mActivePlan].mode;
}

// ---------------------------------------------------------------------------
// Token decisions

void DecoderMultiTone::MeasureWindow(Plan& plan)
{
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    const int read = *plan.readPos;

    // One mean over the whole window serves every slot in it, unlike the start search, where each
    // frame is measured against its own band. A loud slot thus keeps its weight in the ratios.
    const double mean = WindowBandEnergy(plan, read) / ((double)plan.bandWidth * (double)H);

    // mDecoding values 0, 1, 2, 3 give offsets of 0, 1, 2 and 0 shifts, so successive values look
    // for the same tones on different bins.
    const long long offset = (long long)(mDecoding % 3) * plan.band.shiftBins();
    for (int j = 0; j < mNumTones; ++j) {
        mShiftedBins[j] = plan.freqsBins[j] + offset;
        mShiftedInSpectrum[j] = binsKept(mShiftedBins[j], mFirstKeptBin, mKeptBins);
    }

    int p = read % S;
    for (int i = 0; i < H; ++i) {
        for (int j = 0; j < mNumTones; ++j) {
            const float s = WindowToneSum(plan, p, j);
            // This energy feeds only the received volume; the ranking below uses the ratios.
            mEnergy[j] = (float)((double)s * (double)mSpecSize / (double)(float)H);
            mEnergyRatios[j] = (float)(20.0 * log10(((double)s / 3.0) / mean));
        }
        const int m1 = Globals::maxValueIdx(mEnergyRatios.data(), mNumTones);
        const int m2 = Globals::secondValueIdx(mEnergyRatios.data(), mNumTones);
        mBlockEnergyRatiosMaxToneIdx[p] = m1;
        mBlockEnergyRatiosSecondToneIdx[p] = m2;
        sTokenProbs& stats = plan.blockTokenStatistics[p];
        stats.idxToneMax = m1;
        stats.idxToneSecond = m2;
        stats.energyRatioToneMax = mEnergyRatios[m1];
        stats.energyRatioToneSecond = mEnergyRatios[m2];
        stats.energyToken = mEnergy[m1] + mEnergy[m2];
        if (++p == S) p = 0;
    }
}

double DecoderMultiTone::WindowBandEnergy(const Plan& plan, int read) const
{
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    double energy = 0.0;
    int p = read % S;
    for (int t = 0; t < H; ++t) {
        if (mFootprint == Footprint::Small) {
            // The plan's index comes from its address, so `plan` has to be an element of mPlans
            // and not a copy.
            energy += mBlockBandEnergy[(size_t)p * mPlans.size() + (size_t)(&plan - mPlans.data())];
        } else {
            const float* frameSpectrum = mBlockSpecMag[p];
            for (int b = plan.bandFirst; b <= plan.bandLast; ++b) energy += frameSpectrum[b - mFirstKeptBin];
        }
        if (++p == S) p = 0;
    }
    return energy;
}

// Both layouts yield the same three bins, silence outside the kept range included, and add them
// with the same function. The small layout ignores mShiftedBins, as its runs were shifted when
// stored.
float DecoderMultiTone::WindowToneSum(const Plan& plan, int p, int j)
{
    if (mFootprint == Footprint::Full) return ToneSum(mBlockSpecMag[p], mShiftedBins[j], mShiftedInSpectrum[j]);
    const float* bins = mBlockSpecMag[p] + plan.toneSlots[3 * (size_t)j + (size_t)(mDecoding % 3)];
    std::copy_n(bins, mSizeTokenBinAnal, mEvalToneMags);
    return Globals::sum(mEvalToneMags, mSizeTokenBinAnal);
}

// Each of the H slots votes for its two strongest tones, and the two tones with the most votes
// make the token, so a few disturbed slots do not change it. At the end the read position moves to
// the next window; a second call would therefore decide another token.
int DecoderMultiTone::DecideToken(Plan& plan)
{
    const int S = mSizeBlockCircularBuffer;
    const int H = S / 2;
    const int read = *plan.readPos;
    MeasureWindow(plan);

    std::fill(mToneRepetitions.begin(), mToneRepetitions.end(), 0);
    int p = read % S;
    for (int i = 0; i < H; ++i) {
        ++mToneRepetitions[mBlockEnergyRatiosMaxToneIdx[p]];
        ++mToneRepetitions[mBlockEnergyRatiosSecondToneIdx[p]];
        sTokenProbs& stats = plan.blockTokenStatistics[p];
        stats.idxToken = ToneBand::tokenOfTones(stats.idxToneMax, stats.idxToneSecond);
        stats.energyRatioToken = (stats.energyRatioToneMax + stats.energyRatioToneSecond) * 0.5f;
        if (++p == S) p = 0;
    }
    const int max1 = Globals::maxValueIdx(mToneRepetitions.data(), mNumTones);
    const int max2 = Globals::secondValueIdx(mToneRepetitions.data(), mNumTones);
    const int max = ToneBand::tokenOfTones(max1, max2);

    float prob = 0.0f;
    float energy = 0.0f;
    p = read % S;
    for (int i = 0; i < H; ++i) {
        const sTokenProbs& stats = plan.blockTokenStatistics[p];
        // Only slots whose own pair gives the winning token add to the sums, yet the sums are
        // divided by all H slots. If 7 of 10 agree at 12 dB, the figure is 8.4, so disagreement
        // lowers the confidence.
        if (stats.idxToken == max) {
            prob += stats.energyRatioToken;
            energy += stats.energyToken;
        }
        if (++p == S) p = 0;
    }
    mConfidenceEnergyRatios += prob / (float)H;
    mReceivedQelsVolume += energy / (float)H;
    // The H slots cast 2 * H votes. With S = 20, tones that got 9 and 7 votes give 16 / 20 = 0.8,
    // and full agreement gives 1.
    mConfidenceRepetitions += ((float)mToneRepetitions[max1] + (float)mToneRepetitions[max2]) / (float)S;

    *plan.readPos = NextTokenWindowReadPos();
    return max;
}

// Stores the frame in any case and returns -1 until the H slots that MeasureWindow reads are
// filled.
int DecoderMultiTone::AnalyzeTokenOf(Plan& plan, float* audioBuffer)
{
    StoreFrame(audioBuffer);
    AdvanceBlockWrite();
    if (FilledBlocksFrom(*plan.readPos) < mSizeBlockCircularBuffer / 2) return -1;
    return DecideToken(plan);
}

// ---------------------------------------------------------------------------
// Virtual and per-plan entry points

int DecoderMultiTone::AnalyzeToken(float* audioBuffer) { return AnalyzeTokenOf(mPlans[mActivePlan], audioBuffer); }

// A mode this decoder has no plan for returns -1 without storing the frame, the same value as a
// window that is not full yet.
int DecoderMultiTone::AnalyzeToken(float* audioBuffer, int mode)
{
    Plan* plan = PlanFor(mode);
    return plan ? AnalyzeTokenOf(*plan, audioBuffer) : -1;
}

int DecoderMultiTone::ComputeStatsStartTokens() { return ComputeStatsStartTokens(mPlans[mActivePlan].mode); }

// Leaves the ratios of the last transformed frame in mEnergyRatios without ranking them or moving
// a position.
int DecoderMultiTone::ComputeStatsStartTokens(int mode)
{
    Plan* plan = PlanFor(mode);
    if (!plan) return -1;
    MeasureStartTokens(*plan);
    return 0;
}

int DecoderMultiTone::ComputeStats() { return ComputeStats(mPlans[mActivePlan].mode); }

// Measures the window at the plan's read position without voting or moving on. It does not check
// that the window is filled; AnalyzeTokenOf does that before it decides.
int DecoderMultiTone::ComputeStats(int mode)
{
    Plan* plan = PlanFor(mode);
    if (!plan) return -1;
    MeasureWindow(*plan);
    return 0;
}

}  // namespace QEL
