#include "Listener.h"

#include <algorithm>

#include "DecoderMultiTone.h"
#include "NoiseFloor.h"
#include "QelCoreLib_api.h"

namespace QELR {

namespace {

const int kStartTokens[] = {1, 19};
// Samples of the lead-in handed to the engine at a time.
const int kLeadInPiece = 128;

}  // namespace

Listener::Listener(int mode, int rate, const std::vector<QEL::ToneBand>& bands, QEL::Footprint footprint)
    : mMode(mode),
      mGeometry(geometryForRate(rate)),
      mDecoder(new QEL::DecoderMultiTone((float)rate, mGeometry.hop, mGeometry.window, bands, footprint)),
      mFed(0),
      mFrameEnd(mGeometry.window),
      mLeadIn(mGeometry.window),
      mStart(0),
      mStarted(false)
{
    mSymbols.reserve(2 * MessageCode::kSymbols);
    // The lead-in a piece at a time: no buffer of a whole window.
    std::vector<Event> none;
    float piece[kLeadInPiece];
    for (int done = 0; done < mLeadIn; done += kLeadInPiece) {
        const int n = std::min(kLeadInPiece, mLeadIn - done);
        std::fill(piece, piece + n, 0.0f);
        NoiseFloor::fill(piece, n, done - mLeadIn);
        push(piece, n, none);
    }
}

Listener::~Listener() = default;

void Listener::push(const float* samples, int64_t count, std::vector<Event>& events)
{
    // The engine gets at most one frame's worth of new samples per call, so
    // the frame that decided an event is known exactly and the engine never
    // buffers more than a window and a hop.
    int64_t done = 0;
    while (done < count) {
        const int64_t take = std::min(mFrameEnd - mFed, count - done);
        const int status = mDecoder->DecodeAudioBuffer(const_cast<float*>(samples + done), (int)take);
        done += take;
        mFed += take;
        if (mFed != mFrameEnd) continue;
        mFrameEnd += mGeometry.hop;
        if (status != QEL_DECODE_NEED_MORE_AUDIO) events.push_back(eventFor(status, mFed - mLeadIn));
    }
}

Event Listener::eventFor(int status, int64_t at)
{
    if (status == QEL_DECODE_MESSAGE_COMPLETE) return message(at);
    Event event;
    event.at = at;
    if (status == QEL_DECODE_START_FOUND) {
        // The search fires about a hop and a sixteenth of a window after the
        // second start token has ended (measured over random offsets and
        // noise levels); the message began two tokens before that.
        mStart = at - 2 * mGeometry.token + mGeometry.hop + mGeometry.window / 16;
        mStarted = true;
        mSymbols.assign(std::begin(kStartTokens), std::end(kStartTokens));
        event.kind = EventKind::Start;
        event.start = mStart;
        return event;
    }
    mSymbols.push_back(status);
    event.kind = EventKind::Token;
    event.position = (int)mSymbols.size() - 2;
    event.token = status;
    return event;
}

Event Listener::message(int64_t at)
{
    Event event;
    event.kind = EventKind::Message;
    event.at = at;
    event.start = mStarted ? mStart : at;
    mStarted = false;
    const int result = mDecoder->GetDecodedData(event.text);
    event.text[sizeof event.text - 1] = '\0';
    // The engine's check token alone passes one word in 32 that the
    // correction gave up on; a repaired word lies within its reach.
    event.repaired = mCode.repaired(mSymbols.data(), (int)mSymbols.size(), event.text);
    event.ok = result == QEL_CHECK_AGREES && event.repaired <= MessageCode::kReach;
    event.confidence = mDecoder->GetConfidence();
    event.errorConfidence = mDecoder->GetConfidenceError();
    event.noiseDb = mDecoder->GetConfidenceNoise();
    event.volumeDb = mDecoder->GetReceivedQelsVolume();
    const int heard = mDecoder->GetDecodedMode();
    event.mode = heard >= 0 ? heardMode(heard) : mMode;
    return event;
}

}  // namespace QELR
