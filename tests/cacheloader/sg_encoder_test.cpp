/*
 * Feeds float arrays to SGCompressor and integer arrays to PrefixCoder, then checks the streams
 * against exact bytes or by decoding them and comparing values. The helpers use a fresh coder per
 * call and copy its output out, so no stream depends on an earlier call. Byte 2 of a compressed
 * stream is its mode, and the round-trip check chooses its comparison by it: about half a step of
 * error when quantised, bit for bit otherwise. Other cases pin down which inputs fall back to raw
 * or constant storage.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/stream_builder.h"

namespace sg_encoder_test {
namespace {

using Bytes = std::vector<uint8_t>;

// The bytes are copied out because the coder ends with this call. Empty input goes in as a null
// pointer, so the element count has to come from size alone.
template <int N>
Bytes compress(const std::vector<float>& values, std::vector<int32_t> size, int bits, float step, int passes) {
    SGCompressor<N> coder;
    const int length = coder.Compress(values.empty() ? nullptr : values.data(), size.data(), bits, step, passes);
    EXPECT_EQ(length, coder.output.count);
    return Bytes(coder.output.items, coder.output.items + coder.output.count);
}

template <int N>
std::vector<float> decompress(const Bytes& stream, size_t count) {
    std::vector<float> out(count);
    SGCompressor<N> coder;
    EXPECT_EQ(
        coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), out.data(), static_cast<int64_t>(count)),
        1);
    return out;
}

// Mode 0 is raw and 2 is quantised. A stream shorter than three bytes gives 0xFF, which matches
// neither.
uint8_t modeOf(const Bytes& stream) { return stream.size() > 2 ? stream[2] : 0xFF; }

float floatAt(const Bytes& stream, size_t at) {
    float value;
    // Offsets such as 3 + 4 * N are odd, so the float is copied out instead of being read through
    // a misaligned pointer. The caller must leave four bytes from that offset.
    std::memcpy(&value, stream.data() + at, sizeof value);
    return value;
}

Bytes encodeIntegers(const std::vector<int32_t>& values) {
    PrefixCoder coder;
    const int length = coder.Encode(values.data(), static_cast<int32_t>(values.size()));
    // A length of 0, the answer for input the coder does not encode, becomes an empty vector.
    return Bytes(coder.output.items, coder.output.items + length);
}

std::vector<int32_t> decodeIntegers(const Bytes& stream, size_t count) {
    PrefixCoder coder;
    std::vector<int32_t> values(count);
    // The table must be read first, since DecodeValues relies on what it leaves in the coder.
    EXPECT_TRUE(coder.ReadTable(stream.data(), static_cast<int64_t>(stream.size()), 0, static_cast<int64_t>(count)));
    EXPECT_TRUE(coder.DecodeValues(values.data(), static_cast<int64_t>(count), 0));
    return values;
}

TEST(SgEncoder, PrefixCoderGoldenBytes) {
    // Width 2, then the smallest value as a 32-bit offset, then each value minus that offset,
    // lowest bits first: 0 + (1 << 2) + (2 << 4) = 0x24. Zeros pad the stream to a multiple of
    // four bytes. In the next case the offset is -5, so 0 and -5 become 5 and 0 in three bits
    // each.
    EXPECT_EQ(encodeIntegers({0, 1, 2}), (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00}));
    EXPECT_EQ(encodeIntegers({0, -5}), (Bytes{0x03, 0xFB, 0xFF, 0xFF, 0xFF, 0x05, 0x00, 0x00}));
    EXPECT_EQ(encodeIntegers({}), Bytes{});
    // This range spans 2^32 - 1, and the coder answers it as it does empty input, with no bytes.
    EXPECT_EQ(encodeIntegers({std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}), Bytes{});
}

TEST(SgEncoder, PrefixCoderCodedFormRoundTrips) {
    // Counts 3 : 2 : 1 for symbols 0, 1 and 2 give the codes 0, 10 and 11.
    std::vector<int32_t> values;
    for (int i = 0; i < 100; ++i) values.insert(values.end(), {0, 1, 0, 2, 1, 0});
    const Bytes stream = encodeIntegers(values);
    ASSERT_EQ(stream[0], 0);  // W = 0: the coded form
    // Table: S = 3 and offset 0, then count width 9 (for 300) and symbol width 2.
    StreamBuilder expected;
    expected.u8(0).i32(3).i32(0).bits(9, 6).bits(2, 6);
    // Each entry is a flag, a count and a symbol, the most frequent first. Flag 1 says that a new
    // count follows.
    expected.bits(1, 1).bits(300, 9).bits(0, 2).bits(1, 1).bits(200, 9).bits(1, 2).bits(1, 1).bits(100, 9).bits(2, 2);
    // The first bit of a code is the lowest one written, so code 10 goes in as the number 1 in two
    // bits.
    for (int i = 0; i < 100; ++i) expected.bits(0, 1).bits(1, 2).bits(0, 1).bits(3, 2).bits(1, 2).bits(0, 1);
    Bytes golden = expected.take();
    // The stream length is rounded up to a multiple of four. Here 72 + 12 + 36 + 900 = 1020 bits
    // already need 128 bytes, so nothing is added.
    golden.resize((golden.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(stream, golden);
    EXPECT_EQ(decodeIntegers(stream, values.size()), values);

    // Equal counts are written once: a 0 flag repeats the previous count.
    std::vector<int32_t> even;
    for (int i = 0; i < 400; ++i) even.push_back(i % 4 * 1000);
    EXPECT_EQ(decodeIntegers(encodeIntegers(even), even.size()), even);

    // A wide, sparse range is counted without a histogram of the whole range.
    std::vector<int32_t> sparse;
    for (int i = 0; i < 1000; ++i) sparse.push_back(i % 3 == 0 ? 2000000000 : i % 7);
    EXPECT_EQ(decodeIntegers(encodeIntegers(sparse), sparse.size()), sparse);
}

TEST(SgEncoder, RunLengthPacking) {
    struct Case {
        std::vector<int32_t> in;
        std::vector<int32_t> out;
    };
    // A run becomes the value followed by minus the number of repeats, but only from four repeats
    // on: four 5s stay as they are, five become 5, -4. The inputs are not negative, so a negative
    // number can only be a repeat count.
    const Case cases[] = {
        {{5, 5, 5, 5}, {5, 5, 5, 5}},
        {{5, 5, 5, 5, 5}, {5, -4}},
        {{5, 5, 5, 5, 5, 5, 5}, {5, -6}},
        {{0, 0, 0, 0, 0, 0}, {0, -5}},
        {{1, 2, 2, 2, 2, 2, 3, 3, 1}, {1, 2, -4, 3, 3, 1}},
        {{4, 4, 4, 4, 4, 7, 7, 7, 7, 7, 7}, {4, -4, 7, -5}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        // The input size is enough room, because a run is replaced by two numbers only when it has
        // at least five.
        std::vector<int32_t> packed(c.in.size());
        packed.resize(
            static_cast<size_t>(RunLengthPack(c.in.data(), packed.data(), static_cast<int32_t>(c.in.size()), 4)));
        EXPECT_EQ(packed, c.out);
        // Source and destination may be the same array: the packed form is never longer than what
        // it replaces.
        std::vector<int32_t> inPlace = c.in;
        inPlace.resize(static_cast<size_t>(
            RunLengthPack(inPlace.data(), inPlace.data(), static_cast<int32_t>(inPlace.size()), 4)));
        EXPECT_EQ(inPlace, c.out);
    }
}

TEST(SgEncoder, GoldenStreams) {
    // With bits at 0 the step sets the scale, so step 0.5 is stored as 2.0f (00 00 00 40) and the
    // values become 0, 1, 2. Size, scale, minimum, base and pass count come before the integer
    // stream, which starts at byte 20.
    const Bytes plain = compress<1>({0.0f, 0.5f, 1.0f}, {3}, 0, 0.5f, 0);
    EXPECT_EQ(plain, (Bytes{0x01, 0xFC, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00}));
    const Bytes onePass = compress<1>({0.0f, 0.5f, 1.0f}, {3}, 0, 0.5f, 1);
    ASSERT_EQ(onePass.size(), 28u);
    EXPECT_EQ(onePass[19], 0x01);
    // One pass replaces 0, 1, 2 by the differences 0, 1, 1, which in two bits each make (1 << 2) +
    // (1 << 4) = 0x14.
    EXPECT_EQ(onePass[25], 0x14);
    EXPECT_EQ(decompress<1>(onePass, 3), (std::vector<float>{0.0f, 0.5f, 1.0f}));

    const Bytes constant = compress<3>(std::vector<float>(24, 3.0f), {2, 3, 4}, 8, 0, 1);
    EXPECT_EQ(constant, constantStream(24, 3.0f).take());
}

TEST(SgEncoder, ValuesThatAreNotFiniteStoreTheConstantZero) {
    for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        // One bad value turns the whole array into zeros, the finite 1 and 2 included.
        const Bytes stream = compress<1>({1.0f, bad, 2.0f}, {3}, 8, 0, 0);
        EXPECT_EQ(stream, constantStream(3, 0.0f).take());
    }
}

TEST(SgEncoder, EdgeCasesStayDecodable) {
    // No values: a raw stream of count 0, which decodes to nothing.
    const Bytes empty = compress<3>({}, {4, 0, 4}, 8, 0, 0);
    EXPECT_EQ(empty, rawStream({}).take());
    SGCompressor<3> decoder;
    EXPECT_EQ(decoder.Decompress(empty.data(), static_cast<int64_t>(empty.size()), nullptr, 0), 1);

    // Passes are one byte: 300 is held at 255 and still comes back.
    // A ramp keeps its differences small however many passes run.
    std::vector<float> ramp;
    // The first pass leaves 0, 1, 1, 1 and so on, the second 0, 1, 0, 0, and later passes change
    // nothing. Whole numbers with step 1 also come back exactly, so the comparisons below need no
    // tolerance.
    for (int i = 0; i < 300; ++i) ramp.push_back(static_cast<float>(i));
    const Bytes manyPasses = compress<1>(ramp, {300}, 0, 1.0f, 300);
    ASSERT_EQ(modeOf(manyPasses), 2);
    EXPECT_EQ(manyPasses[19], 255);
    EXPECT_EQ(decompress<1>(manyPasses, ramp.size()), ramp);
    // A negative pass count is held at 0.
    const Bytes negativePasses = compress<1>(ramp, {300}, 0, 1.0f, -4);
    EXPECT_EQ(negativePasses[19], 0);
    EXPECT_EQ(decompress<1>(negativePasses, ramp.size()), ramp);

    int32_t negative[3] = {2, -1, 2};
    SGCompressor<3> coder;
    // A negative dimension yields length 0, unlike a zero dimension, which still yields a stream.
    EXPECT_EQ(coder.Compress(ramp.data(), negative, 8, 0, 0), 0);
}

TEST(SgEncoder, RangesTheQuantisedFormCannotCarryAreStoredRaw) {
    struct Case {
        const char* name;
        std::vector<float> values;
        int bits;
        float step;
        int passes;
    };
    std::vector<float> noisy;
    std::mt19937 random(7);
    for (int i = 0; i < 64; ++i) noisy.push_back(std::uniform_real_distribution<float>(-1.0f, 1.0f)(random));
    // The first range is 6e38, above the largest float of about 3.4e38. Step 1e-12 needs 1e12
    // levels, far more than an int32 holds. In the last case the values span about 2e7 steps,
    // which fits, but each pass can double the range, and 16 passes carry it past 2^31.
    const Case cases[] = {
        {"range overflowing to infinity", {-3e38f, 3e38f, 0.0f}, 8, 0, 0},
        {"step too fine for int32", {0.0f, 0.25f, 1.0f}, 0, 1e-12f, 0},
        {"step of zero", {0.0f, 0.25f, 1.0f}, 0, 0.0f, 0},
        {"passes widening the range past 2^31", noisy, 0, 1e-7f, 16},
    };
    for (const Case& c : cases) {
        const Bytes stream = compress<1>(c.values, {static_cast<int32_t>(c.values.size())}, c.bits, c.step, c.passes);
        EXPECT_EQ(stream, rawStream(c.values).take()) << c.name;
    }
}

// Smooth waves with noise, scaled and shifted so that minima are not zero.
std::vector<float> field(size_t count, uint32_t seed, float scale, float shift) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        // The two waves stay within -2 and 2, so scale 3 and shift -7 give values of roughly -13
        // to -1.
        values[i] =
            (std::sin(static_cast<float>(i) * 0.01f) + std::cos(static_cast<float>(i) * 0.37f) + noise(random)) *
                scale +
            shift;
    }
    return values;
}

// Accepts whichever mode the encoder chose, as fine depths may not fit the quantised form.
template <int N>
void expectRoundTrip(const std::vector<float>& values, const std::vector<int32_t>& size, int bits, float step,
                     int passes) {
    const Bytes stream = compress<N>(values, size, bits, step, passes);
    const std::vector<float> decoded = decompress<N>(stream, values.size());
    const std::string what = "bits " + std::to_string(bits) + " step " + std::to_string(step) + " passes " +
                             std::to_string(passes) + " mode " + std::to_string(modeOf(stream));
    if (modeOf(stream) != 2) {
        ASSERT_EQ(std::memcmp(decoded.data(), values.data(), values.size() * sizeof(float)), 0) << what;
        return;
    }
    // The scale follows the three leading bytes and N sizes. It is read from the stream because
    // the encoder derives it when bits is given; one step is 1 / scale.
    const float scale = floatAt(stream, 3 + 4 * N);
    float largest = 0;
    for (float v : values) largest = std::max(largest, std::fabs(v));
    // Half a step, plus the rounding of the float arithmetic on both sides.
    const float tolerance = 0.5f / scale * 1.001f + 8 * FLT_EPSILON * largest;
    // For example, scale 100 and a largest magnitude of 13 allow 0.005005 plus about 0.000012.
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_LE(std::fabs(decoded[i] - values[i]), tolerance) << what << " at " << i;
    }
}

TEST(SgEncoder, RandomArraysRoundTrip) {
    const std::vector<float> line = field(1500, 1, 3.0f, -7.0f);
    const std::vector<float> grid = field(23 * 17 * 11, 2, 100.0f, 250.0f);
    const std::vector<int32_t> gridSize = {23, 17, 11};
    struct Depth {
        int bits;
        float step;
    };
    // Entries with bits 0 are driven by their step, the others by their bit count.
    const Depth depths[] = {{0, 0.01f}, {0, 2.5f}, {1, 0}, {4, 0}, {8, 0}, {12, 0}, {16, 0}, {19, 0}, {20, 0}, {24, 0}};
    for (const Depth& depth : depths) {
        for (int passes : {0, 1, 2, 3}) {
            expectRoundTrip<1>(line, {static_cast<int32_t>(line.size())}, depth.bits, depth.step, passes);
            expectRoundTrip<3>(grid, gridSize, depth.bits, depth.step, passes);
        }
    }
    // A 3-D grid stored flat as one line gives the same values back.
    expectRoundTrip<1>(grid, {static_cast<int32_t>(grid.size())}, 12, 0, 2);
}

TEST(SgEncoder, RawStreamsComeBackBitForBit) {
    std::vector<float> values = field(100, 3, 1e30f, 0.0f);
    // Negative zero compares equal to zero as a float, so only the byte comparison below can show
    // that its sign survived.
    values[5] = -0.0f;
    values[6] = std::numeric_limits<float>::denorm_min();
    const Bytes stream = compress<1>(values, {100}, 24, 0, 0);
    // Three leading bytes and a four-byte count, then the floats unchanged.
    EXPECT_EQ(stream.size(), 7u + 4 * 100);
    EXPECT_EQ(modeOf(stream), 0);
    const std::vector<float> decoded = decompress<1>(stream, values.size());
    EXPECT_EQ(std::memcmp(decoded.data(), values.data(), values.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace sg_encoder_test
