// What the history keeps for a waking engine: the detector may find a start
// late, and the stretch from a little before it must still be there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Bands.h"
#include "History.h"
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

}  // namespace
}  // namespace QELR
