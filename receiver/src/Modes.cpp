#include "Modes.h"

#include <cctype>
#include <cstdio>

#include "QelReceiver.h"
#include "ToneBand.h"

namespace QELR {

namespace {

using QEL::ToneBand;

// Whether `name` reads as `wanted` in any case, '-' and '_' left out.
bool sameName(const char* name, const char* wanted)
{
    for (;; ++name) {
        if (*name == '-' || *name == '_') continue;
        if (std::tolower((unsigned char)*name) != *wanted) return false;
        if (!*wanted++) return true;
    }
}

}  // namespace

const std::array<Mode, 6>& modeTable()
{
    static const std::array<Mode, 6> table = {{
        {QELR_MODE_AUDIBLE, "audible", {{ToneBand::AudiblePlan}, 1}, ToneBand::AudiblePlan, kFastPath},
        {QELR_MODE_NONAUDIBLE, "nonaudible", {{ToneBand::NonAudiblePlan}, 1}, ToneBand::NonAudiblePlan, 0},
        {QELR_MODE_COMPRESSION, "compression", {{ToneBand::CompressionPlan}, 1}, ToneBand::CompressionPlan, 0},
        // Sends in the non-audible band, which few rooms disturb.
        {QELR_MODE_ALL,
         "all",
         {{ToneBand::AudiblePlan, ToneBand::NonAudiblePlan, ToneBand::CompressionPlan}, 3},
         ToneBand::NonAudiblePlan,
         kFastPath},
        {QELR_MODE_CUSTOM, "custom", {{ToneBand::CustomPlan}, 1}, ToneBand::CustomPlan, 0},
        {QELR_MODE_PHONE, "phone", {{ToneBand::PhonePlan}, 1}, ToneBand::PhonePlan, kAtLineRate},
    }};
    return table;
}

bool onFastPath(int plan) { return plan == ToneBand::AudiblePlan; }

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
    for (const Mode& mode : modeTable())
        if (sameName(name, mode.name)) return &mode;
    return nullptr;
}

const Mode* modeHearing(int plan)
{
    for (const Mode& mode : modeTable())
        if (mode.heard.size() == 1 && mode.heard[0] == plan) return &mode;
    return nullptr;
}

const std::array<int, 4>& engineRates()
{
    static const std::array<int, 4> rates = {48000, 44100, 22050, 11050};
    return rates;
}

const std::array<RateFamily, 2>& rateFamilies()
{
    // Measured with bench/input_rates.py: a 48 kHz family recording
    // (16000, 24000, 32000, 96000 Hz...) is read best at 48000 Hz, whose
    // plan its sender used; 11025 Hz reads as well at 11050 Hz as at the
    // higher rates, at a fraction of the work.
    static const std::array<RateFamily, 2> families = {{
        {11025, {44100, 22050, kPhoneEngineRate}, 3},
        {1, {48000}, 1},
    }};
    return families;
}

const char* modeSentence()
{
    // Written once into static text, with no heap.
    static char sentence[160];
    if (!sentence[0]) {
        const std::array<Mode, 6>& modes = modeTable();
        int at = std::snprintf(sentence, sizeof sentence, "not a mode: use");
        for (size_t i = 0; i < modes.size(); ++i)
            at += std::snprintf(sentence + at, sizeof sentence - (size_t)at, "%s%d %s",
                                i == 0 ? " " : (i + 1 == modes.size() ? " or " : ", "), modes[i].number, modes[i].name);
    }
    return sentence;
}

}  // namespace QELR
