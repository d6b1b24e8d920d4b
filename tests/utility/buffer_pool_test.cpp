/*
 * Checks a pool that hands out byte buffers in size classes and keeps returned ones for reuse, up
 * to a byte limit. A buffer leaves by take() and comes back by keep(), to which the caller moves
 * its handle; keptBytes() shows whether the pool took it. A buffer dropped without keep() does not
 * return to the pool.
 */
#include "utility/buffer_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/suite_labels.h"

namespace buffer_pool_test {
namespace {

constexpr size_t kKiB = 1024;

KAVO_SUITE_LABEL(BufferPoolTest, threads);

TEST(BufferPoolTest, RoomsComeInClasses) {
    struct Row {
        size_t size;
        size_t room;
    };
    // Room doubles from 4 KiB up to the first class that holds the size, so 13 KiB gets 16 and one
    // byte over 64 KiB gets 128.
    const Row rows[] = {
        {0, 4 * kKiB},          {1, 4 * kKiB},          {4 * kKiB, 4 * kKiB},        {4 * kKiB + 1, 8 * kKiB},
        {13 * kKiB, 16 * kKiB}, {64 * kKiB, 64 * kKiB}, {64 * kKiB + 1, 128 * kKiB}, {1025 * kKiB, 2048 * kKiB}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.size);
        EXPECT_EQ(BufferPool::roomFor(row.size), row.room);
        EXPECT_EQ(static_cast<size_t>(BufferPool::allocate(row.size).size), row.room);
    }
}

TEST(BufferPoolTest, GivesBackTheWarmestBufferOfTheClass) {
    BufferPool pool(size_t{1} << 20);
    RefBuffer<> first = pool.take(5000);
    RefBuffer<> second = pool.take(6000);
    const unsigned char* firstData = first.data;
    const unsigned char* secondData = second.data;
    EXPECT_EQ(first.size, 8 * 1024);
    pool.keep(std::move(first));
    pool.keep(std::move(second));
    EXPECT_EQ(pool.keptBytes(), 16 * kKiB);
    // Last kept, first taken; another class is never given.
    EXPECT_EQ(pool.take(7000).data, secondData);
    // The pool still holds the first buffer here, so a fresh 4 KiB room cannot share its address
    // by chance.
    EXPECT_NE(pool.take(3000).data, firstData);
    EXPECT_EQ(pool.take(8 * kKiB).data, firstData);
    EXPECT_EQ(pool.keptBytes(), 0u);
}

TEST(BufferPoolTest, KeepsOnlyWhatNothingElseHoldsWithinTheLimit) {
    BufferPool pool(64 * kKiB);
    RefBuffer<> shared = pool.take(4 * kKiB);
    RefBuffer<> holder = shared;
    pool.keep(std::move(shared));
    EXPECT_EQ(pool.keptBytes(), 0u) << "a buffer someone still holds";

    RefBuffer<> odd;
    odd.allocate(5000);
    pool.keep(std::move(odd));
    EXPECT_EQ(pool.keptBytes(), 0u) << "a room of no class";

    RefBuffer<> large = pool.take(100 * kKiB);
    EXPECT_EQ(static_cast<size_t>(large.size), 100 * kKiB) << "a room the limit could never keep is not rounded";
    pool.keep(std::move(large));
    EXPECT_EQ(pool.keptBytes(), 0u);

    // Small buffers make way for a larger one; never the reverse.
    std::vector<RefBuffer<>> small;
    // All twelve are taken before one is kept; otherwise take() would hand the same buffer out
    // again.
    for (int i = 0; i < 12; ++i) small.push_back(pool.take(4 * kKiB));
    for (RefBuffer<>& buffer : small) pool.keep(std::move(buffer));
    EXPECT_EQ(pool.keptBytes(), 48 * kKiB);
    // 48 and 32 KiB exceed the limit of 64, so four of the small buffers go and 32 KiB of them
    // remain.
    pool.keep(pool.take(32 * kKiB));
    EXPECT_EQ(pool.keptBytes(), 64 * kKiB);
    // take() removes a small buffer first, so the count dips to 60 KiB and returns to 64.
    pool.keep(pool.take(4 * kKiB));
    EXPECT_EQ(pool.keptBytes(), 64 * kKiB);
    EXPECT_EQ(pool.take(32 * kKiB).size, 32 * 1024);
    EXPECT_EQ(pool.keptBytes(), 32 * kKiB);
}

TEST(BufferPoolTest, ThreadsTakeAndKeepSideBySide) {
    BufferPool pool(size_t{4} << 20);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, t] {
            for (int i = 0; i < 2000; ++i) {
                RefBuffer<> buffer = pool.take(static_cast<size_t>(1000 + (i * 37 + t) % 12000));
                // The write would clash if two threads were given the same buffer.
                buffer.data[0] = static_cast<unsigned char>(i);
                pool.keep(std::move(buffer));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_LE(pool.keptBytes(), size_t{4} << 20);
}

}  // namespace
}  // namespace buffer_pool_test
