/*
 * Replaces the C allocation functions with versions that can fail one chosen call. Each entry
 * point passes its return address to a shared check, which counts the call and either refuses it
 * or lets it go on to the real allocator. Calls made from libsoxr's code are tallied apart and let
 * through. The control functions set the atomics that this check reads. Blocks come from the real
 * allocator, so its own free releases them.
 */
#include "failing_allocator.h"

#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The allocators handed to: AddressSanitizer's where its runtime is linked
// in (its interceptors keep these names), else the C library's own. This
// file is not instrumented, so the choice is made when it runs.
extern "C" {
void* __interceptor_malloc(size_t) __attribute__((weak));
void* __interceptor_calloc(size_t, size_t) __attribute__((weak));
void* __interceptor_realloc(void*, size_t) __attribute__((weak));
void* __interceptor_memalign(size_t, size_t) __attribute__((weak));
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
// A weak symbol that nothing defines has a null address, which selects the C library's function.
#define QEL_REAL(name) (__interceptor_##name ? __interceptor_##name : __libc_##name)

namespace {

std::atomic<bool> gArmed{false};   // counting now
std::atomic<bool> gActive{false};  // between arm() and disarm()
std::atomic<bool> gFailed{false};
std::atomic<long> gFailAt{0};
std::atomic<long> gCounted{0};
std::atomic<long> gSkipped{0};
// Where libsoxr's code lies.
uintptr_t gSoxrBegin = 0, gSoxrEnd = 0;

int findSoxr(dl_phdr_info* info, size_t, void*)
{
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libsoxr")) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD) continue;
        const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (!gSoxrBegin || begin < gSoxrBegin) gSoxrBegin = begin;
        if (begin + segment.p_memsz > gSoxrEnd) gSoxrEnd = begin + segment.p_memsz;
    }
    // A nonzero result ends dl_iterate_phdr's walk.
    return 1;
}

// Whether the allocation called from `caller` is to fail.
bool fails(const void* caller)
{
    if (!gArmed.load(std::memory_order_relaxed)) return false;
    const uintptr_t at = (uintptr_t)caller;
    // While libsoxr has not been found both bounds are 0, so no address matches.
    if (at >= gSoxrBegin && at < gSoxrEnd) {
        ++gSkipped;
        return false;
    }
    // Equality makes the failure happen once: with 3 armed, calls 1 and 2 pass, 3 fails and 4
    // passes. The count starts at 1, so 0 never matches.
    if (++gCounted != gFailAt.load()) return false;
    gFailed = true;
    errno = ENOMEM;
    return true;
}

void* allocate(size_t size, const void* caller) { return fails(caller) ? nullptr : QEL_REAL(malloc)(size); }

void* allocateAligned(size_t alignment, size_t size, const void* caller)
{
    return fails(caller) ? nullptr : QEL_REAL(memalign)(alignment, size);
}

}  // namespace

namespace failing_allocator {

void arm(long n)
{
    if (!gSoxrEnd) dl_iterate_phdr(findSoxr, nullptr);
    gCounted = 0;
    gSkipped = 0;
    gFailed = false;
    gFailAt = n;
    gActive = true;
    // Set last, so that counting starts with the counters already reset.
    gArmed = true;
}

long disarm()
{
    gActive = false;
    gArmed = false;
    return gCounted;
}

void pause() { gArmed = false; }

// Outside an arm this leaves counting off.
void resume() { gArmed = gActive.load(); }

bool failed() { return gFailed; }

// The null caller lies outside libsoxr's range, so the call is counted.
bool fails() { return ::fails(nullptr); }

long skipped() { return gSkipped; }

}  // namespace failing_allocator

// Must expand in the exported function itself; in a helper it would give an address in this file.
#define QEL_CALLER __builtin_return_address(0)

extern "C" {

void* malloc(size_t size) { return allocate(size, QEL_CALLER); }

void* calloc(size_t count, size_t size) { return fails(QEL_CALLER) ? nullptr : QEL_REAL(calloc)(count, size); }

void* realloc(void* p, size_t size) { return fails(QEL_CALLER) ? nullptr : QEL_REAL(realloc)(p, size); }

void* memalign(size_t alignment, size_t size) { return allocateAligned(alignment, size, QEL_CALLER); }

void* aligned_alloc(size_t alignment, size_t size) { return allocateAligned(alignment, size, QEL_CALLER); }

int posix_memalign(void** out, size_t alignment, size_t size)
{
    void* p = allocateAligned(alignment, size, QEL_CALLER);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
