/*
 * Packs bytes into a blob of independent zlib streams, called stripes, and inflates such a blob
 * again. Appended data gathers in one growing buffer; compress cuts it into stripes, deflates each
 * on a worker, then lays out header, stripe table and streams. configure must come before
 * compress, which reads the stripe count and level it sets. On the way back ReadSolidTable checks
 * the whole table before any output is allocated, and the decompressor inflates the stripes side
 * by side into one buffer. Failures come back as negative codes, and which code wins depends on
 * the order of the checks.
 */
#include "operations/payload/solid_compression.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include "platform/memory.h"

namespace {

constexpr char kSolidMagic[8] = {'S', 'o', 'l', 'i', 'd', 'H', 'D', '\0'};

// Null until RegisterSolidZlibSupport has run; atomic, so threads may register and ask at the same
// time.
std::atomic<const char*> zlibSupportMark{nullptr};

int64_t headAndTableSize(int32_t stripeCount) {
    // Widened before the multiplication, so that a large stripe count cannot overflow 32 bits.
    return static_cast<int64_t>(sizeof(SolidHDHeader)) + static_cast<int64_t>(sizeof(SolidHDStripe)) * stripeCount;
}

// [aStart, aEnd) and [bStart, bEnd) clash when a start lies in the other
// range counting its start, or an end lies in it counting its end; so an
// empty range touching a non-empty one clashes with it.
bool rangesClash(int64_t aStart, int64_t aEnd, int64_t bStart, int64_t bEnd) {
    const auto startIn = [](int64_t point, int64_t start, int64_t end) { return start <= point && point < end; };
    const auto endIn = [](int64_t point, int64_t start, int64_t end) { return start < point && point <= end; };
    // [0, 10) and [10, 20) only touch and pass. The empty [10, 10) clashes with either of them:
    // its start lies in the second, its end in the first. Two empty ranges never clash.
    return startIn(aStart, bStart, bEnd) || startIn(bStart, aStart, aEnd) || endIn(aEnd, bStart, bEnd) ||
           endIn(bEnd, aStart, aEnd);
}

// Stripes must be apart both in the blob and in the output. The ends are summed in 64 bits, since
// an offset and a size may together exceed int32.
bool stripesClash(const SolidHDStripe& a, const SolidHDStripe& b) {
    return rangesClash(a.compressedOffset, static_cast<int64_t>(a.compressedOffset) + a.compressedSize,
                       b.compressedOffset, static_cast<int64_t>(b.compressedOffset) + b.compressedSize) ||
           rangesClash(a.uncompressedOffset, static_cast<int64_t>(a.uncompressedOffset) + a.uncompressedSize,
                       b.uncompressedOffset, static_cast<int64_t>(b.uncompressedOffset) + b.uncompressedSize);
}

// -27 or -28 when the stripe's stream does not lie in the blob of length
// bytes, -29 when it claims more than its stream could inflate to; else 0.
int streamFault(const SolidHDStripe& stripe, int64_t length) {
    // An offset equal to the length passes, so an empty stream may sit at the blob's very end.
    if (stripe.compressedOffset > length) return -27;
    if (static_cast<int64_t>(stripe.compressedOffset) + stripe.compressedSize > length) return -28;
    // A stream of no bytes may therefore claim no output at all.
    if (stripe.uncompressedSize > static_cast<int64_t>(stripe.compressedSize) * kMaxInflateRatio) return -29;
    return 0;
}

// The pending state tells a stripe that no worker reached from one that failed to inflate.
enum class StripeOutcome : uint8_t { pending, inflated, failed };

// Part i of n inflates stripes i, i + n, i + 2n and so on.
class StripedInflateWorker final : public KUtils::MultiThreaded {
public:
    StripedInflateWorker(std::function<void(size_t)> inflate, size_t stripeCount)
        : inflate(std::move(inflate)), stripeCount_(stripeCount) {}
    void run(int32_t*, int32_t*, int32_t threadIndex, int32_t threadCount) override {
        // With 10 stripes and 4 parts, part 1 takes 1, 5 and 9. No two parts share a stripe, so
        // they need no lock.
        for (size_t index = static_cast<size_t>(threadIndex); index < stripeCount_;
             index += static_cast<size_t>(threadCount))
            inflate(index);
    }

    // Public because decompress calls it directly for stripes left pending.
    const std::function<void(size_t)> inflate;

private:
    size_t stripeCount_;
};

}  // namespace

// The base knows no options and refuses each one.
int SolidCompressor::setOption(int32_t, int32_t) { return -1; }

// A failed allocation leaves input_ null, which configure and append report as -1.
CommonSolidCompressor::CommonSolidCompressor(int32_t inputCap)
    : input_(new (std::nothrow) uint8_t[kInitialCapacity]), inputCap_(inputCap) {}

int CommonSolidCompressor::configure(int32_t stripeCount, int32_t level) {
    if (!input_) return -1;
    // A blob with more stripes than its reader takes would be unreadable.
    if (stripeCount <= 0 || stripeCount > kSolidMaxStripes) return -2;
    stripeCount_ = stripeCount;
    level_ = level;
    return 0;
}

int CommonSolidCompressor::append(const void* data, int32_t length) {
    // A null pointer is accepted with length 0. Every refusal in this method leaves the bytes
    // gathered so far and used_ as they were.
    if (!input_ || length < 0 || (length > 0 && !data)) return -1;
    const int64_t needed = static_cast<int64_t>(used_) + length;
    if (needed > inputCap_) {
        std::fprintf(stderr, "FATAL ERROR: Uncompressed blob size exceeds supported size of %d B\n", inputCap_);
        return -2;
    }
    if (needed > capacity_) {
        // Doubling keeps the copying cheap over many appends. It runs in 64 bits, since doubling 1
        // GiB already gives one more than int32 can hold; the recorded capacity is then capped at
        // INT32_MAX.
        int64_t capacity = capacity_;
        while (capacity < needed) capacity *= 2;
        uint8_t* grown = new (std::nothrow) uint8_t[static_cast<size_t>(capacity)];
        if (!grown) return -1;
        // The copy has to come before reset, which frees the old buffer.
        std::memcpy(grown, input_.get(), static_cast<size_t>(used_));
        input_.reset(grown);
        capacity_ = static_cast<int32_t>(std::min<int64_t>(capacity, INT32_MAX));
    }
    if (length > 0) std::memcpy(input_.get() + used_, data, static_cast<size_t>(length));
    used_ += length;
    return 0;
}

StripedSolidCompressor::~StripedSolidCompressor() { freeOutputs(); }

// Pointers are nulled as they are freed, so a second call does nothing, and compress can read null
// as "no output".
void StripedSolidCompressor::freeOutputs() {
    for (uint8_t*& output : outputs_) {
        delete[] output;
        output = nullptr;
    }
}

void StripedSolidCompressor::cutStripes() {
    // The outputs are raw pointers, so those of an earlier compress must be freed before assign
    // overwrites them.
    freeOutputs();
    stripes_ = CutSolidStripes(used_, stripeCount_);
    outputs_.assign(stripes_.size(), nullptr);
}

void StripedSolidCompressor::compressStripeAt(int32_t index) {
    SolidHDStripe& stripe = stripes_[static_cast<size_t>(index)];
    // Incompressible data grows slightly under zlib, hence the extra tenth and 64 KiB: a stripe of
    // 1,000,000 bytes gets about 1,165,536. An empty stripe still has room for its stream's head
    // and trailer.
    const int64_t room = static_cast<int64_t>(static_cast<float>(stripe.uncompressedSize) * 1.1f) + 65536;
    auto* output = new (std::nothrow) uint8_t[static_cast<size_t>(room)];
    if (!output) {
        // The size field carries the error out of the worker: Z_MEM_ERROR is -4, stored as -204,
        // and compress adds 200 to print -4 again.
        stripe.compressedSize = Z_MEM_ERROR - 200;
        return;
    }
    int32_t length = static_cast<int32_t>(std::min<int64_t>(room, INT32_MAX));
    const int result =
        compressStripe(output, &length, input_.get() + stripe.uncompressedOffset, stripe.uncompressedSize);
    if (result != Z_OK) {
        delete[] output;
        stripe.compressedSize = result - 200;
        return;
    }
    // Stored only on success. Each worker writes its own index and no other, so the vectors need
    // no lock.
    outputs_[static_cast<size_t>(index)] = output;
    stripe.compressedSize = length;
}

void StripedCompressWorker::run(int32_t*, int32_t*, int32_t threadIndex, int32_t) {
    // One part per stripe: compress asks the manager for as many parts as there are stripes, so
    // the thread index is the stripe index.
    owner_.compressStripeAt(threadIndex);
}

// Leaves the deflated streams in outputs_ and ignores its parameters;
// ZlibSolidCompressor::compress builds the blob from them. Returns -3 without a thread manager and
// -5 when a stripe has no output.
int StripedSolidCompressor::compress(uint8_t**, int32_t*, int32_t*) {
    cutStripes();
    KUtils::ThreadManager* manager = KUtils::createThreadManager();
    if (!manager) return -3;
    StripedCompressWorker worker(*this);
    (void)manager->run(static_cast<int32_t>(stripes_.size()), worker, nullptr, 0);
    KUtils::deleteThreadManager(manager);
    bool failed = false;
    for (size_t i = 0; i < stripes_.size(); ++i) {
        // The output decides, not the manager's result, so a stripe whose worker never ran fails
        // the blob too.
        if (outputs_[i]) continue;
        std::printf("Worker %d failed with zlib error %d\n", static_cast<int>(i), stripes_[i].compressedSize + 200);
        failed = true;
    }
    if (failed) {
        std::fflush(stdout);
        freeOutputs();
        return -5;
    }
    return 0;
}

// Sets the three results only on success, when the blob is a new[] array that passes to the
// caller.
int ZlibSolidCompressor::compress(uint8_t** blob, int32_t* blobLength, int32_t* uncompressedLength) {
    const int result = StripedSolidCompressor::compress(blob, blobLength, uncompressedLength);
    if (result != 0) return result;
    const int32_t count = static_cast<int32_t>(stripes_.size());
    // The first stream begins right after the table and the others follow without gaps: with
    // streams of 100 and 250 bytes, the second begins 100 bytes after the first and the blob ends
    // 350 bytes past the table.
    int64_t length = headAndTableSize(count);
    for (SolidHDStripe& stripe : stripes_) {
        stripe.compressedOffset = static_cast<int32_t>(length);
        length += stripe.compressedSize;
    }
    // The 64-bit sum catches a blob too long for the table's 32-bit offsets before any of them is
    // used.
    if (length > INT32_MAX) {
        freeOutputs();
        return -1;
    }
    auto* bytes = new (std::nothrow) uint8_t[static_cast<size_t>(length)];
    if (!bytes) {
        freeOutputs();
        return -1;
    }
    // Only now are the offsets and sizes final, so the table cannot be written out earlier.
    const std::vector<uint8_t> head = SolidHeadAndTable(stripes_);
    std::memcpy(bytes, head.data(), head.size());
    for (size_t i = 0; i < stripes_.size(); ++i) {
        std::memcpy(bytes + stripes_[i].compressedOffset, outputs_[i], static_cast<size_t>(stripes_[i].compressedSize));
        // Freed as soon as it is copied, so memory falls while the blob fills; the null keeps the
        // destructor from freeing it again.
        delete[] outputs_[i];
        outputs_[i] = nullptr;
    }
    *blob = bytes;
    *blobLength = static_cast<int32_t>(length);
    *uncompressedLength = used_;
    return 0;
}

int ZlibSolidCompressor::compressStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                                        int32_t sourceLength) {
    // compress2 reads this as the room available and overwrites it with the bytes written. It
    // needs a uLongf of its own, whose width may differ from int32.
    uLongf length = static_cast<uLongf>(*destinationLength);
    const int result = compress2(destination, &length, source, static_cast<uLong>(sourceLength), level_);
    *destinationLength = static_cast<int32_t>(length);
    return result;
}

int ReadSolidTable(const SolidBlobRead& read, int64_t blobLength, SolidTable& table) {
    // Cleared first and filled only after the last check, so a refused table leaves no stripes
    // behind.
    table = SolidTable();
    SolidHDHeader header;
    // The length is compared before each read, so the callback is never asked for bytes past
    // blobLength.
    if (blobLength < static_cast<int64_t>(sizeof header) ||
        !read(0, reinterpret_cast<uint8_t*>(&header), sizeof header))
        return -11;
    // The stripe count is bounded before it sizes an allocation and the pairwise comparison below.
    if (header.version != kSolidVersion || header.stripeCount < 1 || header.stripeCount > kSolidMaxStripes) return -21;
    const int64_t streamsStart = headAndTableSize(header.stripeCount);
    std::vector<SolidHDStripe> stripes(static_cast<size_t>(header.stripeCount));
    if (blobLength < streamsStart ||
        !read(sizeof header, reinterpret_cast<uint8_t*>(stripes.data()), sizeof(SolidHDStripe) * stripes.size()))
        return -11;

    for (size_t i = 0; i < stripes.size(); ++i) {
        const SolidHDStripe& stripe = stripes[i];
        // A stream may not begin inside the header or the table.
        if (stripe.compressedOffset < streamsStart) return -22;
        if (stripe.uncompressedOffset < 0 || stripe.uncompressedSize < 0) return -23;
        if (stripe.compressedSize < 0) return -28;
        // A later stripe with a negative size is refused at its own turn.
        for (size_t j = i + 1; j < stripes.size(); ++j) {
            if (stripes[j].uncompressedSize < 0 || stripes[j].compressedSize < 0) continue;
            if (stripesClash(stripe, stripes[j])) return -24;
        }
    }

    int64_t end = 0;
    int64_t sum = 0;
    for (const SolidHDStripe& stripe : stripes) {
        end = std::max(end, static_cast<int64_t>(stripe.uncompressedOffset) + stripe.uncompressedSize);
        sum += stripe.uncompressedSize;
    }
    // The stripes do not overlap, so their sizes add up to the furthest end only when they leave
    // no gap. [0, 10) and [10, 25) give 25 and 25; [0, 10) and [12, 25) give 23 against 25 and are
    // refused. Inflating all stripes therefore writes every output byte.
    if (sum != end || end > kSolidMaxInput) return -25;

    // A faulty stream is recorded, not returned: the result is still 0, and the caller has to look
    // at streamFault. Without a fault, firstFaultyStream equals the stripe count.
    table.firstFaultyStream = stripes.size();
    for (size_t i = 0; i < stripes.size() && table.streamFault == 0; ++i) {
        table.streamFault = streamFault(stripes[i], blobLength);
        if (table.streamFault != 0) table.firstFaultyStream = i;
    }
    table.stripes = std::move(stripes);
    table.inflatedLength = end;
    return 0;
}

int ZlibSolidDecompressor::decompress(const uint8_t* blob, int64_t length, uint8_t** out, int32_t* outLength) {
    *out = nullptr;
    *outLength = 0;
    SolidTable table;
    const int checked = ReadSolidTable(
        [&](int64_t position, uint8_t* into, int64_t count) {
            // Needs no bounds check of its own, since ReadSolidTable compares each range with the
            // length first.
            std::memcpy(into, blob + position, static_cast<size_t>(count));
            return true;
        },
        length, table);
    if (checked != 0) return checked;
    const std::vector<SolidHDStripe>& stripes = table.stripes;
    const int64_t end = table.inflatedLength;

    const auto inflatesWhole = [&](const SolidHDStripe& stripe, uint8_t* into) {
        int32_t produced = stripe.uncompressedSize;
        // uncompress also succeeds on a stream shorter than its room, so the produced size must
        // match the claimed one exactly.
        return inflateStripe(into, &produced, blob + stripe.compressedOffset, stripe.compressedSize) == Z_OK &&
               produced == stripe.uncompressedSize;
    };

    // Every stream must lie in the blob and could inflate to its claimed size
    // before the output is allocated: a few damaged bytes never cost a large
    // allocation. The stripes before a faulty one are still inflated, each on
    // its own, since an earlier failing stripe decides the code.
    if (table.streamFault != 0) {
        // At least 1, so that the scratch buffer has an address even when the stripes are empty or
        // the first one is faulty.
        int32_t largest = 1;
        for (size_t i = 0; i < table.firstFaultyStream; ++i) largest = std::max(largest, stripes[i].uncompressedSize);
        std::vector<uint8_t> scratch(static_cast<size_t>(largest));
        for (size_t i = 0; i < table.firstFaultyStream; ++i)
            if (!inflatesWhole(stripes[i], scratch.data())) return -29;
        // If stripe 2 is the faulty one, stripes 0 and 1 are inflated first: either failing gives
        // -29, otherwise stripe 2's own code is returned.
        return table.streamFault;
    }

    // At least one byte, so an empty blob also yields an array for the caller. The bytes start
    // uninitialised; the table's check for gaps is what ensures they all get written.
    std::unique_ptr<uint8_t[]> inflated(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(end, 1))]);
    if (!inflated) return -26;
    plat::preferLargePages(inflated.get(), static_cast<size_t>(end));
    // The stripes are independent streams into ranges of their own, so they
    // inflate side by side; a stripe that no worker took inflates here.
    std::vector<StripeOutcome> outcomes(stripes.size(), StripeOutcome::pending);
    StripedInflateWorker worker(
        [&](size_t index) {
            const SolidHDStripe& stripe = stripes[index];
            outcomes[index] = inflatesWhole(stripe, inflated.get() + stripe.uncompressedOffset)
                                  ? StripeOutcome::inflated
                                  : StripeOutcome::failed;
        },
        stripes.size());
    // A single stripe gains nothing from threads. It stays pending and is inflated by the loop
    // below, as are all stripes when no manager can be had.
    if (stripes.size() > 1) {
        if (KUtils::ThreadManager* manager = KUtils::createThreadManager()) {
            (void)manager->run(std::min<int32_t>(static_cast<int32_t>(stripes.size()), KUtils::getDefaultThreadCount()),
                               worker, nullptr, 0);
            KUtils::deleteThreadManager(manager);
        }
    }
    for (size_t i = 0; i < stripes.size(); ++i) {
        // Runs on this thread and sets the outcome, which the next line then reads.
        if (outcomes[i] == StripeOutcome::pending) worker.inflate(i);
        // Returning here frees the partly filled buffer, so the caller still sees null and 0.
        if (outcomes[i] == StripeOutcome::failed) return -29;
    }
    *out = inflated.release();
    *outLength = static_cast<int32_t>(end);
    return 0;
}

int ZlibSolidDecompressor::inflateStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                                         int32_t sourceLength) {
    uLongf length = static_cast<uLongf>(*destinationLength);
    const int result = uncompress(destination, &length, source, static_cast<uLong>(sourceLength));
    *destinationLength = static_cast<int32_t>(length);
    return result;
}

// Cuts total bytes into ranges that join without gaps and differ by at most one byte. Two bytes
// for four stripes give two stripes of one byte; no bytes give stripeCount empty ones, which do
// not clash with each other.
std::vector<SolidHDStripe> CutSolidStripes(int64_t total, int32_t stripeCount) {
    // Fewer bytes than stripes would leave empty stripes touching full ones,
    // which the reader refuses.
    const int64_t count = total > 0 && total < stripeCount ? total : stripeCount;
    std::vector<SolidHDStripe> stripes;
    for (int64_t i = 0; i < count; ++i) {
        // Multiplying before dividing spreads the remainder: 10 bytes in 3 stripes are cut at 0,
        // 3, 6 and 10. Each end is computed like the next start, and the last is total itself.
        const int64_t start = i * total / count;
        const int64_t end = (i + 1) * total / count;
        // The compressed offset and size stay -1 until the stripe has been deflated and placed.
        stripes.push_back({static_cast<int32_t>(start), static_cast<int32_t>(end - start), -1, -1});
    }
    return stripes;
}

std::vector<uint8_t> SolidHeadAndTable(const std::vector<SolidHDStripe>& stripes) {
    SolidHDHeader header;
    std::memcpy(header.magic, kSolidMagic, sizeof header.magic);
    header.method = kSolidMethodZlib;
    header.version = kSolidVersion;
    header.stripeCount = static_cast<int32_t>(stripes.size());
    std::vector<uint8_t> bytes(static_cast<size_t>(headAndTableSize(header.stripeCount)));
    // The structs are copied as they lie in memory, and ReadSolidTable reads them back the same
    // way, so changing their fields changes the blob format.
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, stripes.data(), sizeof(SolidHDStripe) * stripes.size());
    return bytes;
}

// Null for any other method. The caller owns the object and returns it through
// DeleteSolidCompressor.
SolidCompressor* CreateSolidCompressor(int32_t method) {
    return method == kSolidMethodZlib ? new ZlibSolidCompressor() : nullptr;
}

// The blob must hold at least a whole header, as no length is passed. Only the header is judged
// here; decompress checks the stripe table.
SolidDecompressor* CreateSolidDecompressor(const void* blob) {
    RegisterSolidZlibSupport();
    SolidHDHeader header;
    // Copied out because the blob need not be aligned for the struct.
    std::memcpy(&header, blob, sizeof header);
    if (std::memcmp(header.magic, kSolidMagic, sizeof kSolidMagic) != 0) return nullptr;
    if (header.method != kSolidMethodZlib || header.version != kSolidVersion) return nullptr;
    if (header.stripeCount < 1 || header.stripeCount > kSolidMaxStripes) return nullptr;
    return new ZlibSolidDecompressor();
}

void DeleteSolidCompressor(SolidCompressor* compressor) { delete compressor; }

void DeleteSolidDecompressor(SolidDecompressor* decompressor) { delete decompressor; }

// Each call stores the same literal, so repeated calls change nothing.
void RegisterSolidZlibSupport() { zlibSupportMark.store("SupportsSolidZlib"); }

const char* solidZlibSupport() { return zlibSupportMark.load(); }
