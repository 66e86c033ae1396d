// The receiver library's C API under arbitrary modes, rates and options,
// samples of any value (not finite included) in chunks of any size, real
// messages cut anywhere into chunks with non-finite samples sprinkled over
// them, the calls in any order; on one path with one allocation failing;
// and its sender under arbitrary texts and options.
//
// Checks: a receiver is created exactly when its arguments are served; every
// call answers a QELR_RESULT or a count; every event is well formed (its
// kind, positions on the timeline, a token of the alphabet, a text of nine
// symbols); a message of a band the receiver listens for, fed whole into a
// fresh stream (recorded at the receiver's rate where messages are not sent
// at it), in any chunks, is heard once, good, with its text; an allocation that
// fails comes back as QELR_ERROR_MEMORY, the receiver left reset; the sender
// says how many samples it needs, writes only when they fit, and writes
// finite samples.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "QelReceiver.h"
#include "Resampler.h"
#include "failing_allocator.h"
#include "fuzz_check.h"

namespace {

const int kRates[] = {48000, 44100, 22050, 11050, 16000, 8000, 96000, 32000, 384001, 0, -44100};
const int kMaxChunk = 12000;
const int kMaxOps = 12;
// A message is fed in at most this many chunks; the rest goes in one.
const int kMaxPieces = 24;
const int kMaxSprinkled = 8;

// strchr also finds the terminating NUL of the alphabet, hence the second test. Upper case letters
// are not in the string, so a reported text has to be in lower case.
bool inAlphabet(char c) { return std::strchr(QELR_ALPHABET, c) != nullptr && c != '\0'; }

// Cases 4 and 5 share the default, so about a third of the draws stay within low..high. Once the
// input is used up the provider returns the lowest value, 0, and the result is NaN.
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

// The allocations of library calls only are counted, and one of them fails
// when the input asks for it (the harness's own never do).
class LibraryCall {
public:
    LibraryCall() { failing_allocator::resume(); }
    ~LibraryCall() { failing_allocator::pause(); }
};

// A receiver with what the harness knows of it.
struct Stream {
    QELR_Receiver* receiver;
    int mode;
    int rate;
    QELR_EncodeOptions sending;  // its custom band, for the messages sent to it
    bool fresh = true;           // nothing fed since it was created or reset
};

void checkEvent(const QELR_Event& e, int64_t position)
{
    QEL_FUZZ_CHECK(e.kind >= QELR_EVENT_START && e.kind <= QELR_EVENT_HEARD);
    // An event may be placed past the samples fed, by at most 200000: about 4.2 s at 48000 Hz, 18
    // s at 11050 Hz.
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

// Takes the `ready` events (or checks the failure that `ready` is); returns
// false after a failure, which leaves the receiver reset. Counts the good
// messages of `text`, and every other message, into `heard`.
bool drain(Stream& s, int ready, const char* text = nullptr, int* good = nullptr, int* other = nullptr)
{
    if (ready == QELR_ERROR_MEMORY && failing_allocator::failed()) {
        const LibraryCall call;
        QELR_Event e;
        QEL_FUZZ_CHECK(QELR_Position(s.receiver) == 0 && QELR_NextEvent(s.receiver, &e, sizeof e) == 0);
        s.fresh = true;
        return false;
    }
    QEL_FUZZ_CHECK(ready >= 0);
    QELR_Event e;
    int taken = 0;
    for (;;) {
        int next;
        int64_t position;
        {
            const LibraryCall call;
            next = QELR_NextEvent(s.receiver, &e, sizeof e);
            position = QELR_Position(s.receiver);
        }
        if (next != 1) break;
        checkEvent(e, position);
        ++taken;
        if (good && e.kind == QELR_EVENT_MESSAGE) ++(e.ok && std::strcmp(e.text, text) == 0 ? *good : *other);
    }
    QEL_FUZZ_CHECK(taken == ready);
    return true;
}

void feedSamples(Stream& s, FuzzedDataProvider& fdp)
{
    const int n = fdp.ConsumeIntegralInRange<int>(0, kMaxChunk);
    const int kind = fdp.ConsumeIntegralInRange<int>(0, 3);
    if (kind == 0) {  // 16-bit samples
        std::vector<int16_t> pcm((size_t)n);
        for (int16_t& v : pcm) v = fdp.ConsumeIntegral<int16_t>();
        int ready;
        {
            const LibraryCall call;
            ready = QELR_FeedInt16(s.receiver, pcm.data(), n);
        }
        s.fresh = s.fresh && n == 0;
        drain(s, ready);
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
    int ready;
    int64_t before, after;
    {
        const LibraryCall call;
        before = QELR_Position(s.receiver);
        ready = QELR_FeedFloat(s.receiver, x.data(), n);
        after = QELR_Position(s.receiver);
    }
    s.fresh = s.fresh && n == 0;
    if (drain(s, ready)) QEL_FUZZ_CHECK(after == before + n);
}

// The mode a sender of a message to `s` sends in: the receiver's, or for
// the all-modes receiver one of the bands it hears.
int sentMode(const Stream& s, FuzzedDataProvider& fdp)
{
    if (s.mode != QELR_MODE_ALL) return s.mode;
    int modes[3] = {};
    const int n = QELR_ListenedBands(s.mode, s.rate, nullptr, modes, 3);
    QEL_FUZZ_CHECK(n >= 1 && n <= 3);
    return modes[fdp.ConsumeIntegralInRange<int>(0, n - 1)];
}

// The rate a message to `s` is sent at: its own where messages are sent at
// it, else the rate its engines run at (the message then recorded at the
// receiver's rate).
int sentRate(const Stream& s, int mode)
{
    const int64_t size = QELR_Encode("000000000", mode, s.rate, &s.sending, nullptr, 0);
    return size == QELR_ERROR_RATE ? QELR_EngineRate(s.rate) : s.rate;
}

// `message` at `rate` recorded at `to` samples per second.
std::vector<float> recordedAt(const std::vector<float>& message, int rate, int to)
{
    QELR::Resampler resampler(rate, to);
    std::vector<float> out, held;
    resampler.process(message.data(), message.size(), out);
    resampler.finish(held);
    out.insert(out.end(), held.begin(), held.end());
    return out;
}

// A real message of the receiver's band behind a stretch of silence, cut
// into chunks of any size, with non-finite samples sprinkled over it; into a
// fresh stream and flushed, a message without them must be heard.
void feedMessage(Stream& s, FuzzedDataProvider& fdp)
{
    char text[QELR_MESSAGE_SYMBOLS + 1] = {};
    for (int i = 0; i < QELR_MESSAGE_SYMBOLS; ++i) text[i] = QELR_ALPHABET[fdp.ConsumeIntegralInRange<int>(0, 31)];
    const int mode = sentMode(s, fdp);
    const int rate = sentRate(s, mode);
    int64_t size;
    {
        const LibraryCall call;
        size = QELR_Encode(text, mode, rate, &s.sending, nullptr, 0);
    }
    if (size == QELR_ERROR_MEMORY && failing_allocator::failed()) return;
    QEL_FUZZ_CHECK(size > 0);
    std::vector<float> message((size_t)size);
    {
        const LibraryCall call;
        const int64_t written = QELR_Encode(text, mode, rate, &s.sending, message.data(), size);
        if (written == QELR_ERROR_MEMORY && failing_allocator::failed()) return;
        QEL_FUZZ_CHECK(written == size);
    }
    if (rate != s.rate) message = recordedAt(message, rate, s.rate);
    const size_t lead = (size_t)fdp.ConsumeIntegralInRange<int>(0, s.rate / 4);
    std::vector<float> x(lead, 0.0f);
    x.insert(x.end(), message.begin(), message.end());
    x.resize(x.size() + (size_t)s.rate / 4, 0.0f);
    const int sprinkled = fdp.ConsumeIntegralInRange<int>(0, kMaxSprinkled);
    const float bad[] = {std::nanf(""), INFINITY, -INFINITY};
    for (int i = 0; i < sprinkled; ++i)
        x[fdp.ConsumeIntegralInRange<size_t>(0, x.size() - 1)] = bad[fdp.ConsumeIntegralInRange<int>(0, 2)];
    const bool mustHear = s.fresh && sprinkled == 0 && !failing_allocator::failed();
    const int pieces = fdp.ConsumeIntegralInRange<int>(0, kMaxPieces);
    int good = 0, other = 0;
    size_t at = 0;
    for (int piece = 0; piece <= pieces && at < x.size(); ++piece) {
        const size_t left = x.size() - at;
        const size_t n = piece == pieces ? left : std::min(left, (size_t)fdp.ConsumeIntegralInRange<int>(0, kMaxChunk));
        int ready;
        {
            const LibraryCall call;
            ready = QELR_FeedFloat(s.receiver, x.data() + at, (int64_t)n);
        }
        at += n;
        s.fresh = false;
        if (!drain(s, ready, text, &good, &other)) return;
    }
    int flushed;
    {
        const LibraryCall call;
        flushed = QELR_Flush(s.receiver);
    }
    if (!drain(s, flushed, text, &good, &other)) return;
    if (mustHear && !failing_allocator::failed()) QEL_FUZZ_CHECK(good == 1 && other == 0);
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

void receive(FuzzedDataProvider& fdp)
{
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
    Stream s{nullptr, mode, rate, {}};
    {
        const LibraryCall call;
        s.receiver = QELR_Create(mode, rate, &options, &result);
    }
    QEL_FUZZ_CHECK((s.receiver != nullptr) == (result == QELR_OK));
    QEL_FUZZ_CHECK(result <= QELR_OK && result >= QELR_ERROR_CAPACITY);
    QEL_FUZZ_CHECK(result != QELR_ERROR_MEMORY || failing_allocator::failed());
    if (!s.receiver) return;
    QELR_DefaultEncodeOptions(&s.sending, sizeof s.sending);
    s.sending.custom_base = options.custom_base;
    s.sending.custom_separation = options.custom_separation;
    for (int op = 0; op < kMaxOps && fdp.remaining_bytes() > 0; ++op) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: {
            int ready;
            {
                const LibraryCall call;
                ready = QELR_Flush(s.receiver);
            }
            drain(s, ready);
            break;
        }
        case 1: {
            const LibraryCall call;
            const int reset = QELR_Reset(s.receiver);
            QEL_FUZZ_CHECK(reset == QELR_OK || (reset == QELR_ERROR_MEMORY && failing_allocator::failed()));
            QEL_FUZZ_CHECK(QELR_Position(s.receiver) == 0);
            s.fresh = true;
            break;
        }
        case 2: feedMessage(s, fdp); break;
        default: feedSamples(s, fdp); break;
        }
    }
    const LibraryCall call;
    QELR_Destroy(s.receiver);
}

}  // namespace

// Paths: 0 the sender; 1 a receiver; 2 a receiver whose n-th allocation in
// library calls fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int path = fdp.ConsumeIntegralInRange<int>(0, 2);
    if (path == 0) {
        encode(fdp);
        return 0;
    }
    failing_allocator::arm(path == 2 ? fdp.ConsumeIntegralInRange<long>(1, 5000) : 0);
    failing_allocator::pause();
    receive(fdp);
    failing_allocator::disarm();
    return 0;
}
