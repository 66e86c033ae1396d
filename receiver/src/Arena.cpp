#include "Arena.h"

#include <algorithm>

namespace QELR {

namespace {

// Before every block: its size and its previous neighbour's (tags
// included), so that both neighbours are found from it.
struct Tag {
    size_t size;      // bytes of this block, its tag included; low bit: in use
    size_t previous;  // bytes of the block before it, 0 for the first
    alignas(Arena::kAlign) unsigned char payload[1];

    size_t bytes() const { return size & ~(size_t)1; }
    bool inUse() const { return (size & 1) != 0; }
};

constexpr size_t kTagBytes = offsetof(Tag, payload);

size_t roundUp(size_t n) { return (n + Arena::kAlign - 1) / Arena::kAlign * Arena::kAlign; }

Tag* tagAt(unsigned char* at) { return reinterpret_cast<Tag*>(at); }

// The block after `tag`, or null at `end`.
Tag* after(Tag* tag, const unsigned char* end)
{
    unsigned char* next = reinterpret_cast<unsigned char*>(tag) + tag->bytes();
    return next < end ? tagAt(next) : nullptr;
}

}  // namespace

Arena::Arena(void* memory, size_t size) : mBegin(static_cast<unsigned char*>(memory)), mUsed(0), mPeak(0), mExtent(0)
{
    const size_t usable = size / kAlign * kAlign;
    mEnd = mBegin + usable;
    if (usable >= kTagBytes + kAlign) {
        Tag* whole = tagAt(mBegin);
        whole->size = usable;
        whole->previous = 0;
    } else {
        mEnd = mBegin;
    }
}

size_t Arena::footprint(size_t size) { return kTagBytes + roundUp(std::max<size_t>(size, 1)); }

void* Arena::allocate(size_t size)
{
    if (size > (size_t)(mEnd - mBegin)) return nullptr;
    const size_t need = footprint(size);
    for (Tag* tag = mBegin < mEnd ? tagAt(mBegin) : nullptr; tag; tag = after(tag, mEnd)) {
        if (tag->inUse() || tag->bytes() < need) continue;
        // The rest becomes a free block of its own when it can hold one.
        const size_t rest = tag->bytes() - need;
        if (rest >= kTagBytes + kAlign) {
            Tag* split = tagAt(reinterpret_cast<unsigned char*>(tag) + need);
            split->size = rest;
            split->previous = need;
            if (Tag* beyond = after(split, mEnd)) beyond->previous = rest;
            tag->size = need;
        }
        tag->size |= 1;
        mUsed += tag->bytes();
        mPeak = std::max(mPeak, mUsed);
        mExtent = std::max(mExtent, (size_t)(reinterpret_cast<unsigned char*>(tag) + tag->bytes() - mBegin));
        return tag->payload;
    }
    return nullptr;
}

void Arena::deallocate(void* block)
{
    if (!block) return;
    Tag* tag = tagAt(static_cast<unsigned char*>(block) - kTagBytes);
    mUsed -= tag->bytes();
    tag->size = tag->bytes();
    // Merged with a free block after it, then with one before it.
    Tag* beyond = after(tag, mEnd);
    if (beyond && !beyond->inUse()) {
        tag->size += beyond->bytes();
        beyond = after(tag, mEnd);
    }
    if (tag->previous) {
        Tag* before = tagAt(reinterpret_cast<unsigned char*>(tag) - tag->previous);
        if (!before->inUse()) {
            before->size += tag->bytes();
            tag = before;
        }
    }
    if (beyond) beyond->previous = tag->bytes();
}

size_t Arena::largestFree() const
{
    const size_t room = largestRoom();
    return room ? room - kTagBytes : 0;
}

size_t Arena::largestRoom() const
{
    size_t largest = 0;
    for (Tag* tag = mBegin < mEnd ? tagAt(mBegin) : nullptr; tag; tag = after(tag, mEnd))
        if (!tag->inUse()) largest = std::max(largest, tag->bytes());
    return largest;
}

}  // namespace QELR
