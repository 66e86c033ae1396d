/* Sends a message and hears it with the receiver library: the message of the
 * text given (default "123456789") in the all-modes band at 48000 Hz, laid
 * into a second of faint noise, is fed to a receiver in chunks of 1000
 * samples, as from a microphone; every event is printed.
 *
 *   listen [text]     exit status 0 when the text was heard with a good check
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QelReceiver.h"

#define RATE 48000
#define CHUNK 1000

static float faint_noise(void) { return ((float)rand() / (float)RAND_MAX - 0.5f) * 2e-4f; }

static int print_events(QELR_Receiver* receiver, const char* text)
{
    int heard = 0;
    QELR_Event event;
    while (QELR_NextEvent(receiver, &event, sizeof event) == 1) {
        double at = (double)event.at / RATE;
        if (event.kind == QELR_EVENT_START) printf("%7.3f s  start found\n", at);
        if (event.kind == QELR_EVENT_TOKEN)
            printf("%7.3f s  token %2d: %c\n", at, event.position, QELR_ALPHABET[event.token]);
        if (event.kind == QELR_EVENT_MESSAGE) {
            printf("%7.3f s  message %s (%s, confidence %.2f, %s band) from %.3f s\n", at, event.text,
                   event.ok ? "good" : "damaged", event.confidence, QELR_ModeName(event.mode),
                   (double)event.start / RATE);
            heard = heard || (event.ok && strcmp(event.text, text) == 0);
        }
    }
    return heard;
}

int main(int argc, char** argv)
{
    const char* text = argc > 1 ? argv[1] : "123456789";
    int64_t size = QELR_Encode(text, QELR_MODE_ALL, RATE, NULL, NULL, 0);
    if (size < 0) {
        fprintf(stderr, "cannot send '%s': %s\n", text, QELR_ResultText((int)size));
        return 2;
    }
    int64_t total = size + 2 * RATE;
    float* audio = malloc(sizeof(float) * (size_t)total);
    if (!audio) return 2;
    for (int64_t i = 0; i < total; i++) audio[i] = faint_noise();
    float* message = audio + RATE / 2;
    float* sent = malloc(sizeof(float) * (size_t)size);
    if (!sent || QELR_Encode(text, QELR_MODE_ALL, RATE, NULL, sent, size) != size) return 2;
    for (int64_t i = 0; i < size; i++) message[i] += sent[i];
    free(sent);

    int result = 0;
    QELR_Receiver* receiver = QELR_Create(QELR_MODE_ALL, RATE, NULL, &result);
    if (!receiver) {
        fprintf(stderr, "cannot listen: %s\n", QELR_ResultText(result));
        return 2;
    }
    int heard = 0;
    for (int64_t at = 0; at < total; at += CHUNK) {
        int64_t n = total - at < CHUNK ? total - at : CHUNK;
        if (QELR_FeedFloat(receiver, audio + at, n) < 0) return 2;
        heard = print_events(receiver, text) || heard;
    }
    if (QELR_Flush(receiver) < 0) return 2;
    heard = print_events(receiver, text) || heard;
    QELR_Destroy(receiver);
    free(audio);
    return heard ? 0 : 1;
}
