// The single-tone decoders: round trips with the single-tone encoders in
// both bands, through clean and reverberant channels; the start-search
// thresholds, the votes, the repetition penalties and the de-reverberation
// on prepared block spectra; the refused sampling rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "DecoderAudibleMode.h"
#include "DecoderNonAudibleMode.h"
#include "Globals.h"
#include "decoder_test_support.h"
#include "encoder_test_support.h"

namespace QEL {
namespace test {
namespace {

enum class Band { Audible, NonAudible };

const char* bandName(Band b) { return b == Band::Audible ? "Audible" : "NonAudible"; }

// Upper bin limits for the de-reverberation: the decoder's own, none (the
// step never acts), and the band's width in bins (it acts only on tokens
// whose bin lies below that number).
enum class Limit { Own, Off, BandWidth };

// Opens a single-tone decoder for white-box checks.
template <class D>
class Probe : public D {
public:
    Probe(float rate, int window, Limit limit = Limit::Own) : D(rate, 1024, window), mLimit(limit) {}

    int DeReverbToken(int nbins, int* freqsBins) override
    {
        if (mLimit == Limit::Off) nbins = 0;
        if (mLimit == Limit::BandWidth) nbins = mEndBin + 1 - mBeginBin;
        return D::DeReverbToken(nbins, freqsBins);
    }
    using Decoder::mBlockSpecMag;
    using Decoder::mDecodedValues;
    using Decoder::mDecoding;
    using Decoder::mEvalTokenMags;
    using Decoder::mReadPosInBlockCircularBuffer;
    using Decoder::mSpecSize;
    using DecoderSingleTone::mBeginBin;
    using DecoderSingleTone::mBlockEnergyRatiosTokenIdx;
    using DecoderSingleTone::mBlockEnergyRatiosTokenIdx2;
    using DecoderSingleTone::mEndBin;
    using DecoderSingleTone::mFreqsBins;
    using DecoderSingleTone::PenalizeRepetition;
    using DecoderSingleTone::StartPatternFound;
    using DecoderSingleTone::VoteForToken;

    int S() const { return this->mSizeBlockCircularBuffer; }
    int H() const { return this->mSizeBlockCircularBuffer / 2; }
    float* slot(int i) { return mBlockSpecMag[(mReadPosInBlockCircularBuffer + i) % S()]; }

    // Block i of the window at the read position (i < H) or of the previous
    // one (H <= i < S) gets `level(i)` on the three bins of `token`.
    template <class Level>
    void Lay(int token, Level level)
    {
        for (int i = 0; i < S(); ++i) {
            float* frameSpectrum = slot(i);
            for (int n = -1; n <= 1; ++n) frameSpectrum[mFreqsBins[token] + n] = level(i);
        }
    }
    // Every bin of both windows at 0.001.
    void Floor()
    {
        for (int i = 0; i < S(); ++i) std::fill(slot(i), slot(i) + mSpecSize, 0.001f);
    }

private:
    Limit mLimit;
};

// The engine's window for a rate: 2048 at 48000 and 44100 Hz, 1024 at
// 22050 Hz, 512 at 11050 Hz, 256 elsewhere.
int engineWindow(float rate)
{
    const bool ownWindow = rate == 48000.0f || rate == 44100.0f || rate == 22050.0f || rate == 11050.0f;
    return ownWindow ? windowFor(rate) : 256;
}

std::unique_ptr<Decoder> makeDecoder(Band band, float rate, Limit limit = Limit::Own)
{
    const int w = engineWindow(rate);
    if (band == Band::Audible) return std::make_unique<Probe<DecoderAudible>>(rate, w, limit);
    return std::make_unique<Probe<DecoderNonAudible>>(rate, w, limit);
}

struct Lcg {
    uint32_t state;
    float next()  // uniform in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 8388608.0f - 1.0f;
    }
};

// The message framed by 0.3 s of silence before and 0.5 s after.
std::vector<float> framedMessage(Band band, float rate, const std::string& text)
{
    const int w = engineWindow(rate);
    std::unique_ptr<Encoder> e;
    if (band == Band::Audible)
        e = std::make_unique<EncoderAudible>(rate, 1024, w);
    else
        e = std::make_unique<EncoderNonAudible>(rate, 1024, w);
    std::vector<float> signal((size_t)(0.3f * rate), 0.0f);
    const std::vector<float> message = encode(*e, text);
    signal.insert(signal.end(), message.begin(), message.end());
    signal.resize(signal.size() + (size_t)(0.5f * rate), 0.0f);
    return signal;
}

// A room: the direct sound plus 200 reflections spread over `rt60` seconds,
// each 60 dB down at rt60, with random signs, scaled to a direct-to-
// reverberant ratio of `drrDb`; then a noise floor 80 dB below full scale.
std::vector<float> reverberate(const std::vector<float>& x, float rate, float rt60, float drrDb, uint32_t seed)
{
    Lcg g{seed};
    const int length = (int)(rt60 * rate);
    std::vector<std::pair<int, float>> taps;
    double tailEnergy = 0.0;
    for (int k = 0; k < 200; ++k) {
        const int delay = (int)(0.005f * rate + 0.5f * (g.next() + 1.0f) * length);
        const float gain = std::exp(-6.9f * delay / (rt60 * rate)) * (g.next() > 0.0f ? 1.0f : -1.0f);
        taps.emplace_back(delay, gain);
        tailEnergy += (double)gain * gain;
    }
    const float scale = (float)std::sqrt(std::pow(10.0, -drrDb / 10.0) / tailEnergy);
    std::vector<float> y(x.size() + length + (size_t)(0.01f * rate), 0.0f);
    for (size_t n = 0; n < x.size(); ++n) y[n] = x[n];
    for (const auto& t : taps)
        for (size_t n = 0; n < x.size(); ++n) y[n + t.first] += t.second * scale * x[n];
    Lcg noise{seed + 1};
    for (float& v : y) v += 1e-4f * noise.next();
    return y;
}

// Feeds `samples` in pieces of `piece`, draining each piece with calls of
// size 0; returns every status other than -1.
std::vector<int> feed(Decoder& d, std::vector<float>& samples, int piece)
{
    std::vector<int> events;
    for (size_t pos = 0; pos < samples.size(); pos += piece) {
        const int n = (int)std::min<size_t>(piece, samples.size() - pos);
        for (int r = d.DecodeAudioBuffer(samples.data() + pos, n); r != Decoder::kNeedMoreAudio;
             r = d.DecodeAudioBuffer(nullptr, 0))
            events.push_back(r);
    }
    return events;
}

// Tokens 1..18 that differ from the sent ones; 18 when no message completes.
int tokenErrors(const std::vector<int>& events, const std::string& text)
{
    const std::vector<int> want = messageEvents(text);
    if (events.size() != want.size()) return 18;
    int errors = 0;
    for (size_t i = 1; i + 1 < want.size(); ++i) errors += events[i] != want[i];
    return errors;
}

// ---------------------------------------------------------------------------
// Round trips

struct RoundTrip {
    Band band;
    float rate;
    int piece;
    const char* text;
};

std::string roundTripName(const ::testing::TestParamInfo<RoundTrip>& info)
{
    return std::string(bandName(info.param.band)) + std::to_string((int)info.param.rate) + "_" +
           std::to_string(info.param.piece) + "_" + info.param.text;
}

class SingleToneRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(SingleToneRoundTrip, DecodesEveryTokenAndTheText)
{
    const RoundTrip c = GetParam();
    std::unique_ptr<Decoder> d = makeDecoder(c.band, c.rate);
    std::vector<float> audio = framedMessage(c.band, c.rate, c.text);
    EXPECT_EQ(feed(*d, audio, c.piece), messageEvents(c.text));
    char text[16] = "xxxxxxxxxxxxxxx";
    EXPECT_EQ(d->GetDecodedData(text), 9);
    EXPECT_STREQ(text, c.text);
    // These decoders keep no confidence figures.
    EXPECT_EQ(d->GetConfidenceError(), 0.0f);
    EXPECT_EQ(d->GetConfidenceNoise(), 0.0f);
    EXPECT_EQ(d->GetConfidence(), 0.0f);
    EXPECT_EQ(d->GetReceivedQelsVolume(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(d->GetDecodedMode(), c.band == Band::Audible ? 0 : 1);
}

// Repeated symbols meet the repetition penalties, the front-door symbols
// meet their own, and the pieces are smaller and larger than a window.
INSTANTIATE_TEST_SUITE_P(Bands, SingleToneRoundTrip,
                         ::testing::Values(RoundTrip{Band::Audible, 44100.0f, 1024, "qel5sound"},
                                           RoundTrip{Band::Audible, 44100.0f, 5000, "777777777"},
                                           RoundTrip{Band::Audible, 48000.0f, 512, "1j1j1j1j1"},
                                           RoundTrip{Band::Audible, 22050.0f, 441, "v0v0v0v0v"},
                                           RoundTrip{Band::NonAudible, 44100.0f, 4096, "abcdefghi"},
                                           RoundTrip{Band::NonAudible, 44100.0f, 256, "jjjjjjjj1"},
                                           RoundTrip{Band::NonAudible, 48000.0f, 1000, "qel5sound"},
                                           // Rates without a window of their own that the bands still fit.
                                           RoundTrip{Band::Audible, 32000.0f, 1000, "0a1b2c3d4"}),
                         roundTripName);

TEST(SingleToneRoundTrip, SecondMessageOfAStreamDecodesToo)
{
    Probe<DecoderAudible> d(44100.0f, 2048);
    std::vector<float> audio = framedMessage(Band::Audible, 44100.0f, "first0msg");
    const std::vector<float> second = framedMessage(Band::Audible, 44100.0f, "2nd2msg00");
    audio.insert(audio.end(), second.begin(), second.end());
    std::vector<int> want = messageEvents("first0msg");
    const std::vector<int> want2 = messageEvents("2nd2msg00");
    want.insert(want.end(), want2.begin(), want2.end());
    // Read out between the messages, as a caller does after -3.
    std::vector<int> events;
    char text[16];
    std::vector<std::string> texts;
    for (size_t pos = 0; pos < audio.size(); pos += 1024) {
        const int n = (int)std::min<size_t>(1024, audio.size() - pos);
        for (int r = d.DecodeAudioBuffer(audio.data() + pos, n); r != Decoder::kNeedMoreAudio;
             r = d.DecodeAudioBuffer(nullptr, 0)) {
            events.push_back(r);
            if (r == Decoder::kMessageComplete && d.GetDecodedData(text) == 9) texts.emplace_back(text);
        }
    }
    EXPECT_EQ(events, want);
    EXPECT_EQ(texts, (std::vector<std::string>{"first0msg", "2nd2msg00"}));
}

// ---------------------------------------------------------------------------
// Reverberant channels

struct Room {
    Band band;
    float rate;
    float rt60;
    float drrDb;
    uint32_t seed;
    const char* text;
    // Token errors measured with the de-reverberation off and with it
    // limited to the bins below the band's width.
    int errorsOff;
    int errorsBandWidth;
};

class SingleToneReverberantRoom : public ::testing::TestWithParam<Room> {};

std::string roomName(const ::testing::TestParamInfo<Room>& info)
{
    return std::string(bandName(info.param.band)) + std::to_string((int)info.param.rate) + "_" + info.param.text;
}

// Rooms in which the de-reverberation acting on every token gets every
// token right, while without it (or limited to the lower bins) the message
// needs the codec to repair tokens.
TEST_P(SingleToneReverberantRoom, DeReverberationGetsEveryTokenRight)
{
    const Room c = GetParam();
    std::vector<float> audio = reverberate(framedMessage(c.band, c.rate, c.text), c.rate, c.rt60, c.drrDb, c.seed);
    std::unique_ptr<Decoder> d = makeDecoder(c.band, c.rate);
    EXPECT_EQ(feed(*d, audio, 1024), messageEvents(c.text));
    char text[16];
    EXPECT_EQ(d->GetDecodedData(text), 9);
    EXPECT_STREQ(text, c.text);

    EXPECT_EQ(tokenErrors(feed(*makeDecoder(c.band, c.rate, Limit::Off), audio, 1024), c.text), c.errorsOff);
    EXPECT_EQ(tokenErrors(feed(*makeDecoder(c.band, c.rate, Limit::BandWidth), audio, 1024), c.text),
              c.errorsBandWidth);
}

INSTANTIATE_TEST_SUITE_P(Rooms, SingleToneReverberantRoom,
                         ::testing::Values(Room{Band::Audible, 44100.0f, 0.8f, -6.0f, 40, "vmm0s825j", 4, 4},
                                           Room{Band::Audible, 48000.0f, 0.4f, -10.0f, 18, "fe62fikq9", 2, 0},
                                           Room{Band::Audible, 22050.0f, 0.8f, -6.0f, 58, "7pccaeues", 4, 4},
                                           Room{Band::NonAudible, 44100.0f, 0.8f, -10.0f, 6, "k2ngg32k3", 2, 2}),
                         roomName);

// Token errors over many rooms with the de-reverberation off, limited to
// the bins below mEndBin + 1 - mBeginBin, and acting on every token. A
// survey, not a check: run with --gtest_also_run_disabled_tests.
TEST(SingleToneReverberantRoom, DISABLED_Survey)
{
    const std::pair<Band, float> decoders[] = {{Band::Audible, 44100.0f},
                                               {Band::Audible, 48000.0f},
                                               {Band::Audible, 22050.0f},
                                               {Band::NonAudible, 44100.0f},
                                               {Band::NonAudible, 48000.0f}};
    const char* alphabet = "0123456789abcdefghijklmnopqrstuv";
    for (const auto& [band, rate] : decoders) {
        int errors[3] = {}, texts[3] = {}, messages = 0;
        for (float rt60 : {0.4f, 0.8f, 1.5f})
            for (float drr : {6.0f, 0.0f, -6.0f, -10.0f})
                for (uint32_t seed = 0; seed < 20; ++seed, ++messages) {
                    Lcg g{seed * 7919u + 1};
                    std::string text;
                    for (int i = 0; i < 9; ++i) text += alphabet[(int)((g.next() + 1.0f) * 16.0f) & 31];
                    std::vector<float> audio = reverberate(framedMessage(band, rate, text), rate, rt60, drr, seed);
                    for (int k = 0; k < 3; ++k) {
                        const Limit limits[3] = {Limit::Off, Limit::BandWidth, Limit::Own};
                        std::unique_ptr<Decoder> d = makeDecoder(band, rate, limits[k]);
                        const std::vector<int> events = feed(*d, audio, 1024);
                        errors[k] += tokenErrors(events, text);
                        char out[16] = "";
                        if (events.size() == 20 && d->GetDecodedData(out) == 9 && text == out) ++texts[k];
                    }
                }
        std::printf("%s %.0f Hz, %d messages: token errors off %d, literal %d, full %d; texts %d, %d, %d\n",
                    bandName(band), rate, messages, errors[0], errors[1], errors[2], texts[0], texts[1], texts[2]);
    }
}

// ---------------------------------------------------------------------------
// Bins, thresholds and sampling rates

TEST(SingleToneBins, TokensSitOnTheirPlanBins)
{
    Probe<DecoderAudible> audible(44100.0f, 2048);
    Probe<DecoderNonAudible> nonAudible(44100.0f, 2048);
    for (int v = 0; v < 32; ++v) {
        EXPECT_EQ(audible.mFreqsBins[v], 153 + 10 * v);
        EXPECT_EQ(nonAudible.mFreqsBins[v], 780 + 7 * v);
    }
    EXPECT_EQ(audible.mBeginBin, 153);
    EXPECT_EQ(audible.mEndBin, 463);
    EXPECT_EQ(nonAudible.mBeginBin, 780);
    EXPECT_EQ(nonAudible.mEndBin, 997);
    // The de-reverberation may act on every token, the highest included.
    EXPECT_EQ(audible.deReverbBinLimit(), 1025);
}

TEST(SingleToneBins, ThresholdsFollowTheBlockCount)
{
    EXPECT_EQ(SingleTone::startToleranceFrames(36), 2);
    EXPECT_EQ(SingleTone::startReverbFrames(36), 9);
    EXPECT_EQ(SingleTone::voteSkipFrames(36), 2);
    EXPECT_EQ(SingleTone::startToleranceFrames(157), 8);
    EXPECT_EQ(SingleTone::startReverbFrames(157), 39);
    EXPECT_EQ(SingleTone::voteSkipFrames(157), 8);
}

struct RateCase {
    Band band;
    float rate;
    int window;
    bool supported;
};

class SingleToneRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(SingleToneRates, RefusedWhereTheTokenBinsLeaveTheSpectrum)
{
    const RateCase c = GetParam();
    if (c.band == Band::Audible) {
        EXPECT_EQ(DecoderAudible::supportsRate(c.rate, c.window), c.supported);
        if (c.supported)
            EXPECT_EQ(DecoderAudible(c.rate, 1024, c.window).GetDecodedMode(), Globals::DECODING_MODE_AUDIBLE);
        else
            EXPECT_THROW(DecoderAudible(c.rate, 1024, c.window), std::invalid_argument);
    } else {
        EXPECT_EQ(DecoderNonAudible::supportsRate(c.rate, c.window), c.supported);
        if (c.supported)
            EXPECT_EQ(DecoderNonAudible(c.rate, 1024, c.window).GetDecodedMode(), Globals::DECODING_MODE_NONAUDIBLE);
        else
            EXPECT_THROW(DecoderNonAudible(c.rate, 1024, c.window), std::invalid_argument);
    }
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, SingleToneRates,
    ::testing::Values(
        RateCase{Band::Audible, 48000.0f, 2048, true}, RateCase{Band::Audible, 44100.0f, 2048, true},
        RateCase{Band::Audible, 22050.0f, 1024, true}, RateCase{Band::Audible, 11050.0f, 512, false},
        RateCase{Band::Audible, 32000.0f, 256, true}, RateCase{Band::Audible, 16000.0f, 256, false},
        RateCase{Band::Audible, 8000.0f, 256, false}, RateCase{Band::NonAudible, 96000.0f, 2048, true},
        // A grid so coarse that every token falls on one bin.
        RateCase{Band::NonAudible, 96000.0f, 256, false}, RateCase{Band::NonAudible, 48000.0f, 2048, true},
        RateCase{Band::NonAudible, 44100.0f, 2048, true}, RateCase{Band::NonAudible, 32000.0f, 2048, false},
        RateCase{Band::NonAudible, 22050.0f, 1024, false}, RateCase{Band::NonAudible, 11050.0f, 512, false},
        // Rates and windows that make no decoder at all.
        RateCase{Band::Audible, kNaN, 2048, false}, RateCase{Band::Audible, kInf, 2048, false},
        RateCase{Band::Audible, 0.0f, 2048, false}, RateCase{Band::NonAudible, -44100.0f, 2048, false},
        RateCase{Band::Audible, 1e9f, 2048, false}, RateCase{Band::Audible, 44100.0f, 0, false},
        RateCase{Band::Audible, 44100.0f, -2048, false}, RateCase{Band::Audible, 44100.0f, 2000, false},
        RateCase{Band::NonAudible, 44100.0f, 1 << 20, false}));

// ---------------------------------------------------------------------------
// Start search

struct StartCase {
    float rate;
    int firstLed;        // older-half blocks led by token 1
    int secondLed;       // newer-half blocks led by token 19
    int secondAsSecond;  // further newer-half blocks with token 19 second
    bool found;
};

class SingleToneStartSearch : public ::testing::TestWithParam<StartCase> {};

TEST_P(SingleToneStartSearch, CountsBothHalvesAgainstTheirThresholds)
{
    const StartCase c = GetParam();
    Probe<DecoderAudible> d(c.rate, 2048);
    const int S = d.S(), H = d.H();
    // A read position near the end makes the pattern wrap around.
    d.mReadPosInBlockCircularBuffer = S - 5;
    for (int j = 0; j < S; ++j) {
        const int p = (d.mReadPosInBlockCircularBuffer + j) % S;
        const int k = j - H;
        if (j < H) {
            d.mBlockEnergyRatiosTokenIdx[p] = j < c.firstLed ? 1 : 3;
            d.mBlockEnergyRatiosTokenIdx2[p] = 19;
        } else {
            d.mBlockEnergyRatiosTokenIdx[p] = k < c.secondLed ? 19 : 7;
            d.mBlockEnergyRatiosTokenIdx2[p] = k >= c.secondLed && k < c.secondLed + c.secondAsSecond ? 19 : 1;
        }
    }
    EXPECT_EQ(d.StartPatternFound(), c.found);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, SingleToneStartSearch,
                         ::testing::Values(StartCase{44100.0f, 16, 7, 0, true}, StartCase{44100.0f, 15, 18, 0, false},
                                           StartCase{44100.0f, 16, 6, 0, false}, StartCase{44100.0f, 16, 5, 11, true},
                                           StartCase{44100.0f, 16, 5, 10, false}, StartCase{44100.0f, 18, 0, 16, true},
                                           StartCase{48000.0f, 70, 31, 0, true}, StartCase{48000.0f, 69, 79, 0, false},
                                           StartCase{48000.0f, 70, 30, 0, false}, StartCase{48000.0f, 70, 30, 40, true},
                                           StartCase{48000.0f, 70, 30, 39, false}));

TEST(SingleToneStartSearch, SilenceAndNotANumberNeverStart)
{
    Probe<DecoderNonAudible> d(44100.0f, 2048);
    std::vector<float> silence(44100, 0.0f), nan(44100, kNaN);
    EXPECT_TRUE(feed(d, silence, 1024).empty());
    EXPECT_TRUE(feed(d, nan, 1024).empty());
    char text[16] = "unchanged";
    EXPECT_EQ(d.GetDecodedData(text), -1);
    EXPECT_STREQ(text, "");
}

// ---------------------------------------------------------------------------
// Votes

struct VoteCase {
    std::vector<std::pair<int, int>> runs;  // (token, blocks) in window order
    int token;
};

class SingleToneVotes : public ::testing::TestWithParam<VoteCase> {};

TEST_P(SingleToneVotes, MostVotedTokenAfterTheFirstTwoBlocks)
{
    Probe<DecoderAudible> d(44100.0f, 2048);
    d.mReadPosInBlockCircularBuffer = 30;
    int i = 0;
    for (const auto& [token, blocks] : GetParam().runs)
        for (int b = 0; b < blocks; ++b) d.mBlockEnergyRatiosTokenIdx[(30 + i++) % d.S()] = token;
    ASSERT_EQ(i, d.H());
    EXPECT_EQ(d.VoteForToken(), GetParam().token);
}

INSTANTIATE_TEST_SUITE_P(Windows, SingleToneVotes,
                         ::testing::Values(VoteCase{{{12, 2}, {4, 9}, {12, 7}}, 4},
                                           // A tie goes to the lower token; the first two blocks would break it.
                                           VoteCase{{{12, 2}, {12, 8}, {4, 8}}, 4},
                                           VoteCase{{{4, 2}, {30, 9}, {4, 7}}, 30}));

// ---------------------------------------------------------------------------
// Repetition penalties

struct PenaltyCase {
    Band band;
    std::vector<int> decoded;
    int decoding;
    int token;
    float factor;
};

class SingleTonePenalties : public ::testing::TestWithParam<PenaltyCase> {};

template <class D>
void expectPenalty(const PenaltyCase& c)
{
    Probe<D> d(44100.0f, 2048);
    d.mDecodedValues = c.decoded;
    d.mDecoding = c.decoding;
    const float mags[3] = {1.0f, 2.0f, 4.0f};
    std::copy(mags, mags + 3, d.mEvalTokenMags);
    d.PenalizeRepetition(c.token);
    for (int n = 0; n < 3; ++n) EXPECT_FLOAT_EQ(d.mEvalTokenMags[n], c.factor * mags[n]);
}

TEST_P(SingleTonePenalties, CompoundOverTheLastThreeTokens)
{
    if (GetParam().band == Band::Audible)
        expectPenalty<DecoderAudible>(GetParam());
    else
        expectPenalty<DecoderNonAudible>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SingleTonePenalties,
    ::testing::Values(
        // The first word token: the start tokens are the last two decided.
        PenaltyCase{Band::Audible, {1, 19}, 1, 19, 0.2f}, PenaltyCase{Band::Audible, {1, 19}, 1, 1, 0.4f},
        PenaltyCase{Band::Audible, {1, 19}, 1, 5, 1.0f}, PenaltyCase{Band::Audible, {1, 19, 7}, 2, 1, 0.7f},
        PenaltyCase{Band::Audible, {1, 19, 3, 7, 7}, 4, 7, 0.2f * 0.4f},
        PenaltyCase{Band::NonAudible, {1, 19, 7, 3, 7}, 4, 7, 0.2f * 0.7f},
        PenaltyCase{Band::NonAudible, {1, 19, 7, 3, 7}, 4, 3, 0.4f},
        PenaltyCase{Band::NonAudible, {1, 19, 7, 7, 7}, 4, 7, 0.2f * 0.4f * 0.7f},
        // An empty list while receiving stands for the start tokens alone.
        PenaltyCase{Band::NonAudible, {}, 1, 19, 0.2f}, PenaltyCase{Band::NonAudible, {}, 1, 1, 0.4f},
        PenaltyCase{Band::Audible, {}, 0, 19, 1.0f}));

TEST(SingleTonePenalties, AudibleInDoubleNonAudibleInFloat)
{
    const float x = 1.1f;
    const float inDouble = (float)((double)x * 0.2);
    const float inFloat = x * 0.2f;
    ASSERT_NE(inDouble, inFloat);
    Probe<DecoderAudible> audible(44100.0f, 2048);
    Probe<DecoderNonAudible> nonAudible(44100.0f, 2048);
    audible.mDecodedValues = nonAudible.mDecodedValues = {1, 19, 6};
    audible.mEvalTokenMags[0] = nonAudible.mEvalTokenMags[0] = x;
    audible.PenalizeRepetition(6);
    nonAudible.PenalizeRepetition(6);
    EXPECT_EQ(audible.mEvalTokenMags[0], inDouble);
    EXPECT_EQ(nonAudible.mEvalTokenMags[0], inFloat);
}

struct MeasuredCase {
    int penalised;  // token 1 or 19, decided just before
    float level;
    bool wins;  // against token 5 at level 1
};

class SingleToneMeasuredPenalty : public ::testing::TestWithParam<MeasuredCase> {};

// The first word token's window: token 19 must be more than five times and
// token 1 more than 2.5 times as strong as another token to win a block.
TEST_P(SingleToneMeasuredPenalty, FirstWordTokenDiscountsTheStartTokens)
{
    const MeasuredCase c = GetParam();
    Probe<DecoderAudible> d(44100.0f, 2048);
    d.Floor();
    d.Lay(c.penalised, [&](int) { return c.level; });
    d.Lay(5, [](int) { return 1.0f; });
    d.mDecodedValues = {1, 19};
    d.mDecoding = 1;
    d.ComputeStats();
    for (int i = 0; i < d.H(); ++i)
        EXPECT_EQ(d.mBlockEnergyRatiosTokenIdx[(d.mReadPosInBlockCircularBuffer + i) % d.S()],
                  c.wins ? c.penalised : 5);
}

INSTANTIATE_TEST_SUITE_P(Levels, SingleToneMeasuredPenalty,
                         ::testing::Values(MeasuredCase{19, 4.5f, false}, MeasuredCase{19, 5.5f, true},
                                           MeasuredCase{1, 2.3f, false}, MeasuredCase{1, 2.7f, true}));

// ---------------------------------------------------------------------------
// De-reverberation

struct ReverbCase {
    Band band;
    int token;
    Limit limit;
    float previous;     // level in every block of the previous window
    float first, last;  // current window: linear from first to last block
    bool suppressed;
};

class SingleToneDeReverb : public ::testing::TestWithParam<ReverbCase> {};

template <class D>
void expectDeReverb(const ReverbCase& c, int halfWidth)
{
    Probe<D> d(44100.0f, 2048);
    const int H = d.H();
    d.mReadPosInBlockCircularBuffer = 7;
    d.Floor();
    auto level = [&](int i) { return i >= H ? c.previous : c.first + (c.last - c.first) * (float)i / (float)(H - 1); };
    d.Lay(c.token, level);
    d.Lay(c.token == 6 ? 9 : 6, [](int) { return 0.5f; });  // the current token, steady
    const int limit = c.limit == Limit::Own ? d.deReverbBinLimit() : d.mEndBin + 1 - d.mBeginBin;
    EXPECT_EQ(d.DeReverbToken(limit, d.mFreqsBins.data()), 0);

    const int b = d.mFreqsBins[c.token];
    for (int i = 0; i < d.S(); ++i) {
        const float* frameSpectrum = d.slot(i);
        const float laid = level(i);
        const float scale = c.suppressed && i < H ? 0.05f : 1.0f;
        // Bins b - w .. b + w - 1 are scaled; the bins around them are not.
        for (int k = b - halfWidth; k < b + halfWidth; ++k) {
            const float before = k >= b - 1 ? laid : 0.001f;
            EXPECT_EQ(frameSpectrum[k], before * scale) << "block " << i << " bin " << k;
        }
        EXPECT_EQ(frameSpectrum[b - halfWidth - 1], 0.001f);
        EXPECT_EQ(frameSpectrum[b + halfWidth], halfWidth == 1 ? laid : 0.001f);
        EXPECT_EQ(frameSpectrum[d.mFreqsBins[c.token == 6 ? 9 : 6]], 0.5f);
    }
}

TEST_P(SingleToneDeReverb, DampsAToneFadingOutOfThePreviousWindow)
{
    if (GetParam().band == Band::Audible)
        expectDeReverb<DecoderAudible>(GetParam(), 2);
    else
        expectDeReverb<DecoderNonAudible>(GetParam(), 1);
}

INSTANTIATE_TEST_SUITE_P(Windows, SingleToneDeReverb,
                         ::testing::Values(
                             // About 2 dB below the previous window and fading: damped.
                             ReverbCase{Band::Audible, 3, Limit::Own, 1.0f, 0.8f, 0.4f, true},
                             ReverbCase{Band::NonAudible, 3, Limit::Own, 1.0f, 0.8f, 0.4f, true},
                             // Only 0.5 dB below: kept.
                             ReverbCase{Band::Audible, 3, Limit::Own, 1.0f, 1.0f, 0.8f, false},
                             // Rising, or flat, within the window: kept.
                             ReverbCase{Band::Audible, 3, Limit::Own, 1.0f, 0.4f, 0.8f, false},
                             ReverbCase{Band::NonAudible, 3, Limit::Own, 1.0f, 0.6f, 0.6f, false},
                             // With the band's width as the limit, tokens at or above that bin
                             // number are never damped: audible 16 to 31, every near-ultrasonic one.
                             ReverbCase{Band::Audible, 31, Limit::Own, 1.0f, 0.8f, 0.4f, true},
                             ReverbCase{Band::Audible, 31, Limit::BandWidth, 1.0f, 0.8f, 0.4f, false},
                             ReverbCase{Band::Audible, 15, Limit::BandWidth, 1.0f, 0.8f, 0.4f, true},
                             ReverbCase{Band::NonAudible, 0, Limit::BandWidth, 1.0f, 0.8f, 0.4f, false}));

TEST(SingleToneDeReverb, StaysInsideTheSpectrumWhateverItIsHanded)
{
    Probe<DecoderAudible> d(44100.0f, 2048);
    d.Floor();
    std::vector<int> bins(32, 0);
    const int hostile[] = {-100000, -1, 0, 1, 1023, 1024, 1025, 1026, 1 << 30, -(1 << 30)};
    for (size_t k = 0; k < bins.size(); ++k) bins[k] = hostile[k % 10];
    for (int nbins : {-5, 0, 1025, 1 << 30}) EXPECT_EQ(d.DeReverbToken(nbins, bins.data()), 0);
    EXPECT_EQ(d.DeReverbToken(1025, nullptr), 0);
}

}  // namespace
}  // namespace test
}  // namespace QEL
