// The block-by-block sender against the whole-message encoder, in every mode
// at every rate it serves, read in blocks of any size; its messages heard by
// the receiver; its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

// Memory a caller hands to the sender. Its alignment of 8 lets the refusal test make a surely
// misaligned address by stepping 4 bytes in.
struct alignas(8) SenderMemory {
    unsigned char bytes[QELR_SENDER_BYTES];
};

// The whole message read from a block sender in blocks of `block` samples.
std::vector<float> sendInBlocks(const std::string& text, int mode, int rate, int block,
                                const QELR_EncodeOptions* options = nullptr)
{
    SenderMemory memory;
    int result = 1;
    QELR_Sender* sender = QELR_SenderStart(&memory, sizeof memory, text.c_str(), mode, rate, options, &result);
    EXPECT_EQ(result, QELR_OK) << QELR_ResultText(result);
    // The failed expectation above does not end the helper, so a refused start returns an empty
    // vector here instead of reading from a null sender.
    if (!sender) return {};
    std::vector<float> all, part((size_t)block);
    // Zero or a negative result ends the loop, so an error partway also stops it, and the total
    // below then shows the missing samples. The last read may fill only part of the block: just
    // the first n samples are appended, since the rest are left from the read before.
    for (int n; (n = QELR_SenderRead(sender, part.data(), block)) > 0;) {
        EXPECT_LE(n, block);
        all.insert(all.end(), part.begin(), part.begin() + n);
    }
    // Asked after the last read, the total must still be the length of the whole message, not what
    // remains.
    EXPECT_EQ((int64_t)all.size(), QELR_SenderTotal(sender));
    return all;
}

// Compares only the length both share, so callers assert equal sizes first; otherwise a cut-off
// message could pass.
float largestDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    float most = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) most = std::max(most, std::fabs(a[i] - b[i]));
    return most;
}

struct Case {
    int mode;
    int rate;
};

std::vector<Case> servedCases()
{
    std::vector<Case> cases;
    // Counting through the modes relies on their constants being consecutive.
    for (int mode = QELR_MODE_AUDIBLE; mode <= QELR_MODE_PHONE; ++mode)
        for (int rate : {48000, 44100, 22050, 11050, 8000}) {
            float lowest = 0.0f, highest = 0.0f;
            // The band must end strictly below half the rate: at 22050 Hz, a band reaching 11025
            // Hz or higher is left out.
            if (QELR_Band(mode, rate, nullptr, &lowest, &highest) == QELR_OK && highest < rate / 2.0f)
                cases.push_back({mode, rate});
        }
    return cases;
}

class BlockSender : public ::testing::TestWithParam<Case> {};

// A phone line's samples pass another resampler than the encoder's.
const float kPhoneBound = 1e-3f;

TEST_P(BlockSender, SamplesAreTheEncodersInBlocksOfAnySize)
{
    const Case c = GetParam();
    const std::vector<float> whole = encode("k7m8n9pqr", c.mode, c.rate);
    // Single samples, an odd size that shifts the block borders through the message, and a large
    // block: a sender that lost state between reads would differ in one of them.
    for (int block : {1, 37, 1024}) {
        const std::vector<float> blocks = sendInBlocks("k7m8n9pqr", c.mode, c.rate, block);
        ASSERT_EQ(blocks.size(), whole.size()) << "block " << block;
        // Only the 8000 Hz cases get a tolerance. At the other rates the floats must match bit for
        // bit, which also tells 0.0 from -0.0.
        if (c.rate == 8000)
            EXPECT_LT(largestDifference(blocks, whole), kPhoneBound) << "block " << block;
        else
            EXPECT_EQ(std::memcmp(blocks.data(), whole.data(), whole.size() * sizeof(float)), 0) << "block " << block;
    }
}

TEST_P(BlockSender, ItsMessageIsHeard)
{
    const Case c = GetParam();
    const std::vector<float> message = sendInBlocks("v0u1t2s3r", c.mode, c.rate, 256);
    ReceiverPtr r = makeReceiver(c.mode, c.rate);
    const std::vector<QELR_Event> messages = messagesOf(listen(r.get(), inNoise(message, 3000, 3000)), true);
    // Stops the test here when nothing was heard, since messages[0] would then be out of range.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(messages[0].text, "v0u1t2s3r");
}

INSTANTIATE_TEST_SUITE_P(Sender, BlockSender, ::testing::ValuesIn(servedCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Mode and rate together keep each test name unique; a case of {2,
                             // 44100} would end in mode2_44100.
                             return "mode" + std::to_string(info.param.mode) + "_" + std::to_string(info.param.rate);
                         });

TEST(BlockSenderOverlays, MelodySignatureAndCustomBandAsTheEncoderLaysThem)
{
    std::vector<float> signature(5000);
    // A sawtooth of 40 samples from -0.6 (i = 0) up to 0.57 (i = 39). The cast to int comes before
    // the subtraction because size_t would wrap below zero.
    for (size_t i = 0; i < signature.size(); ++i) signature[i] = 0.6f * (float)((int)(i % 40) - 20) / 20.0f;
    // One value that is not a number: the sender and the encoder must treat it alike for the bytes
    // below to match.
    signature[7] = NAN;
    struct Overlay {
        const char* name;
        const char* melody;
        bool signature;
        float customBase;
        int mode;
        int rate;
    };
    const Overlay overlays[] = {
        {"short melody", "0c5", false, 12000.0f, QELR_MODE_AUDIBLE, 44100},
        // Longer than the message: the melody goes on alone.
        {"long melody", "0123456789abcdefghijklmnopqrstuv", false, 12000.0f, QELR_MODE_NONAUDIBLE, 48000},
        {"signature", nullptr, true, 12000.0f, QELR_MODE_AUDIBLE, 22050},
        {"both", "uv", true, 12000.0f, QELR_MODE_PHONE, 11050},
        {"custom band", nullptr, false, 15000.0f, QELR_MODE_CUSTOM, 44100},
    };
    for (const Overlay& o : overlays) {
        QELR_EncodeOptions options;
        QELR_DefaultEncodeOptions(&options, sizeof options);
        options.melody = o.melody;
        options.signature = o.signature ? signature.data() : nullptr;
        options.signature_size = o.signature ? (int64_t)signature.size() : 0;
        options.custom_base = o.customBase;
        const std::vector<float> whole = encode("123456789", o.mode, o.rate, &options);
        const std::vector<float> blocks = sendInBlocks("123456789", o.mode, o.rate, 500, &options);
        ASSERT_EQ(blocks.size(), whole.size()) << o.name;
        EXPECT_EQ(std::memcmp(blocks.data(), whole.data(), whole.size() * sizeof(float)), 0) << o.name;
    }
}

TEST(BlockSenderOverlays, RandomNotesLastAsLongAsTheMessage)
{
    QELR_EncodeOptions options;
    QELR_DefaultEncodeOptions(&options, sizeof options);
    options.random_notes = 1;
    options.melody = "0123";  // random notes take its place, as in the encoder
    const std::vector<float> plain = sendInBlocks("123456789", QELR_MODE_AUDIBLE, 22050, 300);
    const std::vector<float> notes = sendInBlocks("123456789", QELR_MODE_AUDIBLE, 22050, 300, &options);
    // Random notes have no fixed samples to compare, so the test checks their length, that they
    // change the sound and that they stay finite.
    ASSERT_EQ(notes.size(), plain.size());
    EXPECT_GT(largestDifference(notes, plain), 0.1f);
    // Checked apart because largestDifference passes over NaN: std::max keeps its first argument
    // when the comparison is false.
    EXPECT_TRUE(std::all_of(notes.begin(), notes.end(), [](float v) { return std::isfinite(v); }));
}

TEST(BlockSenderRefusals, WhatCannotBeSentOrHeld)
{
    SenderMemory memory;
    const float signature[3] = {0.1f, 0.2f, 0.3f};
    QELR_EncodeOptions withSignature;
    QELR_DefaultEncodeOptions(&withSignature, sizeof withSignature);
    withSignature.signature = signature;
    withSignature.signature_size = 3;
    struct Refusal {
        const char* name;
        void* memory;
        int size;
        const char* text;
        int mode;
        int rate;
        const QELR_EncodeOptions* options;
        int result;
    };
    // Four bytes past an address aligned to 8. The size given with it is 8 less than the whole, so
    // the range ends 4 bytes before the end of the memory.
    unsigned char* misaligned = memory.bytes + 4;
    const Refusal refusals[] = {
        {"no memory", nullptr, QELR_SENDER_BYTES, "123456789", QELR_MODE_AUDIBLE, 44100, nullptr, QELR_ERROR_ARGUMENT},
        {"too little", &memory, QELR_SenderSize() - 1, "123456789", QELR_MODE_AUDIBLE, 44100, nullptr,
         QELR_ERROR_CAPACITY},
        {"misaligned", misaligned, QELR_SENDER_BYTES - 8, "123456789", QELR_MODE_AUDIBLE, 44100, nullptr,
         QELR_ERROR_CAPACITY},
        {"short text", &memory, QELR_SENDER_BYTES, "12345678", QELR_MODE_AUDIBLE, 44100, nullptr, QELR_ERROR_TEXT},
        {"not a mode", &memory, QELR_SENDER_BYTES, "123456789", 8, 44100, nullptr, QELR_ERROR_MODE},
        {"band above the rate", &memory, QELR_SENDER_BYTES, "123456789", QELR_MODE_NONAUDIBLE, 22050, nullptr,
         QELR_ERROR_RATE},
        {"signature on a phone line", &memory, QELR_SENDER_BYTES, "123456789", QELR_MODE_PHONE, 8000, &withSignature,
         QELR_ERROR_ARGUMENT},
    };
    for (const Refusal& r : refusals) {
        // Set anew for each row, so a code left by the row before cannot pass for this one's.
        int result = 1;
        EXPECT_EQ(QELR_SenderStart(r.memory, r.size, r.text, r.mode, r.rate, r.options, &result), nullptr) << r.name;
        EXPECT_EQ(result, r.result) << r.name;
    }
    float block[4];
    EXPECT_EQ(QELR_SenderRead(nullptr, block, 4), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_SenderTotal(nullptr), QELR_ERROR_ARGUMENT);
    // The constant sizes SenderMemory at compile time, so it must cover what the library says it
    // needs; otherwise every start in these tests would lack room.
    EXPECT_LE(QELR_SenderSize(), QELR_SENDER_BYTES);
}

}  // namespace
}  // namespace test
}  // namespace QELR
