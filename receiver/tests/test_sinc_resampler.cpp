#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "SincResampler.h"

using QELR::SincResampler;

namespace {

const double kPi = 3.14159265358979323846;

std::vector<float> tone(double cyclesPerSample, size_t count)
{
    std::vector<float> x(count);
    for (size_t n = 0; n < count; ++n) x[n] = (float)std::sin(2.0 * kPi * cyclesPerSample * (double)n);
    return x;
}

// `x` through a converter in pieces of the sizes given in turn, then its end.
std::vector<float> convert(SincResampler& converter, const std::vector<float>& x, const std::vector<size_t>& pieces)
{
    std::vector<float> out;
    size_t at = 0;
    for (size_t i = 0; at < x.size(); ++i) {
        const size_t n = std::min(pieces[i % pieces.size()], x.size() - at);
        converter.process(x.data() + at, n, out);
        at += n;
    }
    converter.finish(out);
    return out;
}

// The largest difference from the tone at the positions given, where the
// taps lie within the input.
double worst(const std::vector<float>& out, double cyclesPerSample, size_t inputs,
             const std::function<double(size_t)>& position)
{
    double most = 0.0;
    for (size_t m = 0; m < out.size(); ++m) {
        const double p = position(m);
        if (p < SincResampler::kTaps || p > (double)inputs - SincResampler::kTaps) continue;
        most = std::max(most, std::fabs((double)out[m] - std::sin(2.0 * kPi * cyclesPerSample * p)));
    }
    return most;
}

}  // namespace

TEST(SincResampler, ReadsAToneAtTheSendersClockUpToItsPassband)
{
    // Input per output sample, the tone in cycles per input sample, and how
    // close it comes out: up to 0.913 of half the rate within 0.3 dB.
    struct Case {
        double ratio, tone, within;
    };
    const Case cases[] = {{1.0, 0.05, 1e-4},  {1.003, 0.2, 1e-4}, {0.997, 0.35, 3e-4},  {1.02, 0.4, 2e-3},
                          {0.98, 0.45, 3e-2}, {1.06, 0.3, 1e-4},  {0.94, 0.4565, 4e-2}, {1.0 / 3.0, 0.1, 3e-4}};
    const size_t inputs = 20000;
    for (const Case& c : cases) {
        SincResampler converter(c.ratio);
        const std::vector<float> out = convert(converter, tone(c.tone, inputs), {4096});
        // Every output up to the input's end (to the rounding of the
        // positions summed), the first at position 0.
        EXPECT_NEAR((double)out.size(), std::ceil((double)inputs / c.ratio), 1.0) << c.ratio;
        EXPECT_LT(worst(out, c.tone, inputs, [&](size_t m) { return (double)m * c.ratio; }), c.within)
            << c.ratio << " " << c.tone;
    }
}

TEST(SincResampler, PiecesOfAnySizeGiveTheSameOutput)
{
    const std::vector<float> x = tone(0.3, 9000);
    SincResampler whole(1.013), pieces(1.013);
    const std::vector<float> once = convert(whole, x, {x.size()});
    EXPECT_EQ(convert(pieces, x, {1, 7, 0, 300, 1024, 47}), once);
}

TEST(SincResampler, ANewRatioIsReachedOverTheSlew)
{
    const double from = 1.0, to = 1.05, cycles = 0.01;
    const size_t inputs = 8000, before = 2000, slew = 1000;
    SincResampler converter(from);
    std::vector<float> out;
    const std::vector<float> x = tone(cycles, inputs);
    // Outputs 0 to `before`: each waits for the inputs half the taps past it.
    const size_t first = before + SincResampler::kTaps / 2 + 1;
    converter.process(x.data(), first, out);
    ASSERT_EQ(out.size(), before + 1);
    converter.setRatio(to, slew);
    converter.process(x.data() + first, inputs - first, out);
    // Output m stands at the sum of the steps before it; the step moves by
    // an equal part of the change per output over the slew.
    std::vector<double> position(out.size() + 1, 0.0);
    double step = from;
    for (size_t m = 1; m < position.size(); ++m) {
        position[m] = position[m - 1] + step;
        if (m > before && m <= before + slew) step = from + (to - from) * (double)(m - before) / (double)slew;
    }
    EXPECT_LT(worst(out, cycles, inputs, [&](size_t m) { return position[m]; }), 1e-4);
}
