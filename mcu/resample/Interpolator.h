// Sample-rate conversion by a ratio that may change as it goes, for a board:
// each output is a Kaiser-windowed sinc over the inputs around its position,
// the taps interpolated between the phases of a table the compiler computes
// (so it lies in read-only memory). For ratios near 1 (a sender's clock a few
// per cent off): the low-pass lies below 0.42 of the input rate, far above
// any band a message holds at an engine's rate. The output is aligned with
// the input: output m stands at input position p(m), p(0) = 0, each step
// the ratio of input to output samples then. Positions are fixed point, 32
// bits of a sample: no double precision, which this FPU lacks.
#ifndef QEL_MCU_INTERPOLATOR_H
#define QEL_MCU_INTERPOLATOR_H

#include <cstdint>

#include "Polyphase.h"

namespace QELR {

class Interpolator {
public:
    static constexpr int kTaps = 16;
    static constexpr int kPhaseBits = 6;
    static constexpr int kPhases = 1 << kPhaseBits;

    // `inputPerOutput` input samples per output sample.
    explicit Interpolator(double inputPerOutput);

    // A new ratio, reached linearly over the next `slew` outputs.
    void setStep(double inputPerOutput, int slew);
    // Takes one input sample; returns how many outputs it completed,
    // written to `out` (room for 2).
    int push(float sample, float* out);

private:
    struct Table {
        float taps[kPhases + 1][kTaps];
    };
    static constexpr Table makeTable();
    static const Table kTable;

    static constexpr int kFractionBits = 32;
    static int64_t fixed(double samples);

    float mHistory[2 * kTaps] = {};
    int mNext = 0;
    int64_t mPushed = 0;
    // In 2^-32 input samples: the next output's position, the step between
    // outputs, and the step it moves to by mStepChange per output.
    int64_t mPosition = 0;
    int64_t mStep;
    int64_t mTarget;
    int64_t mStepChange = 0;
};

constexpr Interpolator::Table Interpolator::makeTable()
{
    constexpr double kCutoff = 0.42;  // cycles per input sample
    Table table{};
    for (int q = 0; q <= kPhases; ++q) {
        double taps[kTaps] = {};
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            // The taps of PolyphaseDesign's prototype, kTaps long here.
            const double t = (double)(j - kTaps / 2 + 1) - (double)q / kPhases;
            const double half = kTaps / 2.0, u = t / half;
            const double window = t <= -half || t >= half
                                      ? 0.0
                                      : PolyphaseDesign::besselI0(6.0 * PolyphaseDesign::root(1.0 - u * u)) /
                                            PolyphaseDesign::besselI0(6.0);
            const double x = 2.0 * PolyphaseDesign::kPi * kCutoff * t;
            taps[j] = window * (t == 0.0 ? 1.0 : PolyphaseDesign::sine(x) / x);
            sum += taps[j];
        }
        // Each phase passes 0 Hz unchanged.
        for (int j = 0; j < kTaps; ++j) table.taps[q][j] = (float)(taps[j] / sum);
    }
    return table;
}

}  // namespace QELR

#endif  // QEL_MCU_INTERPOLATOR_H
