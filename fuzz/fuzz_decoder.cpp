// Decoder under arbitrary streams: every mode and the rates of kRates, a
// real message (cached per mode, rate and text) or raw float bytes (NaN,
// infinities, denormals, huge values), damaged, skipped and fed in buffers
// of every size, 0 and negative included.
//
// Checks: status codes and their order (-2, then 18 tokens, then -3),
// getters after every event, the decoded text after -3, and, for a stream
// fed without damage or overflow, the same events, text and confidence
// figures as a reference feed of the same stream in 1024-sample buffers.
#include <map>
#include <string>
#include <tuple>

#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

const char* const kTexts[] = {"123456789", "0uv9kabcd", "vvvvvvvvv"};
const int kNumTexts = sizeof kTexts / sizeof kTexts[0];
const int kMessageTokens = 18;

// What one event told the caller, compared bit for bit between feeds.
struct Event {
    int status;
    int dataResult;
    std::string text;
    uint32_t confidence[4];
    int mode;
    bool operator==(const Event& o) const
    {
        return status == o.status && dataResult == o.dataResult && text == o.text &&
               std::memcmp(confidence, o.confidence, sizeof confidence) == 0 && mode == o.mode;
    }
};

uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// The decoder's side of one handle, with the order of its events checked.
class Receiver {
public:
    Receiver(int mode, float rate, int32_t bufferSize)
        : mHandle(QEL_Create()), mMode(mode), mWindow(windowForRate(rate))
    {
        QEL_FUZZ_CHECK(QEL_Configure(mode, rate, bufferSize, mHandle) == 0);
    }
    ~Receiver() { QEL_Destroy(mHandle); }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    int window() const { return mWindow; }
    bool idle() const { return mTokens < 0; }
    const std::vector<Event>& events() const { return mEvents; }

    // Feeds exactly `n` samples from a buffer of that size (null when empty).
    int feed(const float* samples, int n)
    {
        if (n <= 0) return handle(QEL_DecodeAudioBuffer(nullptr, n, mHandle));
        ExactBuffer<float> copy((size_t)n);
        std::memcpy(copy.get(), samples, sizeof(float) * (size_t)n);
        return handle(QEL_DecodeAudioBuffer(copy.get(), n, mHandle));
    }
    // A negative size, with or without a buffer: nothing is read.
    int feedNegative(int n, bool withBuffer)
    {
        ExactBuffer<float> none(0);
        return handle(QEL_DecodeAudioBuffer(withBuffer ? none.get() : nullptr, n, mHandle));
    }
    // Calls with size 0 until the buffered audio is analysed.
    void drain()
    {
        // Each call analyses at least one frame or returns -1; the bound
        // only guards against a decoder that never settles.
        for (int i = 0; i < 100000; ++i)
            if (feed(nullptr, 0) == -1) return;
        QEL_FUZZ_CHECK(!"decoder never settles on size 0");
    }

    void checkGetters()
    {
        ExactBuffer<float> spectrum((size_t)mWindow / 2);
        QEL_FUZZ_CHECK(QEL_GetSpectrum(spectrum.get(), mHandle) == mWindow / 2);
        const int decodedMode = QEL_GetDecodedMode(mHandle);
        if (mMode == QEL_MODE_ALL)
            QEL_FUZZ_CHECK(decodedMode >= -1 && decodedMode <= 2);
        else
            QEL_FUZZ_CHECK(decodedMode == fixedDecodingMode());
        const float begin = QEL_GetDecodingBeginFreq(mHandle);
        const float end = QEL_GetDecodingEndFreq(mHandle);
        if (mMode != QEL_MODE_CUSTOM) QEL_FUZZ_CHECK(begin == 0.0f && end == 0.0f);
        (void)QEL_GetReceivedQelsVolume(mHandle);
    }

    // The read-out the caller makes after -3 (or at any other time).
    int readOut()
    {
        if (mTokens >= 0) mReadOutWhileReceiving = true;
        ExactBuffer<char> text(10);
        std::memset(text.get(), 'X', 10);
        const int r = QEL_GetDecodedData(text.get(), mHandle);
        QEL_FUZZ_CHECK(r == 9 || r == -9 || r == -1);
        if (r == -1)
            QEL_FUZZ_CHECK(text.get()[0] == '\0');
        else
            checkDecodedText(text.get());
        mLastText.assign(text.get(), r == -1 ? 0 : 9);
        return r;
    }

private:
    int fixedDecodingMode() const
    {
        switch (mMode) {
        case QEL_MODE_AUDIBLE: return 0;
        case QEL_MODE_NONAUDIBLE: return 1;
        case QEL_MODE_COMPRESSION: return 2;
        default: return 3;
        }
    }

    int handle(int status)
    {
        QEL_FUZZ_CHECK(status >= -3 && status <= 31);
        if (status == -1) return status;
        if (status == -2) {
            QEL_FUZZ_CHECK(mTokens < 0);
            mTokens = 0;
            mReadOutWhileReceiving = false;
        } else if (status >= 0) {
            QEL_FUZZ_CHECK(mTokens >= 0 && mTokens < kMessageTokens);
            ++mTokens;
        } else {
            QEL_FUZZ_CHECK(mTokens == kMessageTokens);
            mTokens = -1;
        }
        checkGetters();
        Event e{status, 0, std::string(), {}, QEL_GetDecodedMode(mHandle)};
        if (status == -3) {
            e.dataResult = readOut();
            // A read-out while the message was coming in may drop the tokens
            // received so far (what it does then is the decoder's choice).
            if (!mReadOutWhileReceiving) QEL_FUZZ_CHECK(e.dataResult != -1);
            e.text = mLastText;
        }
        const float c[4] = {QEL_GetConfidenceError(mHandle), QEL_GetConfidenceNoise(mHandle),
                            QEL_GetConfidence(mHandle), QEL_GetReceivedQelsVolume(mHandle)};
        for (int i = 0; i < 4; ++i) e.confidence[i] = bitsOf(c[i]);
        mEvents.push_back(e);
        return status;
    }

    void* mHandle;
    int mMode;
    int mWindow;
    int mTokens = -1;  // -1 idle, else tokens received since -2
    bool mReadOutWhileReceiving = false;
    std::string mLastText;
    std::vector<Event> mEvents;
};

// n samples of the stream from `at`, silence past its end.
QEL_FUZZ_BULK void copyPadded(const std::vector<float>& stream, size_t at, float* out, size_t n)
{
    for (size_t i = 0; i < n; ++i) out[i] = at + i < stream.size() ? stream[at + i] : 0.0f;
}

// Overwrites (how 0), scales (1) or offsets (2) len samples from `at`.
QEL_FUZZ_BULK void damage(std::vector<float>& stream, size_t at, size_t len, float v, int how)
{
    for (size_t i = at; i < std::min(stream.size(), at + len); ++i)
        stream[i] = how == 0 ? v : (how == 1 ? stream[i] * v : stream[i] + v);
}

// A clean message between a tenth of a second of silence before it (the
// start search needs some audio ahead of the first token) and half a second
// after it, and the events a feed in 1024-sample buffers gives.
struct Recording {
    std::vector<float> samples;
    std::vector<Event> reference;
};

const Recording& recordingFor(int mode, float rate, int text)
{
    static std::map<std::tuple<int, float, int>, Recording> cache;
    auto key = std::make_tuple(mode, rate, text);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;

    Recording rec;
    void* sender = QEL_Create();
    QEL_FUZZ_CHECK(QEL_Configure(mode, rate, 4096, sender) == 0);
    const int n = QEL_EncodeDataToAudioBuffer(kTexts[text], 9, 0, nullptr, 0, sender);
    QEL_FUZZ_CHECK(n > 0);
    const size_t lead = (size_t)(rate * 0.1f);
    rec.samples.assign(lead + (size_t)n + (size_t)(rate * 0.5f), 0.0f);
    float piece[4096];
    size_t at = lead;
    for (int got; (got = QEL_GetEncodedAudioBuffer(piece, sender)) > 0; at += (size_t)got) {
        QEL_FUZZ_CHECK(at + (size_t)got <= lead + (size_t)n);
        std::memcpy(rec.samples.data() + at, piece, sizeof(float) * (size_t)got);
    }
    QEL_FUZZ_CHECK(at == lead + (size_t)n);
    QEL_Destroy(sender);

    Receiver receiver(mode, rate, 1024);
    for (size_t pos = 0; pos < rec.samples.size(); pos += 1024) {
        receiver.feed(rec.samples.data() + pos, (int)std::min<size_t>(1024, rec.samples.size() - pos));
        receiver.drain();
    }
    // A message the decoder is still receiving (one it half hears, say) is
    // completed by silence; the recording takes that silence in, so that a
    // feed running past its end (with silence) meets an idle decoder.
    const std::vector<float> silence(1024, 0.0f);
    for (int i = 0; i < 2000 && !receiver.idle(); ++i) {
        receiver.feed(silence.data(), 1024);
        receiver.drain();
        rec.samples.insert(rec.samples.end(), silence.begin(), silence.end());
    }
    rec.reference = receiver.events();
    return cache.emplace(key, std::move(rec)).first->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const int mode = fdp.ConsumeIntegralInRange<int>(kFirstMode, kLastMode);
    const float rate = kRates[fdp.ConsumeIntegralInRange<int>(0, kNumRates - 1)];
    const int32_t bufferSize = consumeSize(fdp, 8192);
    const int text = fdp.ConsumeIntegralInRange<int>(0, kNumTexts - 1);
    const bool autoDrain = fdp.ConsumeBool();

    const Recording& rec = recordingFor(mode, rate, text);
    std::vector<float> stream = rec.samples;
    Receiver receiver(mode, rate, bufferSize);
    const int W = receiver.window();
    size_t cursor = 0;
    bool clean = autoDrain;  // clean: the stream as sent, never overflowing

    // Every input decodes at most about three recordings' worth of audio, so
    // that one input stays in the tens of milliseconds.
    const size_t budget = 3 * stream.size();
    size_t fed = 0;
    auto feedCounted = [&](const float* samples, int n) {
        fed += (size_t)std::max(n, 0);
        receiver.feed(samples, n);
        if (autoDrain) receiver.drain();
    };
    auto feedStream = [&](int n) {
        ExactBuffer<float> piece((size_t)n);
        copyPadded(stream, cursor, piece.get(), (size_t)n);
        cursor += (size_t)n;
        feedCounted(piece.get(), n);
    };

    for (int op = 0; op < 256 && fed < budget && fdp.remaining_bytes() > 0; ++op) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 9)) {
        case 0:
        case 1:  // the next piece of the stream, up to three windows
            feedStream(fdp.ConsumeIntegralInRange<int>(0, 3 * W));
            break;
        case 2: {  // a piece beyond the frame buffer's capacity
            const int n = fdp.ConsumeIntegralInRange<int>(3 * W + 1, 16 * W);
            clean = false;
            feedStream(n);
            break;
        }
        case 3: {  // the rest of the stream in buffers of one size
            const int chunk = fdp.ConsumeIntegralInRange<int>(1, 3 * W);
            while (cursor < stream.size() && fed < budget) feedStream(chunk);
            break;
        }
        case 4: {  // raw float bytes
            const int n = fdp.ConsumeIntegralInRange<int>(0, 4 * W);
            ExactBuffer<float> raw((size_t)n);
            fillRawFloats(fdp, raw.get(), (size_t)n);
            clean = false;
            feedCounted(raw.get(), n);
            break;
        }
        case 5: {  // overwrite, scale or offset a stretch of the stream
            const size_t at = fdp.ConsumeIntegralInRange<size_t>(0, stream.size() - 1);
            const size_t len = fdp.ConsumeIntegralInRange<size_t>(1, (size_t)W * 8);
            const float v = consumeHostileFloat(fdp, -4.0f, 4.0f);
            damage(stream, at, len, v, fdp.ConsumeIntegralInRange<int>(0, 2));
            clean = false;
            break;
        }
        case 6:  // lost audio
            cursor += fdp.ConsumeIntegralInRange<size_t>(1, (size_t)W * 8);
            clean = false;
            break;
        case 7: {
            const int n = fdp.ConsumeIntegralInRange<int>(INT32_MIN, -1);
            receiver.feedNegative(n, fdp.ConsumeBool());
            break;
        }
        case 8: receiver.feed(nullptr, 0); break;
        default:
            receiver.checkGetters();
            receiver.readOut();
            clean = false;  // an early read-out is allowed to change later results
            break;
        }
    }
    receiver.drain();

    if (clean) {
        const std::vector<Event>& got = receiver.events();
        QEL_FUZZ_CHECK(got.size() <= rec.reference.size());
        for (size_t i = 0; i < got.size(); ++i) QEL_FUZZ_CHECK(got[i] == rec.reference[i]);
    }
    return 0;
}
