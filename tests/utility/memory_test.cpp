#include "utility/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/debug_output.h"

namespace memory_test {
namespace {

TEST(MemAlloc, BlocksAreUsableAndOversizedRequestsFail) {
    auto* block = static_cast<char*>(KUtils::memAlloc(10));
    ASSERT_NE(block, nullptr);
    std::memset(block, 0x5A, 14);  // the reserve behind the block is usable too
    KUtils::memFree(block);

    auto* array = static_cast<int*>(KUtils::memAllocArray(100, sizeof(int)));
    ASSERT_NE(array, nullptr);
    for (int i = 0; i < 100; ++i) array[i] = i;
    KUtils::memFree(array);

    EXPECT_EQ(KUtils::memAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(KUtils::memAlloc(SIZE_MAX - 3), nullptr);
    EXPECT_EQ(KUtils::memAllocArray(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(KUtils::memAllocArray(SIZE_MAX, 1), nullptr);
    KUtils::memFree(nullptr);
}

TEST(AlignedBlockStart, EveryMisalignmentLeavesRoomForTheBase) {
    const uintptr_t page = 0x7f0000100000;
    for (uintptr_t base = page; base < page + 128; ++base) {
        const uintptr_t start = KUtils::alignedBlockStart(base);
        EXPECT_EQ(start % 128, 0u) << base - page;
        EXPECT_GE(start - base, 8u) << base - page;
        EXPECT_LE(start - base, 256u) << base - page;  // n bytes from start lie within the n + 256 taken
    }
}

TEST(AlignedAlloc, BlocksAreAlignedWritableAndFreed) {
    std::vector<void*> blocks;
    for (size_t n : {0u, 1u, 7u, 64u, 127u, 128u, 1000u, 4096u, 100000u}) {
        auto* block = static_cast<unsigned char*>(KUtils::alignedAlloc(n));
        ASSERT_NE(block, nullptr) << n;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 128, 0u) << n;
        std::memset(block, 0xA5, n);
        blocks.push_back(block);
    }
    for (void* block : blocks) KUtils::alignedFree(block);
    KUtils::alignedFree(nullptr);
}

TEST(AlignedAlloc, SizesNearTheLimitFailCleanly) {
    EXPECT_EQ(KUtils::alignedAlloc(SIZE_MAX), nullptr);
    EXPECT_EQ(KUtils::alignedAlloc(SIZE_MAX - 200), nullptr);
    EXPECT_EQ(KUtils::alignedAlloc(SIZE_MAX - 255), nullptr);
}

TEST(CheckHeap, ReportsThatNoWalkTookPlace) {
    plat::DebugOutputCapture capture;
    EXPECT_EQ(KUtils::checkHeap(), KUtils::kHeapEmpty);
    EXPECT_NE(KUtils::checkHeap(), KUtils::kHeapEnd);
    EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace memory_test
