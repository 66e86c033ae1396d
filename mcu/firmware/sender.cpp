// A sender on the board: the message for a text in a mode at a rate, read
// block by block from a sender in the firmware's RAM (8 KB with the stack
// and the block) and written to a host file. Prints what it took:
//   sender MODE RATE samples=N instructions=N state=N static=N stack=N
// Command line: MODE RATE BLOCK TEXT OUTPUT
#include <cstdlib>

#include "QelReceiver.h"
#include "board.h"

namespace {

// The caller's memory: the sender and one block of samples.
alignas(8) unsigned char gSender[QELR_SENDER_BYTES];
const int kMostBlock = 256;
float gBlock[kMostBlock];

}  // namespace

int main()
{
    char* words[6] = {};
    if (board_arguments(words, 6) < 6) {
        board_printf("usage: sender MODE RATE BLOCK TEXT OUTPUT\n");
        return 2;
    }
    const int mode = std::atoi(words[1]), rate = std::atoi(words[2]);
    const int block = std::atoi(words[3]);
    if (block <= 0 || block > kMostBlock) return 2;
    const int output = board_open(words[5], "wb");
    if (output < 0) return 3;

    int result = 0;
    const uint64_t started = board_instructions();
    QELR_Sender* sender = QELR_SenderStart(gSender, (int)sizeof gSender, words[4], mode, rate, nullptr, &result);
    uint64_t spent = board_instructions() - started;
    if (!sender) {
        board_printf("sender %d %d failed: %s\n", mode, rate, QELR_ResultText(result));
        return 4;
    }
    long long samples = 0;
    for (;;) {
        const uint64_t before = board_instructions();
        const int n = QELR_SenderRead(sender, gBlock, block);
        spent += board_instructions() - before;
        if (n <= 0) break;
        board_write(output, gBlock, sizeof(float) * (size_t)n);
        samples += n;
    }
    board_close(output);
    board_printf("sender %d %d samples=%lld instructions=%llu state=%d static=%u stack=%u\n", mode, rate, samples,
                 (unsigned long long)spent, QELR_SenderSize(), (unsigned)board_static_data(),
                 (unsigned)board_peak_stack());
    return 0;
}
