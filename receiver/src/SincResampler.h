// Sample-rate conversion by a ratio near 1 that may change as it goes: the
// resampling that reads the input at a sender's clock. Each output is a
// Kaiser-windowed sinc over the inputs around its position, its taps
// interpolated between the phases of a table. It passes up to 0.913 of half
// the rate within 0.3 dB and keeps what it folds back from above the rate's
// half 80 dB down, which is what a tone of a band up there needs, at a
// fraction of the cost of a general variable-rate converter. The output is
// aligned with the input: output m stands at input position p(m), p(0) = 0,
// each step the ratio of input to output samples then.
#ifndef QELR_SINC_RESAMPLER_H
#define QELR_SINC_RESAMPLER_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QELR {

class SincResampler {
public:
    static constexpr int kTaps = 48;
    static constexpr int kPhases = 128;

    // `inputPerOutput` input samples per output sample.
    explicit SincResampler(double inputPerOutput);

    // Converts the next `count` samples, appending what is ready to `out`
    // (an output waits for the inputs half the taps beyond it).
    void process(const float* samples, size_t count, std::vector<float>& out);
    // Ends the stream: the outputs still waiting, as if silence followed.
    void finish(std::vector<float>& out);
    // A new ratio, reached linearly over the next `slew` outputs.
    void setRatio(double inputPerOutput, size_t slew);
    // The outputs `count` more inputs complete at most, at ratios down to
    // `leastInputPerOutput`.
    static size_t most(size_t count, double leastInputPerOutput);

private:
    struct Table;
    static const Table& table();
    // One output from the inputs around mPosition.
    float at() const;
    void advance();

    // Inputs from mFirst on (before position 0: silence).
    std::vector<float> mInput;
    int64_t mFirst;
    double mPosition;  // of the next output, in input samples
    double mStep;
    double mTarget;
    double mStepChange;  // per output while slewing
    const Table* mTable;
};

}  // namespace QELR

#endif  // QELR_SINC_RESAMPLER_H
