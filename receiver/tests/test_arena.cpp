// The caller-memory arena: blocks inside the memory and apart, freed
// blocks merged with their neighbours, and refusals when nothing holds a
// request.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Arena.h"

namespace QELR {
namespace {

struct ArenaTest : ::testing::Test {
    // Guards on both sides of the arena's memory show any write outside it.
    static constexpr size_t kSize = 4096, kGuard = 64;
    alignas(Arena::kAlign) unsigned char memory[kGuard + kSize + kGuard];
    Arena arena{memory + kGuard, kSize};

    ArenaTest()
    {
        std::memset(memory, 0xA5, kGuard);
        std::memset(memory + kGuard + kSize, 0xA5, kGuard);
    }

    bool guardsIntact() const
    {
        for (size_t i = 0; i < kGuard; ++i)
            if (memory[i] != 0xA5 || memory[kGuard + kSize + i] != 0xA5) return false;
        return true;
    }
};

TEST_F(ArenaTest, BlocksLieInsideAndApartAndAligned)
{
    std::vector<unsigned char*> blocks;
    for (size_t size : {1, 7, 16, 100, 333, 1000}) {
        auto* p = static_cast<unsigned char*>(arena.allocate(size));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ((uintptr_t)p % Arena::kAlign, 0u);
        EXPECT_TRUE(arena.owns(p) && arena.owns(p + size - 1));
        std::memset(p, (int)size, size);
        blocks.push_back(p);
    }
    // Each block kept what was written to it: none overlaps another.
    const size_t sizes[] = {1, 7, 16, 100, 333, 1000};
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(blocks[i][k], (unsigned char)sizes[i]);
    EXPECT_TRUE(guardsIntact());
}

TEST_F(ArenaTest, FreedBlocksMergeSoTheWholeRoomReturns)
{
    const size_t whole = arena.largestFree();
    // Freed in an order that needs merging on both sides.
    void* a = arena.allocate(500);
    void* b = arena.allocate(700);
    void* c = arena.allocate(300);
    void* d = arena.allocate(200);
    EXPECT_LT(arena.largestFree(), whole);
    for (void* p : {b, d, a, c}) arena.deallocate(p);
    EXPECT_EQ(arena.used(), 0u);
    EXPECT_EQ(arena.largestFree(), whole);
    EXPECT_EQ(arena.largestRoom(), kSize);
    // A block as large as the whole room fits again.
    EXPECT_NE(arena.allocate(whole), nullptr);
}

TEST_F(ArenaTest, AFreedHoleTakesTheNextBlockOfItsSize)
{
    void* a = arena.allocate(1000);
    void* b = arena.allocate(1000);
    ASSERT_NE(b, nullptr);
    arena.deallocate(a);
    // The hole holds blocks as large as the one freed, its tag included.
    EXPECT_GE(arena.largestRoom(), Arena::footprint(1000));
    // First fit: the hole before b.
    EXPECT_EQ(arena.allocate(1000), a);
}

TEST_F(ArenaTest, UsePeakAndExtentCountBlocksWithTheirTags)
{
    void* a = arena.allocate(100);
    void* b = arena.allocate(50);
    EXPECT_EQ(arena.used(), Arena::footprint(100) + Arena::footprint(50));
    arena.deallocate(a);
    EXPECT_EQ(arena.used(), Arena::footprint(50));
    EXPECT_EQ(arena.peak(), Arena::footprint(100) + Arena::footprint(50));
    arena.resetPeak();
    EXPECT_EQ(arena.peak(), arena.used());
    // A block too large for the hole a left lies beyond b: the extent
    // counts the hole.
    void* c = arena.allocate(200);
    EXPECT_EQ(arena.extent(), Arena::footprint(100) + Arena::footprint(50) + Arena::footprint(200));
    EXPECT_LT(arena.peak(), arena.extent());
    arena.deallocate(b);
    arena.deallocate(c);
}

TEST_F(ArenaTest, RequestsNothingHoldsAreRefused)
{
    EXPECT_EQ(arena.allocate(kSize), nullptr);
    EXPECT_EQ(arena.allocate(SIZE_MAX), nullptr);
    void* a = arena.allocate(arena.largestFree());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(arena.allocate(1), nullptr);
    arena.deallocate(nullptr);
    EXPECT_TRUE(guardsIntact());
}

TEST(Arena, MemoryTooSmallForAnyBlockGivesNone)
{
    alignas(Arena::kAlign) unsigned char tiny[8];
    Arena arena(tiny, sizeof tiny);
    EXPECT_EQ(arena.allocate(1), nullptr);
    EXPECT_EQ(arena.largestFree(), 0u);
}

}  // namespace
}  // namespace QELR
