#include "Bands.h"

#include <algorithm>

#include "Decoder.h"
#include "QelReceiver.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// The engine's plan number of each built-in mode.
int planOf(int mode)
{
    switch (mode) {
    case QELR_MODE_AUDIBLE: return G::DECODING_MODE_AUDIBLE;
    case QELR_MODE_COMPRESSION: return G::DECODING_MODE_COMPRESSION;
    case QELR_MODE_PHONE: return G::DECODING_MODE_PHONE;
    default: return G::DECODING_MODE_NONAUDIBLE;
    }
}

G::ToneBand bandOf(int mode, int window, const CustomBand& custom)
{
    if (mode == QELR_MODE_CUSTOM) return G::customToneBand(custom.base, custom.separation, window);
    return G::toneBand(planOf(mode), window);
}

}  // namespace

bool isMode(int mode) { return mode >= QELR_MODE_AUDIBLE && mode <= QELR_MODE_PHONE; }

bool servesRate(int mode, int rate)
{
    return isServedRate(rate) || (mode == QELR_MODE_PHONE && rate == kPhoneLineRate);
}

int engineRate(int rate) { return rate == kPhoneLineRate ? kPhoneEngineRate : rate; }

int engineWindow(int rate) { return QEL::Decoder::windowSizeForRate((float)engineRate(rate)); }

std::vector<G::ToneBand> listenedBands(int mode, int window, const CustomBand& custom)
{
    if (mode == QELR_MODE_ALL)
        return {bandOf(QELR_MODE_AUDIBLE, window, custom), bandOf(QELR_MODE_NONAUDIBLE, window, custom),
                bandOf(QELR_MODE_COMPRESSION, window, custom)};
    return {bandOf(mode, window, custom)};
}

G::ToneBand sentBand(int mode, int window, const CustomBand& custom)
{
    return bandOf(mode == QELR_MODE_ALL ? QELR_MODE_NONAUDIBLE : mode, window, custom);
}

float lowestFrequency(const G::ToneBand& band, int rate)
{
    return G::bandTone(band, 0, (float)engineRate(rate), engineWindow(rate));
}

float highestFrequency(const G::ToneBand& band, int rate)
{
    const int window = engineWindow(rate);
    // The highest tone, raised by the largest position shift.
    return G::bandTone(band, band.plan->numTones - 1, (float)engineRate(rate), window) +
           G::bandPositionShift(band, G::numFrontDoorTokens + 1, window);
}

bool bandFitsRate(const G::ToneBand& band, int rate)
{
    // A custom separation of -2 or less leaves the tones no distance, or
    // lays them downwards.
    const float lowest = lowestFrequency(band, rate), highest = highestFrequency(band, rate);
    return lowest > 0.0f && highest > lowest && highest < (float)rate / 2.0f;
}

bool bandsFitRate(const std::vector<G::ToneBand>& bands, int rate)
{
    return std::all_of(bands.begin(), bands.end(),
                       [rate](const G::ToneBand& band) { return bandFitsRate(band, rate); });
}

int heardMode(int decodingMode)
{
    switch (decodingMode) {
    case G::DECODING_MODE_AUDIBLE: return QELR_MODE_AUDIBLE;
    case G::DECODING_MODE_NONAUDIBLE: return QELR_MODE_NONAUDIBLE;
    case G::DECODING_MODE_COMPRESSION: return QELR_MODE_COMPRESSION;
    case G::DECODING_MODE_PHONE: return QELR_MODE_PHONE;
    default: return QELR_MODE_CUSTOM;
    }
}

Geometry geometryForRate(int rate)
{
    const float r = (float)rate;
    return {rate, QEL::Decoder::windowSizeForRate(r), QEL::Decoder::hopSizeForRate(r), G::samplesPerToken(r)};
}

bool isServedRate(int rate) { return rate == 48000 || rate == 44100 || rate == 22050 || rate == 11050; }

}  // namespace QELR
