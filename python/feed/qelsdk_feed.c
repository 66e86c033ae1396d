/* The receiver's work per sample, in C: handing a chunk of audio to an
 * engine one frame at a time, and laying the noise floor over silence.
 *
 * The receiver needs to know the frame that decided each event, so it gives
 * the engine at most one frame's worth of new samples per decoding call.
 * Doing that from Python costs more than the frame's analysis at 48000 Hz;
 * this loop does it for a whole chunk and returns at the first event.
 *
 * The decoding function is passed as a pointer (the engine's exported
 * QEL_DecodeAudioBuffer), so this library links to no copy of the engine. */

#include <math.h>
#include <stdint.h>

typedef int32_t (*qelsdk_decode_fn)(float* samples, int size, void* handle);

enum { QELSDK_NEED_MORE_AUDIO = -1 };

#if defined(__GNUC__)
#define QELSDK_EXPORT __attribute__((visibility("default")))
#else
#define QELSDK_EXPORT
#endif

/* Feeds samples[0..count) until a frame ends with an event or the chunk is
 * used up. *fed counts the samples the engine has been given; *frame_end is
 * the value *fed reaches when the next frame is complete, and advances by
 * hop at each frame. Returns the number of samples taken and stores in
 * *status the event of the last frame completed (QELSDK_NEED_MORE_AUDIO if
 * none). */
QELSDK_EXPORT int64_t qelsdk_feed(qelsdk_decode_fn decode, void* handle, float* samples, int64_t count, int32_t hop,
                                  int64_t* fed, int64_t* frame_end, int32_t* status)
{
    int64_t done = 0;
    *status = QELSDK_NEED_MORE_AUDIO;
    if (decode == 0 || samples == 0 || hop <= 0 || *frame_end <= *fed) return 0;
    while (done < count) {
        int64_t take = *frame_end - *fed;
        if (take > count - done) take = count - done;
        const int32_t result = decode(samples + done, (int)take, handle);
        done += take;
        *fed += take;
        if (*fed == *frame_end) {
            *frame_end += hop;
            if (result != QELSDK_NEED_MORE_AUDIO) {
                *status = result;
                break;
            }
        }
    }
    return done;
}

/* Replaces every exact zero and non-finite sample of samples[0..count) with
 * floor[(position + i) mod period], the receiver's noise floor at that stream
 * position; returns how many were replaced. */
QELSDK_EXPORT int64_t qelsdk_fill_silence(float* samples, int64_t count, const float* floor, int64_t period,
                                          int64_t position)
{
    int64_t replaced = 0;
    if (samples == 0 || floor == 0 || period <= 0 || position < 0) return 0;
    for (int64_t i = 0; i < count; ++i) {
        if (samples[i] == 0.0f || !isfinite(samples[i])) {
            samples[i] = floor[(position + i) % period];
            ++replaced;
        }
    }
    return replaced;
}
