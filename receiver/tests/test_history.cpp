// What the history keeps for a waking engine: the detector may find a start
// late, and the stretch from a little before it must still be there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Bands.h"
#include "History.h"
#include "NoiseFloor.h"
#include "QelReceiver.h"
#include "StartDetector.h"

namespace QELR {
namespace {

// The input of a recording in receiver/tests/data, as floats.
std::vector<float> recording(const char* name)
{
    std::vector<float> x;
    const std::string path = std::string(QELR_TEST_DATA) + "/" + name;
    if (FILE* in = std::fopen(path.c_str(), "rb")) {
        int16_t s = 0;
        while (std::fread(&s, sizeof s, 1, in) == 1) x.push_back((float)s / 32768.0f);
        std::fclose(in);
    }
    return x;
}

TEST(History, KeepsEveryStartTheDetectorFinds)
{
    // The start of a non-audible message in a hall (0.8 s reverberation, the
    // sender 4 m away), at 48000 Hz: the first start token's tail holds the
    // pattern back, and the detector finds the start 10400 samples behind the
    // input's end, farther than its latency (ten frames, 10240 samples), to
    // which a history once kept.
    const int rate = 48000;
    const std::vector<float> x = recording("hall-late-start-48000.s16");
    ASSERT_FALSE(x.empty());
    StartDetector detector(rate, listenedBands(QELR_MODE_NONAUDIBLE, engineWindow(rate), CustomBand()), 0.02);
    History history((int64_t)x.size());
    std::vector<StartDetector::Candidate> found;
    int64_t farthest = 0;
    const int frame = detector.frameSize();
    for (size_t at = 0; at + (size_t)frame <= x.size(); at += (size_t)frame) {
        history.push(x.data() + at, frame);
        found.clear();
        detector.take(history, found);
        for (const StartDetector::Candidate& c : found) farthest = std::max(farthest, history.end() - c.start);
    }
    ASSERT_GT(farthest, 0) << "no start found";
    EXPECT_LE(farthest, detector.farthestStart());
}

TEST(History, ReadsBackWhatItKeptWhateverThePieces)
{
    // A ring whose size is no power of two, pushed in pieces shorter than
    // it, as long and longer: every stretch still kept reads back as pushed,
    // and silence reads with the floor of its own stream positions.
    for (const int64_t capacity : {1, 7, 100}) {
        for (const int64_t piece : {1, 3, 7, 100, 250}) {
            SCOPED_TRACE("capacity " + std::to_string(capacity) + ", pieces of " + std::to_string(piece));
            History history(capacity);
            std::vector<float> sent;
            for (int round = 0; round < 5; ++round) {
                std::vector<float> x((size_t)piece);
                for (size_t i = 0; i < x.size(); ++i)  // every third sample silent
                    x[i] = (sent.size() + i) % 3 == 0 ? 0.0f : (float)(sent.size() + i + 1);
                history.push(x.data(), piece);
                sent.insert(sent.end(), x.begin(), x.end());
                ASSERT_EQ(history.end(), (int64_t)sent.size());
                ASSERT_EQ(history.begin(), std::max<int64_t>(0, history.end() - capacity));
                for (int64_t from = history.begin(); from < history.end(); ++from) {
                    std::vector<float> raw((size_t)(history.end() - from));
                    history.read(from, history.end(), raw.data());
                    int64_t at = from - 1;  // before the oldest kept: moved up to it
                    std::vector<float> floored;
                    history.readWithFloor(at, history.end(), floored);
                    ASSERT_EQ(at, std::max(history.begin(), from - 1));
                    for (int64_t p = from; p < history.end(); ++p) {
                        const float expected = sent[(size_t)p];
                        const float shown = floored[(size_t)(p - at)];
                        if (expected != 0.0f) {
                            ASSERT_EQ(raw[(size_t)(p - from)], expected) << "at " << p;
                            ASSERT_EQ(shown, expected) << "at " << p;
                        } else {
                            ASSERT_EQ(shown, NoiseFloor::at(p)) << "at " << p;
                        }
                    }
                }
            }
        }
    }
}

TEST(NoiseFloor, LeavesNormalNumbersAndFillsZerosAndValuesNotFinite)
{
    // Every kind of float, alone in a block and among normal ones: the quick
    // test lets only normal numbers pass, and fill replaces exactly the
    // zeros and the values that are not finite, leaving subnormals (not
    // flushed here) as they are.
    struct Case {
        float value;
        bool normal, filled;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float subnormal = std::numeric_limits<float>::denorm_min();
    const Case cases[] = {
        {1.0f, true, false},          {-0.25f, true, false}, {FLT_MIN, true, false}, {-FLT_MAX, true, false},
        {FLT_MAX, true, false},       {0.0f, false, true},   {-0.0f, false, true},   {subnormal, false, false},
        {-FLT_MIN / 2, false, false}, {inf, false, true},    {-inf, false, true},    {nan, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value));
        EXPECT_EQ(NoiseFloor::leaves(c.value), c.normal ? 1u : 0u);
        std::vector<float> block(37, 0.5f);
        block[20] = c.value;
        NoiseFloor::fill(block.data(), (int64_t)block.size(), 1000);
        for (size_t i = 0; i < block.size(); ++i) {
            if (i != 20) {
                ASSERT_EQ(block[i], 0.5f);
            } else if (c.filled) {
                EXPECT_EQ(block[i], NoiseFloor::at(1020));
            } else {
                EXPECT_EQ(std::memcmp(&block[i], &c.value, sizeof(float)), 0);
            }
        }
    }
}

}  // namespace
}  // namespace QELR
