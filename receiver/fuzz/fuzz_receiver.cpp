// The receiver library's C API under arbitrary modes, rates and options,
// samples of any value (not finite included) in chunks of any size, and the
// calls in any order; and its sender under arbitrary texts and options.
//
// Checks: a receiver is created exactly when its arguments are served; every
// call answers a QELR_RESULT or a count; every event is well formed (its
// kind, positions on the timeline, a token of the alphabet, a text of nine
// symbols); the sender says how many samples it needs, writes only when they
// fit, and writes finite samples.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "QelReceiver.h"
#include "fuzz_check.h"

namespace {

const int kRates[] = {48000, 44100, 22050, 11050, 16000, 8000, 96000, 0, -44100};
const int kMaxChunk = 12000;

bool inAlphabet(char c) { return std::strchr(QELR_ALPHABET, c) != nullptr && c != '\0'; }

float hostileFloat(FuzzedDataProvider& fdp, float low, float high)
{
    switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return std::nanf("");
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return fdp.ConsumeFloatingPoint<float>();
    default: return fdp.ConsumeFloatingPointInRange<float>(low, high);
    }
}

void checkEvent(const QELR_Event& e, int64_t position)
{
    QEL_FUZZ_CHECK(e.kind >= QELR_EVENT_START && e.kind <= QELR_EVENT_HEARD);
    QEL_FUZZ_CHECK(e.at <= position + 200000);
    if (e.kind == QELR_EVENT_TOKEN) {
        QEL_FUZZ_CHECK(e.position >= 1 && e.position <= 18);
        QEL_FUZZ_CHECK(e.token >= 0 && e.token <= 31);
    }
    if (e.kind == QELR_EVENT_MESSAGE || e.kind == QELR_EVENT_HEARD) {
        QEL_FUZZ_CHECK(std::strlen(e.text) == QELR_MESSAGE_SYMBOLS);
        for (int i = 0; i < QELR_MESSAGE_SYMBOLS; ++i) QEL_FUZZ_CHECK(inAlphabet(e.text[i]));
        QEL_FUZZ_CHECK(e.ok == 0 || e.ok == 1);
        QEL_FUZZ_CHECK(e.mode >= QELR_MODE_AUDIBLE && e.mode <= QELR_MODE_PHONE);
    }
}

void drain(QELR_Receiver* r, int ready)
{
    QEL_FUZZ_CHECK(ready >= 0);
    QELR_Event e;
    int taken = 0;
    while (QELR_NextEvent(r, &e, sizeof e) == 1) {
        checkEvent(e, QELR_Position(r));
        ++taken;
    }
    QEL_FUZZ_CHECK(taken == ready);
}

void feed(QELR_Receiver* r, FuzzedDataProvider& fdp)
{
    const int n = fdp.ConsumeIntegralInRange<int>(0, kMaxChunk);
    const int kind = fdp.ConsumeIntegralInRange<int>(0, 3);
    if (kind == 0) {  // 16-bit samples
        std::vector<int16_t> pcm((size_t)n);
        for (int16_t& v : pcm) v = fdp.ConsumeIntegral<int16_t>();
        drain(r, QELR_FeedInt16(r, pcm.data(), n));
        return;
    }
    std::vector<float> x((size_t)n);
    if (kind == 1) {
        for (float& v : x) v = hostileFloat(fdp, -2.0f, 2.0f);
    } else {  // a tone, or silence, as messages sound
        const float f = fdp.ConsumeFloatingPointInRange<float>(0.0f, 0.5f);
        const float level = kind == 2 ? 0.5f : 0.0f;
        for (int i = 0; i < n; ++i) x[(size_t)i] = level * std::sin(6.2831853f * f * (float)i);
    }
    const int64_t before = QELR_Position(r);
    drain(r, QELR_FeedFloat(r, x.data(), n));
    QEL_FUZZ_CHECK(QELR_Position(r) == before + n);
}

void encode(FuzzedDataProvider& fdp)
{
    char text[12] = {};
    const int length = fdp.ConsumeIntegralInRange<int>(0, 11);
    for (int i = 0; i < length; ++i)
        text[i] =
            fdp.ConsumeBool() ? QELR_ALPHABET[fdp.ConsumeIntegralInRange<int>(0, 31)] : fdp.ConsumeIntegral<char>();
    QELR_EncodeOptions o;
    QELR_DefaultEncodeOptions(&o, sizeof o);
    char melody[40] = {};
    if (fdp.ConsumeBool()) {
        const int m = fdp.ConsumeIntegralInRange<int>(0, 39);
        for (int i = 0; i < m; ++i) melody[i] = QELR_ALPHABET[fdp.ConsumeIntegralInRange<int>(0, 31)];
        o.melody = melody;
    }
    o.random_notes = fdp.ConsumeBool();
    o.random_notes_db = hostileFloat(fdp, -40.0f, 6.0f);
    std::vector<float> signature((size_t)fdp.ConsumeIntegralInRange<int>(0, 3000));
    for (float& v : signature) v = hostileFloat(fdp, -1.0f, 1.0f);
    o.signature = signature.data();
    o.signature_size = (int64_t)signature.size();
    o.custom_base = hostileFloat(fdp, 0.0f, 24000.0f);
    o.custom_separation = fdp.ConsumeIntegralInRange<int>(-4, 8);
    const int mode = fdp.ConsumeIntegralInRange<int>(1, 8);
    const int rate = kRates[fdp.ConsumeIntegralInRange<int>(0, sizeof kRates / sizeof kRates[0] - 1)];

    const int64_t needed = QELR_Encode(text, mode, rate, &o, nullptr, 0);
    if (needed < 0) {
        QEL_FUZZ_CHECK(needed >= QELR_ERROR_CAPACITY);
        return;
    }
    QEL_FUZZ_CHECK(needed > 0 && needed <= (int64_t)rate * 10);
    std::vector<float> out((size_t)needed);
    QEL_FUZZ_CHECK(QELR_Encode(text, mode, rate, &o, out.data(), needed - 1) == QELR_ERROR_CAPACITY);
    QEL_FUZZ_CHECK(QELR_Encode(text, mode, rate, &o, out.data(), needed) == needed);
    for (float v : out) QEL_FUZZ_CHECK(std::isfinite(v));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    if (fdp.ConsumeBool()) {
        encode(fdp);
        return 0;
    }
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    if (fdp.ConsumeBool())
        options.max_drift = fdp.ConsumeBool() ? fdp.ConsumeFloatingPointInRange<double>(-0.01, 0.06)
                                              : (double)hostileFloat(fdp, 0.0f, 0.1f);
    options.fast = fdp.ConsumeIntegralInRange<int>(-2, 2);
    options.custom_base = hostileFloat(fdp, 0.0f, 24000.0f);
    options.custom_separation = fdp.ConsumeIntegralInRange<int>(-4, 8);
    options.report_heard = fdp.ConsumeBool();
    const int mode = fdp.ConsumeIntegralInRange<int>(1, 8);
    const int rate = kRates[fdp.ConsumeIntegralInRange<int>(0, sizeof kRates / sizeof kRates[0] - 1)];

    int result = 1;
    QELR_Receiver* r = QELR_Create(mode, rate, &options, &result);
    QEL_FUZZ_CHECK((r != nullptr) == (result == QELR_OK));
    QEL_FUZZ_CHECK(result <= QELR_OK && result >= QELR_ERROR_CAPACITY);
    if (!r) return 0;
    for (int op = 0; op < 12 && fdp.remaining_bytes() > 0; ++op) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: drain(r, QELR_Flush(r)); break;
        case 1: QEL_FUZZ_CHECK(QELR_Reset(r) == QELR_OK && QELR_Position(r) == 0); break;
        default: feed(r, fdp); break;
        }
    }
    QELR_Destroy(r);
    return 0;
}
