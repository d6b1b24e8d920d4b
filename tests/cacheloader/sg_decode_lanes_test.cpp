#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"

// Long streams in memory are decoded in two lanes, the second one started at
// a guessed bit further on; whatever the codes look like, and wherever the
// stream or its values end, the values stored and the bit the decode stops
// at must be those of decoding symbol after symbol. A file is decoded in one
// lane, so it gives the same values by the other road.
namespace sg_decode_lanes_test {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int32_t kBase = 1000;

struct Coded {
    std::vector<int32_t> values;  // what decoding gives, base included
    std::vector<int32_t> words;   // the coded words: values less base, and repeats
    Bytes stream;                 // table and codes, then the bytes that follow them
};

Coded encode(const std::vector<int32_t>& values, std::mt19937& random) {
    Coded coded;
    coded.words = values;
    const int32_t words = RunLengthPack(coded.words.data(), coded.words.data(), static_cast<int32_t>(values.size()), 4);
    coded.words.resize(static_cast<size_t>(words));
    PrefixCoder coder;
    const int32_t length = coder.Encode(coded.words.data(), words);
    EXPECT_GT(length, 0);
    coded.stream.assign(coder.output.items, coder.output.items + length);
    // Other streams follow in a file: the lane ahead may run on into them.
    for (int k = 0; k < 64; ++k) coded.stream.push_back(static_cast<uint8_t>(random()));
    for (const int32_t value : values) coded.values.push_back(value + kBase);
    return coded;
}

// The bits a coder has taken from memory that starts at `start`.
int64_t bitsTaken(const PrefixCoder& coder, const Bytes& stream) {
    const int64_t bytes = coder.readPosition - stream.data();
    return bytes * 8 - (coder.bitPosition == 0 ? 0 : 8 - coder.bitPosition);
}

struct Decode {
    bool result;
    std::vector<int32_t> values;
    int64_t bitsTaken;
};

// count values of a table that holds up to tableValues.
Decode decodeInMemory(const Bytes& stream, int64_t count, int64_t tableValues) {
    PrefixCoder coder;
    Decode decode{false, std::vector<int32_t>(static_cast<size_t>(count), -7), -1};
    if (!coder.ReadTable(stream.data(), static_cast<int64_t>(stream.size()), 0, tableValues)) return decode;
    decode.result = coder.DecodeValues(decode.values.data(), count, kBase);
    decode.bitsTaken = bitsTaken(coder, stream);
    return decode;
}

Decode decodeFromFile(const Bytes& stream, int64_t count, int64_t tableValues) {
    Bytes copy(stream);
    FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    EXPECT_NE(file, nullptr);
    PrefixCoder coder;
    Decode decode{false, std::vector<int32_t>(static_cast<size_t>(count), -7), -1};
    if (file && coder.ReadTable(file, static_cast<int64_t>(copy.size()), 1, tableValues)) {
        decode.result = coder.DecodeValues(decode.values.data(), count, kBase);
    }
    if (file) std::fclose(file);
    return decode;
}

// Symbol after symbol: the bit after the last word that count values take.
int64_t bitsTakenOneByOne(const Bytes& stream, const std::vector<int32_t>& words, int64_t count) {
    PrefixCoder coder;
    EXPECT_TRUE(
        coder.ReadTable(stream.data(), static_cast<int64_t>(stream.size()), 0, static_cast<int64_t>(words.size())));
    int64_t values = 0;
    for (size_t k = 0; k < words.size() && values < count; ++k) {
        if (coder.DecodeValue() != words[k]) return -1;
        values += words[k] < 0 ? -int64_t{words[k]} : 1;
    }
    return bitsTaken(coder, stream);
}

struct Shape {
    const char* name;
    // The next value, from the previous one.
    std::function<int32_t(std::mt19937&, int32_t)> next;
};

int32_t geometric(std::mt19937& random, double p, int32_t cap) {
    return std::min(cap, static_cast<int32_t>(std::geometric_distribution<int32_t>(p)(random)));
}

const Shape kShapes[] = {
    // Codes of one length: a lane that starts off a code boundary never meets.
    {"4096 equally likely values", [](std::mt19937& r, int32_t) { return static_cast<int32_t>(r() % 4096); }},
    {"two values", [](std::mt19937& r, int32_t) { return static_cast<int32_t>(r() % 2); }},
    {"noise of a 16-bit grid",
     [](std::mt19937& r, int32_t) {
         return std::clamp(static_cast<int32_t>(std::lround(std::normal_distribution<double>(32768, 3000)(r))), 0,
                           65535);
     }},
    {"skewed, with long codes", [](std::mt19937& r, int32_t) { return geometric(r, 0.5, 40); }},
    {"runs between values",
     [](std::mt19937& r, int32_t previous) { return r() % 4 != 0 ? previous : geometric(r, 0.05, 500); }}};

TEST(SgDecodeLanes, ValuesAndTheEndingBitAreThoseOfOneLane) {
    for (const Shape& shape : kShapes) {
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(shape.name) + ", seed " + std::to_string(seed));
            std::mt19937 random(seed);
            const int64_t n = 150000 + 37000 * seed;
            std::vector<int32_t> values(static_cast<size_t>(n));
            int32_t previous = 0;
            for (int32_t& value : values) previous = value = shape.next(random, previous);
            const Coded coded = encode(values, random);

            // All values, and fewer than the stream holds, ending inside the
            // second lane's words or anywhere before, and at either side of
            // the fewest values decoded in two lanes.
            for (const int64_t count :
                 {n, n - 1, n - 9000, n / 2 + 11, int64_t{70000}, int64_t{65536}, int64_t{65535}}) {
                SCOPED_TRACE("count " + std::to_string(count));
                const Decode memory = decodeInMemory(coded.stream, count, n);
                ASSERT_TRUE(memory.result);
                ASSERT_TRUE(std::equal(memory.values.begin(), memory.values.end(), coded.values.begin()));
                EXPECT_EQ(memory.bitsTaken, bitsTakenOneByOne(coded.stream, coded.words, count));
                const Decode file = decodeFromFile(coded.stream, count, n);
                ASSERT_TRUE(file.result);
                EXPECT_EQ(file.values, memory.values);
            }
        }
    }
}

TEST(SgDecodeLanes, AStreamCutShortFailsAsInOneLane) {
    std::mt19937 random(11);
    std::vector<int32_t> values(200000);
    int32_t previous = 0;
    for (int32_t& value : values) previous = value = kShapes[4].next(random, previous);
    const Coded coded = encode(values, random);
    const size_t codesEnd = coded.stream.size() - 64;
    for (const size_t length : {codesEnd - 5, codesEnd * 3 / 4, codesEnd / 2 + 3, size_t{6000}}) {
        SCOPED_TRACE("length " + std::to_string(length));
        const Bytes cut(coded.stream.begin(), coded.stream.begin() + static_cast<std::ptrdiff_t>(length));
        const auto n = static_cast<int64_t>(values.size());
        const Decode memory = decodeInMemory(cut, n, n);
        const Decode file = decodeFromFile(cut, n, n);
        EXPECT_FALSE(memory.result);
        EXPECT_FALSE(file.result);
        EXPECT_EQ(memory.values, file.values);
    }
}

// Grids at every depth and pass count the cache files use, decoded from
// memory and from a file, bit for bit.
TEST(SgDecodeLanes, GridsDecodeFromMemoryAsFromAFile) {
    constexpr int32_t kSize[3] = {64, 48, 40};
    constexpr int64_t kCells = int64_t{kSize[0]} * kSize[1] * kSize[2];
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    std::vector<float> field(static_cast<size_t>(kCells));
    for (int64_t i = 0; i < kCells; ++i) {
        const auto x = static_cast<float>(i % kSize[0]);
        const auto z = static_cast<float>(i / (kSize[0] * kSize[1]));
        field[static_cast<size_t>(i)] = 1.0f + 0.5f * std::sin(x * 0.07f) * std::cos(z * 0.03f) + noise(random);
    }
    for (const int bits : {8, 12, 16}) {
        for (const int passes : {0, 1, 2}) {
            SCOPED_TRACE("bits " + std::to_string(bits) + ", passes " + std::to_string(passes));
            SGCompressor<3> encoder;
            const int length = encoder.Compress(field.data(), kSize, bits, 0.0f, passes);
            ASSERT_GT(length, 0);
            Bytes stream(encoder.output.items, encoder.output.items + length);
            SGCompressor<3> decoder;
            std::vector<float> memory(static_cast<size_t>(kCells), -1.0f);
            ASSERT_EQ(decoder.Decompress(stream.data(), length, memory.data(), kCells), 1);
            FILE* file = fmemopen(stream.data(), stream.size(), "rb");
            ASSERT_NE(file, nullptr);
            std::vector<float> fromFile(static_cast<size_t>(kCells), -2.0f);
            EXPECT_EQ(decoder.Decompress(file, length, fromFile.data(), kCells, 1), 1);
            std::fclose(file);
            EXPECT_EQ(std::memcmp(memory.data(), fromFile.data(), memory.size() * sizeof(float)), 0);
        }
    }
}

}  // namespace
}  // namespace sg_decode_lanes_test
