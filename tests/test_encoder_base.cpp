// Output buffer read-out, audio signature and text refusal, common to every
// encoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "encoder_test_support.h"

namespace QEL {
namespace test {
namespace {

// Encodes short texts and checks exact sample counts and sample values. EncodeDataToAudioBuffer
// fills an encoder with one message, GetEncodedAudioBuffer then hands it out piece by piece, and
// ResetEncodedAudioBuffer goes back to its start. SetAudioSignature affects messages encoded after
// it, so those tests encode the same text before and after the call and compare the two. The nine
// symbols of kText give 20 tokens of 4608 samples at 44100 Hz, which makes 92160.
const std::string kText = "123456789";

// Each case must satisfy bufferSize * fullPieces + lastPiece = 92160, for example 1000 * 92 + 160.
struct ReadOutCase {
    int bufferSize;
    int fullPieces;
    int lastPiece;  // 0 when the message divides evenly
};

class ReadOut : public ::testing::TestWithParam<ReadOutCase> {};

TEST_P(ReadOut, PiecesOfTheBufferSizeThenAShortLastOneThenZero)
{
    const ReadOutCase c = GetParam();
    auto e = makeEncoder(Kind::Audible, 44100.0f, c.bufferSize);
    ASSERT_EQ(e->EncodeDataToAudioBuffer(kText.c_str(), 0, 9, nullptr, 0), 92160);

    std::vector<float> piece(c.bufferSize + 8, 42.0f);
    std::vector<float> first;
    for (int i = 0; i < c.fullPieces; ++i) {
        ASSERT_EQ(e->GetEncodedAudioBuffer(piece.data()), c.bufferSize) << "piece " << i;
        if (i == 0) first.assign(piece.begin(), piece.begin() + c.bufferSize);
    }
    if (c.lastPiece > 0) {
        // The full pieces have overwritten the filler, so it is restored before the short read.
        // With a buffer size of 1000 that read fills indexes 0 to 159, and index 160 must still
        // hold 42.0f.
        std::fill(piece.begin(), piece.end(), 42.0f);
        ASSERT_EQ(e->GetEncodedAudioBuffer(piece.data()), c.lastPiece);
        // The caller's buffer beyond the returned count is left alone.
        EXPECT_EQ(piece[c.lastPiece], 42.0f);
    }
    EXPECT_EQ(e->GetEncodedAudioBuffer(piece.data()), 0);
    EXPECT_EQ(e->GetEncodedAudioBuffer(piece.data()), 0);

    // Resetting rewinds the message without encoding it again, so the next piece must equal the
    // saved first one.
    EXPECT_EQ(e->ResetEncodedAudioBuffer(), 0);
    ASSERT_EQ(e->GetEncodedAudioBuffer(piece.data()), c.bufferSize);
    EXPECT_TRUE(std::equal(first.begin(), first.end(), piece.begin()));
}

INSTANTIATE_TEST_SUITE_P(Encoder, ReadOut,
                         ::testing::Values(ReadOutCase{1024, 90, 0}, ReadOutCase{1000, 92, 160},
                                           ReadOutCase{92160, 1, 0}));

TEST(EncoderReadOut, NothingToReadBeforeEncodingOrWithoutABufferSize)
{
    std::vector<float> piece(1024, 42.0f);
    EXPECT_EQ(makeEncoder(Kind::Audible, 44100.0f)->GetEncodedAudioBuffer(piece.data()), 0);
    // Encoding does not depend on a usable buffer size and still reports 92160 samples; only the
    // read-out yields nothing.
    for (int bufferSize : {0, -5}) {
        auto e = makeEncoder(Kind::Audible, 44100.0f, bufferSize);
        ASSERT_EQ(e->EncodeDataToAudioBuffer(kText.c_str(), 0, 9, nullptr, 0), 92160);
        EXPECT_EQ(e->GetEncodedAudioBuffer(piece.data()), 0);
    }
    EXPECT_EQ(piece[0], 42.0f);
}

// ---------------------------------------------------------------------------
// Audio signature

float clamped(float v) { return v >= 1.0f ? 1.0f : (v <= -1.0f ? -1.0f : v); }

TEST(EncoderSignature, IsLaidOverTheStartAndClampedThere)
{
    // The two levels drive the sum past both limits. At 0.9, a plain sample of 0.3 gives 1.2 and
    // is stored as 1.0, while -0.3 gives 0.6 and stays as it is.
    for (float level : {0.9f, -0.9f}) {
        auto e = makeEncoder(Kind::Audible, 44100.0f);
        const std::vector<float> plain = encode(*e, kText);
        const int length = 50000;
        const std::vector<float> signature(length, level);
        EXPECT_EQ(e->SetAudioSignature(length, signature.data()), 0);
        const std::vector<float> mixed = encode(*e, kText);
        ASSERT_EQ(mixed.size(), plain.size());

        int clampedSamples = 0;
        for (int i = 0; i < length; ++i) {
            ASSERT_EQ(mixed[i], clamped(level + plain[i])) << i;
            clampedSamples += std::abs(mixed[i]) == 1.0f;
        }
        // Without enough samples at full scale the loop above would pass without testing the
        // clamp.
        EXPECT_GT(clampedSamples, 1000);
        EXPECT_TRUE(std::equal(plain.begin() + length, plain.end(), mixed.begin() + length));
    }
}

// limit is the number of signature samples kept. At 44100 Hz it is 20 tokens of 4608 samples; at
// 48000 Hz it is 92160 * 48000 / 44100 = 100310.2, cut to 100310, ten more than the 100300 samples
// of a nine-symbol message.
struct SignatureLimitCase {
    float rate;
    int limit;
};

class SignatureLimit : public ::testing::TestWithParam<SignatureLimitCase> {};

// A 30-note melody makes the message longer than a regular one, so the end of
// the stored signature shows.
TEST_P(SignatureLimit, LongSignatureIsCutToARegularMessage)
{
    const SignatureLimitCase c = GetParam();
    const std::string melody(30, '5');
    auto e = makeEncoder(Kind::Audible, c.rate);
    const std::vector<float> plain = encode(*e, kText, 2, melody.c_str(), 30);
    const std::vector<float> signature(200000, 0.5f);
    e->SetAudioSignature(200000, signature.data());
    const std::vector<float> mixed = encode(*e, kText, 2, melody.c_str(), 30);
    ASSERT_EQ(mixed.size(), plain.size());
    ASSERT_GT((int)mixed.size(), c.limit + 100);
    // The last 100 samples before the limit must carry the signature and the first one after it
    // must not, which pins the cut to the exact sample.
    for (int i = c.limit - 100; i < c.limit; ++i) ASSERT_EQ(mixed[i], clamped(0.5f + plain[i])) << i;
    EXPECT_TRUE(std::equal(plain.begin() + c.limit, plain.end(), mixed.begin() + c.limit));
}

INSTANTIATE_TEST_SUITE_P(Encoder, SignatureLimit,
                         ::testing::Values(SignatureLimitCase{44100.0f, 92160}, SignatureLimitCase{48000.0f, 100310}));

// Either a null buffer or a size that is not positive removes the signature. Each case has just
// one of the two, so each condition is tested alone.
struct SignatureRemoval {
    const char* name;
    int size;
    bool nullBuffer;
};

class SignatureRemoved : public ::testing::TestWithParam<SignatureRemoval> {};

TEST_P(SignatureRemoved, NextMessageIsPlainAndUnclamped)
{
    const SignatureRemoval c = GetParam();
    auto e = makeEncoder(Kind::Audible, 44100.0f);
    const std::vector<float> plain = encode(*e, kText);
    const std::vector<float> signature(1000, 0.9f);
    e->SetAudioSignature(1000, signature.data());
    // Confirms that the signature was in effect, since otherwise the last comparison would prove
    // nothing.
    ASSERT_NE(encode(*e, kText), plain);
    EXPECT_EQ(e->SetAudioSignature(c.size, c.nullBuffer ? nullptr : signature.data()), 0);
    EXPECT_EQ(encode(*e, kText), plain);
}

INSTANTIATE_TEST_SUITE_P(Encoder, SignatureRemoved,
                         ::testing::Values(SignatureRemoval{"NullBuffer", 1000, true},
                                           SignatureRemoval{"ZeroSize", 0, false},
                                           SignatureRemoval{"NegativeSize", -1000, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Texts

struct RefusedText {
    const char* name;
    const char* text;
    int size;
};

class Refusal : public ::testing::TestWithParam<std::tuple<Kind, RefusedText>> {};

TEST_P(Refusal, ReturnsMinusOneAndLeavesNothingToRead)
{
    const Kind kind = std::get<0>(GetParam());
    const RefusedText c = std::get<1>(GetParam());
    auto e = makeEncoder(kind, 44100.0f);
    // A valid message is encoded and partly read first, so the refusal has old samples and a moved
    // read position to discard.
    ASSERT_EQ(e->EncodeDataToAudioBuffer(kText.c_str(), 0, 9, nullptr, 0), 92160);
    std::vector<float> piece(1024);
    ASSERT_EQ(e->GetEncodedAudioBuffer(piece.data()), 1024);

    EXPECT_EQ(e->EncodeDataToAudioBuffer(c.text, 0, c.size, nullptr, 0), -1);
    EXPECT_EQ(e->GetEncodedAudioBuffer(piece.data()), 0);
    // Rewinding must not bring the earlier message back, so the refusal has to drop more than the
    // read position.
    e->ResetEncodedAudioBuffer();
    EXPECT_EQ(e->GetEncodedAudioBuffer(piece.data()), 0);
}

// Accepted texts have 9 to 20 symbols from 0-9 and a-v. Long holds 21 valid symbols, so it is
// refused for its length alone. OutsideInTheLongPart has its z at index 16, so the check must
// reach beyond the first nine symbols.
const RefusedText kRefusedTexts[] = {
    {"Null", nullptr, 9},
    {"Short", "12345678", 8},
    {"Empty", "", 0},
    {"NegativeSize", "123456789", -1},
    {"Long", "0123456789abcdefghijk", 21},
    {"LetterBeyondV", "1234w6789", 9},
    {"Space", "1234 6789", 9},
    {"DashAtTheEnd", "12345678-", 9},
    {"OutsideInTheLongPart", "0123456789abcdefz", 17},
};

INSTANTIATE_TEST_SUITE_P(Encoder, Refusal,
                         ::testing::Combine(::testing::Values(Kind::Audible, Kind::NonAudible, Kind::Compression,
                                                              Kind::Custom, Kind::SingleAudible,
                                                              Kind::SingleNonAudible),
                                            ::testing::ValuesIn(kRefusedTexts)),
                         [](const auto& info) {
                             return std::string(kindName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
                         });

class AcceptedText : public ::testing::TestWithParam<Kind> {};

TEST_P(AcceptedText, LettersAreCaseInsensitive)
{
    auto e = makeEncoder(GetParam(), 44100.0f);
    const std::vector<float> lower = encode(*e, "abcdefghi");
    ASSERT_EQ(lower.size(), 92160u);
    EXPECT_EQ(encode(*e, "ABCDEFGHI"), lower);
    EXPECT_EQ(encode(*e, "aBcDeFgHi"), lower);
}

TEST_P(AcceptedText, TenToTwentySymbolsAreSentWhole)
{
    auto e = makeEncoder(GetParam(), 44100.0f);
    const std::string text = "0123456789abcdefghij";
    // The size argument, not the terminator, decides how much of the text is sent. Eleven tokens
    // come on top of the symbols: size 10 gives 21 * 4608 = 96768 samples and size 20 gives 31 *
    // 4608 = 142848.
    for (int size : {10, 15, 20})
        EXPECT_EQ(e->EncodeDataToAudioBuffer(text.c_str(), 0, size, nullptr, 0), (size + 11) * 4608) << size;
}

TEST_P(AcceptedText, TypesOtherThanOneAndTwoAddNothing)
{
    auto e = makeEncoder(GetParam(), 48000.0f);
    const std::vector<float> plain = encode(*e, kText, 0);
    ASSERT_EQ(plain.size(), 100300u);
    // An unlisted type is not refused; it must encode exactly like type 0.
    for (int type : {3, -1, 99}) EXPECT_EQ(encode(*e, kText, type), plain) << type;
}

INSTANTIATE_TEST_SUITE_P(Encoder, AcceptedText,
                         ::testing::Values(Kind::Audible, Kind::NonAudible, Kind::Compression, Kind::Custom,
                                           Kind::SingleAudible, Kind::SingleNonAudible),
                         [](const auto& info) { return std::string(kindName(info.param)); });

}  // namespace
}  // namespace test
}  // namespace QEL
