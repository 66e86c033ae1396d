// Round trips through the C API: messages encoded in every mode, preceded by
// silence or noise, fed in pieces of every size, decoded with their status
// sequence, text, check and confidence; errors on air, the all-modes
// decoder against the single-mode ones, other rates, the lead-in a message
// needs, resampled audio and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "DecoderAllMultiToneMode.h"
#include "EncoderNonAudibleMultiToneMode.h"
#include "decoder_test_support.h"

using namespace QEL;
using namespace QEL::test;

namespace {

// The plan each public mode's decoder reports.
int decodedModeOf(int mode)
{
    switch (mode) {
    case QEL_MODE_AUDIBLE: return Globals::DECODING_MODE_AUDIBLE;
    case QEL_MODE_COMPRESSION: return Globals::DECODING_MODE_COMPRESSION;
    case QEL_MODE_CUSTOM: return Globals::DECODING_MODE_CUSTOM;
    default: return Globals::DECODING_MODE_NONAUDIBLE;  // non-audible, and what all-modes hears from its sender
    }
}

std::string modeName(int mode)
{
    switch (mode) {
    case QEL_MODE_AUDIBLE: return "Audible";
    case QEL_MODE_NONAUDIBLE: return "NonAudible";
    case QEL_MODE_COMPRESSION: return "Compression";
    case QEL_MODE_ALL: return "All";
    default: return "Custom";
    }
}

int samplesPerToken(float rate) { return Globals::samplesPerToken(rate); }

void expectCleanReadOut(const ReadOut& out, const std::string& text, int mode)
{
    // 9 is the length of the text, positive because the check agrees; a check that disagrees
    // yields -9. An error confidence of exactly 1 means that no token had to be repaired, and a
    // finite volume tells a reception from the minus infinity reported before one.
    EXPECT_EQ(out.result, 9);
    EXPECT_EQ(out.text, text);
    EXPECT_EQ(out.confidenceError, 1.0f);
    EXPECT_GT(out.confidenceNoise, 12.0f);
    EXPECT_GT(out.confidence, 0.8f);
    EXPECT_TRUE(std::isfinite(out.volume));
    EXPECT_EQ(out.mode, mode);
}

const int kModes[] = {QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE, QEL_MODE_COMPRESSION, QEL_MODE_ALL, QEL_MODE_CUSTOM};
const float kMainRates[] = {44100.0f, 48000.0f};

}  // namespace

// ---------------------------------------------------------------------------
// One message per stream

struct Lead {
    const char* name;
    // Also seeds the noise, so a lead gets the same noise on each run.
    int samples;
    float noise;  // level of noise over the whole stream; 0 for digital silence
    int piece;    // 0: the whole stream in one call
    const char* text;
};

class RoundTrip : public ::testing::TestWithParam<std::tuple<int, float, Lead>> {};

TEST_P(RoundTrip, DecodesTheSentTokensAndText)
{
    const int mode = std::get<0>(GetParam());
    const float rate = std::get<1>(GetParam());
    const Lead lead = std::get<2>(GetParam());
    // Two engines, so the audio is the only thing that passes from sender to receiver.
    Engine sender(mode, rate);
    Engine receiver(mode, rate);
    ASSERT_TRUE(sender.configured());
    std::vector<float> stream;
    appendSilence(stream, lead.samples);
    append(stream, sender.encode(lead.text));
    appendSilence(stream, 3000);
    // Added last, so the noise also covers the message and the tail, not just the lead.
    if (lead.noise > 0.0f) addNoise(stream, 0, stream.size(), lead.noise, (uint32_t)lead.samples);

    const Decoded d = decodeStream(receiver.handle(), stream, lead.piece);
    EXPECT_EQ(d.events, messageEvents(lead.text));
    // Stops here on a wrong count, as the next line indexes the first entry.
    ASSERT_EQ(d.readOuts.size(), 1u);
    expectCleanReadOut(d.readOuts[0], lead.text, decodedModeOf(mode));
}

// Five modes, two rates and six leads make 60 streams. Pieces of 1 and 333 samples do not line up
// with the analysis frames, so the decoder has to gather frames across calls; the whole-stream
// cases hand it all the audio before the first event is read.
INSTANTIATE_TEST_SUITE_P(
    ModesRatesLeads, RoundTrip,
    ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kMainRates),
                       ::testing::Values(Lead{"Silence1000Piece1", 1000, 0.0f, 1, "123456789"},
                                         Lead{"Noise4608Piece333", 4608, 0.002f, 333, "abcdefghi"},
                                         Lead{"Silence12345Piece1024", 12345, 0.0f, 1024, "vvvvvvvvv"},
                                         Lead{"Noise30000Piece4096", 30000, 0.001f, 4096, "0a1b2c3d4"},
                                         Lead{"Silence2500Whole", 2500, 0.0f, 0, "000000000"},
                                         Lead{"Noise777Whole", 777, 0.003f, 0, "k7m8n9pqr"})),
    [](const ::testing::TestParamInfo<RoundTrip::ParamType>& info) {
        // Yields names such as Audible44100Silence1000Piece1; googletest needs them unique and
        // free of punctuation.
        return modeName(std::get<0>(info.param)) + std::to_string((int)std::get<1>(info.param)) +
               std::get<2>(info.param).name;
    });

// ---------------------------------------------------------------------------
// Two messages in one stream, and modes

class BackToBack : public ::testing::TestWithParam<std::tuple<int, float>> {};

TEST_P(BackToBack, BothMessagesAreDecoded)
{
    const int mode = std::get<0>(GetParam());
    const float rate = std::get<1>(GetParam());
    Engine sender(mode, rate);
    Engine receiver(mode, rate);
    std::vector<float> stream;
    appendSilence(stream, 2000);
    // There is no gap between the two: the start of the second message follows the last token of
    // the first at once, so the receiver must be back in its start search by then.
    append(stream, sender.encode("first1234"));
    append(stream, sender.encode("second567"));
    appendSilence(stream, 3000);
    addNoise(stream, 0, stream.size(), 0.001f, 7);

    const Decoded d = decodeStream(receiver.handle(), stream, 1024);
    // The second message's status sequence must follow the first's directly, with no stray start
    // or token between them.
    std::vector<int> expected = messageEvents("first1234");
    const std::vector<int> second = messageEvents("second567");
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(d.events, expected);
    ASSERT_EQ(d.readOuts.size(), 2u);
    expectCleanReadOut(d.readOuts[0], "first1234", decodedModeOf(mode));
    expectCleanReadOut(d.readOuts[1], "second567", decodedModeOf(mode));
}

INSTANTIATE_TEST_SUITE_P(ModesRates, BackToBack,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kMainRates)));

TEST(DecoderGetters, AfterConfigurationOfEveryMode)
{
    for (int mode : kModes) {
        Engine e(mode, 48000.0f);
        void* h = e.handle();
        // The all-modes decoder reports -1 until it has heard a start; the others know their mode
        // at once.
        EXPECT_EQ(QEL_GetDecodedMode(h), mode == QEL_MODE_ALL ? -1 : decodedModeOf(mode)) << mode;
        EXPECT_EQ(QEL_GetConfidence(h), 0.0f);
        EXPECT_EQ(QEL_GetConfidenceNoise(h), 0.0f);
        EXPECT_EQ(QEL_GetConfidenceError(h), 0.0f);
        // Nothing has been received, and a level of zero is minus infinity on a logarithmic scale.
        EXPECT_EQ(QEL_GetReceivedQelsVolume(h), -std::numeric_limits<float>::infinity());
        // Filled with -1 so that the zero expected in the last entry can only come from the call,
        // which reports 1024 values, half of the 2048-sample window.
        std::vector<float> spectrum(1024, -1.0f);
        EXPECT_EQ(QEL_GetSpectrum(spectrum.data(), h), 1024);
        EXPECT_EQ(spectrum[1023], 0.0f);
        const bool custom = mode == QEL_MODE_CUSTOM;
        // Only the custom decoder reports its band; for the other modes the begin must not be
        // positive and the end must not lie above it.
        EXPECT_EQ(QEL_GetDecodingBeginFreq(h) > 0.0f, custom);
        EXPECT_EQ(QEL_GetDecodingEndFreq(h) > QEL_GetDecodingBeginFreq(h), custom);
    }
}

// ---------------------------------------------------------------------------
// Errors on air

namespace {

// Splice keeps a regular token on air, but the wrong one. Zero leaves the receiver with silence,
// whose decision must differ from the sent token as well.
enum class Spoil { Splice, Zero };

struct ErrorCase {
    const char* name;
    int mode;
    float rate;
    std::vector<int> positions;  // message positions 2..19 made wrong
    Spoil spoil;
};

// The message of `text` with the tokens at `positions` replaced by those of
// `other` (same positions, so the same shifts) or by silence.
std::vector<float> spoiled(Engine& sender, float rate, const std::string& text, const std::string& other,
                           const std::vector<int>& positions, Spoil spoil)
{
    std::vector<float> message = sender.encode(text);
    const std::vector<float> replacement = sender.encode(other);
    const int N = samplesPerToken(rate);
    // Tokens have equal length, so position p covers the samples from p * N up to but not
    // including (p + 1) * N. Positions 0 and 1 carry the start pattern and stay untouched, since
    // the receiver needs them to find the message.
    for (int p : positions)
        for (int i = p * N; i < (p + 1) * N; ++i) message[i] = spoil == Spoil::Splice ? replacement[i] : 0.0f;
    std::vector<float> stream;
    appendSilence(stream, 3000);
    append(stream, message);
    appendSilence(stream, 3000);
    return stream;
}

}  // namespace

class OnAirErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OnAirErrors, UpToFourWrongTokensAreRepaired)
{
    const ErrorCase& c = GetParam();
    Engine sender(c.mode, c.rate);
    Engine receiver(c.mode, c.rate);
    // The two texts must give different tokens at each spliced position, or the token put in would
    // be right after all; the loop below checks this.
    const std::string text = "h3ll0k1ds", other = "qq9qq8qq7";
    std::vector<float> stream = spoiled(sender, c.rate, text, other, c.positions, c.spoil);

    const Decoded d = decodeStream(receiver.handle(), stream, 4096);
    const std::vector<int> clean = messageEvents(text);
    ASSERT_EQ(d.events.size(), clean.size());
    int wrongMessageSymbols = 0;
    for (int p : c.positions) {
        // The first event is the found start, and positions 0 and 1 yield no tokens of their own,
        // so position 2 is event 1, hence p - 1.
        EXPECT_NE(d.events[p - 1], clean[p - 1]) << "position " << p;
        // Only positions below 12 enter the error confidence; wrong tokens from 12 on are repaired
        // without lowering it.
        if (p < 12) ++wrongMessageSymbols;
    }
    ASSERT_EQ(d.readOuts.size(), 1u);
    EXPECT_EQ(d.readOuts[0].result, 9);
    EXPECT_EQ(d.readOuts[0].text, text);
    EXPECT_LT(d.readOuts[0].confidenceError, 1.0f);
    // Positions 5, 9 and 11 give (12 - 3) / 12 = 0.75. Positions 2 and 15 give 11 / 12, since 15
    // is not counted.
    EXPECT_FLOAT_EQ(d.readOuts[0].confidenceError, (12.0f - wrongMessageSymbols) / 12.0f);
}

// Each case includes a position below 12, which the check for a confidence under 1 needs, and none
// has more than four, the most that can be repaired.
INSTANTIATE_TEST_SUITE_P(
    Cases, OnAirErrors,
    ::testing::Values(ErrorCase{"OneWordToken", QEL_MODE_AUDIBLE, 44100.0f, {3}, Spoil::Splice},
                      ErrorCase{"TwoTokens", QEL_MODE_NONAUDIBLE, 48000.0f, {2, 15}, Spoil::Splice},
                      ErrorCase{"ThreeTokensSilenced", QEL_MODE_COMPRESSION, 44100.0f, {5, 9, 11}, Spoil::Zero},
                      ErrorCase{"FourTokens", QEL_MODE_CUSTOM, 48000.0f, {4, 6, 8, 10}, Spoil::Splice},
                      ErrorCase{"FourSilencedAllModes", QEL_MODE_ALL, 44100.0f, {2, 7, 12, 19}, Spoil::Zero}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(OnAirErrors, FiveWrongTokensLeaveACheckThatDisagrees)
{
    Engine sender(QEL_MODE_AUDIBLE, 48000.0f);
    Engine receiver(QEL_MODE_AUDIBLE, 48000.0f);
    std::vector<float> stream = spoiled(sender, 48000.0f, "h3ll0k1ds", "qq9qq8qq7", {2, 3, 4, 5, 6}, Spoil::Splice);
    const Decoded d = decodeStream(receiver.handle(), stream, 1024);
    ASSERT_EQ(d.readOuts.size(), 1u);
    // Five is one more than can be repaired: the length still comes back as 9 but negative, and
    // the text has nine characters that are not the ones sent.
    EXPECT_EQ(d.readOuts[0].result, -9);
    EXPECT_EQ(d.readOuts[0].text.size(), 9u);
    EXPECT_NE(d.readOuts[0].text, "h3ll0k1ds");
}

// ---------------------------------------------------------------------------
// The all-modes decoder

class AllModes : public ::testing::TestWithParam<std::tuple<int, float>> {};

// It decodes each plan's message as that plan's own decoder does. Its first
// plan keeps the single-mode slot layout and so finds every start on the
// same frame; the later plans rank a frame one slot on, so their start may
// be found a frame apart, which changes only the confidence figures.
TEST_P(AllModes, MatchesTheSingleModeDecoderOfThePlan)
{
    const int mode = std::get<0>(GetParam());
    const float rate = std::get<1>(GetParam());
    Engine sender(mode, rate);
    std::vector<float> stream;
    appendSilence(stream, 5000);
    append(stream, sender.encode("m0d3s4ll5"));
    appendSilence(stream, 1000);
    append(stream, sender.encode("0pq1rs2tu"));
    appendSilence(stream, 3000);
    // The noise goes in before the copy is made, so both decoders hear identical samples and their
    // results can be compared for equality.
    addNoise(stream, 0, stream.size(), 0.001f, 3);

    Engine single(mode, rate);
    Engine all(QEL_MODE_ALL, rate);
    std::vector<float> copy = stream;
    const Decoded expected = decodeStream(single.handle(), stream, 333);
    const Decoded heard = decodeStream(all.handle(), copy, 333);
    EXPECT_EQ(heard.events, expected.events);
    ASSERT_EQ(expected.readOuts.size(), 2u);
    ASSERT_EQ(heard.readOuts.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(heard.readOuts[i].result, expected.readOuts[i].result);
        EXPECT_EQ(heard.readOuts[i].text, expected.readOuts[i].text);
        EXPECT_EQ(heard.readOuts[i].confidenceError, expected.readOuts[i].confidenceError);
        if (mode == QEL_MODE_AUDIBLE) {
            EXPECT_EQ(heard.readOuts[i].confidenceNoise, expected.readOuts[i].confidenceNoise);
        }
        EXPECT_EQ(heard.readOuts[i].mode, decodedModeOf(mode));
    }
    // Compared with the sent texts too, because two decoders that failed alike would still agree
    // with each other.
    EXPECT_EQ(expected.readOuts[0].text, "m0d3s4ll5");
    EXPECT_EQ(expected.readOuts[1].text, "0pq1rs2tu");
}

INSTANTIATE_TEST_SUITE_P(Plans, AllModes,
                         ::testing::Combine(::testing::Values(QEL_MODE_AUDIBLE, QEL_MODE_NONAUDIBLE,
                                                              QEL_MODE_COMPRESSION),
                                            ::testing::ValuesIn(kMainRates)));

TEST(AllModesCustom, CustomMessageIsNeverFound)
{
    for (float rate : kMainRates) {
        Engine sender(QEL_MODE_CUSTOM, rate);
        Engine all(QEL_MODE_ALL, rate);
        std::vector<float> stream;
        appendSilence(stream, 3000);
        append(stream, sender.encode("cust0m123"));
        appendSilence(stream, 3000);
        append(stream, sender.encode("cust0m123"));
        addNoise(stream, 0, stream.size(), 0.001f, 11);
        const Decoded d = decodeStream(all.handle(), stream, 1024);
        // Not even a start may be reported, so the decoded mode stays at -1, as it was after
        // construction.
        EXPECT_TRUE(d.events.empty()) << rate;
        EXPECT_EQ(QEL_GetDecodedMode(all.handle()), -1);
    }
}

namespace {

class AllModesProbe : public DecoderAllMultiTone {
public:
    AllModesProbe() : DecoderAllMultiTone(48000.0f, 1024, 2048) {}
    int readPos(int plan) const { return mReadPosInBlockCircularBufferArray[plan]; }
    int writePos() const { return mWritePosInBlockCircularBuffer; }
};

}  // namespace

// While plan 1's message is received, plans 0 and 2 keep their positions.
TEST(AllModesCustom, OnlyTheHeardPlansReadPositionMoves)
{
    // Uses the classes directly, since the read positions of single plans cannot be seen through
    // the C API.
    EncoderNonAudibleMultiTone sender(48000.0f, 1024, 2048);
    AllModesProbe d;
    std::vector<float> stream;
    appendSilence(stream, 4000);
    sender.EncodeDataToAudioBuffer("r3adp0s12", 0, 9, nullptr, 0);
    std::vector<float> piece(1024);
    // The encoder hands out the message piece by piece and returns 0 at the end, which stops the
    // loop; just the n samples reported are taken from the buffer.
    while (int n = sender.GetEncodedAudioBuffer(piece.data()))
        stream.insert(stream.end(), piece.begin(), piece.begin() + n);
    appendSilence(stream, 3000);

    int plan0 = -1, plan2 = -1, tokens = 0;
    for (size_t pos = 0; pos < stream.size(); pos += 64) {
        const int r = d.DecodeAudioBuffer(stream.data() + pos, 64);
        if (r == -2) {
            // The positions are noted when the start is found, and each token event must then find
            // them unchanged; a plan that kept advancing with the heard one would fail here.
            plan0 = d.readPos(0);
            plan2 = d.readPos(2);
            EXPECT_EQ(d.GetDecodedMode(), 1);
        } else if (r >= 0) {
            ++tokens;
            EXPECT_EQ(d.readPos(0), plan0);
            EXPECT_EQ(d.readPos(2), plan2);
        }
    }
    // A message has 20 positions, the first two being the start pattern, so 18 tokens follow. The
    // count also proves that the comparisons inside the loop have run.
    EXPECT_EQ(tokens, 18);
}

// ---------------------------------------------------------------------------
// Rates with windows of their own, and resampled audio

struct RateCase {
    const char* name;
    int mode;
    float rate;
    float customBase;
    int customSeparation;
};

// Cases that carry a custom plan: it is set for the test, and the
// process-wide settings are put back afterwards.
template <typename Case>
class WithCustomPlan : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        savedBase = Globals::freqBaseForCustomMultiTone;
        savedSeparation = Globals::qelsSeparationForCustomMultiTone;
        // `this->` is required because GetParam belongs to a base class that depends on Case.
        // SetUp runs before the test body creates its engines, so they start out with the custom
        // plan.
        QEL_SetCustomBaseFreq(this->GetParam().customBase, this->GetParam().customSeparation, nullptr);
    }
    void TearDown() override { QEL_SetCustomBaseFreq(savedBase, savedSeparation, nullptr); }
    float savedBase = 0.0f;
    int savedSeparation = 0;
};

class OtherRates : public WithCustomPlan<RateCase> {};

TEST_P(OtherRates, SmallerWindowsDecode)
{
    const RateCase& c = GetParam();
    Engine sender(c.mode, c.rate);
    Engine receiver(c.mode, c.rate);
    std::vector<float> stream;
    appendSilence(stream, 1500);
    append(stream, sender.encode("sm4llv1nd"));
    appendSilence(stream, 2000);
    addNoise(stream, 0, stream.size(), 0.001f, 5);
    const Decoded d = decodeStream(receiver.handle(), stream, 333);
    EXPECT_EQ(d.events, messageEvents("sm4llv1nd"));
    ASSERT_EQ(d.readOuts.size(), 1u);
    EXPECT_EQ(d.readOuts[0].result, 9);
    EXPECT_EQ(d.readOuts[0].text, "sm4llv1nd");
}

// The bases of the two custom cases must fit under half the rate: 6000 Hz under 11025 Hz, and 2000
// Hz under 5525 Hz. The 12000 Hz in the audible case would not fit, but it belongs to the custom
// plan only.
INSTANTIATE_TEST_SUITE_P(Cases, OtherRates,
                         ::testing::Values(RateCase{"Audible22050", QEL_MODE_AUDIBLE, 22050.0f, 12000.0f, 1},
                                           RateCase{"Custom22050At6kHz", QEL_MODE_CUSTOM, 22050.0f, 6000.0f, 1},
                                           RateCase{"Custom11050At2kHz", QEL_MODE_CUSTOM, 11050.0f, 2000.0f, -1}),
                         [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// The lead-in the header documents for QEL_DecodeAudioBuffer: one analysis
// window of silence or noise ahead of a message is enough in every mode and
// rate; an eighth of a window (about half of what the start search needs,
// see bench/lead_in) loses the message.
class LeadIn : public WithCustomPlan<ServedMode> {};

TEST_P(LeadIn, OneWindowFindsTheMessageAndAnEighthDoesNot)
{
    const ServedMode& served = GetParam();
    Engine sender(served.mode, served.rate);
    const std::vector<float> message = sender.encode("l34d1nabc");
    // The window is asked from the engine because it changes with the rate; with 2048 samples an
    // eighth is 256.
    const int window = analysisWindow(sender.handle());
    for (float noise : {0.0f, 0.002f}) {
        EXPECT_TRUE(decodedAs(decodeBehindLeadIn(served, message, window, noise), "l34d1nabc")) << noise;
        EXPECT_TRUE(decodeBehindLeadIn(served, message, window / 8, noise).readOuts.empty()) << noise;
    }
}

INSTANTIATE_TEST_SUITE_P(ServedModes, LeadIn, ::testing::ValuesIn(servedModes()),
                         [](const ::testing::TestParamInfo<ServedMode>& info) {
                             return info.param.name + std::to_string((int)info.param.rate);
                         });

struct ResampleCase {
    const char* name;
    float sendRate;
    float receiveRate;
};

class Resampled : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resampled, MessageSentAtOneRateDecodesAtAnother)
{
    const ResampleCase& c = GetParam();
    Engine sender(QEL_MODE_AUDIBLE, c.sendRate);
    std::vector<float> sent;
    // Scaled with the rate so that the lead-in lasts 50 ms in both directions: 1102 samples at
    // 22050 Hz and 2400 at 48000 Hz.
    appendSilence(sent, (size_t)(c.sendRate * 0.05f));
    append(sent, sender.encode("r3s4mpl3d"));
    appendSilence(sent, (size_t)(c.sendRate * 0.1f));
    // Resampling comes before the noise, so the noise reaches the receiver without passing through
    // the resampler.
    std::vector<float> stream = resample(sent, c.sendRate, c.receiveRate);
    addNoise(stream, 0, stream.size(), 0.001f, 9);

    Engine receiver(QEL_MODE_AUDIBLE, c.receiveRate);
    const Decoded d = decodeStream(receiver.handle(), stream, 1024);
    EXPECT_EQ(d.events, messageEvents("r3s4mpl3d"));
    ASSERT_EQ(d.readOuts.size(), 1u);
    EXPECT_EQ(d.readOuts[0].result, 9);
    EXPECT_EQ(d.readOuts[0].text, "r3s4mpl3d");
}

INSTANTIATE_TEST_SUITE_P(Cases, Resampled,
                         ::testing::Values(ResampleCase{"From22050To48000", 22050.0f, 48000.0f},
                                           ResampleCase{"From48000To22050", 48000.0f, 22050.0f}),
                         [](const ::testing::TestParamInfo<ResampleCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Hostile input

namespace {

std::vector<float> garbage(int n)
{
    // 1e-39 and -4e-45 are denormal, 3.4e38 is just under the float maximum, and 1e20 is an
    // ordinary float whose square overflows.
    const float values[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            1e-39f,
                            -4e-45f,
                            3.4e38f,
                            -3.4e38f,
                            1e20f};
    std::vector<float> v(n);
    // Multiplying by 7 walks the eight entries backwards, and i / 300 shifts the walk once every
    // 300 samples: samples 299 and 300 both take entry 5. The order therefore moves against the
    // frames.
    for (int i = 0; i < n; ++i) v[i] = values[(i * 7 + i / 300) % 8];
    return v;
}

}  // namespace

class HostileSamples : public ::testing::TestWithParam<int> {};

// Samples that are not numbers, infinite, denormal or huge crash nothing,
// and a message that follows them is still decoded.
TEST_P(HostileSamples, AreSurvivedAndForgotten)
{
    const int mode = GetParam();
    Engine sender(mode, 48000.0f);
    Engine receiver(mode, 48000.0f);
    std::vector<float> stream = garbage(30000);
    // Long enough to push the garbage out: at 48000 Hz the ring has 157 slots of 64 samples,
    // 10048, and a window adds 2048, together 12096 samples.
    appendSilence(stream, 20000);
    append(stream, sender.encode("surv1v3d0"));
    appendSilence(stream, 3000);
    const Decoded d = decodeStream(receiver.handle(), stream, 4096);
    ASSERT_FALSE(d.readOuts.empty());
    // The garbage may itself have been taken for a message, so only the last read-out counts; the
    // list is checked for entries before back() is called.
    EXPECT_EQ(d.readOuts.back().result, 9);
    EXPECT_EQ(d.readOuts.back().text, "surv1v3d0");
    std::vector<float> spectrum(1024);
    EXPECT_EQ(QEL_GetSpectrum(spectrum.data(), receiver.handle()), 1024);
}

INSTANTIATE_TEST_SUITE_P(Modes, HostileSamples, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<int>& info) { return modeName(info.param); });

struct HostileCase {
    const char* name;
    float rate;
    float customBase;
    int customSeparation;
};

class HostileSettings : public ::testing::TestWithParam<std::tuple<HostileCase, int>> {
protected:
    void SetUp() override
    {
        savedBase = Globals::freqBaseForCustomMultiTone;
        savedSeparation = Globals::qelsSeparationForCustomMultiTone;
        const HostileCase c = std::get<0>(GetParam());
        QEL_SetCustomBaseFreq(c.customBase, c.customSeparation, nullptr);
    }
    void TearDown() override { QEL_SetCustomBaseFreq(savedBase, savedSeparation, nullptr); }
    float savedBase = 0.0f;
    int savedSeparation = 0;
};

// Rates outside the tables and custom plans beyond the spectrum or with no
// tone distance: encode, decode noise and a message, read every getter.
// Whatever is heard, nothing reads outside its buffers (run under the
// sanitizers).
TEST_P(HostileSettings, EncodeDecodeAndReadEveryGetter)
{
    const HostileCase c = std::get<0>(GetParam());
    const int mode = std::get<1>(GetParam());
    Engine sender(mode, c.rate);
    Engine receiver(mode, c.rate);
    ASSERT_TRUE(receiver.configured());
    std::vector<float> stream;
    appendSilence(stream, (size_t)c.rate / 2);
    // Noise is added while the stream holds just the half second of lead-in, so the message itself
    // is undisturbed and then runs straight into garbage.
    addNoise(stream, 0, stream.size(), 0.01f, 1);
    append(stream, sender.encode("h0st1l3ab"));
    append(stream, garbage(3000));
    appendSilence(stream, 5000);
    const Decoded d = decodeStream(receiver.handle(), stream, 1000);
    // Accepted are statuses down to -3 and tokens from 0 to 31. What is decoded is left open,
    // because several of these settings cannot carry a message.
    for (int e : d.events) EXPECT_TRUE(e >= -3 && e <= 31);
    // The text and spectrum getters are given no length, so these buffers must be large enough for
    // each rate in the list.
    char text[32];
    std::vector<float> spectrum(4096);
    QEL_GetDecodedData(text, receiver.handle());
    QEL_GetConfidenceError(receiver.handle());
    QEL_GetConfidenceNoise(receiver.handle());
    QEL_GetConfidence(receiver.handle());
    QEL_GetReceivedQelsVolume(receiver.handle());
    QEL_GetDecodedMode(receiver.handle());
    QEL_GetSpectrum(spectrum.data(), receiver.handle());
    QEL_GetDecodingBeginFreq(receiver.handle());
    QEL_GetDecodingEndFreq(receiver.handle());
}

// Nine settings times five modes. The first five vary the rate, the last four the custom base or
// separation; -2 leaves no distance between the tones and -6 a negative one, which reverses their
// order.
INSTANTIATE_TEST_SUITE_P(Settings, HostileSettings,
                         ::testing::Combine(::testing::Values(HostileCase{"Rate8000", 8000.0f, 12000.0f, 1},
                                                              HostileCase{"Rate11025", 11025.0f, 12000.0f, 1},
                                                              HostileCase{"Rate16000", 16000.0f, 12000.0f, 1},
                                                              HostileCase{"Rate32000", 32000.0f, 12000.0f, 1},
                                                              HostileCase{"Rate96000", 96000.0f, 12000.0f, 1},
                                                              HostileCase{"BaseFarBelow", 44100.0f, -50000.0f, 1},
                                                              HostileCase{"BaseFarAbove", 48000.0f, 1e7f, 1},
                                                              HostileCase{"ZeroDistance", 44100.0f, 12000.0f, -2},
                                                              HostileCase{"NegativeDistance", 48000.0f, 15000.0f, -6}),
                                            ::testing::ValuesIn(kModes)),
                         [](const ::testing::TestParamInfo<HostileSettings::ParamType>& info) {
                             return std::string(std::get<0>(info.param).name) + modeName(std::get<1>(info.param));
                         });

// A custom plan that cannot be heard stays silent even for its own sender.
TEST(HostileSettingsCustom, DegenerateCustomPlanIsNeverHeard)
{
    // A plain TEST has no fixture to restore the settings. The loop uses EXPECT, which does not
    // leave the function, so the last line is reached even after a failure; an ASSERT would let
    // the custom plan leak into later tests.
    const float savedBase = Globals::freqBaseForCustomMultiTone;
    const int savedSeparation = Globals::qelsSeparationForCustomMultiTone;
    const struct {
        float base;
        int separation;
    } plans[] = {{12000.0f, -2}, {15000.0f, -6}, {1e7f, 1}, {-50000.0f, 1}};
    for (const auto& p : plans) {
        // Set before each pair of engines is created, so sender and receiver share the same plan
        // and a mismatch between them is not what keeps it silent.
        QEL_SetCustomBaseFreq(p.base, p.separation, nullptr);
        Engine sender(QEL_MODE_CUSTOM, 44100.0f);
        Engine receiver(QEL_MODE_CUSTOM, 44100.0f);
        std::vector<float> stream;
        appendSilence(stream, 5000);
        append(stream, sender.encode("n0tH3ard0"));
        appendSilence(stream, 5000);
        const Decoded d = decodeStream(receiver.handle(), stream, 0);
        EXPECT_TRUE(d.events.empty()) << p.base << " " << p.separation;
    }
    QEL_SetCustomBaseFreq(savedBase, savedSeparation, nullptr);
}
