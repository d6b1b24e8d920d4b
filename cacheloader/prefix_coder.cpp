#include "cacheloader/prefix_coder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kMaxCodeLength = PrefixCoder::kMaxCodeLength;
constexpr int kMaxFieldWidth = 32;
constexpr uint32_t kMaxSpan = 2147483646u;  // the largest max - min the table can describe
// Ranges up to this size beyond twice the value count are counted in a flat histogram.
constexpr uint64_t kDenseSlack = 65536;

int bitLength(uint32_t value) { return value == 0 ? 0 : 32 - __builtin_clz(value); }

std::atomic<int64_t> treesRead{0};

// The first level takes at least this many bits (fewer only when every code
// is shorter), and more, up to the widest, while codes that do not fit in it
// are frequent enough to pay for a larger table. The widest one's steps take
// 128 KiB, which a core's second-level cache still holds.
constexpr int kFirstLevelBits = 11;
constexpr int kWidestFirstLevel = 17;
// The share of codes, by their probability 2^-length, that fits in the first
// level before it stops growing, in 1/256: a code beyond it costs a second
// lookup and, while such codes are neither rare nor the rule, a mispredicted
// branch.
constexpr uint64_t kFirstLevelShare = 240;
// A first level of 2^k entries is built only for streams of at least
// 2^k · this many values.
constexpr int64_t kValuesPerEntry = 8;
constexpr int kSecondLevelBits = 10;

// The second lane of decoding: the words one round of it decodes ahead, the
// fewest bits worth a round, and the rounds in a row that may fail to fall
// into step before it is given up for the stream. Streams of fewer values
// decode in one lane.
constexpr int32_t kLaneWords = 8192;
constexpr int64_t kMinLaneSpan = 4096;
constexpr int kLaneMisses = 4;
// The most of the second lane's codes read again to find where the first lane meets them.
constexpr int32_t kMeetingWords = 512;
constexpr int64_t kLaneMinValues = 65536;

// A lookup entry's step: the bits its code takes, or one of these flags with
// a table width.
constexpr uint8_t kSubtable = 0x40;
constexpr uint8_t kOnTree = 0x80;
constexpr uint8_t kWidthMask = 0x3F;

}  // namespace

// Codes found by their next bits. Entry e takes steps[e] bits and stands for
// the value targets[e] (symbol plus offset). A first-level entry with
// kSubtable takes firstBits bits and goes on in the table of
// (steps[e] & kWidthMask) bits that starts at targets[e]; a second-level entry
// with kOnTree takes (steps[e] & kWidthMask) bits and goes on down the tree
// from node targets[e]. Steps and targets lie apart so that finding where the
// next code starts touches one byte per entry. The widths of the
// second-level tables are kept by node while the lookup tables are built.
struct PrefixTableStorage {
    // Storage that keeps its capacity from one table to the next; what it
    // holds is left as the last user wrote it.
    template <typename T>
    class KeptArray {
    public:
        // Room for n elements; nullptr when it cannot be allocated.
        T* Reserve(size_t n) {
            if (n > capacity_) {
                items_.reset();
                capacity_ = 0;
                items_.reset(new (std::nothrow) T[n]);
                if (!items_) return nullptr;
                capacity_ = n;
            }
            return items_.get();
        }
        T* Items() const { return items_.get(); }
        size_t Bytes() const { return capacity_ * sizeof(T); }

    private:
        std::unique_ptr<T[]> items_;
        size_t capacity_ = 0;
    };

    KeptArray<PrefixSymbol> symbols;
    KeptArray<PrefixNode> nodes;
    KeptArray<uint8_t> subtableWidths;
    KeptArray<int32_t> targets;
    KeptArray<uint8_t> steps;
    KeptArray<int32_t> laneWords;

    size_t Bytes() const {
        return symbols.Bytes() + nodes.Bytes() + subtableWidths.Bytes() + targets.Bytes() + steps.Bytes() +
               laneWords.Bytes();
    }
};

namespace {

// The encoder's allocations throw when they fail, as new does.
template <typename T>
T* reserveOrThrow(PrefixTableStorage::KeptArray<T>& array, size_t n) {
    T* items = array.Reserve(n);
    if (!items) throw std::bad_alloc();
    return items;
}

// The tree's leaves by level, as it was built, and the width of each
// second-level table, kept by the index of the node it starts at.
struct TreeShape {
    const PrefixNode* pool;
    const int64_t* leavesAt;  // kMaxCodeLength + 1 levels
    uint8_t* subtableWidth;

    int deepest() const {
        int level = kMaxCodeLength;
        while (level > 0 && leavesAt[level] == 0) --level;
        return level;
    }

    // The codes' lengths follow their frequencies, so a leaf at depth d
    // stands for about 2^-d of the values: the first level grows while less
    // than kFirstLevelShare of them end in it, and its table stays small
    // beside the values decoded through it.
    int firstLevelWidth(int64_t values) const {
        const int deepest = this->deepest();
        int width = std::min(kFirstLevelBits, deepest);
        uint64_t share = 0;  // in 2^-kMaxCodeLength
        for (int d = 0; d <= width; ++d) share += static_cast<uint64_t>(leavesAt[d]) << (kMaxCodeLength - d);
        while (width < std::min(kWidestFirstLevel, deepest) && share < (kFirstLevelShare << (kMaxCodeLength - 8)) &&
               (int64_t{2} << width) * kValuesPerEntry <= values) {
            ++width;
            share += static_cast<uint64_t>(leavesAt[width]) << (kMaxCodeLength - width);
        }
        return width;
    }

    struct Subtree {
        int depth;
        int64_t leaves;
    };

    static Subtree measure(const PrefixNode* node) {
        if (node->IsLeaf()) return {0, 1};
        const Subtree first = measure(node->Child(0));
        const Subtree second = measure(node->Child(1));
        return {std::max(first.depth, second.depth) + 1, first.leaves + second.leaves};
    }

    // No wider than the subtree is deep, and at most 64 entries per leaf, so
    // that a hostile table cannot make the lookup tables outgrow it by much.
    static int secondLevelWidth(const PrefixNode* node) {
        const Subtree subtree = measure(node);
        const int byLeaves = bitLength(static_cast<uint32_t>(subtree.leaves)) + 5;
        return std::min({kSecondLevelBits, subtree.depth, byLeaves});
    }

    // Only the subtrees below the first level are measured, each once: the
    // filler takes their widths from subtableWidth.
    int64_t secondLevelEntries(const PrefixNode* node, int depth, int firstBits) {
        if (node->IsLeaf()) return 0;
        if (depth == firstBits) {
            const int width = secondLevelWidth(node);
            subtableWidth[node - pool] = static_cast<uint8_t>(width);
            return int64_t{1} << width;
        }
        return secondLevelEntries(node->Child(0), depth + 1, firstBits) +
               secondLevelEntries(node->Child(1), depth + 1, firstBits);
    }
};

struct LookupFiller {
    const TreeShape& shape;
    int32_t* targets;
    uint8_t* steps;
    uint32_t offset;
    int64_t nextTable;

    void set(int64_t at, uint8_t step, int32_t target) {
        steps[at] = step;
        targets[at] = target;
    }

    // Fills the entries of a table of width bits (starting at start) that
    // lie below node, reached by the depth bits of code.
    void fill(const PrefixNode* node, int depth, uint32_t code, int width, int64_t start, bool firstLevel) {
        if (node->IsLeaf()) {
            const auto value = static_cast<int32_t>(static_cast<uint32_t>(node->value) + offset);
            for (uint64_t index = code; index < (uint64_t{1} << width); index += uint64_t{1} << depth) {
                set(start + static_cast<int64_t>(index), static_cast<uint8_t>(depth), value);
            }
            return;
        }
        if (depth == width) {
            if (!firstLevel) {
                set(start + code, static_cast<uint8_t>(kOnTree | width), static_cast<int32_t>(node - shape.pool));
                return;
            }
            const int subWidth = shape.subtableWidth[node - shape.pool];
            const int64_t subStart = nextTable;
            nextTable += int64_t{1} << subWidth;
            set(start + code, static_cast<uint8_t>(kSubtable | subWidth), static_cast<int32_t>(subStart));
            fill(node, 0, 0, subWidth, subStart, false);
            return;
        }
        fill(node->Child(0), depth + 1, code, width, start, firstLevel);
        fill(node->Child(1), depth + 1, code | (1u << depth), width, start, firstLevel);
    }
};

// The stream's next bits, up to 64 at a time.
struct BitWindow {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t bits;
    int count;

    // While 8 bytes are left, a refill leaves at least 56 bits in the
    // window, more than any code takes.
    bool wholeWordLeft() const { return end - next >= 8; }
    void refillWord() {
        uint64_t word;
        std::memcpy(&word, next, sizeof word);
        bits |= word << count;
        next += (63 - count) >> 3;
        count |= 56;
    }
    void take(int n) {
        bits >>= n;
        count -= n;
    }
};

// Symbol readers for the decoding loop: next() reads one symbol and gives it
// plus the offset, starting from the table position that first() gave for
// the window's bits. Checked, it reads only bits the window holds and is
// false when they run out; unchecked, the window holds at least 56 bits.
struct RawSymbols {
    int width;
    uint32_t offset;

    uint64_t first(uint64_t) const { return 0; }

    template <bool Checked>
    bool next(BitWindow& window, uint64_t, int32_t& value) const {
        if (Checked && width > window.count) return false;
        const uint64_t mask = (uint64_t{1} << width) - 1;
        value = static_cast<int32_t>(static_cast<uint32_t>(window.bits & mask) + offset);
        window.take(width);
        return true;
    }
};

struct CodedSymbols {
    const int32_t* targets;
    const uint8_t* steps;
    int firstBits;
    const PrefixNode* pool;
    uint32_t offset;

    uint64_t first(uint64_t bits) const { return bits & ((uint64_t{1} << firstBits) - 1); }

    template <bool Checked>
    bool next(BitWindow& window, uint64_t at, int32_t& value) const {
        uint8_t step = steps[at];
        if (step & kSubtable) {
            if (Checked && firstBits > window.count) return false;
            window.take(firstBits);
            at = static_cast<uint64_t>(targets[at]) + (window.bits & ((uint64_t{1} << (step & kWidthMask)) - 1));
            step = steps[at];
            if (step & kOnTree) return walk<Checked>(window, step & kWidthMask, targets[at], value);
        }
        if (Checked && step > window.count) return false;
        window.take(step);
        value = targets[at];
        return true;
    }

    // Codes longer than both levels go on bit by bit; none is longer than
    // kMaxCodeLength.
    template <bool Checked>
    bool walk(BitWindow& window, int width, int32_t from, int32_t& value) const {
        if (Checked && width > window.count) return false;
        window.take(width);
        const PrefixNode* node = pool + from;
        while (!node->IsLeaf()) {
            if (Checked && window.count == 0) return false;
            node = node->Child(static_cast<int>(window.bits & 1));
            window.take(1);
        }
        value = static_cast<int32_t>(static_cast<uint32_t>(node->value) + offset);
        return true;
    }
};

}  // namespace

PrefixCoder::PrefixCoder() : output(0, 4) {}

PrefixCoder::~PrefixCoder() { FreeTables(); }

void PrefixCoder::FreeTables() {
    forgetTables();
    storage.reset();
}

size_t PrefixCoder::TableBytes() const { return storage ? storage->Bytes() : 0; }

PrefixTableStorage* PrefixCoder::tableStorage() {
    if (!storage) storage.reset(new (std::nothrow) PrefixTableStorage);
    return storage.get();
}

void PrefixCoder::forgetTables() {
    delete[] codeTable;
    delete[] denseEntries;
    delete[] sortedSymbols;
    delete[] sortedEntries;
    nodePool = nextFreeNode = nullptr;
    symbolTable = nullptr;
    codeTable = nullptr;
    std::fill(std::begin(leavesAtLevel), std::end(leavesAtLevel), 0);
    codedWords = codedBits = 0;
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
    // From memory, with 8 bytes left, the n bits are one load away.
    if (!file && readEnd - readPosition >= 8) {
        const uint8_t* from = readPosition - (bitPosition != 0);
        uint64_t word;
        std::memcpy(&word, from, sizeof word);
        const int end = bitPosition + n;
        const auto value = static_cast<uint32_t>((word >> bitPosition) & ((uint64_t{1} << n) - 1));
        from += end >> 3;
        bitPosition = end & 7;
        readPosition = from + (bitPosition != 0);
        bitBuffer = *from;
        return value;
    }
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

void PrefixCoder::bind(const void* source, int64_t length, int fromFile) {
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
}

bool PrefixCoder::readTableHead(int64_t maxValues, TableHead& head) {
    const uint32_t rawWidth = readBits(8);
    if (rawWidth != 0) {
        offset = static_cast<int32_t>(readBits(32));
        head = {static_cast<int32_t>(rawWidth), 0, 0, 0};
        return rawWidth <= kMaxFieldWidth && !failed;
    }
    const uint32_t entries = readBits(32);
    offset = static_cast<int32_t>(readBits(32));
    head.countWidth = static_cast<int>(readBits(6));
    head.symbolWidth = static_cast<int>(readBits(6));
    if (failed || entries < 1 || static_cast<int64_t>(entries) > maxValues || head.countWidth > kMaxFieldWidth ||
        head.symbolWidth > kMaxFieldWidth) {
        return false;
    }
    head.rawWidth = 0;
    head.entries = static_cast<int32_t>(entries);
    // Every entry takes at least its flag and symbol bits: a count the stream
    // cannot hold is refused before anything is allocated for it.
    return static_cast<int64_t>(entries) * (1 + head.symbolWidth) <= bitsLeft();
}

bool PrefixCoder::TableHeadFits(const void* source, int64_t length, int64_t maxValues) {
    PrefixCoder coder;
    coder.bind(source, length, 0);
    TableHead head;
    return coder.readTableHead(maxValues, head);
}

bool PrefixCoder::readTable(const void* source, int64_t length, int fromFile, int64_t maxValues) {
    forgetTables();
    bind(source, length, fromFile);
    TableHead head;
    if (!readTableHead(maxValues, head)) return false;
    if (head.rawWidth != 0) {
        widthOrCount = head.rawWidth;
        return true;
    }
    symbolCount = head.entries;

    PrefixTableStorage* kept = tableStorage();
    if (!kept) return false;
    symbolTable = kept->symbols.Reserve(static_cast<size_t>(symbolCount));
    if (!symbolTable) return false;
    uint32_t running = 0;
    int64_t total = 0;
    for (int32_t e = 0; e < symbolCount; ++e) {
        if (readBits(1)) running = readBits(head.countWidth);
        if (running < 1 || running > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) return false;
        total += running;
        if (total > maxValues) return false;
        symbolTable[e].count = static_cast<int32_t>(running);
        symbolTable[e].symbol = static_cast<int32_t>(readBits(head.symbolWidth));
    }
    if (failed) return false;

    nodePool = kept->nodes.Reserve(2 * static_cast<size_t>(symbolCount));
    if (!nodePool) return false;
    nextFreeNode = nodePool + 1;
    if (!BuildTree(0, symbolCount, nodePool, total, 0, 0)) return false;
    widthOrCount = symbolCount;
    codedWords = total;
    treesRead.fetch_add(1, std::memory_order_relaxed);
    return true;
}

int64_t PrefixCoder::TreesRead() { return treesRead.load(std::memory_order_relaxed); }

void PrefixCoder::split(int32_t start, int32_t count, int64_t total, int32_t& firstCount, int64_t& firstTotal) const {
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

bool PrefixCoder::BuildTree(int32_t start, int32_t count, PrefixNode* node, int64_t total, uint32_t code, int depth) {
    while (count != 1) {
        if (count <= 0 || depth >= kMaxCodeLength) return false;
        int32_t firstCount = 0;
        int64_t firstTotal = 0;
        split(start, count, total, firstCount, firstTotal);
        if (firstCount == 0 || firstCount == count) return false;
        node->value = start + firstCount;
        node->childOffset = static_cast<int32_t>(nextFreeNode - node);
        nextFreeNode += 2;
        if (!BuildTree(start, firstCount, node + node->childOffset, firstTotal, code, depth + 1)) return false;
        node += node->childOffset + 1;
        code |= 1u << depth;
        ++depth;
        start += firstCount;
        count -= firstCount;
        total -= firstTotal;
    }
    node->value = symbolTable[start].symbol;
    node->childOffset = 0;
    ++leavesAtLevel[depth];
    codedBits += int64_t{symbolTable[start].count} * depth;
    if (codeTable) codeTable[start] = {code, depth};
    return true;
}

uint32_t PrefixCoder::decodeSymbol() {
    if (!nodePool) return readBits(widthOrCount);
    const PrefixNode* node = nodePool;
    while (!node->IsLeaf()) node = node->Child(static_cast<int>(readBit()));
    return static_cast<uint32_t>(node->value);
}

int32_t PrefixCoder::DecodeValue() { return static_cast<int32_t>(decodeSymbol() + static_cast<uint32_t>(offset)); }

int PrefixCoder::buildLookup(int64_t count) {
    if (!nodePool) return 0;
    uint8_t* subtableWidth = storage->subtableWidths.Reserve(static_cast<size_t>(nextFreeNode - nodePool));
    if (!subtableWidth) return -1;
    TreeShape shape{nodePool, leavesAtLevel, subtableWidth};
    const int firstBits = shape.firstLevelWidth(count);
    const int64_t entries = (int64_t{1} << firstBits) + shape.secondLevelEntries(nodePool, 0, firstBits);
    if (entries > std::numeric_limits<int32_t>::max()) return -1;  // tables start at int32 targets
    int32_t* targets = storage->targets.Reserve(static_cast<size_t>(entries));
    uint8_t* steps = storage->steps.Reserve(static_cast<size_t>(entries));
    if (!targets || !steps) return -1;
    LookupFiller filler{shape, targets, steps, static_cast<uint32_t>(offset), int64_t{1} << firstBits};
    filler.fill(nodePool, 0, 0, firstBits, 0, true);
    return firstBits;
}

// Decodes count integers, handing each run of equal ones to
// store(first, end, value), and telling reached(end) whenever a run passes a
// multiple of chunk. The opaque reached() lies between the loops, so that
// the loops keep the windows and the counters in registers.
//
// Each code's table entry waits for the one before it, so one lane of
// decoding leaves the core idle for most of a cache load's time. From memory,
// a second lane fills it: it starts at a guessed bit further on, in the
// middle of some code, and decodes alongside the first into a buffer. A
// prefix code falls into step within a few codes from wherever it starts:
// once the first lane, past the second one's start, begins a code at a bit
// where one of the second lane's codes began, everything the second lane
// decoded from there on is what the first would have decoded, and is handed
// on as if it had.
template <typename Store, typename Reached>
bool PrefixCoder::decodeAll(int64_t count, int32_t base, int64_t chunk, Store store, Reached reached) {
    if (failed) return false;
    const int firstBits = buildLookup(count);
    if (firstBits < 0) return false;
    BitWindow window{nullptr, nullptr, 0, 0};
    if (!file) {
        window.next = readPosition;
        window.end = readEnd;
    }
    if (bitPosition != 0) {
        window.bits = bitBuffer >> bitPosition;
        window.count = 8 - bitPosition;
    }
    const auto refillBytes = [this](BitWindow& w) {
        if (!file) {
            while (w.count <= 56 && w.next < w.end) {
                w.bits |= static_cast<uint64_t>(*w.next++) << w.count;
                w.count += 8;
            }
            return;
        }
        while (w.count <= 56 && fileBudget > 0) {
            const int byte = std::fgetc(file);
            if (byte == EOF) {
                fileBudget = 0;
                break;
            }
            --fileBudget;
            w.bits |= static_cast<uint64_t>(byte) << w.count;
            w.count += 8;
        }
    };

    int32_t last = 0;
    int64_t i = 0;
    // Hands on one decoded word at `at`; false for a repeat with nothing before it.
    // It holds copies: the values are stored through aliasing pointers, after
    // which anything it reached by reference would be loaded again.
    const auto put = [=](int64_t& at, int32_t& previous, int32_t value) {
        if (value >= 0) {
            previous = static_cast<int32_t>(static_cast<uint32_t>(base) + static_cast<uint32_t>(value));
            store(at, at + 1, previous);
            ++at;
            return true;
        }
        if (at == 0) return false;
        const int64_t end = std::min(count, at - static_cast<int64_t>(value));
        store(at, end, previous);
        at = end;
        return true;
    };
    // Decodes until a run reaches limit or the stream ends; false for a
    // repeat with nothing before it. The stream's last bytes, and a file, are
    // read byte by byte with every bit counted.
    const auto decodeUpTo = [&](const auto& table, int64_t limit) {
        const auto symbols = table;
        BitWindow w = window;
        int64_t at = i;
        int32_t previous = last;
        bool valid = true;
        int32_t value = 0;
        if (!file && w.wholeWordLeft()) {
            w.refillWord();
            // A code leaves at least 24 bits of a refilled window, more than
            // the first level takes: the next code's entry is found before
            // the refill lands, which keeps the refill's load off the chain
            // from one code to the next.
            while (valid && at < limit && w.wholeWordLeft()) {
                const uint64_t first = symbols.first(w.bits);
                w.refillWord();
                symbols.template next<false>(w, first, value);
                valid = put(at, previous, value);
            }
        }
        while (valid && at < limit) {
            refillBytes(w);
            if (!symbols.template next<true>(w, symbols.first(w.bits), value)) break;
            valid = put(at, previous, value);
        }
        window = w;
        i = at;
        last = previous;
        return valid;
    };

    // The second lane, in bit positions from where the stream was when the decode began.
    const uint8_t* const origin = window.next;
    const auto bitAt = [origin](const BitWindow& w) { return (w.next - origin) * 8 - w.count; };
    const auto windowAt = [&](int64_t position) {
        BitWindow w{origin + (position >> 3), readEnd, 0, 0};
        if (position & 7) {
            w.bits = *w.next++ >> (position & 7);
            w.count = 8 - static_cast<int>(position & 7);
        }
        return w;
    };
    // Skips n codes from w, reading each as the lane did.
    const auto skipCodes = [&](const CodedSymbols& symbols, BitWindow& w, int32_t n) {
        int32_t value = 0;
        for (int32_t k = 0; k < n; ++k) {
            refillBytes(w);
            if (!symbols.next<true>(w, symbols.first(w.bits), value)) return false;
        }
        return true;
    };
    enum class LanePhase { kIdle, kAhead, kMeeting, kHandingOn, kOff };
    struct Lane {
        LanePhase phase;
        BitWindow window;   // where the second lane stopped
        BitWindow meeting;  // its codes read again from its start, until the first lane starts one of them
        int64_t start;      // the bit the second lane began at
        int32_t decoded;    // words in words[]
        int32_t met;        // the word the lanes met at
        int32_t next;       // meeting: words read again; handing on: the next word
        int misses;         // rounds in a row that never met
        int32_t* words;
    };
    Lane lane{LanePhase::kOff, window, window, 0, 0, 0, 0, 0, nullptr};
    if (!file && nodePool && count >= kLaneMinValues) {
        lane.words = storage->laneWords.Reserve(kLaneWords);
        if (lane.words) lane.phase = LanePhase::kIdle;
    }
    // The codes' bits as the table's counts tell, so that each round's second
    // lane fills about its buffer by the time the first lane reaches it.
    const int64_t codesEnd = bitAt(window) + codedBits;
    const int64_t dataBits = (readEnd - origin) * 8;
    const int64_t laneSpan = codedWords > 0 ? kLaneWords * codedBits / codedWords * 7 / 8 : 0;

    const auto decodeAhead = [&](const CodedSymbols& table, int64_t limit) {
        const CodedSymbols symbols = table;
        while (i < limit) {
            switch (lane.phase) {
                case LanePhase::kOff:
                    return decodeUpTo(symbols, limit);
                case LanePhase::kIdle: {
                    const int64_t here = bitAt(window);
                    const int64_t span = std::min(laneSpan, (codesEnd - here) / 2);
                    if (span < kMinLaneSpan || here + span + 128 > dataBits) {
                        lane.phase = LanePhase::kOff;
                        break;
                    }
                    lane.start = here + span;
                    lane.window = lane.meeting = windowAt(lane.start);
                    lane.decoded = lane.next = 0;
                    lane.phase = LanePhase::kAhead;
                    break;
                }
                case LanePhase::kAhead: {
                    // Both lanes decode, the first one up to a word short of
                    // the second one's start, which lies 16 bytes or more
                    // short of the end.
                    BitWindow a = window;
                    BitWindow b = lane.window;
                    int64_t at = i;
                    int32_t previous = last;
                    int32_t n = lane.decoded;
                    const uint8_t* const stop = origin + (lane.start >> 3);
                    int32_t* const words = lane.words;
                    bool valid = true;
                    int32_t value = 0;
                    if (a.wholeWordLeft()) a.refillWord();
                    if (b.wholeWordLeft()) b.refillWord();
                    while (valid && at < limit && a.next < stop && n < kLaneWords && b.wholeWordLeft()) {
                        const uint64_t first = symbols.first(a.bits);
                        const uint64_t ahead = symbols.first(b.bits);
                        a.refillWord();
                        b.refillWord();
                        symbols.template next<false>(a, first, value);
                        symbols.template next<false>(b, ahead, words[n++]);
                        valid = put(at, previous, value);
                    }
                    window = a;
                    lane.window = b;
                    i = at;
                    last = previous;
                    lane.decoded = n;
                    if (!valid) return false;
                    if (at < limit) lane.phase = LanePhase::kMeeting;
                    break;
                }
                case LanePhase::kMeeting: {
                    // Whichever is behind decodes on: the first lane, or the
                    // second one's codes read again, until both start a code
                    // at the same bit.
                    BitWindow a = window;
                    BitWindow m = lane.meeting;
                    int64_t at = i;
                    int32_t previous = last;
                    int32_t k = lane.next;
                    bool valid = true;
                    bool met = false;
                    int32_t value = 0;
                    while (valid && at < limit) {
                        const int64_t behind = bitAt(m) - bitAt(a);
                        if (behind == 0) {
                            met = true;
                            break;
                        }
                        if (behind < 0) {
                            if (k >= std::min(lane.decoded, kMeetingWords)) break;
                            refillBytes(m);
                            symbols.template next<false>(m, symbols.first(m.bits), value);
                            ++k;
                            continue;
                        }
                        if (!a.wholeWordLeft()) break;
                        a.refillWord();
                        symbols.template next<false>(a, symbols.first(a.bits), value);
                        valid = put(at, previous, value);
                    }
                    window = a;
                    lane.meeting = m;
                    i = at;
                    last = previous;
                    lane.next = k;
                    if (!valid) return false;
                    if (met) {
                        lane.met = k;
                        lane.misses = 0;
                        lane.phase = LanePhase::kHandingOn;
                    } else if (at < limit) {
                        // Codes of one length never fall into step from a wrong bit.
                        lane.phase = ++lane.misses < kLaneMisses ? LanePhase::kIdle : LanePhase::kOff;
                    }
                    break;
                }
                case LanePhase::kHandingOn: {
                    int64_t at = i;
                    int32_t previous = last;
                    int32_t k = lane.next;
                    const int32_t n = lane.decoded;
                    bool valid = true;
                    while (valid && k < n && at < limit) valid = put(at, previous, lane.words[k++]);
                    i = at;
                    last = previous;
                    lane.next = k;
                    if (!valid) return false;
                    if (at >= count) {
                        // The values end inside what the second lane decoded:
                        // the window stops after the last code they took.
                        window = lane.meeting;
                        if (!skipCodes(symbols, window, k - lane.met)) return false;
                        lane.phase = LanePhase::kOff;
                    } else if (k == n) {
                        window = lane.window;
                        lane.phase = LanePhase::kIdle;
                    }
                    break;
                }
            }
        }
        return true;
    };

    const auto decode = [&](const auto& decodeChunk) {
        while (i < count) {
            const int64_t limit = std::min(count, (i / chunk + 1) * chunk);
            if (!decodeChunk(limit)) return false;
            if (i < limit) return true;  // the stream ended
            reached(i);
        }
        return true;
    };
    const bool repeatsFollowValues =
        nodePool ? decode([&, symbols = CodedSymbols{storage->targets.Items(), storage->steps.Items(), firstBits,
                                                     nodePool, static_cast<uint32_t>(offset)}](int64_t limit) {
            return decodeAhead(symbols, limit);
        })
                 : decode([&, symbols = RawSymbols{widthOrCount, static_cast<uint32_t>(offset)}](int64_t limit) {
                       return decodeUpTo(symbols, limit);
                   });
    if (!repeatsFollowValues) return false;

    // Whole bytes still in the window go back to memory; from a file they stay read.
    if (!file) {
        window.next -= window.count / 8;
        readPosition = window.next;
    }
    bitPosition = window.count % 8 == 0 ? 0 : 8 - window.count % 8;
    bitBuffer = static_cast<uint32_t>(window.bits << bitPosition) & 0xFFu;
    if (i < count) failed = true;
    return !failed;
}

bool PrefixCoder::DecodeValues(AliasedInt32* values, int64_t count, int32_t base) {
    return decodeAll(
        count, base, count,
        [values](int64_t first, int64_t end, int32_t value) {
            for (int64_t k = first; k < end; ++k) values[k] = value;
        },
        [](int64_t) {});
}

bool PrefixCoder::DecodeValues(AliasedInt32* values, int64_t count, int32_t base, int64_t chunk,
                               DecodedValuesSink& sink) {
    if (chunk < 1) return false;
    return decodeAll(
        count, base, chunk,
        [values](int64_t first, int64_t end, int32_t value) {
            for (int64_t k = first; k < end; ++k) values[k] = value;
        },
        [&sink](int64_t end) { sink.ValuesDecoded(end); });
}

bool PrefixCoder::DecodeDequantised(float* values, int64_t count, int32_t base, float reciprocal, float minimum) {
    return decodeAll(
        count, base, count,
        [=](int64_t first, int64_t end, int32_t value) {
            const float decoded = static_cast<float>(value) * reciprocal + minimum;
            for (int64_t k = first; k < end; ++k) values[k] = decoded;
        },
        [](int64_t) {});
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
    storage.reset(new PrefixTableStorage);
    symbolTable = reserveOrThrow(storage->symbols, ascending.size());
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
    nodePool = reserveOrThrow(storage->nodes, 2 * ascending.size());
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
    if (!PutBits(0, 8) || !PutBits(static_cast<uint32_t>(entries), 32) || !PutBits(static_cast<uint32_t>(offset), 32) ||
        !PutBits(static_cast<uint32_t>(countWidth), 6) || !PutBits(static_cast<uint32_t>(symbolWidth), 6)) {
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
