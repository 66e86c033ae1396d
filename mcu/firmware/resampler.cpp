// A phone line's resampling on the board, by the candidates: the receiver
// library's polyphase filter (own) or libsoxr at the desktop's quality
// (soxr, with a heap). Command line: own|soxr down|up SECONDS
//   down: the sender's 11050 Hz to a line's 8000 Hz; up: the line to 11050 Hz.
// Prints: resampler NAME DIRECTION instructions_per_second=N state=N heap=N
// (instructions of the conversion calls alone, per second of input; the
// converter's RAM, its object or its heap).
#include <malloc.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Polyphase.h"
#include "board.h"
#if QEL_WITH_SOXR
#include <soxr.h>
#endif

namespace {

const int kBlock = 64;
float gIn[kBlock];
float gOut[4 * kBlock];

// A block of two tones in the phone band.
void signal(long first, int rate)
{
    for (int i = 0; i < kBlock; ++i) {
        const float t = (float)(first + i) / (float)rate;
        gIn[i] = 0.3f * sinf(6.2831853f * 1000.0f * t) + 0.3f * sinf(6.2831853f * 2200.0f * t);
    }
}

template <int Up, int Down>
int own(int rate, int seconds, const char* direction)
{
    static QELR::Polyphase<Up, Down> filter;
    uint64_t spent = 0;
    for (long at = 0; at < (long)rate * seconds; at += kBlock) {
        signal(at, rate);
        const uint64_t before = board_instructions();
        for (int i = 0; i < kBlock; ++i) filter.push(gIn[i], gOut);
        spent += board_instructions() - before;
    }
    board_printf("resampler own %s instructions_per_second=%llu state=%u heap=0\n", direction,
                 (unsigned long long)(spent / (uint64_t)seconds), (unsigned)sizeof filter);
    return 0;
}

#if QEL_WITH_SOXR
int bySoxr(int from, int to, int seconds, const char* direction)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    uint64_t spent = 0;
    const uint64_t created = board_instructions();
    soxr_t converter = soxr_create(from, to, 1, &error, &io, &quality, &runtime);
    const uint64_t setup = board_instructions() - created;
    if (error) return 4;
    for (long at = 0; at < (long)from * seconds; at += kBlock) {
        signal(at, from);
        size_t used = 0, made = 0;
        const uint64_t before = board_instructions();
        soxr_process(converter, gIn, kBlock, &used, gOut, 4 * kBlock, &made);
        spent += board_instructions() - before;
    }
    const int heap = mallinfo().uordblks;
    soxr_delete(converter);
    board_printf("resampler soxr %s instructions_per_second=%llu setup=%llu state=0 heap=%d\n", direction,
                 (unsigned long long)(spent / (uint64_t)seconds), (unsigned long long)setup, heap);
    return 0;
}
#endif

}  // namespace

int main()
{
    char* words[5] = {};
    if (board_arguments(words, 5) < 4) return 2;
    const bool down = std::strcmp(words[2], "down") == 0;
    const int seconds = std::atoi(words[3]);
    if (std::strcmp(words[1], "own") == 0)
        return down ? own<160, 221>(11050, seconds, "down") : own<221, 160>(8000, seconds, "up");
#if QEL_WITH_SOXR
    if (std::strcmp(words[1], "soxr") == 0)
        return down ? bySoxr(11050, 8000, seconds, "down") : bySoxr(8000, 11050, seconds, "up");
#endif
    return 2;
}
