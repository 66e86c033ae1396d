// A receiver on the board: built in the firmware's RAM (96 KB for its static
// data, the receiver's memory and the stack) through QELR_CreateIn, fed a
// recording of 16-bit samples as a sound input delivers them, block by
// block from the half of a DMA buffer that is full, to the callback a real
// board runs from its I2S or ADC interrupt. Prints every message, and what
// it took:
//   message START TEXT OK
//   receiver MODE RATE needed=N peak=N static=N stack=N blocks=N
// and writes to BLOCKS the instructions each block's callback took (32-bit
// words), from which the busy and idle costs follow.
// Command line: MODE RATE MAX_DRIFT INPUT BLOCKS [PROFILE]
#include <cstdlib>

#include "QelReceiver.h"
#include "board.h"

extern "C" unsigned char __pool_start[], __pool_end[];

namespace {

// Samples per DMA half-buffer: a callback every 11.6 ms at 22050 Hz.
const int kBlock = 256;
// The DMA buffer the sound input fills: one half is read while the other
// is filled.
int16_t gDma[2][kBlock] __attribute__((section(".harness")));
uint32_t gSpent[8192] __attribute__((section(".harness")));

QELR_Receiver* gReceiver = nullptr;
int gBlocks = 0;

void printEvents()
{
    QELR_Event event;
    while (QELR_NextEvent(gReceiver, &event, sizeof event) == 1)
        if (event.kind == QELR_EVENT_MESSAGE)
            board_printf("message %lld %s %d\n", (long long)event.start, event.text, event.ok);
}

// What a board's I2S or ADC interrupt calls with the half of the DMA buffer
// that has just been filled. (A board with more to do would hand the block
// to a task instead.)
void onSoundBlock(const int16_t* samples, int count)
{
    const uint64_t before = board_instructions();
    const int ready = QELR_FeedInt16(gReceiver, samples, count);
    if (ready > 0) printEvents();
    const uint64_t spent = board_instructions() - before;
    if (ready < 0) board_printf("feed failed: %s\n", QELR_ResultText(ready));
    if (gBlocks < (int)(sizeof gSpent / sizeof gSpent[0])) gSpent[gBlocks] = (uint32_t)spent;
    ++gBlocks;
}

}  // namespace

int main()
{
    char* words[7] = {};
    const int count = board_arguments(words, 7);
    if (count < 6) {
        board_printf("usage: receiver MODE RATE MAX_DRIFT INPUT BLOCKS\n");
        return 2;
    }
    const int mode = std::atoi(words[1]), rate = std::atoi(words[2]);
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.max_drift = std::atof(words[3]);
    const int input = board_open(words[4], "rb");
    if (input < 0) return 3;

    const int64_t pool = __pool_end - __pool_start;
    const int64_t needed = QELR_CreateIn(__pool_start, pool, mode, rate, &options, &gReceiver);
    if (needed < 0) {
        board_printf("receiver %d %d: %s (%lld bytes of memory)\n", mode, rate, QELR_ResultText((int)needed),
                     (long long)pool);
        return 4;
    }
    if (count > 6) board_profile_start(400);
    // The sound input: each half of the buffer as it fills.
    for (int half = 0;; half ^= 1) {
        const long got = board_read(input, gDma[half], sizeof gDma[half]);
        if (got <= 0) break;
        onSoundBlock(gDma[half], (int)(got / (long)sizeof(int16_t)));
    }
    board_close(input);
    if (QELR_Flush(gReceiver) > 0) printEvents();
    if (count > 6) board_profile_write(words[6]);

    const int output = board_open(words[5], "wb");
    if (output < 0) return 3;
    const int kept =
        gBlocks < (int)(sizeof gSpent / sizeof gSpent[0]) ? gBlocks : (int)(sizeof gSpent / sizeof gSpent[0]);
    board_write(output, gSpent, sizeof(uint32_t) * (size_t)kept);
    board_close(output);
    board_printf("receiver %d %d needed=%lld pool=%lld static=%u stack=%u blocks=%d\n", mode, rate, (long long)needed,
                 (long long)pool, (unsigned)board_static_data(), (unsigned)board_peak_stack(), gBlocks);
    QELR_Destroy(gReceiver);
    return 0;
}
