// Helpers of the decoder round trips: messages encoded through the C API,
// streams of silence, noise and messages, a band-limited resampler, a feed
// loop that records every event and read-out, and the modes each rate
// serves with the lead-in a message needs there.
#ifndef QEL_DECODER_TEST_SUPPORT_H
#define QEL_DECODER_TEST_SUPPORT_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Globals.h"
#include "QelCoreLib_api.h"
#include "ReedSolomon.h"

namespace QEL {
namespace test {

// An engine handle that is destroyed with the object.
class Engine {
public:
    Engine(int mode, float rate, int bufferSize = 1024) : mHandle(QEL_Create())
    {
        mConfigured = QEL_Configure(mode, rate, bufferSize, mHandle) == 0;
    }
    ~Engine() { QEL_Destroy(mHandle); }
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    void* handle() const { return mHandle; }
    bool configured() const { return mConfigured; }

    // Synthesises `text` and reads all of its samples out.
    std::vector<float> encode(const std::string& text)
    {
        std::vector<float> all, piece(1024);
        if (QEL_EncodeDataToAudioBuffer(text.c_str(), (int)text.size(), 0, nullptr, 0, mHandle) <= 0) return all;
        while (true) {
            const int n = QEL_GetEncodedAudioBuffer(piece.data(), mHandle);
            if (n <= 0) break;
            all.insert(all.end(), piece.begin(), piece.begin() + n);
        }
        return all;
    }

private:
    void* mHandle;
    bool mConfigured;
};

// The 20 tokens that carry `text`: front door, text, check token (or
// `check` when given), parity.
inline std::vector<int> sentTokens(const std::string& text, int check = -1)
{
    std::vector<int> message;
    Globals::buildMessageTokens(text.c_str(), (int)text.size(), 32, message);
    if (check >= 0) message[11] = check;
    ReedSolomon rs;
    rs.SetMessage(message);
    rs.Encode();
    std::vector<int> code;
    rs.GetCode(code);
    return code;
}

// Deterministic uniform noise in [-level, level].
inline void addNoise(std::vector<float>& samples, size_t from, size_t to, float level, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1u;
    for (size_t i = from; i < to && i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        samples[i] += level * ((float)(state >> 8) / 8388608.0f - 1.0f);
    }
}

inline void append(std::vector<float>& stream, const std::vector<float>& part)
{
    stream.insert(stream.end(), part.begin(), part.end());
}

inline void appendSilence(std::vector<float>& stream, size_t n) { stream.resize(stream.size() + n, 0.0f); }

// Band-limited resampling by windowed-sinc interpolation (Blackman window,
// cut-off at 0.45 of the lower rate, 32 taps of the lower rate per side).
inline std::vector<float> resample(const std::vector<float>& x, double fromRate, double toRate)
{
    const double lowRate = std::min(fromRate, toRate);
    const double cutoff = 0.45 * lowRate;
    const double halfSpan = 32.0 / lowRate;  // seconds
    const size_t n = (size_t)((double)x.size() * toRate / fromRate);
    std::vector<float> y(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = (double)i / toRate;
        const double centre = t * fromRate;
        const long first = std::max(0L, (long)std::ceil(centre - halfSpan * fromRate));
        const long last = std::min((long)x.size() - 1, (long)std::floor(centre + halfSpan * fromRate));
        double acc = 0.0;
        for (long k = first; k <= last; ++k) {
            const double dt = t - (double)k / fromRate;
            const double arg = 2.0 * cutoff * dt;
            const double sinc = arg == 0.0 ? 1.0 : std::sin(M_PI * arg) / (M_PI * arg);
            const double u = dt / halfSpan;  // -1..1
            const double window = 0.42 + 0.5 * std::cos(M_PI * u) + 0.08 * std::cos(2.0 * M_PI * u);
            acc += x[k] * (2.0 * cutoff / fromRate) * sinc * window;
        }
        y[i] = (float)acc;
    }
    return y;
}

struct ReadOut {
    int result;
    std::string text;
    float confidenceError;
    float confidenceNoise;
    float confidence;
    float volume;
    int mode;
};

struct Decoded {
    std::vector<int> events;  // every status other than -1
    std::vector<ReadOut> readOuts;
};

// Feeds `samples` in pieces of `piece` samples (0: one call with all of
// them), handles every event as it comes (reading out after -3), then
// drains what stays buffered with calls of size 0.
inline Decoded decodeStream(void* handle, std::vector<float>& samples, int piece)
{
    Decoded d;
    auto handleEvents = [&](int r) {
        while (r != -1) {
            d.events.push_back(r);
            if (r == -3) {
                char text[32] = {};
                ReadOut out;
                out.result = QEL_GetDecodedData(text, handle);
                out.text = text;
                out.confidenceError = QEL_GetConfidenceError(handle);
                out.confidenceNoise = QEL_GetConfidenceNoise(handle);
                out.confidence = QEL_GetConfidence(handle);
                out.volume = QEL_GetReceivedQelsVolume(handle);
                out.mode = QEL_GetDecodedMode(handle);
                d.readOuts.push_back(out);
            }
            r = QEL_DecodeAudioBuffer(nullptr, 0, handle);
        }
    };
    const int n = (int)samples.size();
    const int step = piece > 0 ? piece : std::max(n, 1);
    for (int pos = 0; pos < n; pos += step)
        handleEvents(QEL_DecodeAudioBuffer(samples.data() + pos, std::min(step, n - pos), handle));
    handleEvents(QEL_DecodeAudioBuffer(nullptr, 0, handle));
    return d;
}

// The events of one clean message: -2, the 18 tokens after the front door, -3.
inline std::vector<int> messageEvents(const std::string& text)
{
    const std::vector<int> tokens = sentTokens(text);
    std::vector<int> events = {-2};
    events.insert(events.end(), tokens.begin() + 2, tokens.end());
    events.push_back(-3);
    return events;
}

// ---------------------------------------------------------------------------
// Lead-in: the audio that must precede a message for the start search

// A mode at a rate that serves it, with the process-wide custom plan it
// needs there (set with QEL_SetCustomBaseFreq before configuring).
struct ServedMode {
    const char* name;
    int mode;
    float rate;
    float customBase;
    int customSeparation;
};

// Every mode at 48000 and 44100 Hz; below, the modes whose band fits.
inline std::vector<ServedMode> servedModes()
{
    std::vector<ServedMode> served;
    const std::pair<int, const char*> modes[] = {{QEL_MODE_AUDIBLE, "Audible"},
                                                 {QEL_MODE_NONAUDIBLE, "NonAudible"},
                                                 {QEL_MODE_COMPRESSION, "Compression"},
                                                 {QEL_MODE_ALL, "All"},
                                                 {QEL_MODE_CUSTOM, "Custom"}};
    for (float rate : {48000.0f, 44100.0f})
        for (const auto& mode : modes) served.push_back({mode.second, mode.first, rate, 12000.0f, 1});
    served.push_back({"Audible", QEL_MODE_AUDIBLE, 22050.0f, 12000.0f, 1});
    served.push_back({"CustomAt6kHz", QEL_MODE_CUSTOM, 22050.0f, 6000.0f, 1});
    served.push_back({"CustomAt2kHz", QEL_MODE_CUSTOM, 11050.0f, 2000.0f, -1});
    return served;
}

// The engine's analysis window, from the size of the spectrum it reports.
inline int analysisWindow(void* handle)
{
    std::vector<float> spectrum(1024);
    return 2 * QEL_GetSpectrum(spectrum.data(), handle);
}

// `message` behind `leadIn` samples of digital silence (`noise` 0) or of
// noise of that level, decoded by a fresh receiver in 1024-sample pieces.
inline Decoded decodeBehindLeadIn(const ServedMode& served, const std::vector<float>& message, int leadIn, float noise)
{
    std::vector<float> stream;
    appendSilence(stream, (size_t)leadIn);
    append(stream, message);
    appendSilence(stream, 3000);
    if (noise > 0.0f) addNoise(stream, 0, stream.size(), noise, (uint32_t)leadIn + 1u);
    Engine receiver(served.mode, served.rate);
    return decodeStream(receiver.handle(), stream, 1024);
}

// One message read back as `text` with a good check.
inline bool decodedAs(const Decoded& d, const std::string& text)
{
    return d.readOuts.size() == 1 && d.readOuts[0].result == 9 && d.readOuts[0].text == text;
}

}  // namespace test
}  // namespace QEL

#endif  // QEL_DECODER_TEST_SUPPORT_H
