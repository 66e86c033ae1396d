/* soxr built for wasm resamples a 1 kHz tone from 48000 to 44100 Hz and back
 * through each of its engines (single and double precision, variable rate):
 * the output has the expected length and, away from the edges where the
 * filter settles, follows the ideal tone. Exits non-zero otherwise. Calls
 * through a function pointer of the wrong type trap in wasm, so this runs
 * every engine's callbacks once. */
#include <math.h>
#include <soxr.h>
#include <stdio.h>
#include <stdlib.h>

enum { kSeconds = 1 };
static const double kTone = 1000.0;

static double tone_at(size_t index, double rate) { return sin(2.0 * M_PI * kTone * (double)index / rate); }

/* Tolerances a little above what the native build of the same source gives:
 * about 1e-6 and 6e-8; the variable-rate engine, which compensates a fixed
 * delay rather than its own, gives the tone shifted: 0.23 going down, 0.03
 * going up (the receiver's tests show it reading senders' clocks in wasm). */
typedef struct {
    const char* name;
    unsigned long recipe;
    unsigned long flags;
    double tolerance;
} Engine;

static const Engine kEngines[] = {
    {"HQ", SOXR_HQ, 0, 1e-5}, {"VHQ", SOXR_VHQ, 0, 1e-6}, {"HQ variable-rate", SOXR_HQ, SOXR_VR, 0.25}};

static int check_conversion(const Engine* engine, double from, double to)
{
    const size_t in_count = (size_t)(from * kSeconds);
    const size_t out_count = (size_t)(to * kSeconds);
    float* in = malloc(in_count * sizeof *in);
    float* out = malloc(out_count * sizeof *out);
    for (size_t i = 0; i < in_count; ++i) in[i] = (float)tone_at(i, from);

    size_t produced = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(engine->recipe, engine->flags);
    soxr_error_t error = soxr_oneshot(from, to, 1, in, in_count, NULL, out, out_count, &produced, &io, &quality, NULL);

    double worst = 0.0;
    for (size_t i = out_count / 10; i < out_count - out_count / 10 && i < produced; ++i) {
        const double deviation = fabs((double)out[i] - tone_at(i, to));
        if (deviation > worst) worst = deviation;
    }
    free(in);
    free(out);
    const int ok = !error && produced == out_count && worst < engine->tolerance;
    printf("%s %s %.0f -> %.0f Hz: %zu of %zu samples, largest deviation %.2e%s%s\n", ok ? "ok" : "FAILED",
           engine->name, from, to, produced, out_count, worst, error ? ", error: " : "", error ? error : "");
    return ok;
}

int main(void)
{
    int ok = 1;
    for (size_t i = 0; i < sizeof kEngines / sizeof kEngines[0]; ++i) {
        ok &= check_conversion(&kEngines[i], 48000.0, 44100.0);
        ok &= check_conversion(&kEngines[i], 44100.0, 48000.0);
    }
    return ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
