// Writes the seed corpus of the harnesses: inputs laid out the way
// FuzzedDataProvider reads them (integers from the back, byte runs from the
// front), each driving one meaningful path: whole messages decoded in every
// kind of buffer, a recorded message as raw float bytes, refusals, overlays,
// signatures, hostile configurations and codec corrections.
//
//   make_seeds <corpus dir>   writes <dir>/fuzz_<harness>/<name>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "QelCoreLib_api.h"
#include "QelReceiver.h"

namespace {

// The inverse of FuzzedDataProvider for the calls the harnesses make.
class SeedWriter {
public:
    // ConsumeIntegralInRange<T>(lo, hi) returning v.
    template <typename T>
    SeedWriter& range(T lo, T hi, T v)
    {
        const uint64_t span = (uint64_t)hi - (uint64_t)lo;
        const uint64_t value = (uint64_t)v - (uint64_t)lo;
        int bytes = 0;
        for (int offset = 0; offset < (int)sizeof(T) * 8 && (span >> offset) > 0; offset += 8) ++bytes;
        // The provider takes the most significant byte first.
        for (int b = bytes - 1; b >= 0; --b) mBack.push_back((uint8_t)(value >> (8 * b)));
        return *this;
    }
    SeedWriter& i(int lo, int hi, int v) { return range<int>(lo, hi, v); }
    SeedWriter& flag(bool b) { return range<uint8_t>(0, 255, b ? 1 : 0); }
    SeedWriter& byte(uint8_t b) { return range<uint8_t>(0, 255, b); }
    SeedWriter& int32(int32_t v) { return range<int32_t>(INT32_MIN, INT32_MAX, v); }
    // ConsumeProbability<float>() below (false) or at (true) 1.0.
    SeedWriter& probability(bool one) { return range<uint32_t>(0, UINT32_MAX, one ? UINT32_MAX : 0); }
    // ConsumeFloatingPointInRange<float>(lo, hi) giving lo + (hi - lo) * f.
    SeedWriter& fraction(double f) { return range<uint32_t>(0, UINT32_MAX, (uint32_t)(f * UINT32_MAX)); }
    // consumeSize() of fuzz_common.h giving an ordinary size.
    SeedWriter& size(int32_t typicalMax, int32_t v) { return i(0, 7, 5).range<int32_t>(1, typicalMax, v); }
    SeedWriter& raw(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        mFront.insert(mFront.end(), b, b + n);
        return *this;
    }

    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out = mFront;
        out.insert(out.end(), mBack.rbegin(), mBack.rend());
        return out;
    }

private:
    std::vector<uint8_t> mFront;
    std::vector<uint8_t> mBack;
};

std::string gRoot;

void write(const char* harness, const char* name, const SeedWriter& w)
{
    const std::string dir = gRoot + "/" + harness;
    mkdir(gRoot.c_str(), 0755);
    mkdir(dir.c_str(), 0755);
    const std::vector<uint8_t> b = w.bytes();
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size()) {
        std::perror(name);
        std::exit(1);
    }
    std::fclose(f);
}

// Samples of one message as the library sends it.
std::vector<float> encoded(int mode, float rate, const char* text)
{
    void* h = QEL_Create();
    QEL_Configure(mode, rate, 4096, h);
    std::vector<float> out((size_t)QEL_EncodeDataToAudioBuffer(text, 9, 0, nullptr, 0, h));
    float piece[4096];
    size_t at = 0;
    for (int got; (got = QEL_GetEncodedAudioBuffer(piece, h)) > 0; at += (size_t)got)
        std::memcpy(out.data() + at, piece, sizeof(float) * (size_t)got);
    QEL_Destroy(h);
    return out;
}

// fuzz_decoder: header (mode, rate index, buffer size, text, drain).
SeedWriter decoderHeader(int mode, int rateIndex, int text, bool drain)
{
    SeedWriter w;
    w.i(2, 6, mode).i(0, 6, rateIndex).size(8192, 1024).i(0, 2, text).flag(drain);
    return w;
}

void decoderSeeds()
{
    const int kWholeRest = 3, kPiece = 0, kRaw = 4, kDamage = 5, kNegative = 7, kEmpty = 8, kRead = 9;
    // Whole messages, the rest of the stream in buffers of one size.
    SeedWriter a = decoderHeader(2, 0, 0, true);
    a.i(0, 9, kWholeRest).i(1, 3 * 2048, 1024);
    write("fuzz_decoder", "audible-44100-whole", a);
    SeedWriter b = decoderHeader(5, 1, 1, true);
    b.i(0, 9, kWholeRest).i(1, 3 * 2048, 333);
    write("fuzz_decoder", "all-48000-odd-buffers", b);
    // A damaged custom message: a stretch overwritten with NaN.
    SeedWriter c = decoderHeader(6, 0, 2, true);
    c.i(0, 9, kDamage).range<size_t>(0, 110249, 34410).range<size_t>(1, 2048 * 8, 3000).i(0, 3, 0);
    c.range<size_t>(0, 11, 4).i(0, 2, 0).i(0, 9, kWholeRest).i(1, 3 * 2048, 2048);
    write("fuzz_decoder", "custom-44100-nan-stretch", c);
    // Empty and negative feeds between pieces, then an early read-out.
    SeedWriter d = decoderHeader(4, 5, 0, false);
    d.i(0, 9, kNegative).int32(-7).flag(true).i(0, 9, kEmpty).i(0, 9, kPiece).i(0, 3 * 256, 700);
    d.i(0, 9, kNegative).int32(INT32_MIN).flag(false).i(0, 9, kRead);
    write("fuzz_decoder", "compression-16000-empty-negative", d);
    // A recorded audible message at 22050 Hz as raw float bytes, in frame
    // buffer sized pieces, after 1024 samples of silence and followed by
    // more of it.
    std::vector<float> msg(1024, 0.0f);
    const std::vector<float> sent = encoded(2, 22050.0f, "123456789");
    msg.insert(msg.end(), sent.begin(), sent.end());
    SeedWriter e = decoderHeader(2, 2, 0, true);
    const int piece = 4 * 1024;
    for (size_t at = 0; at < msg.size(); at += piece) {
        const int n = (int)std::min<size_t>(piece, msg.size() - at);
        e.i(0, 9, kRaw).i(0, 4 * 1024, n).raw(msg.data() + at, sizeof(float) * (size_t)n);
    }
    e.i(0, 9, kPiece).i(0, 3 * 1024, 3 * 1024).i(0, 9, kPiece).i(0, 3 * 1024, 3 * 1024);
    write("fuzz_decoder", "audible-22050-raw-samples", e);
}

// fuzz_encoder: mode, rate index, buffer size, then operations.
void encodeOp(SeedWriter& w, const char* text, int32_t type, const char* melody, bool rawText = false)
{
    const int32_t n = (int32_t)std::strlen(text);
    w.i(0, 4, 0).flag(true).range<int32_t>(0, 24, n).probability(true).probability(rawText);
    for (int32_t k = 0; k < n; ++k) w.byte((uint8_t)text[k]);
    static const int32_t kTypes[] = {0, 0, 1, 2, 2, -1, 3, INT32_MIN, INT32_MAX};
    int typeIndex = 0;
    while (kTypes[typeIndex] != type) ++typeIndex;
    w.i(0, 8, typeIndex);
    const int32_t m = (int32_t)std::strlen(melody);
    if (m == 0)
        w.i(0, 7, 0);
    else
        w.size(200, m);
    w.probability(true).flag(false);
    for (int32_t k = 0; k < m; ++k) w.byte((uint8_t)melody[k]);
}

void encoderSeeds()
{
    const int kReadAll = 4;
    SeedWriter a;
    a.i(2, 6, 2).i(0, 6, 0).size(8192, 1024);
    encodeOp(a, "0123abcdv", 0, "");
    a.i(0, 4, kReadAll);
    write("fuzz_encoder", "audible-44100-plain", a);

    SeedWriter b;
    b.i(2, 6, 4).i(0, 6, 1).size(8192, 480);
    // A signature of exactly the raw floats given: NaN among them.
    const float signature[4] = {0.5f, -0.25f, std::numeric_limits<float>::quiet_NaN(), -1.5f};
    b.i(0, 4, 2).size(20000, 4).probability(true).flag(true).raw(signature, sizeof signature);
    encodeOp(b, "vvvv00001", 2, "0123456789abcdefghijklmnopqrstuv0123");
    write("fuzz_encoder", "compression-48000-melody-signature", b);

    SeedWriter c;
    c.i(2, 6, 6).i(0, 6, 2).size(8192, 4096);
    encodeOp(c, "123456789012345678901", 0, "");  // 21 symbols: refused
    encodeOp(c, "12345678901234567890", 0, "");   // 20 symbols: the longest text
    encodeOp(c, "1234#6789", 0, "", true);        // outside the alphabet: refused
    write("fuzz_encoder", "custom-22050-lengths", c);

    SeedWriter d;
    d.i(2, 6, 3).i(0, 6, 6).i(0, 7, 3);  // buffer size INT32_MAX
    // Signature size INT32_MAX, a ramp at level 2 that the mix must clamp.
    d.i(0, 4, 2).i(0, 7, 3).probability(true).flag(false).probability(true);
    encodeOp(d, "ABCDEFGHI", 0, "");
    d.i(0, 4, 4);
    write("fuzz_encoder", "nonaudible-96000-nan-signature", d);
}

// fuzz_api: operations on three slots.
void apiSeeds()
{
    enum { kCreate, kDestroy, kConfigure, kCustom, kSynth, kEncode, kRead, kReset, kDecode, kData, kGetters };
    const int kOps = 13, kModes = 15, kRates = 24;
    auto op = [&](SeedWriter& w, int slot, int what) { w.i(0, 2, slot).i(0, kOps, what); };
    auto configure = [&](SeedWriter& w, int slot, int modeIndex, int rateIndex) {
        op(w, slot, kConfigure);
        w.range<size_t>(0, kModes, (size_t)modeIndex).probability(false).range<size_t>(0, kRates, (size_t)rateIndex);
        w.size(8192, 1024);
    };
    auto encode = [&](SeedWriter& w, int slot) {
        op(w, slot, kEncode);
        w.range<int32_t>(7, 21, 9);
        for (int k = 0; k < 9; ++k) w.byte((uint8_t)(k * 7));
        w.probability(true).range<int32_t>(0, 3, 0).i(0, 40, 0);
    };
    auto readOut = [&](SeedWriter& w, int slot) {
        op(w, slot, kRead);
        w.probability(true).i(1, 64, 64);
    };
    // `held` must need as many bytes as the samples the slot holds.
    auto decodeOwn = [&](SeedWriter& w, int slot, size_t at, size_t held) {
        op(w, slot, kDecode);
        w.i(0, 3, 2).i(1, 8192, 8192).range<size_t>(0, held - 1, at);
    };

    // Round trip on one handle, then a second, never configured one.
    SeedWriter a;
    op(a, 0, kCreate);
    configure(a, 0, 0, 0);
    encode(a, 0);
    for (int k = 0; k < 2; ++k) readOut(a, 0);
    op(a, 0, kDecode);
    a.i(0, 3, 3).i(1, 8192, 2048);  // silence ahead of the message
    for (int k = 0; k < 12; ++k) decodeOwn(a, 0, (size_t)k * 8192, 92160);
    op(a, 1, kCreate);
    op(a, 1, kGetters);
    a.flag(false);
    op(a, 1, kData);
    a.flag(false);
    write("fuzz_api", "roundtrip-and-unconfigured", a);

    // A custom handle rebuilt with a hostile base and separation -2, then
    // reconfigured with NaN and a mode of 7.
    SeedWriter b;
    op(b, 2, kCreate);
    configure(b, 2, 4, 1);
    op(b, 2, kCustom);
    b.i(0, 3, 0).range<size_t>(0, 11, 4).flag(true).range<size_t>(0, 10, 3);
    encode(b, 2);
    readOut(b, 2);
    configure(b, 2, 12, 11);
    configure(b, 2, 12, 0);
    op(b, 2, kGetters);
    b.flag(false);
    write("fuzz_api", "custom-rebuilt-then-invalid", b);

    // Tiny and denormal rates, destroy and reuse of a slot.
    SeedWriter c;
    op(c, 0, kCreate);
    configure(c, 0, 2, 18);
    encode(c, 0);
    readOut(c, 0);
    decodeOwn(c, 0, 10, 2080);
    configure(c, 0, 3, 14);
    op(c, 0, kDestroy);
    op(c, 0, kReset);
    op(c, 0, kCreate);
    configure(c, 0, 3, 4);
    op(c, 0, kSynth);
    c.int32(3).i(0, 3, 0).range<size_t>(0, 11, 4);
    write("fuzz_api", "small-rates-destroy", c);
}

// fuzz_codec: corrections, arbitrary words, long messages.
void codecSeeds()
{
    SeedWriter a;
    a.i(0, 4, 0).i(0, 14, 12);
    const int msg[12] = {1, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30};
    for (int v : msg) a.i(0, 31, v);
    a.i(0, 4, 4).i(0, 19, 0).i(1, 31, 7).i(0, 19, 5).i(1, 31, 1).i(0, 19, 13).i(1, 31, 31).i(0, 19, 19).i(1, 31, 2);
    write("fuzz_codec", "four-errors", a);

    SeedWriter b;
    b.i(0, 4, 1).flag(false).i(-2, 30, 12).probability(true).range<size_t>(0, 40, 20);
    for (int k = 0; k < 20; ++k) b.i(0, 31, (k * 13) % 32);
    b.i(0, 4, 3).i(0, 4, 4);
    write("fuzz_codec", "random-word-twice", b);

    SeedWriter c;
    c.i(0, 4, 2).probability(true).range<size_t>(0, 40, 30);
    for (int k = 0; k < 30; ++k) c.i(0, 31, k % 32);
    c.i(0, 4, 1).flag(true).int32(INT32_MAX).probability(false).range<size_t>(0, 40, 3);
    for (int k = 0; k < 3; ++k) c.int32(-1 - k);
    write("fuzz_codec", "long-message-bad-lengths", c);
}

// fuzz_receiver: a receiver of each mode at each rate it serves, real
// messages fed in chunks of every size (across the message's edges, one
// message after another, non-finite samples sprinkled over one), and a few
// runs with an allocation failing.
namespace receiver {

const int kRates[] = {48000, 44100, 22050, 11050, 16000, 8000, 96000, 0, -44100};
enum Op { kFlush = 0, kReset = 1, kMessage = 2, kSamples = 3 };

// The part that creates the receiver: path 1 (or 2 failing allocation
// `failing`), the default clock search or `drift`, the custom band.
SeedWriter receiverOf(int mode, int rateIndex, long failing = 0, double drift = -1.0, double base = 12000.0,
                      int separation = 1)
{
    SeedWriter w;
    w.i(0, 2, failing ? 2 : 1);
    if (failing) w.range<long>(1, 5000, failing);
    w.flag(drift >= 0.0);
    if (drift >= 0.0) w.flag(false).i(0, 5, 4).fraction(drift / 0.1);
    w.i(-2, 2, -1);                         // fast: the default
    w.i(0, 5, 4).fraction(base / 24000.0);  // the custom base
    w.i(-4, 8, separation).flag(false).i(1, 8, mode).i(0, 8, rateIndex);
    return w;
}

// A message op: `text` sent in `sentMode` (an index for the all-modes
// receiver), behind `lead` samples, with `sprinkled` non-finite samples, cut
// into `pieces` (the rest in one).
void message(SeedWriter& w, int receiverMode, int rate, int sentIndex, const char* text, int lead,
             const std::vector<int>& pieces, int sprinkled = 0)
{
    w.i(0, 5, kMessage);
    for (int i = 0; i < 9; ++i) w.i(0, 31, (int)(std::strchr(QELR_ALPHABET, text[i]) - QELR_ALPHABET));
    const int sent[] = {QELR_MODE_AUDIBLE, QELR_MODE_NONAUDIBLE, QELR_MODE_COMPRESSION};
    int mode = receiverMode;
    if (receiverMode == QELR_MODE_ALL) {
        w.i(0, 2, sentIndex);
        mode = sent[sentIndex];
    }
    const int64_t size = QELR_Encode(text, mode, rate, nullptr, nullptr, 0);
    w.i(0, rate / 4, lead);
    const size_t total = (size_t)lead + (size_t)size + (size_t)rate / 4;
    w.i(0, 8, sprinkled);
    for (int k = 0; k < sprinkled; ++k) w.range<size_t>(0, total - 1, total / 3 + (size_t)k * 4999).i(0, 2, k % 3);
    w.i(0, 24, (int)pieces.size());
    for (int n : pieces) w.i(0, 12000, n);
}

void seed(const char* name, const SeedWriter& w) { write("fuzz_receiver", name, w); }

// The faults found once, in this harness's layout: a custom separation of
// -3 (tones that fall) must be refused; a custom band just under half the
// rate, where the clock search reaches past the analysed bins, is heard.
void reproducers()
{
    const std::string corpus = gRoot;
    gRoot = corpus + "/../crashes";
    SeedWriter a = receiverOf(QELR_MODE_CUSTOM, 1, 0, -1.0, 12000.0, -3);
    for (int k = 0; k < 4; ++k) a.i(0, 5, kSamples).i(0, 12000, 4096).i(0, 3, 2).fraction(0.25);
    seed("custom-separation-minus-three-descending-tones", a);
    QELR_Options options;
    if (QELR_DefaultOptions(&options, sizeof options) != QELR_OK) return;
    float low = 0.0f, high = 0.0f;
    for (options.custom_base = 20000.0f;; options.custom_base += 10.0f)
        if (QELR_Band(QELR_MODE_CUSTOM, 48000, &options, &low, &high) != QELR_OK || high >= 24000.0f - 60.0f) break;
    SeedWriter b = receiverOf(QELR_MODE_CUSTOM, 0, 0, -1.0, options.custom_base - 20.0, 1);
    message(b, QELR_MODE_CUSTOM, 48000, 0, "t0pband99", 1000, {6000, 6000});
    seed("custom-band-under-half-the-rate", b);
    gRoot = corpus;
}

void seeds()
{
    struct Served {
        const char* name;
        int mode;
        int rateIndex;
    };
    const Served served[] = {
        {"audible-48000", QELR_MODE_AUDIBLE, 0},
        {"audible-44100", QELR_MODE_AUDIBLE, 1},
        {"audible-22050", QELR_MODE_AUDIBLE, 2},
        {"nonaudible-48000", QELR_MODE_NONAUDIBLE, 0},
        {"nonaudible-44100", QELR_MODE_NONAUDIBLE, 1},
        {"compression-48000", QELR_MODE_COMPRESSION, 0},
        {"compression-44100", QELR_MODE_COMPRESSION, 1},
        {"all-48000", QELR_MODE_ALL, 0},
        {"all-44100", QELR_MODE_ALL, 1},
        {"custom-48000", QELR_MODE_CUSTOM, 0},
        {"custom-44100", QELR_MODE_CUSTOM, 1},
        {"phone-48000", QELR_MODE_PHONE, 0},
        {"phone-22050", QELR_MODE_PHONE, 2},
        {"phone-11050", QELR_MODE_PHONE, 3},
        {"phone-8000", QELR_MODE_PHONE, 5},
    };
    // Chunkings: the whole stream at once; odd sizes; single samples and
    // empty chunks at the start; pieces that end inside the start tokens.
    const std::vector<int> chunkings[] = {{}, {333, 4096, 1, 12000, 777}, {0, 1, 1, 2, 0, 3}, {9000, 2500, 11999}};
    int k = 0;
    for (const Served& s : served) {
        const int rate = kRates[s.rateIndex];
        SeedWriter w = receiverOf(s.mode, s.rateIndex);
        message(w, s.mode, rate, k % 3, "k7m8n9pqr", (k * 997) % (rate / 4), chunkings[k % 4]);
        w.i(0, 5, kFlush);
        seed((std::string(s.name) + "-message").c_str(), w);
        ++k;
    }
    // One message after another, the second cut across its edges, then a
    // reset and a third with non-finite samples sprinkled over it.
    SeedWriter a = receiverOf(QELR_MODE_ALL, 0);
    message(a, QELR_MODE_ALL, 48000, 1, "0123456v9", 100, {4096, 4096});
    message(a, QELR_MODE_ALL, 48000, 2, "abcdefghi", 0, {12000, 12000, 12000, 12000, 12000, 12000, 12000, 12000, 7});
    a.i(0, 5, kReset);
    message(a, QELR_MODE_ALL, 48000, 0, "vvvv0000a", 5000, {2048}, 3);
    seed("all-48000-messages-across-chunks-and-non-finite", a);
    // The nominal clock alone, and a custom band low and wide.
    SeedWriter b = receiverOf(QELR_MODE_NONAUDIBLE, 1, 0, 0.0);
    message(b, QELR_MODE_NONAUDIBLE, 44100, 0, "n0dr1ft00", 2000, {5000, 5000});
    seed("nonaudible-44100-nominal-clock", b);
    SeedWriter c = receiverOf(QELR_MODE_CUSTOM, 0, 0, -1.0, 300.0, 8);
    message(c, QELR_MODE_CUSTOM, 48000, 0, "l0vband99", 0, {});
    seed("custom-48000-low-wide-band", c);
    // An allocation failing while the receiver is created, while it hears
    // a message, and while it flushes.
    for (long n : {1L, 200L, 350L, 500L, 650L}) {
        SeedWriter f = receiverOf(QELR_MODE_ALL, 0, n);
        message(f, QELR_MODE_ALL, 48000, 1, "m3m0r0fa1", 100, {4096, 4096, 4096});
        f.i(0, 5, kFlush);
        seed(("all-48000-allocation-" + std::to_string(n) + "-failing").c_str(), f);
    }
    // The sender: a text with random notes in the custom band.
    SeedWriter e;
    e.i(0, 2, 0).i(0, 11, 9);
    for (int i = 0; i < 9; ++i) e.flag(true).i(0, 31, 3 * i);
    e.flag(false).flag(true).i(0, 5, 4).fraction(0.5).i(0, 3000, 0).i(0, 5, 4).fraction(0.5).i(-4, 8, 1);
    e.i(1, 8, QELR_MODE_CUSTOM).i(0, 8, 0);
    seed("encode-custom-random-notes", e);
    reproducers();
}

}  // namespace receiver

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
        return 2;
    }
    gRoot = argv[1];
    decoderSeeds();
    encoderSeeds();
    apiSeeds();
    codecSeeds();
    receiver::seeds();
    return 0;
}
