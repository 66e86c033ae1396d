// Streaming sample-rate conversion through libsoxr, with carried filter
// state; its output is aligned with its input (soxr accounts for its delay).
// A variable converter, for ratios near 1 (SincResampler), changes its ratio
// smoothly as it goes. (Boards build another implementation, mcu/resample/,
// over small filters of their own.)
#ifndef QELR_RESAMPLER_H
#define QELR_RESAMPLER_H

#include <cstddef>
#include <memory>
#include <vector>

namespace QELR {

class Resampler {
public:
    // From `inputRate` to `outputRate` samples per second (any ratio);
    // a variable converter takes ratios up to `maxRatio` times that one.
    Resampler(double inputRate, double outputRate, bool variable = false, double maxRatio = 1.0);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Converts the next `count` samples; `out` receives what is ready (the
    // filter holds back some samples until more input arrives). Reuses
    // `out`'s storage.
    void process(const float* samples, size_t count, std::vector<float>& out);
    // The room `out` needs for any process() of `count` samples, so that a
    // caller that keeps it never has it grow.
    size_t room(size_t count) const;
    // Ends the stream: `out` receives the samples held back.
    void finish(std::vector<float>& out);
    // A variable converter's new ratio of input to output samples, reached
    // over the next `slew` output samples.
    void setRatio(double inputPerOutput, size_t slew);

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace QELR

#endif  // QELR_RESAMPLER_H
