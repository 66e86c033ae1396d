// The receiver library with each allocation of a receiver's life failing in
// turn: create, feed a message in chunks, flush, reset, encode with an
// overlay and a signature, send block by block, the band, destroy; for the
// all-modes receiver with its clock search, a phone line (resampled on
// input), a custom band and the audible mode at the nominal clock. A failure
// must come back as QELR_ERROR_MEMORY, a receiver then left reset: the
// message fed again from its start is heard. Nothing may leak.
//
// Built for caller memory (sweep_caller_memory), every receiver is built by
// QELR_CreateIn in memory of the size it reports, fed 16-bit blocks as a
// board's sound input delivers them, and the allocations from that memory
// fail in turn as well; nothing may be written outside it.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "QelReceiver.h"
#include "sweep.h"

namespace {

const int kChunk = 4096;
const char kText[] = "k7m8n9pqr";
const int kSenderBlock = 256;

struct Setup {
    const char* name;
    int mode;
    int rate;
    int sentMode;  // what the message is sent in
    float customBase;
    double maxDrift;
};

QELR_Options optionsOf(const Setup& s)
{
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.custom_base = s.customBase;
    options.max_drift = s.maxDrift;
    return options;
}

QELR_EncodeOptions encodeOptionsOf(const Setup& s)
{
    QELR_EncodeOptions options;
    QELR_DefaultEncodeOptions(&options, sizeof options);
    options.custom_base = s.customBase;
    return options;
}

#if QELR_CALLER_MEMORY
const size_t kGuard = 256;
const unsigned char kPattern = 0x5C;
#endif

struct Buffers {
    std::vector<float> sent;     // the message alone
    std::vector<float> message;  // between stretches of silence
    std::vector<float> encoded;
    std::vector<float> signature = std::vector<float>(3000, 0.125f);
    QELR_Event events[64];
#if QELR_CALLER_MEMORY
    int64_t needed = 0;
    // The memory lent to the receiver, between guards.
    std::vector<unsigned char> memory;
    void* lent() { return memory.data() + kGuard; }
    void lay() { std::fill(memory.begin(), memory.end(), kPattern); }
    bool guardsIntact() const
    {
        const auto intact = [](unsigned char c) { return c == kPattern; };
        return std::all_of(memory.begin(), memory.begin() + kGuard, intact) &&
               std::all_of(memory.end() - kGuard, memory.end(), intact);
    }
#endif
};

void prepare(const Setup& s, Buffers& b)
{
    const QELR_EncodeOptions options = encodeOptionsOf(s);
    const int64_t n = QELR_Encode(kText, s.sentMode, s.rate, &options, nullptr, 0);
    b.sent.resize((size_t)std::max<int64_t>(n, 0));
    if (QELR_Encode(kText, s.sentMode, s.rate, &options, b.sent.data(), n) != n) b.sent.clear();
    b.message.assign((size_t)s.rate / 4, 0.0f);
    b.message.insert(b.message.end(), b.sent.begin(), b.sent.end());
    b.message.resize(b.message.size() + (size_t)s.rate / 4, 0.0f);
    b.encoded.resize((size_t)s.rate * 10);
#if QELR_CALLER_MEMORY
    const QELR_Options receiving = optionsOf(s);
    b.needed = QELR_CreateIn(nullptr, 0, s.mode, s.rate, &receiving, nullptr);
    b.memory.resize(kGuard + (size_t)std::max<int64_t>(b.needed, 0) + kGuard);
#endif
}

class Cycle {
public:
    Cycle(const Setup& setup, Buffers& buffers) : s(setup), b(buffers) {}

    const char* run()
    {
        const QELR_Options options = optionsOf(s);
        int result = 1;
        QELR_Receiver* r = create(options, &result);
        if (!r) {
            if (result != QELR_ERROR_MEMORY || !failing_allocator::failed()) return "QELR_Create refused";
            r = create(options, &result);
            if (!r) return "QELR_Create refused again";
        }
        hear(r);
        const int reset = QELR_Reset(r);
        expect(reset == QELR_OK || memoryFailure(reset), "QELR_Reset");
        send();
        sendInBlocks();
        float lowest = 0.0f, highest = 0.0f;
        const int band = QELR_Band(s.mode, s.rate, &options, &lowest, &highest);
        expect(band == QELR_OK || memoryFailure(band), "QELR_Band");
        QELR_Destroy(r);
#if QELR_CALLER_MEMORY
        expect(b.guardsIntact(), "written outside the memory lent");
#endif
        return wrong;
    }

private:
    void expect(bool ok, const char* what)
    {
        if (!ok && !wrong) wrong = what;
    }

    bool memoryFailure(int result) const { return result == QELR_ERROR_MEMORY && failing_allocator::failed(); }

#if QELR_CALLER_MEMORY
    // In memory of the size the library reports (measured on the heap).
    QELR_Receiver* create(const QELR_Options& options, int* result)
    {
        const int64_t needed = QELR_CreateIn(nullptr, 0, s.mode, s.rate, &options, nullptr);
        expect(needed == b.needed || memoryFailure((int)needed), "the size of a receiver");
        if (needed != b.needed) {
            *result = needed < 0 ? (int)needed : QELR_ERROR_ARGUMENT;
            return nullptr;
        }
        b.lay();
        QELR_Receiver* r = nullptr;
        const int64_t built = QELR_CreateIn(b.lent(), needed, s.mode, s.rate, &options, &r);
        expect(built == needed || (memoryFailure((int)built) && !r), "QELR_CreateIn");
        *result = built < 0 ? (int)built : QELR_OK;
        return r;
    }

    // As a board's sound input delivers them.
    int feed(QELR_Receiver* r, const float* x, int64_t n)
    {
        int16_t block[256];
        int ready = 0;
        for (int64_t at = 0; at < n; at += 256) {
            const int64_t m = std::min<int64_t>(256, n - at);
            for (int64_t i = 0; i < m; ++i) block[i] = (int16_t)std::lrint(x[at + i] * 32767.0f);
            ready = QELR_FeedInt16(r, block, m);
            if (ready < 0) return ready;
        }
        return ready;
    }
#else
    QELR_Receiver* create(const QELR_Options& options, int* result)
    {
        return QELR_Create(s.mode, s.rate, &options, result);
    }

    int feed(QELR_Receiver* r, const float* x, int64_t n) { return QELR_FeedFloat(r, x, n); }
#endif

    // Feeds the message and flushes; after a failure the receiver must be
    // reset, and hears the message fed again.
    void hear(QELR_Receiver* r)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            heard = 0;
            if (feedAndFlush(r)) {
                expect(heard == 1, "the message was not heard");
                return;
            }
            expect(QELR_Position(r) == 0 && QELR_NextEvent(r, &b.events[0], sizeof b.events[0]) == 0,
                   "not reset after a failure");
        }
        expect(false, "two failures from one failing allocation");
    }

    bool feedAndFlush(QELR_Receiver* r)
    {
        for (size_t at = 0; at < b.message.size(); at += kChunk) {
            const int64_t n = (int64_t)std::min<size_t>(kChunk, b.message.size() - at);
            if (!take(r, feed(r, b.message.data() + at, n))) return false;
        }
        return take(r, QELR_Flush(r));
    }

    bool take(QELR_Receiver* r, int ready)
    {
        if (ready < 0) {
            expect(memoryFailure(ready), "a feed or flush failed otherwise");
            return false;
        }
        for (int i = 0; i < ready; ++i) {
            QELR_Event& e = b.events[i % 64];
            expect(QELR_NextEvent(r, &e, sizeof e) == 1, "fewer events than ready");
            if (e.kind == QELR_EVENT_MESSAGE) heard += e.ok && std::strcmp(e.text, kText) == 0 ? 1 : 2;
        }
        return true;
    }

    void send()
    {
        QELR_EncodeOptions options;
        QELR_DefaultEncodeOptions(&options, sizeof options);
        options.custom_base = s.customBase;
        options.random_notes = 1;
        options.signature = b.signature.data();
        options.signature_size = (int64_t)b.signature.size();
        const int64_t n = QELR_Encode(kText, s.sentMode, s.rate, &options, b.encoded.data(), (int64_t)b.encoded.size());
        expect(n > 0 || memoryFailure((int)n), "QELR_Encode");
    }

    // The block sender needs no allocation: whatever fails, it sends the
    // message (at a phone line's 8000 Hz through a filter of its own).
    void sendInBlocks()
    {
        alignas(8) unsigned char memory[QELR_SENDER_BYTES];
        const QELR_EncodeOptions options = encodeOptionsOf(s);
        int result = 1;
        QELR_Sender* sender = QELR_SenderStart(memory, sizeof memory, kText, s.sentMode, s.rate, &options, &result);
        if (!sender) return expect(false, "QELR_SenderStart");
        float block[kSenderBlock];
        size_t at = 0;
        bool same = true;
        int n = 0;
        while ((n = QELR_SenderRead(sender, block, kSenderBlock)) > 0)
            for (int i = 0; i < n; ++i, ++at)
                same = same && at < b.sent.size() && std::fabs(block[i] - b.sent[at]) < 1e-3f;
        expect(n == 0 && same && at == b.sent.size() && QELR_SenderTotal(sender) == (int64_t)at,
               "the block sender's samples");
    }

    const Setup& s;
    Buffers& b;
    const char* wrong = nullptr;
    int heard = 0;
};

}  // namespace

#if QELR_CALLER_MEMORY
// The arena's allocations, counted and failed with the heap's.
extern "C" void* __real__ZN4QELR5Arena8allocateEm(void* arena, size_t size);
extern "C" void* __wrap__ZN4QELR5Arena8allocateEm(void* arena, size_t size)
{
    return failing_allocator::fails() ? nullptr : __real__ZN4QELR5Arena8allocateEm(arena, size);
}
#endif

int main(int argc, char** argv)
{
#if QELR_CALLER_MEMORY
#define QEL_SWEPT "receiver in caller memory, "
#else
#define QEL_SWEPT "receiver, "
#endif
    static const Setup setups[] = {
        {QEL_SWEPT "all modes at 48000 Hz", QELR_MODE_ALL, 48000, QELR_MODE_NONAUDIBLE, 12000.0f, 0.02},
        {QEL_SWEPT "phone line at 8000 Hz", QELR_MODE_PHONE, 8000, QELR_MODE_PHONE, 12000.0f, 0.02},
        {QEL_SWEPT "custom band at 22050 Hz", QELR_MODE_CUSTOM, 22050, QELR_MODE_CUSTOM, 5000.0f, 0.02},
        {QEL_SWEPT "audible at 22050 Hz, nominal clock", QELR_MODE_AUDIBLE, 22050, QELR_MODE_AUDIBLE, 12000.0f, 0.0},
    };
    const int count = (int)(sizeof setups / sizeof setups[0]);
    static Buffers buffers[sizeof setups / sizeof setups[0]];
    std::vector<sweep::NamedCycle> cycles;
    for (int i = 0; i < count; ++i) {
        prepare(setups[i], buffers[i]);
        cycles.push_back({setups[i].name, [i] { return Cycle(setups[i], buffers[i]).run(); }});
    }
    return sweep::main(argc, argv, cycles);
}
