// The cheap detector that always runs: it reads the input once, at its own
// rate, and looks for the start of a message in every listened band at
// every sender clock within the search: the first start token is one pure
// tone (tone 0 of the band) for a token's time, the second another (tone 2)
// at the same clock. Engines run only where it sees such a candidate.
//
// Frames of N samples (half the engines' analysis window) follow each other
// without overlap. While nothing is heard only every third frame is
// transformed: a start token covers at least three whole frames, so one of
// them is always looked at; a frame holding a pure tone where a start tone
// may lie wakes the full analysis, which goes back over the frames kept.
#ifndef QELR_STARTDETECTOR_H
#define QELR_STARTDETECTOR_H

#include <cstdint>
#include <memory>
#include <vector>

#include "History.h"
#include "ToneBand.h"

namespace QEL {
class FftEngine;
}

namespace QELR {

class StartDetector {
public:
    struct Candidate {
        int band;       // index into the bands given
        double clock;   // the sender's clock ratio, estimated
        int64_t start;  // estimated input position of the message's first sample
        int64_t at;     // input position at which it was found
    };

    // Listens at `rate` Hz for `bands` (their tones as a sender at that rate
    // places them), for sender clocks within 1 +- `maxDrift`.
    StartDetector(int rate, const std::vector<QEL::ToneBand>& bands, double maxDrift);
    // Its frames at `rate` Hz: half the engines' analysis window.
    static int frameSizeFor(int rate);
    // The lowest tone 0 it hears a start at, at `rate` Hz, in Hz: the bin
    // nearest the tone needs a neighbour below it that is not the 0 Hz bin.
    static double lowestStartTone(int rate);
    ~StartDetector();
    StartDetector(const StartDetector&) = delete;
    StartDetector& operator=(const StartDetector&) = delete;

    // Takes every frame of `history` complete since the last call (frames
    // follow each other from input position 0); appends the candidates they
    // complete to `out`. The history must keep the last kHistory frames.
    void take(const History& history, std::vector<Candidate>& out);
    // Input samples taken into frames so far.
    int64_t analysed() const { return mFrames * mFrameSize; }
    // The longest a candidate lies behind the start of its message, in
    // input samples.
    int64_t latency() const { return (int64_t)(kHistory + 2) * mFrameSize; }
    // The farthest a candidate's start lies before the end of the input
    // taken when it is found, in input samples (the stretch a history must
    // keep for an engine to read from that start).
    int64_t farthestStart() const;
    int frameSize() const { return mFrameSize; }
    // Times a band's full analysis woke from its quick look, so far.
    int64_t wakes() const { return mWakes; }
    // The least reach over sender clocks a receiver gives its detector: the
    // nominal clock alone still reads audible senders 2 % off.
    static constexpr double kLeastSearch = 0.02;

private:
    // Frames kept: the start pattern spans seven.
    static const int kHistory = 8;

    // What one frame shows of one band, per candidate tone-0 bin k of the
    // search: linear ratios of the tone 0 at k and of the tone 2 at its
    // bin for the same clock.
    struct Features {
        int64_t frame = -1;                  // the frame measured, if any
        std::vector<double> tonal0, tonal2;  // tone over its neighbourhood
        std::vector<double> pure0, pure2;    // tone over every other peak of the band
        std::vector<float> power;            // the band's power spectrum, for interpolation
    };

    struct Band {
        double tone0, tone2;  // Hz
        int lo, hi;           // bins of the band's spectrum kept (search and neighbourhoods)
        std::vector<int> bins0, bins2;
        int prefixBins = 0;  // running maxima from below that measure reads: up to the highest tone 0 bin searched
        Features frames[kHistory];
        int64_t lastCandidate = -100;
        int64_t awakeUntil = -1;  // the last frame of its full analysis
    };

    void takeFrame(const History& history, std::vector<Candidate>& out);
    // Wakes the full analysis of a band at frame `frame`: back over the
    // frames kept, so that a start that woke it late is still seen whole.
    void wakeUp(const History& history, Band& band, int64_t frame);
    // The power spectrum of a frame into `power`, over the bands' bins.
    void transform(const History& history, int64_t frame, std::vector<float>& power);
    // samples[0..count) times the window from `offset` on, into
    // out[offset..]; whether the samples need no floor (NoiseFloor::leaves).
    uint32_t applyWindow(const float* samples, int64_t offset, int64_t count, float* out) const;
    // The power of bins a..b of a band's spectrum (a <= b + 1), those beyond
    // the band counting as none, from its prefix sums: for bins within kFar
    // of the band.
    struct Boxes {
        const double* sums;  // sums[i]: the power of the band's bins lo .. lo + i - 1
        int lo;
        int top;  // the highest bin b that needs no bound
        double operator()(int a, int b) const
        {
            b = std::min(b, top);
            return a > b ? 0.0 : sums[b - lo + 1] - sums[a - lo];
        }
    };
    // Those of `spectrum` over a band, in mSums.
    Boxes prefixSums(const Band& band, const std::vector<float>& spectrum);
    // mPrefixMax and mSuffixMax: the maxima of mBandP3[0..n) up to each of
    // the first `prefixes` and from each.
    void runningMaxima(int n, int prefixes);
    // The quick look at a frame's spectrum while nothing is heard: whether a
    // pure tone lies where a start tone may.
    bool glimpse(Band& band);
    void measure(Band& band, int64_t frame, const std::vector<float>& spectrum);
    bool wakes(const Band& band, int64_t frame) const;
    void search(int band, int64_t frame, std::vector<Candidate>& out);
    double clockAt(const Band& band, int k, int64_t firstFrame, int64_t lastFrame, bool tone2) const;
    // The power of bins k - 1 to k + 1 in a frame's features.
    static double tonePower(const Band& band, const Features& f, int k);
    // Whether the second tone of clock bin `n` rises in the three frames up
    // to frame i over the first token's frames (`gap` frames before them).
    bool secondRises(const Band& band, size_t n, int64_t i, int gap) const;
    // Where the first start token ends and the second begins, in input
    // samples, from the two tones' amplitudes in the frames before frame i.
    double tokenBoundary(const Band& band, int k0, int k2, int64_t i) const;
    static double windowShare(double share);
    Features& at(Band& band, int64_t frame) { return band.frames[frame % kHistory]; }
    const Features& at(const Band& band, int64_t frame) const { return band.frames[frame % kHistory]; }

    int mFrameSize;
    double mBinHz;
    double mTokenSamples;
    double mMaxDrift;
    std::unique_ptr<QEL::FftEngine> mFft;
    std::vector<float> mWindow;
    std::vector<float> mSpectrum;  // power of the frame being measured
    std::vector<double> mSums, mBandP3, mPrefixMax, mSuffixMax;
    std::vector<Band> mBands;
    int64_t mFrames;           // frames taken
    std::vector<float> mKept;  // power of a kept frame measured on a wake
    int64_t mWakes;
};

}  // namespace QELR

#endif  // QELR_STARTDETECTOR_H
