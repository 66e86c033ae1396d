// Encoder side of the C API under arbitrary texts, sizes, overlay types,
// melodies and signatures, every mode and the rates of kRates.
//
// Checks: a text is refused (-1, nothing left to read) exactly when it is
// null, shorter than 9, longer than 20 or holds a symbol outside the
// alphabet; the read-out hands over exactly the synthesised samples in
// pieces of at most the buffer size; the samples are always finite (a
// signature sample that is not finite counts as 0), and within [-1, 1]
// unless random notes are laid over them.
#include "fuzz_common.h"

using namespace qelfuzz;

namespace {

// Melodies are cut to ten seconds of notes, far below this.
const size_t kMaxMelody = 1024;

QEL_FUZZ_BULK void rampPattern(float* out, size_t n, float level)
{
    for (size_t i = 0; i < n; ++i) out[i] = level * (float)((int)(i % 97) - 48) / 48.0f;
}

class Sender {
public:
    Sender(int mode, float rate, int32_t bufferSize)
        : mHandle(QEL_Create()),
          mBufferSize(bufferSize),
          mMaxSignature((size_t)(rate * 2.5f)),
          // A caller's buffer holds the buffer size; for larger sizes one
          // that holds the whole ten-second output buffer stands in.
          mPiece(bufferSize > 0 ? std::min((size_t)bufferSize, (size_t)(rate * 10.0f) + 1) : 0)
    {
        QEL_FUZZ_CHECK(QEL_Configure(mode, rate, bufferSize, mHandle) == 0);
    }
    ~Sender() { QEL_Destroy(mHandle); }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    void encode(FuzzedDataProvider& fdp)
    {
        const int32_t size = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int32_t>(0, 24) : consumeSize(fdp, 64);
        const bool nullText = fdp.ConsumeProbability<float>() < 0.05f;
        const bool alphabetOnly = fdp.ConsumeProbability<float>() < 0.7f;
        // A caller's text holds `size` characters; a larger buffer stands in
        // for sizes the encoder must refuse before reading.
        ExactBuffer<char> text(size >= 0 && size <= 64 ? (size_t)size : 32);
        for (size_t i = 0; i < text.size; ++i) {
            const uint8_t b = fdp.ConsumeIntegral<uint8_t>();
            text.get()[i] = alphabetOnly ? alphabetSymbol(b) : (char)b;
        }
        const char* textPtr = nullText ? nullptr : text.get();

        static const int32_t kTypes[] = {0, 0, 1, 2, 2, -1, 3, INT32_MIN, INT32_MAX};
        const int32_t type = kTypes[fdp.ConsumeIntegralInRange<int>(0, sizeof kTypes / sizeof kTypes[0] - 1)];
        const int32_t melodySize = consumeSize(fdp, 200);
        const bool nullMelody = fdp.ConsumeProbability<float>() < 0.1f;
        ExactBuffer<char> melody(melodySize > 0 ? std::min((size_t)melodySize, kMaxMelody) : 0);
        const bool melodyAlphabet = fdp.ConsumeBool();
        for (size_t i = 0; i < melody.size; ++i) {
            const uint8_t b = fdp.ConsumeIntegral<uint8_t>();
            melody.get()[i] = melodyAlphabet ? alphabetSymbol(b) : (char)b;
        }

        const int n =
            QEL_EncodeDataToAudioBuffer(textPtr, size, type, nullMelody ? nullptr : melody.get(), melodySize, mHandle);
        if (!textIsEncodable(textPtr, size)) {
            QEL_FUZZ_CHECK(n == -1);
            mSamples = 0;
            QEL_FUZZ_CHECK(QEL_GetEncodedAudioBuffer(mPiece.get(), mHandle) == 0);
            return;
        }
        QEL_FUZZ_CHECK(n > 0);
        mSamples = n;
        mType = type;
        readAll();
    }

    void setSignature(FuzzedDataProvider& fdp)
    {
        const int32_t size = consumeSize(fdp, 20000);
        const bool nullBuffer = fdp.ConsumeProbability<float>() < 0.1f;
        ExactBuffer<float> samples(size > 0 ? std::min((size_t)size, mMaxSignature) : 0);
        if (fdp.ConsumeBool()) {
            fillRawFloats(fdp, samples.get(), samples.size);
        } else {
            const float level = fdp.ConsumeFloatingPointInRange<float>(-2.0f, 2.0f);
            rampPattern(samples.get(), samples.size, level);
        }
        QEL_FUZZ_CHECK(QEL_SetAudioSignature(size, nullBuffer ? nullptr : samples.get(), mHandle) == 0);
    }

    // Reads every sample of the message and checks pieces and values.
    void readAll()
    {
        QEL_FUZZ_CHECK(QEL_ResetEncodedAudioBuffer(mHandle) == 0);
        int64_t total = 0;
        bool finite = true, bounded = true;
        for (int got; (got = QEL_GetEncodedAudioBuffer(mPiece.get(), mHandle)) > 0;) {
            QEL_FUZZ_CHECK(mBufferSize > 0 && got <= mBufferSize);
            total += got;
            QEL_FUZZ_CHECK(total <= mSamples);
            finite = finite && allFinite(mPiece.get(), (size_t)got);
            bounded = bounded && allWithinUnit(mPiece.get(), (size_t)got);
        }
        if (mBufferSize > 0) QEL_FUZZ_CHECK(total == mSamples);
        // The random-note overlay adds to the message at the process-wide
        // level (0 dB here): it may exceed 1, but stays finite.
        QEL_FUZZ_CHECK(finite);
        if (mType != 1) QEL_FUZZ_CHECK(bounded);
    }

    // Reads a few pieces only, leaving the rest for a later read-out.
    void readSome(int pieces)
    {
        for (int i = 0; i < pieces; ++i) {
            const int got = QEL_GetEncodedAudioBuffer(mPiece.get(), mHandle);
            QEL_FUZZ_CHECK(got >= 0 && got <= std::max(mBufferSize, 0));
            if (got == 0) break;
        }
    }

private:
    void* mHandle;
    int32_t mBufferSize;
    // The encoder keeps at most one message (about 2.09 s) of signature; a
    // buffer of 2.5 s stands in for larger signature sizes.
    size_t mMaxSignature;
    ExactBuffer<float> mPiece;
    int mSamples = 0;
    int32_t mType = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    QEL_SetSynthVolume(0.0f, nullptr);
    const int mode = fdp.ConsumeIntegralInRange<int>(kFirstMode, kLastMode);
    const float rate = kRates[fdp.ConsumeIntegralInRange<int>(0, kNumRates - 1)];
    Sender sender(mode, rate, consumeSize(fdp, 8192));
    for (int op = 0; op < 16 && fdp.remaining_bytes() > 0; ++op) {
        switch (fdp.ConsumeIntegralInRange<int>(0, 4)) {
        case 0:
        case 1: sender.encode(fdp); break;
        case 2: sender.setSignature(fdp); break;
        case 3: sender.readSome(fdp.ConsumeIntegralInRange<int>(1, 8)); break;
        default: sender.readAll(); break;
        }
    }
    return 0;
}
