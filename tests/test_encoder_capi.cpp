// The encoder through the exported functions, and round trips: a message
// encoded by one handle is decoded by another.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Globals.h"
#include "QelCoreLib_api.h"
#include "capi_test_support.h"
#include "globals_test_support.h"

namespace QEL {
namespace test {
namespace {

// Sends texts from one handle, feeds the samples to a second handle of the same mode and rate, and
// checks what that one reports; other tests compare the samples of two handles directly. The
// expected decoding mode comes from decodingModeOf, where the all-modes handle shares the default
// branch with the non-audible one because it sends the same samples. The custom base frequency
// outlives a handle, so the tests that change it put it back afterwards.
int decodingModeOf(int mode)
{
    switch (mode) {
    case QEL_MODE_AUDIBLE: return Globals::DECODING_MODE_AUDIBLE;
    case QEL_MODE_COMPRESSION: return Globals::DECODING_MODE_COMPRESSION;
    case QEL_MODE_CUSTOM: return Globals::DECODING_MODE_CUSTOM;
    default: return Globals::DECODING_MODE_NONAUDIBLE;
    }
}

// Random notes are drawn from a generator seeded with the clock's second: in
// the compression band about two seconds in a hundred draw notes that leave a
// message unread. Such a message is sent again in the next second, whose
// notes are others; any other overlay is heard the first time.
Heard listenToOverlay(Handle& sender, Handle& receiver, const std::string& text, int type, const char* melody,
                      float rate)
{
    const time_t drawn = time(nullptr);
    Heard heard = listen(receiver, sender.encode(text, type, melody), rate);
    if (type != 1 || heard.text == text) return heard;
    while (time(nullptr) == drawn) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return listen(receiver, sender.encode(text, type, melody), rate);
}

class OverlayRoundTrip : public ::testing::TestWithParam<std::tuple<int, float>> {};

TEST_P(OverlayRoundTrip, EveryOverlayIsDecodedToTheText)
{
    const int mode = std::get<0>(GetParam());
    const float rate = std::get<1>(GetParam());
    Handle sender(mode, rate), receiver(mode, rate);
    const struct {
        int type;
        const char* melody;
    } overlays[] = {{0, ""}, {1, ""}, {2, "0c47c0"}};
    for (const auto& o : overlays) {
        for (const std::string text : {"abcdefghi", "0123456v9"}) {
            const Heard heard = listenToOverlay(sender, receiver, text, o.type, o.melody, rate);
            EXPECT_TRUE(heard.started) << text << " type " << o.type;
            EXPECT_EQ(heard.tokens, 18) << text << " type " << o.type;
            EXPECT_EQ(heard.result, 9) << text << " type " << o.type;
            EXPECT_EQ(heard.text, text) << " type " << o.type;
            EXPECT_EQ(QEL_GetDecodedMode(receiver.get()), decodingModeOf(mode));
        }
    }
    // A signature of soft noise laid over the start leaves the message readable.
    std::vector<float> signature(50000);
    unsigned seed = 12345;
    for (float& v : signature)
        v = (float)((seed = seed * 1103515245u + 12345u) >> 16 & 0x7fff) / 32768.0f * 0.1f - 0.05f;
    QEL_SetAudioSignature((int)signature.size(), signature.data(), sender.get());
    const Heard heard = listen(receiver, sender.encode("0123456v9"), rate);
    EXPECT_EQ(heard.result, 9);
    EXPECT_EQ(heard.text, "0123456v9");
}

INSTANTIATE_TEST_SUITE_P(CApi, OverlayRoundTrip,
                         ::testing::Combine(::testing::Values(QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE,
                                                              QEL_MODE_COMPRESSION, QEL_MODE_ALL, QEL_MODE_CUSTOM),
                                            ::testing::Values(44100.0f, 48000.0f)),
                         [](const auto& info) {
                             return "Mode" + std::to_string(std::get<0>(info.param)) + "_" +
                                    std::to_string((int)std::get<1>(info.param));
                         });

TEST(CApiEncoder, SizeComesBeforeTypeAndRefusalsLeaveNothingToRead)
{
    Handle h(QEL_MODE_AUDIBLE, 44100.0f);
    const std::string melody(30, '7');
    // Size 9 and type 2 are passed in the opposite order to the encoder's own method; swapped, the
    // size would be 2 and the text refused. Thirty notes stretch the message from 20 to 30 tokens.
    // It is left unread, so the refusal that follows has samples to discard.
    EXPECT_EQ(QEL_EncodeDataToAudioBuffer("123456789", 9, 2, melody.c_str(), 30, h.get()), 30 * 4608);
    EXPECT_EQ(QEL_EncodeDataToAudioBuffer("123456789", 8, 0, nullptr, 0, h.get()), -1);
    std::vector<float> piece(kBufferSize);
    EXPECT_EQ(QEL_GetEncodedAudioBuffer(piece.data(), h.get()), 0);
    EXPECT_EQ(QEL_EncodeDataToAudioBuffer("1234x6789", 9, 0, nullptr, 0, h.get()), -1);
    EXPECT_EQ(QEL_GetEncodedAudioBuffer(piece.data(), h.get()), 0);
}

TEST(CApiEncoder, AllModesHandleSendsAsTheNonAudibleOne)
{
    for (float rate : {44100.0f, 48000.0f}) {
        Handle all(QEL_MODE_ALL, rate), nonAudible(QEL_MODE_NONAUDIBLE, rate);
        EXPECT_EQ(all.encode("0123abcdv"), nonAudible.encode("0123abcdv"));
    }
}

using CApiCustom = ProcessWideSettings;

TEST_F(CApiCustom, NewBaseFrequencyRebuildsTheCustomPairAndIsDecoded)
{
    Handle sender(QEL_MODE_CUSTOM, 44100.0f), receiver(QEL_MODE_CUSTOM, 44100.0f);
    const std::vector<float> signature(5000, 0.5f);
    QEL_SetAudioSignature(5000, signature.data(), sender.get());
    ASSERT_GT(QEL_EncodeDataToAudioBuffer("abcdefghi", 9, 0, nullptr, 0, sender.get()), 0);

    EXPECT_EQ(QEL_SetCustomBaseFreq(15000.0f, 2, sender.get()), 0);
    // The rebuilt encoder holds neither the unread samples nor the signature.
    std::vector<float> piece(kBufferSize);
    EXPECT_EQ(QEL_GetEncodedAudioBuffer(piece.data(), sender.get()), 0);
    const std::vector<float> x = sender.encode("abcdefghi");
    // Created after the change, so it starts with the new settings and no signature. Equal samples
    // show that the sender took up the new frequency and dropped its signature.
    Handle fresh(QEL_MODE_CUSTOM, 44100.0f);
    EXPECT_EQ(x, fresh.encode("abcdefghi"));

    // The receiver was created under the old settings, so it needs the call on its own handle
    // before it can decode the new tones.
    EXPECT_EQ(QEL_SetCustomBaseFreq(15000.0f, 2, receiver.get()), 0);
    const Heard heard = listen(receiver, x, 44100.0f);
    EXPECT_EQ(heard.result, 9);
    EXPECT_EQ(heard.text, "abcdefghi");
}

// The named plan functions read the process-wide view, which follows the
// custom settings from the next engine built and the window of the latest.
TEST_F(CApiCustom, NamedPlanFunctionsFollowTheSettingsFromTheNextEngine)
{
    Handle custom(QEL_MODE_CUSTOM, 44100.0f);
    ASSERT_EQ(QEL_SetCustomBaseFreq(15000.0f, 2, custom.get()), 0);
    const float bin = 44100.0f / 2048;
    EXPECT_FLOAT_EQ(Globals::getToneFromIdxCustomMultiTone(0, 44100.0f, 2048), 697 * bin);
    EXPECT_FLOAT_EQ(Globals::getToneFromIdxCustomMultiTone(1, 44100.0f, 2048), (697 + 12) * bin);
    EXPECT_NEAR(Globals::freqOffsetForCustomMultiTone, 86.13f, 0.01f);
    EXPECT_EQ(Globals::nBinsOffsetForCustomMultiTone, 4);
    Handle half(QEL_MODE_AUDIBLE, 22050.0f);
    EXPECT_FLOAT_EQ(Globals::freqOffsetForAudibleMultiTone, 2 * 258.398438f);
}

// A base set through another handle reaches a custom encoder at its next
// encoding, while its separation stays the one it was built with.
TEST_F(CApiCustom, NewBaseReachesAnExistingCustomEncoder)
{
    Handle existing(QEL_MODE_CUSTOM, 44100.0f);
    const std::vector<float> before = existing.encode("abcdefghi");
    Handle other(QEL_MODE_AUDIBLE, 44100.0f);
    EXPECT_EQ(QEL_SetCustomBaseFreq(15000.0f, 1, other.get()), 0);
    const std::vector<float> after = existing.encode("abcdefghi");
    EXPECT_NE(after, before);
    EXPECT_EQ(after, Handle(QEL_MODE_CUSTOM, 44100.0f).encode("abcdefghi"));

    EXPECT_EQ(QEL_SetCustomBaseFreq(15000.0f, 3, other.get()), 0);
    EXPECT_EQ(existing.encode("abcdefghi"), after);
}

}  // namespace
}  // namespace test
}  // namespace QEL
