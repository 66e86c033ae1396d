#include "NoiseFloor.h"

#include <array>
#include <cfloat>
#include <cmath>

namespace QELR {

namespace {

const int64_t kPeriod = 1 << 16;

// Noise of RMS 1e-6 close to Gaussian (the sum of four uniform draws) from
// a fixed linear congruential generator: the same on every platform, with
// no library function involved.
const std::array<float, kPeriod>& table()
{
    static const std::array<float, kPeriod> floor = [] {
        std::array<float, kPeriod> t{};
        uint64_t state = 0x51E1;
        const auto unit = [&state] {  // [0, 1)
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            return (double)(state >> 11) / (double)(1ull << 53);
        };
        // Four uniform draws have a variance of 1/3.
        const double scale = 1.7320508075688772 * 1e-6;
        for (float& v : t) {
            v = (float)((unit() + unit() + unit() + unit() - 2.0) * scale);
            if (v == 0.0f) v = 1e-9f;  // the floor itself is never silence
        }
        return t;
    }();
    return floor;
}

}  // namespace

float NoiseFloor::at(int64_t position)
{
    const int64_t index = ((position % kPeriod) + kPeriod) % kPeriod;
    return table()[(size_t)index];
}

void NoiseFloor::fill(float* samples, int64_t count, int64_t position)
{
    // Nearly every block holds neither: looked for first, in a loop without
    // branches that the compiler vectorizes.
    int clean = 1;
    for (int64_t i = 0; i < count; ++i) clean &= (samples[i] != 0.0f) & (std::fabs(samples[i]) <= FLT_MAX);
    if (clean) return;
    const std::array<float, kPeriod>& floor = table();
    int64_t index = ((position % kPeriod) + kPeriod) % kPeriod;
    for (int64_t i = 0; i < count; ++i) {
        if (samples[i] == 0.0f || !std::isfinite(samples[i])) samples[i] = floor[(size_t)index];
        if (++index == kPeriod) index = 0;
    }
}

}  // namespace QELR
