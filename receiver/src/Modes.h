// The receiver's modes and rates: the one table that the library's checks,
// its facts (QELR_Facts) and through them every binding read. A new mode is
// a plan row (ToneBand), a row here, its QELR_MODE enumerator and its
// documentation.
#ifndef QELR_MODES_H
#define QELR_MODES_H

#include <array>
#include <cstddef>

namespace QELR {

// What a mode is served with beyond the engine rates.
enum ModeFlag : unsigned {
    kAtLineRate = 1u,  // also a telephone line's rate
    kFastPath = 2u     // the fast path serves it, on by default
};

// The fast path: the engines of the audible band (the one plan it serves)
// decode at this rate, the input resampled, where the input is read at a
// higher engine rate. They read 44100 and 48000 Hz senders as well as at
// those rates, and farther, with a quarter of the frames at 48000 Hz and
// smaller transforms; their starts are placed about half as finely.
const int kFastRate = 22050;
// Whether the fast path serves the engines of `plan`.
bool onFastPath(int plan);

// The engine plans a receiver of a mode listens for (at most three), in a
// table of constants: nothing of the table is allocated, which a board's
// receiver in caller memory relies on.
struct Plans {
    int plan[3];
    int count;
    const int* begin() const { return plan; }
    const int* end() const { return plan + count; }
    size_t size() const { return (size_t)count; }
    int operator[](size_t i) const { return plan[i]; }
};

struct Mode {
    int number;        // its QELR_MODE
    const char* name;  // what every binding calls it
    // The engine plans (ToneBand::PlanNumber) a receiver of the mode listens
    // for, one engine each, in the order of QELR_Event.engine.
    Plans heard;
    int sent;        // the plan a sender of the mode sends
    unsigned flags;  // ModeFlag
    bool atLineRate() const { return (flags & kAtLineRate) != 0; }
    bool fastPath() const { return (flags & kFastPath) != 0; }
    // Whether its band is the caller's (the custom plan's).
    bool customBand() const;
};

// Every mode, by number.
const std::array<Mode, 6>& modeTable();
// The row of mode `number`, or null.
const Mode* findMode(int number);
// The row whose name is `name` in any case, '-' and '_' left out; or null.
const Mode* findModeNamed(const char* name);
// The mode a message heard in plan `plan` is reported as: the mode that
// listens for that plan alone.
const Mode* modeHearing(int plan);

// The rates an engine runs at (each with its own analysis window), the
// highest first.
const std::array<int, 4>& engineRates();
// "not a mode: use 2 audible, 3 nonaudible, ... or 7 phone" (static text).
const char* modeSentence();
// A telephone line's rate, served where a mode says so, and the engine rate
// a line is resampled to.
const int kPhoneLineRate = 8000;
const int kPhoneEngineRate = 11050;

// The rates a receiver takes input at: any rate no engine runs at is
// resampled inside to one that does.
const int kLowestInputRate = 8000;
const int kHighestInputRate = 384000;
// The engine rates of a family of input rates, the highest first: input at
// a rate of the family is read at the highest of them not above it, or at
// the last. A recording keeps its sender's tone plan, which differs a little
// between the families (for the phone band by more than a clock search
// reaches), so each family is read at its own engine rates.
struct RateFamily {
    int base;  // its rates are multiples of this
    int engines[3];
    int count;
    const int* begin() const { return engines; }
    const int* end() const { return engines + count; }
};
// The 44.1 kHz family (multiples of 11025 Hz), then every other rate
// (resampled to 48000 Hz).
const std::array<RateFamily, 2>& rateFamilies();
// What a rate resampled inside may hold of its band: soxr's high-quality
// filter passes up to this share of the half of the lower of the two rates.
const double kResampledPassband = 0.913;

// What a binding uses when its caller names no mode or rate, and what
// QELR_Default... fill beyond the custom band (CustomBand's defaults).
struct Defaults {
    const char* sendMode;
    const char* listenMode;
    int rate;
    double maxDrift;      // sender clocks searched: within 1 -+ this
    float randomNotesDb;  // the level of random notes
};
const Defaults kDefaults = {"audible", "all", 48000, 0.02, 0.0f};

}  // namespace QELR

#endif  // QELR_MODES_H
