#include "Modes.h"

#include <cctype>
#include <string>

#include "QelReceiver.h"
#include "ToneBand.h"

namespace QELR {

namespace {

using QEL::ToneBand;

// A name as the lookup reads it: lower case, without '-' and '_'.
std::string folded(const char* name)
{
    std::string out;
    for (const char* c = name; *c; ++c)
        if (*c != '-' && *c != '_') out += (char)std::tolower((unsigned char)*c);
    return out;
}

}  // namespace

const std::vector<Mode>& modeTable()
{
    static const std::vector<Mode> table = {
        {QELR_MODE_AUDIBLE, "audible", {ToneBand::AudiblePlan}, ToneBand::AudiblePlan, kFastPath},
        {QELR_MODE_NONAUDIBLE, "nonaudible", {ToneBand::NonAudiblePlan}, ToneBand::NonAudiblePlan, 0},
        {QELR_MODE_COMPRESSION, "compression", {ToneBand::CompressionPlan}, ToneBand::CompressionPlan, 0},
        // Sends in the non-audible band, which few rooms disturb.
        {QELR_MODE_ALL,
         "all",
         {ToneBand::AudiblePlan, ToneBand::NonAudiblePlan, ToneBand::CompressionPlan},
         ToneBand::NonAudiblePlan,
         0},
        {QELR_MODE_CUSTOM, "custom", {ToneBand::CustomPlan}, ToneBand::CustomPlan, 0},
        {QELR_MODE_PHONE, "phone", {ToneBand::PhonePlan}, ToneBand::PhonePlan, kAtLineRate},
    };
    return table;
}

bool Mode::customBand() const { return ToneBand::plan(sent).custom; }

const Mode* findMode(int number)
{
    for (const Mode& mode : modeTable())
        if (mode.number == number) return &mode;
    return nullptr;
}

const Mode* findModeNamed(const char* name)
{
    if (!name) return nullptr;
    const std::string wanted = folded(name);
    for (const Mode& mode : modeTable())
        if (wanted == mode.name) return &mode;
    return nullptr;
}

const Mode* modeHearing(int plan)
{
    for (const Mode& mode : modeTable())
        if (mode.heard.size() == 1 && mode.heard[0] == plan) return &mode;
    return nullptr;
}

const std::vector<int>& engineRates()
{
    static const std::vector<int> rates = {48000, 44100, 22050, 11050};
    return rates;
}

const std::vector<RateFamily>& rateFamilies()
{
    // Measured with bench/input_rates.py: a 48 kHz family recording
    // (16000, 24000, 32000, 96000 Hz...) is read best at 48000 Hz, whose
    // plan its sender used; 11025 Hz reads as well at 11050 Hz as at the
    // higher rates, at a fraction of the work.
    static const std::vector<RateFamily> families = {
        {11025, {44100, 22050, kPhoneEngineRate}},
        {1, {48000}},
    };
    return families;
}

}  // namespace QELR
