// Encoding speed: one regular message per mode and rate, reported as seconds
// of audio produced per CPU second.
#include <benchmark/benchmark.h>

#include <memory>

#include "Encoder.h"
#include "EncoderAudibleMode.h"
#include "EncoderAudibleMultiToneMode.h"
#include "EncoderCompressionMultiToneMode.h"
#include "EncoderCustomMultiToneMode.h"
#include "EncoderNonAudibleMode.h"
#include "EncoderNonAudibleMultiToneMode.h"

namespace {

// Builds one encoder of type E per run, outside the timed loop, so construction is not counted and
// each iteration encodes the same text with the same object.
template <typename E>
void BM_Encode(benchmark::State& state)
{
    const float rate = (float)state.range(0);
    E encoder(rate, 1024, 2048);
    int samples = 0;
    for (auto _ : state) {
        samples = encoder.EncodeDataToAudioBuffer("0123abcdv", 0, 9, nullptr, 0);
        benchmark::DoNotOptimize(samples);
    }
    // The last sample count stands for every iteration, and kIsRate divides the total by CPU time:
    // 96000 samples at 48000 Hz are 2 s, so 100 iterations in 0.5 CPU seconds report 400.
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter((double)samples / rate * (double)state.iterations(), benchmark::Counter::kIsRate);
}

using namespace QEL;

#define QEL_ENCODE_BENCHMARK(E) BENCHMARK_TEMPLATE(BM_Encode, E)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond)

QEL_ENCODE_BENCHMARK(EncoderAudibleMultiTone);
QEL_ENCODE_BENCHMARK(EncoderNonAudibleMultiTone);
QEL_ENCODE_BENCHMARK(EncoderCompressionMultiTone);
QEL_ENCODE_BENCHMARK(EncoderCustomMultiTone);
QEL_ENCODE_BENCHMARK(EncoderAudible);
QEL_ENCODE_BENCHMARK(EncoderNonAudible);

}  // namespace
