// The engine as the desktop builds it (a heap, the QEL_ functions), on the
// board, over the FFT it is linked with. Command lines:
//   decode MODE RATE BASE SEPARATION PATH
//     decides the stream in PATH (raw floats) as bench/corpus_digest does,
//     in pieces of 1024 samples, and prints its events as corpus_digest -v:
//       at POS: STATUS / text TEXT check CHECK / decoded instructions=N heap=N
//   fft N
//     prints the instructions of one forward transform of N points and the
//     heap it holds: fft N instructions=N heap=N
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "FftEngine.h"
#include "QelCoreLib_api.h"
#include "board.h"

namespace {

const int kPiece = 1024;
float gPiece[kPiece];

int decode(int mode, float rate, float base, int separation, const char* path)
{
    const int input = board_open(path, "rb");
    if (input < 0) return 3;
    void* engine = QEL_Create();
    QEL_SetCustomBaseFreq(base, separation, nullptr);
    QEL_Configure(mode, rate, kPiece, engine);
    uint64_t spent = 0;
    for (long pos = 0;; pos += kPiece) {
        const long got = board_read(input, gPiece, sizeof gPiece);
        if (got <= 0) break;
        const int n = (int)(got / (long)sizeof(float));
        const uint64_t before = board_instructions();
        int r = QEL_DecodeAudioBuffer(gPiece, n, engine);
        spent += board_instructions() - before;
        for (; r != -1; r = QEL_DecodeAudioBuffer(nullptr, 0, engine)) {
            board_printf("    at %ld: %d\n", pos, r);
            if (r != -3) continue;
            char text[10] = {0};
            const int check = QEL_GetDecodedData(text, engine);
            board_printf("    text %s check %d\n", text, check);
        }
    }
    board_close(input);
    QEL_Destroy(engine);
    // The heap the C library took from the board: the engine's peak.
    board_printf("decoded instructions=%llu heap=%d\n", (unsigned long long)spent, mallinfo().arena);
    return 0;
}

int fft(int n)
{
    const int heapBefore = mallinfo().uordblks;
    QEL::FftEngine engine(n);
    const int heap = mallinfo().uordblks - heapBefore;
    float* x = engine.input();
    const int reps = 8;
    uint64_t spent = 0;
    for (int r = 0; r < reps; ++r) {
        for (int i = 0; i < n; ++i) x[i] = (float)((i * 7 + r) % 13) - 6.0f;
        const uint64_t before = board_instructions();
        engine.forward();
        spent += board_instructions() - before;
    }
    board_printf("fft %d instructions=%llu heap=%d\n", n, (unsigned long long)(spent / reps), heap);
    return 0;
}

}  // namespace

int main()
{
    char* words[7] = {};
    const int count = board_arguments(words, 7);
    if (count == 7 && std::strcmp(words[1], "decode") == 0)
        return decode(std::atoi(words[2]), (float)std::atoi(words[3]), (float)std::atoi(words[4]), std::atoi(words[5]),
                      words[6]);
    if (count == 3 && std::strcmp(words[1], "fft") == 0) return fft(std::atoi(words[2]));
    board_printf("usage: decode MODE RATE BASE SEPARATION PATH | fft N\n");
    return 2;
}
