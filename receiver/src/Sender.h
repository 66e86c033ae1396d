// Synthesising a message for a sender: the engine's encoder of the mode's
// band, with the overlays and signature the caller asks for.
#ifndef QELR_SENDER_H
#define QELR_SENDER_H

#include <cstdint>
#include <vector>

#include "Bands.h"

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

// The samples of the message for the nine symbols of `text` into `out`;
// false for a text the format cannot carry.
bool encodeMessage(const char* text, const SendConfig& config, std::vector<float>& out);

}  // namespace QELR

#endif  // QELR_SENDER_H
