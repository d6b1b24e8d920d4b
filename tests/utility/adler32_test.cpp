#include "utility/adler32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace adler32_test {
namespace {

// The sums as defined, reduced at every byte.
uint32_t adlerByDefinition(uint32_t adler, const std::vector<uint8_t>& bytes, size_t from, size_t size) {
    uint32_t low = adler & 0xffff;
    uint32_t high = adler >> 16;
    for (size_t i = from; i < from + size; ++i) {
        low = (low + bytes[i]) % 65521;
        high = (high + low) % 65521;
    }
    return high << 16 | low;
}

TEST(Adler32, KnownValues) {
    EXPECT_EQ(KUtils::adler32(1, "", 0), 1u);
    EXPECT_EQ(KUtils::adler32(1, "Wikipedia", 9), 0x11E60398u);
}

// Lengths around the vector width and the points where the sums are reduced,
// from starts off the vectors' alignment, in bytes that push the sums
// hardest (all 0xff) and in random ones, from the first seed and from one
// taken mid-way.
TEST(Adler32, MatchesTheDefinitionAcrossLengthsAlignmentsAndSeeds) {
    std::vector<uint8_t> random(70000);
    std::mt19937 generator(5);
    for (uint8_t& byte : random) byte = static_cast<uint8_t>(generator());
    const std::vector<uint8_t> ones(random.size(), 0xff);
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 100, 5551, 5552, 5553, 16383, 16384, 16385, 16400, 65000};
    for (const std::vector<uint8_t>* bytes : std::vector<const std::vector<uint8_t>*>{&ones, &random}) {
        for (const size_t length : lengths) {
            for (const size_t from : {size_t{0}, size_t{1}, size_t{7}, size_t{15}}) {
                for (const uint32_t seed : {1u, 0xfff0fff0u, adlerByDefinition(1, *bytes, 3, 999)}) {
                    SCOPED_TRACE(std::to_string(length) + " bytes from " + std::to_string(from) + ", seed " +
                                 std::to_string(seed) + (bytes == &ones ? ", all 0xff" : ", random"));
                    EXPECT_EQ(KUtils::adler32(seed, bytes->data() + from, length),
                              adlerByDefinition(seed, *bytes, from, length));
                }
            }
        }
    }
}

TEST(Adler32, GoingOnFromAnEarlierValueGivesTheValueOfTheWhole) {
    std::vector<uint8_t> bytes(100000);
    std::mt19937 generator(9);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(generator() % 3 == 0 ? 0xff : generator());
    const uint32_t whole = KUtils::adler32(1, bytes.data(), bytes.size());
    EXPECT_EQ(whole, adlerByDefinition(1, bytes, 0, bytes.size()));
    for (const size_t cut : {size_t{1}, size_t{4097}, size_t{16384}, size_t{99999}}) {
        const uint32_t first = KUtils::adler32(1, bytes.data(), cut);
        EXPECT_EQ(KUtils::adler32(first, bytes.data() + cut, bytes.size() - cut), whole) << cut;
    }
}

}  // namespace
}  // namespace adler32_test
