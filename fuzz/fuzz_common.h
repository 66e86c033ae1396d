// Helpers shared by the harnesses: the rate and mode tables, exact-size
// caller buffers (so AddressSanitizer sees every access past what a caller
// hands in) and a check that aborts with a message.
#ifndef QEL_FUZZ_COMMON_H
#define QEL_FUZZ_COMMON_H

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "QelCoreLib_api.h"
#include "fuzz_check.h"

namespace qelfuzz {

// The rates the decoder and encoder harnesses cover.
const float kRates[] = {44100.0f, 48000.0f, 22050.0f, 11050.0f, 8000.0f, 16000.0f, 96000.0f};
const int kNumRates = sizeof kRates / sizeof kRates[0];

// The public modes QEL_MODE_AUDIBLE .. QEL_MODE_CUSTOM.
const int kFirstMode = QEL_MODE_AUDIBLE;
const int kLastMode = QEL_MODE_CUSTOM;

// Analysis window the engine picks for a rate.
inline int windowForRate(float rate)
{
    if (rate == 48000.0f || rate == 44100.0f) return 2048;
    if (rate == 22050.0f) return 1024;
    if (rate == 11050.0f) return 512;
    return 256;
}

inline bool inAlphabet(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'v') || (c >= 'A' && c <= 'V'); }

inline char alphabetSymbol(unsigned v)
{
    static const char kSymbols[] = "0123456789abcdefghijklmnopqrstuv";
    return kSymbols[v % 32];
}

// A heap block of exactly n elements (n may be 0), not initialised: reads
// or writes past the end are caught by AddressSanitizer.
template <typename T>
struct ExactBuffer {
    explicit ExactBuffer(size_t n) : size(n), data(new T[n]) {}
    size_t size;
    std::unique_ptr<T[]> data;
    T* get() { return data.get(); }
};

// Bulk per-sample loops carry no coverage instrumentation: their branches say
// nothing about the structure of the input, and the hooks would take most
// of the time.
#define QEL_FUZZ_BULK __attribute__((no_sanitize("coverage")))

// n floats from the bit patterns in `bytes`, repeated as often as needed.
QEL_FUZZ_BULK inline void repeatAsFloats(const std::vector<uint8_t>& bytes, float* out, size_t n)
{
    if (n == 0) return;
    if (bytes.empty()) {
        std::fill(out, out + n, 0.0f);
        return;
    }
    uint8_t* dst = reinterpret_cast<uint8_t*>(out);
    const size_t total = n * sizeof(float);
    size_t done = std::min(total, bytes.size());
    std::memcpy(dst, bytes.data(), done);
    while (done < total) {  // doubling copy of the pattern
        const size_t step = std::min(done, total - done);
        std::memcpy(dst + done, dst, step);
        done += step;
    }
}

// Floats taken from the raw bytes, every bit pattern allowed (NaN,
// infinities, denormals, huge values); the bytes are repeated when too few
// remain, and zeros are used when none do.
inline void fillRawFloats(FuzzedDataProvider& fdp, float* out, size_t n)
{
    repeatAsFloats(fdp.ConsumeBytes<uint8_t>(n * sizeof(float)), out, n);
}

QEL_FUZZ_BULK inline bool allFinite(const float* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i])) return false;
    return true;
}

QEL_FUZZ_BULK inline bool allWithinUnit(const float* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!(std::fabs(p[i]) <= 1.0f)) return false;
    return true;
}

QEL_FUZZ_BULK inline bool allEqual(const float* p, size_t n, float v)
{
    for (size_t i = 0; i < n; ++i)
        if (!(p[i] == v)) return false;
    return true;
}

// An int32 chosen by class, so that zero, negative and huge values come up
// as often as ordinary ones.
inline int32_t consumeSize(FuzzedDataProvider& fdp, int32_t typicalMax)
{
    switch (fdp.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: return 0;
    case 1: return fdp.ConsumeIntegralInRange<int32_t>(-5, -1);
    case 2: return INT32_MIN;
    case 3: return INT32_MAX;
    case 4: return fdp.ConsumeIntegral<int32_t>();
    default: return fdp.ConsumeIntegralInRange<int32_t>(1, typicalMax);
    }
}

// A float chosen by class: ordinary, hostile or any bit pattern.
inline float consumeHostileFloat(FuzzedDataProvider& fdp, float ordinaryMin, float ordinaryMax)
{
    static const float kHostile[] = {0.0f,
                                     -0.0f,
                                     -1.0f,
                                     1.0f,
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::denorm_min(),
                                     std::numeric_limits<float>::max(),
                                     -std::numeric_limits<float>::max(),
                                     1e-30f,
                                     1e30f};
    switch (fdp.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return kHostile[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kHostile / sizeof kHostile[0] - 1)];
    case 1: {
        float f = 0.0f;
        fillRawFloats(fdp, &f, 1);
        return f;
    }
    default: return fdp.ConsumeFloatingPointInRange<float>(ordinaryMin, ordinaryMax);
    }
}

// Whether the encoders must accept this text.
inline bool textIsEncodable(const char* text, int32_t size)
{
    if (text == nullptr || size < 9 || size > 20) return false;
    for (int32_t i = 0; i < size; ++i)
        if (!inAlphabet(text[i])) return false;
    return true;
}

// Checks a read-out text: nine alphabet symbols and a NUL.
inline void checkDecodedText(const char* text)
{
    for (int i = 0; i < 9; ++i) QEL_FUZZ_CHECK(inAlphabet(text[i]));
    QEL_FUZZ_CHECK(text[9] == '\0');
}

}  // namespace qelfuzz

#endif  // QEL_FUZZ_COMMON_H
