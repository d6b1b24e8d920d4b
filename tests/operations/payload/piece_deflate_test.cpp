/*
 * Deflates one buffer in pieces cut at chosen places and checks that the joined output is an
 * ordinary zlib stream. deflateInPieces writes the head, runs one PieceDeflater over the pieces in
 * order and closes with a trailer built from the Adler-32 of the uncompressed bytes. zlib is the
 * judge: uncompress must give the input back, and an empty input must give the bytes compress2
 * makes.
 */
#include "operations/payload/piece_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace piece_deflate_test {
namespace {

// Text whose repeats reach back across any cut, so a piece that was not
// primed with the bytes before it inflates to other bytes.
std::vector<uint8_t> repetitiveBytes(size_t size) {
    static const char* const kWords[] = {"stripe ", "cabinet ", "payload ", "install\n"};
    std::vector<uint8_t> bytes;
    uint32_t state = 3;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The top two bits give 0 to 3, one for each of the four words.
        const std::string word = kWords[state >> 30];
        bytes.insert(bytes.end(), word.begin(), word.end());
    }
    bytes.resize(size);
    return bytes;
}

// The stream the pieces cut at the cuts make, joined between a head and a trailer.
std::vector<uint8_t> deflateInPieces(const std::vector<uint8_t>& bytes, const std::vector<size_t>& cuts, int level) {
    PieceDeflater deflater(level);
    std::vector<uint8_t> stream(kZlibHeadSize);
    WriteZlibHead(level, stream.data());
    uint32_t adler = static_cast<uint32_t>(adler32(0, nullptr, 0));
    size_t start = 0;
    // One more round than there are cuts: {100, 150000} over 200000 bytes gives 0-100, 100-150000
    // and 150000-200000, and no cuts give a single piece that is also the last.
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() ? cuts[i] : bytes.size();
        std::vector<uint8_t> output(PieceDeflater::Bound(end - start));
        size_t outputLength = 0;
        // The piece is passed as a pointer into the whole buffer, with the count of bytes before
        // it there: 0 for the first piece, 100 for one starting at 100, kDeflateWindow at most.
        EXPECT_EQ(deflater.Deflate(bytes.data() + start, std::min(start, kDeflateWindow), end - start, i == cuts.size(),
                                   output.data(), outputLength),
                  Z_OK);
        stream.insert(stream.end(), output.begin(), output.begin() + static_cast<ptrdiff_t>(outputLength));
        // Summed over the input, not the output, and in piece order, since the trailer covers the
        // whole inflated data.
        adler = static_cast<uint32_t>(adler32(adler, bytes.data() + start, static_cast<uInt>(end - start)));
        start = end;
    }
    uint8_t trailer[kZlibTrailerSize];
    WriteZlibTrailer(adler, trailer);
    stream.insert(stream.end(), trailer, trailer + kZlibTrailerSize);
    return stream;
}

TEST(PieceDeflater, PiecesJoinedInOrderInflateToTheWholeAtEveryLevel) {
    const std::vector<uint8_t> bytes = repetitiveBytes(200000);
    struct Case {
        const char* label;
        std::vector<size_t> cuts;
    };
    const Case cases[] = {
        {"one piece", {}},
        {"an empty first piece", {0}},
        {"an empty piece between two", {70000, 70000}},
        {"a piece shorter than the window", {100, 150000}},
        {"many pieces", {40000, 80000, 120000, 160000, 199999}},
    };
    for (int level : {0, 1, 5, 6, 9}) {
        for (const Case& c : cases) {
            const std::vector<uint8_t> stream = deflateInPieces(bytes, c.cuts, level);
            std::vector<uint8_t> inflated(bytes.size());
            uLongf inflatedLength = inflated.size();
            // uncompress also compares the trailer's sum, so a wrong Adler-32 fails here even when
            // the bytes are right.
            ASSERT_EQ(uncompress(inflated.data(), &inflatedLength, stream.data(), stream.size()), Z_OK)
                << c.label << " at level " << level;
            inflated.resize(inflatedLength);
            EXPECT_EQ(inflated, bytes) << c.label << " at level " << level;
        }
    }
}

TEST(PieceDeflater, AnEmptyStreamIsTheOneZlibMakes) {
    for (int level : {0, 6, 9}) {
        std::vector<uint8_t> expected(compressBound(0));
        uLongf expectedLength = expected.size();
        ASSERT_EQ(compress2(expected.data(), &expectedLength, nullptr, 0, level), Z_OK);
        expected.resize(expectedLength);
        EXPECT_EQ(deflateInPieces({}, {}, level), expected) << "level " << level;
    }
}

}  // namespace
}  // namespace piece_deflate_test
