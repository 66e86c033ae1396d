// The floor laid over exact digital silence and over samples that are not
// finite. Exact zeros make every tone ratio of a frame 0/0, which the start
// search reads as the first start tone; after a stretch of silence a faint
// structured floor on the channel would then fire a start a token early.
// The floor is white noise at -120 dBFS, looked up by stream position so that
// the result does not depend on how the stream is cut into chunks.
#ifndef QELR_NOISEFLOOR_H
#define QELR_NOISEFLOOR_H

#include <cstdint>
#include <cstring>

namespace QELR {

class NoiseFloor {
public:
    // Replaces every exact zero and non-finite sample of samples[0..count),
    // which start at stream position `position` (which may be negative).
    static void fill(float* samples, int64_t count, int64_t position);
    // Whether a sample is a normal number, which fill leaves alone: a test
    // without branches, for loops the compiler vectorizes. Subnormals are
    // left to fill's own comparisons, which treat them as the floating-point
    // environment does (as zeros where it flushes them).
    static uint32_t leaves(float sample)
    {
        // Its exponent is neither none (a zero or a subnormal) nor all ones
        // (not finite): one more than it, carried out of the field, has a
        // bit set above the field's lowest.
        uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        return (uint32_t)(((bits + 0x00800000u) & 0x7f000000u) != 0);
    }
    // The floor's sample at stream position `position`.
    static float at(int64_t position);
    // Whether each value is drawn as it is needed (builds without the
    // table: boards), which makes laying the floor cost a draw per silent
    // sample: a history then lays it once, as samples enter, and not over
    // every stretch it hands out.
#if QELR_SMALL_CODE
    static const bool kDrawn = true;
#else
    static const bool kDrawn = false;
#endif
};

}  // namespace QELR

#endif  // QELR_NOISEFLOOR_H
