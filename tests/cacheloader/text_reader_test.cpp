/*
 * Runs the text reader over short strings and checks the values it extracts, where it stops and
 * how it counts lines. Each read moves the reader's position on, so the calls within a test build
 * on one another and cannot be reordered. Many cases fix what a failed read leaves behind.
 */
#include "cacheloader/text_reader.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace text_reader_test {
namespace {

iTextReader readerOf(const char* text) {
    iTextReader reader;
    reader.text.Assign(text);
    return reader;
}

// Blanks, commas and equals signs before the number are skipped. A failed read sets the value to 0
// instead of leaving the -1, and a number out of range is clamped to the int32_t limits yet still
// counts as read.
TEST(TextReader, ReadInt) {
    struct Case {
        const char* text;
        bool read;
        int32_t value;
    };
    const Case cases[] = {{"  = 42", true, 42},
                          {"-7", true, -7},
                          {"x", false, 0},
                          {",,=3,", true, 3},
                          {"-", false, 0},
                          {"", false, 0},
                          {"99999999999", true, INT_MAX},
                          {"-99999999999", true, INT_MIN}};
    for (const Case& c : cases) {
        iTextReader reader = readerOf(c.text);
        int32_t value = -1;
        EXPECT_EQ(reader.ReadInt(value), c.read) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Blanks inside a field stay, those at its ends go.
TEST(TextReader, ReadFieldCutsAtCommasAndTrims) {
    iTextReader reader = readerOf(" a b , c");
    iString field;
    ASSERT_TRUE(reader.ReadField(field));
    EXPECT_STREQ(field.Text(), "a b");
    ASSERT_TRUE(reader.ReadField(field));
    EXPECT_STREQ(field.Text(), "c");
    EXPECT_FALSE(reader.ReadField(field));

    iTextReader empty = readerOf(" ,x");
    // An empty field returns false but its comma is consumed, so the next call yields x; false
    // alone does not mean the end of the text.
    EXPECT_FALSE(empty.ReadField(field));
    EXPECT_TRUE(empty.ReadField(field));
    EXPECT_STREQ(field.Text(), "x");
}

TEST(TextReader, ReadLineCountsLineFeeds) {
    iTextReader reader = readerOf("ab\r\n\r\ncd");
    iString line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_STREQ(line.Text(), "ab");
    // Already 2 after one read: the empty line's feed is consumed along with the first, so the
    // next call goes straight to cd.
    EXPECT_EQ(reader.line, 2);
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_STREQ(line.Text(), "cd");
    EXPECT_FALSE(reader.ReadLine(line));
}

TEST(TextReader, TokensStopAtBlanksAndDelimiters) {
    iTextReader reader = readerOf("  alpha;beta\n;gamma");
    iString token;
    ASSERT_TRUE(reader.ReadToken(token, ";"));
    EXPECT_STREQ(token.Text(), "alpha");
    // The delimiter is left unread, and the next ReadToken steps over it before collecting beta.
    EXPECT_EQ(reader.text.Text()[reader.position], ';');
    ASSERT_TRUE(reader.ReadToken(token, ";"));
    EXPECT_STREQ(token.Text(), "beta");
    ASSERT_TRUE(reader.ReadToken(token, ";"));
    EXPECT_STREQ(token.Text(), "gamma");
    EXPECT_EQ(reader.line, 1);
    EXPECT_FALSE(reader.ReadToken(token, ";"));

    iTextReader blanks = readerOf("  \n ");
    EXPECT_FALSE(blanks.ReadToken(token));
    EXPECT_EQ(blanks.SkipBlanks(), 4);
}

TEST(TextReader, NumbersAndVectors) {
    iTextReader reader = readerOf("1.5 , -2e1 ,3 x");
    float v[3] = {};
    ASSERT_TRUE(reader.ReadVector(v, ','));
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], -20.0f);
    EXPECT_EQ(v[2], 3.0f);
    float f = 0;
    EXPECT_FALSE(reader.ReadFloat(f));
    // After the failed ReadFloat the x can no longer be matched, so a caller cannot retry the same
    // text as something else.
    EXPECT_FALSE(reader.Expect('x'));

    iTextReader broken = readerOf("1;2;3");
    EXPECT_FALSE(broken.ReadVector(v, ','));

    iTextReader expect = readerOf("  =7");
    EXPECT_TRUE(expect.Expect('='));
    // The first call passed the blanks and consumed the sign, leaving 7 next.
    EXPECT_FALSE(expect.Expect('='));
}

}  // namespace
}  // namespace text_reader_test
