#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace memory_test
