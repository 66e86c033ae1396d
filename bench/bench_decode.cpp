// Decoding speed: a long stream (silence, messages, noise) decoded per mode
// and rate, beside a baseline that only windows and transforms one frame
// per hop, as the decoder must. Both report seconds of audio per CPU second;
// their ratio is the decoder's cost over the bare spectral analysis. The
// memory one configured engine holds is reported from the allocator's count
// of allocated bytes.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "QelCoreLib_api.h"
#include "SpectralAnalysis.h"

namespace {

const int kPiece = 1024;

void addNoise(std::vector<float>& samples, float level)
{
    uint32_t state = 2024u;
    for (float& s : samples) {
        state = state * 1664525u + 1013904223u;
        s += level * ((float)(state >> 8) / 8388608.0f - 1.0f);
    }
}

void appendMessage(std::vector<float>& stream, const char* text, void* h)
{
    std::vector<float> piece(kPiece);
    QEL_EncodeDataToAudioBuffer(text, 9, 0, nullptr, 0, h);
    while (int n = QEL_GetEncodedAudioBuffer(piece.data(), h))
        stream.insert(stream.end(), piece.begin(), piece.begin() + n);
}

// Half a second of silence, a message, a second of louder noise, a second
// message and half a second of silence, all under a low noise floor.
std::vector<float> buildStream(int mode, float rate)
{
    void* h = QEL_Create();
    QEL_Configure(mode, rate, kPiece, h);
    std::vector<float> stream((size_t)(rate * 0.5f), 0.0f);
    appendMessage(stream, "0123abcdv", h);
    std::vector<float> noise((size_t)rate, 0.0f);
    addNoise(noise, 0.05f);
    stream.insert(stream.end(), noise.begin(), noise.end());
    appendMessage(stream, "benchm4rk", h);
    stream.resize(stream.size() + (size_t)(rate * 0.5f), 0.0f);
    addNoise(stream, 0.001f);
    QEL_Destroy(h);
    return stream;
}

std::vector<float>& streamFor(int mode, float rate)
{
    static std::map<std::pair<int, int>, std::vector<float>> streams;
    std::vector<float>& s = streams[{mode, (int)rate}];
    if (s.empty()) s = buildStream(mode, rate);
    return s;
}

void reportAudioRate(benchmark::State& state, size_t samples, float rate)
{
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter((double)samples / rate * (double)state.iterations(), benchmark::Counter::kIsRate);
}

void BM_Decode(benchmark::State& state)
{
    const int mode = (int)state.range(0);
    const float rate = (float)state.range(1);
    std::vector<float>& stream = streamFor(mode, rate);
    void* h = QEL_Create();
    QEL_Configure(mode, rate, kPiece, h);
    int64_t messages = 0;
    char text[16];
    for (auto _ : state) {
        for (size_t pos = 0; pos < stream.size(); pos += kPiece) {
            const int n = (int)std::min<size_t>(kPiece, stream.size() - pos);
            for (int r = QEL_DecodeAudioBuffer(stream.data() + pos, n, h); r != -1;
                 r = QEL_DecodeAudioBuffer(nullptr, 0, h))
                if (r == -3 && QEL_GetDecodedData(text, h) == 9) ++messages;
        }
    }
    QEL_Destroy(h);
    reportAudioRate(state, stream.size(), rate);
    state.counters["messages_per_pass"] = (double)messages / (double)state.iterations();
}

// What the decoder cannot avoid: one windowed transform per hop.
void BM_SpectrumBaseline(benchmark::State& state)
{
    const float rate = (float)state.range(0);
    const int window = rate == 22050.0f ? 1024 : 2048;
    const int hop = rate == 44100.0f ? 256 : rate == 22050.0f ? 128 : 64;
    std::vector<float>& stream = streamFor(QEL_MODE_AUDIBLE, rate);
    QEL::SpectralAnalysis analysis(QEL::kEnergySpectrum, window, window, hop);
    for (auto _ : state) {
        for (size_t pos = 0; pos + window <= stream.size(); pos += hop) {
            analysis.doFFT(stream.data() + pos, analysis.mSpecMag, analysis.mSpecPhase);
            benchmark::DoNotOptimize(analysis.mSpecMag[100]);
        }
        benchmark::ClobberMemory();
    }
    reportAudioRate(state, stream.size(), rate);
}

size_t allocatedBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes held by one engine configured at 48000 Hz: its encoder (output
// buffer included), its decoder and the FFT plan.
void BM_EngineMemory(benchmark::State& state)
{
    const int mode = (int)state.range(0);
    size_t held = 0;
    for (auto _ : state) {
        const size_t before = allocatedBytes();
        void* h = QEL_Create();
        QEL_Configure(mode, 48000.0f, kPiece, h);
        held = allocatedBytes() - before;
        QEL_Destroy(h);
    }
    state.counters["engine_MB"] = (double)held / (1024.0 * 1024.0);
}

void DecodeArgs(benchmark::internal::Benchmark* b)
{
    for (int mode : {QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE, QEL_MODE_COMPRESSION, QEL_MODE_ALL, QEL_MODE_CUSTOM})
        for (int rate : {44100, 48000}) b->Args({mode, rate});
    // The rate of the audible fast path.
    b->Args({QEL_MODE_AUDIBLE, 22050});
}

BENCHMARK(BM_SpectrumBaseline)->Arg(22050)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Apply(DecodeArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineMemory)
    ->Arg(QEL_MODE_AUDIBLE)
    ->Arg(QEL_MODE_NONAUDIBLE)
    ->Arg(QEL_MODE_COMPRESSION)
    ->Arg(QEL_MODE_ALL)
    ->Arg(QEL_MODE_CUSTOM)
    ->Iterations(3);

}  // namespace
