/*
 * Round trip through the C library: encode a message, read its samples out
 * buffer by buffer, and decode them again as a receiver would, one recorded
 * buffer per call.
 *
 *   cc roundtrip.c -I<source>/src -L<build> -lQelCoreLib -o roundtrip
 *   cc roundtrip.c $(pkg-config --cflags --libs QelCoreLib) -o roundtrip   (installed)
 *   ./roundtrip [TEXT]          (exit status 0 when TEXT came back intact)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QelCoreLib_api.h"

#define RATE 48000.0f
#define BUFFER 1024

/* The start search needs analysed audio ahead of the first token, and a
 * stretch of exact zeros would read as a start tone: the recording gets a
 * lead-in and a tail of faint noise (about -100 dBFS). */
#define LEAD_IN 4096
#define TAIL 24000

static float faint_noise(void) { return ((float)rand() / (float)RAND_MAX - 0.5f) * 2e-5f; }

int main(int argc, char** argv)
{
    const char* text = argc > 1 ? argv[1] : "123456789";
    void* engine = QEL_Create();
    if (QEL_Configure(QEL_MODE_AUDIBLE, RATE, BUFFER, engine) != 0) {
        fprintf(stderr, "cannot configure the engine\n");
        return 2;
    }

    /* Sender: synthesise, then read the samples out in buffer-sized pieces. */
    int samples = QEL_EncodeDataToAudioBuffer(text, (int32_t)strlen(text), 0, NULL, 0, engine);
    if (samples < 0) {
        fprintf(stderr, "'%s' is not a message: 9 symbols of 0-9 and a-v\n", text);
        return 2;
    }
    int total = LEAD_IN + samples + TAIL;
    float* recording = malloc(sizeof(float) * (size_t)total);
    if (!recording) return 2;
    for (int i = 0; i < total; i++) recording[i] = faint_noise();
    int n, at = LEAD_IN;
    while ((n = QEL_GetEncodedAudioBuffer(recording + at, engine)) > 0) at += n;
    for (int i = LEAD_IN; i < at; i++) recording[i] += faint_noise();
    printf("sent      %s (%d samples at %.0f Hz)\n", text, samples, RATE);

    /* Receiver: one buffer per call; after an event, drain what is still
     * buffered with calls of size 0. */
    int found = 0;
    for (int offset = 0; offset < total; offset += BUFFER) {
        int size = total - offset < BUFFER ? total - offset : BUFFER;
        for (int status = QEL_DecodeAudioBuffer(recording + offset, size, engine); status != QEL_DECODE_NEED_MORE_AUDIO;
             status = QEL_DecodeAudioBuffer(NULL, 0, engine)) {
            if (status != QEL_DECODE_MESSAGE_COMPLETE) continue;
            char decoded[10];
            int check = QEL_GetDecodedData(decoded, engine);
            printf("received  %s check %s confidence %.2f noise %.1f dB\n", decoded,
                   check == QEL_CHECK_AGREES ? "ok" : "bad", QEL_GetConfidence(engine), QEL_GetConfidenceNoise(engine));
            found = found || (check == QEL_CHECK_AGREES && strcmp(decoded, text) == 0);
        }
    }

    free(recording);
    QEL_Destroy(engine);
    return found ? 0 : 1;
}
