#include "NoiseFloor.h"

#include <array>
#include <cmath>

namespace QELR {

namespace {

const int64_t kPeriod = 1 << 16;
// The generator: a fixed linear congruential one, the same on every
// platform, four draws per value.
const uint64_t kSeed = 0x51E1;
const uint64_t kMultiplier = 6364136223846793005ull;
const uint64_t kIncrement = 1442695040888963407ull;
// Four uniform draws have a variance of 1/3: their sum, centred and scaled,
// is noise of RMS 1e-6 close to Gaussian.
const double kScale = 1.7320508075688772 * 1e-6;
// The floor itself is never silence.
const float kNotSilence = 1e-9f;

int64_t indexOf(int64_t position) { return ((position % kPeriod) + kPeriod) % kPeriod; }

#if !QELR_SMALL_CODE
// Every value of a period, computed once in double precision.
const std::array<float, kPeriod>& table()
{
    static const std::array<float, kPeriod> floor = [] {
        std::array<float, kPeriod> t{};
        uint64_t state = kSeed;
        const auto unit = [&state] {  // [0, 1)
            state = state * kMultiplier + kIncrement;
            return (double)(state >> 11) / (double)(1ull << 53);
        };
        for (float& v : t) {
            v = (float)((unit() + unit() + unit() + unit() - 2.0) * kScale);
            if (v == 0.0f) v = kNotSilence;
        }
        return t;
    }();
    return floor;
}

struct Values {
    const std::array<float, kPeriod>& floor = table();
    float operator()(int64_t index) { return floor[(size_t)index]; }
};
#else
// Boards keep no table (256 KB of flash): each value is drawn as it is
// needed, the generator jumped to it, in single precision (within a few
// units in the last place of the table's).
struct Jump {
    uint64_t multiplier, increment;
};
// Steps of 2^k draws, k = 0 .. 17 (a period's draws).
struct Jumps {
    Jump by[18];
};
constexpr Jumps makeJumps()
{
    Jumps j{};
    Jump step{kMultiplier, kIncrement};
    for (Jump& jump : j.by) {
        jump = step;
        step = {step.multiplier * step.multiplier, step.multiplier * step.increment + step.increment};
    }
    return j;
}
constexpr Jumps kJumps = makeJumps();

// The values of a period from one place on, the generator following.
struct Values {
    int64_t next = 0;  // the index the state stands before
    uint64_t state = kSeed;

    float operator()(int64_t index)
    {
        if (index < next) {
            next = 0;
            state = kSeed;
        }
        for (uint64_t draws = 4 * (uint64_t)(index - next), k = 0; draws; draws >>= 1, ++k)
            if (draws & 1) state = kJumps.by[k].multiplier * state + kJumps.by[k].increment;
        float sum = 0.0f;
        for (int i = 0; i < 4; ++i) {
            state = state * kMultiplier + kIncrement;
            sum += (float)(uint32_t)(state >> 40) * (1.0f / 16777216.0f);
        }
        next = index + 1;
        const float v = (sum - 2.0f) * (float)kScale;
        return v == 0.0f ? kNotSilence : v;
    }
};
#endif

}  // namespace

float NoiseFloor::at(int64_t position) { return Values()(indexOf(position)); }

void NoiseFloor::fill(float* samples, int64_t count, int64_t position)
{
    // Nearly every block holds neither: looked for first.
    uint32_t clean = 1;
    for (int64_t i = 0; i < count; ++i) clean &= leaves(samples[i]);
    if (clean) return;
    Values values;
    int64_t index = indexOf(position);
    for (int64_t i = 0; i < count; ++i) {
        if (samples[i] == 0.0f || !std::isfinite(samples[i])) samples[i] = values(index);
        if (++index == kPeriod) index = 0;
    }
}

}  // namespace QELR
