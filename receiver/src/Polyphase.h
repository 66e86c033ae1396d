// A small streaming resampler by a fixed rational ratio, for a phone line's
// 8000 Hz beside the engines' 11050 Hz: a Kaiser-windowed sinc low-pass
// below the lower rate's half, split into one phase per output position.
// Its coefficients are computed by the compiler, so they lie in read-only
// memory and nothing is computed at run time but the dot products; the
// state is a few dozen samples, kept in the object (no heap). The output is
// aligned with the input: output sample m stands at input time
// m * Down / Up, as a converter that accounts for its delay gives it.
#ifndef QELR_POLYPHASE_H
#define QELR_POLYPHASE_H

#include <cstdint>

namespace QELR {

namespace PolyphaseDesign {

// Taps per output sample (an even count, half on each side).
constexpr int kTaps = 40;
// The low-pass: its cutoff as a share of the lower rate's half, and the
// Kaiser window's beta (about 80 dB of stop band).
constexpr double kCutoff = 0.84;
constexpr double kBeta = 8.0;

// Compile-time sine, square root and Bessel function for the table.
constexpr double kPi = 3.14159265358979323846;
constexpr double sine(double x)
{
    while (x > kPi) x -= 2.0 * kPi;
    while (x < -kPi) x += 2.0 * kPi;
    double term = x, sum = x;
    for (int n = 1; n < 20; ++n) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}
constexpr double root(double x)
{
    if (x <= 0.0) return 0.0;
    double r = x > 1.0 ? x : 1.0;
    for (int i = 0; i < 60; ++i) r = 0.5 * (r + x / r);
    return r;
}
constexpr double besselI0(double x)
{
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
// The prototype at offset t input samples from the output's position, for
// a cutoff of `fc` cycles per input sample.
constexpr double prototype(double t, double fc)
{
    const double half = kTaps / 2.0;
    if (t <= -half || t >= half) return 0.0;
    const double u = t / half;
    const double window = besselI0(kBeta * root(1.0 - u * u)) / besselI0(kBeta);
    const double x = 2.0 * kPi * fc * t;
    const double sinc = t == 0.0 ? 1.0 : sine(x) / x;
    return 2.0 * fc * sinc * window;
}

}  // namespace PolyphaseDesign

// Every `Down` input samples become `Up` output samples.
template <int Up, int Down>
class Polyphase {
public:
    static constexpr int kTaps = PolyphaseDesign::kTaps;

    Polyphase() = default;

    // Takes one input sample; returns how many outputs it completed (0 or
    // more), written to `out`, which holds at least Up / Down + 1.
    int push(float sample, float* out);
    // Outputs emitted so far.
    int64_t emitted() const { return mEmitted; }

private:
    struct Table {
        float taps[Up][kTaps];
    };
    static constexpr Table makeTable();
    static const Table kTable;

    // The last kTaps inputs, twice over so that a window is contiguous.
    float mHistory[2 * kTaps] = {};
    int mNext = 0;
    int64_t mPushed = 0;
    int64_t mEmitted = 0;
};

template <int Up, int Down>
constexpr typename Polyphase<Up, Down>::Table Polyphase<Up, Down>::makeTable()
{
    // The cutoff below the lower rate's half, in cycles per input sample.
    const double fc = 0.5 * PolyphaseDesign::kCutoff * (Up < Down ? (double)Up / Down : 1.0);
    Table table{};
    for (int q = 0; q < Up; ++q) {
        // Output phase q stands q / Up of an input sample past a tap; each
        // phase is normalised to a gain of exactly 1 at 0 Hz.
        double taps[kTaps] = {};
        double sum = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            taps[j] = PolyphaseDesign::prototype((double)(j - kTaps / 2 + 1) - (double)q / Up, fc);
            sum += taps[j];
        }
        for (int j = 0; j < kTaps; ++j) table.taps[q][j] = (float)(taps[j] / sum);
    }
    return table;
}

template <int Up, int Down>
const typename Polyphase<Up, Down>::Table Polyphase<Up, Down>::kTable = Polyphase<Up, Down>::makeTable();

template <int Up, int Down>
int Polyphase<Up, Down>::push(float sample, float* out)
{
    mHistory[mNext] = sample;
    mHistory[mNext + kTaps] = sample;
    mNext = mNext + 1 == kTaps ? 0 : mNext + 1;
    ++mPushed;
    // Output m stands at input time m * Down / Up: its taps reach kTaps / 2
    // inputs past the one at or before it, so it is complete once those are in.
    int count = 0;
    for (;;) {
        const int64_t position = mEmitted * Down;
        const int64_t base = position / Up;
        if (base + kTaps / 2 >= mPushed) return count;
        // Outputs leave as soon as they are complete, so the window is the
        // last kTaps inputs, which begin at mNext.
        const float* window = mHistory + mNext;
        const float* taps = kTable.taps[position % Up];
        float acc = 0.0f;
        for (int j = 0; j < kTaps; ++j) acc += taps[j] * window[j];
        out[count++] = acc;
        ++mEmitted;
    }
}

}  // namespace QELR

#endif  // QELR_POLYPHASE_H
