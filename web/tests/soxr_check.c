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
static const double kGainTolerance = 1e-3;

static double tone_at(size_t index, double rate) { return sin(2.0 * M_PI * kTone * (double)index / rate); }

/* Tolerances a little above what the native build of the same source gives,
 * against the tone that fits the output best (its gain and delay), since the
 * variable-rate engine compensates a fixed delay rather than its own: its
 * output is the tone shifted by a fraction of a sample. */
typedef struct {
    const char* name;
    unsigned long recipe;
    unsigned long flags;
    double tolerance;
} Engine;

static const Engine kEngines[] = {
    {"HQ", SOXR_HQ, 0, 1e-5}, {"VHQ", SOXR_VHQ, 0, 1e-6}, {"HQ variable-rate", SOXR_HQ, SOXR_VR, 1e-5}};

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

    /* The middle holds whole periods of the tone at both rates, so its sine
     * and cosine parts are found by projection. */
    const size_t first = out_count / 10, last = out_count - out_count / 10;
    const double step = 2.0 * M_PI * kTone / to;
    double sine = 0.0, cosine = 0.0;
    for (size_t i = first; i < last && i < produced; ++i) {
        sine += out[i] * sin(step * (double)i);
        cosine += out[i] * cos(step * (double)i);
    }
    sine *= 2.0 / (double)(last - first);
    cosine *= 2.0 / (double)(last - first);
    double worst = 0.0;
    for (size_t i = first; i < last && i < produced; ++i) {
        const double fitted = sine * sin(step * (double)i) + cosine * cos(step * (double)i);
        const double deviation = fabs((double)out[i] - fitted);
        if (deviation > worst) worst = deviation;
    }
    const double gain = hypot(sine, cosine);
    const double delay = atan2(-cosine, sine) / step;
    free(in);
    free(out);
    const int ok = !error && produced == out_count && worst < engine->tolerance && fabs(gain - 1.0) < kGainTolerance;
    printf("%s %s %.0f -> %.0f Hz: %zu of %zu samples, gain %.6f, delay %+.3f samples, largest deviation %.2e%s%s\n",
           ok ? "ok" : "FAILED", engine->name, from, to, produced, out_count, gain, delay, worst,
           error ? ", error: " : "", error ? error : "");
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
