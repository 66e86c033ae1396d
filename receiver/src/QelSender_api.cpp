// The parts of the C interface that need no heap, and so serve a board too:
// the defaults of the encoding options, the block-by-block sender in caller
// memory, the result texts and the version.
#include <cstdint>
#include <new>

#include "Bands.h"
#include "BlockSender.h"
#include "Modes.h"
#include "QelReceiver.h"
#include "SendConfig.h"
#include "Sized.h"

using namespace QELR;

struct QELR_Sender {
    BlockSender sender;
};

// A caller can reserve a buffer of the constant at compile time, so a sender that outgrew it must
// stop the build here.
static_assert(sizeof(QELR_Sender) <= QELR_SENDER_BYTES, "QELR_SENDER_BYTES must bound a sender");
// The 8 matches the address test in QELR_SenderStart; raising one without the other would let a
// sender be built on misaligned memory.
static_assert(alignof(QELR_Sender) <= 8, "a sender lives on 8-byte aligned memory");

extern "C" {

int QELR_DefaultEncodeOptions(QELR_EncodeOptions* options, size_t size)
{
    return fillDefaults(options, size, kFirstEncodeOptionsSize, defaultEncodeOptions());
}

// The exact size, which may be below QELR_SENDER_BYTES; QELR_SenderStart accepts a buffer of just
// this many bytes.
int QELR_SenderSize(void) { return (int)sizeof(QELR_Sender); }

QELR_Sender* QELR_SenderStart(void* memory, int size, const char* text, int mode, int rate,
                              const QELR_EncodeOptions* options, int* result)
{
    // Starts from the defaults, so whatever readSized does not write keeps a usable value.
    QELR_EncodeOptions given = defaultEncodeOptions();
    SendConfig config;
    int configured = readSized(options, kFirstEncodeOptionsSize, given) ? configureSend(text, mode, rate, given, config)
                                                                        : QELR_ERROR_ARGUMENT;
    if (configured == QELR_OK && !memory) configured = QELR_ERROR_ARGUMENT;
    // Both a short buffer and a misaligned one give the capacity error: an address ending in 4
    // leaves 4 modulo 8 and is refused however large the buffer.
    if (configured == QELR_OK && (size < QELR_SenderSize() || (uintptr_t)memory % 8 != 0))
        configured = QELR_ERROR_CAPACITY;
    // With a signature, only a rate that engineRate maps to itself is accepted.
    if (configured == QELR_OK && config.signature && engineRate(rate) != rate) configured = QELR_ERROR_ARGUMENT;
    if (result) *result = configured;
    if (configured != QELR_OK) return nullptr;
    // Built in place without the heap, so the memory must stay put and outlive the sender's use.
    return new (memory) QELR_Sender{BlockSender(text, config)};
}

int64_t QELR_SenderTotal(const QELR_Sender* sender)
{
    return sender ? sender->sender.total() : (int64_t)QELR_ERROR_ARGUMENT;
}

int QELR_SenderRead(QELR_Sender* sender, float* samples, int count)
{
    // A null buffer is refused even for a count of 0, which the receiver's feed functions accept.
    if (!sender || !samples || count < 0) return QELR_ERROR_ARGUMENT;
    return sender->sender.read(samples, count);
}

const char* QELR_ResultText(int result)
{
    switch (result) {
    case QELR_OK: return "no error";
    case QELR_ERROR_ARGUMENT: return "an argument is missing or out of range";
    case QELR_ERROR_MODE: return modeSentence();
#if QELR_CALLER_MEMORY
    // A board's RAM is its receiver's: the short text, which stays in flash.
    case QELR_ERROR_RATE: return "the mode cannot be heard or sent at this sampling rate";
#else
    case QELR_ERROR_RATE: return rateSentence();
#endif
    case QELR_ERROR_TEXT: return "a message is nine symbols of 0-9 and a-v";
    case QELR_ERROR_BAND:
        return "the custom tones lie outside what a receiver at this sampling rate hears, or do not rise";
    case QELR_ERROR_MEMORY: return "out of memory";
    case QELR_ERROR_CAPACITY: return "the buffer cannot hold the message";
    default: return "unknown result";
    }
}

// The literals join at compile time, so the caller has nothing to free.
const char* QELR_GetVersion(void) { return "QelReceiver version " QEL_VERSION_STRING; }

int QELR_VersionNumber(void) { return QELR_VERSION_NUMBER; }

}  // extern "C"
