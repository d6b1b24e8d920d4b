/*
 * Compares two decoders on the same sequence of streams, one kept across all of them and one built
 * new for each, by result and by output bits. Compressed fields supply valid streams, and damaged
 * copies supply ones to refuse. Order matters, since each stream meets the storage its predecessor
 * left. A second test drives the prefix coder directly through reading, refusal and freeing of
 * tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/stream_builder.h"

// A coder keeps the storage of its code tables from one stream to the next:
// whatever the previous stream left there, wider or narrower, decoded or
// refused, the next one must decode as a fresh coder decodes it.
namespace sg_reused_decoder_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kSize[3] = {32, 32, 24};
constexpr int64_t kCells = int64_t{kSize[0]} * kSize[1] * kSize[2];

// A smooth field with noise in every cell: coded with 1500 symbols at 16
// bits after two passes, 270 at 8 bits after one, and in the raw form of the
// integers at 16 bits without passes.
std::vector<float> noisyField() {
    // The generator wraps modulo 2^32 and its seed is fixed, so every run gets the same field.
    // Noise lies in [-0.5, 0.5), which keeps the values between about 0.35 and 1.65.
    std::vector<float> values(static_cast<size_t>(kCells));
    uint32_t seed = 7;
    for (int64_t i = 0; i < kCells; ++i) {
        seed = seed * 1103515245u + 12345u;
        const float noise = static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f - 0.5f;
        values[static_cast<size_t>(i)] = 1.0f + 0.5f * std::sin(static_cast<float>(i % kSize[0]) * 0.2f) + 0.3f * noise;
    }
    return values;
}

// Where the integers of a quantised 3-D stream start: 0 for a code table.
constexpr size_t kTableAt = 28;

// The bytes are copied out because the coder, which holds the output, is gone on return.
Bytes compressed(const std::vector<float>& field, int bits, int passes) {
    SGCompressor<3> coder;
    const int length = coder.Compress(field.data(), kSize, bits, 0.0f, passes);
    EXPECT_GT(length, static_cast<int>(kTableAt));
    return Bytes(coder.output.items, coder.output.items + length);
}

struct Decoded {
    int result;
    std::vector<float> values;
};

// Cells start at -1, so a cell one coder writes and the other leaves alone shows up as a
// difference, even when both refuse the stream.
Decoded decodeWith(SGCompressor<3>& coder, const Bytes& stream) {
    Decoded decoded{0, std::vector<float>(static_cast<size_t>(kCells), -1.0f)};
    const Bytes exact(stream);
    decoded.result = coder.Decompress(exact.data(), static_cast<int64_t>(exact.size()), decoded.values.data(), kCells);
    return decoded;
}

// Comparing bytes tells 0.0 from -0.0 and lets equal NaN patterns match, which == on floats would
// not. The size test comes first to keep memcmp in range.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(SgReusedDecoder, DecodesStreamAfterStreamAsAFreshCoderDoes) {
    const std::vector<float> field = noisyField();
    const Bytes wide = compressed(field, 16, 2);
    const Bytes narrow = compressed(field, 8, 1);
    const Bytes rawIntegers = compressed(field, 16, 0);
    // Without these checks a change in the encoder's choice of form could leave the steps below
    // passing without reading the tables they are named for.
    ASSERT_EQ(wide[kTableAt], 0);
    ASSERT_EQ(narrow[kTableAt], 0);
    ASSERT_NE(rawIntegers[kTableAt], 0);
    Bytes cut(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(wide.size() * 3 / 4));
    Bytes flipped(wide);
    // Byte 40 lies past the form byte and two 32-bit fields that open the table, so the damage
    // falls in its bit-packed part. Whether the stream is then refused is left open; both coders
    // must merely agree.
    flipped[kTableAt + 40] ^= 0x5A;
    struct Step {
        const char* name;
        Bytes stream;
    };
    // Wide and narrow tables alternate, and a valid stream follows each damaged one, so leftovers
    // of either kind would show in the next step.
    const Step steps[] = {
        {"many symbols", wide},
        {"few symbols after many", narrow},
        {"many symbols after few", wide},
        {"cut in its codes", cut},
        {"few symbols after a cut stream", narrow},
        {"a table with a flipped byte", flipped},
        {"many symbols after it", wide},
        {"the integers' raw form", rawIntegers},
        {"raw floats", compressed(field, 20, 0)},
        {"constant", constantStream(static_cast<int32_t>(kCells), 2.5f).take()},
        {"few symbols after the raw forms", narrow},
    };
    // Declared outside the loop so that its tables survive from step to step.
    SGCompressor<3> reused;
    for (const Step& step : steps) {
        SGCompressor<3> fresh;
        const Decoded expected = decodeWith(fresh, step.stream);
        const Decoded got = decodeWith(reused, step.stream);
        EXPECT_EQ(got.result, expected.result) << step.name;
        EXPECT_TRUE(sameBits(got.values, expected.values)) << step.name;
    }
    // The loop would also pass if both coders failed alike, so these two pin the actual results:
    // the whole stream decodes, the cut one is refused.
    EXPECT_EQ(decodeWith(reused, wide).result, 1);
    EXPECT_EQ(decodeWith(reused, cut).result, 0);
}

TEST(SgReusedDecoder, APrefixCoderReadsTableAfterTable) {
    std::vector<int32_t> many(20000);
    uint32_t seed = 3;
    for (int32_t& value : many) {
        seed = seed * 1103515245u + 12345u;
        // A product of two numbers from 0 to 39 gives symbols up to 1521 with very uneven counts,
        // hence codes of different lengths.
        value = static_cast<int32_t>(((seed >> 8) % 40) * ((seed >> 16) % 40));
    }
    PrefixCoder encoder;
    const int32_t length = encoder.Encode(many.data(), static_cast<int32_t>(many.size()));
    ASSERT_GT(length, 0);
    const Bytes wide(encoder.output.items, encoder.output.items + length);
    ASSERT_EQ(wide[0], 0) << "the coded form, with a table";
    StreamBuilder smallTable;
    const Bytes small = codedTable321(smallTable).take();
    StreamBuilder zeroCountTable;
    // Two entries, with 2 bits for each count and each symbol: symbol 1 has count 0, symbol 2 has
    // count 1. The zero count is what ReadTable must refuse.
    zeroCountTable.u8(0).i32(2).i32(0).bits(2, 6).bits(2, 6).bits(1, 1).bits(0, 2).bits(1, 2);
    const Bytes zeroCount = zeroCountTable.bits(1, 1).bits(1, 2).bits(2, 2).take();
    const auto count = static_cast<int64_t>(many.size());

    PrefixCoder coder;
    const auto decodeWide = [&] {
        std::vector<int32_t> values(many.size());
        EXPECT_TRUE(coder.ReadTable(wide.data(), length, 0, count));
        EXPECT_TRUE(coder.DecodeValues(values.data(), count, 0));
        EXPECT_EQ(values, many);
    };
    decodeWide();
    // Symbols one at a time walk the tree, built where the wider one lay.
    ASSERT_TRUE(coder.ReadTable(small.data(), static_cast<int64_t>(small.size()), 0, 6));
    std::vector<int32_t> walked;
    // The bits 0 10 11 0 10 0 give 5, 7, 9, 5, 7, 5.
    for (int i = 0; i < 6; ++i) walked.push_back(coder.DecodeValue());
    EXPECT_FALSE(coder.Failed());
    EXPECT_EQ(walked, (std::vector<int32_t>{5, 7, 9, 5, 7, 5}));
    // A refusal may come after part of the table was read, so the wide decode that follows checks
    // that nothing of it lingers.
    EXPECT_FALSE(coder.ReadTable(zeroCount.data(), static_cast<int64_t>(zeroCount.size()), 0, 4));
    decodeWide();
    EXPECT_GT(coder.TableBytes(), 0u);
    // Freeing drops the storage but not the coder's use: the next ReadTable has to build its
    // tables from nothing.
    coder.FreeTables();
    EXPECT_EQ(coder.TableBytes(), 0u);
    decodeWide();
}

}  // namespace
}  // namespace sg_reused_decoder_test
