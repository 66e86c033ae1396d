// Synthesising a message for a sender: the engine's encoder of the mode's
// band, with the overlays and signature the caller asks for.
#ifndef QELR_SENDER_H
#define QELR_SENDER_H

#include <vector>

#include "SendConfig.h"

namespace QELR {

// The samples of the message for the nine symbols of `text` into `out`;
// false for a text the format cannot carry.
bool encodeMessage(const char* text, const SendConfig& config, std::vector<float>& out);

}  // namespace QELR

#endif  // QELR_SENDER_H
