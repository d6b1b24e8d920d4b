/*
 * Checks PBufStream, a stream over one memory block of fixed size, through its return codes, its
 * output counts and the bytes left in the block. Tests that need contents start from TextStream,
 * which allocates a block and fills it directly, leaving the position at 0. For copyFrom the sink
 * pulls from a source, so RecordingSource and EndlessSource log the lengths asked for, while Sink
 * adds up what it accepts and can fail on a chosen write. Most counts are preset to a value the
 * call should replace, so that a result left unset would show.
 */
#include "utility/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace stream_test {
namespace {

// Reads from the start of the block, wherever the stream's position is, and leaves that position
// alone. The count isn't checked against getSize(), so callers must stay within the block. The
// explicit length keeps NUL bytes in the result.
std::string bytesOf(PBufStream& stream, int64_t count) {
    return std::string(reinterpret_cast<const char*>(stream.getData()), static_cast<size_t>(count));
}

// A PBufStream over its own copy of a text.
class TextStream : public PBufStream {
public:
    explicit TextStream(const std::string& text) {
        // ASSERT_EQ does not compile in a constructor, hence the non-fatal form.
        EXPECT_EQ(allocate(static_cast<int>(text.size())), 0);
        // memcpy needs valid pointers even for a length of 0, so an empty text must not depend on
        // what getData() gives for an empty block.
        if (!text.empty()) std::memcpy(getData(), text.data(), text.size());
    }
};

// Records how many bytes each read asked for.
class RecordingSource : public TextStream {
public:
    using TextStream::TextStream;
    // The length is logged before the call is passed on, so a read that fails or falls short is
    // still recorded with what was asked.
    int read(void* buffer, int length, int* read) override {
        asked.push_back(length);
        return TextStream::read(buffer, length, read);
    }
    std::vector<int> asked;
};

// Gives every read in full without touching memory, to copy large counts cheaply.
class EndlessSource : public PBufStream {
public:
    // The buffer stays unwritten and the end is never reported, so a copy from this source stops
    // at its count or at a failing sink.
    int read(void*, int length, int* read) override {
        asked.push_back(length);
        *read = length;
        return 0;
    }
    std::vector<int> asked;
};

// Takes every write; fails the nth one (from 1) with an error when asked.
class Sink : public PBufStream {
public:
    // writes is raised before it is compared, so it is at least 1 there and the default failAt of
    // 0 matches no call.
    explicit Sink(int failAt = 0, int error = 0) : failAt_(failAt), error_(error) {}
    int write(const void*, int length, int* written) override {
        *written = 0;
        // The failing call still counts in writes, but it reports 0 bytes and adds nothing to
        // total.
        if (++writes == failAt_) return error_;
        *written = length;
        total += length;
        return 0;
    }
    int writes = 0;
    int64_t total = 0;

private:
    int failAt_;
    int error_;
};

// Valid positions run from 0 to 10 for ten bytes, both ends included. A refused seek returns -1
// and must leave the position at the row's start, which is why every row begins at 3 and not at 0.
TEST(BufStream, SeeksWithinTheBlock) {
    enum Op { kSeek, kSeekRelative, kSeekFromEnd };
    const struct {
        Op op;
        int64_t start;
        int64_t argument;
        int result;
        int64_t position;  // afterwards
    } rows[] = {
        {kSeek, 3, 10, 0, 10},  // the end itself is a position
        {kSeek, 3, 11, -1, 3},         {kSeek, 3, -1, -1, 3},
        {kSeek, 3, 0, 0, 0},           {kSeekRelative, 3, 7, 0, 10},
        {kSeekRelative, 3, 8, -1, 3},  {kSeekRelative, 3, -3, 0, 0},
        {kSeekRelative, 3, -4, -1, 3}, {kSeekRelative, 3, INT64_MAX, -1, 3},
        {kSeekFromEnd, 3, 0, 0, 10},   {kSeekFromEnd, 3, 1, 0, 9},  // a positive offset moves back from the end
        {kSeekFromEnd, 3, 10, 0, 0},   {kSeekFromEnd, 3, 11, -1, 3},
        {kSeekFromEnd, 3, -1, -1, 3},
    };
    for (const auto& row : rows) {
        TextStream stream("0123456789");
        ASSERT_EQ(stream.seek(row.start), 0);
        int result = 0;
        switch (row.op) {
            case kSeek:
                result = stream.seek(row.argument);
                break;
            case kSeekRelative:
                // From position 3, INT64_MAX would carry the sum past the int64_t range. That row
                // must be refused like any other target behind the end, not wrap round to a
                // negative position.
                result = stream.seekRelative(row.argument);
                break;
            case kSeekFromEnd:
                result = stream.seekFromEnd(row.argument);
                break;
        }
        EXPECT_EQ(result, row.result) << row.op << " " << row.argument;
        EXPECT_EQ(stream.tell(), row.position) << row.op << " " << row.argument;
        // The end is a matter of position alone: seeking to 10 already gives isEof() 1, without a
        // read that fails first.
        EXPECT_EQ(stream.isEof(), row.position == 10 ? 1 : 0);
    }
}

TEST(BufStream, ReadsAndWritesStopAtTheEnd) {
    TextStream stream("0123456789");
    char buffer[16] = {};
    int count = -1;
    // From 6, a request for 16 bytes finds 10 - 6 = 4. The short read still returns 0, so a caller
    // has to look at the count.
    ASSERT_EQ(stream.seek(6), 0);
    EXPECT_EQ(stream.read(buffer, 16, &count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    EXPECT_EQ(stream.read(buffer, 16, &count), -1);  // at the end
    EXPECT_EQ(count, 0);

    // From 8 there is room for 10 - 8 = 2 bytes, so "ab" replaces "89" and "cd" is dropped.
    ASSERT_EQ(stream.seek(8), 0);
    EXPECT_EQ(stream.write("abcd", 4, &count), 0);  // only what fits
    EXPECT_EQ(count, 2);
    EXPECT_EQ(bytesOf(stream, 10), "01234567ab");
    // At the end a write returns 0 with a count of 0, where a read returns -1. A writer notices a
    // full block by the count, not by the result.
    EXPECT_EQ(stream.write("x", 1, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream.getSize(), 10);
}

TEST(BufStream, NegativeLengthsMoveNothing) {
    TextStream stream("0123456789");
    char buffer[4] = {'-', '-', '-', '-'};
    // Starting from -1 shows that the refused calls set the count to 0 themselves.
    int count = -1;
    EXPECT_EQ(stream.read(buffer, -1, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream.write(buffer, -5, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(stream.tell(), 0);
    EXPECT_EQ(bytesOf(stream, 10), "0123456789");
}

// The borrowed array is declared before the stream and so outlives it, which attach() needs
// because the stream works directly on that memory.
TEST(BufStream, AttachBorrowsAndAllocateOwns) {
    char borrowed[] = "hello";
    PBufStream stream;
    ASSERT_EQ(stream.allocate(3), 0);
    ASSERT_EQ(stream.seek(2), 0);
    EXPECT_EQ(stream.attach(borrowed, 5), 0);  // frees the owned block
    EXPECT_EQ(stream.tell(), 2);               // attach keeps the position
    // attach() left the position at 2, so the write below would land on the first 'l'. open() goes
    // back to 0.
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.tell(), 0);
    int count = 0;
    EXPECT_EQ(stream.write("J", 1, &count), 0);
    EXPECT_STREQ(borrowed, "Jello");  // in place, no copy
    // A refused attach() keeps the block it had, while the refused allocate() below gives it up
    // first and leaves the stream with no data and size 0.
    EXPECT_EQ(stream.attach(nullptr, -1), -1);
    EXPECT_EQ(stream.getData(), reinterpret_cast<unsigned char*>(borrowed));
    EXPECT_EQ(stream.allocate(-1), -1);
    EXPECT_EQ(stream.getData(), nullptr);
    EXPECT_EQ(stream.getSize(), 0);
}

TEST(BufStream, OpenCountsEveryOpen) {
    PBufStream stream;
    EXPECT_EQ(stream.getOpenCount(), 0);
    ASSERT_EQ(stream.open(), 0);
    ASSERT_EQ(stream.open(), 0);
    EXPECT_EQ(stream.getOpenCount(), 2);
    ASSERT_EQ(stream.close(), 0);
    EXPECT_EQ(stream.getOpenCount(), 1);
    // One open is still counted here, and truncate() is refused all the same.
    EXPECT_EQ(stream.truncate(), -1);
}

TEST(LengthPrefixedBlocks, WriteAndReadBack) {
    TextStream stream(std::string(16, '\0'));
    int written = 0;
    ASSERT_EQ(stream.writeBlock("abc", 3, &written), 0);
    EXPECT_EQ(written, 5);
    // The length is stored in two bytes, low byte first, so 3 bytes of text take 5. The literal is
    // split because a hex escape swallows the hex digits behind it, and a, b and c are hex digits.
    // The explicit 5 is needed because the second byte is NUL.
    EXPECT_EQ(bytesOf(stream, 5), std::string("\x03\x00"
                                              "abc",
                                              5));
    // A null pointer is accepted with length 0. written covers this call alone: 2 bytes for the
    // length, not the 7 now in the stream.
    ASSERT_EQ(stream.writeBlock(nullptr, 0, &written), 0);
    EXPECT_EQ(written, 2);
    EXPECT_EQ(bytesOf(stream, 7), std::string("\x03\x00"
                                              "abc\x00\x00",
                                              7));

    // Writing and reading share one position, which stands at 7 after the two blocks.
    ASSERT_EQ(stream.seek(0), 0);
    char buffer[8] = {};
    uint16_t length = 99;
    int read = 0;
    EXPECT_EQ(stream.readBlock(buffer, sizeof buffer, &length, &read), 0);
    EXPECT_EQ(length, 3);
    // The count includes the length field: 2 + 3 = 5.
    EXPECT_EQ(read, 5);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(stream.readBlock(buffer, sizeof buffer, &length, &read), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(read, 2);
}

TEST(LengthPrefixedBlocks, TheLengthFieldMustComeWhole) {
    TextStream full("a");  // room for one byte of the length only
    int written = 0;
    EXPECT_EQ(full.writeBlock("abc", 3, &written), -1);

    TextStream shortLength(std::string("\x05", 1));
    char buffer[8];
    uint16_t length = 0;
    int read = 0;
    EXPECT_EQ(shortLength.readBlock(buffer, sizeof buffer, &length, &read), -1);
    uint16_t maxLength = sizeof buffer;
    // Goes back to the single byte so that readString() meets the same half length field as
    // readBlock() did.
    ASSERT_EQ(shortLength.seek(0), 0);
    EXPECT_EQ(shortLength.readString(buffer, &maxLength, &read), -1);
}

TEST(LengthPrefixedBlocks, AStoredLengthBeyondTheBufferIsRefused) {
    // A file could claim up to 65535 bytes; the caller's buffer is smaller.
    TextStream stream(std::string("\xff\xff", 2) + std::string(100, 'x'));
    char buffer[12];
    // The array has 12 bytes but the call is told 8, so an overrun would show in the last four.
    // The first eight must stay as well: a block that is too long is refused, not cut.
    std::memset(buffer, '-', sizeof buffer);
    uint16_t length = 0;
    int read = 0;
    EXPECT_EQ(stream.readBlock(buffer, 8, &length, &read), -1);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(12, '-'));
    EXPECT_EQ(stream.tell(), 2);  // the length stays consumed
}

// maxLength goes in as the room in the buffer and comes out as the stored length. Text of 3 bytes
// needs room for 4, so 3 is refused, yet the length 3 still comes back and tells the caller what
// was missing. In that case read is 2, the length field alone.
TEST(LengthPrefixedBlocks, ReadStringNeedsRoomForTheTerminator) {
    const std::string abc(
        "\x03\x00"
        "abc",
        5);
    const struct {
        std::string stored;
        uint16_t maxLength;
        int result;
        uint16_t lengthAfter;
        std::string text;
        int read;
    } rows[] = {
        {abc, 3, -1, 3, "", 2},
        {abc, 4, 0, 3, "abc", 5},
        {abc, 100, 0, 3, "abc", 5},
        {std::string("\x00\x00", 2), 10, 0, 0, "", 2},
    };
    for (const auto& row : rows) {
        TextStream stream(row.stored);
        char buffer[100];
        std::memset(buffer, '-', sizeof buffer);
        uint16_t maxLength = row.maxLength;
        int read = -1;
        EXPECT_EQ(stream.readString(buffer, &maxLength, &read), row.result) << row.maxLength;
        EXPECT_EQ(maxLength, row.lengthAfter) << row.maxLength;
        EXPECT_EQ(read, row.read) << row.maxLength;
        // After a refusal the buffer may hold no NUL, and EXPECT_STREQ would run past its end.
        if (row.result == 0) {
            EXPECT_STREQ(buffer, row.text.c_str());
        }
    }
}

// A chunk of 0 selects 32768 bytes: three of them make 98304, and the fourth read asks for the
// remaining 1696. The second row stops after a short read of 50000 - 32768 = 17232 and counts as
// success. No further read follows, which matters because a read at the end returns -1.
TEST(CopyFrom, AsksForWholeChunksUntilTheCountOrTheSourceEnds) {
    const struct {
        int sourceSize;
        int64_t count;
        int chunk;
        std::vector<int> asked;
        int64_t total;
    } rows[] = {
        {100000, 100000, 0, {32768, 32768, 32768, 1696}, 100000},
        {50000, 100000, 0, {32768, 32768}, 50000},  // the second read gives 17232
        {100000, 10, -5, {10}, 10},
        {100000, 250, 100, {100, 100, 50}, 250},
    };
    for (const auto& row : rows) {
        RecordingSource source(std::string(static_cast<size_t>(row.sourceSize), 's'));
        Sink sink;
        int64_t totalRead = -1;
        int64_t totalWritten = -1;
        EXPECT_EQ(sink.copyFrom(&source, row.count, &totalRead, &totalWritten, row.chunk), 0);
        EXPECT_EQ(source.asked, row.asked) << row.sourceSize << " " << row.count;
        EXPECT_EQ(totalRead, row.total);
        EXPECT_EQ(totalWritten, row.total);
        EXPECT_EQ(sink.total, row.total);
    }
}

// The requested chunk of 64 MiB is lowered to 32 MiB, so 33 MiB arrive as 32 and then 1.
TEST(CopyFrom, TheChunkIsAtMost32MiB) {
    EndlessSource source;
    Sink sink;
    const int64_t count = 33 * 1048576;
    int64_t totalRead = 0;
    int64_t totalWritten = 0;
    EXPECT_EQ(sink.copyFrom(&source, count, &totalRead, &totalWritten, 64 * 1048576), 0);
    EXPECT_EQ(source.asked, (std::vector<int>{32 * 1048576, 1048576}));
    EXPECT_EQ(totalWritten, count);
}

TEST(CopyFrom, StopsAtTheFirstError) {
    RecordingSource source(std::string(100, 's'));
    // With chunks of 30, the first goes through and the second is read before its write fails.
    // That leaves 60 bytes read, 30 written, and the sink's own error 112 as the result.
    Sink sink(2, 112);
    int64_t totalRead = 0;
    int64_t totalWritten = 0;
    EXPECT_EQ(sink.copyFrom(&source, 100, &totalRead, &totalWritten, 30), 112);
    EXPECT_EQ(totalRead, 60);
    EXPECT_EQ(totalWritten, 30);

    TextStream empty("");
    // Both totals are set anew by each call; the 60 from the copy above is gone although this copy
    // moves nothing.
    EXPECT_EQ(sink.copyFrom(&empty, 100, &totalRead, &totalWritten, 0), -1);  // its read at the end
    EXPECT_EQ(totalRead, 0);
    EXPECT_EQ(sink.copyFrom(&source, 0, &totalRead, &totalWritten, 0), 0);
    EXPECT_EQ(totalRead, 0);
    EXPECT_EQ(totalWritten, 0);
}

}  // namespace
}  // namespace stream_test
