/*
 * Round-trips bytes through ZlibSolidCompressor and ZlibSolidDecompressor and checks the blob's
 * layout and the codes given for bad input. compressWith configures, appends and compresses;
 * stripesOf reads the stripe table back out of the blob. The decompression tests build their blobs
 * with HandBlob instead, because they need streams out of order, gaps and single spoiled fields.
 * inflate turns a failure into the text "code N", so one string comparison covers both bytes and
 * codes.
 */
#include "operations/payload/solid_compression.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/operations/payload/solid_blob.h"
#include "tests/support/suite_labels.h"

namespace solid_compression_test {
namespace {

// bytes owns the array compress hands out and is null after a failed compress, so look at result
// before reading it.
struct Blob {
    std::unique_ptr<uint8_t[]> bytes;
    int32_t length = 0;
    int32_t inflatedLength = 0;
    int result = 0;
};

// Takes the compressor by reference so that a subclass such as FailingCompressor runs with its own
// compressStripe.
Blob compressWith(ZlibSolidCompressor& compressor, const std::string& input, int stripes) {
    Blob blob;
    EXPECT_EQ(compressor.configure(stripes, 6), 0);
    EXPECT_EQ(compressor.append(input.data(), static_cast<int32_t>(input.size())), 0);
    uint8_t* bytes = nullptr;
    blob.result = compressor.compress(&bytes, &blob.length, &blob.inflatedLength);
    blob.bytes.reset(bytes);
    return blob;
}

Blob compressed(const std::string& input, int stripes) {
    ZlibSolidCompressor compressor;
    return compressWith(compressor, input, stripes);
}

// The inflated bytes, or the decompressor's code as text.
std::string inflate(const uint8_t* blob, int64_t length) {
    ZlibSolidDecompressor decompressor;
    uint8_t* out = nullptr;
    int32_t outLength = -1;
    const int result = decompressor.decompress(blob, length, &out, &outLength);
    // Takes the array before the code is looked at, so that both returns free it.
    std::unique_ptr<uint8_t[]> owned(out);
    if (result != 0) return "code " + std::to_string(result);
    return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(outLength));
}

std::string inflate(const std::string& blob) {
    return inflate(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
}

// Takes stripeCount as it stands, so it is only for blobs that a successful compress gave.
std::vector<SolidHDStripe> stripesOf(const Blob& blob) {
    SolidHDHeader header;
    std::memcpy(&header, blob.bytes.get(), sizeof header);
    std::vector<SolidHDStripe> stripes(static_cast<size_t>(header.stripeCount));
    std::memcpy(stripes.data(), blob.bytes.get() + sizeof header, sizeof(SolidHDStripe) * stripes.size());
    return stripes;
}

std::string mixedBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 12345;
    for (size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Every third byte is pseudo-random and the others cycle through a to g, a mix of bytes
        // that deflate badly and well.
        bytes[i] = static_cast<char>(i % 3 == 0 ? (state >> 16) : 'a' + i % 7);
    }
    return bytes;
}

KAVO_SUITE_LABEL(SolidCompression, threads);

TEST(SolidCompression, BlobsRoundTripWithStreamsBackToBack) {
    const std::string inputs[] = {"x", mixedBytes(1000), mixedBytes(300000)};
    for (const std::string& input : inputs) {
        for (int stripes : {1, 4, 8, 256}) {
            const Blob blob = compressed(input, stripes);
            ASSERT_EQ(blob.result, 0);
            EXPECT_EQ(blob.inflatedLength, static_cast<int32_t>(input.size()));
            std::unique_ptr<SolidDecompressor> decompressor(CreateSolidDecompressor(blob.bytes.get()));
            ASSERT_NE(decompressor, nullptr);
            EXPECT_STREQ(solidZlibSupport(), "SupportsSolidZlib");
            EXPECT_EQ(inflate(blob.bytes.get(), blob.length), input) << input.size() << " bytes, " << stripes;

            const std::vector<SolidHDStripe> table = stripesOf(blob);
            // The 20-byte head and 16 bytes a stripe come first: with 4 stripes the first stream
            // starts at 84.
            int64_t at = 20 + 16 * static_cast<int64_t>(table.size());
            for (size_t i = 0; i < table.size(); ++i) {
                // Stripe i starts at i * size / count, rounded down: 1000 bytes in 256 stripes
                // start at 0, 3, 7, 11 and so on, so stripe sizes differ by at most one.
                EXPECT_EQ(table[i].uncompressedOffset, static_cast<int64_t>(i) * input.size() / table.size());
                EXPECT_EQ(table[i].compressedOffset, at);
                at += table[i].compressedSize;
            }
            // No byte may follow the last stream.
            EXPECT_EQ(at, blob.length);
        }
    }
}

TEST(SolidCompression, AnEmptyInputGivesEmptyStripesThatInflateToNothing) {
    const Blob blob = compressed("", 4);
    ASSERT_EQ(blob.result, 0);
    const std::vector<SolidHDStripe> table = stripesOf(blob);
    ASSERT_EQ(table.size(), 4u);
    for (const SolidHDStripe& stripe : table) {
        EXPECT_EQ(stripe.uncompressedOffset, 0);
        EXPECT_EQ(stripe.uncompressedSize, 0);
        // A zlib stream of no data still has its head and trailer.
        EXPECT_GT(stripe.compressedSize, 0);
    }
    EXPECT_EQ(inflate(blob.bytes.get(), blob.length), "");
}

TEST(SolidCompression, FewerBytesThanStripesLowerTheStripeCount) {
    // Three bytes cannot fill eight stripes, so each byte gets its own. An empty input, by
    // contrast, keeps the count asked for.
    const Blob blob = compressed("abc", 8);
    ASSERT_EQ(blob.result, 0);
    EXPECT_EQ(stripesOf(blob).size(), 3u);
    EXPECT_EQ(inflate(blob.bytes.get(), blob.length), "abc");
}

TEST(SolidCompression, ConfigureTakesOneToTwoHundredFiftySixStripes) {
    ZlibSolidCompressor compressor;
    EXPECT_EQ(compressor.configure(0, 6), -2);
    EXPECT_EQ(compressor.configure(-1, 6), -2);
    EXPECT_EQ(compressor.configure(257, 6), -2);
    // The refused calls leave the compressor usable: 256, the largest count, is taken afterwards.
    EXPECT_EQ(compressor.configure(256, 6), 0);
    EXPECT_EQ(compressor.setOption(1, 1), -1);
    EXPECT_EQ(CreateSolidCompressor(101), nullptr);
    SolidCompressor* made = CreateSolidCompressor(kSolidMethodZlib);
    EXPECT_NE(made, nullptr);
    DeleteSolidCompressor(made);
    DeleteSolidCompressor(nullptr);
}

// Fails every stripe that starts with the byte 0xEE.
class FailingCompressor : public ZlibSolidCompressor {
public:
    int compressStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                       int32_t sourceLength) override {
        // The length is tested first because an empty stripe has no byte to look at.
        if (sourceLength > 0 && source[0] == 0xEE) return -5;
        return ZlibSolidCompressor::compressStripe(destination, destinationLength, source, sourceLength);
    }
};

TEST(SolidCompression, AFailingStripeFailsTheBlobAndIsNamed) {
    std::string input(400, 'a');
    // Two stripes of 400 bytes split at 200, so the bad byte is the first of stripe 1 and the
    // message must name worker 1.
    input[200] = '\xEE';
    FailingCompressor compressor;
    testing::internal::CaptureStdout();
    const Blob blob = compressWith(compressor, input, 2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(blob.result, -5);
    EXPECT_EQ(blob.bytes, nullptr);
    EXPECT_EQ(out, "Worker 1 failed with zlib error -5\n");
}

TEST(SolidCompression, AnAppendPastTheCapIsRefusedAndKeepsTheInput) {
    ZlibSolidCompressor compressor(100);
    ASSERT_EQ(compressor.configure(2, 6), 0);
    const std::string first(60, 'a');
    ASSERT_EQ(compressor.append(first.data(), 60), 0);
    testing::internal::CaptureStderr();
    // 60 + 41 is one byte past the cap of 100. The refused append must take none of its bytes, so
    // that compress still gives the first 60.
    EXPECT_EQ(compressor.append(first.data(), 41), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "FATAL ERROR: Uncompressed blob size exceeds supported size of 100 B\n");
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t inflatedLength = 0;
    ASSERT_EQ(compressor.compress(&bytes, &length, &inflatedLength), 0);
    std::unique_ptr<uint8_t[]> owned(bytes);
    EXPECT_EQ(inflate(bytes, length), first);
}

TEST(SolidCompression, TheInputGrowsPastItsFirstBuffer) {
    ZlibSolidCompressor compressor;
    ASSERT_EQ(compressor.configure(3, 1), 0);
    const std::string piece = mixedBytes(3 << 20);
    // Three pieces of 3 MiB make 9 MiB; the pieces appended early must come through unharmed
    // however the buffer grows.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(compressor.append(piece.data(), static_cast<int32_t>(piece.size())), 0);
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    int32_t inflatedLength = 0;
    ASSERT_EQ(compressor.compress(&bytes, &length, &inflatedLength), 0);
    std::unique_ptr<uint8_t[]> owned(bytes);
    EXPECT_EQ(inflate(bytes, length), piece + piece + piece);
}

KAVO_SUITE_LABEL(SolidDecompression, threads);

TEST(SolidDecompression, StreamsInAnyOrderWithGapsInflate) {
    // The table ends at 20 + 3 * 16 = 68, so the third stream starts at 101 after its gap of 33,
    // the first follows after 7 bytes and the second right behind it. The output follows the
    // inflated offsets, not the stored order.
    const HandBlob blob({{"first stripe ", 7}, {"second ", 0}, {"and third", 33}}, {2, 0, 1});
    EXPECT_EQ(inflate(blob.bytes()), "first stripe second and third");
}

TEST(SolidDecompression, TheFirstFailingStripeDecidesTheCode) {
    // The stripe stored last can run past the blob's end without clashing.
    HandBlob spoiledThenCut({{"first stripe"}, {"second stripe"}}, {0, 1});
    // A zlib stream ends in its Adler-32, so changing the last byte spoils the sum alone and
    // leaves the deflated data whole.
    spoiledThenCut.streams[0].back() ^= 0x55;
    spoiledThenCut.stripes[1].compressedSize += 1000;
    EXPECT_EQ(inflate(spoiledThenCut.bytes()), "code -29");

    // Now stripe 0 is stored last, so it is the one that can run past the end. Its -28 wins over
    // the -29 of stripe 1: the table's order decides, not where the streams lie.
    HandBlob cutThenSpoiled({{"first stripe"}, {"second stripe"}}, {1, 0});
    cutThenSpoiled.stripes[0].compressedSize += 1000;
    cutThenSpoiled.streams[1].back() ^= 0x55;
    EXPECT_EQ(inflate(cutThenSpoiled.bytes()), "code -28");

    HandBlob wholeThenCut({{"first stripe"}, {"second stripe"}}, {0, 1});
    wholeThenCut.stripes[1].compressedSize += 1000;
    EXPECT_EQ(inflate(wholeThenCut.bytes()), "code -28");
}

TEST(SolidDecompression, ASpoiledStripeAmongManyFailsTheBlob) {
    std::vector<HandStripe> stripes;
    std::vector<int> order;
    for (int i = 0; i < 6; ++i) {
        stripes.push_back({"stripe " + std::to_string(i) + " "});
        order.push_back(i);
    }
    const HandBlob whole(stripes, order);
    EXPECT_EQ(inflate(whole.bytes()), "stripe 0 stripe 1 stripe 2 stripe 3 stripe 4 stripe 5 ");
    for (const size_t spoiled : {size_t{0}, size_t{4}, size_t{5}}) {
        HandBlob blob(stripes, order);
        blob.streams[spoiled].back() ^= 0x55;
        EXPECT_EQ(inflate(blob.bytes()), "code -29") << "stripe " << spoiled;
    }
}

TEST(SolidDecompression, OnlyACallerGivesAShortHeadOrABadVersionOrCount) {
    const HandBlob valid({{"abc"}, {"def"}}, {0, 1});
    const std::string bytes = valid.bytes();
    // One byte short of the 20-byte head, then one byte short of the second 16-byte record.
    EXPECT_EQ(inflate(bytes.substr(0, 19)), "code -11");
    EXPECT_EQ(inflate(bytes.substr(0, 20 + 16 + 15)), "code -11");
    for (int32_t count : {0, 257}) {
        HandBlob spoiled = valid;
        spoiled.header.stripeCount = count;
        // CreateSolidDecompressor is given no length, only the blob's start; the string that
        // bytes() returns lives until the call is over.
        EXPECT_EQ(CreateSolidDecompressor(spoiled.bytes().data()), nullptr);
        EXPECT_EQ(inflate(spoiled.bytes()), "code -21") << count;
    }
    HandBlob spoiled = valid;
    spoiled.header.version = kSolidVersion + 1;
    EXPECT_EQ(CreateSolidDecompressor(spoiled.bytes().data()), nullptr);
    EXPECT_EQ(inflate(spoiled.bytes()), "code -21");
    // Starting from valid again keeps one field wrong at a time.
    spoiled = valid;
    spoiled.header.method = 101;
    EXPECT_EQ(CreateSolidDecompressor(spoiled.bytes().data()), nullptr);
    spoiled = valid;
    spoiled.header.magic[0] = 's';
    EXPECT_EQ(CreateSolidDecompressor(spoiled.bytes().data()), nullptr);
}

}  // namespace
}  // namespace solid_compression_test
