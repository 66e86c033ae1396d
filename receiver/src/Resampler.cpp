#include "Resampler.h"

#include <soxr.h>

#include <new>

#include "SincResampler.h"

namespace QELR {

namespace {

// Output asked for beyond the ratio's share of the input.
const size_t kStepSlack = 256;
// The most soxr gives out at once beyond that share.
const size_t kMostBurst = 4096;

}  // namespace

struct Resampler::Impl {
    // A variable converter reads the input at a sender's clock, a ratio
    // near 1: a windowed sinc of its own does that for a small share of
    // what soxr's variable-rate mode costs.
    std::unique_ptr<SincResampler> variable;
    soxr_t converter = nullptr;
    double ratio;      // of output to input samples
    double mostRatio;  // the most it may rise to, for room()

    ~Impl()
    {
        if (converter) soxr_delete(converter);
    }
    // The output asked for at once for `count` samples of input.
    size_t step(size_t count) const { return (size_t)((double)count * ratio) + kStepSlack; }
};

Resampler::Resampler(double inputRate, double outputRate, bool variable, double maxRatio) : mImpl(new Impl)
{
    mImpl->ratio = outputRate / inputRate;
    mImpl->mostRatio = mImpl->ratio * (variable ? maxRatio : 1.0);
    if (variable) {
        mImpl->variable.reset(new SincResampler(inputRate / outputRate));
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    mImpl->converter = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, &runtime);
    if (error || !mImpl->converter) throw std::bad_alloc();
}

void Resampler::setRatio(double inputPerOutput, size_t slew)
{
    mImpl->variable->setRatio(inputPerOutput, slew);
    mImpl->ratio = 1.0 / inputPerOutput;
}

Resampler::~Resampler() = default;

size_t Resampler::room(size_t count) const
{
    // process() asks soxr for its output in steps; soxr gives out what a
    // block of its own filter completed, a few thousand samples at most, at
    // once; a variable converter's ratio may rise to its most.
    return (size_t)((double)count * mImpl->mostRatio) + kStepSlack + kMostBurst;
}

void Resampler::process(const float* samples, size_t count, std::vector<float>& out)
{
    // A null input would tell soxr that the stream has ended.
    static const float kNoInput = 0.0f;
    const float* in = count > 0 ? samples : &kNoInput;
    out.clear();
    if (mImpl->variable) {
        mImpl->variable->process(in, count, out);
        return;
    }
    size_t consumed = 0;
    for (;;) {
        const size_t room = mImpl->step(count - consumed);
        const size_t filled = out.size();
        out.resize(filled + room);
        size_t inDone = 0, outDone = 0;
        // soxr fails a conversion only when it cannot allocate.
        if (soxr_process(mImpl->converter, in + consumed, count - consumed, &inDone, out.data() + filled, room,
                         &outDone))
            throw std::bad_alloc();
        out.resize(filled + outDone);
        consumed += inDone;
        // Output that filled the room may have more behind it.
        if (consumed >= count && outDone < room) return;
    }
}

void Resampler::finish(std::vector<float>& out)
{
    out.clear();
    if (mImpl->variable) {
        mImpl->variable->finish(out);
        return;
    }
    for (;;) {
        const size_t filled = out.size();
        out.resize(filled + 4096);
        size_t outDone = 0;
        // A null input tells soxr that the stream has ended.
        if (soxr_process(mImpl->converter, nullptr, 0, nullptr, out.data() + filled, 4096, &outDone))
            throw std::bad_alloc();
        out.resize(filled + outDone);
        if (outDone == 0) return;
    }
}

}  // namespace QELR
