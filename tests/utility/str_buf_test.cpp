/*
 * Pins down the text, length and capacity of PStrBuf, a string builder whose buffer grows in whole
 * blocks or by a factor. Most tests use a block of 16 bytes and a factor of 0, which turns the
 * factor off, so each expected capacity is the text plus its terminator rounded up to 16. A
 * builder has no buffer until something needs one, and several tests tell that state, with null
 * text, from an empty text in a buffer.
 */
#include "utility/str_buf.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

namespace str_buf_test {
namespace {

// Goes by the builder's length and not by the terminator, so a stray zero byte inside the text
// would show up in a comparison.
std::string textOf(const PStrBuf& buf) { return std::string(buf.getText(), static_cast<size_t>(buf.getLength())); }

TEST(PStrBuf, EmptyInputsNeitherAppendNorAllocate) {
    PStrBuf empty(16, 0);
    PStrBuf buf(16, 0);
    // The last two calls use bases 1 and 17, just outside the valid 2 to 16, so they add nothing.
    buf.append(nullptr)
        .append("")
        .appendChars(nullptr, 3)
        .appendChars("", 3)
        .appendChars("abc", 0)
        .appendChars("abc", -1)
        .appendString(CharString())
        .appendString(CharString(""))
        .appendChar('\0')
        .appendRepeated('-', 0)
        .appendRepeated('\0', 3)
        .appendStrBuf(empty)
        .appendInt(5, 1)
        .appendInt64(5, 17);

    EXPECT_EQ(buf.getText(), nullptr);
    EXPECT_EQ(buf.getLength(), 0);
    EXPECT_EQ(buf.getCapacity(), 0);
}

// A block size below 16 becomes 16. A factor of 1 or less could not grow anything and becomes 0,
// as does NaN, and a large one is held to 1024.
TEST(PStrBuf, SettingsAreClampedToTheirRange) {
    struct Case {
        int64_t blockSize;
        float factor;
        int64_t expectedBlockSize;
        float expectedFactor;
    };
    const Case cases[] = {
        {1, 0.5f, 16, 0.0f},        {100, 2.0f, 100, 2.0f},    {-5, 1.0f, 16, 0.0f},
        {16, 5000.0f, 16, 1024.0f}, {32768, NAN, 32768, 0.0f},
    };
    for (const Case& c : cases) {
        PStrBuf buf(c.blockSize, c.factor);
        EXPECT_EQ(buf.getBlockSize(), c.expectedBlockSize) << c.blockSize;
        EXPECT_EQ(buf.getGrowthFactor(), c.expectedFactor) << c.factor;
    }

    PStrBuf buf(100, 2.0f);
    // The setter applies the same limits as the constructor and returns the size it really set.
    EXPECT_EQ(buf.setBlockSize(3), 16);
    buf.setGrowthFactor(0.9f);
    EXPECT_EQ(buf.getGrowthFactor(), 0.0f);
}

// Capacity before and after one more byte is appended to a text of startLength
// bytes that was appended in one piece to a new builder.
TEST(PStrBuf, GrowsByWholeBlocksOrByTheFactor) {
    struct Case {
        int64_t blockSize;
        float factor;
        int startLength;
        int64_t capacityBefore;
        int64_t capacityAfter;
    };
    // In the last two rows 400 characters and a terminator need 401 bytes: blocks alone give 500,
    // while the factor doubles 400 to 800 and the larger size wins.
    const Case cases[] = {
        {16, 0, 15, 16, 32},     {4, 0, 15, 16, 32},      // a smaller block size becomes 16
        {100, 2, 99, 100, 200},  {100, 0, 99, 100, 200},  // the factor's size is no bigger than the need
        {100, 2, 399, 400, 800}, {100, 0, 399, 400, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " factor " << c.factor << " length "
                                        << c.startLength);
        PStrBuf buf(c.blockSize, c.factor);
        std::string text(static_cast<size_t>(c.startLength), 'x');
        buf.append(text.c_str());
        EXPECT_EQ(buf.getCapacity(), c.capacityBefore);

        buf.appendChar('y');
        EXPECT_EQ(buf.getCapacity(), c.capacityAfter);
        EXPECT_EQ(textOf(buf), text + "y");
        EXPECT_EQ(buf.getText()[buf.getLength()], '\0');
    }
}

TEST(PStrBuf, AppendCharsMakesRoomForAllRequestedBytes) {
    PStrBuf buf(16, 0);
    // Room is made for the 20 bytes asked, not for the 2 copied: 3 + 20 + 1 = 24 rounds up to 32,
    // though the text itself would fit in 16.
    buf.appendChars("abcdef", 3).appendChars("xy", 20);
    EXPECT_EQ(textOf(buf), "abcxy");
    EXPECT_EQ(buf.getCapacity(), 32);
}

TEST(PStrBuf, AppendsEveryKindOfPiece) {
    PStrBuf other(16, 0);
    other.append("<o>");
    PStrBuf buf(16, 0);
    buf.append("a").appendChar('b').appendRepeated('-', 3).appendString(CharString("cs")).appendStrBuf(other);
    EXPECT_EQ(textOf(buf), "ab---cs<o>");
}

// The source lies in the builder's own buffer, which the growth replaces.
TEST(PStrBuf, AppendsItsOwnTextAcrossGrowth) {
    PStrBuf buf(16, 0);
    buf.append("0123456789");
    // 10 + 10 characters and the terminator need 21 bytes, so the buffer is replaced while it is
    // being read.
    buf.appendStrBuf(buf);
    EXPECT_EQ(textOf(buf), "01234567890123456789");
    EXPECT_EQ(buf.getCapacity(), 32);

    // The same danger through a bare pointer, which gives the builder no owner to recognise: 41
    // bytes need a move from 32 to 48.
    buf.append(buf.getText());
    EXPECT_EQ(textOf(buf), "0123456789012345678901234567890123456789");
    EXPECT_EQ(buf.getCapacity(), 48);
}

TEST(PStrBuf, AppendsNumbersInBases2To16) {
    struct Case {
        int64_t value;
        int base;
        bool wide;
        const char* expected;
    };
    const Case cases[] = {
        {-42, 10, false, "-42"},
        {255, 16, false, "FF"},
        {5, 2, false, "101"},
        {255, 1, false, ""},
        {255, 17, false, ""},
        {-9000000000LL, 10, true, "-9000000000"},
        {INT64_MAX, 16, true, "7FFFFFFFFFFFFFFF"},
    };
    for (const Case& c : cases) {
        PStrBuf buf(16, 0);
        // A prefix shows that digits are appended and not written over the text; a refused base
        // leaves just "=".
        buf.append("=");
        if (c.wide) {
            buf.appendInt64(c.value, c.base);
        } else {
            buf.appendInt(static_cast<int>(c.value), c.base);
        }
        EXPECT_EQ(textOf(buf), std::string("=") + c.expected) << c.value << " base " << c.base;
    }

    PStrBuf decimal(16, 0);
    // The minus and 7 come from the first call; the remaining digits are 2 to the power of 40.
    decimal.appendInt(-7).appendInt64(int64_t{1} << 40);
    EXPECT_EQ(textOf(decimal), "-71099511627776");
}

// On a new builder clear() creates the first block, so its result can be written to. Later calls
// empty the text but keep the same memory and capacity.
TEST(PStrBuf, ClearAllocatesOneBlockOnceAndKeepsIt) {
    PStrBuf buf(100, 0);
    char* first = buf.clear();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first, "");
    EXPECT_EQ(buf.getCapacity(), 100);

    buf.append("hello");
    EXPECT_EQ(buf.clear(), first);
    EXPECT_EQ(buf.getLength(), 0);
    EXPECT_STREQ(buf.getText(), "");
    EXPECT_EQ(buf.getCapacity(), 100);
}

TEST(PStrBuf, ResizeCutsOrGrowsAndReserveKeepsTheText) {
    PStrBuf buf(16, 0);
    buf.append("hello");
    // Cutting shortens the text but gives back no memory.
    buf.resize(2);
    EXPECT_EQ(textOf(buf), "he");
    EXPECT_EQ(buf.getCapacity(), 16);

    // A negative size is ignored, and 10 fits the present capacity, so neither call changes
    // anything. A size above the length never lengthens the text.
    buf.resize(-1);
    buf.resize(10);
    EXPECT_EQ(textOf(buf), "he");
    EXPECT_EQ(buf.getCapacity(), 16);

    // 17 no longer fits in 16, so the buffer grows to two blocks and the text moves along.
    buf.resize(17);
    EXPECT_EQ(textOf(buf), "he");
    EXPECT_EQ(buf.getCapacity(), 32);

    // A request below the text's length would not hold it: the text wins.
    buf.append("llo world, long enough");
    // The text has 24 characters, so 3 can neither cut it nor shrink the buffer.
    buf.reserve(3);
    EXPECT_EQ(textOf(buf), "hello world, long enough");
    EXPECT_EQ(buf.getCapacity(), 32);

    PStrBuf fresh(16, 0);
    // Even a request for 0 bytes creates one block that holds an empty text.
    fresh.reserve(0);
    ASSERT_NE(fresh.getText(), nullptr);
    EXPECT_STREQ(fresh.getText(), "");
    EXPECT_EQ(fresh.getCapacity(), 16);
}

TEST(PStrBuf, ToCharStringIsNullWithoutBuffer) {
    PStrBuf buf(16, 0);
    CharString out("old");
    // Replaces the old value with null instead of leaving it or making it empty.
    buf.toCharString(out);
    EXPECT_TRUE(out.isNull());

    buf.append("text");
    buf.toCharString(out);
    EXPECT_STREQ(out.c_str(), "text");
}

TEST(PStrBuf, CopyRoundsToBlocksWithoutTheFactor) {
    PStrBuf source(16, 4.0f);
    source.append("twenty bytes of text");
    ASSERT_EQ(source.getCapacity(), 32);
    // Changes later allocations only: the source keeps its 32 bytes, while the copy needs 21 and
    // rounds them up to one block of 100.
    source.setBlockSize(100);

    PStrBuf copy(source);
    EXPECT_EQ(textOf(copy), "twenty bytes of text");
    EXPECT_NE(copy.getText(), source.getText());
    EXPECT_EQ(copy.getCapacity(), 100);
    EXPECT_EQ(copy.getBlockSize(), 100);
    EXPECT_EQ(copy.getGrowthFactor(), 4.0f);
}

// Copy construction takes the settings even when there is no text; assignment from such a builder,
// tested next, does not.
TEST(PStrBuf, CopyOfBuilderWithoutBufferTakesItsSettings) {
    PStrBuf source(40, 3.0f);
    PStrBuf copy(source);
    EXPECT_EQ(copy.getText(), nullptr);
    EXPECT_EQ(copy.getCapacity(), 0);
    EXPECT_EQ(copy.getBlockSize(), 40);
    EXPECT_EQ(copy.getGrowthFactor(), 3.0f);
}

TEST(PStrBuf, AssignFromBuilderWithoutBufferKeepsOwnSettings) {
    PStrBuf target(50, 2.0f);
    target.append("old");
    PStrBuf empty(16, 0);
    // Drops the target's text and buffer but leaves its block size and factor alone. Assigning
    // from a builder with a buffer, as below, brings the settings along.
    target = empty;
    EXPECT_EQ(target.getText(), nullptr);
    EXPECT_EQ(target.getLength(), 0);
    EXPECT_EQ(target.getBlockSize(), 50);
    EXPECT_EQ(target.getGrowthFactor(), 2.0f);

    PStrBuf source(32, 0);
    source.append("new");
    target = source;
    EXPECT_EQ(textOf(target), "new");
    EXPECT_EQ(target.getBlockSize(), 32);
    EXPECT_EQ(target.getGrowthFactor(), 0.0f);

    // Assigning a builder to itself must not free the text before it is copied.
    target.assign(target);
    EXPECT_EQ(textOf(target), "new");
}

TEST(PStrBuf, ReleaseReturnsToNoBuffer) {
    PStrBuf buf(16, 0);
    buf.append("abc");
    buf.release();
    EXPECT_EQ(buf.getText(), nullptr);
    EXPECT_EQ(buf.getLength(), 0);
    EXPECT_EQ(buf.getCapacity(), 0);
    // A released builder is as good as new: the next append allocates again.
    buf.append("d");
    EXPECT_EQ(textOf(buf), "d");
}

}  // namespace
}  // namespace str_buf_test
