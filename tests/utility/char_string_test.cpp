/*
 * Checks a string handle that shares its text with its copies and gets a buffer of its own when it
 * is written to. A null handle and an empty string are different states, and the tests pin down
 * which calls give which. Where a test changes a shared text, a second handle shows that the
 * change did not reach it.
 */
#include "utility/char_string.h"

#include <gtest/gtest.h>

#include <cstring>

namespace char_string_test {
namespace {

TEST(CharString, NullAndEmptyAreDistinct) {
    CharString null_handle;
    CharString from_null(nullptr);
    CharString from_zero_chars = CharString::fromChars("abc", 0);
    CharString from_empty("");

    // A null handle still reports length 0 and isEmpty(), so isNull() or a null c_str() is what
    // tells it from an empty string.
    for (const CharString* s : {&null_handle, &from_null, &from_zero_chars}) {
        EXPECT_TRUE(s->isNull());
        EXPECT_TRUE(s->isEmpty());
        EXPECT_EQ(s->c_str(), nullptr);
        EXPECT_EQ(s->length(), 0);
        EXPECT_TRUE(s->equals(nullptr));
        EXPECT_FALSE(s->equals(""));
    }
    EXPECT_FALSE(from_empty.isNull());
    EXPECT_TRUE(from_empty.isEmpty());
    ASSERT_NE(from_empty.c_str(), nullptr);
    EXPECT_STREQ(from_empty.c_str(), "");
    EXPECT_TRUE(from_empty.equals(""));
    EXPECT_FALSE(from_empty.equals(nullptr));

    CharString assigned("x");
    assigned.assignText(nullptr);
    EXPECT_TRUE(assigned.isNull());
}

TEST(CharString, CopiesShareUntilOneWrites) {
    CharString original("hello");
    CharString copy(original);
    EXPECT_EQ(original.c_str(), copy.c_str());
    EXPECT_EQ(original.shareCount(), 2);

    // getBuffer() detaches the copy before handing out the pointer, so writing J leaves the
    // original alone and both counts fall to 1.
    char* writable = copy.getBuffer();
    writable[0] = 'J';
    EXPECT_STREQ(copy.c_str(), "Jello");
    EXPECT_STREQ(original.c_str(), "hello");
    EXPECT_EQ(original.shareCount(), 1);
    EXPECT_EQ(copy.shareCount(), 1);

    CharString appended(original);
    appended.append(" world");
    EXPECT_STREQ(appended.c_str(), "hello world");
    EXPECT_STREQ(original.c_str(), "hello");
}

TEST(CharString, AssignSharesAndReleases) {
    CharString a("one");
    CharString b("two");
    b.assign(a);
    EXPECT_EQ(a.c_str(), b.c_str());
    // Assigning a handle to itself must neither drop the text nor count it twice.
    b.assign(b);
    EXPECT_EQ(a.shareCount(), 2);
    b.release();
    EXPECT_TRUE(b.isNull());
    EXPECT_EQ(a.shareCount(), 1);
}

TEST(CharString, AppendVariants) {
    CharString s;
    s.appendChars("abcdef", 3);
    EXPECT_STREQ(s.c_str(), "abc");
    s.appendChars("xy", 10);  // stops at the source's end
    EXPECT_STREQ(s.c_str(), "abcxy");
    s.appendString(CharString());
    s.append(nullptr);
    EXPECT_STREQ(s.c_str(), "abcxy");

    CharString empty;
    // Appending no characters leaves the handle null, while appending an empty text makes it an
    // empty string.
    empty.appendChars("abc", 0);
    EXPECT_TRUE(empty.isNull());
    empty.append("");
    EXPECT_FALSE(empty.isNull());

    CharString self("ab");
    self.append(self.c_str());  // the source lives in the buffer being grown
    EXPECT_STREQ(self.c_str(), "abab");
    self.assignChars(self.c_str() + 1, 2);
    EXPECT_STREQ(self.c_str(), "ba");
}

TEST(CharString, Resize) {
    struct Row {
        const char* text;
        int size;
        char fill;
        const char* expected;  // null: a null handle
    };
    // A size of 0 gives a null handle. A zero fill never lengthens the text, but turns a null
    // handle into an empty string.
    const Row rows[] = {
        {"ab", 5, '-', "ab---"},  {"ab", 1, 'x', "a"},    {"ab", 0, 'x', nullptr},
        {"ab", 2, 'x', "ab"},     {"ab", 6, '\0', "ab"},  // only reserves room
        {nullptr, 3, '*', "***"}, {nullptr, 3, '\0', ""},
    };
    for (const Row& row : rows) {
        CharString s(row.text);
        CharString shared(s);
        s.resize(row.size, row.fill);
        if (row.expected) {
            EXPECT_STREQ(s.c_str(), row.expected) << row.size << row.fill;
        } else {
            EXPECT_TRUE(s.isNull());
        }
        EXPECT_TRUE(shared.equals(row.text));
    }
}

TEST(CharString, ReserveKeepsOnlyWhatFits) {
    CharString s("abcdef");
    CharString shared(s);
    // Room for three of the six characters cuts the text, in a buffer of its own, as the other
    // handle still holds the old one.
    char* data = s.reserve(3, true);
    EXPECT_STREQ(data, "abc");
    EXPECT_STREQ(shared.c_str(), "abcdef");
}

TEST(CharString, AllocateGivesSpaces) {
    EXPECT_STREQ(KUtils::CharStringBuf::allocate(3).c_str(), "   ");
    // As with fromChars(), zero characters mean a null handle, not an empty string.
    EXPECT_TRUE(KUtils::CharStringBuf::allocate(0).isNull());
}

TEST(CharString, MoveLeavesSourceNull) {
    CharString a("text");
    CharString b(std::move(a));
    EXPECT_TRUE(a.isNull());  // NOLINT(bugprone-use-after-move)
    EXPECT_STREQ(b.c_str(), "text");
}

}  // namespace
}  // namespace char_string_test
