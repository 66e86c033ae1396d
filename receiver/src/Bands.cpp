#include "Bands.h"

#include <algorithm>

#include "Decoder.h"
#include "Globals.h"
#include "QelReceiver.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// The engine's plan number of each built-in mode.
int planOf(int mode)
{
    switch (mode) {
    case QELR_MODE_AUDIBLE: return QEL::ToneBand::AudiblePlan;
    case QELR_MODE_COMPRESSION: return QEL::ToneBand::CompressionPlan;
    case QELR_MODE_PHONE: return QEL::ToneBand::PhonePlan;
    default: return QEL::ToneBand::NonAudiblePlan;
    }
}

QEL::ToneBand bandOf(int mode, int window, const CustomBand& custom)
{
    if (mode == QELR_MODE_CUSTOM) return QEL::ToneBand::custom(custom.base, custom.separation, window);
    return QEL::ToneBand::ofPlan(planOf(mode), window);
}

}  // namespace

bool isMode(int mode) { return mode >= QELR_MODE_AUDIBLE && mode <= QELR_MODE_PHONE; }

bool servesRate(int mode, int rate)
{
    return isServedRate(rate) || (mode == QELR_MODE_PHONE && rate == kPhoneLineRate);
}

int engineRate(int rate) { return rate == kPhoneLineRate ? kPhoneEngineRate : rate; }

int engineWindow(int rate) { return QEL::Decoder::windowSizeForRate((float)engineRate(rate)); }

std::vector<QEL::ToneBand> listenedBands(int mode, int window, const CustomBand& custom)
{
    if (mode == QELR_MODE_ALL)
        return {bandOf(QELR_MODE_AUDIBLE, window, custom), bandOf(QELR_MODE_NONAUDIBLE, window, custom),
                bandOf(QELR_MODE_COMPRESSION, window, custom)};
    return {bandOf(mode, window, custom)};
}

QEL::ToneBand sentBand(int mode, int window, const CustomBand& custom)
{
    return bandOf(mode == QELR_MODE_ALL ? QELR_MODE_NONAUDIBLE : mode, window, custom);
}

float lowestFrequency(const QEL::ToneBand& band, int rate)
{
    return band.tone(0, (float)engineRate(rate), engineWindow(rate));
}

float highestFrequency(const QEL::ToneBand& band, int rate)
{
    const int window = engineWindow(rate);
    // The highest tone, raised by the largest position shift.
    return band.tone(band.row().numTones - 1, (float)engineRate(rate), window) +
           band.positionShift(QEL::ToneBand::unshiftedPositions + 1, window);
}

bool bandFitsRate(const QEL::ToneBand& band, int rate)
{
    // A custom separation of -2 or less leaves the tones no distance, or
    // lays them downwards.
    const float lowest = lowestFrequency(band, rate), highest = highestFrequency(band, rate);
    return lowest > 0.0f && highest > lowest && highest < (float)rate / 2.0f;
}

bool bandsFitRate(const std::vector<QEL::ToneBand>& bands, int rate)
{
    return std::all_of(bands.begin(), bands.end(),
                       [rate](const QEL::ToneBand& band) { return bandFitsRate(band, rate); });
}

int heardMode(int decodingMode)
{
    switch (decodingMode) {
    case QEL::ToneBand::AudiblePlan: return QELR_MODE_AUDIBLE;
    case QEL::ToneBand::NonAudiblePlan: return QELR_MODE_NONAUDIBLE;
    case QEL::ToneBand::CompressionPlan: return QELR_MODE_COMPRESSION;
    case QEL::ToneBand::PhonePlan: return QELR_MODE_PHONE;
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
