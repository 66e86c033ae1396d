/* The texts the receiver library hears with a good check in recordings of
 * raw float32 samples, through its C API alone: one line per file, the
 * texts separated by spaces ("-" for none). bench/ports.py compares them
 * with what the Python package and the WebAssembly module hear.
 *
 *   heard_texts MODE RATE FILE...      MODE a QELR_MODE number
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QelReceiver.h"

#define CHUNK 4096

static void print_good(QELR_Receiver* receiver, int* heard)
{
    QELR_Event event;
    while (QELR_NextEvent(receiver, &event, sizeof event) == 1)
        if (event.kind == QELR_EVENT_MESSAGE && event.ok) {
            printf("%s%s", *heard ? " " : "", event.text);
            *heard = 1;
        }
}

static int hear(const char* path, int mode, int rate)
{
    FILE* in = fopen(path, "rb");
    if (!in) return -1;
    int result = 0;
    QELR_Receiver* receiver = QELR_Create(mode, rate, NULL, &result);
    if (!receiver) {
        fclose(in);
        return -1;
    }
    float chunk[CHUNK];
    size_t count = 0;
    int heard = 0;
    while ((count = fread(chunk, sizeof(float), CHUNK, in)) > 0) {
        if (QELR_FeedFloat(receiver, chunk, (int64_t)count) < 0) break;
        print_good(receiver, &heard);
    }
    if (QELR_Flush(receiver) >= 0) print_good(receiver, &heard);
    printf("%s\n", heard ? "" : "-");
    QELR_Destroy(receiver);
    fclose(in);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: heard_texts MODE RATE FILE...\n");
        return 2;
    }
    const int mode = atoi(argv[1]), rate = atoi(argv[2]);
    for (int i = 3; i < argc; ++i)
        if (hear(argv[i], mode, rate) < 0) {
            fprintf(stderr, "heard_texts: cannot read %s at mode %d, %d Hz\n", argv[i], mode, rate);
            return 1;
        }
    return 0;
}
