// Lead-in measurement: how many samples of audio must precede a message for
// QEL_DecodeAudioBuffer to find it. For every rate and each mode it serves,
// a message is put behind lead-ins of digital silence and of noise, from 0
// up to one analysis window, and decoded by a fresh receiver. Each row gives
// the shortest lead-in from which every longer one up to the window decodes.
// A coarse pass (every window/64 samples) brackets the last lead-in that
// misses; a fine pass walks that bracket sample by sample.
//
//   lead_in
#include <cstdio>
#include <string>
#include <vector>

#include "QelCoreLib_api.h"
#include "decoder_test_support.h"

using namespace QEL::test;

namespace {

const char kText[] = "l34d1nabc";
const float kNoise = 0.002f;

bool misses(const ServedMode& served, const std::vector<float>& message, int leadIn, float noise)
{
    return !decodedAs(decodeBehindLeadIn(served, message, leadIn, noise), kText);
}

// The shortest lead-in from which all longer ones up to `window` decode;
// window + 1 when the window itself misses.
int neededLeadIn(const ServedMode& served, const std::vector<float>& message, int window, float noise)
{
    const int step = window / 64;
    int lastMiss = -1;
    for (int leadIn = 0; leadIn <= window; leadIn += step)
        if (misses(served, message, leadIn, noise)) lastMiss = leadIn;
    if (lastMiss < 0 || lastMiss == window) return lastMiss + 1;
    for (int leadIn = lastMiss + step - 1; leadIn > lastMiss; --leadIn)
        if (misses(served, message, leadIn, noise)) return leadIn + 1;
    return lastMiss + 1;
}

}  // namespace

int main()
{
    std::printf("%-8s %-12s %7s %8s %8s  (shortest lead-in, samples)\n", "rate", "mode", "window", "silence", "noise");
    for (const ServedMode& served : servedModes()) {
        QEL_SetCustomBaseFreq(served.customBase, served.customSeparation, nullptr);
        Engine sender(served.mode, served.rate);
        const std::vector<float> message = sender.encode(kText);
        const int window = analysisWindow(sender.handle());
        std::printf("%-8.0f %-12s %7d %8d %8d\n", served.rate, served.name, window,
                    neededLeadIn(served, message, window, 0.0f), neededLeadIn(served, message, window, kNoise));
        std::fflush(stdout);
    }
    return 0;
}
