// The C API's refusals and its buffer protocol, and clocks beyond the
// nominal engine's reach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "QelCoreLib_api.h"
#include "receiver_test_support.h"

namespace QELR {
namespace test {
namespace {

// Compares false with any number, so a range check written as two comparisons for "too low" and
// "too high" would let it pass; the row DriftNaN expects a refusal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table below. The separation comes last and has a default, so rows that do not
// test it leave it out.
struct CreateCase {
    const char* name;
    int mode;
    int rate;
    double maxDrift;
    int fast;
    float customBase;
    int result;
    int customSeparation = 1;
};

class Create : public ::testing::TestWithParam<CreateCase> {};

// Starts from the library's default options and overwrites four of them from the row, so a row
// states the fields it tests and plain values for the rest. The custom fields are set for built-in
// modes too, where rows such as Defaults must still succeed.
TEST_P(Create, RefusesWhatItCannotServe)
{
    const CreateCase& c = GetParam();
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.max_drift = c.maxDrift;
    options.fast = c.fast;
    options.custom_base = c.customBase;
    options.custom_separation = c.customSeparation;
    // Starts at 1, so that a call that left it unwritten would not pass for QELR_OK.
    int result = 1;
    QELR_Receiver* r = QELR_Create(c.mode, c.rate, &options, &result);
    EXPECT_EQ(result, c.result) << QELR_ResultText(result);
    // A receiver comes back exactly when the result is QELR_OK: a refusal must not leave one
    // behind, nor a success return null.
    EXPECT_EQ(r != nullptr, c.result == QELR_OK);
    // Runs for refused rows too, where r is null.
    QELR_Destroy(r);
}

// Rows come in pairs around a limit where they can: 7999 is refused and 8000 accepted, 384000
// accepted and 384001 refused. In built-in modes a band that the rate cannot carry gives
// QELR_ERROR_RATE, while a custom band that does not fit gives QELR_ERROR_BAND, as its base may be
// at fault rather than the rate: at 8000 Hz a base of 1000 is refused, and one of 500 with
// separation -1 accepted. The lambda at the end names each test after its row, so row names must
// be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, Create,
    ::testing::Values(
        CreateCase{"Defaults", QELR_MODE_ALL, 48000, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"ModeOne", 1, 48000, 0.02, -1, 12000.0f, QELR_ERROR_MODE},
        CreateCase{"ModeEight", 8, 48000, 0.02, -1, 12000.0f, QELR_ERROR_MODE},
        CreateCase{"Rate16000", QELR_MODE_AUDIBLE, 16000, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"RateZero", QELR_MODE_AUDIBLE, 0, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        // Input rates: 8000 to 384000 Hz, where they carry the band.
        CreateCase{"PhoneBelowTheInputRates", QELR_MODE_PHONE, 7999, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"PhoneAboveTheInputRates", QELR_MODE_PHONE, 384001, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"PhoneAtTheHighestInputRate", QELR_MODE_PHONE, 384000, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"NonAudibleAt22050", QELR_MODE_NONAUDIBLE, 22050, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"NonAudibleAt96000", QELR_MODE_NONAUDIBLE, 96000, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"NonAudibleAt40000", QELR_MODE_NONAUDIBLE, 40000, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        // Resampled inside, a band just below half the rate is dimmed.
        CreateCase{"CompressionAt32000", QELR_MODE_COMPRESSION, 32000, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"CompressionAt36000", QELR_MODE_COMPRESSION, 36000, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"AudibleAt22050", QELR_MODE_AUDIBLE, 22050, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"AudibleAt8000", QELR_MODE_AUDIBLE, 8000, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"PhoneAt8000", QELR_MODE_PHONE, 8000, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"PhoneAt11050", QELR_MODE_PHONE, 11050, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"PhoneAt16000", QELR_MODE_PHONE, 16000, 0.02, -1, 12000.0f, QELR_OK},
        // The all mode hears the bands that fit, and is refused where none does.
        CreateCase{"AllAt22050", QELR_MODE_ALL, 22050, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"AllAt16000", QELR_MODE_ALL, 16000, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"AllAt8000", QELR_MODE_ALL, 8000, 0.02, -1, 12000.0f, QELR_ERROR_RATE},
        CreateCase{"CustomLowAt8000", QELR_MODE_CUSTOM, 8000, 0.02, -1, 1000.0f, QELR_ERROR_BAND},
        CreateCase{"CustomLowerAt8000", QELR_MODE_CUSTOM, 8000, 0.02, -1, 500.0f, QELR_OK, -1},
        CreateCase{"CustomAt16000", QELR_MODE_CUSTOM, 16000, 0.02, -1, 12000.0f, QELR_ERROR_BAND},
        CreateCase{"CustomAt96000", QELR_MODE_CUSTOM, 96000, 0.02, -1, 12000.0f, QELR_OK},
        CreateCase{"FastForPhone", QELR_MODE_PHONE, 48000, 0.02, 1, 12000.0f, QELR_ERROR_ARGUMENT},
        CreateCase{"FastForAll", QELR_MODE_ALL, 48000, 0.02, 1, 12000.0f, QELR_OK},
        CreateCase{"NominalClockOnly", QELR_MODE_AUDIBLE, 48000, 0.0, -1, 12000.0f, QELR_OK},
        CreateCase{"DriftNegative", QELR_MODE_AUDIBLE, 48000, -0.01, -1, 12000.0f, QELR_ERROR_ARGUMENT},
        CreateCase{"DriftBeyondFivePercent", QELR_MODE_AUDIBLE, 48000, 0.06, -1, 12000.0f, QELR_ERROR_ARGUMENT},
        CreateCase{"DriftNaN", QELR_MODE_AUDIBLE, 48000, kNaN, -1, 12000.0f, QELR_ERROR_ARGUMENT},
        CreateCase{"FastForCompression", QELR_MODE_COMPRESSION, 48000, 0.02, 1, 12000.0f, QELR_ERROR_ARGUMENT},
        CreateCase{"FastTwo", QELR_MODE_AUDIBLE, 48000, 0.02, 2, 12000.0f, QELR_ERROR_ARGUMENT},
        CreateCase{"CustomAboveHalfTheRate", QELR_MODE_CUSTOM, 44100, 0.02, -1, 21000.0f, QELR_ERROR_BAND},
        CreateCase{"CustomBelowZero", QELR_MODE_CUSTOM, 44100, 0.02, -1, -100.0f, QELR_ERROR_BAND},
        CreateCase{"CustomNaN", QELR_MODE_CUSTOM, 44100, 0.02, -1, std::nanf(""), QELR_ERROR_BAND},
        CreateCase{"CustomLowAt22050", QELR_MODE_CUSTOM, 22050, 0.02, -1, 2000.0f, QELR_OK},
        CreateCase{"CustomSeparationMinusOne", QELR_MODE_CUSTOM, 22050, 0.02, -1, 8000.0f, QELR_OK, -1},
        CreateCase{"CustomTonesWithoutDistance", QELR_MODE_CUSTOM, 22050, 0.02, -1, 8000.0f, QELR_ERROR_BAND, -2},
        CreateCase{"CustomTonesDownwards", QELR_MODE_CUSTOM, 22050, 0.02, -1, 8000.0f, QELR_ERROR_BAND, -3}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs in two halves: first without a receiver, where each call must refuse, then with a real one,
// where a single argument is wrong at a time.
TEST(Api, NullsAndNegativeCountsAreRefused)
{
    QELR_Event event;
    EXPECT_EQ(QELR_FeedFloat(nullptr, nullptr, 0), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_FeedInt16(nullptr, nullptr, 0), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_NextEvent(nullptr, &event, sizeof event), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_Flush(nullptr), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_Reset(nullptr), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_Position(nullptr), QELR_ERROR_ARGUMENT);
    // Returns nothing to compare; the check is that the test goes on past it.
    QELR_Destroy(nullptr);
    // Neither options nor a result are required.
    EXPECT_NE(ReceiverPtr(QELR_Create(QELR_MODE_AUDIBLE, 48000, nullptr, nullptr)), nullptr);

    // From here the receiver is valid, so a refusal can only come from the other arguments.
    ReceiverPtr r = makeReceiver(QELR_MODE_AUDIBLE, 48000);
    EXPECT_EQ(QELR_FeedFloat(r.get(), nullptr, 10), QELR_ERROR_ARGUMENT);
    // A real sample to point at, which leaves the count of -1 as the only thing wrong.
    const float one = 0.5f;
    EXPECT_EQ(QELR_FeedFloat(r.get(), &one, -1), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_NextEvent(r.get(), nullptr, sizeof event), QELR_ERROR_ARGUMENT);
    // A null pointer is accepted when the count is 0, and the answer 0 means that no event is
    // ready, not an error.
    EXPECT_EQ(QELR_FeedFloat(r.get(), nullptr, 0), 0);
    EXPECT_EQ(QELR_FeedInt16(r.get(), nullptr, 0), 0);
    EXPECT_EQ(QELR_NextEvent(r.get(), &event, sizeof event), 0);
    // Still at the start: neither the refused feeds nor the empty ones moved the stream.
    EXPECT_EQ(QELR_Position(r.get()), 0);
}

TEST(Api, EncodeSaysHowManySamplesItNeedsBeforeItWrites)
{
    // A null buffer with capacity 0 asks for the size alone. A message is 20 tokens, here of 5015
    // samples (0.10449 s at 48000 Hz, cut to whole samples): 20 * 5015 = 100300.
    const int64_t n = QELR_Encode("123456789", QELR_MODE_AUDIBLE, 48000, nullptr, nullptr, 0);
    EXPECT_EQ(n, 100300);
    // One sample more than needed, filled with a value that shows which places were written.
    std::vector<float> samples((size_t)n + 1, 7.0f);
    // One sample too few: refused as a whole, and the first sample keeps its 7, so no cut-off
    // message is left in the buffer.
    EXPECT_EQ(QELR_Encode("123456789", QELR_MODE_AUDIBLE, 48000, nullptr, samples.data(), n - 1), QELR_ERROR_CAPACITY);
    EXPECT_EQ(samples[0], 7.0f);
    // With room to spare the call returns the samples written, not the capacity, and leaves the
    // place after them alone.
    EXPECT_EQ(QELR_Encode("123456789", QELR_MODE_AUDIBLE, 48000, nullptr, samples.data(), n + 1), n);
    EXPECT_EQ(samples[(size_t)n], 7.0f);
    // Shows that the successful call did write, without which the two checks for an untouched 7
    // would prove little.
    EXPECT_NE(samples[100], 7.0f);
}

// Louder notes would overflow to samples that are not finite, at once or in
// the phone line's resampler.
TEST(Api, RandomNotesUpToTheLoudestLevelGiveFiniteSamples)
{
    QELR_EncodeOptions options;
    QELR_DefaultEncodeOptions(&options, sizeof options);
    options.random_notes = 1;
    // The two pairs take different paths: audible at 48000 Hz, and phone at 8000 Hz, which goes
    // through the resampler.
    for (const auto& [mode, rate] : {std::pair{QELR_MODE_AUDIBLE, 48000}, std::pair{QELR_MODE_PHONE, 8000}}) {
        // Set anew for each pair, because the inner loop below leaves a refused level in the
        // options.
        options.random_notes_db = (float)QELR_MAX_RANDOM_NOTES_DB;
        const int64_t n = QELR_Encode("123456789", mode, rate, &options, nullptr, 0);
        ASSERT_GT(n, 0);
        std::vector<float> samples((size_t)n);
        ASSERT_EQ(QELR_Encode("123456789", mode, rate, &options, samples.data(), n), n);
        for (float v : samples) ASSERT_TRUE(std::isfinite(v));
        // The limit itself is allowed: the next float above it is the smallest level that must be
        // refused, and 1e30 stands for levels far beyond.
        for (float louder : {std::nextafter((float)QELR_MAX_RANDOM_NOTES_DB, 1e9f), 1e30f}) {
            options.random_notes_db = louder;
            // The refusal comes with the size query already, before a caller has made a buffer.
            EXPECT_EQ(QELR_Encode("123456789", mode, rate, &options, nullptr, 0), QELR_ERROR_ARGUMENT) << louder;
        }
    }
}

TEST(Api, RandomNotesLeaveTheProcessRandomSequenceAlone)
{
    QELR_EncodeOptions options;
    QELR_DefaultEncodeOptions(&options, sizeof options);
    options.random_notes = 1;
    // The first number after this seed is what rand() must return again at the end.
    srand(2024);
    const int expected = rand();
    // Seeded again, so the call below runs at the same point of the sequence; had it drawn from
    // rand() or seeded it, the last check would see another number.
    srand(2024);
    EXPECT_GT(QELR_Encode("123456789", QELR_MODE_AUDIBLE, 48000, &options, nullptr, 0), 0);
    EXPECT_EQ(rand(), expected);
}

// One row of the refusals below. A null melody is the case of none given, and the result is either
// an error or the number of samples needed.
struct EncodeCase {
    const char* name;
    const char* text;
    int mode;
    int rate;
    const char* melody;
    int result;
};

class EncodeRefusal : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeRefusal, SaysWhy)
{
    const EncodeCase& c = GetParam();
    QELR_EncodeOptions options;
    QELR_DefaultEncodeOptions(&options, sizeof options);
    options.melody = c.melody;
    // Only the size is asked for, so a text, mode, rate or melody must be checked before anything
    // is written; a row that is accepted yields its sample count.
    EXPECT_EQ(QELR_Encode(c.text, c.mode, c.rate, &options, nullptr, 0), c.result);
}

// Nine symbols are required, so eight and ten are both refused, and a bad melody is reported as a
// text error like a bad text. For PhoneAt8000 the 20 tokens make 23080 samples, and 23080 * 8000 /
// 11050 = 16709.5, which becomes 16710. UpperCase shows that capitals are accepted in text and
// melody and give the usual length. Encoding is stricter about rates than listening: phone at
// 16000 Hz is refused here, though a receiver can be created there.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeRefusal,
    ::testing::Values(EncodeCase{"EightSymbols", "12345678", QELR_MODE_AUDIBLE, 48000, nullptr, QELR_ERROR_TEXT},
                      EncodeCase{"TenSymbols", "1234567890", QELR_MODE_AUDIBLE, 48000, nullptr, QELR_ERROR_TEXT},
                      EncodeCase{"OutsideTheAlphabet", "12345678w", QELR_MODE_AUDIBLE, 48000, nullptr, QELR_ERROR_TEXT},
                      EncodeCase{"NoText", nullptr, QELR_MODE_AUDIBLE, 48000, nullptr, QELR_ERROR_TEXT},
                      EncodeCase{"BadMelody", "123456789", QELR_MODE_AUDIBLE, 48000, "0c-", QELR_ERROR_TEXT},
                      EncodeCase{"BadMode", "123456789", 8, 48000, nullptr, QELR_ERROR_MODE},
                      EncodeCase{"BadRate", "123456789", QELR_MODE_AUDIBLE, 8000, nullptr, QELR_ERROR_RATE},
                      EncodeCase{"CustomAt8000", "123456789", QELR_MODE_CUSTOM, 8000, nullptr, QELR_ERROR_RATE},
                      EncodeCase{"PhoneAt16000", "123456789", QELR_MODE_PHONE, 16000, nullptr, QELR_ERROR_RATE},
                      // 20 tokens of 1154 samples at 11050 Hz, resampled.
                      EncodeCase{"PhoneAt8000", "123456789", QELR_MODE_PHONE, 8000, nullptr, 16710},
                      EncodeCase{"NonAudibleAt22050", "123456789", QELR_MODE_NONAUDIBLE, 22050, nullptr,
                                 QELR_ERROR_RATE},
                      EncodeCase{"UpperCase", "ABCDEFGHI", QELR_MODE_AUDIBLE, 48000, "0C7", 100300}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected values are not the round frequencies of a band but those after each tone has moved
// to a bin of the analysis, which is why they change with the rate.
TEST(Api, BandsAreTheTonesAMessageHolds)
{
    float low = 0.0f, high = 0.0f;
    ASSERT_EQ(QELR_Band(QELR_MODE_AUDIBLE, 44100, nullptr, &low, &high), QELR_OK);
    EXPECT_NEAR(low, 3294.58f, 0.01f);
    EXPECT_NEAR(high, 9323.88f + 2 * 258.40f, 0.02f);
    ASSERT_EQ(QELR_Band(QELR_MODE_ALL, 48000, nullptr, &low, &high), QELR_OK);
    // Bin 141 of 48000 / 2048 = 23.4375 Hz, so 3304.69 Hz: the low end of the audible band, as the
    // check at 96000 Hz below confirms. The high end lies far above the audible band's, so the all
    // mode reports the span over its bands.
    EXPECT_NEAR(low, 141 * 23.4375f, 0.01f);
    EXPECT_GT(high, 19800.0f);
    QELR_Options options;
    QELR_DefaultOptions(&options, sizeof options);
    options.custom_base = 15000.0f;
    options.custom_separation = 2;
    ASSERT_EQ(QELR_Band(QELR_MODE_CUSTOM, 44100, &options, &low, &high), QELR_OK);
    // Bins at this rate are 44100 / 2048 = 21.533 Hz apart. The base of 15000 Hz falls at 696.6
    // bins and moves to bin 697, which is 15008.64 Hz.
    EXPECT_NEAR(low, 15008.64f, 0.01f);
    EXPECT_NEAR(high, 15008.64f + 8 * 258.40f + 2 * 86.13f, 0.05f);
    // The phone band at 8000 Hz: its tones as the 11050 Hz engines place
    // them, all of them inside the 300-3400 Hz a telephone line passes.
    ASSERT_EQ(QELR_Band(QELR_MODE_PHONE, 8000, nullptr, &low, &high), QELR_OK);
    // About 21.58 Hz. The low tone of 600 Hz lies at 27.8 bins and moves to bin 28, or 604.30 Hz;
    // 2200 Hz lies at 101.9 and moves to bin 102, or 2201.37 Hz.
    const float bin = 11050.0f / 512;
    EXPECT_NEAR(low, 28 * bin, 0.01f);
    EXPECT_NEAR(high, 102 * bin + 2 * 64.60f, 0.01f);  // 600 + 8 * 200 Hz, on its nearest bin
    EXPECT_GT(low, 500.0f);
    EXPECT_LT(high, 2500.0f);
    EXPECT_EQ(QELR_Band(1, 44100, nullptr, &low, &high), QELR_ERROR_MODE);
    EXPECT_EQ(QELR_Band(QELR_MODE_AUDIBLE, 7999, nullptr, &low, &high), QELR_ERROR_RATE);
    // Any input rate: the band as its engines read it.
    ASSERT_EQ(QELR_Band(QELR_MODE_AUDIBLE, 96000, nullptr, &low, &high), QELR_OK);
    // The same low tone as at 48000 Hz, since input at 96000 Hz is read by engines at 48000 Hz.
    EXPECT_NEAR(low, 141 * 23.4375f, 0.01f);
    // Both outputs are required, even by a caller who wants only one end of the band.
    EXPECT_EQ(QELR_Band(QELR_MODE_AUDIBLE, 44100, nullptr, nullptr, &high), QELR_ERROR_ARGUMENT);
}

TEST(Api, EveryResultHasASentence)
{
    // Counts up from QELR_ERROR_CAPACITY to QELR_OK, so it relies on the results being consecutive
    // numbers with that error as the lowest; one numbered below it would need the loop to start
    // there.
    for (int result = QELR_ERROR_CAPACITY; result <= QELR_OK; ++result)
        EXPECT_NE(std::string(QELR_ResultText(result)), "unknown result") << result;
    // Pins the fallback text that the loop compares with; if its wording changed alone, the loop
    // would pass for results without a sentence.
    EXPECT_EQ(std::string(QELR_ResultText(5)), "unknown result");
}

// The modes expected in `heard` are in the order in which the library must write them.
struct ListenedCase {
    int mode;
    int rate;
    std::vector<int> heard;
};

// The bands a receiver listens for: those of its mode that the rate carries.
TEST(Api, ListenedBandsAreThoseTheRateCarries)
{
    const int audible = QELR_MODE_AUDIBLE, nonaudible = QELR_MODE_NONAUDIBLE, compression = QELR_MODE_COMPRESSION;
    // As the rate falls, the all mode loses its bands from the top: at 36000 Hz the non-audible
    // one is gone, at 32000 Hz compression as well, and at 16000 Hz none is left. An empty list
    // means a count of 0 and not an error.
    const std::vector<ListenedCase> cases = {
        {QELR_MODE_ALL, 48000, {audible, nonaudible, compression}},
        {QELR_MODE_ALL, 384000, {audible, nonaudible, compression}},
        {QELR_MODE_ALL, 88200, {audible, nonaudible, compression}},
        {QELR_MODE_ALL, 36000, {audible, compression}},
        {QELR_MODE_ALL, 32000, {audible}},
        {QELR_MODE_ALL, 22050, {audible}},
        {QELR_MODE_ALL, 16000, {}},
        {QELR_MODE_NONAUDIBLE, 32000, {}},
        {QELR_MODE_PHONE, 8000, {QELR_MODE_PHONE}},
        {QELR_MODE_PHONE, 11025, {QELR_MODE_PHONE}},
        {QELR_MODE_CUSTOM, 96000, {QELR_MODE_CUSTOM}},
        {QELR_MODE_CUSTOM, 22050, {}},
    };
    for (const ListenedCase& c : cases) {
        int modes[4] = {0, 0, 0, 0};
        const int n = QELR_ListenedBands(c.mode, c.rate, nullptr, modes, 4);
        // An error is negative, and the max turns it into an empty range instead of one that ends
        // before it begins.
        EXPECT_EQ(std::vector<int>(modes, modes + std::max(n, 0)), c.heard) << c.mode << " at " << c.rate;
        // Counted alone, or cut to the capacity given.
        EXPECT_EQ(QELR_ListenedBands(c.mode, c.rate, nullptr, nullptr, 0), n);
        // With room for one, the call still returns the full count but writes only the first mode,
        // so a caller can tell that the list was cut.
        int first = -1;
        EXPECT_EQ(QELR_ListenedBands(c.mode, c.rate, nullptr, &first, 1), n);
        // Where nothing is heard the expected list has no first element to compare with.
        if (n > 0) {
            EXPECT_EQ(first, c.heard[0]);
        }
        // What the receiver is refused.
        int result = 1;
        // Keeps the two calls in agreement: a receiver can be created exactly where at least one
        // band is listed, so a caller may use the list to ask beforehand.
        ReceiverPtr r(QELR_Create(c.mode, c.rate, nullptr, &result));
        EXPECT_EQ(r != nullptr, n > 0) << c.mode << " at " << c.rate << ": " << QELR_ResultText(result);
    }
    int modes[4];
    EXPECT_EQ(QELR_ListenedBands(1, 48000, nullptr, modes, 4), QELR_ERROR_MODE);
    EXPECT_EQ(QELR_ListenedBands(QELR_MODE_ALL, 7999, nullptr, modes, 4), QELR_ERROR_RATE);
    // A null array is allowed only with capacity 0, as in the loop above.
    EXPECT_EQ(QELR_ListenedBands(QELR_MODE_ALL, 48000, nullptr, nullptr, 1), QELR_ERROR_ARGUMENT);
    EXPECT_EQ(QELR_ListenedBands(QELR_MODE_ALL, 48000, nullptr, modes, -1), QELR_ERROR_ARGUMENT);
}

// Each family of input rates is read at its own engine rates.
TEST(Api, EngineRatesServeTheirFamilies)
{
    // Multiples of the engine rates stay in their family: 88200 and 176400 go to 44100, and 33075,
    // one and a half times 22050, goes to 22050. A rate that fits none, such as 12345, goes to
    // 48000. Below 8000 the call returns the error in place of a rate.
    const std::vector<std::pair<int, int>> cases = {
        {8000, 11050},   {11025, 11050},  {11050, 11050}, {16000, 48000},  {22050, 22050},          {24000, 48000},
        {32000, 48000},  {33075, 22050},  {44100, 44100}, {48000, 48000},  {88200, 44100},          {96000, 48000},
        {176400, 44100}, {192000, 48000}, {12345, 48000}, {384000, 48000}, {7999, QELR_ERROR_RATE},
    };
    for (const auto& [rate, engine] : cases) EXPECT_EQ(QELR_EngineRate(rate), engine) << rate;
}

// The refusal of a rate names every built-in band with the lowest input rate
// that carries it: a receiver of the band is made there, and refused just
// below.
TEST(Api, RateRefusalNamesTheLowestRateOfEachBand)
{
    // The numbers are read back out of the sentence and tried, so the text cannot drift from what
    // the library accepts.
    const std::string text = QELR_ResultText(QELR_ERROR_RATE);
    int named = 0;
    // Walks the modes upwards until one has no name, which relies on their being numbered without
    // a gap.
    for (int mode = QELR_MODE_AUDIBLE; QELR_ModeName(mode); ++mode) {
        const std::string band = std::string("the ") + QELR_ModeName(mode) + " band needs ";
        const size_t at = text.find(band);
        // These two have no single lowest rate, as it depends on which bands fit or on the base
        // chosen, so the sentence must not give one.
        if (mode == QELR_MODE_ALL || mode == QELR_MODE_CUSTOM) {
            EXPECT_EQ(at, std::string::npos) << band;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << band << " in " << text;
        // Reads the digits right after the phrase and stops at the first character that is not
        // one.
        const int lowest = std::stoi(text.substr(at + band.size()));
        ++named;
        int result = 1;
        EXPECT_NE(ReceiverPtr(QELR_Create(mode, lowest, nullptr, &result)), nullptr) << band << lowest;
        // 8000 Hz is the lowest input rate for any band, so a refusal just below it would say
        // nothing about the band itself.
        if (lowest > 8000) {
            EXPECT_EQ(ReceiverPtr(QELR_Create(mode, lowest - 1, nullptr, &result)), nullptr) << band << lowest;
            EXPECT_EQ(result, QELR_ERROR_RATE);
        }
    }
    // Guards against the loop ending early or skipping a band, which would otherwise pass with
    // fewer checks made.
    EXPECT_EQ(named, 4);
}

// The header's version, as one number and as a text, and the library's are
// one; the engine's version text is the one of the engine inside.
TEST(Api, VersionsAgree)
{
    EXPECT_STREQ(QELR_EngineVersion(), QEL_GetVersion());
    EXPECT_EQ(QELR_VersionNumber(), QELR_VERSION_NUMBER);
    // Built from the three macros, so that raising one of them without the library's text shows up
    // here.
    EXPECT_EQ(std::string(QELR_GetVersion()), "QelReceiver version " + std::to_string(QEL_VERSION_MAJOR) + "." +
                                                  std::to_string(QEL_VERSION_MINOR) + "." +
                                                  std::to_string(QEL_VERSION_PATCH));
}

// ---------------------------------------------------------------------------
// Sizes of the structures (receiver/tests/older_caller.c: a caller of today's
// against a library whose structures have grown).

// A receiver with one complete message ready to be taken.
ReceiverPtr receiverWithEvents()
{
    // Half a second of noise at 48000 Hz goes before and after the message. No flush follows, so
    // the noise after it has to be long enough for the message to complete.
    ReceiverPtr r = makeReceiver(QELR_MODE_AUDIBLE, 48000);
    const std::vector<float> x = inNoise(encode("k7m8n9pqr", QELR_MODE_AUDIBLE, 48000), 24000, 24000);
    EXPECT_GT(QELR_FeedFloat(r.get(), x.data(), (int64_t)x.size()), 0);
    return r;
}

// Whether every byte of `object` still holds the pattern 0xA5.
template <typename T>
bool untouched(const T& object)
{
    // Looks at padding bytes as well, which the memset before it filled too.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&object);
    return std::all_of(bytes, bytes + sizeof object, [](unsigned char b) { return b == 0xA5; });
}

// Sizes no structure of the library has: nothing is written and nothing
// taken, and every call that reads options refuses them.
TEST(Sizes, ShorterThanAnyStructureAreRefused)
{
    // Holds events ready, so that a refused QELR_NextEvent has something it could wrongly take.
    ReceiverPtr r = receiverWithEvents();
    // No size at all, the size field alone, and options that end just before report_heard.
    for (size_t size : {(size_t)0, sizeof(size_t), offsetof(QELR_Options, report_heard)}) {
        QELR_Options options;
        QELR_EncodeOptions encoding;
        QELR_Event event;
        std::memset(&options, 0xA5, sizeof options);
        std::memset(&encoding, 0xA5, sizeof encoding);
        std::memset(&event, 0xA5, sizeof event);
        EXPECT_EQ(QELR_DefaultOptions(&options, size), QELR_ERROR_ARGUMENT) << size;
        EXPECT_EQ(QELR_DefaultEncodeOptions(&encoding, size), QELR_ERROR_ARGUMENT) << size;
        EXPECT_EQ(QELR_NextEvent(r.get(), &event, size), QELR_ERROR_ARGUMENT) << size;
        EXPECT_TRUE(untouched(options) && untouched(encoding) && untouched(event)) << size;

        // Now the structures are filled properly and only the size is spoiled, so the refusals
        // that follow can come from nothing else.
        ASSERT_EQ(QELR_DefaultOptions(&options, sizeof options), QELR_OK);
        ASSERT_EQ(QELR_DefaultEncodeOptions(&encoding, sizeof encoding), QELR_OK);
        options.size = encoding.size = size;
        int result = 1;
        EXPECT_EQ(QELR_Create(QELR_MODE_AUDIBLE, 48000, &options, &result), nullptr);
        EXPECT_EQ(result, QELR_ERROR_ARGUMENT) << size;
        EXPECT_EQ(QELR_Encode("123456789", QELR_MODE_AUDIBLE, 48000, &encoding, nullptr, 0), QELR_ERROR_ARGUMENT);
        float low, high;
        EXPECT_EQ(QELR_Band(QELR_MODE_AUDIBLE, 48000, &options, &low, &high), QELR_ERROR_ARGUMENT);
    }
    // After three refused attempts to take an event the message must still be there.
    std::vector<QELR_Event> events;
    drain(r.get(), events);
    EXPECT_EQ(messagesOf(events, true).size(), 1u) << "the refused calls took an event";
}

// A caller built against a newer header, whose structures have a field more:
// the library writes 0 there and reads no field it does not know.
TEST(Sizes, ANewerCallersAppendedFieldsReadZero)
{
    // The library's structure comes first, so a pointer to it is also the start of the larger one,
    // and the extra field lies where a newer header would append it.
    struct Newer {
        QELR_Options options;
        double appended;
    } newer;
    // A pattern other than zero, so that a 0 read later must have been written by the library.
    std::memset(&newer, 0xA5, sizeof newer);
    ASSERT_EQ(QELR_DefaultOptions(&newer.options, sizeof newer), QELR_OK);
    // The size recorded is the caller's, not the library's own smaller one.
    EXPECT_EQ(newer.options.size, sizeof newer);
    EXPECT_EQ(newer.options.max_drift, 0.02);
    EXPECT_EQ(newer.appended, 0.0);
    // A value in the field the library does not know must neither be read nor make the call refuse
    // the options.
    newer.appended = 1.0;
    EXPECT_NE(makeReceiver(QELR_MODE_ALL, 48000, &newer.options), nullptr);

    struct NewerEvent {
        QELR_Event event;
        double appended;
    } next;
    std::memset(&next, 0xA5, sizeof next);
    ReceiverPtr r = receiverWithEvents();
    // The first event taken is the message's start, which comes before the message itself.
    ASSERT_EQ(QELR_NextEvent(r.get(), &next.event, sizeof next), 1);
    EXPECT_EQ(next.event.kind, QELR_EVENT_START);
    EXPECT_EQ(next.appended, 0.0);
}

// A non-audible sender 1 % fast: beyond the nominal engine, within the
// default search.
TEST(ClockSearch, DefaultSearchHearsASenderOnePercentFast)
{
    const int rate = 48000;
    // The message is played at 1.01 times the nominal clock and then set in half a second of noise
    // on each side.
    const std::vector<float> x =
        inNoise(fromClock(encode("late12345", QELR_MODE_NONAUDIBLE, rate), rate, 1.01), rate / 2, rate / 2);
    ReceiverPtr searching = makeReceiver(QELR_MODE_NONAUDIBLE, rate);
    const std::vector<QELR_Event> heard = messagesOf(listen(searching.get(), x), true);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_STREQ(heard[0].text, "late12345");
    // The drift is reported as a ratio of clocks, 1.01 for one percent fast, not as a difference.
    EXPECT_NEAR(heard[0].drift, 1.01, 0.002);

    // The counterpart: with the search off, the same stream must give no good message, which shows
    // that the search is what heard it above.
    QELR_Options nominal;
    QELR_DefaultOptions(&nominal, sizeof nominal);
    nominal.max_drift = 0.0;
    ReceiverPtr alone = makeReceiver(QELR_MODE_NONAUDIBLE, rate, &nominal);
    EXPECT_TRUE(messagesOf(listen(alone.get(), x), true).empty());
}

}  // namespace
}  // namespace test
}  // namespace QELR
