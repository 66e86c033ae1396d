/* A caller built against this header, linked to a library whose structures
 * have each grown by a field appended at their end (receiver/tests/
 * CMakeLists.txt builds it so): the library fills, reads and writes only
 * what this caller's structures hold, and a message goes through.
 *
 *   older_caller      exit status 0 when every check holds */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QelReceiver.h"

#define RATE 48000
#define GUARD 0xA5

static int failures = 0;

static void check(int holds, const char* what)
{
    if (!holds) {
        fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}

/* Room for a structure and bytes beyond it that nothing may write. */
typedef struct {
    _Alignas(max_align_t) unsigned char bytes[512];
} Memory;

static void* guarded(Memory* memory)
{
    memset(memory->bytes, GUARD, sizeof memory->bytes);
    return memory->bytes;
}

static int untouched_beyond(const Memory* memory, size_t size)
{
    for (size_t i = size; i < sizeof memory->bytes; ++i)
        if (memory->bytes[i] != GUARD) return 0;
    return 1;
}

int main(void)
{
    check(QELR_VersionNumber() == QELR_VERSION_NUMBER, "the library's version is the header's");

    Memory receiving_memory, sending_memory, event_memory;
    QELR_Options* receiving = guarded(&receiving_memory);
    check(QELR_DefaultOptions(receiving, sizeof *receiving) == QELR_OK, "options filled");
    check(untouched_beyond(&receiving_memory, sizeof *receiving), "nothing written beyond the options");
    check(receiving->size == sizeof *receiving && receiving->max_drift == 0.02, "the options' size and defaults");
    QELR_EncodeOptions* sending = guarded(&sending_memory);
    check(QELR_DefaultEncodeOptions(sending, sizeof *sending) == QELR_OK, "encode options filled");
    check(untouched_beyond(&sending_memory, sizeof *sending), "nothing written beyond the encode options");

    const int64_t size = QELR_Encode("k7m8n9pqr", QELR_MODE_AUDIBLE, RATE, sending, NULL, 0);
    check(size > 0, "the message's size");
    if (size <= 0) return 1;
    const int64_t total = size + RATE;
    float* audio = calloc((size_t)total, sizeof(float));
    if (!audio) return 2;
    check(QELR_Encode("k7m8n9pqr", QELR_MODE_AUDIBLE, RATE, sending, audio + RATE / 2, size) == size,
          "the message encoded");

    int result = 1;
    QELR_Receiver* receiver = QELR_Create(QELR_MODE_AUDIBLE, RATE, receiving, &result);
    check(receiver != NULL && result == QELR_OK, "a receiver created");
    if (!receiver) return 1;
    check(QELR_FeedFloat(receiver, audio, total) >= 0 && QELR_Flush(receiver) >= 0, "the stream heard");

    QELR_Event* event = guarded(&event_memory);
    int heard = 0;
    while (QELR_NextEvent(receiver, event, sizeof *event) == 1) {
        check(untouched_beyond(&event_memory, sizeof *event), "nothing written beyond the event");
        heard = heard || (event->kind == QELR_EVENT_MESSAGE && event->ok && strcmp(event->text, "k7m8n9pqr") == 0 &&
                          event->mode == QELR_MODE_AUDIBLE);
    }
    check(heard, "the message heard");
    QELR_Destroy(receiver);
    free(audio);
    return failures ? 1 : 0;
}
