// Engine queries for the Python binding, linked into the same shared object.
// Not part of the exported C surface: the core is built with hidden
// visibility and only QEL_ functions are exported.
#ifndef QELCORELIB_INTERNAL_H
#define QELCORELIB_INTERNAL_H

namespace QEL {

// The most samples one QEL_GetEncodedAudioBuffer call on this handle can
// write: the configured buffer size, or 0 when the call writes nothing (null
// handle, no encoder, a buffer size of 0 or less).
int encodedPieceCapacity(void* qelingObject);

}  // namespace QEL

#endif  // QELCORELIB_INTERNAL_H
