/*
 * Runs the striped compress on inputs cut in several ways and reads the streams back with
 * ZlibSolidDecompressor. A test configures a StripeKeepingCompressor, appends its input and
 * compresses; the overridden compressStripe keeps what it made under a lock. takeStripes then
 * hands the stripes over in input order, so that their sizes and the joined inflated bytes can be
 * compared with the input.
 */
#include "operations/payload/solid_compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/suite_labels.h"

namespace striped_compressor_test {
namespace {

// A stripe that starts with this byte fails as a stream without room does.
constexpr uint8_t kUncompressibleByte = 0xEE;

// The striped compress builds no blob, so this compressor keeps each stripe
// it is given with the stream it made of it. Stripes run on workers at once.
class StripeKeepingCompressor : public StripedSolidCompressor {
public:
    struct KeptStripe {
        const uint8_t* source;
        int32_t size;
        std::string stream;
    };

    int compressStripe(uint8_t* destination, int32_t* destinationLength, const uint8_t* source,
                       int32_t sourceLength) override {
        // The length comes first because an empty stripe has no byte to look at. A stripe refused
        // here is not kept, so takeStripes does not return it.
        if (sourceLength > 0 && source[0] == kUncompressibleByte) return Z_BUF_ERROR;
        uLongf length = static_cast<uLongf>(*destinationLength);
        const int result = compress2(destination, &length, source, static_cast<uLong>(sourceLength), Z_BEST_SPEED);
        *destinationLength = static_cast<int32_t>(length);
        // Taken after compress2, so the workers compress side by side and wait for each other just
        // to push.
        const std::lock_guard<std::mutex> lock(keptLock_);
        kept_.push_back({source, sourceLength, std::string(reinterpret_cast<const char*>(destination), length)});
        return result;
    }

    // The stripes of the last compress, in the order of the input.
    std::vector<KeptStripe> takeStripes() {
        std::vector<KeptStripe> stripes;
        // The swap leaves kept_ empty for the next compress. No lock is taken here, so no stripe
        // may still be running.
        stripes.swap(kept_);
        // Workers may finish in any order; the place in the input restores it. std::less orders
        // any two pointers, which a plain < does not promise.
        std::stable_sort(stripes.begin(), stripes.end(), [](const KeptStripe& a, const KeptStripe& b) {
            return std::less<const uint8_t*>()(a.source, b.source);
        });
        return stripes;
    }

private:
    std::mutex keptLock_;
    std::vector<KeptStripe> kept_;
};

// Mixes a changing byte at every fourth place with letters from k to o. With 80000 bytes in 8
// stripes the first bytes are 0, 31, 62 and so on up to 217, so none equals 0xEE and fails by
// accident.
std::string stripedInput(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i % 4 == 0 ? (i * 131) % 251 : 'k' + i % 5);
    return bytes;
}

int appendAndCompress(StripeKeepingCompressor& compressor, const std::string& input) {
    EXPECT_EQ(compressor.append(input.data(), static_cast<int32_t>(input.size())), 0);
    uint8_t* blob = nullptr;
    int32_t blobLength = -1;
    int32_t inflatedLength = -1;
    const int result = compressor.compress(&blob, &blobLength, &inflatedLength);
    EXPECT_EQ(blob, nullptr) << "the striped compress builds no blob";
    return result;
}

// Each stripe inflated by the reader, joined; its size must be the stripe's.
std::string inflatedStripes(const std::vector<StripeKeepingCompressor::KeptStripe>& stripes) {
    ZlibSolidDecompressor reader;
    std::string joined;
    for (const auto& stripe : stripes) {
        // The spare byte shows a stream that holds too much: a stripe of 333 gets room for 334,
        // and a stream that fills it fails the size check.
        std::string bytes(static_cast<size_t>(stripe.size) + 1, '\0');
        int32_t produced = stripe.size + 1;
        const int result = reader.inflateStripe(reinterpret_cast<uint8_t*>(bytes.data()), &produced,
                                                reinterpret_cast<const uint8_t*>(stripe.stream.data()),
                                                static_cast<int32_t>(stripe.stream.size()));
        if (result != Z_OK || produced != stripe.size) return "stripe of " + std::to_string(stripe.size) + " spoiled";
        joined.append(bytes, 0, static_cast<size_t>(produced));
    }
    return joined;
}

std::vector<int32_t> sizesOf(const std::vector<StripeKeepingCompressor::KeptStripe>& stripes) {
    std::vector<int32_t> sizes;
    for (const auto& stripe : stripes) sizes.push_back(stripe.size);
    return sizes;
}

KAVO_SUITE_LABEL(StripedCompressor, threads);

TEST(StripedCompressor, EveryStripeComesBackThroughTheReader) {
    // The last stripe takes the remainder: 333 + 333 + 334. Three bytes give three stripes
    // although 8 were asked for, but no bytes still give all four, each empty.
    const struct {
        const char* label;
        std::string input;
        int32_t stripes;
        std::vector<int32_t> sizes;
    } cases[] = {
        {"one stripe", stripedInput(1000), 1, {1000}},
        {"an uneven cut", stripedInput(1000), 3, {333, 333, 334}},
        {"many stripes", stripedInput(80000), 8, std::vector<int32_t>(8, 10000)},
        {"fewer bytes than stripes", "abc", 8, {1, 1, 1}},
        {"no bytes", "", 4, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        StripeKeepingCompressor compressor;
        ASSERT_EQ(compressor.configure(c.stripes, 6), 0);
        ASSERT_EQ(appendAndCompress(compressor, c.input), 0);
        const std::vector<StripeKeepingCompressor::KeptStripe> stripes = compressor.takeStripes();
        EXPECT_EQ(sizesOf(stripes), c.sizes);
        EXPECT_TRUE(inflatedStripes(stripes) == c.input);
    }
}

TEST(StripedCompressor, AnotherCompressCutsTheWholeInputAfresh) {
    StripeKeepingCompressor compressor;
    ASSERT_EQ(compressor.configure(2, 6), 0);
    const std::string first = stripedInput(600);
    ASSERT_EQ(appendAndCompress(compressor, first), 0);
    // Drops the stripes of the first compress; left in place they would be counted with those of
    // the second, which cuts 600 + 400 bytes into 500 and 500.
    compressor.takeStripes();
    const std::string more = stripedInput(400);
    ASSERT_EQ(appendAndCompress(compressor, more), 0);
    const std::vector<StripeKeepingCompressor::KeptStripe> stripes = compressor.takeStripes();
    EXPECT_EQ(sizesOf(stripes), (std::vector<int32_t>{500, 500}));
    EXPECT_TRUE(inflatedStripes(stripes) == first + more);
}

TEST(StripedCompressor, FailingStripesFailTheCompressAndAreEachNamed) {
    std::string input = stripedInput(300);
    // The three stripes start at 0, 100 and 200, so the marks hit the first and the third.
    input[0] = static_cast<char>(kUncompressibleByte);
    input[200] = static_cast<char>(kUncompressibleByte);
    StripeKeepingCompressor compressor;
    ASSERT_EQ(compressor.configure(3, 6), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(appendAndCompress(compressor, input), -5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Worker 0 failed with zlib error -5\nWorker 2 failed with zlib error -5\n");
    // The middle stripe is still compressed and kept when its neighbours fail.
    EXPECT_EQ(sizesOf(compressor.takeStripes()), std::vector<int32_t>{100});
}

}  // namespace
}  // namespace striped_compressor_test
