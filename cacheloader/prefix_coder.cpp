#include "cacheloader/prefix_coder.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Codes are held in 32 bits, so no leaf may lie deeper.
constexpr int kMaxCodeLength = 32;
constexpr int kMaxFieldWidth = 32;
constexpr uint32_t kMaxSpan = 2147483646u;  // the largest max - min the table can describe
// Ranges up to this size beyond twice the value count are counted in a flat histogram.
constexpr uint64_t kDenseSlack = 65536;

int bitLength(uint32_t value) { return value == 0 ? 0 : 32 - __builtin_clz(value); }

}  // namespace

PrefixCoder::PrefixCoder() : output(0, 4) {}

PrefixCoder::~PrefixCoder() { FreeTables(); }

void PrefixCoder::FreeTables() {
    delete[] nodePool;
    delete[] symbolTable;
    delete[] codeTable;
    delete[] denseEntries;
    delete[] sortedSymbols;
    delete[] sortedEntries;
    nodePool = nextFreeNode = nullptr;
    symbolTable = nullptr;
    codeTable = nullptr;
    denseEntries = sortedEntries = nullptr;
    sortedSymbols = nullptr;
    symbolCount = 0;
}

// --- decoding -----------------------------------------------------------------

bool PrefixCoder::fetchByte() {
    if (file) {
        unsigned char byte = 0;
        if (fileBudget <= 0 || std::fread(&byte, 1, 1, file) != 1) {
            failed = true;
            return false;
        }
        --fileBudget;
        bitBuffer = byte;
        return true;
    }
    if (readPosition >= readEnd) {
        failed = true;
        return false;
    }
    bitBuffer = *readPosition++;
    return true;
}

uint32_t PrefixCoder::readBits(int n) {
    uint32_t value = 0;
    for (int i = 0; i < n; ++i) value |= readBit() << i;
    return value;
}

int64_t PrefixCoder::bitsLeft() const {
    const int64_t bytes = file ? fileBudget : readEnd - readPosition;
    return bytes * 8 + (bitPosition == 0 ? 0 : 8 - bitPosition);
}

bool PrefixCoder::ReadTable(const void* source, int64_t length, int fromFile, int64_t maxValues) {
    if (readTable(source, length, fromFile, maxValues)) return true;
    // Decoding after a refused table reads nothing.
    FreeTables();
    widthOrCount = 0;
    failed = true;
    return false;
}

bool PrefixCoder::readTable(const void* source, int64_t length, int fromFile, int64_t maxValues) {
    FreeTables();
    failed = false;
    bitPosition = 0;
    widthOrCount = 0;
    if (fromFile) {
        file = static_cast<FILE*>(const_cast<void*>(source));
        fileBudget = length;
        readPosition = readEnd = nullptr;
    } else {
        file = nullptr;
        readPosition = static_cast<const uint8_t*>(source);
        readEnd = readPosition + length;
    }

    const uint32_t rawWidth = readBits(8);
    if (rawWidth != 0) {
        if (rawWidth > kMaxFieldWidth) return false;
        offset = static_cast<int32_t>(readBits(32));
        widthOrCount = static_cast<int32_t>(rawWidth);
        return !failed;
    }

    const uint32_t entries = readBits(32);
    offset = static_cast<int32_t>(readBits(32));
    const int countWidth = static_cast<int>(readBits(6));
    const int symbolWidth = static_cast<int>(readBits(6));
    if (failed || entries < 1 || static_cast<int64_t>(entries) > maxValues || countWidth > kMaxFieldWidth ||
        symbolWidth > kMaxFieldWidth) {
        return false;
    }
    // Every entry takes at least its flag and symbol bits: a count the stream
    // cannot hold is refused before anything is allocated for it.
    if (static_cast<int64_t>(entries) * (1 + symbolWidth) > bitsLeft()) return false;
    symbolCount = static_cast<int32_t>(entries);

    symbolTable = new PrefixSymbol[entries];
    uint32_t running = 0;
    int64_t total = 0;
    for (int32_t e = 0; e < symbolCount; ++e) {
        if (readBit()) running = readBits(countWidth);
        if (running < 1 || running > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
        total += running;
        if (total > maxValues) return false;
        symbolTable[e].count = static_cast<int32_t>(running);
        symbolTable[e].symbol = static_cast<int32_t>(readBits(symbolWidth));
    }
    if (failed) return false;

    nodePool = new PrefixNode[2 * static_cast<size_t>(entries)];
    nextFreeNode = nodePool + 1;
    if (!BuildTree(0, symbolCount, nodePool, total, 0, 0)) return false;
    widthOrCount = symbolCount;
    return true;
}

void PrefixCoder::split(int32_t start, int32_t count, int64_t total, int32_t& firstCount,
                        int64_t& firstTotal) const {
    const int64_t half = total / 2;
    int64_t before = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t through = before + symbolTable[start + i].count;
        if (through >= half) {
            // Ties go to the larger first part.
            if (half - before >= through - half) {
                firstCount = i + 1;
                firstTotal = through;
            } else {
                firstCount = i;
                firstTotal = before;
            }
            return;
        }
        before = through;
    }
    firstCount = count;
    firstTotal = total;
}

bool PrefixCoder::BuildTree(int32_t start, int32_t count, PrefixNode* node, int64_t total, uint32_t code,
                            int depth) {
    while (count != 1) {
        if (count <= 0 || depth >= kMaxCodeLength) return false;
        int32_t firstCount = 0;
        int64_t firstTotal = 0;
        split(start, count, total, firstCount, firstTotal);
        if (firstCount == 0 || firstCount == count) return false;
        node->value = start + firstCount;
        node->child[0] = nextFreeNode++;
        node->child[1] = nextFreeNode++;
        if (!BuildTree(start, firstCount, node->child[0], firstTotal, code, depth + 1)) return false;
        node = node->child[1];
        code |= 1u << depth;
        ++depth;
        start += firstCount;
        count -= firstCount;
        total -= firstTotal;
    }
    node->value = symbolTable[start].symbol;
    node->child[0] = node->child[1] = nullptr;
    if (codeTable) codeTable[start] = {code, depth};
    return true;
}

uint32_t PrefixCoder::decodeSymbol() {
    if (!nodePool) return readBits(widthOrCount);
    const PrefixNode* node = nodePool;
    while (node->child[0]) node = node->child[readBit()];
    return static_cast<uint32_t>(node->value);
}

int32_t PrefixCoder::DecodeValue() {
    return static_cast<int32_t>(decodeSymbol() + static_cast<uint32_t>(offset));
}

bool PrefixCoder::DecodeValues(int32_t* values, int64_t count, int32_t base) {
    int64_t i = 0;
    while (i < count && !failed) {
        const int32_t value = DecodeValue();
        if (value >= 0) {
            values[i++] = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(value));
            continue;
        }
        if (i == 0) return false;  // nothing to repeat yet
        const int32_t last = values[i - 1];
        const int64_t end = std::min(count, i - static_cast<int64_t>(value));
        while (i < end) values[i++] = last;
    }
    return !failed;
}

// --- encoding -----------------------------------------------------------------

int PrefixCoder::PutBits(uint32_t value, int n) {
    if (n <= 0) return 1;
    const uint64_t bits = n >= 32 ? value : value & ((1u << n) - 1);
    pendingBits |= bits << pendingCount;
    pendingCount += n;
    if (pendingCount < 32) return 1;
    const uint32_t word = static_cast<uint32_t>(pendingBits);
    pendingBits >>= 32;
    pendingCount -= 32;
    const int32_t at = output.count;
    output.SetCount(CacheCapacity::fit(int64_t{at} + 4));
    for (int b = 0; b < 4; ++b) output.items[at + b] = static_cast<char>(word >> (8 * b));
    return output.count >= byteLimit ? 0 : 1;
}

void PrefixCoder::flushWord() {
    if (pendingCount > 0) PutBits(0, 32 - pendingCount);
}

int32_t PrefixCoder::entryOf(uint32_t symbol) const {
    if (denseEntries) return denseEntries[symbol];
    const uint32_t* found = std::lower_bound(sortedSymbols, sortedSymbols + symbolCount, symbol);
    return sortedEntries[found - sortedSymbols];
}

int32_t PrefixCoder::Encode(const int32_t* values, int32_t count) {
    output.SetCount(100000);
    output.SetCount(0);
    pendingBits = 0;
    pendingCount = 0;
    FreeTables();
    if (!values || count <= 0) return 0;

    const auto bounds = std::minmax_element(values, values + count);
    const int32_t lowest = *bounds.first;
    const uint32_t span = static_cast<uint32_t>(*bounds.second) - static_cast<uint32_t>(lowest);
    if (span > kMaxSpan) return 0;
    const uint32_t range = span + 1;
    const int symbolWidth = bitLength(range);
    const int64_t rawBytes = static_cast<int64_t>(count) * symbolWidth / 8;
    if (rawBytes + 16 > std::numeric_limits<int32_t>::max()) return 0;
    byteLimit = rawBytes + 8;

    // The symbols present with their counts, in ascending symbol order.
    std::vector<PrefixSymbol> ascending;
    if (range <= static_cast<uint64_t>(count) * 2 + kDenseSlack) {
        denseEntries = new int32_t[range]();
        for (int32_t i = 0; i < count; ++i) ++denseEntries[static_cast<uint32_t>(values[i]) - lowest];
        for (uint32_t k = 0; k < range; ++k) {
            if (denseEntries[k] > 0) ascending.push_back({static_cast<int32_t>(k), denseEntries[k]});
        }
    } else {
        std::vector<uint32_t> symbols(static_cast<size_t>(count));
        for (int32_t i = 0; i < count; ++i) symbols[i] = static_cast<uint32_t>(values[i]) - lowest;
        std::sort(symbols.begin(), symbols.end());
        for (size_t i = 0; i < symbols.size();) {
            size_t end = i;
            while (end < symbols.size() && symbols[end] == symbols[i]) ++end;
            ascending.push_back({static_cast<int32_t>(symbols[i]), static_cast<int32_t>(end - i)});
            i = end;
        }
    }
    symbolCount = static_cast<int32_t>(ascending.size());

    // The table in descending count order; equal counts keep ascending symbols.
    std::vector<int32_t> order(ascending.size());
    for (size_t e = 0; e < order.size(); ++e) order[e] = static_cast<int32_t>(e);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return ascending[a].count > ascending[b].count; });
    symbolTable = new PrefixSymbol[ascending.size()];
    for (int32_t e = 0; e < symbolCount; ++e) symbolTable[e] = ascending[order[e]];
    if (denseEntries) {
        for (int32_t e = 0; e < symbolCount; ++e) denseEntries[symbolTable[e].symbol] = e;
    } else {
        sortedSymbols = new uint32_t[ascending.size()];
        sortedEntries = new int32_t[ascending.size()];
        for (int32_t e = 0; e < symbolCount; ++e) {
            sortedSymbols[order[e]] = static_cast<uint32_t>(symbolTable[e].symbol);
            sortedEntries[order[e]] = e;
        }
    }

    codeTable = new PrefixCode[ascending.size()]();
    nodePool = new PrefixNode[2 * ascending.size()];
    nextFreeNode = nodePool + 1;
    offset = lowest;
    widthOrCount = symbolCount;
    const bool treeBuilt = BuildTree(0, symbolCount, nodePool, count, 0, 0);
    const bool coded = treeBuilt && rawBytes >= count / 8 + symbolCount / 4 + 10 &&
                       writeCoded(values, count, symbolCount, symbolWidth);
    if (!coded) writeRaw(values, count, symbolWidth);
    flushWord();
    FreeTables();
    return output.count;
}

bool PrefixCoder::writeCoded(const int32_t* values, int32_t count, int32_t entries, int symbolWidth) {
    const int countWidth = bitLength(static_cast<uint32_t>(symbolTable[0].count));
    if (!PutBits(0, 8) || !PutBits(static_cast<uint32_t>(entries), 32) ||
        !PutBits(static_cast<uint32_t>(offset), 32) || !PutBits(static_cast<uint32_t>(countWidth), 6) ||
        !PutBits(static_cast<uint32_t>(symbolWidth), 6)) {
        return false;
    }
    for (int32_t e = 0; e < entries; ++e) {
        const bool newCount = e == 0 || symbolTable[e].count != symbolTable[e - 1].count;
        if (!PutBits(newCount ? 1u : 0u, 1)) return false;
        if (newCount && !PutBits(static_cast<uint32_t>(symbolTable[e].count), countWidth)) return false;
        if (!PutBits(static_cast<uint32_t>(symbolTable[e].symbol), symbolWidth)) return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        const PrefixCode& code = codeTable[entryOf(static_cast<uint32_t>(values[i]) - static_cast<uint32_t>(offset))];
        if (!PutBits(code.bits, code.length)) return false;
    }
    return true;
}

void PrefixCoder::writeRaw(const int32_t* values, int32_t count, int symbolWidth) {
    output.SetCount(0);
    pendingBits = 0;
    pendingCount = 0;
    PutBits(static_cast<uint32_t>(symbolWidth), 8);
    PutBits(static_cast<uint32_t>(offset), 32);
    for (int32_t i = 0; i < count; ++i) {
        PutBits(static_cast<uint32_t>(values[i]) - static_cast<uint32_t>(offset), symbolWidth);
    }
    widthOrCount = -1;
}

int RunLengthPack(const int32_t* in, int32_t* out, int32_t n, int32_t threshold) {
    if (n <= 0) return 0;
    threshold = std::max(threshold, 1);
    int32_t written = 0;
    int32_t previous = in[0];
    out[written++] = previous;
    bool lastIsRunWord = false;
    int32_t repeats = 0;
    int32_t firstRepeat = 0;
    for (int32_t i = 1; i < n; ++i) {
        const int32_t value = in[i];  // read before out, which may be in, is written
        if (lastIsRunWord && value == previous) {
            --out[written - 1];
        } else if (!lastIsRunWord && value == out[written - 1]) {
            if (repeats++ == 0) firstRepeat = written;
            if (repeats < threshold) {
                out[written++] = value;
            } else {
                written = firstRepeat;
                out[written++] = -threshold;
                lastIsRunWord = true;
            }
        } else {
            repeats = 0;
            lastIsRunWord = false;
            out[written++] = value;
        }
        previous = value;
    }
    return written;
}
