// A digest of every decision of the receiver's start detector on a
// recording: each candidate (band, clock, start, position found) and the
// number of band wakes, so that two builds can be shown to decide alike.
// The detector is fed as the receiver feeds it at a rate its engines serve:
// the input kept in a history, taken frame by frame. Reads NumPy files of
// float32 samples.
//
//   detector_digest RATE MODE FILE.npy...
//
// MODE is a receiver mode's name. Prints one line per file and one for all
// of them: candidates, wakes and a 64-bit FNV-1a digest of the candidates.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Bands.h"
#include "History.h"
#include "Modes.h"
#include "QelReceiver.h"
#include "StartDetector.h"
#include "npy_stream.h"

namespace {

struct Digest {
    uint64_t hash = 1469598103934665603ull;
    int64_t candidates = 0;
    int64_t wakes = 0;

    void add(const void* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i) hash = (hash ^ ((const unsigned char*)bytes)[i]) * 1099511628211ull;
    }
    void add(const QELR::StartDetector::Candidate& c)
    {
        add(&c.band, sizeof c.band);
        add(&c.clock, sizeof c.clock);
        add(&c.start, sizeof c.start);
        add(&c.at, sizeof c.at);
        ++candidates;
    }
    void print(const char* name) const
    {
        std::printf("%s candidates=%" PRId64 " wakes=%" PRId64 " digest=%016" PRIx64 "\n", name, candidates, wakes,
                    hash);
    }
};

// The detector's decisions on one file, as the receiver takes them: the
// input in chunks of sizes that vary, each cut at the frames' ends.
bool digestFile(const char* path, int rate, const std::vector<QEL::ToneBand>& bands, Digest& digest)
{
    std::ifstream in;
    if (!openNpy(in, path)) return false;
    QELR::StartDetector detector(rate, bands, std::max(QELR::kDefaults.maxDrift, QELR::StartDetector::kLeastSearch));
    QELR::History history(detector.farthestStart() + 4 * detector.frameSize());
    const int64_t frame = detector.frameSize();
    const int64_t chunks[] = {4096, 1, 1024, 777, 3 * frame + 5, frame};
    std::vector<float> samples((size_t)*std::max_element(std::begin(chunks), std::end(chunks)));
    std::vector<QELR::StartDetector::Candidate> found;
    for (size_t n = 0;; ++n) {
        const int64_t size = chunks[n % (sizeof chunks / sizeof chunks[0])];
        in.read((char*)samples.data(), (std::streamsize)((size_t)size * sizeof(float)));
        const int64_t count = (int64_t)in.gcount() / (int64_t)sizeof(float);
        if (count == 0) break;
        for (int64_t done = 0; done < count;) {
            const int64_t take = std::min(count - done, (history.end() / frame + 1) * frame - history.end());
            history.push(samples.data() + done, take);
            done += take;
            found.clear();
            detector.take(history, found);
            for (const auto& c : found) digest.add(c);
        }
    }
    digest.wakes += detector.wakes();
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, int> modes = {{"audible", QELR_MODE_AUDIBLE},
                                              {"nonaudible", QELR_MODE_NONAUDIBLE},
                                              {"compression", QELR_MODE_COMPRESSION},
                                              {"all", QELR_MODE_ALL}};
    if (argc < 4 || !modes.count(argv[2]) || !QELR::isServedRate(std::atoi(argv[1]))) {
        std::fprintf(stderr, "usage: detector_digest RATE MODE FILE.npy...  (RATE one the engines serve)\n");
        return 2;
    }
    const int rate = std::atoi(argv[1]);
    const std::vector<QEL::ToneBand> bands =
        QELR::bandsOf(QELR::listenedPlans(modes.at(argv[2]), rate, {}), QELR::geometryForRate(rate).window, {});
    Digest all;
    for (int i = 3; i < argc; ++i) {
        Digest one;
        if (!digestFile(argv[i], rate, bands, one)) {
            std::fprintf(stderr, "detector_digest: %s is not a .npy file of float32 samples\n", argv[i]);
            return 2;
        }
        one.print(argv[i]);
        all.add(&one.hash, sizeof one.hash);
        all.candidates += one.candidates;
        all.wakes += one.wakes;
    }
    all.print("all");
    return 0;
}
