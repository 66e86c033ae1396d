// The harnesses' check: aborts with the failed condition and its place, so
// that libFuzzer keeps the input.
#ifndef QEL_FUZZ_CHECK_H
#define QEL_FUZZ_CHECK_H

#include <cstdio>
#include <cstdlib>

#define QEL_FUZZ_CHECK(cond)                                                              \
    do {                                                                                  \
        if (!(cond)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                 \
        }                                                                                 \
    } while (0)

#endif  // QEL_FUZZ_CHECK_H
