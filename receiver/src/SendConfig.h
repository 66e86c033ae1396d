// What a sender is asked for, checked once for every way of sending.
#ifndef QELR_SENDCONFIG_H
#define QELR_SENDCONFIG_H

#include <cstdint>

#include "Bands.h"
#include "QelReceiver.h"

namespace QELR {

struct SendConfig {
    int mode = 0;
    int rate = 0;
    CustomBand custom;
    const char* melody = nullptr;
    bool randomNotes = false;
    float randomNotesDb = 0.0f;
    const float* signature = nullptr;
    int64_t signatureSize = 0;
};

// Whether `text` is QELR_MESSAGE_SYMBOLS symbols of the alphabet.
bool isMessageText(const char* text);
// The configuration of sending `text` in `mode` at `rate` with `options`,
// or a QELR_RESULT.
int configureSend(const char* text, int mode, int rate, const QELR_EncodeOptions& options, SendConfig& config);

}  // namespace QELR

#endif  // QELR_SENDCONFIG_H
