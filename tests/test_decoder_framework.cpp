// The decoder framework: sizes per sampling rate, sample intake and frames,
// the state machine with its status codes, confidence getters, the final
// correction and read-out, and the band sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Decoder.h"
#include "DecoderAudibleMode.h"
#include "DecoderAudibleMultiToneMode.h"
#include "Globals.h"
#include "ReedSolomon.h"
#include "decoder_test_support.h"

using namespace QEL;

namespace {

// A decoder whose analysis is scripted: it records the first and last
// sample of every frame, finds a start on every idle frame from frame
// `startFrame` on (never when negative) and, while receiving, decides the
// token (number mod 32) on every `tokenEvery`-th frame.
class ScriptedDecoder : public Decoder {
public:
    // Both analysis overrides take the place of real signal processing, so the tests reach the
    // base class's buffering, state machine and read-out without needing any sound. The
    // using-declarations open up members that the tests preset or inspect directly.
    ScriptedDecoder(float rate, int window, int startFrame, int tokenEvery)
        : Decoder(rate, 1024, window, 32, 9), mStartFrame(startFrame), mTokenEvery(tokenEvery)
    {
    }
    int AnalyzeStartTokens(float* frame) override
    {
        Record(frame);
        // The size less one is the index of the frame just recorded. Frames seen while receiving
        // count too, so once `startFrame` has passed, every idle frame reports a start and
        // messages follow one another without a gap.
        return mStartFrame >= 0 && (int)firstSamples.size() - 1 >= mStartFrame ? 1 : 0;
    }
    int AnalyzeToken(float* frame) override
    {
        Record(frame);
        // The counter runs on across messages. With `tokenEvery` 2 the first receiving frame
        // returns -1 and the second decides a token, so 18 tokens take 36 frames.
        if (++mSinceStart % mTokenEvery != 0) return -1;
        return mDecoding % 32;
    }
    // One entry per analysed frame, so the size also tells how many frames reached the analysis.
    std::vector<float> firstSamples;
    std::vector<float> lastSamples;
    using Decoder::mConfidenceCorrection;
    using Decoder::mConfidenceEnergyRatios;
    using Decoder::mDecodedValues;
    using Decoder::mDecoding;

private:
    void Record(const float* frame)
    {
        firstSamples.push_back(frame[0]);
        lastSamples.push_back(frame[mWindowSize - 1]);
    }
    int mStartFrame;
    int mTokenEvery;
    int mSinceStart = 0;
};

// Each sample's value is its own position in the stream, so a recorded sample shows where its
// frame was cut. Floats hold integers exactly up to 2^24, well above the 300000 samples of the
// longest ramp here, which is why the tests may compare with plain equality.
std::vector<float> ramp(int n)
{
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = (float)i;
    return v;
}

// Feeds `samples` in pieces of `piece` (0: all at once), then drains with
// calls of size 0; returns every status other than -1.
std::vector<int> feedAll(Decoder& d, std::vector<float>& samples, int piece)
{
    std::vector<int> events;
    const int n = (int)samples.size();
    const int step = piece > 0 ? piece : n;
    for (int pos = 0; pos < n; pos += step) {
        // The last piece may be shorter: 40000 samples in pieces of 333 end with one of 40.
        int r = d.DecodeAudioBuffer(samples.data() + pos, std::min(step, n - pos));
        // An event returns at once and can leave whole frames buffered. Without this inner loop
        // the next piece would be added on top of them and the events would fall behind the input.
        while (r != Decoder::kNeedMoreAudio) {
            events.push_back(r);
            r = d.DecodeAudioBuffer(nullptr, 0);
        }
    }
    return events;
}

}  // namespace

// ---------------------------------------------------------------------------
// Sizes per sampling rate

struct RateSizes {
    float rate;
    int window;
    int hop;
    // Number of block slots in the ring, which covers two tokens. Times the hop it gives nearly
    // the same duration in every row: 36 * 256 / 44100 and 157 * 64 / 48000 are both about 0.209
    // s.
    int S;
    int tol;
};

// Googletest puts the instantiation prefix in front of a parameterised suite's name
// (Rates/DecoderSizes), so the plain TEST below can use the same name without a clash.
class DecoderSizes : public ::testing::TestWithParam<RateSizes> {};

TEST_P(DecoderSizes, FollowTheRateTable)
{
    const RateSizes c = GetParam();
    DecoderAudibleMultiTone d(c.rate, 1024, c.window);
    EXPECT_EQ(d.windowSize(), c.window);
    EXPECT_EQ(d.hopSize(), c.hop);
    EXPECT_EQ(d.blockCount(), c.S);
    EXPECT_EQ(d.toleranceFrames(), c.tol);
    // One bin for each frequency from 0 up to and including half the sampling rate: a window of
    // 2048 gives 1025.
    EXPECT_EQ(d.spectrumSize(), c.window / 2 + 1);
    EXPECT_EQ(Decoder::hopSizeForRate(c.rate), c.hop);
    EXPECT_EQ(Decoder::blockCountForRate(c.rate), c.S);
    EXPECT_EQ(d.frameBufferCapacity(), 4 * c.window);
}

INSTANTIATE_TEST_SUITE_P(Rates, DecoderSizes,
                         ::testing::Values(RateSizes{48000.0f, 2048, 64, 157, 4}, RateSizes{44100.0f, 2048, 256, 36, 1},
                                           RateSizes{22050.0f, 1024, 128, 36, 1}, RateSizes{16000.0f, 256, 64, 52, 1},
                                           RateSizes{11050.0f, 512, 64, 36, 1}, RateSizes{11025.0f, 256, 64, 36, 1},
                                           RateSizes{8000.0f, 256, 64, 26, 1}));

TEST(DecoderSizes, RatesTooLowForTwoSlotsAreReportedButStillSafe)
{
    // The static function reports the raw count, below 2, so a caller can refuse the rate. The
    // constructor raises it to 2, which keeps one slot for each of the two token halves.
    EXPECT_LT(Decoder::blockCountForRate(100.0f), 2);
    DecoderAudibleMultiTone d(100.0f, 64, 256);
    EXPECT_EQ(d.blockCount(), 2);
    std::vector<float> noise(20000);
    // A repeatable pattern between -0.5 and 0.5 in place of random noise, so each run feeds the
    // same samples. No status is checked; the test asks only that decoding gets through all of
    // them.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = (float)((i * 7919) % 101) / 101.0f - 0.5f;
    std::vector<float> copy = noise;
    feedAll(d, copy, 0);
}

// ---------------------------------------------------------------------------
// Intake, frames and the state machine

struct Chunking {
    float rate;
    int window;
    int piece;
};

class DecoderIntake : public ::testing::TestWithParam<Chunking> {};

// Whatever the pieces, and however large one piece is, every frame holds
// exactly the samples hop * n .. hop * n + W - 1 of the stream.
TEST_P(DecoderIntake, FramesAreCutFromTheUnbrokenStream)
{
    const Chunking c = GetParam();
    // A negative start frame keeps the decoder idle, so every frame goes through
    // AnalyzeStartTokens and no event cuts a call short.
    ScriptedDecoder d(c.rate, c.window, -1, 1);
    const int n = 40000;
    std::vector<float> samples = ramp(n);
    EXPECT_TRUE(feedAll(d, samples, c.piece).empty());
    const int hop = d.hopSize();
    // The first frame needs a full window and each further one a hop. For 44100 Hz: (40000 - 2048)
    // / 256 + 1 = 149 frames, which consume 149 * 256 = 38144 samples and leave 1856 buffered.
    const int frames = (n - c.window) / hop + 1;
    ASSERT_EQ((int)d.firstSamples.size(), frames);
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(d.firstSamples[f], (float)(f * hop));
        ASSERT_EQ(d.lastSamples[f], (float)(f * hop + c.window - 1));
    }
    EXPECT_EQ(d.getSizeFilledFrameCircularBuffer(), n - frames * hop);
}

// The pieces are chosen around the starting capacity of 4 * 2048 = 8192. The first piece of 8191
// leaves 2047 samples behind, so the second brings the total to 10238, beyond that capacity; piece
// 0 hands over all 40000 samples in one call.
INSTANTIATE_TEST_SUITE_P(Pieces, DecoderIntake,
                         ::testing::Values(Chunking{44100.0f, 2048, 1}, Chunking{44100.0f, 2048, 333},
                                           Chunking{44100.0f, 2048, 8191}, Chunking{44100.0f, 2048, 0},
                                           Chunking{48000.0f, 2048, 4096}, Chunking{48000.0f, 2048, 0},
                                           Chunking{22050.0f, 1024, 1000}));

// Checks both boundaries to the sample: 2047 samples give no frame and the 2048th completes it,
// then 255 more give none and the 256th completes the second.
TEST(DecoderIntake, FirstFrameAfterOneWindowThenOnePerHop)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    std::vector<float> samples = ramp(2048 + 256);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data(), 2047), -1);
    EXPECT_EQ(d.firstSamples.size(), 0u);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data() + 2047, 1), -1);
    EXPECT_EQ(d.firstSamples.size(), 1u);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data() + 2048, 255), -1);
    EXPECT_EQ(d.firstSamples.size(), 1u);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data() + 2303, 1), -1);
    EXPECT_EQ(d.firstSamples.size(), 2u);
}

// A count of zero or less means no input, so the pointer may be null. Such a call must neither
// change the fill level nor make the buffer grow.
TEST(DecoderIntake, NegativeOrEmptyInputAddsNothing)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    std::vector<float> samples = ramp(100);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data(), -5), -1);
    EXPECT_EQ(d.DecodeAudioBuffer(nullptr, 0), -1);
    EXPECT_EQ(d.DecodeAudioBuffer(nullptr, -1), -1);
    EXPECT_EQ(d.getSizeFilledFrameCircularBuffer(), 0);
    EXPECT_EQ(d.frameBufferCapacity(), 4 * 2048);
}

TEST(DecoderIntake, OneHugeBufferGrowsTheFrameBufferOnce)
{
    ScriptedDecoder d(48000.0f, 2048, 0, 1);
    std::vector<float> samples = ramp(300000);
    // The start is found on the first frame: everything else stays buffered.
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data(), (int)samples.size()), Decoder::kStartFound);
    // Room for at least one sample more than the 300000 handed over.
    EXPECT_GE(d.frameBufferCapacity(), 300001);
    // A frame consumes only one hop, not its whole window, because the next frame overlaps it:
    // 300000 - 64 remain.
    EXPECT_EQ(d.getSizeFilledFrameCircularBuffer(), 300000 - d.hopSize());
    const int capacity = d.frameBufferCapacity();
    EXPECT_EQ(d.DecodeAudioBuffer(nullptr, 0), 1);
    EXPECT_EQ(d.frameBufferCapacity(), capacity);
}

// -2, the 18 tokens, then -3 on the frame after the 18th token, then idle.
TEST(DecoderStateMachine, StatusSequenceOfOneMessage)
{
    ScriptedDecoder d(44100.0f, 2048, 3, 2);
    // One window plus 40 hops makes exactly 41 frames, as many as one message needs with this
    // script.
    std::vector<float> samples = ramp(2048 + 256 * 40);
    const std::vector<int> events = feedAll(d, samples, 1000);
    std::vector<int> expected = {Decoder::kStartFound};
    for (int t = 1; t <= 18; ++t) expected.push_back(t);
    expected.push_back(Decoder::kMessageComplete);
    EXPECT_EQ(events, expected);
    EXPECT_EQ(d.mDecoding, 0);
    // 4 frames find the start, 36 decide the tokens; the 41st is consumed by
    // -3 without being analysed.
    EXPECT_EQ((int)d.firstSamples.size(), 40);
    // 12288 samples less 41 hops of 256 leaves 1792, one hop short of another frame. The frame
    // taken by -3 therefore counts as consumed too.
    EXPECT_EQ(d.getSizeFilledFrameCircularBuffer(), 2048 - 256);
    // The list holds the two front door tokens, 1 and 19, which the script never decides, followed
    // by the 18 decided ones.
    ASSERT_EQ(d.mDecodedValues.size(), 20u);
    EXPECT_EQ(d.mDecodedValues[0], 1);
    EXPECT_EQ(d.mDecodedValues[1], 19);
}

TEST(DecoderStateMachine, EventReturnsAtOnceAndLeavesFramesBuffered)
{
    ScriptedDecoder d(44100.0f, 2048, 0, 1);
    std::vector<float> samples = ramp(2048 + 256 * 10);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data(), (int)samples.size()), Decoder::kStartFound);
    // Eleven frames are buffered, yet each call stops at its first event, so three calls analyse
    // three frames.
    EXPECT_EQ(d.firstSamples.size(), 1u);
    EXPECT_EQ(d.DecodeAudioBuffer(nullptr, 0), 1);
    EXPECT_EQ(d.DecodeAudioBuffer(nullptr, 0), 2);
    EXPECT_EQ(d.firstSamples.size(), 3u);
}

TEST(DecoderStateMachine, StartResetsNoiseAndVolumeButKeepsCorrectionConfidence)
{
    ScriptedDecoder d(44100.0f, 2048, 0, 1);
    // Values other than the initial 0 make the difference visible: a start clears the noise
    // figure, while the correction figure belongs to the last read-out and stays until the next
    // one.
    d.mConfidenceEnergyRatios = 12.0f;
    d.mConfidenceCorrection = 0.75f;
    std::vector<float> samples = ramp(2048);
    EXPECT_EQ(d.DecodeAudioBuffer(samples.data(), 2048), Decoder::kStartFound);
    EXPECT_EQ(d.GetConfidenceNoise(), 0.0f);
    EXPECT_EQ(d.GetReceivedQelsVolume(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.GetConfidenceError(), 0.75f);
}

// ---------------------------------------------------------------------------
// Confidence getters

struct ConfidenceCase {
    float energyRatios;
    float correction;
    float expected;
};

class DecoderConfidence : public ::testing::TestWithParam<ConfidenceCase> {};

TEST_P(DecoderConfidence, NormalisesTheEnergyRatioToFifteenDecibels)
{
    const ConfidenceCase c = GetParam();
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    d.mConfidenceEnergyRatios = c.energyRatios;
    d.mConfidenceCorrection = c.correction;
    EXPECT_FLOAT_EQ(d.GetConfidence(), c.expected);
}

// The ratio is divided by 15 and held within 0..1: 7.5 gives 0.5, 20 gives 1 and -3 gives 0. In
// each row at least one of the two parts is 1, so the expected value equals the other part.
INSTANTIATE_TEST_SUITE_P(Cases, DecoderConfidence,
                         ::testing::Values(ConfidenceCase{7.5f, 1.0f, 0.5f}, ConfidenceCase{20.0f, 0.75f, 0.75f},
                                           ConfidenceCase{-3.0f, 1.0f, 0.0f}, ConfidenceCase{15.0f, 0.5f, 0.5f}));

// ---------------------------------------------------------------------------
// Correction and read-out

namespace {

using test::sentTokens;

struct ReadOut {
    int result;
    std::string text;
    int bytesWritten;
};

ReadOut readOut(ScriptedDecoder& d)
{
    char buffer[32];
    // The filler marks untouched bytes. It must be a value that no expected text contains, or a
    // written byte would be taken for an untouched one.
    std::memset(buffer, 0x7f, sizeof buffer);
    ReadOut r;
    r.result = d.GetDecodedData(buffer);
    r.bytesWritten = 0;
    // Keeps the highest changed position, so the terminator counts: nine characters give 10.
    for (int i = 0; i < 32; ++i)
        if (buffer[i] != 0x7f) r.bytesWritten = i + 1;
    // strnlen keeps the read inside the buffer even if no terminator was written.
    r.text = std::string(buffer, strnlen(buffer, 32));
    return r;
}

}  // namespace

TEST(DecoderReadOut, CleanMessage)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    d.mDecodedValues = sentTokens("abcdefghi");
    const std::vector<int> sent = {1, 19, 10, 11, 12, 13, 14, 15, 16, 17, 18, 30, 20, 0, 2, 30, 28, 9, 2, 5};
    ASSERT_EQ(d.mDecodedValues, sent);
    const ReadOut r = readOut(d);
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(r.text, "abcdefghi");
    EXPECT_EQ(r.bytesWritten, 10);
    // 1.0 means that no symbol had to be corrected.
    EXPECT_EQ(d.GetConfidenceError(), 1.0f);
    EXPECT_TRUE(d.mDecodedValues.empty());
}

TEST(DecoderReadOut, NineZeros)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    d.mDecodedValues = sentTokens("000000000");
    const ReadOut r = readOut(d);
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(r.text, "000000000");
}

TEST(DecoderReadOut, OneWrongWordSymbolIsCorrected)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    d.mDecodedValues = sentTokens("123456789");
    // Index 5 lies behind the two front door tokens and three characters, so it carries the '4'.
    // Eight Reed-Solomon tokens can repair up to four wrong symbols; the one repaired here lowers
    // the confidence from 1 to 11/12.
    d.mDecodedValues[5] = 30;
    const ReadOut r = readOut(d);
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(r.text, "123456789");
    EXPECT_FLOAT_EQ(d.GetConfidenceError(), 11.0f / 12.0f);
}

TEST(DecoderReadOut, DisagreeingCheckTokenStillWritesTheText)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    d.mDecodedValues = sentTokens("123456789", 7);
    const ReadOut r = readOut(d);
    // The length comes back negated when the check token disagrees, so a caller can still use the
    // text and knows that it is doubtful.
    EXPECT_EQ(r.result, -9);
    EXPECT_EQ(r.text, "123456789");
    EXPECT_EQ(r.bytesWritten, 10);
}

TEST(DecoderReadOut, IncompleteMessageWritesAnEmptyText)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    d.mConfidenceCorrection = 0.5f;
    // A message has 20 tokens, so 19 is the longest incomplete list. Each attempt writes just the
    // terminator, empties the list and leaves the correction confidence of the previous read-out
    // alone.
    for (int n : {0, 1, 19}) {
        d.mDecodedValues.assign(n, 3);
        const ReadOut r = readOut(d);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.text, "");
        EXPECT_EQ(r.bytesWritten, 1);
        EXPECT_TRUE(d.mDecodedValues.empty());
    }
    EXPECT_EQ(d.GetConfidenceError(), 0.5f);
}

TEST(DecoderReadOut, SkippedReadOutDecodesTheNewestMessage)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    std::vector<int> values = sentTokens("vvvvvvvvv");
    const std::vector<int> newest = sentTokens("0123abcde");
    // Two whole messages, 40 tokens: the last 20 are decoded and the older ones are dropped with
    // them.
    values.insert(values.end(), newest.begin(), newest.end());
    d.mDecodedValues = values;
    const ReadOut r = readOut(d);
    EXPECT_EQ(r.result, 9);
    EXPECT_EQ(r.text, "0123abcde");
    EXPECT_TRUE(d.mDecodedValues.empty());
}

// A caller that never reads out keeps at most the newest message in the list.
TEST(DecoderReadOut, TokenListStaysBoundedWithoutReadOut)
{
    ScriptedDecoder d(44100.0f, 2048, 0, 1);
    const size_t capacity = d.mDecodedValues.capacity();
    // Each message takes 20 frames: one for the start, 18 for the tokens and one for -3. The 121
    // frames here complete six messages and start a seventh.
    std::vector<float> samples = ramp(2048 + 256 * 20 * 6);
    int completed = 0;
    int r = d.DecodeAudioBuffer(samples.data(), (int)samples.size());
    for (; r != Decoder::kNeedMoreAudio; r = d.DecodeAudioBuffer(nullptr, 0)) {
        if (r == Decoder::kMessageComplete) ++completed;
        // 40 leaves room for one complete message and another being received.
        ASSERT_LE(d.mDecodedValues.size(), 40u);
    }
    EXPECT_GE(completed, 5);
    // An unchanged capacity shows that the list never had to reallocate while decoding.
    EXPECT_EQ(d.mDecodedValues.capacity(), capacity);
    char text[10];
    // The scripted tokens are just running numbers with no check token made for them, so either
    // sign is accepted.
    EXPECT_EQ(std::abs(d.GetDecodedData(text)), 9);
}

// ---------------------------------------------------------------------------
// Getters right after construction

TEST(DecoderGetters, AfterConstruction)
{
    ScriptedDecoder d(44100.0f, 2048, -1, 1);
    EXPECT_EQ(d.GetConfidence(), 0.0f);
    EXPECT_EQ(d.GetConfidenceNoise(), 0.0f);
    EXPECT_EQ(d.GetConfidenceError(), 0.0f);
    EXPECT_EQ(d.GetReceivedQelsVolume(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(d.GetDecodedMode(), -1);
    EXPECT_EQ(d.GetDecodingBeginFreq(), 0.0f);
    EXPECT_EQ(d.GetDecodingEndFreq(), 0.0f);
    std::vector<float> spectrum(1100, -1.0f);
    // The read-out leaves out the last of the 1025 bins. The -1 filler at index 1024 proves that
    // nothing is written past the reported count.
    EXPECT_EQ(d.GetSpectrum(spectrum.data()), 1024);
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(spectrum[i], 0.0f);
    EXPECT_EQ(spectrum[1024], -1.0f);
}

// ---------------------------------------------------------------------------
// Band sums

namespace {

// The single-tone decoders keep every bin, as the band sums assume.
class BandSumProbe : public DecoderAudible {
public:
    BandSumProbe() : DecoderAudible(44100.0f, 1024, 2048)
    {
        for (int s = 0; s < mSizeBlockCircularBuffer; ++s)
            for (int k = 0; k < mSpecSize; ++k) mBlockSpecMag[s][k] = (float)(s * 10000 + k);
    }
    using Decoder::mReadPosInBlockCircularBuffer;
};

}  // namespace

TEST(DecoderBandSums, SumTheBinsOfEachBlockOfEitherHalf)
{
    BandSumProbe d;
    // Starting at slot 30 of 36 makes the current token's 18 slots wrap past the end of the ring.
    d.mReadPosInBlockCircularBuffer = 30;
    std::vector<float> sums;
    // Bins 99 and 100 of the 18 slots 30..35, 0..11.
    const float meanCurrent = d.ComputeBlockMagSpecSumsCurrentToken(100, 1, 2000, sums);
    ASSERT_EQ(sums.size(), 18u);
    float total = 0.0f;
    for (int i = 0; i < 18; ++i) {
        const int slot = (30 + i) % 36;
        EXPECT_EQ(sums[i], (float)(2 * slot * 10000 + 199));
        total += sums[i];
    }
    // The total is 5223582, below 2^24, so the float sum is exact and the mean, 290199, can be
    // compared with plain equality.
    EXPECT_EQ(meanCurrent, total / 18.0f);
    // Appends to `sums` without clearing it. The 18 new entries start at index 18 with slot (30 +
    // 18) % 36 = 12.
    d.ComputeBlockMagSpecSumsLastToken(100, 1, 2000, sums);
    ASSERT_EQ(sums.size(), 36u);
    EXPECT_EQ(sums[18], (float)(2 * 12 * 10000 + 199));
}

TEST(DecoderBandSums, RangesAreClippedToTheLimitAndTheSpectrum)
{
    BandSumProbe d;
    std::vector<float> sums;
    // Centre 1 and half width 3 would start at bin -2; the upper end, 1 + 3 = 4, is exclusive.
    d.ComputeBlockMagSpecSumsCurrentToken(1, 3, 2000, sums);  // bins 0..3
    EXPECT_EQ(sums[0], 0.0f + 1.0f + 2.0f + 3.0f);
    // Needed because the sums are appended: index 0 would otherwise still show the previous call's
    // result.
    sums.clear();
    // Bins 498..501 all lie above the limit of 400. The blocks still get their entries, each 0, so
    // the list keeps its length.
    EXPECT_EQ(d.ComputeBlockMagSpecSumsCurrentToken(500, 2, 400, sums), 0.0f);  // empty range
    EXPECT_EQ(sums[0], 0.0f);
    sums.clear();
    // With a limit this large only the spectrum size cuts the range, at bin 1024.
    d.ComputeBlockMagSpecSumsCurrentToken(1024, 4, 1 << 30, sums);  // bins 1020..1024
    EXPECT_EQ(sums[0], 1020.0f + 1021.0f + 1022.0f + 1023.0f + 1024.0f);
}
