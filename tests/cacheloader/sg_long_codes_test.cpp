#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <vector>

#include "cacheloader/prefix_coder.h"
#include "tests/cacheloader/stream_builder.h"

// Prefix codes of every length from 11 to 32 bits: the decoder finds them
// through lookup tables whose widths it picks from the code lengths and the
// value count, and must read the same values as a walk down the code tree.
namespace sg_long_codes_test {
namespace {

// A block of equal counts gives codes of about 14 bits; a Fibonacci tail
// after it splits off one entry per level down to 32 bits.
constexpr int kFlatEntries = 16384;
constexpr uint32_t kFlatCount = 4096;
constexpr int kTailEntries = 23;
constexpr int kLongCodeEntries = kFlatEntries + kTailEntries;
constexpr int kFieldBits = 15;  // count and symbol widths
// One entry stands for a run: that many more of the last value.
constexpr int kRunEntry = 5;
constexpr int32_t kLongCodeBase = 100;
constexpr int64_t kTableValueLimit = int64_t{1} << 30;

// The offset is -runLength, so that symbol 0 is the run.
uint32_t entrySymbol(int entry, int32_t runLength) {
    return entry == kRunEntry ? 0u : static_cast<uint32_t>(runLength + entry);
}

uint32_t entryCount(int entry) {
    if (entry < kFlatEntries) return kFlatCount;
    uint32_t a = 1;
    uint32_t b = 1;
    for (int k = entry; k < kLongCodeEntries - 1; ++k) {
        b = a + b;
        a = b - a;
    }
    return a;  // the tail counts descend to 1, 1
}

void writeLongCodeTable(StreamBuilder& b, int32_t runLength) {
    b.u8(0).i32(kLongCodeEntries).i32(-runLength).bits(kFieldBits, 6).bits(kFieldBits, 6);
    for (int e = 0; e < kLongCodeEntries; ++e) {
        const bool newCount = e == 0 || entryCount(e) != entryCount(e - 1);
        b.bits(newCount ? 1 : 0, 1);
        if (newCount) b.bits(entryCount(e), kFieldBits);
        b.bits(entrySymbol(e, runLength), kFieldBits);
    }
}

struct TreeCode {
    uint32_t bits;
    int length;
};

// Every entry's code, read off the tree the coder built.
std::vector<TreeCode> treeCodes(const PrefixCoder& coder, int32_t runLength) {
    std::map<int32_t, TreeCode> bySymbol;
    struct Walk {
        std::map<int32_t, TreeCode>& found;
        void operator()(const PrefixNode* node, uint32_t code, int depth) const {
            if (node->IsLeaf()) {
                found[node->value] = {code, depth};
                return;
            }
            (*this)(node->Child(0), code, depth + 1);
            (*this)(node->Child(1), code | (1u << depth), depth + 1);
        }
    };
    Walk{bySymbol}(coder.nodePool, 0, 0);
    std::vector<TreeCode> codes;
    for (int e = 0; e < kLongCodeEntries; ++e) {
        codes.push_back(bySymbol.at(static_cast<int32_t>(entrySymbol(e, runLength))));
    }
    return codes;
}

// Entries of every code length, runs among them, and the deepest codes last,
// where the decoder reads the stream byte by byte.
std::vector<int> longCodeEntrySequence() {
    std::vector<int> entries{0};
    uint32_t seed = 1;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        if (i % 10 == 9) {
            entries.push_back(kRunEntry);
        } else if (i % 7 == 3) {
            entries.push_back(kFlatEntries + i / 7 % kTailEntries);
        } else {
            entries.push_back(static_cast<int>((seed >> 8) % kFlatEntries));
        }
    }
    for (int round = 0; round < 4; ++round) {
        for (int t = 0; t < kTailEntries; ++t) entries.push_back(kFlatEntries + t);
    }
    return entries;
}

struct LongCodeStream {
    std::vector<uint8_t> bytes;
    size_t tableBytes = 0;
    std::vector<int32_t> symbols;  // each decoded symbol plus the offset
    std::vector<int32_t> values;   // the integers they expand to
};

LongCodeStream longCodeStream(int32_t runLength) {
    LongCodeStream stream;
    StreamBuilder table;
    writeLongCodeTable(table, runLength);
    const std::vector<uint8_t> tableOnly = table.take();
    PrefixCoder shape;
    EXPECT_TRUE(shape.ReadTable(tableOnly.data(), static_cast<int64_t>(tableOnly.size()), 0, kTableValueLimit));
    const std::vector<TreeCode> codes = treeCodes(shape, runLength);

    StreamBuilder b;
    writeLongCodeTable(b, runLength);
    for (const int entry : longCodeEntrySequence()) {
        b.bits(codes[entry].bits, codes[entry].length);
        const auto symbol = static_cast<int32_t>(entrySymbol(entry, runLength)) - runLength;
        stream.symbols.push_back(symbol);
        if (symbol >= 0) {
            stream.values.push_back(kLongCodeBase + symbol);
        } else {
            stream.values.insert(stream.values.end(), static_cast<size_t>(-symbol), stream.values.back());
        }
    }
    stream.bytes = b.take();
    stream.tableBytes = tableOnly.size();
    return stream;
}

TEST(SgLongCodes, TablesDecodeAsTheTreeDoes) {
    // Long runs make enough values for the widest first level these codes ask for.
    const LongCodeStream stream = longCodeStream(1000);
    const auto length = static_cast<int64_t>(stream.bytes.size());

    PrefixCoder walker;
    ASSERT_TRUE(walker.ReadTable(stream.bytes.data(), length, 0, kTableValueLimit));
    std::vector<int32_t> walked;
    for (size_t i = 0; i < stream.symbols.size(); ++i) walked.push_back(walker.DecodeValue());
    EXPECT_FALSE(walker.Failed());
    EXPECT_EQ(walked, stream.symbols);

    // A few values get narrow first-level tables, many the widest the codes ask for.
    for (const size_t count : {size_t{2000}, stream.values.size()}) {
        PrefixCoder coder;
        ASSERT_TRUE(coder.ReadTable(stream.bytes.data(), length, 0, kTableValueLimit));
        std::vector<int32_t> values(count);
        ASSERT_TRUE(coder.DecodeValues(values.data(), static_cast<int64_t>(count), kLongCodeBase));
        EXPECT_EQ(values, std::vector<int32_t>(stream.values.begin(), stream.values.begin() + count)) << count;
    }

    std::vector<uint8_t> copy(stream.bytes);
    FILE* file = fmemopen(copy.data(), copy.size(), "rb");
    ASSERT_NE(file, nullptr);
    PrefixCoder fromFile;
    std::vector<int32_t> values(stream.values.size());
    EXPECT_TRUE(fromFile.ReadTable(file, length, 1, kTableValueLimit) &&
                fromFile.DecodeValues(values.data(), static_cast<int64_t>(values.size()), kLongCodeBase));
    std::fclose(file);
    EXPECT_EQ(values, stream.values);
}

TEST(SgLongCodes, StreamsCutInTheLongestCodesAreRefused) {
    const LongCodeStream stream = longCodeStream(2);
    const size_t full = stream.bytes.size();
    // The last bytes hold the 32-bit codes; a cut anywhere in the codes leaves
    // the last value short. Each cut stream lies in memory of exactly its length.
    std::vector<size_t> cuts{stream.tableBytes, stream.tableBytes + 1, (stream.tableBytes + full) / 2};
    for (size_t cut = full - 64; cut < full; ++cut) cuts.push_back(cut);
    for (const size_t cut : cuts) {
        const std::vector<uint8_t> cutStream(stream.bytes.begin(),
                                             stream.bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        PrefixCoder coder;
        ASSERT_TRUE(coder.ReadTable(cutStream.data(), static_cast<int64_t>(cut), 0, kTableValueLimit));
        std::vector<int32_t> values(stream.values.size());
        EXPECT_FALSE(coder.DecodeValues(values.data(), static_cast<int64_t>(values.size()), kLongCodeBase))
            << "cut to " << cut << " of " << full;
        EXPECT_TRUE(coder.Failed());
    }
}

}  // namespace
}  // namespace sg_long_codes_test
