// Output identity check: encodes a fixed corpus (every mode; 44100, 48000 and
// 22050 Hz; several texts, the melody overlay, a signature, a custom plan)
// and decodes fixed streams, hashing every output sample and every decoder
// event, text, check result, confidence figure and spectrum bit for bit.
// Run it before and after a change meant to keep results (an optimisation)
// and compare the output: any differing line names the case that moved.
//
//   corpus_digest [-v] [--streams DIR]
//     -v         also lists every decoder event
//     --streams  also writes every decode stream to DIR, as raw 32-bit floats
//                in a file named dec_MODE_RATE_LABEL_BASE_SEPARATION.f32
//                (for decoders elsewhere, a board's, to decide them too)
//
// Only the public C API is used, so the tool outlives refactorings. The
// random-note overlay (type 1) is left out: it is seeded from the clock.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QelCoreLib_api.h"

namespace {

// The loops hash the cases in the order of these tables, so adding, removing or reordering an
// entry changes the totals even when the remaining cases keep their own hashes.
const int kModes[] = {QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE, QEL_MODE_COMPRESSION, QEL_MODE_ALL, QEL_MODE_CUSTOM};
const float kRates[] = {44100.0f, 48000.0f, 22050.0f};
// encodeCorpus also picks the first three by index for the base15000, melody and signature cases.
// The last text has 20 characters where the others have nine, and encode() passes its full length.
const char* const kTexts[] = {"123456789", "0uv9kabcd", "vvvvvvvvv", "ABCDEFGHI", "12345678901234567890"};
const char kMelody[] = "0123456789abcdefghijklmnopqrstuv0123";
// One number sets the size given to QEL_Configure, the buffer encode() reads into and the cut of
// the decode streams. The first two must agree, since encode() passes no buffer size when it
// reads.
const int kPiece = 1024;
bool gVerbose = false;
const char* gStreamDir = nullptr;

// FNV-1a over raw bytes: floats enter by their bit patterns.
class Digest {
public:
    // Each step depends on the hash so far, so the order of calls counts as much as the bytes.
    // With n = 0 the hash stays as it was.
    void bytes(const void* p, size_t n)
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        for (size_t i = 0; i < n; ++i) mHash = (mHash ^ b[i]) * 1099511628211ull;
    }
    // Hashes the object as it lies in memory, so T must have no padding. Width and byte order
    // count too: a size_t adds 8 bytes on a 64-bit build and 4 on a 32-bit one, so compare digests
    // only between like platforms.
    template <typename T>
    void value(T v)
    {
        bytes(&v, sizeof v);
    }
    uint64_t get() const { return mHash; }

private:
    uint64_t mHash = 14695981039346656037ull;
};

// Hashes of the case hashes, in the order the cases run. Keeping them apart shows whether encoding
// or decoding moved.
Digest gEncodeAll, gDecodeAll;

struct Settings {
    float customBase;
    int customSeparation;
};
const Settings kDefaultSettings = {12000.0f, 1};

class Engine {
public:
    // The custom base goes in through a null handle, not mHandle, and before QEL_Configure. The
    // destructor puts the defaults back, so a case with its own base does not leave it set for the
    // next.
    Engine(int mode, float rate, Settings s = kDefaultSettings) : mHandle(QEL_Create())
    {
        QEL_SetCustomBaseFreq(s.customBase, s.customSeparation, nullptr);
        QEL_Configure(mode, rate, kPiece, mHandle);
    }
    ~Engine()
    {
        // When engines overlap, the first to go restores the defaults while the other still lives.
        // The corpus allows for this: each sender has finished encoding before decodeCase builds
        // its own engine.
        QEL_Destroy(mHandle);
        QEL_SetCustomBaseFreq(kDefaultSettings.customBase, kDefaultSettings.customSeparation, nullptr);
    }
    // A copy would hold the same handle, and both destructors would destroy it.
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    void* handle() const { return mHandle; }

    // Encodes and reads every sample out; `count` is what the encoder returned.
    std::vector<float> encode(const char* text, int type, const char* melody, int* count)
    {
        *count = QEL_EncodeDataToAudioBuffer(text, (int)std::strlen(text), type, melody,
                                             melody ? (int)std::strlen(melody) : 0, mHandle);
        std::vector<float> all;
        float piece[kPiece];
        for (int n; (n = QEL_GetEncodedAudioBuffer(piece, mHandle)) > 0;) all.insert(all.end(), piece, piece + n);
        return all;
    }

private:
    void* mHandle;
};

std::string modeRate(int mode, float rate)
{
    char b[64];
    std::snprintf(b, sizeof b, "mode=%d rate=%d", mode, (int)rate);
    return b;
}

void encodeCase(int mode, float rate, const char* text, int type, const char* melody, const float* signature,
                int signatureSize, Settings settings, const char* label)
{
    Engine e(mode, rate, settings);
    // The signature goes in after the engine is configured and before the text is encoded; a null
    // pointer leaves this step out.
    if (signature) QEL_SetAudioSignature(signatureSize, signature, e.handle());
    int count = 0;
    const std::vector<float> samples = e.encode(text, type, melody, &count);
    Digest d;
    // The returned count is hashed ahead of the samples, so a changed return value shows even if
    // the audio is the same.
    d.value(count);
    d.bytes(samples.data(), samples.size() * sizeof(float));
    gEncodeAll.value(d.get());
    std::printf("enc %s %-10s text=%-20s returned=%d samples=%zu hash=%016" PRIx64 "\n", modeRate(mode, rate).c_str(),
                label, text, count, samples.size(), d.get());
}

void encodeCorpus()
{
    std::vector<float> signature(3000);
    // A sawtooth of 50 samples from -0.3 to 0.288, repeated 60 times. The cast to int comes before
    // the subtraction because i is unsigned: 0 - 25 would wrap to a huge number.
    for (size_t i = 0; i < signature.size(); ++i) signature[i] = 0.3f * (float)((int)(i % 50) - 25) / 25.0f;
    for (int mode : kModes)
        for (float rate : kRates) {
            for (const char* text : kTexts)
                encodeCase(mode, rate, text, 0, nullptr, nullptr, 0, kDefaultSettings, "plain");
            encodeCase(mode, rate, kTexts[1], 2, kMelody, nullptr, 0, kDefaultSettings, "melody");
            encodeCase(mode, rate, kTexts[2], 0, nullptr, signature.data(), (int)signature.size(), kDefaultSettings,
                       "signature");
        }
    // With the seven cases per mode and rate above (105 in all), these three make 108 "enc" lines.
    for (float rate : kRates)
        encodeCase(QEL_MODE_CUSTOM, rate, kTexts[0], 0, nullptr, nullptr, 0, {15000.0f, 3}, "base15000");
}

// Deterministic uniform noise in [-level, level].
void addNoise(std::vector<float>& s, float level, uint32_t seed)
{
    uint32_t state = seed;
    for (float& v : s) {
        // Unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every run.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 16777215, divided by 2^23 and less 1 give -1 up to just under 1;
        // 8388608 gives 0. A float holds 24 bits exactly, so the conversion does not round.
        v += level * ((float)(state >> 8) / 8388608.0f - 1.0f);
    }
}

void append(std::vector<float>& stream, const std::vector<float>& part, float gain = 1.0f)
{
    for (float v : part) stream.push_back(v * gain);
}

// Feeds the stream in pieces of kPiece, draining after every event, and
// hashes what the caller sees.
void writeStream(int mode, float rate, const std::vector<float>& stream, const char* label, Settings settings)
{
    char path[512];
    // Mode, rate, label and settings together must differ between cases, or a later stream
    // overwrites an earlier one. The base is cut to a whole number.
    std::snprintf(path, sizeof path, "%s/dec_%d_%d_%s_%d_%d.f32", gStreamDir, mode, (int)rate, label,
                  (int)settings.customBase, settings.customSeparation);
    FILE* f = std::fopen(path, "wb");
    // DIR must already exist, as fopen creates no directories. A failed open or a short write ends
    // the whole run with status 1.
    if (!f || std::fwrite(stream.data(), sizeof(float), stream.size(), f) != stream.size()) {
        std::fprintf(stderr, "cannot write %s\n", path);
        std::exit(1);
    }
    std::fclose(f);
}

void decodeCase(int mode, float rate, const std::vector<float>& stream, const char* label, Settings settings)
{
    if (gStreamDir) writeStream(mode, rate, stream, label, settings);
    Engine e(mode, rate, settings);
    void* h = e.handle();
    Digest d;
    int events = 0;
    std::string texts;
    std::vector<float> spectrum(1024);  // half of the largest window
    for (size_t pos = 0; pos < stream.size(); pos += kPiece) {
        // The last piece may be short: 2500 samples go in as 1024, 1024 and 452.
        const int n = (int)std::min<size_t>(kPiece, stream.size() - pos);
        std::vector<float> piece(stream.begin() + (long)pos, stream.begin() + (long)pos + n);
        // The first call hands over the piece; the calls with a null pointer and 0 samples fetch
        // further events until -1. The piece stays alive throughout the draining.
        for (int r = QEL_DecodeAudioBuffer(piece.data(), n, h); r != -1; r = QEL_DecodeAudioBuffer(nullptr, 0, h)) {
            ++events;
            // Hashing the position makes an event that moves to another piece change the digest,
            // even if the texts stay the same.
            d.value(pos);
            d.value(r);
            if (gVerbose) std::printf("    at %zu: %d\n", pos, r);
            // Only -3 has a text to read; other events enter the digest by position and code
            // alone. The results are read before the next decode call.
            if (r != -3) continue;
            // All ten bytes are hashed, so the zeros keep stale stack contents out of the digest
            // when a text is shorter.
            char text[10] = {0};
            const int check = QEL_GetDecodedData(text, h);
            // The order is part of the hash, and the verbose line below picks the figures by
            // index.
            const float figures[] = {QEL_GetConfidenceError(h),   QEL_GetConfidenceNoise(h),
                                     QEL_GetConfidence(h),        QEL_GetReceivedQelsVolume(h),
                                     QEL_GetDecodingBeginFreq(h), QEL_GetDecodingEndFreq(h)};
            const int count = QEL_GetSpectrum(spectrum.data(), h);
            d.value(check);
            d.bytes(text, sizeof text);
            d.bytes(figures, sizeof figures);
            d.value(QEL_GetDecodedMode(h));
            // The count is hashed even when it is zero or negative; the spectrum follows only when
            // positive, and only its first count values.
            d.value(count);
            if (count > 0) d.bytes(spectrum.data(), sizeof(float) * (size_t)count);
            // A "+" marks a check result of 9, the length of the texts sent. Two good messages
            // read "123456789+,v0u1t2s3r+".
            texts += (texts.empty() ? "" : ",") + std::string(text) + (check == 9 ? "+" : "-");
            if (gVerbose)
                std::printf("    text %s check %d confidence %.6g noise %.6g error %.6g volume %.6g mode %d\n", text,
                            check, figures[2], figures[1], figures[0], figures[3], QEL_GetDecodedMode(h));
        }
    }
    gDecodeAll.value(d.get());
    std::printf("dec %s %-14s events=%-3d texts=%-22s hash=%016" PRIx64 "\n", modeRate(mode, rate).c_str(), label,
                events, texts.empty() ? "-" : texts.c_str(), d.get());
}

void decodeCorpus()
{
    for (int mode : kModes)
        for (float rate : kRates) {
            Engine sender(mode, rate);
            int count = 0;
            const std::vector<float> first = sender.encode("123456789", 0, nullptr, &count);
            const std::vector<float> second = sender.encode("v0u1t2s3r", 0, nullptr, &count);
            // The lead is no multiple of kPiece: after 2000 samples of silence the message begins
            // 976 samples into the second piece.
            const size_t lead = 2000, tail = (size_t)(rate * 0.5f);

            std::vector<float> clean(lead, 0.0f);
            append(clean, first);
            clean.resize(clean.size() + tail, 0.0f);
            decodeCase(mode, rate, clean, "clean", kDefaultSettings);

            std::vector<float> noisy(lead * 3, 0.0f);
            append(noisy, first);
            noisy.resize(noisy.size() + (size_t)rate / 3, 0.0f);
            append(noisy, second);
            noisy.resize(noisy.size() + tail, 0.0f);
            addNoise(noisy, 0.02f, 7u);
            decodeCase(mode, rate, noisy, "two-noisy", kDefaultSettings);

            std::vector<float> faint(lead, 0.0f);
            // The message is scaled to a fiftieth, and the noise added below peaks at 0.002, a
            // tenth of that gain.
            append(faint, second, 0.02f);
            faint.resize(faint.size() + tail, 0.0f);
            addNoise(faint, 0.002f, 11u);
            decodeCase(mode, rate, faint, "faint", kDefaultSettings);

            // With no event the hash keeps its starting value, so a single false event changes
            // this line.
            std::vector<float> noise((size_t)rate * 2, 0.0f);
            addNoise(noise, 0.3f, 13u);
            decodeCase(mode, rate, noise, "noise-only", kDefaultSettings);
        }

    // The all-modes decoder hearing each band in turn.
    for (float rate : kRates) {
        std::vector<float> stream(2000, 0.0f);
        // Each band has its own sender, but the audio joins one stream, which a single decoder
        // then hears in full.
        for (int mode : {QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE, QEL_MODE_COMPRESSION}) {
            Engine sender(mode, rate);
            int count = 0;
            append(stream, sender.encode("k7m8n9pqr", 0, nullptr, &count));
            stream.resize(stream.size() + (size_t)(rate * 0.3f), 0.0f);
        }
        addNoise(stream, 0.005f, 17u);
        decodeCase(QEL_MODE_ALL, rate, stream, "three-bands", kDefaultSettings);
    }

    // A custom plan away from the default base.
    for (float rate : kRates) {
        // Sender and decoder must get the same settings, or they would work to different plans.
        const Settings s = {15000.0f, 3};
        Engine sender(QEL_MODE_CUSTOM, rate, s);
        int count = 0;
        std::vector<float> stream(2000, 0.0f);
        append(stream, sender.encode("0a1b2c3d4", 0, nullptr, &count));
        stream.resize(stream.size() + (size_t)(rate * 0.5f), 0.0f);
        decodeCase(QEL_MODE_CUSTOM, rate, stream, "base15000", s);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0) gVerbose = true;
        // A trailing --streams without a directory is ignored, as are unknown arguments.
        if (std::strcmp(argv[i], "--streams") == 0 && i + 1 < argc) gStreamDir = argv[++i];
    }
    encodeCorpus();
    decodeCorpus();
    Digest all;
    all.value(gEncodeAll.get());
    all.value(gDecodeAll.get());
    std::printf("digest encode=%016" PRIx64 " decode=%016" PRIx64 " all=%016" PRIx64 "\n", gEncodeAll.get(),
                gDecodeAll.get(), all.get());
    return 0;
}
