// The tone bands of the receiver's modes, and the frame geometry of the
// engines at a rate: the engine's own rules, read in one place.
#ifndef QELR_BANDS_H
#define QELR_BANDS_H

#include <vector>

#include "Modes.h"
#include "ToneBand.h"

namespace QELR {

// A custom band: its lowest tone near `base` Hz, its separation setting.
struct CustomBand {
    float base = 12000.0f;
    int separation = 1;
};

// Whether `mode` is a QELR_MODE.
bool isMode(int mode);
// Whether `mode` is sent and heard at `rate` Hz: every mode at the rates an
// engine serves, a mode that says so also at a phone line's rate.
bool servesRate(int mode, int rate);
// Whether a receiver takes input at `rate` Hz.
bool receivesRate(int rate);
// The rate the engines of a stream at `rate` Hz run at: the rate itself
// where an engine runs at it, for a phone line the engine rate its samples
// are resampled to and from, for any other rate its family's (rateFamilies).
int engineRate(int rate);
// The analysis window of those engines.
int engineWindow(int rate);
// The bands a receiver of `mode` listens for, at an analysis window of
// `window` samples.
std::vector<QEL::ToneBand> listenedBands(int mode, int window, const CustomBand& custom);
// The plans of those bands that `rate` carries, in the mode's order: what a
// receiver of the mode at `rate` listens for.
std::vector<int> listenedPlans(int mode, int rate, const CustomBand& custom);
// The bands of `plans` at an analysis window of `window` samples.
std::vector<QEL::ToneBand> bandsOf(const std::vector<int>& plans, int window, const CustomBand& custom);
// The lowest input rate that carries the band of `plan`, or 0 for none.
int lowestRateCarrying(int plan, const CustomBand& custom);
// "the mode cannot be heard or sent at this sampling rate: receivers take
// ... (the audible band needs ... Hz or more, ...), senders ...": the input
// range, the lowest rate of every built-in band and the rates sent at
// (static text).
const char* rateSentence();
// The band a sender of `mode` sends in (the all-modes sender: non-audible).
QEL::ToneBand sentBand(int mode, int window, const CustomBand& custom);
// Whether every tone of `bands`, shifted as far as a message shifts them,
// lies where the receiver at `rate` hears it: from the lowest tone its start
// detector hears to below half of `rate` (resampled inside: to within the
// resampler's passband of the lower rate's half).
bool bandsFitRate(const std::vector<QEL::ToneBand>& bands, int rate);
bool bandFitsRate(const QEL::ToneBand& band, int rate);
// The lowest tone and the highest frequency a message of `band` holds at
// `rate` (its tones as the engines at engineRate(rate) place them), Hz.
float lowestFrequency(const QEL::ToneBand& band, int rate);
float highestFrequency(const QEL::ToneBand& band, int rate);
// The lowest and highest of those over the bands a receiver of `mode`
// listens for.
struct Span {
    float lowest;
    float highest;
};
Span bandSpan(int mode, int rate, const CustomBand& custom);
// The QELR_MODE of a plan the engine reports (a DECODING_MODE).
int heardMode(int decodingMode);

// Frame geometry of the engines at one rate.
struct Geometry {
    int rate;
    int window;  // samples per analysis frame
    int hop;     // samples between frame starts
    int token;   // samples per token
    int message() const { return 20 * token; }
};
Geometry geometryForRate(int rate);

// The rates an engine serves.
bool isServedRate(int rate);
// The rates `mode` may be used at: the engine rates, and a telephone line's
// where the mode says so.
std::vector<int> ratesOf(const Mode& mode);
// Whether `rate` carries every band a receiver of `mode` listens for.
bool carries(int mode, int rate, const CustomBand& custom);

}  // namespace QELR

#endif  // QELR_BANDS_H
