// The library's facts as one JSON text (QELR_Facts): what a binding would
// otherwise restate, read from the mode table, the header and the bands the
// engines place, and the layout of its structures as this compiler lays
// them out.
#ifndef QELR_FACTS_H
#define QELR_FACTS_H

#include <string>

namespace QELR {

// Built at the first call; throws std::bad_alloc when memory runs out.
const std::string& factsText();

}  // namespace QELR

#endif  // QELR_FACTS_H
