/*
 * Answers which tone bands a mode hears or sends, and which sampling rates carry them. An input
 * rate is first mapped to the rate its engines run at, which gives the analysis window; the bands
 * are built for that window, and their lowest and highest frequencies are held against what the
 * input can carry. Only rateSentence keeps state, a text built on first use; the rest computes its
 * answer anew from the mode table, the rate families and the custom settings passed in.
 */
#include "Bands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "Decoder.h"
#include "Globals.h"
#include "QelReceiver.h"
#include "StartDetector.h"

namespace QELR {

namespace G = QEL::Globals;

namespace {

// The custom settings count only for the custom plan; a built-in plan ignores them, so callers may
// pass any CustomBand with it.
QEL::ToneBand bandOf(int plan, int window, const CustomBand& custom)
{
    if (QEL::ToneBand::plan(plan).custom) return QEL::ToneBand::custom(custom.base, custom.separation, window);
    return QEL::ToneBand::ofPlan(plan, window);
}

}  // namespace

bool isMode(int mode) { return findMode(mode) != nullptr; }

// False at every rate for a number that is no mode, as there is no row to ask.
bool servesRate(int mode, int rate)
{
    const Mode* row = findMode(mode);
    return row && (isServedRate(rate) || (row->atLineRate() && rate == kPhoneLineRate));
}

bool receivesRate(int rate) { return rate >= kLowestInputRate && rate <= kHighestInputRate; }

// The order of the tests matters: the phone line's rate has its own engine rate and must not reach
// the family search. A family's first entry not above the rate is taken, so input is resampled
// downwards where it can be; a rate below all entries gets the last one and is resampled upwards.
int engineRate(int rate)
{
    if (rate == kPhoneLineRate) return kPhoneEngineRate;
    if (isServedRate(rate)) return rate;
    // The last family takes every rate.
    const auto& families = rateFamilies();
    // The search stops one short of the end, so that finding no divisor yields the last family and
    // not the end iterator. A base of 8000, for instance, would claim 32000 but not 44100.
    const RateFamily& family =
        *std::find_if(families.begin(), families.end() - 1, [rate](const RateFamily& f) { return rate % f.base == 0; });
    const int* notAbove = std::find_if(family.begin(), family.end(), [rate](int e) { return e <= rate; });
    return notAbove != family.end() ? *notAbove : *(family.end() - 1);
}

int engineWindow(int rate) { return QEL::Decoder::windowSizeForRate((float)engineRate(rate)); }

// Empty for a number that is no mode.
std::vector<QEL::ToneBand> listenedBands(int mode, int window, const CustomBand& custom)
{
    std::vector<QEL::ToneBand> bands;
    if (const Mode* row = findMode(mode))
        for (int plan : row->heard) bands.push_back(bandOf(plan, window, custom));
    return bands;
}

// Unlike carries, which wants every band to fit, this drops the bands that do not, so a mode
// hearing several may still be usable in part.
std::vector<int> listenedPlans(int mode, int rate, const CustomBand& custom)
{
    std::vector<int> plans;
    const int window = engineWindow(rate);
    if (const Mode* row = findMode(mode))
        for (int plan : row->heard)
            if (bandFitsRate(bandOf(plan, window, custom), rate)) plans.push_back(plan);
    return plans;
}

std::vector<QEL::ToneBand> bandsOf(const std::vector<int>& plans, int window, const CustomBand& custom)
{
    std::vector<QEL::ToneBand> bands;
    for (int plan : plans) bands.push_back(bandOf(plan, window, custom));
    return bands;
}

// The scan goes up in steps of 1 Hz and rebuilds the band each time, as engine rate and window
// change with the input rate. A higher rate than the one found need not fit too: just above an
// engine's own rate the resampler's narrower limit applies.
int lowestRateCarrying(int plan, const CustomBand& custom)
{
    // No rate below twice the lowest top the band has at an engine rate
    // carries it.
    float top = INFINITY;
    for (int rate : engineRates())
        top = std::min(top, highestFrequency(bandOf(plan, engineWindow(rate), custom), rate));
    // Rounding down only starts the scan a little early, since each rate is still tested in full.
    // A lowest top of 3000 Hz starts it at 6000 Hz, or at kLowestInputRate if that is higher.
    for (int rate = std::max(kLowestInputRate, (int)(2.0f * top)); rate <= kHighestInputRate; ++rate)
        if (bandFitsRate(bandOf(plan, engineWindow(rate), custom), rate)) return rate;
    return 0;
}

const char* rateSentence()
{
    // Written once into static text, with no heap; builds for caller
    // memory, whose RAM is the receiver's, leave it out.
    static char sentence[512];
    if (sentence[0]) return sentence;
    // Put together aside and copied when finished, because the first character of the static text
    // marks it as ready.
    char text[sizeof sentence];
    int at = std::snprintf(text, sizeof text,
                           "the mode cannot be heard or sent at this sampling rate: receivers take %d to %d Hz where "
                           "it carries the band (",
                           kLowestInputRate, kHighestInputRate);
    const char* separator = "";
    for (const Mode& mode : modeTable()) {
        // A mode that hears several bands would repeat those of others, and a custom band has no
        // lowest rate of its own.
        if (mode.heard.size() != 1 || mode.customBand()) continue;
        at += std::snprintf(text + at, sizeof text - (size_t)at, "%sthe %s band needs %d Hz or more", separator,
                            mode.name, lowestRateCarrying(mode.heard[0], CustomBand{}));
        separator = ", ";
    }
    at += std::snprintf(text + at, sizeof text - (size_t)at, "), senders");
    // The first rate follows the word with a space, the later ones with a comma: "senders A, B, C
    // Hz".
    separator = " ";
    for (int rate : engineRates()) {
        at += std::snprintf(text + at, sizeof text - (size_t)at, "%s%d", separator, rate);
        separator = ", ";
    }
    at += std::snprintf(text + at, sizeof text - (size_t)at, " Hz");
    for (const Mode& mode : modeTable())
        if (mode.atLineRate())
            at += std::snprintf(text + at, sizeof text - (size_t)at, " and %d Hz for the %s mode", kPhoneLineRate,
                                mode.name);
    std::snprintf(text + at, sizeof text - (size_t)at, " where the band fits");
    std::memcpy(sentence, text, sizeof sentence);
    return sentence;
}

// A number that is no mode falls back to the custom plan.
QEL::ToneBand sentBand(int mode, int window, const CustomBand& custom)
{
    const Mode* row = findMode(mode);
    return bandOf(row ? row->sent : QEL::ToneBand::CustomPlan, window, custom);
}

// Tones are placed by the engine's rate and window, not the input's. Position shifts count only
// towards the highest frequency, so tone 0 is taken unshifted.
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
    // Starts inside out, so that the first band sets both ends; with no band it stays that way,
    // lowest above highest.
    Span span = {INFINITY, -INFINITY};
    for (const QEL::ToneBand& band : listenedBands(mode, engineWindow(rate), custom)) {
        span.lowest = std::min(span.lowest, lowestFrequency(band, rate));
        span.highest = std::max(span.highest, highestFrequency(band, rate));
    }
    return span;
}

bool bandFitsRate(const QEL::ToneBand& band, int rate)
{
    // A custom separation of -2 or less leaves the tones no distance, or
    // lays them downwards. Input resampled inside holds what the resampler
    // passes of the lower rate's band.
    const int engine = engineRate(rate);
    const double lowestHeard = StartDetector::lowestStartTone(engine);
    // Resampling loses what lies above half of the lower rate, whichever side that is. Input at
    // 20000 Hz on an engine at 16000 Hz would be held to kResampledPassband times 8000 Hz, not to
    // 10000 Hz.
    const float limit =
        engine == rate ? (float)rate / 2.0f : (float)(kResampledPassband * std::min(rate, engine) / 2.0);
    const float lowest = lowestFrequency(band, rate), highest = highestFrequency(band, rate);
    return lowest >= lowestHeard && highest > lowest && highest < limit;
}

// True for an empty list, which is also what listenedBands gives for a number that is no mode.
bool bandsFitRate(const std::vector<QEL::ToneBand>& bands, int rate)
{
    return std::all_of(bands.begin(), bands.end(),
                       [rate](const QEL::ToneBand& band) { return bandFitsRate(band, rate); });
}

int heardMode(int decodingMode)
{
    // Every plan is some mode's alone; a number beyond them reads the custom
    // plan, as the engine's plan table does.
    return modeHearing(QEL::ToneBand::plan(decodingMode).number)->number;
}

// Taken at `rate` itself, without the mapping of engineRate: for input that is resampled, the
// engines' frames are those of engineRate(rate).
Geometry geometryForRate(int rate)
{
    const float r = (float)rate;
    return {rate, QEL::Decoder::windowSizeForRate(r), QEL::Decoder::hopSizeForRate(r), G::samplesPerToken(r)};
}

bool isServedRate(int rate)
{
    const auto& rates = engineRates();
    return std::find(rates.begin(), rates.end(), rate) != rates.end();
}

// Lists the same rates that servesRate accepts for the mode, the phone line's last.
std::vector<int> ratesOf(const Mode& mode)
{
    std::vector<int> rates(engineRates().begin(), engineRates().end());
    if (mode.atLineRate()) rates.push_back(kPhoneLineRate);
    return rates;
}

bool carries(int mode, int rate, const CustomBand& custom)
{
    return bandsFitRate(listenedBands(mode, engineWindow(rate), custom), rate);
}

}  // namespace QELR
