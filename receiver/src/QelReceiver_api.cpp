#include "QelReceiver.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Arena.h"
#include "Facts.h"
#include "QelCoreLib_api.h"
#include "Receiver.h"
#include "SendConfig.h"
#include "Sender.h"
#include "Sized.h"

using namespace QELR;

struct QELR_Receiver {
    // Empty only while a receiver in caller memory could not be built anew.
    std::optional<Receiver> held;
    // A receiver in caller memory: the arena that holds all of it, and what
    // it is built for.
    Arena* arena = nullptr;
    ReceiverConfig config = {};
    // A call ran out of memory and so did the reset after it: the receiver
    // is reset (in caller memory: built anew) before anything else is done
    // with it.
    bool unsettled = false;
};

namespace {

// 16-bit samples are converted this many at a time, on the stack.
const int64_t kConversionBlock = 256;

// No exception may leave a C function: running out of memory becomes the
// error result instead. (A build without exceptions ends the program when
// the heap runs out.)
template <typename Call>
auto guarded(Call call, decltype(call()) onMemory) -> decltype(call())
{
#if __cpp_exceptions
    try {
        return call();
    } catch (const std::exception&) {
        return onMemory;
    }
#else
    (void)onMemory;
    return call();
#endif
}

#if QELR_CALLER_MEMORY
// The memory before the arena: the arena itself, then the receiver.
struct Placed {
    Arena arena;
    QELR_Receiver receiver;
};
// The receiver's bytes beyond its arena's blocks.
const size_t kPlacedBytes = (sizeof(Placed) + Arena::kAlign - 1) / Arena::kAlign * Arena::kAlign;

// Runs `call`, which allocates in an arena made current; false when that ran
// out. Without exceptions the work it did is then abandoned where it stood,
// and the arena must be laid anew.
template <typename Call>
bool completes(Arena* arena, Call call)
{
    const Arena::Scope scope(arena);
#if __cpp_exceptions
    try {
        call();
    } catch (const std::exception&) {
        return false;
    }
#else
    Recovery recovery;
    if (setjmp(recovery.point)) return false;
    call();
#endif
    return true;
}

// Lays a receiver's arena anew and builds the receiver of its configuration
// there (from an empty `held`); false when it did not fit, `held` then left
// empty. Built anew it takes what it took when created in the same memory.
bool build(QELR_Receiver* r)
{
    new (r->arena) Arena(r->arena->memory(), r->arena->size());
    return completes(r->arena, [r] { r->held.emplace(r->config, r->arena); });
}

// Builds a receiver in caller memory anew, as it was created: a reset that
// needs no room beside the old receiver. One whose call was cut short
// without unwinding is abandoned, not destroyed. A receiver that does not
// fit is left unsettled, to be built before its next use.
void rebuild(QELR_Receiver* r, bool unwound)
{
    if (unwound) {
        const Arena::Scope scope(r->arena);
        r->held.reset();
    } else {
        new (&r->held) std::optional<Receiver>();
    }
    r->unsettled = !build(r);
}

// The bytes a built receiver needs: itself, its blocks with room for one
// engine, and the room to spare.
int64_t neededBytes(const QELR_Receiver* r)
{
    return (int64_t)(kPlacedBytes + r->held->neededBytes() + Receiver::kSpareBytes);
}
#endif

// Runs `call` on a receiver on the heap. Running out of memory leaves the
// receiver reset: the call may have stopped anywhere in its work.
template <typename Call>
auto resetOnFailure(QELR_Receiver* r, Call call) -> decltype(call())
{
#if __cpp_exceptions
    try {
        if (r->unsettled) r->held->reset();
        r->unsettled = false;
        return call();
    } catch (const std::exception&) {
        r->unsettled = true;
        r->held->reset();
        r->unsettled = false;
        throw;
    }
#else
    (void)r;
    return call();
#endif
}

// Runs `call` on a receiver, in its arena if it has one. Running out of
// memory leaves the receiver reset: one in caller memory is built anew there.
template <typename Call>
auto onReceiver(QELR_Receiver* r, Call call, decltype(call()) onMemory) -> decltype(call())
{
#if QELR_CALLER_MEMORY
    if (r->arena) {
        if (r->unsettled) rebuild(r, true);
        if (r->unsettled) return onMemory;
        const Arena::Scope scope(r->arena);
#if __cpp_exceptions
        try {
            return call();
        } catch (const std::exception&) {
            rebuild(r, true);
            return onMemory;
        }
#else
        Recovery recovery;
        if (setjmp(recovery.point)) {
            rebuild(r, false);
            return onMemory;
        }
        return call();
#endif
    }
#endif
    return guarded([&] { return resetOnFailure(r, call); }, onMemory);
}

CustomBand customBandOf(float base, int separation) { return CustomBand{base, separation}; }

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
    config.fast = fast && engineRate(rate) > kFastRate;

    // The all mode listens for the bands that fit.
    if (row->customBand()) return carries(mode, rate, config.custom) ? QELR_OK : QELR_ERROR_BAND;
    return listenedPlans(mode, rate, config.custom).empty() ? QELR_ERROR_RATE : QELR_OK;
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
    // Copies as many bytes as the public array holds, so the text in Event must be at least that
    // large.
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
            QELR_Receiver* made = new QELR_Receiver{std::optional<Receiver>(std::in_place, config)};
            outcome = QELR_OK;
            return made;
        },
        nullptr);
    store(result, outcome);
    return receiver;
}

#if QELR_CALLER_MEMORY
namespace {

// Builds a receiver in the `size` bytes at `memory` into *out: the bytes it
// needs, or a QELR_RESULT (nothing kept).
int64_t buildIn(void* memory, size_t size, int mode, int rate, const QELR_Options* options, QELR_Receiver** out)
{
    *out = nullptr;
    if (size < kPlacedBytes + Arena::kAlign || (uintptr_t)memory % Arena::kAlign != 0) return QELR_ERROR_MEMORY;
    QELR_Options given = defaultOptions();
    if (!readSized(options, kFirstOptionsSize, given)) return QELR_ERROR_ARGUMENT;
    Placed* placed = static_cast<Placed*>(memory);
    Arena* arena = new (&placed->arena) Arena(static_cast<unsigned char*>(memory) + kPlacedBytes, size - kPlacedBytes);
    ReceiverConfig config;
    int configured = QELR_ERROR_MEMORY;
    if (!completes(arena, [&] { configured = configure(mode, rate, given, config); })) return QELR_ERROR_MEMORY;
    if (configured != QELR_OK) return configured;
    QELR_Receiver* receiver = new (&placed->receiver) QELR_Receiver{std::nullopt, arena, config};
    if (!build(receiver)) return QELR_ERROR_MEMORY;
    const int64_t needed = neededBytes(receiver);
    if (needed > (int64_t)size) {
        const Arena::Scope scope(arena);
        receiver->~QELR_Receiver();
        return QELR_ERROR_MEMORY;
    }
    *out = receiver;
    return needed;
}

// The bytes a receiver needs, measured by building one in memory of the
// heap's, larger as long as it does not hold one.
int64_t measuredBytes(int mode, int rate, const QELR_Options* options)
{
    for (size_t size = (size_t)1 << 20; size <= ((size_t)1 << 26); size *= 4) {
        void* memory = std::malloc(size);
        if (!memory) return QELR_ERROR_MEMORY;
        QELR_Receiver* receiver = nullptr;
        const int64_t needed = buildIn(memory, size, mode, rate, options, &receiver);
        if (receiver) {
            const Arena::Scope scope(receiver->arena);
            receiver->~QELR_Receiver();
        }
        std::free(memory);
        if (needed != QELR_ERROR_MEMORY) return needed;
    }
    return QELR_ERROR_MEMORY;
}

}  // namespace
#endif

int64_t QELR_CreateIn(void* memory, int64_t size, int mode, int rate, const QELR_Options* options,
                      QELR_Receiver** receiver)
{
    if (receiver) *receiver = nullptr;
    if (size < 0 || (memory && !receiver)) return QELR_ERROR_ARGUMENT;
#if QELR_CALLER_MEMORY
    if (!memory) return measuredBytes(mode, rate, options);
    return buildIn(memory, (size_t)size, mode, rate, options, receiver);
#else
    (void)mode;
    (void)rate;
    (void)options;
    return QELR_ERROR_ARGUMENT;
#endif
}

void QELR_Destroy(QELR_Receiver* receiver)
{
    if (!receiver || !receiver->arena) {
        delete receiver;
        return;
    }
#if QELR_CALLER_MEMORY
    // The caller's memory stays the caller's: only the receiver's own
    // blocks go back to its arena.
    const Arena::Scope scope(receiver->arena);
    receiver->~QELR_Receiver();
#endif
}

int QELR_FeedFloat(QELR_Receiver* receiver, const float* samples, int64_t count)
{
    if (!receiver || count < 0 || (count > 0 && !samples)) return QELR_ERROR_ARGUMENT;
    return onReceiver(
        receiver,
        [&] {
            receiver->held->feed(samples, count);
            return receiver->held->ready();
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_FeedInt16(QELR_Receiver* receiver, const int16_t* samples, int64_t count)
{
    if (!receiver || count < 0 || (count > 0 && !samples)) return QELR_ERROR_ARGUMENT;
    return onReceiver(
        receiver,
        [&] {
            float block[kConversionBlock];
            int64_t done = 0;
            do {
                const int64_t n = std::min(kConversionBlock, count - done);
                for (int64_t i = 0; i < n; ++i) block[i] = (float)samples[done + i] / 32768.0f;
                receiver->held->feed(block, n);
                done += n;
            } while (done < count);
            return receiver->held->ready();
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_NextEvent(QELR_Receiver* receiver, QELR_Event* event, size_t size)
{
    if (!receiver || !event || size < kFirstEventSize) return QELR_ERROR_ARGUMENT;
    Event next;
    if (receiver->unsettled || !receiver->held->next(next)) return 0;
    QELR_Event ours{};
    toPublic(next, ours);
    writeSized(ours, event, size);
    return 1;
}

int QELR_Flush(QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return onReceiver(
        receiver,
        [&] {
            receiver->held->flush();
            return receiver->held->ready();
        },
        (int)QELR_ERROR_MEMORY);
}

int QELR_Reset(QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
#if QELR_CALLER_MEMORY
    if (receiver->arena) {
        rebuild(receiver, true);
        return receiver->unsettled ? QELR_ERROR_MEMORY : QELR_OK;
    }
#endif
    return onReceiver(
        receiver,
        [&] {
            receiver->held->reset();
            return (int)QELR_OK;
        },
        (int)QELR_ERROR_MEMORY);
}

int64_t QELR_Position(const QELR_Receiver* receiver)
{
    if (!receiver) return QELR_ERROR_ARGUMENT;
    return receiver->unsettled ? 0 : receiver->held->position();
}

int64_t QELR_Encode(const char* text, int mode, int rate, const QELR_EncodeOptions* options, float* samples,
                    int64_t capacity)
{
    QELR_EncodeOptions given = defaultEncodeOptions();
    if (!readSized(options, kFirstEncodeOptionsSize, given)) return QELR_ERROR_ARGUMENT;
    SendConfig config;
    const int configured = configureSend(text, mode, rate, given, config);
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
