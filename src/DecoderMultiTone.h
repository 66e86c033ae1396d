// The multi-tone decoding, written once for every plan: tone measurement on
// three bins against the mean of the plan's band, the search for the two
// start tokens, the per-window token votes with their confidence terms.
// A decoder listens for one plan (the four single-mode decoders) or for
// several at once (the all-modes decoder); each plan keeps its own tone
// bins, band, rankings, per-slot statistics and block read position, while
// the spectra in the block buffer are shared.
#ifndef QEL_DECODERMULTITONE_H
#define QEL_DECODERMULTITONE_H

#include <vector>

#include "Decoder.h"
#include "ToneBand.h"

namespace QEL {

namespace MultiTone {

// Sorts `ratios` in descending order into `sorted`, with the tone indices in
// `order`: a bubble sort that swaps neighbours only when the later value is
// strictly greater, so equal ratios keep the lower tone first and a ratio
// that is not a number never moves.
void rankTones(const float* ratios, int numTones, float* sorted, int* order);

// Start pattern over the S slots from `read`: the older half (S / 2 slots)
// led by `firstTone` in at least H - tol slots, and the newer S - H slots
// holding `secondTone` as strongest or second-strongest in at least H - 2 tol.
bool startPatternFound(const int* strongest, const int* second, int read, int S, int tol, int firstTone,
                       int secondTone);

}  // namespace MultiTone

class DecoderMultiTone : public Decoder {
public:
    // Listens for the plans of `bands` (searched in this order), whose tone
    // grids and position shifts are fixed now. With one band the decoder
    // reports its plan as its mode from the start.
    DecoderMultiTone(float samplingRate, int buffSize, int windowSize, const std::vector<ToneBand>& bands,
                     Footprint footprint = Footprint::Full);
    ~DecoderMultiTone() override;

    int AnalyzeStartTokens(float* audioBuffer) override;
    int AnalyzeToken(float* audioBuffer) override;
    int ComputeStatsStartTokens() override;
    int ComputeStats() override;

    // Per-plan forms for plan `mode` (a DECODING_MODE this decoder listens
    // for); they return -1 for any other mode.
    int ComputeStatsStartTokens(int mode);
    int AnalyzeToken(float* audioBuffer, int mode);
    int ComputeStats(int mode);

protected:
    struct Plan {
        explicit Plan(const ToneBand& band) : band(band) {}
        ToneBand band;
        int mode;
        std::vector<int> freqsBins;
        // Whether the three bins of a tone (unshifted) lie among the bins kept
        // (else some lie outside the spectrum).
        std::vector<unsigned char> toneInSpectrum;
        int beginBin;
        int endBin;
        // Number of bins of the reference band, the divisor of its mean.
        long long bandWidth;
        // The band clamped to the spectrum; empty when bandFirst > bandLast.
        int bandFirst;
        int bandLast;
        int idxTonesFrontDoorToken1[2];
        int idxTonesFrontDoorToken2[2];
        std::vector<int> blockEnergyRatiosTokenIdx1;
        std::vector<int> blockEnergyRatiosTokenIdx2;
        std::vector<int> blockEnergyRatiosTokenIdx3;
        std::vector<int> blockEnergyRatiosTokenIdx4;
        std::vector<sTokenProbs> blockTokenStatistics;
        // Block read position: the base's single one, or the plan's entry of
        // the per-plan array when several plans are listened for.
        int* readPos;
        // Small: where in a block slot the three bins of tone j at position
        // shift o (0 to 2) lie, at [3 * j + o].
        std::vector<int> toneSlots;
    };

    void OnStartFound(int r) override;

    Plan* PlanFor(int mode);
    void MeasureStartTokens(Plan& plan);
    void RankInSlot(Plan& plan, int slot);
    bool SearchStart(Plan& plan);
    int AnalyzeTokenOf(Plan& plan, float* audioBuffer);
    void MeasureWindow(Plan& plan);
    // Decides the token of the window at the plan's read position (whose H
    // blocks are stored), adds its confidence terms and moves to the next
    // window.
    int DecideToken(Plan& plan);

    std::vector<Plan> mPlans;
    // Plan of the message being received (index into mPlans).
    int mActivePlan;

    std::vector<float> mEnergy;
    std::vector<float> mEnergyRatios;
    std::vector<float> mEnergyRatiosSorted;
    std::vector<int> mEnergyRatiosIdx;
    std::vector<int> mBlockEnergyRatiosMaxToneIdx;
    std::vector<int> mBlockEnergyRatiosSecondToneIdx;
    std::vector<int> mToneRepetitions;

private:
    void BuildPlan(Plan& plan, bool ownReadPosition);
    // Keeps the bins the plans read (Decoder::KeepBins).
    void KeepListenedBins();
    // Small: lays out the block slots, each plan's tone bins in turn.
    void LayOutToneSlots();
    // Transforms the frame and stores what the decisions read of it in the
    // write slot.
    void StoreFrame(const float* frame);
    float ToneSum(const float* kept, long long bin, bool inKept);
    // The band's energy summed over the H blocks of a window from `read`.
    double WindowBandEnergy(const Plan& plan, int read) const;
    // The sum of the three bins of tone j at the shift of position
    // mDecoding in block slot p.
    float WindowToneSum(const Plan& plan, int p, int j);

    // Tone bins of the window being decided, with the token's shift.
    std::vector<long long> mShiftedBins;
    std::vector<unsigned char> mShiftedInSpectrum;
    // Small: each block slot's band energy, per plan (slot * plans + plan).
    std::vector<float> mBlockBandEnergy;
};

}  // namespace QEL

#endif  // QEL_DECODERMULTITONE_H
