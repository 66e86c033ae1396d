#include "QelReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "Receiver.h"
#include "SendConfig.h"
#include "Sender.h"

using namespace QELR;

struct QELR_Receiver {
    Receiver receiver;
    std::vector<float> converted;  // 16-bit samples as floats
};

namespace {

// 16-bit samples are converted this many at a time.
const int64_t kConversionBlock = 4096;

// No exception may leave a C function: running out of memory becomes the
// error result instead.
template <typename Call>
auto guarded(Call call, decltype(call()) onMemory) -> decltype(call())
{
    try {
        return call();
    } catch (const std::exception&) {
        return onMemory;
    }
}

CustomBand customBandOf(float base, int separation) { return CustomBand{base, separation}; }

// The receiver's configuration from the caller's, or a QELR_RESULT.
int configure(int mode, int rate, const QELR_Options& options, ReceiverConfig& config)
{
    if (!isMode(mode)) return QELR_ERROR_MODE;
    if (!servesRate(mode, rate)) return QELR_ERROR_RATE;
    if (!(options.max_drift >= 0.0 && options.max_drift <= QELR_MAX_DRIFT)) return QELR_ERROR_ARGUMENT;
    config.mode = mode;
    config.rate = rate;
    config.custom = customBandOf(options.custom_base, options.custom_separation);
    config.reportHeard = options.report_heard != 0;
    config.maxDrift = options.max_drift;
    if (options.fast == 1 && mode != QELR_MODE_AUDIBLE) return QELR_ERROR_ARGUMENT;
    if (options.fast < -1 || options.fast > 1) return QELR_ERROR_ARGUMENT;
    const bool fast = options.fast == 1 || (options.fast == -1 && mode == QELR_MODE_AUDIBLE);
    config.fast = fast && rate > Receiver::kFastRate;

    const std::vector<QEL::ToneBand> bands = listenedBands(mode, engineWindow(rate), config.custom);
    if (!bandsFitRate(bands, rate)) return mode == QELR_MODE_CUSTOM ? QELR_ERROR_BAND : QELR_ERROR_RATE;
    return QELR_OK;
}

void store(int* result, int value)
{
    if (result) *result = value;
}

void toPublic(const Event& e, QELR_Event& out)
{
    out.kind = (int)e.kind;
    out.at = e.at;
    out.start = e.start;
    out.position = e.position;
    out.token = e.token;
    std::memcpy(out.text, e.text, sizeof out.text);
    out.ok = e.ok ? 1 : 0;
    out.confidence = e.confidence;
    out.error_confidence = e.errorConfidence;
    out.noise_db = e.noiseDb;
    out.volume_db = e.volumeDb;
    out.mode = e.mode;
    out.drift = e.drift;
    out.engine = e.engine;
}

}  // namespace

extern "C" {

void QELR_DefaultOptions(QELR_Options* options)
{
    if (!options) return;
    options->max_drift = 0.02;
    options->fast = -1;
    options->custom_base = CustomBand().base;
    options->custom_separation = CustomBand().separation;
    options->report_heard = 0;
}

QELR_Receiver* QELR_Create(int mode, int rate, const QELR_Options* options, int* result)
{
    QELR_Options defaults;
    QELR_DefaultOptions(&defaults);
    ReceiverConfig config;
    const int configured = configure(mode, rate, options ? *options : defaults, config);
    store(result, configured);
    if (configured != QELR_OK) return nullptr;
    QELR_Receiver* receiver = guarded(
        [&]() -> QELR_Receiver* {
            return new QELR_Receiver{Receiver(config), {}};
        },
        nullptr);
    store(result, receiver ? QELR_OK : QELR_ERROR_MEMORY);
    return receiver;
}

void QELR_Destroy(QELR_Receiver* receiver) { delete receiver; }

int QELR_FeedFloat(QELR_Receiver* receiver, const float* samples, int64_t count)
{
    if (!receiver || count < 0 || (count > 0 && !samples)) return QELR_ERROR_ARGUMENT;
    return guarded(
        [&] {
            receiver->receiver.feed(samples, count);
            return receiver->receiver.ready();
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_FeedInt16(QELR_Receiver* receiver, const int16_t* samples, int64_t count)
{
    if (!receiver || count < 0 || (count > 0 && !samples)) return QELR_ERROR_ARGUMENT;
    return guarded(
        [&] {
            std::vector<float>& block = receiver->converted;
            int64_t done = 0;
            do {
                const int64_t n = std::min(kConversionBlock, count - done);
                block.resize((size_t)n);
                for (int64_t i = 0; i < n; ++i) block[(size_t)i] = (float)samples[done + i] / 32768.0f;
                receiver->receiver.feed(block.data(), n);
                done += n;
            } while (done < count);
            return receiver->receiver.ready();
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_NextEvent(QELR_Receiver* receiver, QELR_Event* event)
{
    if (!receiver || !event) return QELR_ERROR_ARGUMENT;
    Event next;
    if (!receiver->receiver.next(next)) return 0;
    toPublic(next, *event);
    return 1;
}

int QELR_Flush(QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return guarded(
        [&] {
            receiver->receiver.flush();
            return receiver->receiver.ready();
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_Reset(QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return guarded(
        [&] {
            receiver->receiver.reset();
            return (int)QELR_OK;
        },
        (int)QELR_ERROR_MEMORY);
}

int64_t QELR_Position(const QELR_Receiver* receiver)
{
    return receiver ? receiver->receiver.position() : (int64_t)QELR_ERROR_ARGUMENT;
}

int64_t QELR_Encode(const char* text, int mode, int rate, const QELR_EncodeOptions* options, float* samples,
                    int64_t capacity)
{
    QELR_EncodeOptions defaults;
    QELR_DefaultEncodeOptions(&defaults);
    SendConfig config;
    const int configured = configureSend(text, mode, rate, options ? *options : defaults, config);
    if (configured != QELR_OK) return configured;
    if (capacity < 0) return QELR_ERROR_ARGUMENT;
    return guarded(
        [&]() -> int64_t {
            std::vector<float> message;
            if (!encodeMessage(text, config, message)) return QELR_ERROR_TEXT;
            const int64_t count = (int64_t)message.size();
            if (!samples) return count;
            if (capacity < count) return QELR_ERROR_CAPACITY;
            std::copy(message.begin(), message.end(), samples);
            return count;
        },
        (int64_t)QELR_ERROR_MEMORY);
}

int QELR_Band(int mode, int rate, const QELR_Options* options, float* lowest, float* highest)
{
    if (!lowest || !highest) return QELR_ERROR_ARGUMENT;
    if (!isMode(mode)) return QELR_ERROR_MODE;
    if (!servesRate(mode, rate)) return QELR_ERROR_RATE;
    QELR_Options defaults;
    QELR_DefaultOptions(&defaults);
    const QELR_Options& o = options ? *options : defaults;
    const CustomBand custom = customBandOf(o.custom_base, o.custom_separation);
    *lowest = INFINITY;
    *highest = -INFINITY;
    for (const QEL::ToneBand& band : listenedBands(mode, engineWindow(rate), custom)) {
        *lowest = std::min(*lowest, lowestFrequency(band, rate));
        *highest = std::max(*highest, highestFrequency(band, rate));
    }
    return QELR_OK;
}

}  // extern "C"
