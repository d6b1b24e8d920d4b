#include "utility/mem_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utility/stream.h"

namespace mem_stream_test {
namespace {

std::string readSome(PMemStream& stream, int length, int expectedResult = 0) {
    std::string text(static_cast<size_t>(length), '\0');
    int count = -1;
    EXPECT_EQ(stream.read(text.data(), length, &count), expectedResult);
    text.resize(static_cast<size_t>(count));
    return text;
}

void writeFully(PStream& stream, const std::string& text) {
    int count = -1;
    ASSERT_EQ(stream.write(text.data(), static_cast<int>(text.size()), &count), 0);
    ASSERT_EQ(count, static_cast<int>(text.size()));
}

// Collects what is written to it.
class Collector : public PBufStream {
public:
    int write(const void* data, int length, int* written) override {
        text.append(static_cast<const char*>(data), static_cast<size_t>(length));
        pieces.push_back(length);
        *written = length;
        return 0;
    }
    std::string text;
    std::vector<int> pieces;
};

TEST(MemStream, ChunksHoldTheContentAcrossBoundaries) {
    PMemStream stream(4);
    writeFully(stream, "0123456789");
    EXPECT_EQ(stream.getSize(), 10);
    EXPECT_EQ(stream.tell(), 10);
    EXPECT_EQ(stream.isEof(), 1);
    ASSERT_EQ(stream.seek(8), 0);
    EXPECT_EQ(readSome(stream, 5), "89");
    EXPECT_EQ(readSome(stream, 5), "");  // at the end: nothing, no error
    ASSERT_EQ(stream.seekFromEnd(3), 0);
    EXPECT_EQ(stream.tell(), 7);
    ASSERT_EQ(stream.seek(1), 0);
    EXPECT_EQ(readSome(stream, 8), "12345678");

    // Overwrite across a boundary, then extend from the end.
    ASSERT_EQ(stream.seek(3), 0);
    writeFully(stream, "abc");
    ASSERT_EQ(stream.seek(10), 0);
    writeFully(stream, "XY");
    ASSERT_EQ(stream.seek(0), 0);
    EXPECT_EQ(readSome(stream, 20), "012abc6789XY");
}

TEST(MemStream, LongWritesAndReadsInOddPieces) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data += static_cast<char>('a' + i * 7 % 26);
    PMemStream stream(7);
    for (size_t done = 0; done < data.size(); done += 13) writeFully(stream, data.substr(done, 13));
    ASSERT_EQ(stream.seek(0), 0);
    std::string back;
    while (stream.isEof() == 0) back += readSome(stream, 11);
    EXPECT_EQ(back, data);
}

TEST(MemStream, SeeksWithinTheContent) {
    const struct {
        int which;  // 0 seek, 1 seekRelative, 2 seekFromEnd
        int64_t argument;
        int result;
        int64_t position;
    } rows[] = {
        {0, 6, 0, 6},  {0, 0, 0, 0},   {0, 7, -1, 4}, {0, -1, -1, 4}, {1, 2, 0, 6},  {1, 3, -1, 4},
        {1, -4, 0, 0}, {1, -5, -1, 4}, {2, 0, 0, 6},  {2, 6, 0, 0},   {2, 7, -1, 4}, {2, -1, -1, 4},
    };
    for (const auto& row : rows) {
        PMemStream stream(4);
        writeFully(stream, "abcdef");
        ASSERT_EQ(stream.seek(4), 0);
        const int result = row.which == 0   ? stream.seek(row.argument)
                           : row.which == 1 ? stream.seekRelative(row.argument)
                                            : stream.seekFromEnd(row.argument);
        EXPECT_EQ(result, row.result) << row.which << " " << row.argument;
        EXPECT_EQ(stream.tell(), row.position) << row.which << " " << row.argument;
    }
}

TEST(MemStream, OpensOnceAndKeepsItsContentAcrossClose) {
    PMemStream stream(4);
    writeFully(stream, "kept");  // writing needs no open
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.getOpenCount(), 1);
    EXPECT_EQ(stream.open(), -1);
    EXPECT_EQ(readSome(stream, 10), "kept");
    ASSERT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.getOpenCount(), 0);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.tell(), 0);
    EXPECT_EQ(readSome(stream, 10), "kept");
    EXPECT_EQ(stream.truncate(), -1);
    int count = 0;
    EXPECT_EQ(stream.write("x", -1, &count), -1);
    EXPECT_EQ(stream.read(&count, -1, &count), -1);
}

TEST(MemStream, ResetEmptiesWithOrWithoutFreeingChunks) {
    for (const bool freeChain : {true, false}) {
        PMemStream stream(4);
        writeFully(stream, "0123456789");
        EXPECT_EQ(stream.reset(freeChain), 0);
        EXPECT_EQ(stream.getSize(), 0);
        EXPECT_EQ(stream.tell(), 0);
        EXPECT_EQ(readSome(stream, 4), "");
        writeFully(stream, "new");
        ASSERT_EQ(stream.seek(0), 0);
        EXPECT_EQ(readSome(stream, 10), "new") << freeChain;
    }
}

TEST(MemStream, WriteToSendsTheWholeContentChunkByChunk) {
    PMemStream stream(4);
    writeFully(stream, "0123456789");
    ASSERT_EQ(stream.seek(5), 0);
    Collector target;
    EXPECT_EQ(stream.writeTo(&target), 0);
    EXPECT_EQ(target.text, "0123456789");
    EXPECT_EQ(target.pieces, (std::vector<int>{4, 4, 2}));

    PMemStream empty(4);
    Collector nothing;
    EXPECT_EQ(empty.writeTo(&nothing), 0);
    EXPECT_EQ(nothing.text, "");
}

TEST(MemStream, BlocksAndCopiesWork) {
    PMemStream stream(3);
    int count = 0;
    ASSERT_EQ(stream.writeBlock("abcdef", 6, &count), 0);
    ASSERT_EQ(stream.seek(0), 0);
    char text[16];
    uint16_t maxLength = sizeof text;
    ASSERT_EQ(stream.readString(text, &maxLength, &count), 0);
    EXPECT_STREQ(text, "abcdef");

    char source[] = "copied through a small chunk";
    PBufStream from;
    ASSERT_EQ(from.attach(source, static_cast<int>(sizeof source - 1)), 0);
    PMemStream to(5);
    int64_t totalRead = 0;
    int64_t totalWritten = 0;
    EXPECT_EQ(to.copyFrom(&from, 1000, &totalRead, &totalWritten, 6), 0);
    EXPECT_EQ(totalWritten, static_cast<int64_t>(sizeof source - 1));
    ASSERT_EQ(to.seek(0), 0);
    EXPECT_EQ(readSome(to, 100), source);
}

TEST(MemStream, AChunkSizeBelowOneCountsAsOne) {
    PMemStream stream(0);
    writeFully(stream, "abc");
    ASSERT_EQ(stream.seek(1), 0);
    EXPECT_EQ(readSome(stream, 5), "bc");
}

}  // namespace
}  // namespace mem_stream_test
