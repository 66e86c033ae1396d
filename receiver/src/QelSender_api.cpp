// The sending half of the C interface that needs no heap: the defaults of
// the encoding options and the block-by-block sender in caller memory.
#include <cstdint>
#include <new>

#include "BlockSender.h"
#include "QelReceiver.h"
#include "SendConfig.h"

using namespace QELR;

struct QELR_Sender {
    BlockSender sender;
};

static_assert(sizeof(QELR_Sender) <= QELR_SENDER_BYTES, "QELR_SENDER_BYTES must bound a sender");
static_assert(alignof(QELR_Sender) <= 8, "a sender lives on 8-byte aligned memory");

extern "C" {

void QELR_DefaultEncodeOptions(QELR_EncodeOptions* options)
{
    if (!options) return;
    *options = QELR_EncodeOptions{};
    options->custom_base = CustomBand().base;
    options->custom_separation = CustomBand().separation;
}

int QELR_SenderSize(void) { return (int)sizeof(QELR_Sender); }

QELR_Sender* QELR_SenderStart(void* memory, int size, const char* text, int mode, int rate,
                              const QELR_EncodeOptions* options, int* result)
{
    QELR_EncodeOptions defaults;
    QELR_DefaultEncodeOptions(&defaults);
    SendConfig config;
    int configured = configureSend(text, mode, rate, options ? *options : defaults, config);
    if (configured == QELR_OK && !memory) configured = QELR_ERROR_ARGUMENT;
    if (configured == QELR_OK && (size < QELR_SenderSize() || (uintptr_t)memory % 8 != 0))
        configured = QELR_ERROR_CAPACITY;
    if (configured == QELR_OK && config.signature && engineRate(rate) != rate) configured = QELR_ERROR_ARGUMENT;
    if (result) *result = configured;
    if (configured != QELR_OK) return nullptr;
    return new (memory) QELR_Sender{BlockSender(text, config)};
}

int64_t QELR_SenderTotal(const QELR_Sender* sender)
{
    return sender ? sender->sender.total() : (int64_t)QELR_ERROR_ARGUMENT;
}

int QELR_SenderRead(QELR_Sender* sender, float* samples, int count)
{
    if (!sender || !samples || count < 0) return QELR_ERROR_ARGUMENT;
    return sender->sender.read(samples, count);
}

}  // extern "C"
