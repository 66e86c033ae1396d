// Builds for caller memory (QELR_CALLER_MEMORY, the board's): the global
// operator new and delete serve the arena of the receiver whose call is
// running, and the heap (malloc) outside such calls, so that the engine's
// and the receiver's containers need no allocator of their own. A block is
// returned to the arena that holds it.
#if QELR_CALLER_MEMORY

#include <cstdlib>
#include <new>

#include "Arena.h"

namespace QELR {

namespace {

// One call runs at a time on the board; a scope restores the one it
// interrupted (an interrupt's call on another receiver nests).
Arena* gCurrent = nullptr;
#if !__cpp_exceptions
Recovery* gRecovery = nullptr;
#endif

void* allocate(size_t size)
{
    void* block = gCurrent ? gCurrent->allocate(size) : std::malloc(size ? size : 1);
    if (!block) allocationFailed();
    return block;
}

void release(void* block)
{
    if (gCurrent && gCurrent->owns(block))
        gCurrent->deallocate(block);
    else
        std::free(block);
}

}  // namespace

Arena* Arena::current() { return gCurrent; }

Arena::Scope::Scope(Arena* arena) : mPrevious(gCurrent) { gCurrent = arena; }

Arena::Scope::~Scope() { gCurrent = mPrevious; }

void allocationFailed()
{
#if __cpp_exceptions
    throw std::bad_alloc();
#else
    if (!gRecovery) std::abort();
    std::longjmp(gRecovery->point, 1);
#endif
}

#if !__cpp_exceptions
Recovery::Recovery() : point(), previous(gRecovery) { gRecovery = this; }

Recovery::~Recovery() { gRecovery = previous; }
#endif

}  // namespace QELR

void* operator new(size_t size) { return QELR::allocate(size); }
void* operator new[](size_t size) { return QELR::allocate(size); }
void operator delete(void* block) noexcept { QELR::release(block); }
void operator delete[](void* block) noexcept { QELR::release(block); }
void operator delete(void* block, size_t) noexcept { QELR::release(block); }
void operator delete[](void* block, size_t) noexcept { QELR::release(block); }

#endif  // QELR_CALLER_MEMORY
