// The receiver library through its C API, for tests: encoding, streams of
// messages in faint noise, and feeding them in chunks.
#ifndef QELR_RECEIVER_TEST_SUPPORT_H
#define QELR_RECEIVER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QelReceiver.h"
#include "Resampler.h"

namespace QELR {
namespace test {

// The input of a recording in receiver/tests/data (16-bit little-endian), as
// floats.
inline std::vector<float> recording(const char* name)
{
    std::vector<float> x;
    const std::string path = std::string(QELR_TEST_DATA) + "/" + name;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        int16_t s = 0;
        while (std::fread(&s, sizeof s, 1, in) == 1) x.push_back((float)s / 32768.0f);
        std::fclose(in);
    }
    return x;
}

inline std::vector<float> encode(const std::string& text, int mode, int rate,
                                 const QELR_EncodeOptions* options = nullptr)
{
    const int64_t n = QELR_Encode(text.c_str(), mode, rate, options, nullptr, 0);
    EXPECT_GT(n, 0) << text << " mode " << mode << " at " << rate;
    std::vector<float> samples((size_t)std::max<int64_t>(n, 0));
    EXPECT_EQ(QELR_Encode(text.c_str(), mode, rate, options, samples.data(), n), n);
    return samples;
}

// Deterministic uniform noise of amplitude `level`.
inline void addNoise(std::vector<float>& x, float level, uint32_t seed = 1)
{
    for (float& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v += level * ((float)(seed >> 8) / 8388608.0f - 1.0f);
    }
}

// `lead` samples of noise, the message, `tail` samples of noise.
inline std::vector<float> inNoise(const std::vector<float>& message, size_t lead, size_t tail, float level = 1e-3f)
{
    std::vector<float> x(lead, 0.0f);
    x.insert(x.end(), message.begin(), message.end());
    x.resize(x.size() + tail, 0.0f);
    addNoise(x, level);
    return x;
}

// `samples` played by a sender whose clock runs `speed(t)` times the
// nominal rate at `t` seconds into them, recorded at the nominal rate.
inline std::vector<float> fromClock(const std::vector<float>& samples, int rate,
                                    const std::function<double(double)>& speed)
{
    const size_t block = 64;
    Resampler resampler(rate, rate, true, 1.06);
    std::vector<float> out, part;
    const std::vector<float> quiet(4096, 0.0f);
    for (size_t at = 0; at < samples.size() + quiet.size(); at += block) {
        resampler.setRatio(speed((double)at / rate), block);
        const bool tail = at >= samples.size();
        const float* from = tail ? quiet.data() : samples.data() + at;
        resampler.process(from, tail ? block : std::min(block, samples.size() - at), part);
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

inline std::vector<float> fromClock(const std::vector<float>& samples, int rate, double speed)
{
    return fromClock(samples, rate, [speed](double) { return speed; });
}

// `samples` at `rate` resampled to `to` samples per second (soxr), as a
// recorder at that rate makes them.
inline std::vector<float> atRate(const std::vector<float>& samples, int rate, int to)
{
    Resampler resampler(rate, to);
    std::vector<float> out, held;
    resampler.process(samples.data(), samples.size(), out);
    resampler.finish(held);
    out.insert(out.end(), held.begin(), held.end());
    return out;
}

struct ReceiverDeleter {
    void operator()(QELR_Receiver* r) const { QELR_Destroy(r); }
};
using ReceiverPtr = std::unique_ptr<QELR_Receiver, ReceiverDeleter>;

inline ReceiverPtr makeReceiver(int mode, int rate, const QELR_Options* options = nullptr)
{
    int result = 1;
    ReceiverPtr r(QELR_Create(mode, rate, options, &result));
    EXPECT_EQ(result, QELR_OK) << QELR_ResultText(result);
    return r;
}

inline void drain(QELR_Receiver* r, std::vector<QELR_Event>& events)
{
    QELR_Event e;
    while (QELR_NextEvent(r, &e, sizeof e) == 1) events.push_back(e);
}

// Feeds `x` in chunks of `chunk` samples, then flushes; every event.
inline std::vector<QELR_Event> listen(QELR_Receiver* r, const std::vector<float>& x, size_t chunk = 4096)
{
    std::vector<QELR_Event> events;
    for (size_t at = 0; at < x.size(); at += chunk) {
        const int64_t n = (int64_t)std::min(chunk, x.size() - at);
        EXPECT_GE(QELR_FeedFloat(r, x.data() + at, n), 0);
        drain(r, events);
    }
    EXPECT_GE(QELR_Flush(r), 0);
    drain(r, events);
    return events;
}

inline std::vector<QELR_Event> messagesOf(const std::vector<QELR_Event>& events, bool goodOnly = false)
{
    std::vector<QELR_Event> messages;
    for (const QELR_Event& e : events)
        if (e.kind == QELR_EVENT_MESSAGE && (!goodOnly || e.ok)) messages.push_back(e);
    return messages;
}

}  // namespace test
}  // namespace QELR

#endif  // QELR_RECEIVER_TEST_SUPPORT_H
