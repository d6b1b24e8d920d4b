#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/memory.h"

namespace memory_test {
namespace {

TEST(LargePages, TheHintKeepsTheBytesOfAnyBuffer) {
    // Unaligned, spanning large-page bounds, and too small for a large page.
    for (const size_t size : {size_t{5} << 20, size_t{4096}, size_t{1}}) {
        std::vector<uint8_t> bytes(size + 3);
        std::iota(bytes.begin(), bytes.end(), uint8_t{7});
        const std::vector<uint8_t> before = bytes;
        plat::preferLargePages(bytes.data() + 3, size);
        EXPECT_EQ(bytes, before) << size;
    }
    plat::preferLargePages(nullptr, size_t{8} << 20);
}

// Large storage starts at a large page's bound; any size holds its items.
TEST(LargePages, ContainerStorageHoldsItsItemsAndALargeOneStartsAtALargePageBound) {
    constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
    for (const size_t count : {size_t{1}, size_t{1000}, (size_t{2} << 20) / sizeof(int) - 1, size_t{3} << 20}) {
        std::vector<int, plat::LargePageAllocator<int>> items(count);
        std::iota(items.begin(), items.end(), 0);
        EXPECT_EQ(items.back(), static_cast<int>(count - 1)) << count;
        if (count * sizeof(int) >= kLargePage) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(items.data()) % kLargePage, 0u) << count;
        }
    }
    EXPECT_THROW(plat::LargePageAllocator<int>().allocate(SIZE_MAX / 2), std::bad_array_new_length);
}

// A block freed at the top of the heap stays with it while it is below the
// bound, and goes back to the system once the bound is lower.
TEST(FreedMemory, BlocksFreedBelowTheBoundStayWithTheHeap) {
    constexpr size_t kBlock = size_t{4} << 20;
    if (mallinfo2().arena == 0) GTEST_SKIP() << "the C library's heaps are not the ones in use";
    plat::returnFreedBlocksFrom(size_t{64} << 20);
    const auto keptAfterFreeing = [&](size_t bound) {
        plat::keepFreedMemoryUpTo(bound);
        auto* block = static_cast<uint8_t*>(std::malloc(kBlock));
        std::fill_n(block, kBlock, uint8_t{1});
        std::free(block);
        return mallinfo2().keepcost;
    };
    EXPECT_GE(keptAfterFreeing(size_t{16} << 20), kBlock);
    EXPECT_LT(keptAfterFreeing(size_t{128} << 10), kBlock);
    plat::returnFreedBlocksFrom(size_t{128} << 10);
}

// The stretch backed by large pages stays at the top of the heap for the blocks
// that come after, a block freed there included.
TEST(FreedMemory, TheHeapKeepsThePartBackedByLargePages) {
    constexpr size_t kPart = size_t{8} << 20;
    if (mallinfo2().arena == 0) GTEST_SKIP() << "the C library's heaps are not the ones in use";
    plat::backHeapWithLargePages(kPart);
    EXPECT_GE(mallinfo2().keepcost, kPart);
    const size_t arena = mallinfo2().arena;
    auto* block = static_cast<uint8_t*>(std::malloc(kPart / 2));
    std::fill_n(block, kPart / 2, uint8_t{1});
    EXPECT_EQ(mallinfo2().arena, arena);
    std::free(block);
    EXPECT_GE(mallinfo2().keepcost, kPart);
    plat::returnFreedBlocksFrom(size_t{128} << 10);
    plat::keepFreedMemoryUpTo(size_t{128} << 10);
}

}  // namespace
}  // namespace memory_test
