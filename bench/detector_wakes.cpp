// What the receiver's start detector does on a long recording: how often a
// band's full analysis wakes from the quick look, how many engines its
// candidates wake, and the messages reported, per hour of input; and, per
// message heard, how much the engines analysed at the sender clocks they were
// woken for (Clocks below). Reads a NumPy file of float32 samples (the
// benchmark hour of bench/sounds.py, a busy stream) in pieces of 512.
//
//   detector_wakes FILE.npy RATE MODE [nominal] [fast]
//
// MODE is a receiver mode's name; `nominal` reads the nominal clock alone,
// `fast` decodes the audible band at 22050 Hz (the audible and all modes). Prints one line of
// key=value pairs.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Modes.h"
#include "QelReceiver.h"
#include "Receiver.h"
#include "npy_stream.h"

namespace {

// The engines' work, looked at after every piece fed.
class Clocks {
public:
    explicit Clocks(int rate)
        : mMessage((double)QELR::geometryForRate(QELR::engineRate(rate)).message() * rate / QELR::engineRate(rate))
    {
    }

    void look(const QELR::Receiver& receiver, int64_t fed, int64_t count)
    {
        receiver.awake(mAwake);
        if (mAwake.empty()) return;
        mBusy += count;
        bool several = false;
        for (const auto& e : mAwake) {
            mEngines += count;
            if (!e.started && startedBeside(e)) mUnstarted += count;
            if (sharesClock(e)) mShareable += count;
            several = several || otherClock(e);
            meet(e, fed);
        }
        if (several) mSeveral += count;
    }

    // key=value pairs, per message heard.
    void print(int64_t messages, int64_t woken) const
    {
        const double m = (double)std::max<int64_t>(messages, 1);
        int64_t clocks = 0;
        for (const auto& e : mEncounters) clocks += (int64_t)e.clocks.size();
        const double busy = (double)std::max<int64_t>(mBusy, 1), engines = (double)std::max<int64_t>(mEngines, 1);
        std::printf(
            " engines_per_message=%.3f clocks_per_message=%.3f encounters_per_message=%.3f clocks_per_encounter=%.3f"
            " several_clocks_share=%.3f unstarted_beside_started_share=%.3f shareable_share=%.3f",
            (double)woken / m, (double)mEngines / mMessage / m, (double)mEncounters.size() / m,
            (double)clocks / (double)std::max<size_t>(mEncounters.size(), 1), (double)mSeveral / busy,
            (double)mUnstarted / engines, (double)mShareable / engines);
    }

private:
    // Engines of one band woken for starts within half a message of the first.
    struct Encounter {
        int band;
        int64_t first, last;
        std::vector<double> clocks;
    };
    // Clocks this close share one resampling.
    static constexpr double kSame = 1e-4;

    bool startedBeside(const QELR::Receiver::Awake& e) const
    {
        return std::any_of(mAwake.begin(), mAwake.end(), [&](const QELR::Receiver::Awake& o) {
            return o.band == e.band && o.started && std::fabs(o.clock - e.clock) >= kSame;
        });
    }
    bool otherClock(const QELR::Receiver::Awake& e) const
    {
        return std::any_of(mAwake.begin(), mAwake.end(), [&](const QELR::Receiver::Awake& o) {
            return o.band == e.band && std::fabs(o.clock - e.clock) >= kSame;
        });
    }
    bool sharesClock(const QELR::Receiver::Awake& e) const
    {
        return std::any_of(mAwake.begin(), mAwake.end(), [&](const QELR::Receiver::Awake& o) {
            return o.band != e.band && std::fabs(o.clock - e.clock) < kSame;
        });
    }
    void meet(const QELR::Receiver::Awake& e, int64_t fed)
    {
        Encounter* found = nullptr;
        for (auto& c : mEncounters)
            if (c.band == e.band && std::llabs(e.candidate - c.first) < mMessage / 2 && fed - c.last < mMessage)
                found = &c;
        if (!found) {
            mEncounters.push_back({e.band, e.candidate, fed, {}});
            found = &mEncounters.back();
        }
        found->last = fed;
        if (std::none_of(found->clocks.begin(), found->clocks.end(),
                         [&](double c) { return std::fabs(c - e.clock) < kSame; }))
            found->clocks.push_back(e.clock);
    }

    double mMessage;  // input samples
    std::vector<QELR::Receiver::Awake> mAwake;
    std::vector<Encounter> mEncounters;
    // Input samples fed: with an engine awake; and per engine awake: all,
    // while another clock's engine of its band has started and it has not,
    // and at a clock an engine of another band reads too.
    int64_t mBusy = 0, mSeveral = 0, mEngines = 0, mUnstarted = 0, mShareable = 0;
};

}  // namespace

int main(int argc, char** argv)
{
    const std::map<std::string, int> modes = {
        {"audible", QELR_MODE_AUDIBLE}, {"nonaudible", QELR_MODE_NONAUDIBLE}, {"compression", QELR_MODE_COMPRESSION},
        {"all", QELR_MODE_ALL},         {"custom", QELR_MODE_CUSTOM},         {"phone", QELR_MODE_PHONE}};
    if (argc < 4 || !modes.count(argv[3])) {
        std::fprintf(stderr, "usage: detector_wakes FILE.npy RATE MODE [nominal] [fast]\n");
        return 2;
    }
    QELR::ReceiverConfig config;
    config.mode = modes.at(argv[3]);
    config.rate = std::atoi(argv[2]);
    config.maxDrift = QELR::kDefaults.maxDrift;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "nominal") == 0) config.maxDrift = 0.0;
        if (std::strcmp(argv[i], "fast") == 0) config.fast = config.rate > QELR::kFastRate;
    }
    std::ifstream in;
    if (!openNpy(in, argv[1])) {
        std::fprintf(stderr, "detector_wakes: %s is not a .npy file of float32 samples\n", argv[1]);
        return 2;
    }
    QELR::Receiver receiver(config);
    std::vector<float> chunk(512);
    Clocks clocks(config.rate);
    int64_t samples = 0, good = 0, damaged = 0;
    QELR::Event event;
    const auto drain = [&] {
        while (receiver.next(event))
            if (event.kind == QELR::EventKind::Message) ++(event.ok ? good : damaged);
    };
    while (in.read((char*)chunk.data(), (std::streamsize)(chunk.size() * sizeof(float))) || in.gcount() > 0) {
        const int64_t count = (int64_t)in.gcount() / (int64_t)sizeof(float);
        receiver.feed(chunk.data(), count);
        samples += count;
        clocks.look(receiver, samples, count);
        drain();
    }
    receiver.flush();
    drain();
    const double hours = (double)samples / config.rate / 3600.0;
    std::printf("hours=%.4f band_wakes_per_hour=%.1f engines_per_hour=%.1f good=%" PRId64 " damaged=%" PRId64, hours,
                (double)receiver.detectorWakes() / hours, (double)receiver.enginesWoken() / hours, good, damaged);
    clocks.print(good, receiver.enginesWoken());
    std::printf("\n");
    return 0;
}
