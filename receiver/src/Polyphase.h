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

// Taps per output sample (a multiple of four, half on each side).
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
// a cutoff of `fc` cycles per input sample, over `taps` taps.
constexpr double prototype(double t, double fc, int taps)
{
    const double half = taps / 2.0;
    if (t <= -half || t >= half) return 0.0;
    const double u = t / half;
    const double window = besselI0(kBeta * root(1.0 - u * u)) / besselI0(kBeta);
    const double x = 2.0 * kPi * fc * t;
    const double sinc = t == 0.0 ? 1.0 : sine(x) / x;
    return 2.0 * fc * sinc * window;
}

// The sum of taps[j] * window[j] over `taps` taps, four at a time (fused
// multiply-adds where the FPU has them).
template <int taps>
inline float dot(const float* t, const float* w)
{
    float a0 = 0.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    for (int j = 0; j < taps; j += 4) {
#if defined(__ARM_FEATURE_FMA)
        a0 = __builtin_fmaf(t[j], w[j], a0);
        a1 = __builtin_fmaf(t[j + 1], w[j + 1], a1);
        a2 = __builtin_fmaf(t[j + 2], w[j + 2], a2);
        a3 = __builtin_fmaf(t[j + 3], w[j + 3], a3);
#else
        a0 += t[j] * w[j];
        a1 += t[j + 1] * w[j + 1];
        a2 += t[j + 2] * w[j + 2];
        a3 += t[j + 3] * w[j + 3];
#endif
    }
    return (a0 + a1) + (a2 + a3);
}

}  // namespace PolyphaseDesign

// Every `Down` input samples become `Up` output samples, through `Taps`
// taps per output.
template <int Up, int Down, int Taps = PolyphaseDesign::kTaps>
class Polyphase {
public:
    static constexpr int kTaps = Taps;
    static_assert(Taps % 4 == 0, "four taps at a time");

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
    // The next output's position, mEmitted * Down, as input samples and a
    // phase in Up-ths of one (followed step by step: no division).
    int64_t mBase = 0;
    int mPhase = 0;
};

template <int Up, int Down, int Taps>
constexpr typename Polyphase<Up, Down, Taps>::Table Polyphase<Up, Down, Taps>::makeTable()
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
            taps[j] = PolyphaseDesign::prototype((double)(j - kTaps / 2 + 1) - (double)q / Up, fc, kTaps);
            sum += taps[j];
        }
        for (int j = 0; j < kTaps; ++j) table.taps[q][j] = (float)(taps[j] / sum);
    }
    return table;
}

template <int Up, int Down, int Taps>
const typename Polyphase<Up, Down, Taps>::Table Polyphase<Up, Down, Taps>::kTable =
    Polyphase<Up, Down, Taps>::makeTable();

template <int Up, int Down, int Taps>
int Polyphase<Up, Down, Taps>::push(float sample, float* out)
{
    mHistory[mNext] = sample;
    mHistory[mNext + kTaps] = sample;
    mNext = mNext + 1 == kTaps ? 0 : mNext + 1;
    ++mPushed;
    // Output m stands at input time m * Down / Up: its taps reach kTaps / 2
    // inputs past the one at or before it, so it is complete once those are in.
    int count = 0;
    while (mBase + kTaps / 2 < mPushed) {
        // Outputs leave as soon as they are complete, so the window is the
        // last kTaps inputs, which begin at mNext.
        out[count++] = PolyphaseDesign::dot<kTaps>(kTable.taps[mPhase], mHistory + mNext);
        ++mEmitted;
        mPhase += Down;
        while (mPhase >= Up) {
            mPhase -= Up;
            ++mBase;
        }
    }
    return count;
}

}  // namespace QELR

#endif  // QELR_POLYPHASE_H
