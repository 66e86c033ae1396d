// A message's samples a block at a time into the caller's buffer, with no
// buffer of the whole message: for boards with a few kilobytes of RAM. The
// samples are the encoder's (the overlays and the signature included), on a
// processor with a double-precision FPU bit for bit; a phone line's message
// is synthesised at the engine rate and resampled to 8000 Hz by a small
// polyphase filter. The sender keeps pointers to the caller's melody and
// signature, which must outlive it.
#ifndef QELR_BLOCKSENDER_H
#define QELR_BLOCKSENDER_H

#include <cstdint>

#include "Encoder.h"
#include "MultiToneSynth.h"
#include "Polyphase.h"
#include "SendConfig.h"

namespace QELR {

class BlockSender {
public:
    // `config` as configureSend made it for `text`.
    BlockSender(const char* text, const SendConfig& config);

    // Writes the next samples, at most `capacity`, to `out`; returns how many
    // (0 once the message is complete).
    int read(float* out, int capacity);
    // Samples of the whole message, and those read so far.
    int64_t total() const { return mTotal; }
    int64_t done() const { return mDone; }

private:
    // The next samples at the engine rate, overlays and signature included.
    int renderEngineRate(float* out, int capacity);
    void addOverlays(float* out, int count, int64_t first);
    int readResampled(float* out, int capacity);

    static constexpr int kMaxTokens = QEL::MultiToneSynth::maxCodeTokens;
    // Engine-rate samples rendered per step on a phone line.
    static constexpr int kPhoneChunk = 32;

    float mEngineRate;
    QEL::MultiToneSynth mSynth;
    int mTokenSamples;
    int mFade;
    int mNumTokens;
    const char* mMelody;
    int mMelodyNotes;
    bool mRandomNotes;
    float mRandomNotesVolume;
    QEL::Encoder::RandomNote mNotes[kMaxTokens];
    const float* mSignature;
    int64_t mSignatureSize;
    // Samples of the message at the engine rate, and rendered so far.
    int64_t mEngineTotal;
    int64_t mEngineDone;
    int64_t mTotal;
    int64_t mDone;
    // A phone line: 11050 Hz to 8000 Hz, with outputs completed beyond what
    // the caller took.
    bool mPhone;
    Polyphase<kPhoneLineRate / 50, kPhoneEngineRate / 50> mDown;
    float mPending[kPhoneChunk];
    int mPendingCount;
    int mPendingNext;
};

}  // namespace QELR

#endif  // QELR_BLOCKSENDER_H
