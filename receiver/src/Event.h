// What a receiver decided, on the input's timeline (see QELR_Event).
#ifndef QELR_EVENT_H
#define QELR_EVENT_H

#include <cstdint>

namespace QELR {

enum class EventKind { Start = 1, Token = 2, Message = 3, Heard = 4 };

struct Event {
    EventKind kind = EventKind::Start;
    int64_t at = 0;
    int64_t start = 0;
    int position = 0;
    int token = 0;
    char text[10] = {};
    bool ok = false;
    int repaired = 0;  // of a message: symbols its correction changed
    float confidence = 0.0f;
    float errorConfidence = 0.0f;
    float noiseDb = 0.0f;
    float volumeDb = 0.0f;
    int mode = 0;
    double drift = 1.0;
    int engine = 0;
};

}  // namespace QELR

#endif  // QELR_EVENT_H
