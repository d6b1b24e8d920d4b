/*
 * Exercises iString from outside: the header in front of its characters, the growth of its block,
 * edits, searches, formatting, wide text and the length-prefixed file form. Texts are mostly
 * compared through text(), which goes by Length() and so sees embedded zero bytes. The stream
 * tests use MemoryFile, which is either a reader over given bytes or a writer whose bytes
 * written() hands back, so one test can feed its output to a second object. LoadFile alone works
 * on a real file, made and removed within its test.
 */
#include "cacheloader/istring.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cacheloader/capacity.h"

namespace istring_test {
namespace {

// Copies Length() characters instead of stopping at the first zero; the LoadFile test has a zero
// inside its content and would otherwise compare only the front.
std::string text(const iString& s) { return std::string(s.Text(), static_cast<size_t>(s.Length())); }

// A FILE* over bytes in memory, and the bytes written to one.
struct MemoryFile {
    explicit MemoryFile(const std::vector<char>& bytes) : data(bytes) {
        // The stream reads straight from the member's storage, so data must not be resized while
        // the file is open.
        file = fmemopen(data.empty() ? nullptr : data.data(), data.size(), "rb");
    }
    // The stream keeps the addresses of buffer and size and writes to them later, so the object
    // has to stay where it was made.
    MemoryFile() { file = open_memstream(&buffer, &size); }
    ~MemoryFile() {
        // Closing comes before the free, since fclose on a memory stream still flushes and may
        // move the buffer. A reader has a null buffer, which free ignores.
        if (file) std::fclose(file);
        std::free(buffer);
    }
    std::vector<char> written() {
        // buffer and size are only up to date after a flush or a close.
        std::fflush(file);
        return std::vector<char>(buffer, buffer + size);
    }

    std::vector<char> data;
    FILE* file = nullptr;
    char* buffer = nullptr;
    size_t size = 0;
};

TEST(IString, HandlePointsAtCharactersAfterTheSharedHeader) {
    iString s("abc");
    const auto* header = reinterpret_cast<const iStringHeader*>(s.Text()) - 1;
    EXPECT_EQ(header->capacity, s.Capacity());
    EXPECT_EQ(header->length, 3);
    EXPECT_EQ(header->wide, nullptr);
    EXPECT_EQ(s.Text()[3], '\0');
    const char16_t* wide = s.ToWide();
    EXPECT_EQ(header->wide, wide);
}

TEST(IString, CapacityFollowsTheGrowthRule) {
    iString s;
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 2);
    EXPECT_STREQ(s.Text(), "");

    s.Assign(std::string(100, 'x').c_str());
    // 100 + 117 / 8 = 100 + 14 in integer division.
    EXPECT_EQ(s.Capacity(), 114);

    // Two characters fit an empty block when written in place.
    iString grown;
    std::strcpy(grown.Buffer(), "ab");
    // Writing through Buffer() does not change the length, so it has to be set before the append
    // can find the end of the text.
    grown.SetLength(2);
    ASSERT_EQ(grown.Capacity(), 2);
    grown.AppendChar('c');
    // The rule starts from the needed length 3, not from the old capacity: 3 + 20 / 8 = 5.
    EXPECT_EQ(grown.Capacity(), 5);
    EXPECT_EQ(text(grown), "abc");

    // A copy gets n + (n + 17) / 8 for its own length, not the source's capacity.
    iString copy(s);
    EXPECT_EQ(copy.Capacity(), 114);
    s.Clear();
    iString emptyCopy(s);
    EXPECT_EQ(emptyCopy.Capacity(), 2);
}

TEST(IString, GrowthIsHeldAtTheInt32Limit) {
    EXPECT_EQ(CacheCapacity::growString(0), 2);
    EXPECT_EQ(CacheCapacity::growString(100), 114);
    // An eighth more would pass the int32 range, so the result stops at INT_MAX. A needed length
    // that is itself beyond the range throws instead.
    EXPECT_EQ(CacheCapacity::growString(INT_MAX - 5), INT_MAX);
    EXPECT_EQ(CacheCapacity::growString(INT_MAX), INT_MAX);
    EXPECT_THROW(CacheCapacity::growString(int64_t{INT_MAX} + 1), std::length_error);
}

TEST(IString, AssignAppendAndConcat) {
    iString s("abc");
    ASSERT_EQ(s.Capacity(), 5);
    s.Assign(nullptr);
    EXPECT_EQ(s.Length(), 0);
    EXPECT_EQ(s.Capacity(), 5);  // the block is kept

    s.Assign("hello");
    s.Append(" world");
    s.Append("");
    s.Append(static_cast<const char*>(nullptr));
    EXPECT_EQ(text(s), "hello world");
    const iString joined = s.Concat("!");
    EXPECT_EQ(text(joined), "hello world!");
    EXPECT_EQ(text(s), "hello world");

    iString other("abc");
    s.Assign(other);
    EXPECT_EQ(text(s), "abc");
}

TEST(IString, SourcesInsideTheStringSurviveGrowth) {
    iString s("abcd");
    s.Append(s);  // grows while reading its own characters
    EXPECT_EQ(text(s), "abcdabcd");
    // Eight characters from offset 6 leave "cd" as the source, which lies in the block being
    // changed.
    s.Append(s.Text() + 6);
    EXPECT_EQ(text(s), "abcdabcdcd");
    s.Assign(s.Text() + 2);
    EXPECT_EQ(text(s), "cdabcdcd");
    // Both arguments are the string's own text, so it must stay readable until the new text is
    // complete.
    s.Format("%s-%s", s.Text(), s.Text());
    EXPECT_EQ(text(s), "cdabcdcd-cdabcdcd");
}

TEST(IString, LengthOperations) {
    iString s("abcdef");
    s.Truncate(10);
    EXPECT_EQ(text(s), "abcdef");
    s.Truncate(3);
    EXPECT_EQ(text(s), "abc");
    s.Truncate(-2);
    EXPECT_EQ(text(s), "");
    EXPECT_TRUE(s.IsEmpty());

    s.Reserve(40);
    // Reserve applies the growth rule to the requested 40: 57 / 8 adds 7, which gives 47.
    EXPECT_EQ(s.Capacity(), 40 + 57 / 8);
    std::strcpy(s.Buffer(), "written in place");
    // A negative length has the string measure itself up to the terminating zero.
    s.SetLength(-1);
    EXPECT_EQ(text(s), "written in place");
    s.SetLength(7);
    EXPECT_EQ(text(s), "written");
}

TEST(IString, Comparisons) {
    iString empty;
    iString a("a");
    EXPECT_TRUE(empty.Equals(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(a.Equals(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(a.Equals("a"));
    EXPECT_FALSE(a.Equals("ab"));
    EXPECT_TRUE(a.Equals(iString("a")));
}

TEST(IString, Searching) {
    const iString s("abcdefabc");
    EXPECT_EQ(s.Find("", 3), 3);
    EXPECT_EQ(s.Find("abc", 1), 6);
    EXPECT_EQ(s.Find("abc", -4), 0);
    EXPECT_EQ(s.Find("x", 0), -1);
    EXPECT_EQ(s.Find("a", 20), -1);
    EXPECT_EQ(s.FindChar('z', 0), -1);
    EXPECT_EQ(s.FindChar('c', 3), 8);
    EXPECT_EQ(s.FindChar('a', 100), -1);

    // A negative start is moved to 0 with the count left at 2. The cases below cut the count to
    // what remains and give an empty text for a negative one.
    EXPECT_EQ(text(s.Mid(-3, 2)), "ab");
    EXPECT_EQ(text(s.Mid(6, 100)), "abc");
    EXPECT_EQ(text(s.Mid(9, 1)), "");
    EXPECT_EQ(text(s.Mid(2, -1)), "");
}

TEST(IString, ReplaceAll) {
    struct Case {
        const char* start;
        const char* from;
        const char* to;
        int replaced;
        const char* result;
    };
    // Matches are taken from the left without overlap: in "aaa" one "aa" is replaced and the last
    // a stays, giving "xyza". A null or empty pattern or a null replacement changes nothing,
    // whereas an empty replacement deletes.
    const Case cases[] = {
        {"aaaa", "aa", "b", 2, "bb"},    {"abab", "ab", "xy", 2, "xyxy"}, {"aaa", "aa", "xyz", 1, "xyza"},
        {"abc", "x", "yy", 0, "abc"},    {"abc", "", "y", 0, "abc"},      {"abc", nullptr, "y", 0, "abc"},
        {"abc", "b", nullptr, 0, "abc"}, {"a.b.c", ".", "", 2, "abc"},    {"", "a", "b", 0, ""},
    };
    for (const Case& c : cases) {
        iString s(c.start);
        EXPECT_EQ(s.ReplaceAll(c.from, c.to), c.replaced) << c.start;
        EXPECT_EQ(text(s), c.result) << c.start;
    }
}

TEST(IString, LowerCaseAndTrimming) {
    iString s("MiXeD 09 \xC4");
    s.ToLower();
    EXPECT_EQ(text(s), "mixed 09 \xC4");

    struct Case {
        const char* start;
        const char* left;
        const char* right;
    };
    // Bytes from 0x80 on count as blanks, as do all control characters.
    const Case cases[] = {{"   ", "", ""},
                          {"a  ", "a  ", "a"},
                          {"  a", "a", "  a"},
                          {"\303a\303", "a\303", "\303a"},
                          {"\t\n x y \r", "x y \r", "\t\n x y"}};
    for (const Case& c : cases) {
        iString left(c.start);
        // TrimLeft returns the length that is left.
        EXPECT_EQ(left.TrimLeft(), static_cast<int32_t>(std::strlen(c.left)));
        EXPECT_EQ(text(left), c.left);
        iString right(c.start);
        right.TrimRight();
        EXPECT_EQ(text(right), c.right);
    }
}

TEST(IString, FormatSizesTheText) {
    iString s;
    const std::string longText(5000, 'q');
    EXPECT_STREQ(s.Format("%d-%s", 42, longText.c_str()), ("42-" + longText).c_str());
    EXPECT_EQ(s.Length(), 5003);
}

TEST(IString, ToWideConvertsEveryByte) {
    iString s("a\xC3\xA9\xFF");  // 'a', 'é' and a byte that is not UTF-8
    const char16_t* wide = s.ToWide();
    // The stray byte takes two units, more than the text's byte count allows for.
    EXPECT_EQ(std::u16string(wide), std::u16string(u"a\u00E9\xDBC0\xDCFF"));
    // The new text needs a new conversion; a wide text kept from before would still read as the
    // old one.
    s.Assign("b");
    EXPECT_EQ(std::u16string(s.ToWide()), u"b");
}

TEST(IString, FileForm) {
    MemoryFile out;
    ASSERT_TRUE(iString("abc").Write(out.file));
    ASSERT_TRUE(iString().Write(out.file));
    // The length comes first as four bytes, lowest first, then the characters without a
    // terminator. An empty string is four zero bytes.
    EXPECT_EQ(out.written(), (std::vector<char>{3, 0, 0, 0, 'a', 'b', 'c', 0, 0, 0, 0}));

    MemoryFile in(out.written());
    iString s("old");
    ASSERT_TRUE(s.Read(in.file));
    EXPECT_EQ(text(s), "abc");
    ASSERT_TRUE(s.Read(in.file));
    EXPECT_EQ(text(s), "");
    EXPECT_FALSE(s.Read(in.file));  // at the end
    EXPECT_EQ(text(s), "");
}

TEST(IString, ReadRejectsBadLengths) {
    {
        // Four 0xFF bytes read as the length -1. The read fails and the old text is gone as well.
        MemoryFile in({-1, -1, -1, -1, 'a'});
        iString s("old");
        EXPECT_FALSE(s.Read(in.file));
        EXPECT_EQ(text(s), "");
    }
    {
        // A length of 2^31 - 1 over four bytes: what is there is read, no 2 GiB block.
        MemoryFile in({-1, -1, -1, 0x7F, 'w', 'x', 'y', 'z'});
        iString s;
        EXPECT_FALSE(s.Read(in.file));
        EXPECT_EQ(text(s), "wxyz");
        EXPECT_LT(s.Capacity(), 2 << 20);
    }
}

TEST(IString, LoadFile) {
    // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
    char path[] = "/tmp/istring-XXXXXX";
    const int descriptor = mkstemp(path);
    ASSERT_GE(descriptor, 0);
    // The explicit 18 keeps the part behind the embedded zero: 8 + 2 + 4 + 1 + 3 bytes.
    const std::string content("line one\r\nline\0two", 18);
    ASSERT_EQ(write(descriptor, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(descriptor);

    iString s;
    ASSERT_TRUE(s.LoadFile(path));
    EXPECT_EQ(text(s), content);
    unlink(path);
    EXPECT_FALSE(s.LoadFile(path));
    EXPECT_FALSE(s.LoadFile(nullptr));
}

}  // namespace
}  // namespace istring_test
