/*
 * Exposes the encoder and decoder classes as C functions that work on an opaque handle.
 * QEL_Configure stores the settings and builds the pair through rebuildPair and buildPair; the
 * other engine calls fetch the encoder or decoder from the handle, forward to it, and fall back to
 * -1 or 0.0 when there is none. Several forwarded calls run inside failingAsMinusOne, which turns
 * an exception into -1. QEL_SetCustomBaseFreq, QEL_SetSynthMode and QEL_SetSynthVolume write to
 * Globals, which all handles share.
 */
#include "QelCoreLib_api.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "Decoder.h"
#include "DecoderAllMultiToneMode.h"
#include "DecoderAudibleMultiToneMode.h"
#include "DecoderCompressionMultiToneMode.h"
#include "DecoderCustomMultiToneMode.h"
#include "DecoderNonAudibleMultiToneMode.h"
#include "Encoder.h"
#include "EncoderAudibleMultiToneMode.h"
#include "EncoderCompressionMultiToneMode.h"
#include "EncoderCustomMultiToneMode.h"
#include "EncoderNonAudibleMultiToneMode.h"
#include "Globals.h"
#include "QelCoreLib_internal.h"

using namespace QEL;

// The engine object behind the opaque handle: one encoder and one decoder,
// built as a matching pair by QEL_Configure.
struct CQelCore {
    std::unique_ptr<Encoder> mEncoder;
    std::unique_ptr<Decoder> mDecoder;
    // The settings of the last QEL_Configure call, kept even when that call fails; only the two
    // pointers above show whether the handle is usable.
    int mMode = 0;
    float mSampleRate = 0.0f;
    int mBufferSize = 0;
    int mWindowSize = 0;
};

namespace {

char gVersion[50] = "QelCoreLib version " QEL_VERSION_STRING " [PyQelSDK]";
const char kVersionInfo[] = "QelSound Python SDK";

CQelCore* core(void* handle) { return static_cast<CQelCore*>(handle); }

// Null for a null handle as well as for one without a pair, so callers need a single test.
Encoder* encoderOf(void* handle) { return handle ? core(handle)->mEncoder.get() : nullptr; }
Decoder* decoderOf(void* handle) { return handle ? core(handle)->mDecoder.get() : nullptr; }

// A rate must be finite and positive, keep the ten-second output buffer
// within an int, and give every token some samples and every token window
// at least one analysis block.
bool rateIsUsable(float samplingRate)
{
    // NaN would pass the <= comparison, so isfinite is what rejects it.
    if (!std::isfinite(samplingRate) || samplingRate <= 0.0f) return false;
    // Formed in double, which holds INT_MAX exactly where a float cannot. The limit is about 214.7
    // million Hz; 48000 Hz needs just 480000 samples.
    if ((double)samplingRate * 10.0 >= (double)INT_MAX) return false;
    return Globals::samplesPerToken(samplingRate) >= 1 && Decoder::blockCountForRate(samplingRate) >= 2;
}

// No exception may leave a C function: running out of memory (a huge rate,
// buffer size or intake) becomes the error result instead.
template <typename Call>
int32_t failingAsMinusOne(Call call)
{
    try {
        return call();
    } catch (const std::exception&) {
        return -1;
    }
}

void destroyPair(CQelCore* c)
{
    c->mEncoder.reset();
    c->mDecoder.reset();
}

void buildPair(CQelCore* c)
{
    const float rate = c->mSampleRate;
    const int buffer = c->mBufferSize;
    const int window = c->mWindowSize;
    switch (c->mMode) {
    case QEL_MODE_AUDIBLE:
        c->mEncoder = std::make_unique<EncoderAudibleMultiTone>(rate, buffer, window);
        c->mDecoder = std::make_unique<DecoderAudibleMultiTone>(rate, buffer, window);
        break;
    case QEL_MODE_NONAUDIBLE:
        c->mEncoder = std::make_unique<EncoderNonAudibleMultiTone>(rate, buffer, window);
        c->mDecoder = std::make_unique<DecoderNonAudibleMultiTone>(rate, buffer, window);
        break;
    case QEL_MODE_COMPRESSION:
        c->mEncoder = std::make_unique<EncoderCompressionMultiTone>(rate, buffer, window);
        c->mDecoder = std::make_unique<DecoderCompressionMultiTone>(rate, buffer, window);
        break;
    case QEL_MODE_ALL:
        c->mEncoder = std::make_unique<EncoderNonAudibleMultiTone>(rate, buffer, window);
        c->mDecoder = std::make_unique<DecoderAllMultiTone>(rate, buffer, window);
        break;
    default:
        // Only QEL_MODE_CUSTOM gets here: QEL_Configure refuses modes outside the enum before
        // building, and QEL_SetCustomBaseFreq rebuilds custom handles alone. A new mode needs its
        // own case, or it would silently become custom.
        c->mEncoder = std::make_unique<EncoderCustomMultiTone>(rate, buffer, window);
        c->mDecoder = std::make_unique<DecoderCustomMultiTone>(rate, buffer, window);
        break;
    }
}

// Builds the pair of the configured mode; on failure (out of memory) the
// handle is left without a pair and -1 is returned.
int32_t rebuildPair(CQelCore* c)
{
    const int32_t built = failingAsMinusOne([&] {
        buildPair(c);
        return 0;
    });
    // buildPair may throw with the encoder in place and the decoder still missing. Dropping both
    // keeps the rule that a handle has a full pair or none.
    if (built != 0) destroyPair(c);
    return built;
}

}  // namespace

int QEL::encodedPieceCapacity(void* qelingObject)
{
    // The encoder is tested first because mBufferSize outlives a failed QEL_Configure.
    if (!encoderOf(qelingObject)) return 0;
    const int bufferSize = core(qelingObject)->mBufferSize;
    return bufferSize > 0 ? bufferSize : 0;
}

extern "C" {

void* QEL_Create(void) { return new (std::nothrow) CQelCore(); }

void QEL_Destroy(void* qelingObject)
{
    if (!qelingObject) return;
    destroyPair(core(qelingObject));
    delete core(qelingObject);
}

const char* QEL_GetVersion(void) { return gVersion; }

int QEL_GetVersionInfo(char* versioninfo)
{
    if (!versioninfo) return -1;
    // sizeof counts the closing NUL, so 20 bytes are copied while the returned length is 19.
    std::memcpy(versioninfo, kVersionInfo, sizeof kVersionInfo);
    return (int)sizeof kVersionInfo - 1;
}

int32_t QEL_Configure(int mode, float samplingRate, int32_t bufferSize, void* qelingObject)
{
    if (!qelingObject) return -1;
    CQelCore* c = core(qelingObject);
    c->mMode = mode;
    c->mSampleRate = samplingRate;
    c->mBufferSize = bufferSize;
    c->mWindowSize = Decoder::windowSizeForRate(samplingRate);
    // Done before the checks, so that a refused mode or rate also leaves no pair, and the old
    // pair's memory is released before the new one is allocated.
    destroyPair(c);
    if (mode < QEL_MODE_AUDIBLE || mode > QEL_MODE_CUSTOM || !rateIsUsable(samplingRate)) return -1;
    return rebuildPair(c);
}

int32_t QEL_SetAudioSignature(int32_t samplesSize, const float* samplesBuffer, void* qelingObject)
{
    Encoder* e = encoderOf(qelingObject);
    return e ? failingAsMinusOne([&] { return e->SetAudioSignature(samplesSize, samplesBuffer); }) : -1;
}

int32_t QEL_EncodeDataToAudioBuffer(const char* stringToEncode, int32_t size, int32_t type, const char* melodyString,
                                    int32_t melodySize, void* qelingObject)
{
    Encoder* e = encoderOf(qelingObject);
    if (!e) return -1;
    // The encoder takes the type before the size, the reverse of this function's order; both are
    // integers, so a swap would still compile.
    return failingAsMinusOne(
        [&] { return e->EncodeDataToAudioBuffer(stringToEncode, type, size, melodyString, melodySize); });
}

int32_t QEL_GetEncodedAudioBuffer(float* audioBuffer, void* qelingObject)
{
    Encoder* e = encoderOf(qelingObject);
    // No size is passed, so the caller's buffer must have room for mBufferSize samples, the count
    // encodedPieceCapacity reports.
    return e && audioBuffer ? e->GetEncodedAudioBuffer(audioBuffer) : -1;
}

int32_t QEL_ResetEncodedAudioBuffer(void* qelingObject)
{
    Encoder* e = encoderOf(qelingObject);
    return e ? e->ResetEncodedAudioBuffer() : -1;
}

int32_t QEL_DecodeAudioBuffer(float* audioBuffer, int size, void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    // A null buffer is accepted when size is 0 or less, which lets a caller drain buffered audio
    // without supplying any.
    if (!d || (!audioBuffer && size > 0)) return -1;
    return failingAsMinusOne([&] { return d->DecodeAudioBuffer(audioBuffer, size); });
}

int32_t QEL_GetDecodedData(char* stringDecoded, void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d && stringDecoded ? failingAsMinusOne([&] { return d->GetDecodedData(stringDecoded); }) : -1;
}

float QEL_GetConfidenceError(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d ? d->GetConfidenceError() : 0.0f;
}

float QEL_GetConfidenceNoise(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d ? d->GetConfidenceNoise() : 0.0f;
}

float QEL_GetConfidence(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d ? d->GetConfidence() : 0.0f;
}

float QEL_GetReceivedQelsVolume(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d ? d->GetReceivedQelsVolume() : 0.0f;
}

int32_t QEL_GetDecodedMode(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    // The -1 equals QEL_HEARD_NONE, so a missing decoder looks the same as one that has not heard
    // a start yet.
    return d ? d->GetDecodedMode() : -1;
}

int32_t QEL_GetSpectrum(float* spectrumBuffer, void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    // The buffer needs half a window of floats, for example 1024 at 48000 Hz, where the window is
    // 2048.
    return d && spectrumBuffer ? d->GetSpectrum(spectrumBuffer) : -1;
}

int32_t QEL_SetCustomBaseFreq(float baseFreq, int qelsSeparation, void* qelingObject)
{
    // Worked out before destroyPair, after which encoderOf returns null. Testing the encoder as
    // well as the mode keeps a handle whose QEL_Configure failed from being built with a refused
    // rate.
    const bool rebuild = encoderOf(qelingObject) && core(qelingObject)->mMode == QEL_MODE_CUSTOM;
    if (rebuild) destroyPair(core(qelingObject));
    // Both settings are stored before the rebuild because the new pair reads them. With a null or
    // non-custom handle, storing them is all that happens and the result is 0.
    Globals::freqBaseForCustomMultiTone = baseFreq;
    Globals::qelsSeparationForCustomMultiTone = qelsSeparation;
    return rebuild ? rebuildPair(core(qelingObject)) : 0;
}

float QEL_GetDecodingBeginFreq(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d ? d->GetDecodingBeginFreq() : 0.0f;
}

float QEL_GetDecodingEndFreq(void* qelingObject)
{
    Decoder* d = decoderOf(qelingObject);
    return d ? d->GetDecodingEndFreq() : 0.0f;
}

int32_t QEL_SetSynthMode(int synthMode, void* /*qelingObject*/)
{
    // The handle is ignored, so this works with a null one too.
    Globals::synthMode = synthMode;
    return 0;
}

int32_t QEL_SetSynthVolume(float synthVolume, void* /*qelingObject*/)
{
    // A level that is not finite would make every overlaid sample so.
    if (!std::isfinite(synthVolume)) return -1;
    Globals::synthVolume = synthVolume;
    return 0;
}

}  // extern "C"
