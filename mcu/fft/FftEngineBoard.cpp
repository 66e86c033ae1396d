// The engine's FFT of our own, for boards with little RAM: the real
// transform of n points as a complex one of n/2 (radix 2, in place, its
// first two stages as one without multiplications) and a last pass that
// splits it into the real input's spectrum, with the twiddles in tables the
// compiler computes (read-only memory, shared by every length up to
// kMostLength). An engine's RAM is its one buffer: the n
// samples in, the n/2 + 1 (re, im) pairs out, in place. It computes the
// unscaled forward transform X[k] = sum_j x[j] e^(-2 pi i j k / n), as
// FFTW does.
#include <memory>
#include <utility>

#include "FftEngine.h"

namespace QEL {

namespace {

constexpr int kMostLength = 2048;
constexpr int kMostHalf = kMostLength / 2;

constexpr double kPi = 3.14159265358979323846;

constexpr double sine(double x)
{
    double term = x, sum = x;
    for (int n = 1; n < 24; ++n) {
        term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
        sum += term;
    }
    return sum;
}

constexpr double cosine(double x) { return sine(kPi / 2.0 - x); }

// The twiddles e^(-2 pi i k / size) of every stage of a complex transform
// of up to kMostHalf points, k = 0 .. size/2 - 1, the stage of size 2 first
// (so a smaller transform reads the same stages); and the quarter wave of
// the last pass, sin(2 pi k / kMostLength), k = 0 .. kMostLength / 4.
struct Tables {
    float stage[2 * kMostHalf];  // (cos, sin) pairs, stage of size s from s - 2 on
    float quarter[kMostLength / 4 + 1];
};

constexpr Tables makeTables()
{
    Tables t{};
    for (int size = 2; size <= kMostHalf; size *= 2)
        for (int k = 0; k < size / 2; ++k) {
            const double angle = 2.0 * kPi * k / size;
            t.stage[2 * (size / 2 - 1 + k)] = (float)cosine(angle);
            t.stage[2 * (size / 2 - 1 + k) + 1] = (float)sine(angle);
        }
    for (int k = 0; k <= kMostLength / 4; ++k) t.quarter[k] = (float)sine(2.0 * kPi * k / kMostLength);
    return t;
}

// Constant: the compiler puts it in flash (clang, whose constant evaluation
// stops earlier, fills it when the program starts).
const Tables kTables = makeTables();

// In-place complex FFT of `half` points (interleaved re, im), forward.
void complexTransform(float* z, int half)
{
    // Bit reversal.
    for (int i = 1, j = 0; i < half; ++i) {
        int bit = half >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(z[2 * i], z[2 * j]);
            std::swap(z[2 * i + 1], z[2 * j + 1]);
        }
    }
    if (half == 2) {
        const float br = z[2], bi = z[3];
        z[2] = z[0] - br;
        z[3] = z[1] - bi;
        z[0] += br;
        z[1] += bi;
        return;
    }
    // Stages of size 2 and 4 together: their twiddles are 1 and -i.
    for (int start = 0; start + 4 <= half; start += 4) {
        float* p = z + 2 * start;
        const float ar = p[0] + p[2], ai = p[1] + p[3], br = p[0] - p[2], bi = p[1] - p[3];
        const float cr = p[4] + p[6], ci = p[5] + p[7], dr = p[4] - p[6], di = p[5] - p[7];
        p[0] = ar + cr;
        p[1] = ai + ci;
        p[4] = ar - cr;
        p[5] = ai - ci;
        // d times -i
        p[2] = br + di;
        p[3] = bi - dr;
        p[6] = br - di;
        p[7] = bi + dr;
    }
    for (int size = 8; size <= half; size *= 2) {
        const int span = size / 2;
        const float* w = kTables.stage + 2 * (span - 1);
        for (int k = 0; k < span; ++k) {
            const float c = w[2 * k], s = w[2 * k + 1];
            for (int start = k; start < half; start += size) {
                float* a = z + 2 * start;
                float* b = a + 2 * span;
                // b * e^(-i theta), everything read before anything is
                // written.
                const float ar = a[0], ai = a[1], xr = b[0], xi = b[1];
                const float br = xr * c + xi * s;
                const float bi = xi * c - xr * s;
                b[0] = ar - br;
                b[1] = ai - bi;
                a[0] = ar + br;
                a[1] = ai + bi;
            }
        }
    }
}

}  // namespace

struct FftEngine::Impl {
    std::unique_ptr<float[]> buffer;  // n + 2 floats
};

FftEngine::FftEngine(int n) : mSize(n), mImpl(new Impl) { mImpl->buffer.reset(new float[(size_t)n + 2]()); }

FftEngine::~FftEngine() = default;

float* FftEngine::input() { return mImpl->buffer.get(); }

void FftEngine::forward()
{
    // The n real samples as n/2 complex ones z[j] = x[2j] + i x[2j+1].
    float* z = mImpl->buffer.get();
    const int n = mSize, half = n / 2;
    complexTransform(z, half);
    // X[k] = (Z[k] + conj Z[half-k]) / 2 - i e^(-2 pi i k / n) (Z[k] - conj Z[half-k]) / 2.
    const float z0r = z[0], z0i = z[1];
    z[0] = z0r + z0i;
    z[1] = 0.0f;
    z[n] = z0r - z0i;
    z[n + 1] = 0.0f;
    const int stride = kMostLength / n, quarter = kMostLength / 4;
    for (int k = 1; k <= half / 2; ++k) {
        const int m = half - k;
        const float ar = z[2 * k], ai = z[2 * k + 1];
        const float br = z[2 * m], bi = z[2 * m + 1];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai - bi);  // (Z[k] + conj Z[m]) / 2
        const float dr = 0.5f * (ai + bi), di = 0.5f * (br - ar);  // -i (Z[k] - conj Z[m]) / 2
        const float c = kTables.quarter[quarter - k * stride], s = kTables.quarter[k * stride];
        // e^(-i theta) (dr + i di)
        const float tr = dr * c + di * s;
        const float ti = di * c - dr * s;
        z[2 * k] = er + tr;
        z[2 * k + 1] = ei + ti;
        z[2 * m] = er - tr;
        z[2 * m + 1] = -(ei - ti);
    }
}

const float* FftEngine::output() const { return mImpl->buffer.get(); }

}  // namespace QEL
