/*
 * Checks SolidReader, which reads the inflated data of a solid blob at any position, against the
 * whole-blob ZlibSolidDecompressor and the data the blobs were made from. The compressor or
 * HandBlob makes a blob, BlobSource serves its bytes through a callback that can be cut short and
 * counts what it gives, and readOf and wrongReads look at what comes out. A reader must be opened
 * before it is read; reads may then come in any order and from several threads. The later tests
 * set markers and compare the places Marked reports with those a plain string search in MarkedData
 * finds.
 */
#include "operations/payload/solid_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/operations/payload/solid_blob.h"
#include "tests/support/suite_labels.h"

namespace solid_reader_test {
namespace {

// Small enough that a stripe of a few hundred KiB holds several resume
// points, most of them inside a byte of the stream.
constexpr int64_t kSmallSpacing = int64_t{64} << 10;

constexpr uint32_t kMarkWord = 0x4B52414D;   // "MARK"
constexpr uint32_t kOtherWord = 0x01EFCDAB;  // AB CD EF 01
// How many bytes Marked copies out from a place, the marker word's own four among them.
constexpr int32_t kMarkSpan = 16;

// Writes the word lowest byte first on any machine, so kMarkWord lands as M, A, R, K. It
// overwrites in place: the caller keeps at + 4 within the data.
void putWord(std::string& data, int64_t at, uint32_t word) {
    for (int i = 0; i < 4; ++i) data[static_cast<size_t>(at + i)] = static_cast<char>(word >> (8 * i));
}

// Text, bytes without pattern and runs of zeros in turn, so that deflate
// makes dynamic, stored and near-empty blocks.
std::string mixedData(size_t size, uint32_t seed) {
    static const char* const kWords[] = {"install ", "the ", "payload ", "stripe ", "of ", "cabinet ", "file "};
    std::string data;
    // A piece is at most 61999 bytes and a word may run a few past it, so 70000 to spare keeps the
    // string from growing its buffer before the cut to size.
    data.reserve(size + 70000);
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat in short cycles, which the % 3 and % 7 below
        // would show, so they are dropped.
        return state >> 8;
    };
    while (data.size() < size) {
        const size_t piece = 2000 + next() % 60000;
        const size_t end = data.size() + piece;
        switch (next() % 3) {
            case 0:
                while (data.size() < end) data += kWords[next() % 7];
                break;
            case 1:
                while (data.size() < end) data += static_cast<char>(next());
                break;
            default:
                data.append(piece, '\0');
        }
    }
    data.resize(size);
    return data;
}

// Level 0 makes zlib store the bytes unpacked, which ReadsThatStopShortOfASumAreCheckedInTheEnd
// relies on to find a data byte inside the blob. The stripe count is a request: "abc" with 8 comes
// out as three stripes.
std::string compressedBlob(const std::string& data, int stripes, int level = 6) {
    ZlibSolidCompressor compressor;
    EXPECT_EQ(compressor.configure(stripes, level), 0);
    EXPECT_EQ(compressor.append(data.data(), static_cast<int32_t>(data.size())), 0);
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t inflatedLength = 0;
    EXPECT_EQ(compressor.compress(&bytes, &length, &inflatedLength), 0);
    const std::unique_ptr<uint8_t[]> owned(bytes);
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

struct Inflated {
    int code = 0;
    std::string data;
};

// The reference for SolidReader: the code and bytes of the decompressor that inflates the blob in
// one call. data stays empty unless code is 0.
Inflated decompressed(const std::string& blob) {
    ZlibSolidDecompressor decompressor;
    uint8_t* out = nullptr;
    int32_t outLength = 0;
    Inflated inflated;
    inflated.code = decompressor.decompress(reinterpret_cast<const uint8_t*>(blob.data()),
                                            static_cast<int64_t>(blob.size()), &out, &outLength);
    const std::unique_ptr<uint8_t[]> owned(out);
    if (inflated.code == 0) inflated.data.assign(reinterpret_cast<const char*>(out), static_cast<size_t>(outLength));
    return inflated;
}

// Reads the blob while its first readableEnd bytes can be read, as a file
// that is cut short while it is open, and counts the bytes it gave.
struct BlobSource {
    explicit BlobSource(std::string bytes) : blob(std::move(bytes)), readableEnd(static_cast<int64_t>(blob.size())) {}

    // The callback holds a pointer to this source, so the source must stay in place and outlive
    // the reader's use of it. Tests change blob and readableEnd between reads, and the next
    // callback sees the change.
    SolidReader::BlobReader reader() {
        return [this](int64_t position, uint8_t* into, int64_t count) {
            // Compared by subtraction because position + count could overflow. With readableEnd
            // 100, 30 bytes at 70 are given and 30 at 71 are refused whole; there is no short
            // read.
            if (position < 0 || count < 0 || position > readableEnd.load() - count) return false;
            std::memcpy(into, blob.data() + position, static_cast<size_t>(count));
            bytesGiven += count;
            return true;
        };
    }

    int64_t length() const { return static_cast<int64_t>(blob.size()); }

    // Declared before readableEnd, whose initialiser takes its size; the constructor's parameter
    // has been moved from by then.
    std::string blob;
    // Atomic, like the count below, because a reader used on several threads may call back from
    // them at once.
    std::atomic<int64_t> readableEnd;
    std::atomic<int64_t> bytesGiven{0};
};

SolidReader::Settings spacedBy(int64_t checkpointSpacing, bool checkOnRead = false) {
    SolidReader::Settings settings;
    settings.checkpointSpacing = checkpointSpacing;
    settings.checkOnRead = checkOnRead;
    return settings;
}

// The bytes a read gave, or "refused".
std::string readOf(SolidReader& reader, int64_t position, int64_t count) {
    // One byte more than asked for stands behind the read as a guard, so that a write past the
    // count shows. A negative count still gets a one-byte buffer, and the reader has to refuse it.
    std::string into(static_cast<size_t>(std::max<int64_t>(count, 0)) + 1, '\x5A');
    if (!reader.Read(position, reinterpret_cast<uint8_t*>(into.data()), count)) return "refused";
    EXPECT_EQ(into.back(), '\x5A') << "a read of " << count << " bytes at " << position << " wrote past them";
    into.pop_back();
    return into;
}

std::vector<SolidHDStripe> stripesOf(const std::string& blob) {
    SolidHDHeader header;
    std::memcpy(&header, blob.data(), sizeof header);
    std::vector<SolidHDStripe> stripes(static_cast<size_t>(header.stripeCount));
    std::memcpy(stripes.data(), blob.data() + sizeof header, sizeof(SolidHDStripe) * stripes.size());
    return stripes;
}

// A zlib stream of data with the given window bits (gzip, raw), and a
// preset dictionary when one is given.
std::string streamOf(const std::string& data, int windowBits, const std::string& dictionary = "") {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // The dictionary has to be set before the first deflate call. The stream then says that it
    // needs one, and an inflate that is not given it cannot go on.
    if (!dictionary.empty()) {
        EXPECT_EQ(deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                       static_cast<uInt>(dictionary.size())),
                  Z_OK);
    }
    // deflate is called once with Z_FINISH, so the whole stream must fit in this buffer.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// 17, 13 and 13 bytes: the inflated offsets of an unspoiled blob are 0, 17 and 30.
const std::vector<HandStripe> kThreeStripes = {{"the first stripe "}, {"a second one "}, {"and the third"}};

// The stripes stored in storeOrder, spoiled by spoil.
std::string spoiledBlob(const std::vector<HandStripe>& parts, const std::vector<int>& storeOrder,
                        const std::function<void(HandBlob&)>& spoil) {
    // HandBlob notes where each stream lies apart from the records, so spoiling a record's offset
    // or size leaves the stored bytes where they were.
    HandBlob blob(parts, storeOrder);
    spoil(blob);
    return blob.bytes();
}

std::string spoiledBlob(const std::function<void(HandBlob&)>& spoil) {
    return spoiledBlob(kThreeStripes, {0, 1, 2}, spoil);
}

// One stripe has no neighbour, so a wrong inflated size cannot show first as an overlap or a hole
// and gets as far as the inflating, which gives -29.
std::string spoiledAlone(const std::function<void(HandBlob&)>& spoil) { return spoiledBlob({{"alone"}}, {0}, spoil); }

// The last stripe's stream replaced by other bytes.
std::string lastStreamReplaced(const std::string& stream) {
    return spoiledBlob([&](HandBlob& blob) {
        // Stripe 2 is stored last, so a longer stream cannot run into another. The record's size
        // has to follow the new stream, or the case could fail for its length instead of its
        // format.
        blob.streams[2] = stream;
        blob.stripes[2].compressedSize = static_cast<int32_t>(stream.size());
    });
}

struct BlobCase {
    std::string name;
    int code;
    std::string blob;
};

// Blobs that open come first, then failing ones by code. The codes up to -28 are about the head
// and the table's offsets and sizes; -29 is for a stream that does not inflate to exactly what its
// record says. The last two cases break two rules at once, to pin down which code wins.
std::vector<BlobCase> blobCases() {
    const std::string mixed = mixedData(1500000, 7);
    const std::string valid = spoiledBlob([](HandBlob&) {});
    // A head of 20 bytes and three records of 16: streams start at 68 at the earliest, and the
    // case that moves one to 67 gets -22.
    const int32_t tableEnd = 20 + 16 * 3;
    const std::string third = kThreeStripes[2].data;
    std::vector<BlobCase> cases = {
        {"one stripe from the compressor", 0, compressedBlob(mixed, 1)},
        {"two stripes from the compressor", 0, compressedBlob(mixed, 2)},
        {"three stripes from the compressor", 0, compressedBlob(mixed, 3)},
        {"seven stripes from the compressor", 0, compressedBlob(mixed, 7)},
        {"one-byte stripes", 0, compressedBlob("abc", 8)},
        {"only empty stripes", 0, compressedBlob("", 4)},
        {"streams out of order with gaps", 0,
         HandBlob({{"first stripe ", 7}, {"second ", 0}, {"and third", 33}}, {2, 0, 1}).bytes()},
        {"stripes listed out of the data's order", 0, spoiledBlob([](HandBlob& blob) {
             // The 13 bytes of stripe 2 come first, then stripe 1 at 13 and stripe 0 at 26. The
             // ranges still cover 0 to 43 without a hole or an overlap, so only their order
             // differs from the table's.
             blob.stripes[0].uncompressedOffset = blob.stripes[2].uncompressedSize + blob.stripes[1].uncompressedSize;
             blob.stripes[1].uncompressedOffset = blob.stripes[2].uncompressedSize;
             blob.stripes[2].uncompressedOffset = 0;
         })},
        {"a stream followed by bytes its size counts", 0,
         spoiledBlob([](HandBlob& blob) { blob.stripes[2].compressedSize += 9; }) + std::string(9, '\x01')},
        {"a head cut short", -11, valid.substr(0, 19)},
        {"a stripe table cut short", -11, valid.substr(0, tableEnd - 1)},
        {"another version", -21, spoiledBlob([](HandBlob& blob) { ++blob.header.version; })},
        {"no stripes", -21, spoiledBlob([](HandBlob& blob) { blob.header.stripeCount = 0; })},
        {"a negative stripe count", -21, spoiledBlob([](HandBlob& blob) { blob.header.stripeCount = -1; })},
        {"257 stripes", -21, spoiledBlob([](HandBlob& blob) { blob.header.stripeCount = 257; })},
        {"a stream inside the table", -22,
         spoiledBlob([&](HandBlob& blob) { blob.stripes[0].compressedOffset = tableEnd - 1; })},
        {"a negative inflated offset", -23,
         spoiledBlob([](HandBlob& blob) { blob.stripes[0].uncompressedOffset = -1; })},
        {"a negative inflated size", -23, spoiledBlob([](HandBlob& blob) { blob.stripes[1].uncompressedSize = -5; })},
        {"streams overlapping", -24,
         spoiledBlob([](HandBlob& blob) { blob.stripes[1].compressedOffset = blob.stripes[0].compressedOffset + 1; })},
        {"inflated ranges overlapping", -24, spoiledBlob([](HandBlob& blob) { --blob.stripes[1].uncompressedOffset; })},
        {"a hole in the inflated data", -25, spoiledBlob([](HandBlob& blob) { ++blob.stripes[2].uncompressedOffset; })},
        {"more than 1 GiB inflated", -25,
         spoiledBlob([](HandBlob& blob) { blob.stripes[2].uncompressedSize = kSolidMaxInput; })},
        {"a stream past the blob's end", -27,
         spoiledBlob([](HandBlob& blob) { blob.stripes[2].compressedOffset = 1000000; })},
        {"a negative stream size", -28, spoiledBlob([](HandBlob& blob) { blob.stripes[1].compressedSize = -1; })},
        {"a stream running past the blob's end", -28,
         spoiledBlob([](HandBlob& blob) { blob.stripes[2].compressedSize += 1000; })},
        {"a wrong checksum", -29, spoiledBlob([](HandBlob& blob) { blob.streams[1].back() ^= 0x55; })},
        {"a stream cut short", -29, spoiledBlob([](HandBlob& blob) { --blob.stripes[0].compressedSize; })},
        {"a stream of its head alone", -29, spoiledBlob([](HandBlob& blob) { blob.stripes[0].compressedSize = 2; })},
        {"an inflated size one too large", -29,
         spoiledAlone([](HandBlob& blob) { ++blob.stripes[0].uncompressedSize; })},
        {"an inflated size one too small", -29,
         spoiledAlone([](HandBlob& blob) { --blob.stripes[0].uncompressedSize; })},
        {"1 GiB from a few bytes", -29,
         spoiledAlone([](HandBlob& blob) { blob.stripes[0].uncompressedSize = kSolidMaxInput; })},
        {"a stream needing a dictionary", -29, lastStreamReplaced(streamOf(third, 15, "dictionary"))},
        {"a gzip stream", -29, lastStreamReplaced(streamOf(third, 15 + 16))},
        {"a raw deflate stream", -29, lastStreamReplaced(streamOf(third, -15))},
        {"a spoiled stream before one running past the end", -29, spoiledBlob([](HandBlob& blob) {
             // Stripe 0 has the wrong sum and stripe 2 runs past the end: the earlier one in the
             // table gives the code.
             blob.streams[0].back() ^= 0x55;
             blob.stripes[2].compressedSize += 1000;
         })},
        {"a stream running past the end before a spoiled one", -28,
         spoiledBlob({{"first stripe"}, {"second stripe"}}, {1, 0},
                     [](HandBlob& blob) {
                         // Stripe 0 is stored last here, so it can run past the end without
                         // overlapping stripe 1. It also comes first in the table, so its -28
                         // wins.
                         blob.stripes[0].compressedSize += 1000;
                         blob.streams[1].back() ^= 0x55;
                     })},
    };
    return cases;
}

KAVO_SUITE_LABEL(SolidReader, threads);

TEST(SolidReader, OpenGivesTheDecompressorsCodeAndReadsItsBytes) {
    for (const BlobCase& blobCase : blobCases()) {
        SCOPED_TRACE(blobCase.name);
        const Inflated expected = decompressed(blobCase.blob);
        // The decompressor is held to the expected code first, so a reader that agrees with it
        // also agrees with the list of cases.
        ASSERT_EQ(expected.code, blobCase.code);
        BlobSource source(blobCase.blob);
        SolidReader reader{SolidReader::Settings{}};
        ASSERT_EQ(reader.Open(source.reader(), source.length()), expected.code);
        if (expected.code != 0) {
            // A failed Open leaves a reader that has no length and serves no reads.
            EXPECT_EQ(reader.Length(), 0);
            EXPECT_EQ(readOf(reader, 0, 1), "refused");
            continue;
        }
        ASSERT_EQ(reader.Length(), static_cast<int64_t>(expected.data.size()));
        // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings on a failure, up
        // to 1.5 MB each.
        EXPECT_TRUE(readOf(reader, 0, reader.Length()) == expected.data);
    }
}

struct ReadPlace {
    int64_t position;
    int64_t count;
};

// Reads at random places of random lengths, every fourth one starting just
// before a stripe end.
std::vector<ReadPlace> randomReads(uint32_t seed, int64_t length, const std::vector<int64_t>& stripeEnds, int count) {
    std::mt19937 random(seed);
    // Inclusive: upTo(40) gives 0 to 40. A limit of 0 or less gives 0 and draws no number.
    const auto upTo = [&random](int64_t most) {
        return most <= 0 ? 0 : static_cast<int64_t>(random() % static_cast<uint64_t>(most + 1));
    };
    const int64_t countLimits[] = {0, 1, 100, 70000, 300000};
    std::vector<ReadPlace> reads;
    for (int i = 0; i < count; ++i) {
        int64_t position = upTo(length);
        // Starts 0 to 40 bytes before a stripe end; the clamp keeps the place in the data when the
        // stripe end lies closer to the start than that.
        if (i % 4 == 0) position = std::clamp<int64_t>(stripeEnds[random() % stripeEnds.size()] - upTo(40), 0, length);
        // Cut to what is left of the data, so the reader has to serve each of these reads; at the
        // data's very end the count is 0.
        reads.push_back({position, std::min(upTo(countLimits[random() % 5]), length - position)});
    }
    return reads;
}

// Each read that does not give the data's slice, described.
std::vector<std::string> wrongReads(SolidReader& reader, const std::string& data, const std::vector<ReadPlace>& reads) {
    std::vector<std::string> wrong;
    // A refused read counts as wrong too, since its text is not the data's slice. An empty list
    // therefore means that the reads were all served, and with the right bytes.
    for (const ReadPlace& read : reads) {
        if (readOf(reader, read.position, read.count) !=
            data.substr(static_cast<size_t>(read.position), static_cast<size_t>(read.count)))
            wrong.push_back(std::to_string(read.count) + " bytes at " + std::to_string(read.position));
    }
    return wrong;
}

// Where the deflate blocks of the blob's streams end in the inflated data,
// as inflate tells block by block.
std::vector<int64_t> blockEnds(const std::string& blob) {
    std::vector<int64_t> ends;
    std::vector<Bytef> dropped(1 << 16);
    for (const SolidHDStripe& stripe : stripesOf(blob)) {
        z_stream stream{};
        EXPECT_EQ(inflateInit(&stream), Z_OK);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(blob.data())) + stripe.compressedOffset;
        stream.avail_in = static_cast<uInt>(stripe.compressedSize);
        int status = Z_OK;
        while (status == Z_OK) {
            stream.next_out = dropped.data();
            stream.avail_out = static_cast<uInt>(dropped.size());
            // Z_BLOCK makes inflate return at each block's end, and it also returns when dropped
            // is full. Only the count of bytes put out matters, so each call writes over the bytes
            // of the one before.
            status = inflate(&stream, Z_BLOCK);
            // zlib sets bit 128 when it stops right after a block, and also right after the
            // stream's head, before anything is inflated. So a stripe's own start is among the
            // ends: the second of three stripes over 2000000 bytes adds 666666 before the end of
            // its first block.
            if ((stream.data_type & 128) != 0) ends.push_back(stripe.uncompressedOffset + int64_t(stream.total_out));
        }
        EXPECT_EQ(status, Z_STREAM_END);
        inflateEnd(&stream);
    }
    std::sort(ends.begin(), ends.end());
    return ends;
}

// Members are initialised in the order they are declared, so data must come before blob and blob
// before blockEnds. The function blockEnds is named with its namespace because the member of that
// name hides it here.
struct ThreeStripeData {
    std::string data = mixedData(2000000, 11);
    std::string blob = compressedBlob(data, 3);
    std::vector<int64_t> stripeEnds;
    std::vector<int64_t> blockEnds = solid_reader_test::blockEnds(blob);

    ThreeStripeData() {
        for (const SolidHDStripe& stripe : stripesOf(blob))
            stripeEnds.push_back(int64_t{stripe.uncompressedOffset} + stripe.uncompressedSize);
    }
};

const ThreeStripeData& threeStripeData() {
    // Built on first use and then shared as const, so the 2 MB are compressed and walked once for
    // all the tests that use them.
    static const ThreeStripeData made;
    return made;
}

TEST(SolidReader, ReadsAnywhereInAnyOrderGiveTheDataAsTheDecompressorDoes) {
    const ThreeStripeData& made = threeStripeData();
    ASSERT_TRUE(decompressed(made.blob).data == made.data);
    const auto length = static_cast<int64_t>(made.data.size());
    // A resume point at every block end, some with less than a window
    // before them; every 64 KiB; as the reader chooses. Sums checked or not.
    for (const auto& [spacing, checkOnRead] :
         {std::pair{int64_t{1}, false}, std::pair{kSmallSpacing, false}, std::pair{int64_t{0}, false},
          std::pair{int64_t{1}, true}, std::pair{kSmallSpacing, true}}) {
        SCOPED_TRACE("spacing " + std::to_string(spacing) + (checkOnRead ? ", checked" : ""));
        BlobSource source(made.blob);
        SolidReader reader(spacedBy(spacing, checkOnRead));
        ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);

        std::vector<ReadPlace> reads = randomReads(5, length, made.stripeEnds, 250);
        // One byte before each stripe end, across it, right after it and widely around it. The
        // last stripe ends where the data does, so reads that would leave the data are dropped
        // below.
        for (const int64_t end : made.stripeEnds) {
            for (const ReadPlace read : {ReadPlace{end - 1, 1}, ReadPlace{end - 1, 2}, ReadPlace{end, 1},
                                         ReadPlace{end - 70000, 140000}, ReadPlace{end, 0}})
                if (read.position >= 0 && read.position + read.count <= length) reads.push_back(read);
        }
        // Only the reads gathered so far are shuffled; those added later run in order, on a reader
        // whose state the random ones have left behind.
        std::shuffle(reads.begin(), reads.end(), std::mt19937(3));
        // After them, reads from just before and right at each block's end,
        // where resume points lie; then the whole data forwards in pieces
        // that no resume point lines up with, and a byte of each backwards.
        for (const int64_t end : made.blockEnds) {
            for (const ReadPlace read : {ReadPlace{end - 1, 2}, ReadPlace{end, 1}, ReadPlace{end, 3000}})
                if (read.position >= 0 && read.position + read.count <= length) reads.push_back(read);
        }
        const int64_t piece = 50001;
        for (int64_t at = 0; at < length; at += piece) reads.push_back({at, std::min(piece, length - at)});
        // One byte at the start of each piece, from the end backwards: each read lies before the
        // last one, so going on from where that one stopped cannot serve it.
        for (int64_t at = length; at > 0; at -= piece) reads.push_back({std::max<int64_t>(at - piece, 0), 1});
        EXPECT_EQ(wrongReads(reader, made.data, reads), std::vector<std::string>{});
        // Asked with and without checkOnRead; as nothing changed in the blob, it has to hold
        // either way.
        EXPECT_TRUE(reader.FinishChecks());
    }
}

TEST(SolidReader, ReadsOnSeveralThreadsAtOnceGiveTheData) {
    const ThreeStripeData& made = threeStripeData();
    BlobSource source(made.blob);
    SolidReader reader(spacedBy(kSmallSpacing, true));
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    constexpr int kThreads = 4;
    // One slot a thread, all made before the threads start, so that no two threads write to the
    // same vector.
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const std::vector<ReadPlace> reads =
                randomReads(100 + static_cast<uint32_t>(i), reader.Length(), made.stripeEnds, 60);
            wrong[static_cast<size_t>(i)] = wrongReads(reader, made.data, reads);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(wrong[static_cast<size_t>(i)], std::vector<std::string>{}) << i;
    EXPECT_TRUE(reader.FinishChecks());
}

// A blob changed after its opening, read as two workers read runs of files
// in turn: the second run begins a little past a resume point, where the
// first stops. Stored streams, so that a changed byte still inflates. A read
// that gives a changed byte is caught by a sum on its way or by the last
// check; a stop that the next run's sum vouches for costs no inflating again.
TEST(SolidReader, ReadsThatStopShortOfASumAreCheckedInTheEnd) {
    std::string data(1000000, '\0');
    uint32_t state = 7;
    for (char& byte : data) byte = static_cast<char>((state = state * 1664525u + 1013904223u) >> 24);
    // Level 0 stores the data as it is, so the blob is hardly longer than the 1000000 bytes and
    // stretches of the data can be found in it.
    const std::string blob = compressedBlob(data, 1, 0);
    constexpr int64_t kSpacing = int64_t{256} << 10;
    constexpr int64_t kPiece = 5000;
    const struct {
        const char* label;
        int64_t changedFromCut;  // where a byte changes, from the cut; 0: none
        bool secondRunFirst;
    } cases[] = {
        {"nothing changed", 0, false},
        {"nothing changed, the second run first", 0, true},
        {"changed just before the cut", -10, false},
        {"changed just before the cut, the second run first", -10, true},
        {"changed far before the cut", -300000, false},
        {"changed after the cut", 10000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        BlobSource source(blob);
        SolidReader reader(spacedBy(kSpacing, true));
        ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
        const int64_t half = reader.Length() / 2;
        // LeadIn(half) is the distance back to the resume point before half. Were it 90000, that
        // point would lie at 410000 and the cut at 411000, so the second run starts 1000 bytes
        // past it and has to inflate those as its lead-in.
        const int64_t cut = half - reader.LeadIn(half) + 1000;
        if (c.changedFromCut != 0) {
            const size_t at = static_cast<size_t>(cut + c.changedFromCut);
            // The data has no pattern, so 64 bytes are enough to find the one right place. The
            // head of a stored block inside the stretch would split it, and the assertion below
            // then stops the test.
            const size_t stored = source.blob.find(data.substr(at, 64));
            ASSERT_NE(stored, std::string::npos);
            // Changed after Open has found the sums right, so only the later reads and checks can
            // notice.
            source.blob[stored] = static_cast<char>(source.blob[stored] ^ 0x01);
        }
        // Leaves out what Open read, so that the limit below is about the reads and the final
        // check alone.
        source.bytesGiven = 0;
        std::vector<ReadPlace> first;
        std::vector<ReadPlace> second;
        // The first run covers 0 to the cut and the second the cut to the end, so together they
        // ask for each byte once.
        for (int64_t at = 0; at < cut; at += kPiece) first.push_back({at, std::min(kPiece, cut - at)});
        for (int64_t at = cut; at < reader.Length(); at += kPiece)
            second.push_back({at, std::min(kPiece, reader.Length() - at)});
        if (c.secondRunFirst) std::swap(first, second);
        std::vector<ReadPlace> reads;
        // One read of each run in turn; when the shorter run is done, the longer goes on alone.
        for (size_t i = 0; i < std::max(first.size(), second.size()); ++i) {
            if (i < first.size()) reads.push_back(first[i]);
            if (i < second.size()) reads.push_back(second[i]);
        }
        bool refused = false;
        bool changedGiven = false;
        for (const ReadPlace& read : reads) {
            const std::string given = readOf(reader, read.position, read.count);
            refused = refused || given == "refused";
            // Wrong bytes handed out before a sum is reached do not fail the test by themselves;
            // they are noted here and weighed against the final check.
            changedGiven = changedGiven ||
                           (given != "refused" &&
                            given != data.substr(static_cast<size_t>(read.position), static_cast<size_t>(read.count)));
        }
        const bool held = reader.FinishChecks();
        if (c.changedFromCut == 0) {
            EXPECT_FALSE(refused);
            EXPECT_TRUE(held);
            // Five per cent over the blob's length. Inflating one 256 KiB stretch a second time
            // would read about a quarter of the blob again and break this.
            EXPECT_LT(source.bytesGiven.load(), source.length() * 21 / 20);
        } else {
            // The changed byte is asked for by one of the runs, so it has to show up, as a refused
            // read or in the final check. What must not happen is changed bytes given out and a
            // final check that holds.
            EXPECT_TRUE(refused || !held);
            EXPECT_FALSE(changedGiven && held);
        }
    }
}

TEST(SolidReader, ReadsOutsideTheDataAreRefused) {
    SolidReader unopened{SolidReader::Settings{}};
    EXPECT_EQ(readOf(unopened, 0, 1), "refused");

    const std::string data = mixedData(300000, 3);
    BlobSource source(compressedBlob(data, 2));
    SolidReader reader{SolidReader::Settings{}};
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    const int64_t length = reader.Length();
    // A read refused wrongly would write past this: the sanitizer build tells.
    uint8_t into[4];
    constexpr int64_t kMost = std::numeric_limits<int64_t>::max();
    // A count of 0 does not excuse a position of -1 or length + 1. With the values at the int64_t
    // limits, a range check that adds or subtracts without care would overflow and could let the
    // read through.
    for (const ReadPlace read : {ReadPlace{-1, 1}, ReadPlace{-1, 0}, ReadPlace{0, -1}, ReadPlace{length, 1},
                                 ReadPlace{length - 1, 2}, ReadPlace{length + 1, 0}, ReadPlace{kMost, 1},
                                 ReadPlace{1, kMost}, ReadPlace{std::numeric_limits<int64_t>::min(), 2}})
        EXPECT_FALSE(reader.Read(read.position, into, read.count)) << read.count << " bytes at " << read.position;
    // A file of no bytes at the data's end reads as nothing.
    EXPECT_EQ(readOf(reader, length, 0), "");
    EXPECT_EQ(readOf(reader, length - 1, 1), data.substr(data.size() - 1));
}

TEST(SolidReader, OpeningAgainLeavesNothingOfTheBlobBefore) {
    SolidReader::Settings settings = spacedBy(kSmallSpacing);
    settings.markers = {kMarkWord};
    settings.markSpan = 4;
    SolidReader reader(settings);
    // The word takes the last four bytes, at 300000, and the span of 4 just fits. The second
    // blob's data is 400000 bytes long, so that place lies inside it too, and a mark left over
    // from the first blob could not be turned down for its range.
    const std::string first = mixedData(300000, 5) + "MARK";
    BlobSource firstSource(compressedBlob(first, 2));
    ASSERT_EQ(reader.Open(firstSource.reader(), firstSource.length()), 0);
    // Cursors stopped all over the first blob.
    for (int64_t at = 0; at + 1000 < reader.Length(); at += 30000)
        ASSERT_EQ(readOf(reader, at, 1000), first.substr(static_cast<size_t>(at), 1000));
    uint8_t marked[4];
    ASSERT_TRUE(reader.Marked(static_cast<int64_t>(first.size()) - 4, marked));

    const std::string second = mixedData(400000, 6);
    BlobSource secondSource(compressedBlob(second, 3));
    ASSERT_EQ(reader.Open(secondSource.reader(), secondSource.length()), 0);
    EXPECT_EQ(reader.Length(), static_cast<int64_t>(second.size()));
    for (int64_t at = 0; at + 1000 < reader.Length(); at += 30000)
        EXPECT_EQ(readOf(reader, at, 1000), second.substr(static_cast<size_t>(at), 1000)) << at;
    EXPECT_FALSE(reader.Marked(static_cast<int64_t>(first.size()) - 4, marked));

    // The first blob is opened again so that the failing Open after it has a length, data and
    // marks to clear away.
    ASSERT_EQ(reader.Open(firstSource.reader(), firstSource.length()), 0);
    const std::string damaged = spoiledBlob([](HandBlob& blob) { blob.streams[1].back() ^= 0x55; });
    BlobSource damagedSource(damaged);
    EXPECT_EQ(reader.Open(damagedSource.reader(), damagedSource.length()), -29);
    EXPECT_EQ(reader.Length(), 0);
    EXPECT_EQ(readOf(reader, 0, 1), "refused");
    EXPECT_FALSE(reader.Marked(static_cast<int64_t>(first.size()) - 4, marked));
}

TEST(SolidReader, ReadsInTheDatasOrderReadTheBlobAboutOnce) {
    const ThreeStripeData& made = threeStripeData();
    BlobSource source(made.blob);
    SolidReader reader(spacedBy(kSmallSpacing));
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    source.bytesGiven = 0;
    // Two runs of small files in turn, as files taken from two places of
    // the data; a reader that went back to a resume point for each would
    // read several times the blob.
    const int64_t half = reader.Length() / 2;
    const int64_t piece = 5000;
    std::vector<ReadPlace> reads;
    for (int64_t at = 0; at < half; at += piece) {
        reads.push_back({at, std::min(piece, half - at)});
        reads.push_back({half + at, std::min(piece, reader.Length() - half - at)});
    }
    EXPECT_EQ(wrongReads(reader, made.data, reads), std::vector<std::string>{});
    // Half as much again as the blob's length allows for some bytes read twice, but not for going
    // back to a resume point at each change of run.
    EXPECT_LT(source.bytesGiven.load(), source.length() * 3 / 2);
}

TEST(SolidReader, ALeadInRunsFromTheNearestResumePointBefore) {
    const ThreeStripeData& made = threeStripeData();
    BlobSource source(made.blob);
    // A resume point at every block's end.
    SolidReader reader(spacedBy(1));
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    std::vector<int64_t> resumes = made.blockEnds;
    // The data's start is a place to begin from as well; a place listed twice does the search
    // below no harm.
    resumes.push_back(0);
    std::sort(resumes.begin(), resumes.end());
    std::vector<int64_t> places;
    for (int64_t at = 0; at < reader.Length(); at += 997) places.push_back(at);
    // Around a resume point the lead-in drops to 0 and starts over, so an error of one byte shows
    // there.
    for (const int64_t end : made.blockEnds)
        for (const int64_t at : {end - 1, end, end + 1})
            if (at >= 0 && at < reader.Length()) places.push_back(at);
    // upper_bound finds the first resume point after the place, so the one before it is the
    // nearest at or before it. With points at 0 and 100, LeadIn(99) is 99, LeadIn(100) is 0 and
    // LeadIn(101) is 1.
    for (const int64_t at : places)
        ASSERT_EQ(reader.LeadIn(at), at - *(std::upper_bound(resumes.begin(), resumes.end(), at) - 1)) << at;
    // Places outside the data give 0, and the length itself is already outside.
    EXPECT_EQ(reader.LeadIn(-1), 0);
    EXPECT_EQ(reader.LeadIn(reader.Length()), 0);
}

TEST(SolidReader, OpenFailsWhenTheBlobCannotBeReadWhole) {
    const std::string blob = compressedBlob(mixedData(300000, 4), 3);
    for (const double readable : {0.0, 0.01, 0.5, 0.99}) {
        BlobSource source(blob);
        // Open is still told the whole blob's length, so it is the callback that fails and not a
        // check of the length. At 0.0 not even the head can be read.
        source.readableEnd = static_cast<int64_t>(static_cast<double>(source.length()) * readable);
        SolidReader reader{SolidReader::Settings{}};
        EXPECT_NE(reader.Open(source.reader(), source.length()), 0) << readable;
        EXPECT_EQ(reader.Length(), 0);
    }
}

TEST(SolidReader, ABlobCutShortAfterOpenFailsTheReadsThatNeedTheLostBytes) {
    const std::string data = mixedData(1000000, 9);
    BlobSource source(compressedBlob(data, 2));
    const std::vector<SolidHDStripe> stripes = stripesOf(source.blob);
    SolidReader reader(spacedBy(kSmallSpacing));
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    const auto stripeOne = static_cast<size_t>(stripes[1].uncompressedOffset);
    // About three times deflate's window of 32 KiB.
    const int64_t tail = 100000;

    // Cuts the file in the middle of the second stream, while the table and the first stream stay
    // readable.
    source.readableEnd = stripes[1].compressedOffset + stripes[1].compressedSize / 2;
    // The first stripe's stream lies wholly before the cut.
    EXPECT_TRUE(readOf(reader, 0, static_cast<int64_t>(stripeOne)) == data.substr(0, stripeOne));
    // More than any kept window: it needs the stream's last bytes.
    EXPECT_EQ(readOf(reader, reader.Length() - tail, tail), "refused");
    // A read served from before the cut is fine, a refusal too; never
    // other bytes.
    for (int64_t at = static_cast<int64_t>(stripeOne); at < reader.Length(); at += 90001) {
        const std::string got = readOf(reader, at, 1000);
        if (got != "refused") {
            EXPECT_TRUE(got == data.substr(static_cast<size_t>(at), 1000)) << at;
        }
    }
    // Asked again because the reads in between may have moved the reader along; the lost bytes are
    // still needed, so the answer must not change.
    EXPECT_EQ(readOf(reader, reader.Length() - tail, tail), "refused");

    // Readable again: nothing of the failed reads stays behind.
    source.readableEnd = source.length();
    // The read that was refused now succeeds on the same reader, without another Open.
    EXPECT_TRUE(readOf(reader, reader.Length() - tail, tail) == data.substr(data.size() - tail));
    EXPECT_TRUE(readOf(reader, 0, reader.Length()) == data);
}

// Data with marker words at chosen places, and the places a brute-force scan
// finds, for each stripe in order.
struct MarkedData {
    std::string data;
    // These ranges are searched for the words, while compress passes only their count to the
    // compressor, so they have to match the cut it makes for that count.
    std::vector<SolidHDStripe> stripes;
    std::vector<uint32_t> markers;
    int32_t span = kMarkSpan;
    std::string blob;
    std::vector<std::vector<int64_t>> places;

    // To be called once data, stripes and markers are filled in. A later change of span needs
    // findPlaces again but no new blob, since the span is no part of it.
    void compress() {
        blob = compressedBlob(data, static_cast<int>(stripes.size()));
        findPlaces();
    }

    void findPlaces() {
        places.assign(stripes.size(), {});
        for (size_t s = 0; s < stripes.size(); ++s) {
            const auto start = static_cast<size_t>(stripes[s].uncompressedOffset);
            // Searching each stripe on its own leaves out a word or a span that crosses into the
            // next.
            const std::string stripe = data.substr(start, static_cast<size_t>(stripes[s].uncompressedSize));
            for (const uint32_t marker : markers) {
                std::string word(4, '\0');
                putWord(word, 0, marker);
                // Steps on by one byte, so that words overlapping each other are found: ABABABAB
                // holds ABAB at 0, 2 and 4. The word has to fit even when the span is shorter,
                // hence the 4 below.
                for (size_t at = stripe.find(word); at != std::string::npos; at = stripe.find(word, at + 1))
                    if (at + static_cast<size_t>(std::max(span, 4)) <= stripe.size()) places[s].push_back(start + at);
            }
            // The search goes marker by marker, so the places of two markers come out of order;
            // set_difference and the comparison with a stripe's first places need them ascending.
            std::sort(places[s].begin(), places[s].end());
        }
    }

    SolidReader::Settings settings(int64_t markBytesLimit) const {
        SolidReader::Settings made;
        made.markers = markers;
        made.markSpan = span;
        made.markBytesLimit = markBytesLimit;
        return made;
    }
};

const MarkedData& threeMarkedStripes() {
    static const MarkedData made = [] {
        MarkedData marked;
        marked.data = mixedData(400000, 21);
        marked.stripes = CutSolidStripes(static_cast<int64_t>(marked.data.size()), 3);
        marked.markers = {kMarkWord, kOtherWord};
        const int64_t first = marked.stripes[1].uncompressedOffset;
        const int64_t second = marked.stripes[2].uncompressedOffset;
        const auto length = static_cast<int64_t>(marked.data.size());
        // With a span of 16, the word 16 bytes before the end of stripe 0 just fits and counts as
        // a place. The word 15 bytes before the end of stripe 1 has a span one byte too long, and
        // the one 4 bytes before it fits only as a word, so neither counts. The spans at 1000 and
        // 1004 share 12 bytes.
        const std::vector<std::pair<int64_t, uint32_t>> words = {
            // Overlapping spans, and some in a row.
            {0, kMarkWord},
            {1000, kOtherWord},
            {1004, kMarkWord},
            {5000, kMarkWord},
            {9000, kOtherWord},
            // Across a stripe end; a span reaching the end; one past it.
            {first - 2, kMarkWord},
            {first - 40, kOtherWord},
            {first - kMarkSpan - 20, kMarkWord},
            {first - kMarkSpan, kOtherWord},
            {second - kMarkSpan + 1, kMarkWord},
            {second - 4, kOtherWord},
            // A stripe's first bytes.
            {first, kOtherWord},
            {first + 7000, kMarkWord},
            {first + 9000, kMarkWord},
            {second, kMarkWord},
            {second + 300, kOtherWord},
            {second + 600, kMarkWord},
            // The data's last bytes.
            {length - kMarkSpan, kMarkWord},
            {length - 4, kOtherWord}};
        for (const auto& [at, word] : words) putWord(marked.data, at, word);
        // Comes after the words are in place, since it both packs the data and searches it.
        marked.compress();
        return marked;
    }();
    return made;
}

// The places Marked notes among those asked, each stripe's in order; a noted
// place that the scan did not find, or whose bytes are not the data's, fails.
std::vector<std::vector<int64_t>> notedPlaces(const SolidReader& reader, const MarkedData& made,
                                              const std::vector<int64_t>& asked) {
    std::vector<std::vector<int64_t>> noted(made.stripes.size());
    std::set<int64_t> found;
    for (const std::vector<int64_t>& stripePlaces : made.places) found.insert(stripePlaces.begin(), stripePlaces.end());
    for (const int64_t at : asked) {
        // Marked writes as many bytes as the span the reader was set to, so the buffer follows
        // made.span, which differs between tests.
        std::string marked(static_cast<size_t>(made.span), '\0');
        if (!reader.Marked(at, reinterpret_cast<uint8_t*>(marked.data()))) continue;
        if (!found.count(at)) {
            ADD_FAILURE() << "noted at " << at << ", where no span of a marker word lies in one stripe";
            continue;
        }
        EXPECT_EQ(marked, made.data.substr(static_cast<size_t>(at), static_cast<size_t>(made.span))) << at;
        // Ends at the last stripe that starts at or before the place, which takes the stripes to
        // be listed in the data's order.
        size_t stripe = 0;
        while (stripe + 1 < made.stripes.size() && made.stripes[stripe + 1].uncompressedOffset <= at) ++stripe;
        // Each stripe's list comes out sorted only when asked is ascending, and missedPlaces needs
        // it sorted.
        noted[stripe].push_back(at);
    }
    return noted;
}

// Every place of the data, and a few outside it.
std::vector<int64_t> everyPlace(const MarkedData& made) {
    std::vector<int64_t> places;
    // Two places before the data and two from its end on are asked as well; a mark there would
    // fail in notedPlaces.
    for (int64_t at = -2; at < static_cast<int64_t>(made.data.size()) + 2; ++at) places.push_back(at);
    return places;
}

// The places found that were not noted.
std::vector<int64_t> missedPlaces(const std::vector<std::vector<int64_t>>& found,
                                  const std::vector<std::vector<int64_t>>& noted) {
    std::vector<int64_t> missed;
    for (size_t s = 0; s < found.size(); ++s) {
        // Tells only what is missing, as a place noted wrongly has already failed in notedPlaces.
        // Both lists have to be sorted.
        std::set_difference(found[s].begin(), found[s].end(), noted[s].begin(), noted[s].end(),
                            std::back_inserter(missed));
    }
    return missed;
}

TEST(SolidReader, MarkedPlacesAreWhereAMarkerWordBeginsWithItsSpanInOneStripe) {
    const MarkedData& made = threeMarkedStripes();
    BlobSource source(made.blob);
    // 16 MiB is far more than these few spans take, so the limit leaves none of them out.
    SolidReader reader(made.settings(int64_t{16} << 20));
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    EXPECT_EQ(missedPlaces(made.places, notedPlaces(reader, made, everyPlace(made))), std::vector<int64_t>{});
    size_t placesFound = 0;
    for (const std::vector<int64_t>& stripePlaces : made.places) placesFound += stripePlaces.size();
    // The count has to agree as well, which shows a place noted twice or one that was never asked
    // for.
    EXPECT_EQ(reader.MarkedCount(), placesFound);

    SolidReader unmarked{SolidReader::Settings{}};
    ASSERT_EQ(unmarked.Open(source.reader(), source.length()), 0);
    EXPECT_EQ(unmarked.MarkedCount(), 0u);
    for (const std::vector<int64_t>& stripePlaces : made.places)
        for (const int64_t at : stripePlaces) {
            uint8_t marked[kMarkSpan];
            EXPECT_FALSE(unmarked.Marked(at, marked)) << at;
        }

    // Stripes listed out of the data's order: "MARK two" then "one MARK here".
    BlobSource swapped(spoiledBlob({{"one MARK here"}, {"MARK two"}}, {0, 1}, [](HandBlob& blob) {
        // "MARK two" is 8 bytes, so the other stripe starts at 8 and its word, 4 bytes in, lies at
        // 12. Places count in the inflated data, not along the table.
        blob.stripes[0].uncompressedOffset = blob.stripes[1].uncompressedSize;
        blob.stripes[1].uncompressedOffset = 0;
    }));
    SolidReader::Settings settings;
    settings.markers = {kMarkWord};
    settings.markSpan = 4;
    SolidReader swappedReader(settings);
    ASSERT_EQ(swappedReader.Open(swapped.reader(), swapped.length()), 0);
    std::vector<int64_t> noted;
    for (int64_t at = 0; at < swappedReader.Length(); ++at)
        if (uint8_t marked[4]; swappedReader.Marked(at, marked)) noted.push_back(at);
    EXPECT_EQ(noted, (std::vector<int64_t>{0, 12}));
}

TEST(SolidReader, MarkedPlacesWhereTheOpeningsPiecesMeetAreNoted) {
    // The opening searches what it inflates a piece at a time. A marker word
    // begins at every other place around each multiple of 32 KiB, so some
    // cross a piece's end whatever the pieces' size.
    constexpr uint32_t kTwoByteWord = 0x42414241;  // "ABAB"
    constexpr int64_t kAround = 40;
    MarkedData made;
    made.data = std::string(1300000, 't');
    // Far from the words nothing can be noted, and the sanitizer builds
    // would spend seconds asking there.
    std::vector<int64_t> near;
    // Twenty words back to back fill the 80 bytes around each multiple, so ABAB begins at the even
    // places there. The places asked reach another 40 bytes out on both sides, where the filler
    // must not be noted.
    for (int64_t middle = 32768; middle + kAround <= static_cast<int64_t>(made.data.size()); middle += 32768) {
        for (int64_t at = middle - kAround; at < middle + kAround; at += 4) putWord(made.data, at, kTwoByteWord);
        for (int64_t at = middle - 2 * kAround; at < middle + 2 * kAround; ++at) near.push_back(at);
    }
    made.stripes = CutSolidStripes(static_cast<int64_t>(made.data.size()), 1);
    made.markers = {kTwoByteWord};
    made.compress();
    BlobSource source(made.blob);
    for (const int32_t span : {1, 2, 3, 4, kMarkSpan}) {
        SCOPED_TRACE("span " + std::to_string(span));
        made.span = span;
        // The blob stays the same; only which places count changes with the span. Below 4 the word
        // must still be there whole, though fewer bytes come back.
        made.findPlaces();
        SolidReader reader(made.settings(int64_t{16} << 20));
        ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
        EXPECT_EQ(missedPlaces(made.places, notedPlaces(reader, made, near)), std::vector<int64_t>{});
    }
}

TEST(SolidReader, MarkedSpansComeBackWholeWhateverTheirRunsOfZeros) {
    // Spans as long as a list header's, their zeros in runs of every length
    // about those that are kept short, up to the span's end.
    constexpr int32_t kLongSpan = 700;
    MarkedData made;
    made.data = mixedData(200000, 9);
    made.span = kLongSpan;
    made.markers = {kMarkWord};
    int64_t at = 1000;
    for (const size_t zeros : {1, 2, 3, 4, 5, 254, 255, 256, 300, 511, 700}) {
        std::string span(kLongSpan, 'z');
        putWord(span, 0, kMarkWord);
        // Two runs of zeros, one from byte 8 on and one up to the span's end. The caps keep them
        // apart and off the marker word: for 700 they are bytes 8 to 407 and 420 to 699, with z
        // between.
        const size_t inside = std::min<size_t>(zeros, 400);
        const size_t last = std::min<size_t>(zeros, 280);
        span.replace(8, inside, inside, '\0');
        span.replace(span.size() - last, last, last, '\0');
        made.data.replace(static_cast<size_t>(at), span.size(), span);
        // Leaves a span's length of other data between two spans. The last of the eleven ends at
        // 15700, well inside the first of the two stripes.
        at += 2 * kLongSpan;
    }
    made.stripes = CutSolidStripes(static_cast<int64_t>(made.data.size()), 2);
    made.compress();
    BlobSource source(made.blob);
    SolidReader reader(made.settings(int64_t{16} << 20));
    ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
    EXPECT_EQ(missedPlaces(made.places, notedPlaces(reader, made, everyPlace(made))), std::vector<int64_t>{});
}

TEST(SolidReader, AStripeNotesNoPlacePastItsShareOfTheMarkLimit) {
    // A span is kept with its runs of zeros packed, in at least its marker
    // word and a pair of run lengths, at most in all its bytes and a pair.
    constexpr int64_t kLeastPacked = 4 + 2;
    constexpr int64_t kMostPacked = kMarkSpan + 2;
    const MarkedData& made = threeMarkedStripes();
    const auto stripeCount = static_cast<int64_t>(made.stripes.size());
    for (const int64_t placesPerShare : {0, 1, 2}) {
        SCOPED_TRACE(std::to_string(placesPerShare) + " spans a stripe");
        BlobSource source(made.blob);
        // Sized for spans that pack at their worst: for one place it is 18 * 3 = 54 bytes, 18 for
        // each stripe.
        SolidReader reader(made.settings(placesPerShare * kMostPacked * stripeCount));
        ASSERT_EQ(reader.Open(source.reader(), source.length()), 0);
        const std::vector<std::vector<int64_t>> noted = notedPlaces(reader, made, everyPlace(made));
        for (size_t s = 0; s < noted.size(); ++s) {
            // The first places of the stripe, as many as its share holds.
            ASSERT_GT(made.places[s].size(), 2u);
            // A share of 18 bytes holds one span at its worst and 18 / 6 = 3 at their best, so one
            // to three places may be noted; a share of 0 holds none.
            EXPECT_GE(noted[s].size(), static_cast<size_t>(placesPerShare)) << "stripe " << s;
            EXPECT_LE(noted[s].size(), static_cast<size_t>(placesPerShare * kMostPacked / kLeastPacked))
                << "stripe " << s;
            // What is noted must be the stripe's first places without a gap: a stripe may stop
            // noting when its share is used up, but not skip a place and go on.
            EXPECT_EQ(noted[s], std::vector<int64_t>(made.places[s].begin(), made.places[s].begin() + noted[s].size()))
                << "stripe " << s;
        }
    }
}

}  // namespace
}  // namespace solid_reader_test
