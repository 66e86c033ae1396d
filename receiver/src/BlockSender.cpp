/*
 * Produces the sound of one message in blocks of whatever size the caller asks for. The
 * constructor encodes the text, starts the synthesiser and fixes all lengths; each read then
 * renders the next samples at the engine's rate, lays notes and signature over them and, where the
 * output rate differs, resamples them. Counters for both rates carry the position from read to
 * read. The text is used up in the constructor, but melody and signature are kept as pointers and
 * must outlive the last read.
 */
#include "BlockSender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "ReedSolomon.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// Where the FPU has single precision alone (a Cortex-M4F), the library's
// double sine runs in software: the single-precision one keeps the samples
// within 1e-6 of the encoder's at a fraction of the cost.
#if defined(__ARM_FP) && !(__ARM_FP & 8)
const QEL::MultiToneSynth::Sine kSine = QEL::MultiToneSynth::Sine::Single;
#else
const QEL::MultiToneSynth::Sine kSine = QEL::MultiToneSynth::Sine::Exact;
#endif

// The code tokens of `text` (checked by configureSend) into `code`.
int codeTokens(const char* text, int numTokens, int* code, int capacity)
{
    int message[G::maxMessageTokens];
    const int count = G::buildMessageTokens(text, G::numWordTokens, numTokens, message);
    QEL::ReedSolomon codec;
    codec.SetMessage(message, count);
    codec.Encode();
    // The count later bounds loops over arrays of fixed length, so it is held to the capacity.
    return std::min(codec.GetCode(code, capacity), capacity);
}

}  // namespace

// The steps build on each other: the tokens give the synthesiser its length, a melody may extend
// it, the signature is cut to the result, and the output length is derived last.
BlockSender::BlockSender(const char* text, const SendConfig& config)
    : mEngineRate((float)engineRate(config.rate)),
      mSynth(sentBand(config.mode, engineWindow(config.rate), config.custom), mEngineRate, engineWindow(config.rate),
             kSine),
      mTokenSamples(std::max(0, G::samplesPerToken(mEngineRate))),
      mFade(QEL::Encoder::overlayFadeSamples(mEngineRate)),
      mNumTokens(0),
      // As the encoder, random notes take the place of a melody.
      mMelody(config.randomNotes ? nullptr : config.melody),
      mMelodyNotes(0),
      mRandomNotes(config.randomNotes),
      mRandomNotesVolume(QEL::Encoder::randomNotesVolume(config.randomNotesDb)),
      mNotes(),
      mSignature(config.signature),
      mSignatureSize(config.signature ? config.signatureSize : 0),
      mEngineTotal(0),
      mEngineDone(0),
      mTotal(0),
      mDone(0),
      mPhone(engineRate(config.rate) != config.rate),
      mDown(),
      mPending(),
      mPendingCount(0),
      mPendingNext(0)
{
    int code[kMaxTokens];
    const QEL::ToneBand band = sentBand(config.mode, engineWindow(config.rate), config.custom);
    mNumTokens = codeTokens(text, band.row().numTokens, code, kMaxTokens);
    mSynth.begin(code, mNumTokens);
    mEngineTotal = mSynth.total();
    // The token length divides below, so it must not be zero.
    if (mMelody && mTokenSamples > 0) {
        // As the encoder, cut to the notes its ten seconds hold; a melody
        // longer than the message lengthens it.
        const int capacityNotes = G::truncateToInt(mEngineRate * 10.0f) / mTokenSamples;
        // Counts no further than the capacity. With 4000 samples a token at 48000 Hz, 480000 /
        // 4000 allows 120 notes: a melody of 130 counts as 120 and makes the message at least
        // 480000 samples long.
        mMelodyNotes = (int)strnlen(mMelody, (size_t)capacityNotes);
        mEngineTotal = std::max(mEngineTotal, (int64_t)mMelodyNotes * mTokenSamples);
    }
    // Drawn ahead, one for each token in order, because a block may start in the middle of a token
    // and needs its note again.
    if (mRandomNotes) {
        std::minstd_rand draw = QEL::Encoder::randomNotesGenerator();
        for (int i = 0; i < mNumTokens; ++i) mNotes[i] = QEL::Encoder::randomNote(draw, band.row().numTokens);
    }
    // The signature never lengthens the message, unlike a melody.
    mSignatureSize = std::min({mSignatureSize, (int64_t)QEL::Encoder::signatureLimit(mEngineRate), mEngineTotal});
    // The same duration in output samples: 48000 engine samples at 16000 Hz become 24000 at 8000
    // Hz.
    mTotal = mPhone ? (int64_t)std::llround((double)mEngineTotal * config.rate / mEngineRate) : mEngineTotal;
}

// `first` is the position of out[0] in the whole message at the engine's rate. Token and offset
// come from it alone, so block borders leave no trace: with N = 4000, sample 9000 is offset 1000
// of token 2.
void BlockSender::addOverlays(float* out, int count, int64_t first)
{
    const int N = mTokenSamples;
    for (int i = 0; i < count; ++i) {
        const int64_t n = first + i;
        const int token = (int)(n / N), t = (int)(n % N);
        if (mRandomNotes && token < mNumTokens)
            out[i] = (float)((double)out[i] +
                             QEL::Encoder::randomNoteTerm(mNotes[token], t, N, mFade, mRandomNotesVolume, mEngineRate));
        else if (mMelody && token < mMelodyNotes)
            out[i] =
                QEL::Encoder::melodySample(out[i], QEL::Encoder::melodyOmega(mMelody[token]), t, N, mFade, mEngineRate);
        // Added after the notes, and only the samples under the signature are clipped to -1 to 1.
        if (n < mSignatureSize) {
            // A sample that is not finite counts as silence; a NaN would pass both comparisons
            // below and reach the output.
            const float s = std::isfinite(mSignature[n]) ? mSignature[n] : 0.0f;
            const float v = s + out[i];
            out[i] = v >= 1.0f ? 1.0f : (v <= -1.0f ? -1.0f : v);
        }
    }
}

// Returns 0 once the whole length is rendered, which readResampled takes as the end of the
// message.
int BlockSender::renderEngineRate(float* out, int capacity)
{
    const int count = (int)std::min<int64_t>(capacity, mEngineTotal - mEngineDone);
    if (count <= 0) return 0;
    // A melody longer than the message goes on over silence.
    const int synthesised = mSynth.render(out, count);
    // Must come before the overlays, which add to what the buffer holds.
    std::fill(out + synthesised, out + count, 0.0f);
    addOverlays(out, count, mEngineDone);
    mEngineDone += count;
    return count;
}

int BlockSender::readResampled(float* out, int capacity)
{
    int written = 0;
    // Only mTotal ends this loop, as silence could be fed to the filter without end. mDone stays
    // put until read adds the count.
    while (written < capacity && mDone + written < mTotal) {
        if (mPendingNext == mPendingCount) {
            // The filter reaches past the message's end: silence follows it.
            float chunk[kPhoneChunk];
            const int got = renderEngineRate(chunk, kPhoneChunk);
            const int fed = got > 0 ? got : kPhoneChunk;
            if (got == 0) std::fill(chunk, chunk + kPhoneChunk, 0.0f);
            mPendingCount = 0;
            mPendingNext = 0;
            // One input sample may yield no output, so the count is what the filter reports. What
            // the caller has no room for stays in mPending for the next read.
            for (int i = 0; i < fed; ++i) mPendingCount += mDown.push(chunk[i], mPending + mPendingCount);
            // Back to the test: if the chunk yielded nothing, another is fed.
            continue;
        }
        out[written++] = mPending[mPendingNext++];
    }
    return written;
}

// Fills the whole capacity until the message runs out, so a shorter count, or 0 for a usable
// buffer, means its end.
int BlockSender::read(float* out, int capacity)
{
    if (!out || capacity <= 0) return 0;
    const int written = mPhone ? readResampled(out, capacity) : renderEngineRate(out, capacity);
    mDone += written;
    return written;
}

}  // namespace QELR
