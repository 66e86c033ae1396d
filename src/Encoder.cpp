#include "Encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "Globals.h"
#include "ReedSolomon.h"

namespace QEL {

namespace {

// Level of an overlay note at sample t of a token of N samples: a linear
// rise over the first F samples and a fall over the last F.
float overlayFactor(int t, int N, int F)
{
    if (t < std::min(F, N)) return Globals::tokenAmplitude * t / F;
    if (t > N - F) return (N - t) * Globals::tokenAmplitude / F;
    return Globals::tokenAmplitude;
}

}  // namespace

Encoder::Encoder(float samplingRate, int buffsize, int windowSize, int numTokens, int numTones)
    : mnAudioSignatureSamples(0),
      mAudioBufferEncodedString(nullptr),
      mNumTokens(numTokens),
      mNumTones(numTones),
      mSampleRate(samplingRate),
      mReadIndexEncodedAudioBuffer(0),
      mNumMaxSamplesEncodedString(std::max(0, Globals::truncateToInt(samplingRate * 10.0f))),
      mNumSamplesEncodedString(0),
      mBufferSize(buffsize),
      mWindowSize(windowSize),
      mOwnRandomNotesLevel(false),
      mRandomNotesLevel(0.0f)
{
    // Not cleared here: every encoding clears the buffer first.
    // The process-wide view of the plans follows the latest engine; this
    // encoder reads its own band, never that view.
    Globals::init(windowSize, samplingRate);
    mOutputStorage.reset(new float[mNumMaxSamplesEncodedString]);
    mAudioBufferEncodedString = mOutputStorage.get();
    mReedSolomon.reset(new ReedSolomon());
}

Encoder::~Encoder() = default;

int Encoder::EncodeDataToAudioBuffer(const char* /*stringToEncode*/, int /*type*/, int /*size*/,
                                     const char* /*melodyString*/, int /*melodySize*/)
{
    return 0;
}

void Encoder::ReleaseAudioSignature()
{
    mAudioSignature.reset();
    mnAudioSignatureSamples = 0;
}

int Encoder::SetAudioSignature(int samplesSize, const float* samplesBuffer)
{
    ReleaseAudioSignature();
    if (samplesBuffer == nullptr || samplesSize <= 0) return 0;
    const int n = std::min(samplesSize, signatureLimit(mSampleRate));
    if (n <= 0) return 0;
    mAudioSignature.reset(new float[n]);
    // A sample that is not finite would make the message's samples so.
    for (int i = 0; i < n; ++i) mAudioSignature[i] = std::isfinite(samplesBuffer[i]) ? samplesBuffer[i] : 0.0f;
    mnAudioSignatureSamples = n;
    return 0;
}

void Encoder::SetRandomNotesLevel(float levelDb)
{
    mOwnRandomNotesLevel = true;
    mRandomNotesLevel = levelDb;
}

int Encoder::GetEncodedAudioBuffer(float* audioBuffer)
{
    if (audioBuffer == nullptr || mBufferSize <= 0 || mReadIndexEncodedAudioBuffer >= mNumSamplesEncodedString)
        return 0;
    const int count = std::min(mBufferSize, mNumSamplesEncodedString - mReadIndexEncodedAudioBuffer);
    std::memcpy(audioBuffer, mAudioBufferEncodedString + mReadIndexEncodedAudioBuffer, sizeof(float) * (size_t)count);
    mReadIndexEncodedAudioBuffer += count;
    return count;
}

int Encoder::ResetEncodedAudioBuffer()
{
    mReadIndexEncodedAudioBuffer = 0;
    return 0;
}

int Encoder::SamplesPerToken() const { return std::max(0, Globals::samplesPerToken(mSampleRate)); }

int Encoder::BeginMessage(const char* stringToEncode, int size, std::vector<int>& digits)
{
    std::fill(mAudioBufferEncodedString, mAudioBufferEncodedString + mNumMaxSamplesEncodedString, 0.0f);
    mNumSamplesEncodedString = 0;
    mReadIndexEncodedAudioBuffer = 0;

    std::vector<int> message;
    if (Globals::buildMessageTokens(stringToEncode, size, mNumTokens, message) < 0) return -1;
    mReedSolomon->SetMessage(message);
    mReedSolomon->Encode();
    mReedSolomon->GetCode(digits);

    // Only degenerate rates (below one sample per token, or beyond the int
    // range of the buffer) leave a message without room.
    const int64_t needed = (int64_t)digits.size() * SamplesPerToken();
    if (SamplesPerToken() <= 0 || needed > mNumMaxSamplesEncodedString) {
        digits.clear();
        return -1;
    }
    return 0;
}

int Encoder::FinishMessage(int type, int numTokens, const char* melodyString, int melodySize, bool mixSignature)
{
    mReadIndexEncodedAudioBuffer = 0;
    if (type == 1) AddRandomNotes(numTokens);
    if (type == 2) AddMelody(melodyString, melodySize);
    if (mixSignature) MixAudioSignature();
    return mNumSamplesEncodedString;
}

int Encoder::signatureLimit(float samplingRate)
{
    return Globals::truncateToInt((samplingRate * Globals::durToken) * (float)Globals::numTotalTokens);
}

int Encoder::overlayFadeSamples(float samplingRate)
{
    // The fade-in length of the tokens.
    return Globals::truncateToInt((samplingRate * Globals::durToken) * Globals::durFade);
}

std::minstd_rand Encoder::randomNotesGenerator()
{
    // Seeded with the time in seconds: encodings within one second carry the
    // same notes, and the process's own random sequence (rand) is neither
    // drawn from nor reseeded.
    return std::minstd_rand((std::minstd_rand::result_type)time(nullptr));
}

float Encoder::randomNotesVolume(float levelDb)
{
    // An amplitude beyond the float range is held at the largest float: the
    // notes (at most tokenAmplitude times it) stay finite.
    return std::min((float)pow(10.0, (double)(levelDb / 20.0f)), std::numeric_limits<float>::max());
}

Encoder::RandomNote Encoder::randomNote(std::minstd_rand& draw, int alphabetSize)
{
    // The note, then its glide.
    const int randNumber = (int)(draw() % (unsigned)alphabetSize);
    const float f_start = Globals::getMusicalNoteFromIdx(randNumber);
    const int randOffset = (int)(draw() % 500u) - 250;
    const float f_end = (float)randOffset + f_start;
    return {f_start, f_end - f_start};
}

double Encoder::randomNoteTerm(const RandomNote& note, int t, int N, int F, float vol, float samplingRate)
{
    const float factor = overlayFactor(t, N, F);
    const float frequency = (t / (float)N) * note.glide + note.startFreq;
    const float waveLength = 1.0f / frequency;
    const float timePos = t / samplingRate;
    const float pos = timePos / waveLength;
    return (double)(vol * factor) * sin((double)((pos + pos) * Globals::pi));
}

float Encoder::melodyOmega(char note)
{
    const float currentFreq = Globals::getMusicalNoteFromIdx(Globals::getIdxFromChar(note));
    return (Globals::pi + Globals::pi) * currentFreq;
}

float Encoder::melodySample(float message, float omega, int t, int N, int F, float samplingRate)
{
    return overlayFactor(t, N, F) * 0.25f * sinf((t / samplingRate) * omega) + 0.75f * message;
}

void Encoder::AddRandomNotes(int numTokens)
{
    std::minstd_rand draw = randomNotesGenerator();
    const int N = SamplesPerToken();
    const int F = overlayFadeSamples(mSampleRate);
    const float vol = randomNotesVolume(mOwnRandomNotesLevel ? mRandomNotesLevel : Globals::synthVolume.load());
    for (int i = 0; i < numTokens; ++i) {
        const RandomNote note = randomNote(draw, mNumTokens);
        float* out = mAudioBufferEncodedString + (size_t)i * N;
        for (int t = 0; t < N; ++t) out[t] = (float)((double)out[t] + randomNoteTerm(note, t, N, F, vol, mSampleRate));
    }
}

void Encoder::AddMelody(const char* melodyString, int melodySize)
{
    const int N = SamplesPerToken();
    if (melodyString == nullptr || melodySize <= 0 || N <= 0) return;
    const int F = overlayFadeSamples(mSampleRate);
    // A melody longer than the output buffer holds is cut to the notes that fit.
    const int numNotes = std::min(melodySize, mNumMaxSamplesEncodedString / N);
    int numSamplesMelodyString = 0;
    for (int i = 0; i < numNotes; ++i) {
        const float omega = melodyOmega(melodyString[i]);
        float* out = mAudioBufferEncodedString + (size_t)i * N;
        for (int t = 0; t < N; ++t) out[t] = melodySample(out[t], omega, t, N, F, mSampleRate);
        numSamplesMelodyString += N;
    }
    mNumSamplesEncodedString = std::max(mNumSamplesEncodedString, numSamplesMelodyString);
}

void Encoder::MixAudioSignature()
{
    const int n = std::min(mnAudioSignatureSamples, mNumSamplesEncodedString);
    for (int i = 0; i < n; ++i) {
        const float v = mAudioSignature[i] + mAudioBufferEncodedString[i];
        mAudioBufferEncodedString[i] = v >= 1.0f ? 1.0f : (v <= -1.0f ? -1.0f : v);
    }
}

}  // namespace QEL
