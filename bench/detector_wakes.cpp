// What the receiver's start detector does on a long recording: how often a
// band's full analysis wakes from the quick look, how many engines its
// candidates wake, and the messages reported, per hour of input. Reads a
// NumPy file of float32 samples (the benchmark hour of bench/sounds.py) in
// one-second chunks.
//
//   detector_wakes FILE.npy RATE MODE [nominal] [fast]
//
// MODE is a receiver mode's name; `nominal` reads the nominal clock alone,
// `fast` decodes the audible mode at 22050 Hz. Prints one line of
// key=value pairs.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "QelReceiver.h"
#include "Receiver.h"
#include "npy_stream.h"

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
    config.maxDrift = 0.02;
    for (int i = 4; i < argc; ++i) {
        if (std::strcmp(argv[i], "nominal") == 0) config.maxDrift = 0.0;
        if (std::strcmp(argv[i], "fast") == 0) config.fast = config.rate > QELR::Receiver::kFastRate;
    }
    std::ifstream in;
    if (!openNpy(in, argv[1])) {
        std::fprintf(stderr, "detector_wakes: %s is not a .npy file of float32 samples\n", argv[1]);
        return 2;
    }
    QELR::Receiver receiver(config);
    std::vector<float> chunk((size_t)config.rate);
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
        drain();
    }
    receiver.flush();
    drain();
    const double hours = (double)samples / config.rate / 3600.0;
    std::printf("hours=%.4f band_wakes_per_hour=%.1f engines_per_hour=%.1f good=%" PRId64 " damaged=%" PRId64 "\n",
                hours, (double)receiver.detectorWakes() / hours, (double)receiver.enginesWoken() / hours, good,
                damaged);
    return 0;
}
