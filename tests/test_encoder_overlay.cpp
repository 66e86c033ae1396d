// The two overlays every encoder shares: the melody string (type 2) and the
// random gliding notes (type 1).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "Globals.h"
#include "encoder_test_support.h"

namespace QEL {
namespace test {
namespace {

// Checks how the extra sounds are mixed over an encoded message, for six kinds of encoder at two
// sample rates. The fixture computes the expected melody note sample by sample, and the tests
// compare it with what the encoder returns. The plain encoding of the same text is the baseline:
// melody notes go on top of it scaled by 0.75, random notes on top of it unscaled.
struct Layout {
    float rate;
    int N;
    int F;  // fade of the overlay notes
};

const Layout kLayouts[] = {{44100.0f, 4608, 345}, {48000.0f, 5015, 376}};
const Kind kKinds[] = {Kind::Audible, Kind::NonAudible,    Kind::Compression,
                       Kind::Custom,  Kind::SingleAudible, Kind::SingleNonAudible};

// The cast drops the decimals, because a test name may not contain the point that std::to_string
// would print for a float.
std::string caseName(Kind kind, const Layout& l)
{
    return std::string(kindName(kind)) + "_" + std::to_string((int)l.rate);
}

class Overlay : public ::testing::TestWithParam<std::tuple<Kind, Layout>> {
protected:
    Kind kind() const { return std::get<0>(GetParam()); }
    const Layout& layout() const { return std::get<1>(GetParam()); }

    // Linear ramps around a plateau of 0.7. With N = 4608 and F = 345 the plateau runs from sample
    // 345 to 4263, and the last sample, 4607, is still 0.7 / 345 rather than 0.
    float factor(int t) const
    {
        const int N = layout().N, F = layout().F;
        if (t < F) return 0.7f * t / F;
        if (t > N - F) return (N - t) * 0.7f / F;
        return 0.7f;
    }

    // Note of frequency f at sample t of a token, from phase 0, single precision.
    float note(float f, int t) const
    {
        // Keep this grouping of the float operations: another order rounds differently deep into a
        // token and can miss the few-ulp tolerance of ASSERT_FLOAT_EQ. The peak is 0.7 * 0.25 =
        // 0.175.
        return factor(t) * 0.25f * sinf((t / layout().rate) * ((Globals::pi + Globals::pi) * f));
    }
};

TEST_P(Overlay, MelodyAttenuatesTheTokensUnderItAndLeavesTheRest)
{
    const int N = layout().N;
    auto e = makeEncoder(kind(), layout().rate);
    const std::vector<float> plain = encode(*e, "123456789");
    ASSERT_EQ((int)plain.size(), 20 * N);
    // "w" lies outside the alphabet and selects the note below 440 Hz.
    const float belowA = Globals::getMusicalNoteFromIdx(-1);
    ASSERT_NEAR(belowA, 415.30, 0.01);
    const struct {
        const char* melody;
        float notes[2];
    } cases[] = {{"0c", {440.0f, 880.0f}}, {"0w", {440.0f, belowA}}};
    for (const auto& c : cases) {
        const std::vector<float> mixed = encode(*e, "123456789", 2, c.melody, 2);
        ASSERT_EQ(mixed.size(), plain.size()) << c.melody;
        for (int i = 0; i < 2; ++i)
            for (int t = 0; t < N; ++t)
                ASSERT_FLOAT_EQ(mixed[i * N + t], note(c.notes[i], t) + 0.75f * plain[i * N + t])
                    << c.melody << " note " << i << " sample " << t;
        EXPECT_TRUE(std::equal(plain.begin() + 2 * N, plain.end(), mixed.begin() + 2 * N)) << c.melody;
    }
    // Without a usable melody the tokens must not be attenuated either, so the output equals the
    // plain one exactly.
    for (int size : {0, -3}) EXPECT_EQ(encode(*e, "123456789", 2, "0c", size), plain);
    EXPECT_EQ(encode(*e, "123456789", 2, nullptr, 2), plain);
}

TEST_P(Overlay, LongMelodyLengthensTheMessageAndIsCutToTheBuffer)
{
    const int N = layout().N;
    auto e = makeEncoder(kind(), layout().rate);
    const std::string melody30 = "0123456789abcdefghijklmnopqrst";
    const std::vector<float> x = encode(*e, "123456789", 2, melody30.c_str(), 30);
    ASSERT_EQ((int)x.size(), 30 * N);
    // Past the message the melody sounds alone.
    for (int i = 20; i < 30; ++i)
        for (int t : {0, 1, layout().F, N / 2, N - 2, N - 1})
            ASSERT_FLOAT_EQ(x[i * N + t], note(Globals::getMusicalNoteFromIdx(i), t)) << i << " " << t;

    // Ten seconds hold 95 notes at both rates.
    const std::string melody200(200, 'a');
    // 441000 / 4608 and 480000 / 5015 are both about 95.7, and only whole notes are kept.
    EXPECT_EQ(e->EncodeDataToAudioBuffer("123456789", 2, 9, melody200.c_str(), 200), 95 * N);
    EXPECT_EQ((int)readAll(*e).size(), 95 * N);
}

TEST_P(Overlay, RandomNotesRepeatWithinASecondAndFollowTheSynthVolume)
{
    const int N = layout().N;
    auto e = makeEncoder(kind(), layout().rate);
    std::vector<float> plain, notes, again, quiet;
    // The notes repeat only within one clock second, so an attempt during which the second changed
    // is repeated, up to five times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const time_t start = time(nullptr);
        plain = encode(*e, "123456789", 0);
        notes = encode(*e, "123456789", 1);
        again = encode(*e, "123456789", 1);
        Globals::synthVolume = -20.0f;
        quiet = encode(*e, "123456789", 1);
        Globals::synthVolume = 0.0f;
        if (time(nullptr) == start) break;
    }
    ASSERT_EQ((int)notes.size(), 20 * N);
    EXPECT_EQ(notes, again);
    // Without this check a missing overlay would pass the loop below, since all differences would
    // be 0.
    ASSERT_NE(notes, plain);
    for (size_t i = 0; i < plain.size(); ++i) {
        const double overlay = (double)notes[i] - plain[i];
        ASSERT_LE(std::abs(overlay), 0.7 + 1e-6) << i;
        // -20 dB: the same notes at a tenth of the level.
        ASSERT_NEAR((double)quiet[i] - plain[i], 0.1 * overlay, 1e-6) << i;
    }
}

TEST(RandomNotes, LeaveTheProcessRandomSequenceAlone)
{
    auto e = makeEncoder(Kind::Audible, 44100.0f);
    srand(12345);
    const int expected = rand();
    srand(12345);
    ASSERT_NE(encode(*e, "123456789", 1), encode(*e, "123456789", 0));
    EXPECT_EQ(rand(), expected);
}

INSTANTIATE_TEST_SUITE_P(Encoder, Overlay,
                         ::testing::Combine(::testing::ValuesIn(kKinds), ::testing::ValuesIn(kLayouts)),
                         [](const auto& info) { return caseName(std::get<0>(info.param), std::get<1>(info.param)); });

}  // namespace
}  // namespace test
}  // namespace QEL
