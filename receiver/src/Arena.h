// Memory that a caller lends to a receiver, for boards without a heap: every
// block the receiver allocates, and frees again, comes from it. Blocks are
// placed first fit and carry their size on both ends (boundary tags), so a
// freed block merges with free neighbours at once and an engine that is
// released leaves the room for the next one. Nothing here allocates.
//
// Where the library is built for caller memory (QELR_CALLER_MEMORY), the
// global operator new and delete serve the arena of the receiver whose call
// is running (Arena::Scope), and the heap otherwise.
#ifndef QELR_ARENA_H
#define QELR_ARENA_H

#include <csetjmp>
#include <cstddef>
#include <cstdint>

namespace QELR {

class Arena {
public:
    // The alignment of every block, that of any type.
    static constexpr size_t kAlign = alignof(std::max_align_t);

    // Over the `size` bytes at `memory` (kAlign-aligned).
    Arena(void* memory, size_t size);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // A block of at least `size` bytes, or null when no free block holds it.
    void* allocate(size_t size);
    // Frees a block this arena gave.
    void deallocate(void* block);
    bool owns(const void* p) const { return p >= mBegin && p < mEnd; }
    // The memory it was laid over.
    void* memory() const { return mBegin; }
    size_t size() const { return (size_t)(mEnd - mBegin); }

    // Bytes in blocks in use (their tags included), and the most so far.
    size_t used() const { return mUsed; }
    size_t peak() const { return mPeak; }
    void resetPeak() { mPeak = mUsed; }
    // How far from the start any block has reached: the memory a run of
    // allocations took, the holes between its blocks included.
    size_t extent() const { return mExtent; }
    // The largest block that would be given now.
    size_t largestFree() const;
    // The largest free stretch, tags included: as much as blocks whose
    // footprints add up to it fill.
    size_t largestRoom() const;
    // The bytes one allocation of `size` takes, its tags included.
    static size_t footprint(size_t size);

#if QELR_CALLER_MEMORY
    // The arena whose receiver's call is running, if any.
    static Arena* current();
    // Makes `arena` (may be null) the current one for its lifetime.
    class Scope {
    public:
        explicit Scope(Arena* arena);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        Arena* mPrevious;
    };
#else
    // Builds without caller memory have no arena to make current.
    class Scope {
    public:
        explicit Scope(Arena*) {}
    };
#endif

private:
    unsigned char* mBegin;
    unsigned char* mEnd;
    size_t mUsed;
    size_t mPeak;
    size_t mExtent;
};

// An allocation that failed: throws std::bad_alloc where the build has
// exceptions. Without them it returns to the innermost Recovery armed (whose
// setjmp then returns 1), or with none armed ends the program.
[[noreturn]] void allocationFailed();

#if !__cpp_exceptions
// A point to return to when an allocation fails, armed for its lifetime:
//   Recovery recovery;
//   if (setjmp(recovery.point)) { ...the work was cut short... }
// Whatever the work had built is abandoned without its destructors, so it
// must lie wholly in an arena that is then laid anew.
struct Recovery {
    Recovery();
    ~Recovery();
    Recovery(const Recovery&) = delete;
    Recovery& operator=(const Recovery&) = delete;
    jmp_buf point;
    Recovery* previous;
};
#endif

}  // namespace QELR

#endif  // QELR_ARENA_H
