// The engine handle through the exported functions: versions, window sizes,
// configuration and its refusals, and every function on a handle without an
// encoder/decoder pair or on a null handle.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "QelCoreLib_api.h"

namespace {

const float kSentinel = 123.0f;

class Handle : public ::testing::Test {
protected:
    void SetUp() override { h = QEL_Create(); }
    void TearDown() override
    {
        QEL_Destroy(h);
        QEL_SetCustomBaseFreq(12000.0f, 1, nullptr);
    }
    void* h = nullptr;
};

// Every engine-bound function answers -1 (0.0 for float getters) and leaves
// the caller's buffers as they were.
void expectNoEngine(void* handle)
{
    std::vector<float> buffer(4096, kSentinel);
    char text[32];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(QEL_SetAudioSignature(4, buffer.data(), handle), -1);
    EXPECT_EQ(QEL_EncodeDataToAudioBuffer("123456789", 9, 0, nullptr, 0, handle), -1);
    EXPECT_EQ(QEL_GetEncodedAudioBuffer(buffer.data(), handle), -1);
    EXPECT_EQ(QEL_ResetEncodedAudioBuffer(handle), -1);
    EXPECT_EQ(QEL_DecodeAudioBuffer(buffer.data(), 4096, handle), -1);
    EXPECT_EQ(QEL_GetDecodedData(text, handle), -1);
    EXPECT_EQ(QEL_GetSpectrum(buffer.data(), handle), -1);
    EXPECT_EQ(QEL_GetDecodedMode(handle), -1);
    EXPECT_EQ(QEL_GetConfidence(handle), 0.0f);
    EXPECT_EQ(QEL_GetConfidenceError(handle), 0.0f);
    EXPECT_EQ(QEL_GetConfidenceNoise(handle), 0.0f);
    EXPECT_EQ(QEL_GetReceivedQelsVolume(handle), 0.0f);
    EXPECT_EQ(QEL_GetDecodingBeginFreq(handle), 0.0f);
    EXPECT_EQ(QEL_GetDecodingEndFreq(handle), 0.0f);
    for (float v : buffer) ASSERT_EQ(v, kSentinel);
    for (char c : text) ASSERT_EQ(c, 'x');
}

}  // namespace

TEST(Version, TextsAndTheirLengths)
{
    const char* v = QEL_GetVersion();
    EXPECT_STREQ(v, "QelCoreLib version 1.0.0 [PyQelSDK]");
    EXPECT_EQ(QEL_GetVersion(), v);
    char info[32];
    std::memset(info, 'x', sizeof info);
    EXPECT_EQ(QEL_GetVersionInfo(info), 19);
    EXPECT_EQ(std::string(info), "QelSound Python SDK");
    EXPECT_EQ(info[20], 'x');
    EXPECT_EQ(QEL_GetVersionInfo(nullptr), -1);
}

TEST(NullHandle, NothingCrashesAndTheSettersStillWork)
{
    QEL_Destroy(nullptr);
    EXPECT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, 44100.0f, 1024, nullptr), -1);
    expectNoEngine(nullptr);
    EXPECT_EQ(QEL_SetSynthMode(3, nullptr), 0);
    EXPECT_EQ(QEL_SetSynthMode(0, nullptr), 0);
    EXPECT_EQ(QEL_SetSynthVolume(-6.0f, nullptr), 0);
    EXPECT_EQ(QEL_SetSynthVolume(0.0f, nullptr), 0);
    EXPECT_EQ(QEL_SetCustomBaseFreq(12000.0f, 1, nullptr), 0);
}

TEST_F(Handle, UnconfiguredHandleHasNoEngine) { expectNoEngine(h); }

// The analysis window follows the rate by exact equality; the spectrum
// read-out gives window / 2 bins.
TEST_F(Handle, WindowSizeFollowsTheRate)
{
    struct Case {
        float rate;
        int bins;
    };
    const Case cases[] = {{48000.0f, 1024}, {44100.0f, 1024}, {22050.0f, 512}, {11050.0f, 256},
                          {11025.0f, 128},  {16000.0f, 128},  {8000.0f, 128},  {96000.0f, 128}};
    std::vector<float> spectrum(1024);
    for (const Case& c : cases) {
        ASSERT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, c.rate, 1024, h), 0) << c.rate;
        EXPECT_EQ(QEL_GetSpectrum(spectrum.data(), h), c.bins) << c.rate;
    }
}

TEST_F(Handle, RefusedModesAndRatesLeaveNoPairEvenAfterAGoodOne)
{
    // 7 is the receiver library's phone mode, which the QEL_ functions do
    // not serve.
    const int modes[] = {0, 1, 7, -1, 100};
    for (int mode : modes) {
        ASSERT_EQ(QEL_Configure(QEL_MODE_NONAUDIBLE, 48000.0f, 512, h), 0);
        EXPECT_EQ(QEL_Configure(mode, 48000.0f, 512, h), -1) << mode;
        expectNoEngine(h);
    }
    const float inf = std::numeric_limits<float>::infinity();
    const float rates[] = {0.0f, -44100.0f, std::nanf(""), inf, -inf, 100.0f, 1e9f};
    for (float rate : rates) {
        ASSERT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, 44100.0f, 512, h), 0);
        EXPECT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, rate, 512, h), -1) << rate;
        expectNoEngine(h);
    }
}

TEST_F(Handle, EveryModeConfiguresAndReconfigures)
{
    struct Case {
        int mode;
        int decodedMode;
    };
    const Case cases[] = {{QEL_MODE_AUDIBLE, 0},
                          {QEL_MODE_NONAUDIBLE, 1},
                          {QEL_MODE_COMPRESSION, 2},
                          {QEL_MODE_ALL, -1},
                          {QEL_MODE_CUSTOM, 3}};
    for (int round = 0; round < 2; ++round)
        for (const Case& c : cases)
            for (float rate : {44100.0f, 48000.0f, 22050.0f}) {
                ASSERT_EQ(QEL_Configure(c.mode, rate, 1024, h), 0);
                EXPECT_EQ(QEL_GetDecodedMode(h), c.decodedMode) << c.mode;
                EXPECT_GT(QEL_EncodeDataToAudioBuffer("123456789", 9, 0, nullptr, 0, h), 0);
            }
}

TEST_F(Handle, CustomSettingsWaitForTheNextCustomConfiguration)
{
    ASSERT_EQ(QEL_Configure(QEL_MODE_CUSTOM, 44100.0f, 1024, h), 0);
    const float before = QEL_GetDecodingBeginFreq(h);
    EXPECT_NEAR(before, 11993.99f, 0.01f);

    void* audible = QEL_Create();
    ASSERT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, 44100.0f, 1024, audible), 0);
    EXPECT_EQ(QEL_SetCustomBaseFreq(15000.0f, 2, audible), 0);
    EXPECT_EQ(QEL_GetDecodedMode(audible), 0);
    EXPECT_EQ(QEL_GetDecodingBeginFreq(audible), 0.0f);
    QEL_Destroy(audible);

    // The getters read the process-wide base at once, while the tone
    // distance derived from the separation changes only when the next
    // engine is constructed.
    const float bin = 44100.0f / 2048;
    EXPECT_NEAR(QEL_GetDecodingBeginFreq(h), 697 * bin, 0.01f);
    EXPECT_NEAR(QEL_GetDecodingEndFreq(h), (697 + 9 * 9) * bin, 0.01f);
    ASSERT_EQ(QEL_Configure(QEL_MODE_CUSTOM, 44100.0f, 1024, h), 0);
    EXPECT_NEAR(QEL_GetDecodingBeginFreq(h), 15008.64f, 0.01f);
    EXPECT_NEAR(QEL_GetDecodingEndFreq(h), (697 + 9 * 12) * bin, 0.01f);
}

// Running out of memory is an error result, never an exception through the
// C interface (which would end the caller's process).
TEST_F(Handle, AnIntakeBeyondTheFrameBufferIsRefusedAndDecodingGoesOn)
{
    ASSERT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, 48000.0f, 1024, h), 0);
    // The buffer would have to grow past INT_MAX samples: refused before a
    // sample is read.
    std::vector<float> samples(1024, 0.0f);
    EXPECT_EQ(QEL_DecodeAudioBuffer(samples.data(), std::numeric_limits<int>::max(), h), -1);

    std::vector<float> message(1024);
    std::vector<float> stream(24000, 0.0f);
    ASSERT_GT(QEL_EncodeDataToAudioBuffer("123456789", 9, 0, nullptr, 0, h), 0);
    while (int n = QEL_GetEncodedAudioBuffer(message.data(), h))
        stream.insert(stream.end(), message.begin(), message.begin() + n);
    stream.resize(stream.size() + 48000, 0.0f);
    for (size_t i = 0; i < stream.size(); ++i) stream[i] += 1e-4f * std::sin(0.37f * (float)i);
    int status = QEL_DecodeAudioBuffer(stream.data(), (int)stream.size(), h);
    while (status != -1 && status != -3) status = QEL_DecodeAudioBuffer(nullptr, 0, h);
    char text[32];
    ASSERT_EQ(status, -3);
    EXPECT_EQ(QEL_GetDecodedData(text, h), 9);
    EXPECT_STREQ(text, "123456789");
}

#if !defined(__SANITIZE_ADDRESS__)
// (The address sanitizer reserves more address space than the limit allows.)
void configureBeyondAGigabyte(void* handle)
{
    const rlimit limit{1u << 30, 1u << 30};
    setrlimit(RLIMIT_AS, &limit);
    // Ten seconds of output at 2e8 Hz: 8 GB.
    const int configured = QEL_Configure(QEL_MODE_AUDIBLE, 2.0e8f, 1024, handle);
    expectNoEngine(handle);
    std::exit(configured == -1 && !::testing::Test::HasFailure() ? 0 : 1);
}

TEST_F(Handle, ConfigurationThatCannotBeAllocatedLeavesNoPair)
{
    EXPECT_EXIT(configureBeyondAGigabyte(h), ::testing::ExitedWithCode(0), "");
}
#endif

// A level or signature sample that is not finite never makes a message so:
// the level is refused and kept, the sample counts as 0.
TEST_F(Handle, NonFiniteLevelsAndSignatureSamplesLeaveMessagesFinite)
{
    ASSERT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, 44100.0f, 1 << 20, h), 0);
    std::vector<float> samples(1 << 20);
    const auto encode = [&](int type) {
        const int n = QEL_EncodeDataToAudioBuffer("123456789", 9, type, nullptr, 0, h);
        EXPECT_EQ(QEL_GetEncodedAudioBuffer(samples.data(), h), n);
        return std::vector<float>(samples.begin(), samples.begin() + n);
    };
    const auto allFinite = [](const std::vector<float>& x) {
        for (float v : x)
            if (!std::isfinite(v)) return false;
        return true;
    };

    ASSERT_EQ(QEL_SetSynthVolume(-20.0f, nullptr), 0);
    std::vector<float> before, after;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t start = time(nullptr);
        before = encode(1);
        for (float level : {std::nanf(""), INFINITY, -INFINITY}) EXPECT_EQ(QEL_SetSynthVolume(level, nullptr), -1);
        after = encode(1);
        if (time(nullptr) == start) break;
    }
    EXPECT_EQ(after, before);
    EXPECT_TRUE(allFinite(after));
    QEL_SetSynthVolume(0.0f, nullptr);

    std::vector<float> signature(3000, 0.25f), cleaned = signature;
    for (size_t i : {0u, 17u, 2999u}) {
        signature[i] = i == 17 ? INFINITY : std::nanf("");
        cleaned[i] = 0.0f;
    }
    QEL_SetAudioSignature((int)signature.size(), signature.data(), h);
    const std::vector<float> withBadSamples = encode(0);
    QEL_SetAudioSignature((int)cleaned.size(), cleaned.data(), h);
    EXPECT_EQ(withBadSamples, encode(0));
    EXPECT_TRUE(allFinite(withBadSamples));
}

// Random notes so loud that their amplitude would overflow a float are
// limited to the largest float amplitude: the level is taken, the samples
// stay finite, and every level beyond the limit sounds the same.
TEST_F(Handle, RandomNotesBeyondTheFloatRangeStayFinite)
{
    ASSERT_EQ(QEL_Configure(QEL_MODE_AUDIBLE, 44100.0f, 1 << 20, h), 0);
    std::vector<float> samples(1 << 20);
    const auto encodeAt = [&](float level) {
        EXPECT_EQ(QEL_SetSynthVolume(level, nullptr), 0) << level;
        const int n = QEL_EncodeDataToAudioBuffer("123456789", 9, 1, nullptr, 0, h);
        EXPECT_EQ(QEL_GetEncodedAudioBuffer(samples.data(), h), n);
        return std::vector<float>(samples.begin(), samples.begin() + n);
    };
    std::vector<float> at1000, atLargest;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t start = time(nullptr);
        at1000 = encodeAt(1000.0f);
        atLargest = encodeAt(std::numeric_limits<float>::max());
        if (time(nullptr) == start) break;
    }
    QEL_SetSynthVolume(0.0f, nullptr);
    float loudest = 0.0f;
    for (float v : at1000) {
        ASSERT_TRUE(std::isfinite(v));
        loudest = std::max(loudest, std::fabs(v));
    }
    EXPECT_GT(loudest, 1e38f);
    EXPECT_EQ(at1000, atLargest);
}

#if !defined(__SANITIZE_ADDRESS__)
// Rebuilding a custom pair for new settings under an address-space limit that
// its old buffers fitted in but the new ones, allocated after the old are
// released, do not.
void rebuildCustomPairBeyondTheLimit(void* handle)
{
    // Ten seconds of output at 2e7 Hz: 800 MB.
    if (QEL_Configure(QEL_MODE_CUSTOM, 2.0e7f, 1024, handle) != 0) std::exit(2);
    long pages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm || std::fscanf(statm, "%ld", &pages) != 1) std::exit(3);
    std::fclose(statm);
    const rlim_t inUse = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
    const rlimit limit{inUse - (400u << 20), inUse - (400u << 20)};
    setrlimit(RLIMIT_AS, &limit);
    const int result = QEL_SetCustomBaseFreq(13000.0f, 2, handle);
    expectNoEngine(handle);
    std::exit(result == -1 && !::testing::Test::HasFailure() ? 0 : 1);
}

TEST_F(Handle, CustomPairThatCannotBeRebuiltIsAnErrorResult)
{
    EXPECT_EXIT(rebuildCustomPairBeyondTheLimit(h), ::testing::ExitedWithCode(0), "");
}
#endif
