// The receiver library with each allocation of a receiver's life failing in
// turn: create, feed a message in chunks, flush, reset, encode with an
// overlay and a signature, the band, destroy; for the all-modes receiver
// with its clock search, a phone line (resampled on input) and a custom
// band. A failure must come back as QELR_ERROR_MEMORY, a receiver then left
// reset: the message fed again from its start is heard. Nothing may leak.
#include <algorithm>
#include <cstring>
#include <vector>

#include "QelReceiver.h"
#include "sweep.h"

namespace {

const int kChunk = 4096;
const char kText[] = "k7m8n9pqr";

struct Setup {
    const char* name;
    int mode;
    int rate;
    int sentMode;  // what the message is sent in
    float customBase;
};

struct Buffers {
    std::vector<float> message;
    std::vector<float> encoded;
    std::vector<float> signature = std::vector<float>(3000, 0.125f);
    QELR_Event events[64];
};

std::vector<float> messageFor(const Setup& s, const QELR_EncodeOptions& options)
{
    const int64_t n = QELR_Encode(kText, s.sentMode, s.rate, &options, nullptr, 0);
    std::vector<float> x((size_t)s.rate / 4, 0.0f), message((size_t)n);
    if (QELR_Encode(kText, s.sentMode, s.rate, &options, message.data(), n) != n) message.clear();
    x.insert(x.end(), message.begin(), message.end());
    x.resize(x.size() + (size_t)s.rate / 4, 0.0f);
    return x;
}

class Cycle {
public:
    Cycle(const Setup& setup, Buffers& buffers) : s(setup), b(buffers) {}

    const char* run()
    {
        QELR_Options options;
        QELR_DefaultOptions(&options, sizeof options);
        options.custom_base = s.customBase;
        int result = 1;
        QELR_Receiver* r = QELR_Create(s.mode, s.rate, &options, &result);
        if (!r) {
            if (result != QELR_ERROR_MEMORY || !failing_allocator::failed()) return "QELR_Create refused";
            r = QELR_Create(s.mode, s.rate, &options, &result);
            if (!r) return "QELR_Create refused again";
        }
        hear(r);
        expect(QELR_Reset(r) == QELR_OK || memoryFailure(QELR_ERROR_MEMORY), "QELR_Reset");
        send();
        float lowest = 0.0f, highest = 0.0f;
        const int band = QELR_Band(s.mode, s.rate, &options, &lowest, &highest);
        expect(band == QELR_OK || memoryFailure(band), "QELR_Band");
        QELR_Destroy(r);
        return wrong;
    }

private:
    void expect(bool ok, const char* what)
    {
        if (!ok && !wrong) wrong = what;
    }

    bool memoryFailure(int result) const { return result == QELR_ERROR_MEMORY && failing_allocator::failed(); }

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
            if (!take(r, QELR_FeedFloat(r, b.message.data() + at, n))) return false;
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

    const Setup& s;
    Buffers& b;
    const char* wrong = nullptr;
    int heard = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    static const Setup setups[] = {
        {"receiver, all modes at 48000 Hz", QELR_MODE_ALL, 48000, QELR_MODE_NONAUDIBLE, 12000.0f},
        {"receiver, phone line at 8000 Hz", QELR_MODE_PHONE, 8000, QELR_MODE_PHONE, 12000.0f},
        {"receiver, custom band at 22050 Hz", QELR_MODE_CUSTOM, 22050, QELR_MODE_CUSTOM, 5000.0f},
    };
    static Buffers buffers[3];
    std::vector<sweep::NamedCycle> cycles;
    for (int i = 0; i < 3; ++i) {
        QELR_EncodeOptions options;
        QELR_DefaultEncodeOptions(&options, sizeof options);
        options.custom_base = setups[i].customBase;
        buffers[i].message = messageFor(setups[i], options);
        buffers[i].encoded.resize((size_t)setups[i].rate * 10);
        cycles.push_back({setups[i].name, [i] { return Cycle(setups[i], buffers[i]).run(); }});
    }
    return sweep::main(argc, argv, cycles);
}
