// Random sequences of C API calls on three handle slots: live, never
// configured, configured with any mode and rate (invalid, NaN, 0 and
// negative ones included), rebuilt by QEL_SetCustomBaseFreq with hostile
// settings, destroyed (null), and called with null buffers.
//
// Checks: QEL_Configure refuses what it must; a handle without an
// encoder/decoder pair answers -1 (0.0 for the float getters) and leaves the
// caller's buffers untouched; results stay in their documented ranges;
// caller buffers of exactly the documented size suffice (AddressSanitizer
// checks the rest); every handle is released (LeakSanitizer).
#include <algorithm>
#include <limits>

#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
const int kSlots = 3;
const float kSentinel = -12345.0f;

// Rates the caller may pass: the usual ones, and hostile ones the engine
// must refuse or survive.
const float kApiRates[] = {44100.0f,  48000.0f, 22050.0f, 11050.0f, 8000.0f,
                           16000.0f,  96000.0f, 11025.0f, 0.0f,     -0.0f,
                           -44100.0f, kNaN,     kInf,     -kInf,    1e-40f,
                           1.0f,      100.0f,   300.0f,   1000.0f,  4000.0f,
                           250000.0f, 1e6f,     1e30f,    3e8f,     std::numeric_limits<float>::max()};

// Raw rates above this would make the engine allocate gigabytes (ten
// seconds of samples, plus the decoder's block history); they are replaced.
const float kMaxRawRate = 1e6f;

float consumeRate(FuzzedDataProvider& fdp)
{
    if (fdp.ConsumeProbability<float>() < 0.9f)
        return kApiRates[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kApiRates / sizeof kApiRates[0] - 1)];
    float r = 0.0f;
    fillRawFloats(fdp, &r, 1);
    return std::fabs(r) > kMaxRawRate ? kMaxRawRate : r;
}

int consumeMode(FuzzedDataProvider& fdp)
{
    static const int kModes[] = {2, 3, 4, 5, 6, 2, 3, 4, 5, 6, 0, 1, 7, -1, INT32_MIN, INT32_MAX};
    return kModes[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kModes / sizeof kModes[0] - 1)];
}

struct Slot {
    void* handle = nullptr;
    bool configured = false;
    float rate = 0.0f;
    int32_t bufferSize = 0;
    std::vector<float> lastMessage;  // samples read out, to feed the decoder
};

// More samples than an engine at the slot's rate ever hands out or keeps:
// its ten-second output buffer.
size_t maxSamplesHeld(const Slot& s)
{
    const bool usable = std::isfinite(s.rate) && s.rate > 0.0f && s.rate <= kMaxRawRate;
    return usable ? (size_t)(s.rate * 10.0f) + 1 : 1u << 16;
}

QEL_FUZZ_BULK void copyLooping(const std::vector<float>& from, size_t at, float* out, size_t n)
{
    for (size_t i = 0; i < n; ++i) out[i] = from[(at + i) % from.size()];
}

class Session {
public:
    ~Session()
    {
        for (Slot& s : mSlots) QEL_Destroy(s.handle);
    }

    void step(FuzzedDataProvider& fdp)
    {
        Slot& s = mSlots[fdp.ConsumeIntegralInRange<int>(0, kSlots - 1)];
        switch (fdp.ConsumeIntegralInRange<int>(0, 13)) {
        case 0: create(s); break;
        case 1: destroy(s); break;
        case 2: configure(s, fdp); break;
        case 3: setCustom(s, fdp); break;
        case 4: setSynth(s, fdp); break;
        case 5: encode(s, fdp); break;
        case 6: readOut(s, fdp); break;
        case 7: QEL_FUZZ_CHECK(QEL_ResetEncodedAudioBuffer(s.handle) == (s.configured ? 0 : -1)); break;
        case 8: decode(s, fdp); break;
        case 9: decodedData(s, fdp.ConsumeBool()); break;
        case 10: getters(s, fdp.ConsumeBool()); break;
        case 11: versions(fdp.ConsumeBool()); break;
        case 12: signature(s, fdp); break;
        default: break;
        }
    }

private:
    void create(Slot& s)
    {
        destroy(s);
        s.handle = QEL_Create();
        QEL_FUZZ_CHECK(s.handle != nullptr);
    }

    void destroy(Slot& s)
    {
        QEL_Destroy(s.handle);
        s = Slot();
    }

    void configure(Slot& s, FuzzedDataProvider& fdp)
    {
        const int mode = consumeMode(fdp);
        const float rate = consumeRate(fdp);
        const int32_t bufferSize = consumeSize(fdp, 8192);
        const int r = QEL_Configure(mode, rate, bufferSize, s.handle);
        QEL_FUZZ_CHECK(r == 0 || r == -1);
        const bool mustRefuse = !s.handle || mode < 2 || mode > 6 || !std::isfinite(rate) || !(rate > 0.0f);
        if (mustRefuse) QEL_FUZZ_CHECK(r == -1);
        s.configured = r == 0;
        s.rate = rate;
        s.bufferSize = bufferSize;
        s.lastMessage.clear();
    }

    void setCustom(Slot& s, FuzzedDataProvider& fdp)
    {
        static const int kSeparations[] = {1, 0, -1, -2, -3, 2, 10, 100, 1000, INT32_MIN, INT32_MAX};
        const float base = consumeHostileFloat(fdp, 0.0f, 30000.0f);
        const int separation =
            fdp.ConsumeBool()
                ? kSeparations[fdp.ConsumeIntegralInRange<size_t>(0, sizeof kSeparations / sizeof kSeparations[0] - 1)]
                : fdp.ConsumeIntegral<int>();
        QEL_FUZZ_CHECK(QEL_SetCustomBaseFreq(base, separation, s.handle) == 0);
        s.lastMessage.clear();
    }

    void encode(Slot& s, FuzzedDataProvider& fdp)
    {
        const int32_t size = fdp.ConsumeIntegralInRange<int32_t>(7, 21);
        ExactBuffer<char> text((size_t)size);
        for (int32_t i = 0; i < size; ++i) text.get()[i] = alphabetSymbol(fdp.ConsumeIntegral<uint8_t>());
        if (fdp.ConsumeProbability<float>() < 0.1f) text.get()[0] = '#';
        const int32_t type = fdp.ConsumeIntegralInRange<int32_t>(0, 3);
        ExactBuffer<char> melody((size_t)fdp.ConsumeIntegralInRange<int>(0, 40));
        for (size_t i = 0; i < melody.size; ++i) melody.get()[i] = (char)fdp.ConsumeIntegral<uint8_t>();
        const int n = QEL_EncodeDataToAudioBuffer(text.get(), size, type, melody.get(), (int32_t)melody.size, s.handle);
        if (!s.configured || !textIsEncodable(text.get(), size)) {
            QEL_FUZZ_CHECK(n == -1);
            return;
        }
        // A degenerate rate may leave no room for a message.
        QEL_FUZZ_CHECK(n == -1 || n > 0);
    }

    void readOut(Slot& s, FuzzedDataProvider& fdp)
    {
        if (fdp.ConsumeProbability<float>() < 0.1f) {
            QEL_FUZZ_CHECK(QEL_GetEncodedAudioBuffer(nullptr, s.handle) <= 0);
            return;
        }
        const size_t n = s.bufferSize > 0 ? std::min((size_t)s.bufferSize, maxSamplesHeld(s)) : 0;
        ExactBuffer<float> piece(n);
        std::fill(piece.get(), piece.get() + n, kSentinel);
        const int pieces = fdp.ConsumeIntegralInRange<int>(1, 64);
        for (int i = 0; i < pieces; ++i) {
            const int got = QEL_GetEncodedAudioBuffer(piece.get(), s.handle);
            if (!s.configured) {
                QEL_FUZZ_CHECK(got == -1 && allEqual(piece.get(), n, kSentinel));
                return;
            }
            QEL_FUZZ_CHECK(got >= 0 && (size_t)got <= n);
            if (got == 0) return;
            s.lastMessage.insert(s.lastMessage.end(), piece.get(), piece.get() + got);
            if (s.lastMessage.size() > (1u << 22)) s.lastMessage.clear();
        }
    }

    void decode(Slot& s, FuzzedDataProvider& fdp)
    {
        const int kind = fdp.ConsumeIntegralInRange<int>(0, 3);
        if (kind == 0) {  // no samples: null buffer, size 0 or negative
            const int size = fdp.ConsumeBool() ? 0 : fdp.ConsumeIntegralInRange<int>(INT32_MIN, -1);
            checkStatus(s, QEL_DecodeAudioBuffer(nullptr, size, s.handle));
            return;
        }
        const int n = fdp.ConsumeIntegralInRange<int>(1, 8192);
        ExactBuffer<float> samples((size_t)n);
        if (kind == 3) {  // silence, as before a message
            std::fill(samples.get(), samples.get() + n, 0.0f);
        } else if (kind == 1 || s.lastMessage.empty()) {
            fillRawFloats(fdp, samples.get(), (size_t)n);
        } else {
            // The handle's own message, from a chosen offset (looping).
            const size_t at = fdp.ConsumeIntegralInRange<size_t>(0, s.lastMessage.size() - 1);
            copyLooping(s.lastMessage, at, samples.get(), (size_t)n);
        }
        // Then the buffered audio is drained, as a caller does after an event.
        int status = QEL_DecodeAudioBuffer(samples.get(), n, s.handle);
        for (int i = 0; i < 10000 && status != -1; ++i) {
            checkStatus(s, status);
            status = QEL_DecodeAudioBuffer(nullptr, 0, s.handle);
        }
        QEL_FUZZ_CHECK(status == -1);
    }

    void checkStatus(const Slot& s, int status)
    {
        QEL_FUZZ_CHECK(status >= -3 && status <= 31);
        if (!s.configured) QEL_FUZZ_CHECK(status == -1);
        if (status == -3) decodedData(s, false);
    }

    void decodedData(const Slot& s, bool nullBuffer)
    {
        ExactBuffer<char> text(10);
        std::memset(text.get(), 'X', 10);
        const int r = QEL_GetDecodedData(nullBuffer ? nullptr : text.get(), s.handle);
        QEL_FUZZ_CHECK(r == 9 || r == -9 || r == -1);
        if (nullBuffer) return;
        if (!s.configured) {
            QEL_FUZZ_CHECK(r == -1 && text.get()[0] == 'X');
        } else if (r == -1) {
            QEL_FUZZ_CHECK(text.get()[0] == '\0');
        } else {
            checkDecodedText(text.get());
        }
    }

    static void setSynth(const Slot& s, FuzzedDataProvider& fdp)
    {
        QEL_FUZZ_CHECK(QEL_SetSynthMode(fdp.ConsumeIntegral<int>(), s.handle) == 0);
        // A level that is not finite is refused.
        const float level = consumeHostileFloat(fdp, -60.0f, 6.0f);
        QEL_FUZZ_CHECK(QEL_SetSynthVolume(level, s.handle) == (std::isfinite(level) ? 0 : -1));
    }

    void getters(const Slot& s, bool nullBuffer)
    {
        const float values[] = {QEL_GetConfidenceError(s.handle), QEL_GetConfidenceNoise(s.handle),
                                QEL_GetConfidence(s.handle), QEL_GetDecodingBeginFreq(s.handle),
                                QEL_GetDecodingEndFreq(s.handle)};
        const int mode = QEL_GetDecodedMode(s.handle);
        QEL_FUZZ_CHECK(mode >= -1 && mode <= 3);
        const float volume = QEL_GetReceivedQelsVolume(s.handle);
        const size_t half = (size_t)windowForRate(s.rate) / 2;
        ExactBuffer<float> spectrum(half);
        std::fill(spectrum.get(), spectrum.get() + half, kSentinel);
        const int count = QEL_GetSpectrum(nullBuffer ? nullptr : spectrum.get(), s.handle);
        if (!s.configured) {
            for (float v : values) QEL_FUZZ_CHECK(v == 0.0f);
            QEL_FUZZ_CHECK(volume == 0.0f && mode == -1 && count == -1);
            QEL_FUZZ_CHECK(allEqual(spectrum.get(), half, kSentinel));
        } else if (!nullBuffer) {
            QEL_FUZZ_CHECK(count == (int)half);
        }
    }

    void versions(bool nullBuffer)
    {
        static const char* const first = QEL_GetVersion();
        QEL_FUZZ_CHECK(QEL_GetVersion() == first);
        QEL_FUZZ_CHECK(std::strcmp(first, "QelCoreLib version 1.0.0 [PyQelSDK]") == 0);
        if (nullBuffer) {
            (void)QEL_GetVersionInfo(nullptr);
            return;
        }
        ExactBuffer<char> info(20);
        QEL_FUZZ_CHECK(QEL_GetVersionInfo(info.get()) == 19);
        QEL_FUZZ_CHECK(std::memcmp(info.get(), "QelSound Python SDK", 20) == 0);
    }

    void signature(Slot& s, FuzzedDataProvider& fdp)
    {
        const int32_t size = consumeSize(fdp, 4096);
        // A caller's buffer holds `size` samples; for larger sizes one that
        // holds all the engine can keep stands in.
        ExactBuffer<float> samples(size > 0 ? std::min((size_t)size, maxSamplesHeld(s)) : 0);
        fillRawFloats(fdp, samples.get(), samples.size);
        const bool nullBuffer = fdp.ConsumeProbability<float>() < 0.1f;
        const int r = QEL_SetAudioSignature(size, nullBuffer ? nullptr : samples.get(), s.handle);
        QEL_FUZZ_CHECK(r == (s.configured ? 0 : -1));
    }

    Slot mSlots[kSlots];
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The process-wide settings start from their defaults for every input.
    QEL_SetCustomBaseFreq(12000.0f, 1, nullptr);
    QEL_SetSynthMode(0, nullptr);
    QEL_SetSynthVolume(0.0f, nullptr);
    FuzzedDataProvider fdp(data, size);
    Session session;
    for (int op = 0; op < 64 && fdp.remaining_bytes() > 0; ++op) session.step(fdp);
    return 0;
}
