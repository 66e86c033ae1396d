// The public structures that carry their size: the defaults of the option
// structures, and the copies in and out that read and write no byte beyond
// what the caller's structure holds, whichever release it was built with.
#ifndef QELR_SIZED_H
#define QELR_SIZED_H

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Bands.h"
#include "Modes.h"
#include "QelReceiver.h"

namespace QELR {

// Where the structures of the first release with a size end: a caller's is
// at least this long, later fields being appended.
const size_t kFirstOptionsSize = offsetof(QELR_Options, report_heard) + sizeof(int);
const size_t kFirstEncodeOptionsSize = offsetof(QELR_EncodeOptions, custom_separation) + sizeof(int);
const size_t kFirstEventSize = offsetof(QELR_Event, engine) + sizeof(int);

inline QELR_Options defaultOptions()
{
    QELR_Options options{};
    options.size = sizeof options;
    options.max_drift = kDefaults.maxDrift;
    options.fast = -1;
    options.custom_base = CustomBand().base;
    options.custom_separation = CustomBand().separation;
    options.report_heard = 0;
    return options;
}

inline QELR_EncodeOptions defaultEncodeOptions()
{
    const QELR_Options receiving = defaultOptions();
    QELR_EncodeOptions options{};
    options.size = sizeof options;
    options.random_notes_db = kDefaults.randomNotesDb;
    options.custom_base = receiving.custom_base;
    options.custom_separation = receiving.custom_separation;
    return options;
}

// Writes `ours` into the caller's structure at `out`, `size` bytes long:
// the fields it shares with ours, and 0 in those it has beyond them.
template <typename T>
void writeSized(const T& ours, void* out, size_t size)
{
    const size_t shared = std::min(size, sizeof ours);
    std::memcpy(out, &ours, shared);
    std::memset((char*)out + shared, 0, size - shared);
}

// Fills the caller's options structure, `size` bytes long, with `defaults`
// and that size.
template <typename T>
int fillDefaults(T* options, size_t size, size_t firstSize, T defaults)
{
    if (!options || size < firstSize) return QELR_ERROR_ARGUMENT;
    defaults.size = size;
    writeSized(defaults, options, size);
    return QELR_OK;
}

// The caller's structure `given` laid over `defaults` (its fields that ours
// has; ours beyond its size keep their defaults); false for a size that no
// such structure has.
template <typename T>
bool readSized(const T* given, size_t firstSize, T& defaults)
{
    if (!given) return true;
    if (given->size < firstSize) return false;
    std::memcpy(&defaults, given, std::min(given->size, sizeof defaults));
    defaults.size = sizeof defaults;
    return true;
}

}  // namespace QELR

#endif  // QELR_SIZED_H
