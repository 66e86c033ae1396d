// A decoder that keeps only its tones' bins (Footprint::Small, for boards)
// decides as one that keeps every bin: every event, token, text and check
// the same, in every plan at the rates it serves, in faint noise and in
// noise that damages tokens; only the rounding of the band's mean may move
// the confidence figures, by a few units in the last place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DecoderMultiTone.h"
#include "EncoderMultiTone.h"
#include "decoder_test_support.h"

using namespace QEL;

namespace {

struct FootprintCase {
    const char* name;
    std::vector<int> plans;  // the first one sends
    float rate;
    int window;
    float noise;
};

struct Heard {
    std::vector<int> statuses;
    std::string text;
    int result = 0;
    float confidence = 0.0f;
    float noise = 0.0f;
};

Heard decode(const FootprintCase& c, Footprint footprint, const std::vector<float>& stream)
{
    std::vector<ToneBand> bands;
    for (int plan : c.plans) bands.push_back(Globals::toneBand(plan, c.window));
    const int hop = Decoder::hopSizeForRate(c.rate);
    DecoderMultiTone decoder(c.rate, hop, c.window, bands, footprint);
    Heard heard;
    std::vector<float> piece((size_t)hop);
    for (size_t at = 0; at + (size_t)hop <= stream.size(); at += (size_t)hop) {
        std::copy_n(stream.begin() + (long)at, hop, piece.begin());
        const int status = decoder.DecodeAudioBuffer(piece.data(), hop);
        if (status == Decoder::kNeedMoreAudio) continue;
        heard.statuses.push_back(status);
        if (status == Decoder::kMessageComplete) {
            char text[30] = {};
            heard.result = decoder.GetDecodedData(text);
            heard.text = text;
            heard.confidence = decoder.GetConfidence();
            heard.noise = decoder.GetConfidenceNoise();
        }
    }
    return heard;
}

class Footprints : public ::testing::TestWithParam<FootprintCase> {};

TEST_P(Footprints, SmallDecidesAsFull)
{
    const FootprintCase c = GetParam();
    const ToneBand band = Globals::toneBand(c.plans.front(), c.window);
    EncoderMultiTone encoder(c.rate, (int)(c.rate * 10.0f), c.window, band);
    const std::string text = "k7m8n9pqr";
    std::vector<float> stream((size_t)c.window * 3, 0.0f);
    ASSERT_GT(encoder.EncodeDataToAudioBuffer(text.c_str(), 0, 9, nullptr, 0), 0);
    std::vector<float> message((size_t)c.rate * 10);
    message.resize((size_t)encoder.GetEncodedAudioBuffer(message.data()));
    test::append(stream, message);
    test::appendSilence(stream, (size_t)c.rate);
    test::addNoise(stream, 0, stream.size(), c.noise, 7);

    const Heard full = decode(c, Footprint::Full, stream);
    const Heard small = decode(c, Footprint::Small, stream);
    ASSERT_FALSE(full.statuses.empty());
    EXPECT_EQ(small.statuses, full.statuses);
    EXPECT_EQ(small.text, full.text);
    EXPECT_EQ(small.result, full.result);
    EXPECT_NEAR(small.confidence, full.confidence, 1e-5f);
    EXPECT_NEAR(small.noise, full.noise, 1e-3f);
}

const int kAudible = Globals::DECODING_MODE_AUDIBLE, kNonAudible = Globals::DECODING_MODE_NONAUDIBLE,
          kCompression = Globals::DECODING_MODE_COMPRESSION, kCustom = Globals::DECODING_MODE_CUSTOM,
          kPhone = ToneBand::PhonePlan;

INSTANTIATE_TEST_SUITE_P(
    Plans, Footprints,
    ::testing::Values(FootprintCase{"Audible22050", {kAudible}, 22050.0f, 1024, 1e-3f},
                      FootprintCase{"Audible22050Repaired", {kAudible}, 22050.0f, 1024, 3.0f},
                      FootprintCase{"Audible22050BeyondRepair", {kAudible}, 22050.0f, 1024, 4.0f},
                      FootprintCase{"Audible44100", {kAudible}, 44100.0f, 2048, 1e-3f},
                      FootprintCase{"NonAudible48000Repaired", {kNonAudible}, 48000.0f, 2048, 3.0f},
                      FootprintCase{"Compression44100", {kCompression}, 44100.0f, 2048, 1e-3f},
                      FootprintCase{"Custom48000", {kCustom}, 48000.0f, 2048, 0.3f},
                      FootprintCase{"Phone11050", {kPhone}, 11050.0f, 512, 1e-3f},
                      FootprintCase{"Phone11050BeyondRepair", {kPhone}, 11050.0f, 512, 2.5f},
                      FootprintCase{"AllModes48000", {kCompression, kAudible, kNonAudible}, 48000.0f, 2048, 4.0f}),
    [](const ::testing::TestParamInfo<FootprintCase>& info) { return std::string(info.param.name); });

TEST(Footprints, SmallKeepsAFrameBufferOfAWindowAndAHop)
{
    const std::vector<ToneBand> bands{Globals::toneBand(kAudible, 1024)};
    DecoderMultiTone small(22050.0f, 128, 1024, bands, Footprint::Small);
    DecoderMultiTone full(22050.0f, 128, 1024, bands, Footprint::Full);
    EXPECT_EQ(small.frameBufferCapacity(), 1024 + 128 + 1);
    EXPECT_EQ(full.frameBufferCapacity(), 4 * 1024);
}

}  // namespace
