#include "QelReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Facts.h"
#include "Globals.h"
#include "QelCoreLib_api.h"
#include "Receiver.h"
#include "Sender.h"

using namespace QELR;

struct QELR_Receiver {
    Receiver receiver;
    std::vector<float> converted;  // 16-bit samples as floats
    // A call ran out of memory and so did the reset after it: the receiver
    // is reset before anything else is done with it.
    bool unsettled = false;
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

// Runs `call` on a receiver. Running out of memory leaves the receiver
// reset: the call may have stopped anywhere in its work.
template <typename Call>
int onReceiver(QELR_Receiver* r, Call call)
{
    return guarded(
        [&] {
            try {
                if (r->unsettled) r->receiver.reset();
                r->unsettled = false;
                return call();
            } catch (const std::exception&) {
                r->unsettled = true;
                r->receiver.reset();
                r->unsettled = false;
                throw;
            }
        },
        (int)QELR_ERROR_MEMORY);
}

CustomBand customBandOf(float base, int separation) { return CustomBand{base, separation}; }

// Where the structures of the first release with a size end: a caller's is
// at least this long, later fields being appended.
const size_t kFirstOptionsSize = offsetof(QELR_Options, report_heard) + sizeof(int);
const size_t kFirstEncodeOptionsSize = offsetof(QELR_EncodeOptions, custom_separation) + sizeof(int);
const size_t kFirstEventSize = offsetof(QELR_Event, engine) + sizeof(int);

QELR_Options defaultOptions()
{
    QELR_Options options{};
    options.size = sizeof options;
    options.max_drift = kDefaults.maxDrift;
    options.fast = -1;
    options.custom_base = CustomBand{}.base;
    options.custom_separation = CustomBand{}.separation;
    options.report_heard = 0;
    return options;
}

QELR_EncodeOptions defaultEncodeOptions()
{
    const QELR_Options receiving = defaultOptions();
    QELR_EncodeOptions options{};
    options.size = sizeof options;
    options.random_notes_db = kDefaults.randomNotesDb;
    options.custom_base = receiving.custom_base;
    options.custom_separation = receiving.custom_separation;
    return options;
}

// Writes `ours` into the caller's structure at `out`, `size` bytes long:
// the fields it shares with ours, and 0 in those it has beyond them.
template <typename T>
void writeSized(const T& ours, void* out, size_t size)
{
    const size_t shared = std::min(size, sizeof ours);
    std::memcpy(out, &ours, shared);
    std::memset((char*)out + shared, 0, size - shared);
}

// Fills the caller's options structure, `size` bytes long, with `defaults`
// and that size.
template <typename T>
int fillDefaults(T* options, size_t size, size_t firstSize, T defaults)
{
    if (!options || size < firstSize) return QELR_ERROR_ARGUMENT;
    defaults.size = size;
    writeSized(defaults, options, size);
    return QELR_OK;
}

// The caller's structure `given` laid over `defaults` (its fields that ours
// has; ours beyond its size keep their defaults); false for a size that no
// such structure has.
template <typename T>
bool readSized(const T* given, size_t firstSize, T& defaults)
{
    if (!given) return true;
    if (given->size < firstSize) return false;
    std::memcpy(&defaults, given, std::min(given->size, sizeof defaults));
    defaults.size = sizeof defaults;
    return true;
}

// The receiver's configuration from the caller's, or a QELR_RESULT.
int configure(int mode, int rate, const QELR_Options& options, ReceiverConfig& config)
{
    const Mode* row = findMode(mode);
    if (!row) return QELR_ERROR_MODE;
    if (!receivesRate(rate)) return QELR_ERROR_RATE;
    if (!(options.max_drift >= 0.0 && options.max_drift <= QELR_MAX_DRIFT)) return QELR_ERROR_ARGUMENT;
    config.mode = mode;
    config.rate = rate;
    config.custom = customBandOf(options.custom_base, options.custom_separation);
    config.reportHeard = options.report_heard != 0;
    config.maxDrift = options.max_drift;
    if (options.fast == 1 && !row->fastPath()) return QELR_ERROR_ARGUMENT;
    if (options.fast < -1 || options.fast > 1) return QELR_ERROR_ARGUMENT;
    const bool fast = options.fast == 1 || (options.fast == -1 && row->fastPath());
    config.fast = fast && engineRate(rate) > Receiver::kFastRate;

    // The all mode listens for the bands that fit.
    if (row->customBand()) return carries(mode, rate, config.custom) ? QELR_OK : QELR_ERROR_BAND;
    return listenedPlans(mode, rate, config.custom).empty() ? QELR_ERROR_RATE : QELR_OK;
}

// "not a mode: use 2 audible, 3 nonaudible, ... or 7 phone".
const std::string& modeSentence()
{
    static const std::string sentence = [] {
        const std::vector<Mode>& modes = modeTable();
        std::string text = "not a mode: use";
        for (size_t i = 0; i < modes.size(); ++i) {
            text += i == 0 ? " " : (i + 1 == modes.size() ? " or " : ", ");
            text += std::to_string(modes[i].number) + " " + modes[i].name;
        }
        return text;
    }();
    return sentence;
}

// "...: receivers take 8000 to 384000 Hz where it carries the band (the
// audible band needs ... Hz or more, ...), senders ...": the lowest rate
// of every built-in band, and the rates sent at.
const std::string& rateSentence()
{
    static const std::string sentence = [] {
        std::string text = "the mode cannot be heard or sent at this sampling rate: receivers take " +
                           std::to_string(kLowestInputRate) + " to " + std::to_string(kHighestInputRate) +
                           " Hz where it carries the band (";
        std::string separator, line;
        for (const Mode& mode : modeTable()) {
            if (mode.atLineRate())
                line += " and " + std::to_string(kPhoneLineRate) + " Hz for the " + mode.name + " mode";
            if (mode.heard.size() != 1 || mode.customBand()) continue;
            text += separator + "the " + mode.name + " band needs " +
                    std::to_string(lowestRateCarrying(mode.heard[0], CustomBand{})) + " Hz or more";
            separator = ", ";
        }
        text += "), senders";
        separator = " ";
        for (int rate : engineRates()) {
            text += separator + std::to_string(rate);
            separator = ", ";
        }
        return text + " Hz" + line + " where the band fits";
    }();
    return sentence;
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

bool isMessageText(const char* text)
{
    if (!text || strnlen(text, QELR_MESSAGE_SYMBOLS + 1) != QELR_MESSAGE_SYMBOLS) return false;
    for (int i = 0; i < QELR_MESSAGE_SYMBOLS; ++i)
        if (QEL::Globals::getIdxFromChar(text[i]) < 0) return false;
    return true;
}

}  // namespace

extern "C" {

int QELR_DefaultOptions(QELR_Options* options, size_t size)
{
    return fillDefaults(options, size, kFirstOptionsSize, defaultOptions());
}

QELR_Receiver* QELR_Create(int mode, int rate, const QELR_Options* options, int* result)
{
    QELR_Options given = defaultOptions();
    if (!readSized(options, kFirstOptionsSize, given)) {
        store(result, QELR_ERROR_ARGUMENT);
        return nullptr;
    }
    ReceiverConfig config;
    int outcome = QELR_ERROR_MEMORY;
    QELR_Receiver* receiver = guarded(
        [&]() -> QELR_Receiver* {
            const int configured = configure(mode, rate, given, config);
            if (configured != QELR_OK) {
                outcome = configured;
                return nullptr;
            }
            QELR_Receiver* made = new QELR_Receiver{Receiver(config), {}};
            outcome = QELR_OK;
            return made;
        },
        nullptr);
    store(result, outcome);
    return receiver;
}

void QELR_Destroy(QELR_Receiver* receiver) { delete receiver; }

int QELR_FeedFloat(QELR_Receiver* receiver, const float* samples, int64_t count)
{
    if (!receiver || count < 0 || (count > 0 && !samples)) return QELR_ERROR_ARGUMENT;
    return onReceiver(receiver, [&] {
        receiver->receiver.feed(samples, count);
        return receiver->receiver.ready();
    });
}

int QELR_FeedInt16(QELR_Receiver* receiver, const int16_t* samples, int64_t count)
{
    if (!receiver || count < 0 || (count > 0 && !samples)) return QELR_ERROR_ARGUMENT;
    return onReceiver(receiver, [&] {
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
    });
}

int QELR_NextEvent(QELR_Receiver* receiver, QELR_Event* event, size_t size)
{
    if (!receiver || !event || size < kFirstEventSize) return QELR_ERROR_ARGUMENT;
    Event next;
    if (receiver->unsettled || !receiver->receiver.next(next)) return 0;
    QELR_Event ours{};
    toPublic(next, ours);
    writeSized(ours, event, size);
    return 1;
}

int QELR_Flush(QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return onReceiver(receiver, [&] {
        receiver->receiver.flush();
        return receiver->receiver.ready();
    });
}

int QELR_Reset(QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return onReceiver(receiver, [&] {
        receiver->receiver.reset();
        return (int)QELR_OK;
    });
}

int64_t QELR_Position(const QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return receiver->unsettled ? 0 : receiver->receiver.position();
}

int QELR_DefaultEncodeOptions(QELR_EncodeOptions* options, size_t size)
{
    return fillDefaults(options, size, kFirstEncodeOptionsSize, defaultEncodeOptions());
}

int64_t QELR_Encode(const char* text, int mode, int rate, const QELR_EncodeOptions* options, float* samples,
                    int64_t capacity)
{
    QELR_EncodeOptions o = defaultEncodeOptions();
    if (!readSized(options, kFirstEncodeOptionsSize, o)) return QELR_ERROR_ARGUMENT;
    if (!isMode(mode)) return QELR_ERROR_MODE;
    if (!servesRate(mode, rate)) return QELR_ERROR_RATE;
    if (capacity < 0 || (o.signature_size > 0 && !o.signature) || !std::isfinite(o.random_notes_db) ||
        o.random_notes_db > QELR_MAX_RANDOM_NOTES_DB)
        return QELR_ERROR_ARGUMENT;
    if (!isMessageText(text)) return QELR_ERROR_TEXT;
    if (o.melody)
        for (const char* m = o.melody; *m; ++m)
            if (QEL::Globals::getIdxFromChar(*m) < 0) return QELR_ERROR_TEXT;
    SendConfig config;
    config.mode = mode;
    config.rate = rate;
    config.custom = customBandOf(o.custom_base, o.custom_separation);
    config.melody = o.melody && *o.melody ? o.melody : nullptr;
    config.randomNotes = o.random_notes != 0;
    config.randomNotesDb = o.random_notes_db;
    config.signature = o.signature;
    config.signatureSize = o.signature_size;
    return guarded(
        [&]() -> int64_t {
            if (!bandsFitRate({sentBand(mode, engineWindow(rate), config.custom)}, rate))
                return findMode(mode)->customBand() ? QELR_ERROR_BAND : QELR_ERROR_RATE;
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
    if (!receivesRate(rate)) return QELR_ERROR_RATE;
    QELR_Options o = defaultOptions();
    if (!readSized(options, kFirstOptionsSize, o)) return QELR_ERROR_ARGUMENT;
    const CustomBand custom = customBandOf(o.custom_base, o.custom_separation);
    return guarded(
        [&] {
            const Span span = bandSpan(mode, rate, custom);
            *lowest = span.lowest;
            *highest = span.highest;
            return (int)QELR_OK;
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_EngineRate(int rate) { return receivesRate(rate) ? engineRate(rate) : QELR_ERROR_RATE; }

int QELR_ListenedBands(int mode, int rate, const QELR_Options* options, int* modes, int capacity)
{
    if (capacity < 0 || (capacity > 0 && !modes)) return QELR_ERROR_ARGUMENT;
    if (!isMode(mode)) return QELR_ERROR_MODE;
    if (!receivesRate(rate)) return QELR_ERROR_RATE;
    QELR_Options o = defaultOptions();
    if (!readSized(options, kFirstOptionsSize, o)) return QELR_ERROR_ARGUMENT;
    return guarded(
        [&] {
            const std::vector<int> plans = listenedPlans(mode, rate, customBandOf(o.custom_base, o.custom_separation));
            for (size_t i = 0; i < plans.size() && i < (size_t)capacity; ++i) modes[i] = modeHearing(plans[i])->number;
            return (int)plans.size();
        },
        (int)QELR_ERROR_MEMORY);
}

const char* QELR_ResultText(int result)
{
    switch (result) {
    case QELR_OK: return "no error";
    case QELR_ERROR_ARGUMENT: return "an argument is missing or out of range";
    case QELR_ERROR_MODE: return guarded([] { return modeSentence().c_str(); }, "not a mode");
    case QELR_ERROR_RATE:
        return guarded([] { return rateSentence().c_str(); }, "the mode cannot be sent or heard at this sampling rate");
    case QELR_ERROR_TEXT: return "a message is nine symbols of 0-9 and a-v";
    case QELR_ERROR_BAND:
        return "the custom tones lie outside what a receiver at this sampling rate hears, or do not rise";
    case QELR_ERROR_MEMORY: return "out of memory";
    case QELR_ERROR_CAPACITY: return "the buffer cannot hold the message";
    default: return "unknown result";
    }
}

const char* QELR_GetVersion(void) { return "QelReceiver version " QEL_VERSION_STRING; }

int QELR_VersionNumber(void) { return QELR_VERSION_NUMBER; }

const char* QELR_EngineVersion(void) { return QEL_GetVersion(); }

const char* QELR_ModeName(int mode)
{
    const Mode* row = findMode(mode);
    return row ? row->name : nullptr;
}

int QELR_ModeFromName(const char* name)
{
    if (!name) return QELR_ERROR_ARGUMENT;
    const Mode* row = findModeNamed(name);
    return row ? row->number : QELR_ERROR_MODE;
}

const char* QELR_Facts(void)
{
    return guarded([] { return factsText().c_str(); }, (const char*)nullptr);
}

}  // extern "C"
