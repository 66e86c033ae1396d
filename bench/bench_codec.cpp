// Reed-Solomon speed: encoding a 12-symbol message and decoding its 20-symbol
// word with 0 to 4 wrong symbols (corrected) and 6 (beyond repair), as the
// encoders and decoders use the codec once per message. Reported as seconds
// of audio (one message on air) per CPU second, and messages per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "Globals.h"
#include "ReedSolomon.h"

namespace {

const std::vector<int> kMessage = {1, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30};

void reportMessages(benchmark::State& state)
{
    const double messageSeconds = (double)QEL::Globals::durToken * QEL::Globals::numTotalTokens;
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(messageSeconds * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
}

void BM_CodecEncode(benchmark::State& state)
{
    QEL::ReedSolomon rs;
    std::vector<int> code;
    for (auto _ : state) {
        rs.SetMessage(kMessage);
        rs.Encode();
        rs.GetCode(code);
        benchmark::DoNotOptimize(code.data());
    }
    reportMessages(state);
}

void BM_CodecDecode(benchmark::State& state)
{
    const int errors = (int)state.range(0);
    QEL::ReedSolomon rs;
    std::vector<int> word;
    rs.SetMessage(kMessage);
    rs.Encode();
    rs.GetCode(word);
    // Wrong symbols spread over message and parity.
    for (int e = 0; e < errors; ++e) word[(size_t)(e * 7 + 3) % word.size()] ^= 5 + e;
    std::vector<int> message;
    for (auto _ : state) {
        rs.msg_len = (int)kMessage.size();
        rs.SetCode(word);
        rs.Decode();
        rs.GetMessage(message);
        benchmark::DoNotOptimize(message.data());
    }
    reportMessages(state);
}

BENCHMARK(BM_CodecEncode);
BENCHMARK(BM_CodecDecode)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(6);

}  // namespace
