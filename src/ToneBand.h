// The multi-tone plans and the arithmetic of their tones, free of any
// process-wide state: the plan table, the token-to-tone-pair table, the tone
// grids on the analysis bins of a rate, the per-position shift and the
// loudness of the tones. Everything a band needs is given to it; Globals
// keeps the process-wide settings and forwards its plan functions here.
#ifndef QEL_TONEBAND_H
#define QEL_TONEBAND_H

namespace QEL {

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
// cycles through three steps with the message position.
struct MultiTonePlan {
    int number;  // ToneBand::PlanNumber, the mode the decoders report
    // Hz near which tone 0 lies (the custom plan: its default base).
    float firstFreq;
    // Hz between neighbouring tones; 0: three position shifts, so that the
    // tokens of three successive positions use interleaved grids.
    float toneDistanceHz;
    // Shift per position in bins of a 2048-point window at 44100 Hz (the
    // custom plan: its default separation + 2).
    int shiftBins;
    int numTones;
    int numTokens;
    ToneLoudness loudness;
    ToneGrid grid;
    // Whether the separation and the base are the caller's (ToneBand::custom).
    bool custom;
};

// A plan as one encoder or decoder uses it: its first frequency and the
// shift derived from the analysis window it was built for.
class ToneBand {
public:
    // The plans, by the number the decoders report (Globals::DECODING_MODE).
    enum PlanNumber { AudiblePlan = 0, NonAudiblePlan = 1, CompressionPlan = 2, CustomPlan = 3, PhonePlan = 4 };
    static constexpr int numPlans = 5;
    // Every plan's token is a pair of its nine tones; 32 pairs are tokens.
    static constexpr int numTones = 9;
    static constexpr int numTokens = 32;
    // The message positions sent unshifted: the two front-door tokens.
    static constexpr int unshiftedPositions = 2;

    // The row of plan `number`; the custom row for any other value.
    static const MultiTonePlan& plan(int number);
    // The band of plan `number` for an analysis window of `windowSize`
    // samples (the custom plan with its default base and separation).
    static ToneBand ofPlan(int number, int windowSize);
    // A custom band: its lowest tone near `baseFreq` Hz, its shift
    // `separation` + 2 bins of a 2048-point window at 44100 Hz.
    static ToneBand custom(float baseFreq, int separation, int windowSize);
    // A band whose shift is already known, in bins of its window and in Hz.
    ToneBand(const MultiTonePlan& plan, int shiftBins, float shiftFreq, float firstFreq);

    // The same band with its lowest tone near `firstFreq` Hz instead.
    ToneBand withFirstFreq(float firstFreq) const;

    int planNumber() const { return mPlan->number; }
    const MultiTonePlan& row() const { return *mPlan; }
    int shiftBins() const { return mShiftBins; }
    float shiftFreq() const { return mShiftFreq; }
    float firstFreq() const { return mFirstFreq; }
    float toneDistanceHz() const;

    // Frequency of tone `idx`, on the bin grid of `samplingRate` / `windowSize`.
    float tone(int idx, float samplingRate, int windowSize) const;
    // Frequencies of the two tones of token `token`.
    void pairFreqs(int token, float samplingRate, int windowSize, float* freqs) const;
    // Gains of the two tones of token `token`.
    void loudness(int token, float* gains) const;
    // Frequency shift in Hz of the token at message position `position` in a
    // sender with analysis window `windowSize`: the band's shift scaled to
    // the 2048-point window, so the shift is the same in Hz at every rate.
    float positionShift(int position, int windowSize) const;

    // The two tones of `token` (0 and 1 for a value outside the tokens).
    static void tonesOfToken(int token, int* tones);
    // The token of two tones in either order; -1 for no token.
    static int tokenOfTones(int tone1, int tone2);
    // Tone `idx` of a grid that starts near `firstFreq` and steps by
    // `distanceHz`, both rounded to whole bins of the analysis grid.
    static float binGridTone(float firstFreq, float distanceHz, int idx, float samplingRate, int windowSize);

private:
    const MultiTonePlan* mPlan;
    int mShiftBins;    // per position, in bins of the engine's window
    float mShiftFreq;  // the same against the 44100 Hz reference, Hz
    float mFirstFreq;
};

}  // namespace QEL

#endif  // QEL_TONEBAND_H
