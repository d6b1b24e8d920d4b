/*
 * Decodes small hand-assembled streams with SGCompressor and PrefixCoder and compares the values,
 * or the refusal, with what the bytes call for. StreamBuilder helpers lay out the bytes, and
 * decode or decodeFromFile hands them to a fresh decoder and returns its result: 1 for a decoded
 * stream, 0 for a refused one. Valid raw, constant, quantised and zoned streams check the
 * arithmetic; a table of named malformed streams and a sweep of truncations check the refusals.
 * Floats are compared exactly, so expected values must be what float arithmetic gives.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "cacheloader/prefix_coder.h"
#include "cacheloader/sg_compressor.h"
#include "tests/cacheloader/stream_builder.h"

namespace sg_decoder_test {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes into an array of exactly capacity values, so that the sanitizers see
// any write past it; the source is a copy of exactly the stream's bytes.
template <int N>
int decode(const Bytes& stream, std::vector<float>& out, int64_t capacity) {
    // The fill of -1 marks places the decoder did not write; tests with spare capacity rely on it.
    out.assign(static_cast<size_t>(capacity), -1.0f);
    // An empty stream reaches the decoder as a null pointer with length 0, while
    // MalformedStreamsAreRejected passes a non-null pointer for the same case.
    const std::vector<uint8_t> exact(stream);
    SGCompressor<N> coder;
    return coder.Decompress(exact.empty() ? nullptr : exact.data(), static_cast<int64_t>(exact.size()), out.data(),
                            capacity);
}

template <int N>
int decodeFromFile(const Bytes& stream, std::vector<float>& out, int64_t capacity, int64_t budget) {
    // budget is the number of bytes the stream may take, which may differ from what the file
    // holds. The -1 returned when no file opens cannot be mistaken for the decoder's 0 or 1.
    out.assign(static_cast<size_t>(capacity), -1.0f);
    // fmemopen takes a writable buffer and reads from it until fclose, so the copy must outlive
    // the file.
    Bytes copy(stream);
    FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    if (!file) return -1;
    SGCompressor<N> coder;
    const int result = coder.Decompress(file, budget, out.data(), capacity, 1);
    std::fclose(file);
    return result;
}

Bytes codedStream() {
    // With scale 1, minimum 0 and base 100, the table's symbols 5, 7, 9, 5, 7, 5 come out as 105,
    // 107, 109, 105, 107, 105.
    StreamBuilder b = quantisedHeader({6}, 1.0f, 0.0f, 100, 0);
    return codedTable321(b).take();
}

// Raw-form integers: width W, offset, then each value in W bits.
Bytes rawIntegers(const std::vector<int32_t>& sizes, int passes, int width, int32_t offset,
                  const std::vector<uint32_t>& symbols, float scale = 1.0f, float minimum = 0.0f) {
    // The base is fixed at 0, so a decoded integer is symbol + offset before repeats and
    // difference passes are undone. Each symbol must fit in width bits.
    StreamBuilder b = quantisedHeader(sizes, scale, minimum, 0, passes);
    // A width byte of 0 would announce a prefix table instead, as in the one-symbol stream of
    // GoldenQuantisedStreams.
    b.u8(static_cast<uint32_t>(width)).i32(offset);
    for (uint32_t s : symbols) b.bits(s, width);
    return b.take();
}

TEST(SgDecoder, RawAndConstantStreams) {
    std::vector<float> out;
    ASSERT_EQ(decode<3>(rawStream({1.5f, -2.0f, 3.25f}).take(), out, 3), 1);
    EXPECT_EQ(out, (std::vector<float>{1.5f, -2.0f, 3.25f}));

    const Bytes constant = constantStream(5, 2.5f).take();
    // Signature 2 bytes, mode 1, count 4 and value 4 make 11, whatever the count.
    EXPECT_EQ(constant.size(), 11u);
    ASSERT_EQ(decode<1>(constant, out, 6), 1);
    EXPECT_EQ(out, (std::vector<float>{2.5f, 2.5f, 2.5f, 2.5f, 2.5f, -1.0f}));

    // Streams of no values are valid and leave the output alone.
    ASSERT_EQ(decode<1>(rawStream({}).take(), out, 0), 1);
    ASSERT_EQ(decode<3>(constantStream(0, 9.0f).take(), out, 2), 1);
    EXPECT_EQ(out, (std::vector<float>{-1.0f, -1.0f}));
}

TEST(SgDecoder, GoldenQuantisedStreams) {
    std::vector<float> out;
    // {0, 0.5, 1} at step 0.5, with no difference pass and with one.
    const Bytes plain = {0x01, 0xFC, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00,
                         0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00, 0x00};
    // Codes fill each byte from its low bits: 0x24 is 00100100 in binary, read in pairs from the
    // right as 0, 1, 2. Byte 20 gives the width of 2, and the scale of 2 divides, giving 0, 0.5,
    // 1.
    ASSERT_EQ(decode<1>(plain, out, 3), 1);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    Bytes onePass = plain;
    // Byte 19 is the pass count. The codes must change with it: 0x14 holds 0, 1, 1, whose running
    // sums are again 0, 1, 2.
    onePass[19] = 0x01;
    onePass[25] = 0x14;
    ASSERT_EQ(decode<1>(onePass, out, 3), 1);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.5f, 1.0f}));

    ASSERT_EQ(decode<1>(codedStream(), out, 6), 1);
    EXPECT_EQ(out, (std::vector<float>{105, 107, 109, 105, 107, 105}));

    // A one-symbol table reads no code bits: every value is base + symbol + offset.
    StreamBuilder single = quantisedHeader({4}, 2.0f, 1.0f, 10, 0);
    // One entry, offset 2, 3-bit counts and 2-bit symbols; then a flag that a count follows, count
    // 4 and symbol 3. The integer is 10 + 3 + 2 = 15, and 15 / 2 + 1 = 8.5.
    single.u8(0).i32(1).i32(2).bits(3, 6).bits(2, 6).bits(1, 1).bits(4, 3).bits(3, 2);
    ASSERT_EQ(decode<1>(single.take(), out, 4), 1);
    EXPECT_EQ(out, (std::vector<float>{8.5f, 8.5f, 8.5f, 8.5f}));
}

TEST(SgDecoder, RepeatsDifferencePassesAndTheMinimum) {
    std::vector<float> out;
    // Offset -3 makes symbol 0 the repeat "three more of the last value".
    ASSERT_EQ(decode<1>(rawIntegers({6}, 0, 4, -3, {10, 11, 12, 0}), out, 6), 1);
    EXPECT_EQ(out, (std::vector<float>{7, 8, 9, 9, 9, 9}));
    // The same codes for five values: the repeat asks for three more but two places remain, so the
    // run is clipped and the stream still decodes.
    ASSERT_EQ(decode<1>(rawIntegers({5}, 0, 4, -3, {10, 11, 12, 0}), out, 5), 1);
    EXPECT_EQ(out, (std::vector<float>{7, 8, 9, 9, 9}));

    ASSERT_EQ(decode<1>(rawIntegers({6}, 1, 3, 0, {5, 1, 1, 1, 1, 1}), out, 6), 1);
    EXPECT_EQ(out, (std::vector<float>{5, 6, 7, 8, 9, 10}));
    // Undoing two passes is not two full running sums. The first undo leaves the leading 5 alone
    // and sums the rest to 1, 2, 3, 4, 5; the second sums from the start: 5, 6, 8, 11, 15, 20.
    ASSERT_EQ(decode<1>(rawIntegers({6}, 2, 3, 0, {5, 1, 1, 1, 1, 1}), out, 6), 1);
    EXPECT_EQ(out, (std::vector<float>{5, 6, 8, 11, 15, 20}));

    // One pass over a 2x2x2 grid of x + 2y + 4z: differences along every axis.
    ASSERT_EQ(decode<3>(rawIntegers({2, 2, 2}, 1, 3, 0, {0, 1, 2, 0, 4, 0, 0, 0}), out, 8), 1);
    // Each cell is the sum of the differences at or before it on all three axes, so the last one
    // is 0 + 1 + 2 + 4 = 7.
    EXPECT_EQ(out, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));

    // A minimum between 0 and 1e-20 is taken as 0; scale 4 gives quarters.
    ASSERT_EQ(decode<1>(rawIntegers({3}, 0, 2, 0, {0, 1, 3}, 4.0f, 1e-30f), out, 3), 1);
    EXPECT_EQ(out, (std::vector<float>{0.0f, 0.25f, 0.75f}));
    // 1e-10 is above the cutoff and is kept. The first value shows it, since adding it to 1.0f is
    // lost in float rounding.
    ASSERT_EQ(decode<1>(rawIntegers({2}, 0, 1, 0, {0, 1}, 1.0f, 1e-10f), out, 2), 1);
    EXPECT_EQ(out, (std::vector<float>{1e-10f, 1.0f + 1e-10f}));
}

TEST(SgDecoder, DecodesFromAFile) {
    std::vector<float> out;
    const Bytes raw = rawStream({4.0f, 5.0f}).take();
    ASSERT_EQ(decodeFromFile<1>(raw, out, 2, static_cast<int64_t>(raw.size())), 1);
    EXPECT_EQ(out, (std::vector<float>{4.0f, 5.0f}));
    const Bytes coded = codedStream();
    ASSERT_EQ(decodeFromFile<1>(coded, out, 6, static_cast<int64_t>(coded.size())), 1);
    EXPECT_EQ(out, (std::vector<float>{105, 107, 109, 105, 107, 105}));

    // The stream may not take more than its block, nor more than the file holds.
    EXPECT_EQ(decodeFromFile<1>(coded, out, 6, static_cast<int64_t>(coded.size()) - 1), 0);
    // Here the budget of 1000 is ample and the end of the file is what stops the decode.
    Bytes cut(coded.begin(), coded.end() - 1);
    EXPECT_EQ(decodeFromFile<1>(cut, out, 6, 1000), 0);
    // Zoned streams decode from memory, as EveryTruncationIsRejected shows, but are refused from a
    // file even within budget.
    EXPECT_EQ(decodeFromFile<1>(zonedStream({{0, raw}}), out, 2, 100), 0);
}

TEST(SgDecoder, PrefixCoderDecodesSingleValues) {
    StreamBuilder b;
    // The table stands alone, with no quantised header before it, so the symbols come back without
    // a base.
    const Bytes table = codedTable321(b).take();
    PrefixCoder coder;
    ASSERT_TRUE(coder.ReadTable(table.data(), static_cast<int64_t>(table.size()), 0, 6));
    std::vector<int32_t> values;
    for (int i = 0; i < 6; ++i) values.push_back(coder.DecodeValue());
    EXPECT_EQ(values, (std::vector<int32_t>{5, 7, 9, 5, 7, 5}));
    // The six zero bits that fill the last byte read as the code of 5.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(coder.DecodeValue(), 5);
    // Failure shows up only after a read needs bits past the end: twelve values use up the stream
    // exactly, and the thirteenth sets the flag. Callers of DecodeValue must ask Failed, as the
    // value itself does not tell.
    EXPECT_FALSE(coder.Failed());
    coder.DecodeValue();
    EXPECT_TRUE(coder.Failed());
}

// A quantised header has one size per axis, so the wrong decoder would misread the fields after it
// and its refusal would say nothing about the named fault. Raw, constant and zoned streams have no
// such sizes and go to both.
struct Malformed {
    const char* name;
    Bytes stream;
    int64_t capacity;
    int dimensions = 0;  // the decoder the stream is meant for; 0: both
};

std::vector<Malformed> malformedStreams() {
    const Bytes good = codedStream();
    // For a stream with one size the header takes 20 bytes, so byte 20 is the width and byte 21
    // the low byte of the symbol count. A change in the header's layout moves both.
    auto patched = [&](size_t at, uint8_t value) {
        Bytes copy = good;
        copy[at] = value;
        return copy;
    };
    StreamBuilder zeroCount = quantisedHeader({4}, 1, 0, 0, 0);
    zeroCount.u8(0).i32(2).i32(0).bits(2, 6).bits(2, 6).bits(1, 1).bits(2, 2).bits(1, 2).bits(1, 1).bits(0, 2).bits(2,
                                                                                                                    2);
    // The flag bit is 0, so the symbol follows at once, and there is no earlier entry whose count
    // could serve.
    StreamBuilder firstWithoutCount = quantisedHeader({4}, 1, 0, 0, 0);
    firstWithoutCount.u8(0).i32(1).i32(0).bits(2, 6).bits(2, 6).bits(0, 1).bits(1, 2);
    // The single entry counts 5 values where the size is 4.
    StreamBuilder tooManyCounts = quantisedHeader({4}, 1, 0, 0, 0);
    tooManyCounts.u8(0).i32(1).i32(0).bits(3, 6).bits(2, 6).bits(1, 1).bits(5, 3).bits(1, 2);
    // 60 entries pass the limit of 64 values, but each needs at least a flag and an 8-bit symbol,
    // 540 bits in all, and just one entry is written.
    StreamBuilder manyEntries = quantisedHeader({64}, 1, 0, 0, 0);
    manyEntries.u8(0).i32(60).i32(0).bits(3, 6).bits(8, 6).bits(1, 1).bits(1, 3).bits(0, 8);
    // Fibonacci counts in ascending order split off one entry per level: 34
    // of them (14930351 values in all) would need a 33-bit code.
    StreamBuilder deepTree = quantisedHeader({14930351}, 1, 0, 0, 0);
    deepTree.u8(0).i32(34).i32(0).bits(24, 6).bits(6, 6);
    // b is updated first, so b - a gives the old b: (1, 1), (1, 2), (2, 3), (3, 5). The largest
    // count, 5702887, fits in 24 bits.
    for (uint32_t e = 0, a = 1, b = 1; e < 34; ++e, b = a + b, a = b - a) deepTree.bits(1, 1).bits(a, 24).bits(e, 6);

    const Bytes raw = rawStream({1, 2, 3}).take();
    const Bytes nested = zonedStream({{0, zonedStream({{0, raw}})}});
    Bytes outOfBlock = zonedStream({{0, raw}});
    outOfBlock[8] = 0x40;  // input offset 64, past the block's end
    Bytes negativeIn = zonedStream({{0, raw}});
    // Byte 11 is the high byte of the little-endian input offset, so 0xFF there makes it negative.
    negativeIn[11] = 0xFF;

    // Capacities are chosen to let the named fault decide. Sizes 4, 4, 4 need 64 places and get
    // 63; three sizes of INT_MAX multiply to about 2^93, so with capacity INT64_MAX the overflow
    // itself has to be caught.
    return {
        {"empty", {}, 4},
        {"one byte", {0x01}, 4},
        {"unknown signature", StreamBuilder().u16(0xFC03).u8(0).i32(0).take(), 4},
        {"unknown mode", StreamBuilder().u16(0xFC01).u8(3).i32(0).take(), 4},
        {"raw count above capacity", rawStream({1, 2, 3}).take(), 2},
        {"raw negative count", StreamBuilder().u16(0xFC01).u8(0).i32(-1).take(), 4},
        {"raw values cut short", StreamBuilder().u16(0xFC01).u8(0).i32(3).f32(1).take(), 4},
        {"constant count above capacity", constantStream(5, 1).take(), 4},
        {"constant negative count", constantStream(-2, 1).take(), 4},
        {"constant without its value", StreamBuilder().u16(0xFC01).u8(1).i32(1).take(), 4},
        {"quantised size 0", rawIntegers({0}, 0, 1, 0, {}), 4, 1},
        {"quantised negative size", rawIntegers({2, -2, 1}, 0, 1, 0, {0, 0}), 4, 3},
        {"quantised product above capacity", rawIntegers({4, 4, 4}, 0, 1, 0, {}), 63, 3},
        {"quantised product overflowing", rawIntegers({INT_MAX, INT_MAX, INT_MAX}, 0, 1, 0, {}), INT64_MAX, 3},
        {"raw width 33", rawIntegers({2}, 0, 33, 0, {}), 2, 1},
        {"raw width 255", patched(20, 0xFF), 6, 1},
        {"symbol count 0", patched(21, 0), 6, 1},
        {"symbol count above the values", patched(21, 7), 6, 1},
        {"symbol count the bits cannot hold", manyEntries.take(), 64, 1},
        {"count width 40",
         [&] {
             StreamBuilder b = quantisedHeader({6}, 1, 0, 0, 0);
             // The 6-bit width fields can state up to 63, so widths beyond 32 can be written and
             // have to be refused.
             b.u8(0).i32(1).i32(0).bits(40, 6).bits(1, 6);
             return b.take();
         }(),
         6, 1},
        {"symbol width 33",
         [&] {
             StreamBuilder b = quantisedHeader({6}, 1, 0, 0, 0);
             b.u8(0).i32(1).i32(0).bits(1, 6).bits(33, 6);
             return b.take();
         }(),
         6, 1},
        {"a count of 0", zeroCount.take(), 4, 1},
        {"first entry without a count", firstWithoutCount.take(), 4, 1},
        {"counts above the values", tooManyCounts.take(), 4, 1},
        {"tree deeper than 32", deepTree.take(), 14930351, 1},
        {"repeat first", rawIntegers({3}, 0, 2, -1, {0, 1, 1}), 3, 1},
        {"zone output offset past the output", zonedStream({{5, raw}}), 4},
        {"zone output offset negative", zonedStream({{-1, raw}}), 4},
        {"zone input offset past the block", outOfBlock, 4},
        {"zone input offset negative", negativeIn, 4},
        {"zone overlapping the next zone", zonedStream({{0, raw}, {2, raw}}), 8},
        {"zone with a broken stream", zonedStream({{0, raw}, {3, StreamBuilder().u16(0xFC01).u8(9).take()}}), 8},
        {"zone tables cut short", StreamBuilder().u16(0xFC02).u16(2).i32(0).i32(0).take(), 8},
        {"zones inside a zone", nested, 4},
    };
}

TEST(SgDecoder, MalformedStreamsAreRejected) {
    for (const Malformed& m : malformedStreams()) {
        // Capacities beyond what the test holds are claimed, never reached.
        std::vector<float> out(static_cast<size_t>(std::min<int64_t>(m.capacity, 128)));
        // The source has exactly the stream's length, so a sanitizer can see a read past the end
        // even when the decoder returns 0.
        const Bytes exact(m.stream);
        const void* source = exact.empty() ? static_cast<const void*>("") : exact.data();
        const auto length = static_cast<int64_t>(exact.size());
        if (m.dimensions != 3) {
            SGCompressor<1> line;
            EXPECT_EQ(line.Decompress(source, length, out.data(), m.capacity), 0) << m.name;
        }
        if (m.dimensions != 1) {
            SGCompressor<3> grid;
            EXPECT_EQ(grid.Decompress(source, length, out.data(), m.capacity), 0) << m.name;
        }
    }
}

TEST(SgDecoder, EveryTruncationIsRejected) {
    const std::vector<Bytes> streams = {
        rawStream({1, 2, 3}).take(),
        constantStream(3, 4).take(),
        codedStream(),
        rawIntegers({3}, 1, 2, 0, {0, 1, 1}),
        zonedStream({{0, rawStream({1}).take()}, {1, constantStream(2, 5).take()}}),
    };
    for (const Bytes& stream : streams) {
        // Cuts run from no bytes to all but the last. Decoding the whole stream afterwards shows
        // that the cut, not the stream or the capacity of 6, caused the refusals.
        for (size_t length = 0; length < stream.size(); ++length) {
            const Bytes cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(length));
            std::vector<float> out;
            EXPECT_EQ(decode<1>(cut, out, 6), 0) << "cut to " << length << " of " << stream.size();
        }
        std::vector<float> out;
        EXPECT_EQ(decode<1>(stream, out, 6), 1);
    }
}

}  // namespace
}  // namespace sg_decoder_test
