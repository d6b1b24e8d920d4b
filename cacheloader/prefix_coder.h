#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "cacheloader/iarray.h"

// A node of the code tree: a leaf holds a symbol, an inner node the split
// position of its table range. Children are made in pairs after their parent,
// so a node finds them by an offset from itself and takes 8 bytes, where two
// pointers made it 24.
struct PrefixNode {
    int32_t value;
    int32_t childOffset;  // children at this + childOffset and the node after; 0 for a leaf

    bool IsLeaf() const { return childOffset == 0; }
    const PrefixNode* Child(int side) const { return this + childOffset + side; }
};

struct PrefixSymbol {
    int32_t symbol;
    int32_t count;
};

// An int32 that may lie in storage of another type: the quantised decoder
// works on its integers inside the float array they turn into.
using AliasedInt32 = int32_t __attribute__((may_alias));

struct PrefixTableStorage;

// Takes decoded integers while they are still in the cache: told the number
// of values written so far whenever a decode passes a multiple of its chunk
// length, and at its end.
class DecodedValuesSink {
public:
    virtual void ValuesDecoded(int64_t count) = 0;

protected:
    ~DecodedValuesSink() = default;
};

struct PrefixCode {
    uint32_t bits;   // bit d is the branch taken at depth d
    int32_t length;  // the depth of the leaf
};

// The prefix-coded integers of quantised SGCompressor streams: a table (raw
// width W, or symbol count, offset, count and symbol widths and the table
// entries) followed by one code per value; bits are read and written least
// significant first. Decoding is bounded: the coder knows how many bytes it
// may read and rejects every table a stream could not have been written with.
// The storage of its tables is kept from one table to the next, so that a
// coder that decodes stream after stream allocates it once.
class PrefixCoder {
public:
    // No code is longer: codes are held in 32 bits.
    static constexpr int kMaxCodeLength = 32;

    PrefixCoder();
    ~PrefixCoder();
    PrefixCoder(const PrefixCoder&) = delete;
    PrefixCoder& operator=(const PrefixCoder&) = delete;

    // Binds the coder to length bytes of memory (fromFile 0) or of a FILE*,
    // reads the table and builds the code tree. False for a truncated or
    // invalid table: a raw width above 32, a symbol count below 1 or above
    // maxValues, count or symbol widths above 32, a count of 0, counts adding
    // up to more than maxValues, or a tree deeper than 32 levels.
    [[nodiscard]] bool ReadTable(const void* source, int64_t length, int fromFile, int64_t maxValues);
    // Whether the fixed fields at the start of a table in memory pass the
    // checks of ReadTable (widths, symbol count, room for the entries),
    // reading no entry and building nothing.
    static bool TableHeadFits(const void* source, int64_t length, int64_t maxValues);
    // The code trees built from tables read so far in this process, so that
    // tests can see that a stream's table is built once per decode.
    static int64_t TreesRead();
    // Decodes count integers with repeats expanded; base is added to every
    // value that is not a repeat (32-bit, wrapping). False when the stream
    // ends early, a repeat comes first or the lookup tables cannot be
    // allocated. Reads ahead by up to 8 bytes of what the coder may read.
    [[nodiscard]] bool DecodeValues(AliasedInt32* values, int64_t count, int32_t base);
    // The same, handing the values on to sink in chunks of chunk values.
    [[nodiscard]] bool DecodeValues(AliasedInt32* values, int64_t count, int32_t base, int64_t chunk,
                                    DecodedValuesSink& sink);
    // The same, each integer w stored as (float)w · reciprocal + minimum.
    [[nodiscard]] bool DecodeDequantised(float* values, int64_t count, int32_t base, float reciprocal, float minimum);
    // One symbol plus the offset, with no repeat handling and no base. Failed()
    // tells whether the stream ended before it.
    int32_t DecodeValue();
    bool Failed() const { return failed; }

    // Writes the table and codes of count integers into output and returns
    // its length in bytes: the coded form when it pays, else the raw form. 0
    // when the values cannot be written (count below 1, or a range of 2^31 - 1
    // or more).
    int32_t Encode(const int32_t* values, int32_t count);
    // Appends the n low bits of value; 0 when a completed word brought the
    // output to the byte limit, else 1.
    int PutBits(uint32_t value, int n);

    // Frees the tables and the storage kept for them.
    void FreeTables();
    // The bytes of storage kept for tables.
    size_t TableBytes() const;
    // Builds the subtree of table entries [start, start + count), whose counts
    // add up to total, into node; fills the code table when there is one.
    // False when a split is empty or the tree would be deeper than 32.
    [[nodiscard]] bool BuildTree(int32_t start, int32_t count, PrefixNode* node, int64_t total, uint32_t code,
                                 int depth);

    int32_t widthOrCount = 0;  // raw width W, or symbol count S; -1 after the encoder wrote the raw form
    int32_t offset = 0;
    PrefixCode* codeTable = nullptr;  // per table entry, encoder only
    PrefixSymbol* symbolTable = nullptr;
    PrefixNode* nodePool = nullptr;
    PrefixNode* nextFreeNode = nullptr;
    FILE* file = nullptr;
    const uint8_t* readPosition = nullptr;
    const uint8_t* readEnd = nullptr;
    int64_t fileBudget = 0;   // bytes the coder may still read from file
    uint32_t bitBuffer = 0;   // decoding: the current byte
    int32_t bitPosition = 0;  // decoding: next bit of the current byte, 0 when a byte must be fetched
    int64_t byteLimit = 0;    // encoding: the output length at which the coded form is given up
    iArray<char> output;

private:
    // The fixed fields of a table: the raw width W, or (W = 0) the coded
    // form's entry count and the widths of its counts and symbols.
    struct TableHead {
        int32_t rawWidth;
        int32_t entries;
        int countWidth;
        int symbolWidth;
    };

    void bind(const void* source, int64_t length, int fromFile);
    bool readTableHead(int64_t maxValues, TableHead& head);
    bool readTable(const void* source, int64_t length, int fromFile, int64_t maxValues);
    // Drops the tables and keeps their storage.
    void forgetTables();
    // The kept storage, made when first needed; nullptr when it cannot be.
    PrefixTableStorage* tableStorage();
    bool fetchByte();
    uint32_t readBit() {
        if (bitPosition == 0 && !fetchByte()) return 0;
        const uint32_t bit = (bitBuffer >> bitPosition) & 1u;
        bitPosition = (bitPosition + 1) & 7;
        return bit;
    }
    uint32_t readBits(int n);
    uint32_t decodeSymbol();
    // The first-level width of the lookup tables built for count values (0
    // for the raw form, which needs none), or -1 when their storage cannot be
    // had.
    int buildLookup(int64_t count);
    template <typename Store, typename Reached>
    bool decodeAll(int64_t count, int32_t base, int64_t chunk, Store store, Reached reached);
    int64_t bitsLeft() const;
    void split(int32_t start, int32_t count, int64_t total, int32_t& firstCount, int64_t& firstTotal) const;

    bool writeCoded(const int32_t* values, int32_t count, int32_t entries, int symbolWidth);
    void writeRaw(const int32_t* values, int32_t count, int symbolWidth);
    void flushWord();
    int32_t entryOf(uint32_t symbol) const;

    uint64_t pendingBits = 0;  // encoding: bits not yet in a completed word
    int pendingCount = 0;
    bool failed = false;
    // Encoding: the table entry of each symbol, dense or (for wide ranges) sorted.
    int32_t* denseEntries = nullptr;
    uint32_t* sortedSymbols = nullptr;
    int32_t* sortedEntries = nullptr;
    int32_t symbolCount = 0;
    // The leaves of the tree by level, counted as BuildTree makes them.
    int64_t leavesAtLevel[kMaxCodeLength + 1] = {};
    // The words a decoded table's counts add up to, and the bits their codes take.
    int64_t codedWords = 0;
    int64_t codedBits = 0;
    // The symbol table, the tree and, for decoding, the lookup tables.
    std::unique_ptr<PrefixTableStorage> storage;
};

// Replaces every run of a value followed by threshold or more copies by the
// value and a run word -k (k the copies); shorter runs stay. out may be in.
// Returns the number of words written.
int RunLengthPack(const int32_t* in, int32_t* out, int32_t n, int32_t threshold);
