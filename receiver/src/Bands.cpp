#include "Bands.h"

#include <algorithm>
#include <cmath>

#include "Decoder.h"
#include "Globals.h"
#include "QelReceiver.h"
#include "StartDetector.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

QEL::ToneBand bandOf(int plan, int window, const CustomBand& custom)
{
    if (QEL::ToneBand::plan(plan).custom) return QEL::ToneBand::custom(custom.base, custom.separation, window);
    return QEL::ToneBand::ofPlan(plan, window);
}

}  // namespace

bool isMode(int mode) { return findMode(mode) != nullptr; }

bool servesRate(int mode, int rate)
{
    const Mode* row = findMode(mode);
    return row && (isServedRate(rate) || (row->atLineRate() && rate == kPhoneLineRate));
}

bool receivesRate(int rate) { return rate >= kLowestInputRate && rate <= kHighestInputRate; }

int engineRate(int rate)
{
    if (rate == kPhoneLineRate) return kPhoneEngineRate;
    if (isServedRate(rate)) return rate;
    // The last family takes every rate.
    const std::vector<RateFamily>& families = rateFamilies();
    const RateFamily& family =
        *std::find_if(families.begin(), families.end() - 1, [rate](const RateFamily& f) { return rate % f.base == 0; });
    const auto notAbove =
        std::find_if(family.engines.begin(), family.engines.end(), [rate](int e) { return e <= rate; });
    return notAbove != family.engines.end() ? *notAbove : family.engines.back();
}

int engineWindow(int rate) { return QEL::Decoder::windowSizeForRate((float)engineRate(rate)); }

std::vector<QEL::ToneBand> listenedBands(int mode, int window, const CustomBand& custom)
{
    std::vector<QEL::ToneBand> bands;
    if (const Mode* row = findMode(mode))
        for (int plan : row->heard) bands.push_back(bandOf(plan, window, custom));
    return bands;
}

std::vector<int> listenedPlans(int mode, int rate, const CustomBand& custom)
{
    std::vector<int> plans;
    const int window = engineWindow(rate);
    if (const Mode* row = findMode(mode))
        for (int plan : row->heard)
            if (bandsFitRate({bandOf(plan, window, custom)}, rate)) plans.push_back(plan);
    return plans;
}

std::vector<QEL::ToneBand> bandsOf(const std::vector<int>& plans, int window, const CustomBand& custom)
{
    std::vector<QEL::ToneBand> bands;
    for (int plan : plans) bands.push_back(bandOf(plan, window, custom));
    return bands;
}

int lowestRateCarrying(int plan, const CustomBand& custom)
{
    // No rate below twice the lowest top the band has at an engine rate
    // carries it.
    float top = INFINITY;
    for (int rate : engineRates())
        top = std::min(top, highestFrequency(bandOf(plan, engineWindow(rate), custom), rate));
    for (int rate = std::max(kLowestInputRate, (int)(2.0f * top)); rate <= kHighestInputRate; ++rate)
        if (bandsFitRate({bandOf(plan, engineWindow(rate), custom)}, rate)) return rate;
    return 0;
}

QEL::ToneBand sentBand(int mode, int window, const CustomBand& custom)
{
    const Mode* row = findMode(mode);
    return bandOf(row ? row->sent : QEL::ToneBand::CustomPlan, window, custom);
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

Span bandSpan(int mode, int rate, const CustomBand& custom)
{
    Span span = {INFINITY, -INFINITY};
    for (const QEL::ToneBand& band : listenedBands(mode, engineWindow(rate), custom)) {
        span.lowest = std::min(span.lowest, lowestFrequency(band, rate));
        span.highest = std::max(span.highest, highestFrequency(band, rate));
    }
    return span;
}

bool bandsFitRate(const std::vector<QEL::ToneBand>& bands, int rate)
{
    // A custom separation of -2 or less leaves the tones no distance, or
    // lays them downwards. Input resampled inside holds what the resampler
    // passes of the lower rate's band.
    const int engine = engineRate(rate);
    const double lowestHeard = StartDetector::lowestStartTone(engine);
    const float limit =
        engine == rate ? (float)rate / 2.0f : (float)(kResampledPassband * std::min(rate, engine) / 2.0);
    return std::all_of(bands.begin(), bands.end(), [rate, lowestHeard, limit](const QEL::ToneBand& band) {
        const float lowest = lowestFrequency(band, rate), highest = highestFrequency(band, rate);
        return lowest >= lowestHeard && highest > lowest && highest < limit;
    });
}

int heardMode(int decodingMode)
{
    // Every plan is some mode's alone; a number beyond them reads the custom
    // plan, as the engine's plan table does.
    return modeHearing(QEL::ToneBand::plan(decodingMode).number)->number;
}

Geometry geometryForRate(int rate)
{
    const float r = (float)rate;
    return {rate, QEL::Decoder::windowSizeForRate(r), QEL::Decoder::hopSizeForRate(r), G::samplesPerToken(r)};
}

bool isServedRate(int rate)
{
    const std::vector<int>& rates = engineRates();
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

std::vector<int> ratesOf(const Mode& mode)
{
    std::vector<int> rates = engineRates();
    if (mode.atLineRate()) rates.push_back(kPhoneLineRate);
    return rates;
}

bool carries(int mode, int rate, const CustomBand& custom)
{
    return bandsFitRate(listenedBands(mode, engineWindow(rate), custom), rate);
}

}  // namespace QELR
