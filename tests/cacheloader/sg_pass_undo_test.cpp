/*
 * Checks the decoder's combined undoing of difference passes against a slow reference that
 * finishes one pass on one axis before starting the next. Streams come either from the encoder,
 * over grids of awkward sizes, or from a hand-built header with random integers that make the sums
 * overflow. Both kinds go to the same comparison, which decodes the stream each way and requires
 * identical float bits. The reference therefore has to repeat the decoder's float arithmetic as
 * well as its integer sums.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/stream_builder.h"

// The decoder undoes all difference passes along an axis at once, while the
// values are decoded; these compare it with undoing them pass by pass, axis
// by axis, over the whole array, bit for bit.

namespace sg_pass_undo_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Header fields start at odd offsets such as 3, so they are copied out, not read through a cast
// pointer. The caller must stay inside the stream.
template <typename T>
T passTestField(const Bytes& stream, size_t at) {
    T value;
    std::memcpy(&value, stream.data() + at, sizeof value);
    return value;
}

// Decodes a quantised stream the plain way: every integer first, then pass
// c = P..1 along axis 0, 1, 2, then the dequantisation.
template <int N>
std::vector<float> decodePassByPass(const Bytes& stream) {
    int64_t size[N];
    int64_t stride[N];
    int64_t n = 1;
    for (int a = 0; a < N; ++a) {
        size[a] = passTestField<int32_t>(stream, 3 + 4 * a);
        // Axis 0 varies fastest: sizes 3, 5, 7 give strides 1, 3, 15.
        stride[a] = n;
        n *= size[a];
    }
    const float scale = passTestField<float>(stream, 3 + 4 * N);
    float minimum = passTestField<float>(stream, 7 + 4 * N);
    // A tiny positive minimum counts as zero; without this the result could differ in its last
    // bits from the decoder's.
    if (minimum > 0.0f && minimum < 1e-20f) minimum = 0.0f;
    const int32_t base = passTestField<int32_t>(stream, 11 + 4 * N);
    const int passes = stream[15 + 4 * N];

    std::vector<int32_t> work(static_cast<size_t>(n));
    PrefixCoder coder;
    // For N = 3 the sizes start at byte 3, the scale at 15, the minimum at 19, the base at 23, the
    // pass count is byte 27 and the table starts at 28.
    const size_t table = 16 + 4 * N;
    EXPECT_TRUE(coder.ReadTable(stream.data() + table, static_cast<int64_t>(stream.size() - table), 0, n));
    EXPECT_TRUE(coder.DecodeValues(work.data(), n, base));
    // Pass c leaves the first c elements of a line alone, so the passes must be undone from last
    // to first. With two passes, 0, 1, 0, 0 becomes 0, 1, 1, 1 and then 0, 1, 2, 3.
    for (int c = passes; c >= 1; --c) {
        for (int a = 0; a < N; ++a) {
            for (int64_t start = 0; start < n; ++start) {
                if ((start / stride[a]) % size[a] != 0) continue;  // not the first element of a line
                // Going upwards makes this a running sum, as each element adds a neighbour that is
                // already restored. A pass number at or above the axis length does nothing.
                for (int64_t i = c; i < size[a]; ++i) {
                    int32_t& value = work[static_cast<size_t>(start + i * stride[a])];
                    // Unsigned addition wraps modulo 2^32, where signed overflow would be
                    // undefined.
                    value = static_cast<int32_t>(
                        static_cast<uint32_t>(value) +
                        static_cast<uint32_t>(work[static_cast<size_t>(start + (i - 1) * stride[a])]));
                }
            }
        }
    }
    // Multiplying by the reciprocal can round differently from dividing by the scale, which
    // matters in a bitwise comparison.
    const float reciprocal = 1.0f / scale;
    std::vector<float> out(static_cast<size_t>(n));
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<float>(work[i]) * reciprocal + minimum;
    return out;
}

template <int N>
void expectSameAsPassByPass(const Bytes& stream, const std::string& what) {
    ASSERT_GT(stream.size(), 2u);
    ASSERT_EQ(stream[2], 2) << what << ": not quantised";
    const std::vector<float> expected = decodePassByPass<N>(stream);
    // Filled with -1 so that elements the decoder fails to write do not pass for decoded zeros.
    std::vector<float> decoded(expected.size(), -1.0f);
    SGCompressor<N> coder;
    ASSERT_EQ(coder.Decompress(stream.data(), static_cast<int64_t>(stream.size()), decoded.data(),
                               static_cast<int64_t>(decoded.size())),
              1)
        << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        uint32_t want;
        uint32_t got;
        // Comparing the bits tells -0 from 0 and lets equal NaNs match.
        std::memcpy(&want, &expected[i], sizeof want);
        std::memcpy(&got, &decoded[i], sizeof got);
        ASSERT_EQ(got, want) << what << " at " << i;
    }
}

std::string passTestCase(const std::vector<int32_t>& size, int bits, int passes) {
    std::string text;
    for (int32_t s : size) text += std::to_string(s) + "x";
    // Drops the last "x", giving for example "3x5x7 bits 8 passes 2". The size list must not be
    // empty.
    text.pop_back();
    return text + " bits " + std::to_string(bits) + " passes " + std::to_string(passes);
}

template <int N>
void compareEncodedGrids(const std::vector<std::vector<int32_t>>& sizes, std::mt19937& random) {
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (const std::vector<int32_t>& size : sizes) {
        size_t n = 1;
        for (int32_t s : size) n *= static_cast<size_t>(s);
        // A smooth ramp with noise, so that the passes have something to take away.
        std::vector<float> values(n);
        for (size_t i = 0; i < n; ++i) values[i] = 3.0f + 0.01f * static_cast<float>(i % 97) + noise(random);
        for (int bits : {8, 12, 16}) {
            for (int passes : {1, 2, 3, 6}) {
                SGCompressor<N> encoder;
                const int length = encoder.Compress(values.data(), size.data(), bits, 0.0f, passes);
                // The comparison insists on mode 2, so these inputs must stay within what the
                // quantised form can carry.
                expectSameAsPassByPass<N>(Bytes(encoder.output.items, encoder.output.items + length),
                                          passTestCase(size, bits, passes));
            }
        }
    }
}

TEST(SgPassUndo, EncodedGridsOfOddSizesDecodeAsPassByPass) {
    std::mt19937 random(49);
    // Axes of length 1 have no differences to undo, and odd lengths leave a remainder for any code
    // that handles lines in even groups.
    compareEncodedGrids<3>({{3, 5, 7}, {17, 1, 9}, {1, 13, 1}, {31, 7, 5}, {5, 3, 33}, {9, 11, 13}, {2, 1, 1}}, random);
    compareEncodedGrids<1>({{2}, {7}, {1001}}, random);
}

// Integers anywhere in the int32 range, so that the sums wrap all the time.
template <int N>
Bytes wrappingIntegers(const std::vector<int32_t>& size, int passes, std::mt19937& random) {
    int64_t n = 1;
    for (int32_t s : size) n *= s;
    StreamBuilder b = quantisedHeader(size, 0.37f, -2.5f, static_cast<int32_t>(random()), passes);
    b.u8(31).i32(0);  // raw width 31: every symbol is a value, none a repeat
    // The mask keeps 31 bits, so each symbol fits the width. Adding the random base and then the
    // neighbours takes the sums past the int32 range.
    for (int64_t i = 0; i < n; ++i) b.bits(random() & 0x7FFFFFFFu, 31);
    return b.take();
}

TEST(SgPassUndo, WrappingSumsDecodeAsPassByPass) {
    std::mt19937 random(1949);
    // 255 passes exceed each axis of the grids, whose longest is 11, but all of them take effect
    // on the line of 301.
    for (int passes : {1, 2, 3, 5, 255}) {
        for (const std::vector<int32_t>& size : std::vector<std::vector<int32_t>>{{7, 9, 11}, {1, 5, 3}, {4, 4, 4}}) {
            expectSameAsPassByPass<3>(wrappingIntegers<3>(size, passes, random), passTestCase(size, 31, passes));
        }
        expectSameAsPassByPass<1>(wrappingIntegers<1>({301}, passes, random), passTestCase({301}, 31, passes));
    }
}

}  // namespace
}  // namespace sg_pass_undo_test
