/*
 * Checks the text helpers with tables of cases: bounded writers, splitting, replacing, environment
 * expansion, and conversion between numbers and text. Functions that write to a caller's buffer
 * run on a Canvas, and a copy taken before the call shows that bytes beyond the given size kept
 * their value. Outputs of the parsers start from a known value, which tells a result that was
 * stored from one left alone. Two groups change state of the whole process, environment variables
 * and the numeric locale, and undo it through a fixture or scope objects. SCOPED_TRACE names the
 * failing row.
 */
#include "utility/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_files.h"

using namespace KUtils;

namespace text_test {
namespace {

// Must exceed the largest size a test passes, which is 34, so that some '#' bytes remain behind it
// to be watched.
constexpr int kCanvasSize = 48;

// A buffer filled with '#' behind its initial text, so a write beyond the
// size a function was given shows up.
struct Canvas {
    explicit Canvas(const char* initial = nullptr) {
        std::memset(bytes, '#', sizeof bytes);
        // The terminator is copied too, so the text ends there and '#' follows. Nothing checks the
        // length: an initial text must fit in 48 bytes with its NUL.
        if (initial) std::memcpy(bytes, initial, std::strlen(initial) + 1);
    }
    // Compares the tail from an index to the end of the canvas. A negative index is raised to 0,
    // so a size can be passed as it is. An index above kCanvasSize is not allowed, as the count
    // would turn into a huge size_t.
    bool sameFrom(const Canvas& other, int from) const {
        from = std::max(from, 0);
        return std::memcmp(bytes + from, other.bytes + from, static_cast<size_t>(kCanvasSize - from)) == 0;
    }
    char bytes[kCanvasSize];
};

// --- bounded copy, compare and format ----------------------------------------

struct BoundedCase {
    const char* label;
    const char* initial;  // buffer text before the call; nullptr leaves only '#'
    int size;
    // Wrapping the call lets one table cover three functions whose parameters differ.
    std::function<int(char*, int)> call;
    int result;
    const char* text;  // nullptr: nothing may be written at all
};

// The three functions report differently. copyText counts what it wrote with the NUL, so "hello"
// gives 6. appendText counts the added part with the NUL, so "llo" gives 4, and it gives 0 when
// there is no room or no NUL within the size. formatText counts without the NUL, so "hello" gives
// 5, and it returns -1 when the text was cut.
TEST(BoundedWriters, StayWithinSizeAndReportCuts) {
    const BoundedCase cases[] = {
        {"copy fits", nullptr, 6, [](char* b, int n) { return copyText(b, "hello", n); }, 6, "hello"},
        {"copy cut", nullptr, 6, [](char* b, int n) { return copyText(b, "hello!", n); }, 6, "hello"},
        {"copy size 1", nullptr, 1, [](char* b, int n) { return copyText(b, "hello", n); }, 1, ""},
        {"copy size 0", nullptr, 0, [](char* b, int n) { return copyText(b, "hello", n); }, 0, nullptr},
        {"copy size -1", nullptr, -1, [](char* b, int n) { return copyText(b, "hello", n); }, 0, nullptr},
        {"copy null text", nullptr, 6, [](char* b, int n) { return copyText(b, nullptr, n); }, 1, ""},
        {"append fits", "he", 6, [](char* b, int n) { return appendText(b, "llo", n); }, 4, "hello"},
        {"append cut", "he", 6, [](char* b, int n) { return appendText(b, "llo!", n); }, 4, "hello"},
        {"append to full", "hello", 6, [](char* b, int n) { return appendText(b, "!", n); }, 0, nullptr},
        {"append no NUL in size", "hello", 3, [](char* b, int n) { return appendText(b, "!", n); }, 0, nullptr},
        {"append size 0", "", 0, [](char* b, int n) { return appendText(b, "!", n); }, 0, nullptr},
        {"format fits", nullptr, 6, [](char* b, int n) { return formatText(b, n, "%s", "hello"); }, 5, "hello"},
        {"format cut", nullptr, 6, [](char* b, int n) { return formatText(b, n, "%s!", "hello"); }, -1, "hello"},
        {"format number", nullptr, 6, [](char* b, int n) { return formatText(b, n, "%d", -1234); }, 5, "-1234"},
        {"format size 1", nullptr, 1, [](char* b, int n) { return formatText(b, n, "%s", "hello"); }, -1, ""},
        {"format empty size 1", nullptr, 1, [](char* b, int n) { return formatText(b, n, "%s", ""); }, 0, ""},
        {"format size 0", nullptr, 0, [](char* b, int n) { return formatText(b, n, "%s", "hello"); }, 0, nullptr},
    };
    for (const BoundedCase& c : cases) {
        SCOPED_TRACE(c.label);
        Canvas canvas(c.initial);
        // Taken after the initial text is in place, so it holds exactly what the call may leave
        // alone.
        const Canvas before = canvas;
        EXPECT_EQ(c.call(canvas.bytes, c.size), c.result);
        if (!c.text) {
            EXPECT_TRUE(canvas.sameFrom(before, 0));
            continue;
        }
        EXPECT_STREQ(canvas.bytes, c.text);
        // Bytes from the given size onwards must be as before, even when the text was cut.
        EXPECT_TRUE(canvas.sameFrom(before, c.size));
    }
}

TEST(BoundedWriters, FormatFailureIsReportedAndTerminated) {
    // U+0100 has no form in the "C" locale's character set, so formatting fails.
    Canvas canvas;
    EXPECT_EQ(formatText(canvas.bytes, 8, "ab%ls", L"\u0100"), -1);
    // Checks the last byte within the size of 8. What a failed format leaves in front of it isn't
    // fixed by this test.
    EXPECT_EQ(canvas.bytes[7], '\0');
}

// The result is the difference of the first two bytes that differ, taken as signed values: "\x80"
// against "a" gives -128 - 97 = -225, where an unsigned comparison would be positive. With a limit
// of 2, "abc" and "abd" count as equal.
TEST(CompareText, SignedByteDifferenceWithinLimit) {
    struct Case {
        const char* a;
        const char* b;
        int n;
        int expected;
    };
    const Case cases[] = {
        {"abc", "abc", 3, 0},         {"abc", "abd", 3, 'c' - 'd'}, {"abc", "abd", 2, 0},
        {"ab", "ab", 10, 0},          {"", "x", 3, -'x'},           {"a", "", 3, 'a'},
        {"\x80", "a", 1, -128 - 'a'}, {"abc", "xyz", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareText(c.a, c.b, c.n), c.expected);
    }
}

// --- cutting and splitting -------------------------------------------------------

TEST(CopyTextBetween, CutsBetweenFirstOpenAndLastClose) {
    // The cut runs from behind the first '(' to the last ')', so "a(b(c)d)e" gives "b(c)d". A
    // missing bracket stands for that end of the text: "(open" gives "open". When both exist in
    // the wrong order, as in "x)y(", the result is 0 and the buffer keeps its text.
    struct Case {
        const char* text;
        int size;
        int result;
        const char* expected;  // nullptr: buffer unchanged
    };
    const Case cases[] = {
        {"f(x)", 16, 1, "x"},     {"x)y(", 16, 0, nullptr},   {"abc", 16, 1, "abc"}, {"a(b(c)d)e", 16, 1, "b(c)d"},
        {"(open", 16, 1, "open"}, {"close)", 16, 1, "close"}, {"f()", 16, 1, ""},    {"f(xyz)", 3, 1, "xy"},
        {"f(x)", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Canvas canvas("untouched");
        const Canvas before = canvas;
        EXPECT_EQ(copyTextBetween(c.text, '(', ')', canvas.bytes, c.size), c.result);
        if (c.expected) {
            EXPECT_STREQ(canvas.bytes, c.expected);
            // textBetween() has no size limit, so it is compared only where the buffer was large
            // enough not to cut. "f(xyz)" with size 3 is left out.
            if (c.size > static_cast<int>(std::strlen(c.text))) {
                EXPECT_TRUE(textBetween(c.text, '(', ')').equals(c.expected));
            }
        } else {
            EXPECT_TRUE(canvas.sameFrom(before, 0));
        }
    }
    Canvas canvas;
    EXPECT_EQ(copyTextBetween(nullptr, '(', ')', canvas.bytes, 16), 0);
    EXPECT_EQ(copyTextBetween("f(x)", '(', ')', nullptr, 16), 0);
    EXPECT_TRUE(textBetween(nullptr, '(', ')').equals(""));
    EXPECT_TRUE(textBetween("x)y(", '(', ')').equals(""));
}

// A null mark stands for the start or the end of the text. A mark that is given but not found
// yields an empty result, and the end mark must lie behind the start mark, so "]x[" finds nothing.
TEST(TextBetweenStrings, FromStartMarkToEndMark) {
    struct Case {
        const char* text;
        const char* start;
        const char* end;
        const char* expected;
    };
    const Case cases[] = {
        {"<b>bold</b>", "<b>", "</b>", "bold"}, {"key=value;rest", "=", ";", "value"},
        {"key=value", "=", nullptr, "value"},   {"key=value;", nullptr, "=", "key"},
        {"a<b>c", "<x>", nullptr, ""},          {"a<b>c", "<b>", "</b>", ""},
        {"<b></b>", "<b>", "</b>", ""},         {"end before start: ]x[", "[", "]", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CharString result = textBetweenStrings(c.text, c.start, c.end);
        EXPECT_FALSE(result.isNull());
        EXPECT_TRUE(result.equals(c.expected));
    }
    // A null text gives a null string, which callers can tell from the empty string that means
    // nothing was found.
    EXPECT_TRUE(textBetweenStrings(nullptr, "a", "b").isNull());
}

class SplitTest : public ::testing::Test {
protected:
    // Both lists start with four old entries, so the tests can tell a list that was replaced from
    // one that was added to or left alone.
    void SetUp() override {
        for (const char* old : {"old1", "old2", "old3", "old4"}) {
            texts.append(CharString(old));
            withLengths.append(PPair<CharString, int>(CharString(old), 4));
        }
    }
    TextList texts;
    TextLengthList withLengths;
};

// Each separator adds a piece, even at the ends: ";" gives two empty pieces and "a;b;" gives
// three. The count returned must match the new length of the list, so the four old entries have to
// be gone.
TEST_F(SplitTest, EmptyPiecesAreZeroLengthTexts) {
    struct Case {
        const char* text;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"a;;b", {"a", "", "b"}}, {"a;b", {"a", "b"}}, {"a;b;", {"a", "b", ""}},         {";a", {"", "a"}},
        {";", {"", ""}},          {"abc", {"abc"}},    {"ab;cd;ef", {"ab", "cd", "ef"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int n = static_cast<int>(c.items.size());
        ASSERT_EQ(split(c.text, ';', texts), n);
        ASSERT_EQ(splitWithLengths(c.text, ';', withLengths), n);
        ASSERT_EQ(texts.getCount(), n);
        ASSERT_EQ(withLengths.getCount(), n);
        for (int i = 0; i < n; ++i) {
            const std::string& expected = c.items[static_cast<size_t>(i)];
            // An empty piece must be a real text of length 0, not a null string.
            EXPECT_FALSE(texts[i].isNull());
            EXPECT_TRUE(texts[i].equals(expected.c_str()));
            EXPECT_FALSE(withLengths[i].first.isNull());
            EXPECT_TRUE(withLengths[i].first.equals(expected.c_str()));
            EXPECT_EQ(withLengths[i].second, static_cast<int>(expected.size()));
        }
    }
}

// The result 0 goes with an unchanged list, so a caller that reuses a list must check the result
// before reading it.
TEST_F(SplitTest, NullOrEmptyTextLeavesListUntouched) {
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(split(text, ';', texts), 0);
        EXPECT_EQ(splitWithLengths(text, ';', withLengths), 0);
        ASSERT_EQ(texts.getCount(), 4);
        ASSERT_EQ(withLengths.getCount(), 4);
        EXPECT_TRUE(texts[0].equals("old1"));
        EXPECT_TRUE(withLengths[3].first.equals("old4"));
    }
}

// --- replacing and editing ---------------------------------------------------------

ReplacementList makePairs(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // The order of the pairs is kept, because it decides which one wins when two match at the same
    // place.
    ReplacementList list;
    for (const auto& p : pairs) list.append(PPair<CharString, CharString>(CharString(p.first), CharString(p.second)));
    return list;
}

// Matches are looked for in the original text only: "ab" with a to b and b to c gives "bc", not
// "cc". In "abcbc", "abc" takes places 0 to 2, so the "bc" at 1 overlaps it and is dropped, while
// the one at 3 counts, giving "12". At the same start the pair listed first wins, even if its
// search text is shorter.
TEST(ReplaceAll, ReplacesEveryPairInOnePass) {
    struct Case {
        const char* label;
        const char* text;
        std::initializer_list<std::pair<const char*, const char*>> pairs;
        const char* expected;
    };
    const Case cases[] = {
        {"two pairs", "xByE", {{"B", "["}, {"E", "]"}}, "x[y]"},
        {"no occurrence", "plain", {{"B", "["}}, "plain"},
        {"no pairs", "plain", {}, "plain"},
        {"replacement not searched", "ab", {{"a", "b"}, {"b", "c"}}, "bc"},
        {"grow and shrink", "<body>x</body>", {{"<body>", "["}, {"</body>", "]]]]]]]]]"}}, "[x]]]]]]]]]"},
        {"removal to empty", "BBB", {{"B", ""}}, ""},
        {"no self overlap", "aaa", {{"aa", "X"}}, "Xa"},
        {"empty search skipped", "abc", {{"", "X"}, {"b", "B"}}, "aBc"},
        {"null search skipped", "abc", {{nullptr, "X"}, {"c", "C"}}, "abC"},
        {"null replacement removes", "abc", {{"b", nullptr}}, "ac"},
        {"later overlap dropped", "abcbc", {{"abc", "1"}, {"bc", "2"}}, "12"},
        {"earlier pair wins a tie", "ab", {{"ab", "X"}, {"a", "Y"}}, "X"},
        {"tie in the other order", "ab", {{"a", "Y"}, {"ab", "X"}}, "Yb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ReplacementList pairs = makePairs(c.pairs);
        const CharString result = replaceAll(c.text, pairs);
        EXPECT_FALSE(result.isNull());
        EXPECT_TRUE(result.equals(c.expected)) << result.c_str();
    }
    EXPECT_TRUE(replaceAll(nullptr, makePairs({{"a", "b"}})).isNull());
}

// The pairs name b first while a comes first in the text. The 600 occurrences must therefore be
// applied by place in the text, not pair by pair.
TEST(ReplaceAll, ManyInterleavedOccurrencesKeepTextOrder) {
    std::string text;
    std::string expected;
    for (int i = 0; i < 300; ++i) {
        text += "a-b.";
        expected += "1-22.";
    }
    const CharString result = replaceAll(text.c_str(), makePairs({{"b", "22"}, {"a", "1"}}));
    EXPECT_TRUE(result.equals(expected.c_str()));
}

TEST(SortPairs, SortsByUnsignedKeyAndKeepsRecords) {
    // The fixed seed gives the same records on every run, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int count : {0, 1, 2, 10, 11, 12, 57, 1000}) {
        // A range of 3 yields the keys 0 to 2 and so many duplicates. The full range yields keys
        // above INT64_MAX, which a signed comparison would put first.
        for (uint64_t keyRange : {uint64_t{3}, UINT64_MAX}) {
            SCOPED_TRACE(std::to_string(count) + " records, key range " + std::to_string(keyRange));
            std::vector<SortRecord> records(static_cast<size_t>(count));
            // The value is the record's index and so unique, which makes a lost, doubled or
            // mixed-up record visible.
            for (size_t i = 0; i < records.size(); ++i) records[i] = {random() % keyRange, i};
            auto byKeyThenValue = [](const SortRecord& x, const SortRecord& y) {
                return x.key != y.key ? x.key < y.key : x.value < y.value;
            };
            std::vector<SortRecord> expected = records;
            std::sort(expected.begin(), expected.end(), byKeyThenValue);

            sortPairs(records.data(), count);
            // Key order has to be checked before the next sort, which would hide a mistake in it.
            EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                                       [](const SortRecord& x, const SortRecord& y) { return x.key < y.key; }));
            // Records with equal keys may come out in any order. Both lists are brought into one
            // order by key and value before they are compared.
            std::sort(records.begin(), records.end(), byKeyThenValue);
            EXPECT_TRUE(std::equal(
                records.begin(), records.end(), expected.begin(), expected.end(),
                [](const SortRecord& x, const SortRecord& y) { return x.key == y.key && x.value == y.value; }));
        }
    }
}

TEST(SortPairs, OrderedAndReversedInput) {
    for (bool reversed : {false, true}) {
        std::vector<SortRecord> records;
        // Reversed keys fall from 500 to 1; ordered ones rise from 0 to 499.
        for (uint64_t i = 0; i < 500; ++i) records.push_back({reversed ? 500 - i : i, i});
        sortPairs(records.data(), static_cast<int>(records.size()));
        EXPECT_TRUE(std::is_sorted(records.begin(), records.end(),
                                   [](const SortRecord& x, const SortRecord& y) { return x.key < y.key; }));
    }
}

// The search goes on behind the inserted text. Otherwise replacing a with aa would find its own
// output again and never end. An empty search text changes nothing, and a null replacement removes
// the match.
TEST(ReplaceString, ResumesBehindEachOccurrence) {
    struct Case {
        const char* text;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"aaa", "a", "aa", "aaaaaa"}, {"xyzy", "y", "", "xz"},   {"abab", "ab", "ba", "baba"},
        {"abc", "", "x", "abc"},      {"abc", "zz", "x", "abc"}, {"a.b", ".", nullptr, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CharString text(c.text);
        replaceString(text, CharString(c.search), CharString(c.replacement));
        EXPECT_TRUE(text.equals(c.expected)) << text.c_str();
    }

    CharString original("one two");
    // Editing a copy must not show in the original, whether or not the two share storage.
    CharString copy(original);
    replaceString(copy, CharString("two"), CharString("2"));
    EXPECT_TRUE(copy.equals("one 2"));
    EXPECT_TRUE(original.equals("one two"));

    CharString null;
    replaceString(null, CharString("a"), CharString("b"));
    EXPECT_TRUE(null.isNull());
}

// Text that grows beyond the buffer loses its tail, and the result stays terminated. "abcd" with c
// replaced by 1234 would be "ab1234d"; size 5 leaves room for "ab12". In "abcdef" with size 8,
// only the final f falls away.
TEST(ReplaceText, InPlaceWithinBufferSize) {
    struct Case {
        const char* text;
        int size;
        const char* search;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"xxa", 16, "a", "ab", "xxab"},
        {"aaa", 16, "a", "aa", "aaaaaa"},
        {"abab", 16, "b", "c", "acac"},
        {"aXXbXX", 16, "XX", "Y", "aYbY"},
        {"abcdef", 8, "b", "BBB", "aBBBcde"},
        {"abcd", 5, "c", "1234", "ab12"},
        {"abcd", 5, "d", "XY", "abcX"},
        {"ab", 16, "", "X", "ab"},
        {"", 16, "", "X", ""},
        {"", 16, "a", "X", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        Canvas canvas(c.text);
        const Canvas before = canvas;
        replaceText(canvas.bytes, c.size, c.search, c.replacement);
        EXPECT_STREQ(canvas.bytes, c.expected);
        EXPECT_TRUE(canvas.sameFrom(before, c.size));
    }
}

// With dot set, a '.' is put before the value unless the name starts the text or a '.' is already
// there: "xNAME" and "x.NAME" both give "x.val". The source text is read from one place and the
// result written to another, so the canvas starts without any text.
TEST(ReplaceToken, ValueInPlaceOfName) {
    struct Case {
        const char* text;
        const char* name;
        bool dot;
        int size;
        // A result of 1 means that the output differs from the text, not that the name was found:
        // "abcdef" cut to "abc" gives 1 as well.
        int result;
        const char* expected;
    };
    const Case cases[] = {
        {"NAME", "NAME", true, 32, 1, "val"},
        {"x.NAME", "NAME", true, 32, 1, "x.val"},
        {"xNAME", "NAME", true, 32, 1, "x.val"},
        {"xNAME", "NAME", false, 32, 1, "xval"},
        {"NAME+NAME", "NAME", false, 32, 1, "val+val"},
        {"plain", "NAME", true, 32, 0, "plain"},
        {"NAME", "", true, 32, 0, "NAME"},
        {"abc", "NAME", false, 4, 0, "abc"},
        {"abcdef", "NAME", false, 4, 1, "abc"},
        {"aNAME", "NAME", false, 4, 1, "ava"},
        {"abNAME", "NAME", true, 4, 1, "ab."},
        {"", "NAME", false, 4, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.dot ? " with dot" : "") + " size " + std::to_string(c.size));
        Canvas canvas;
        const Canvas before = canvas;
        EXPECT_EQ(replaceToken(canvas.bytes, c.size, c.text, c.name, "val", c.dot), c.result);
        EXPECT_STREQ(canvas.bytes, c.expected);
        EXPECT_TRUE(canvas.sameFrom(before, c.size));
    }
}

// Escape characters already in the text are not doubled, so the backslash in C:\a stays single. A
// NUL as the character to escape changes nothing.
TEST(EscapeChar, InsertsEscapeBeforeEachChar) {
    EXPECT_TRUE(escapeChar("C:\\a \"b\".txt\"", '"', '\\').equals("C:\\a \\\"b\\\".txt\\\""));
    EXPECT_TRUE(escapeChar("none", '"', '\\').equals("none"));
    EXPECT_TRUE(escapeChar("a\"b", '\0', '\\').equals("a\"b"));
    const CharString fromNull = escapeChar(nullptr, '"', '\\');
    // Unlike replaceAll(), a null text gives an empty string here and not a null one.
    EXPECT_FALSE(fromNull.isNull());
    EXPECT_TRUE(fromNull.equals(""));
}

// The result counts the escapes dropped. In the first row, three backslashes and an n, the first
// backslash goes and protects the second, then the third goes before the n, which leaves a
// backslash and n with a result of 2. An escape stays when the next character isn't in the set or
// when the text ends.
TEST(Unescape, DropsEscapesBeforeSetChars) {
    struct Case {
        const char* text;
        const char* set;
        int result;
        const char* expected;
    };
    const Case cases[] = {
        {"\\\\\\n", "\\n", 2, "\\n"},  {"a\\nb\\tc", "n", 1, "anb\\tc"}, {"\\n\\n", "n", 2, "nn"},
        {"\\\\\\\\", "\\", 2, "\\\\"}, {"end\\", "\\n", 0, "end\\"},     {"plain", "n", 0, "plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Canvas canvas(c.text);
        EXPECT_EQ(unescape(canvas.bytes, '\\', c.set), c.result);
        EXPECT_STREQ(canvas.bytes, c.expected);
    }
    Canvas canvas("a\\n");
    EXPECT_EQ(unescape(nullptr, '\\', "n"), -1);
    EXPECT_EQ(unescape(canvas.bytes, '\\', nullptr), -1);
    EXPECT_STREQ(canvas.bytes, "a\\n");
}

// Removal starts from the left, so a limit of 2 leaves the last '-' in place. A negative limit
// means no limit, and the result is the number removed.
TEST(RemoveChar, RemovesUpToLimit) {
    struct Case {
        int limit;
        int result;
        const char* expected;
    };
    for (const Case& c : {Case{2, 2, "abc-d"}, Case{-1, 3, "abcd"}, Case{0, 0, "a-b-c-d"}, Case{9, 3, "abcd"}}) {
        SCOPED_TRACE(c.limit);
        Canvas canvas("a-b-c-d");
        EXPECT_EQ(removeChar(canvas.bytes, '-', c.limit), c.result);
        EXPECT_STREQ(canvas.bytes, c.expected);
    }
    EXPECT_EQ(removeChar(nullptr, '-', -1), -1);
}

// The result counts the white space removed in front, not at the end: "  a b  " gives 2 and "ab  "
// gives 0. A text of nothing but blanks counts as leading, so three blanks give 3.
TEST(Trim, RemovesWhiteSpaceAtBothEnds) {
    struct Case {
        const char* text;
        int result;
        const char* expected;
    };
    const Case cases[] = {
        {"  a b  ", 2, "a b"}, {"   ", 3, ""},    {"\t\r\n\v\fx \t", 5, "x"},
        {"", 0, ""},           {"abc", 0, "abc"}, {"ab  ", 0, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Canvas canvas(c.text);
        EXPECT_EQ(trim(canvas.bytes), c.result);
        EXPECT_STREQ(canvas.bytes, c.expected);
    }
    EXPECT_EQ(trim(nullptr), 0);
}

// Works byte by byte: the two UTF-8 bytes of one accented letter become two underscores, so the
// uncut output has as many bytes as the text. The result is the length without the NUL.
TEST(MakeIdentifier, KeepsAsciiLettersAndDigits) {
    struct Case {
        const char* text;
        int size;
        int result;
        const char* expected;  // nullptr: nothing written
    };
    const Case cases[] = {
        {"a-b.c 9Z", 32, 8, "a_b_c_9Z"},
        {"a-b.c", 4, 3, "a_b"},
        {"\xC3\xA9t\xC3\xA9", 32, 5, "__t__"},
        {"", 32, 0, ""},
        {nullptr, 32, 0, ""},
        {"abc", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        Canvas canvas;
        const Canvas before = canvas;
        EXPECT_EQ(makeIdentifier(c.text, canvas.bytes, c.size), c.result);
        if (c.expected) {
            EXPECT_STREQ(canvas.bytes, c.expected);
        }
        // Where nothing may be written, the whole canvas is compared and not just the part behind
        // the size.
        EXPECT_TRUE(canvas.sameFrom(before, c.expected ? c.size : 0));
    }
}

class ExpandEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        set("KTX_HOME", "/home/k");
        set("KTX_B", "1");
        set("KTX_A1", "nested");
        set("KTX_INDIRECT", "${KTX_HOME}/bin");
        set("KTX_SELF", "<${KTX_SELF}>");
        set("KTX_P", "${KTX_Q}");
        set("KTX_Q", "${KTX_P}");
        set("KTX_TWICE", "${KTX_TWICE}${KTX_TWICE}");
        ::unsetenv("KTX_UNSET");
    }
    // The environment belongs to the whole process, so names set here would otherwise reach later
    // tests. Names that a test adds through set() are removed too.
    void TearDown() override {
        for (const std::string& name : names_) ::unsetenv(name.c_str());
    }
    void set(const char* name, const char* value) {
        ::setenv(name, value, 1);
        names_.emplace_back(name);
    }

private:
    std::vector<std::string> names_;
};

// Values may hold references themselves, and inner references go first: "${KTX_A${KTX_B}}" becomes
// "${KTX_A1}" and then "nested". An unset variable or an empty name yields nothing. Braces without
// '$' and a reference that is never closed stay as they are.
TEST_F(ExpandEnvironmentTest, ReplacesReferences) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"${KTX_HOME}/bin", "/home/k/bin"},
        {"[${KTX_UNSET}]", "[]"},
        {"${KTX_HOME}:${KTX_HOME}", "/home/k:/home/k"},
        {"${KTX_A${KTX_B}}", "nested"},
        {"${KTX_INDIRECT}", "/home/k/bin"},
        {"${KTX_HOME} ${KTX_INDIRECT}", "/home/k /home/k/bin"},
        {"C:\\{guid}\\${KTX_HOME}", "C:\\{guid}\\/home/k"},
        {"${KTX_HOME", "${KTX_HOME"},
        {"x${}y", "xy"},
        {"no references", "no references"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CharString text(c.text);
        expandEnvironment(text);
        EXPECT_TRUE(text.equals(c.expected)) << text.c_str();
    }
}

// References that lead back to themselves must still come to an end. Only the start of the result
// is compared, so the test doesn't fix how many passes are made.
TEST_F(ExpandEnvironmentTest, SelfReferencesEnd) {
    struct Case {
        const char* text;
        const char* expectedStart;
    };
    const Case cases[] = {
        {"${KTX_SELF}", "<<<<"},
        {"${KTX_P}", "${KTX_"},
        {"${KTX_HOME} ${KTX_SELF}", "/home/k <<<"},
        {"${KTX_TWICE}", "${KTX_TWICE}"},  // doubles on every pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CharString text(c.text);
        expandEnvironment(text);
        EXPECT_EQ(std::strncmp(text.c_str(), c.expectedStart, std::strlen(c.expectedStart)), 0) << text.c_str();
        EXPECT_LT(text.length(), 200 * 1024);
        // The growth is bounded by 64 KiB on top of the length of the text passed in.
        EXPECT_LE(text.length(), static_cast<int>(std::strlen(c.text)) + 64 * 1024);
    }
    CharString null;
    expandEnvironment(null);
    EXPECT_TRUE(null.isNull());
}

TEST_F(ExpandEnvironmentTest, ReplacementBeyondTheBoundIsNotTaken) {
    set("KTX_HUGE", std::string(64 * 1024 + 100, 'x').c_str());
    // The large value alone has 65636 bytes and breaks the bound. Its reference stays in the text,
    // while the smaller one before it is still replaced.
    CharString text("${KTX_HOME} ${KTX_HUGE}");
    expandEnvironment(text);
    EXPECT_TRUE(text.equals("/home/k ${KTX_HUGE}")) << text.length();

    set("KTX_FITS", std::string(64 * 1024 - 10, 'x').c_str());
    text = CharString("${KTX_FITS}");
    expandEnvironment(text);
    // At 65526 bytes the value stays below the bound and is taken whole.
    EXPECT_EQ(text.length(), 64 * 1024 - 10);
}

// The first '}' is found, then the last "${" before it. In "${A${B}}" that is the '}' at 6 and the
// "${" at 3. In "x}${A}" the first '}' has no "${" before it, so the answer is 0 although a
// complete reference follows. start and end are left alone when nothing is found.
TEST(FindVariableReference, InnermostBeforeFirstClose) {
    struct Case {
        const char* text;
        int result;
        int start;
        int end;
    };
    const Case cases[] = {
        {"a${B}c", 1, 1, 4}, {"${A${B}}", 1, 3, 6}, {"x}${A}", 0, -1, -1}, {"${A", 0, -1, -1}, {"plain", 0, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int start = -1;
        int end = -1;
        EXPECT_EQ(findVariableReference(c.text, &start, &end), c.result);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }
    EXPECT_EQ(findVariableReference(nullptr, nullptr, nullptr), 0);
}

// --- number parsing ------------------------------------------------------------------------

TEST(ParseInt, StrictDecimal) {
    // White space is skipped in front, but anything behind the digits makes the result 0, so 0 can
    // mean either zero or a text that isn't a number. Of two signs, "-+" is accepted and read as
    // plus, while "+-" is not.
    struct Case {
        const char* text;
        int64_t expected;
    };
    const Case cases[] = {
        {" -12", -12}, {"-+12", 12}, {"+12", 12}, {"\t\n7", 7}, {"12 ", 0},   {"0x10", 0},
        {"+-1", 0},    {"", 0},      {"-", 0},    {"1a", 0},    {nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(parseInt(c.text), c.expected);
        EXPECT_EQ(parseInt64(c.text), c.expected);
    }
    // Values out of range wrap instead of failing: 2147483648 becomes INT_MIN, and 2^64 + 1
    // becomes 1 in the 64-bit form below.
    EXPECT_EQ(parseInt("2147483648"), INT_MIN);
    EXPECT_EQ(parseInt("-2147483648"), INT_MIN);
    EXPECT_EQ(parseInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(parseInt64("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInt64("18446744073709551617"), 1);
}

// Stricter than parseInt(): white space in front and values outside the int range are refused too,
// and a refusal leaves the caller's value alone. A default put in beforehand therefore survives.
TEST(TryParseInt, WholeTextInInt32Range) {
    struct Case {
        const char* text;
        int result;
        int value;
    };
    const int untouched = 4321;
    const Case cases[] = {
        {"42", 1, 42},
        {"-7", 1, -7},
        {"+7", 1, 7},
        {"2147483647", 1, INT_MAX},
        {"-2147483648", 1, INT_MIN},
        {"2147483648", 0, untouched},
        {"-2147483649", 0, untouched},
        {"99999999999999999999", 0, untouched},
        {" 5", 0, untouched},
        {"5 ", 0, untouched},
        {"12abc", 0, untouched},
        {"0x10", 0, untouched},
        {"-", 0, untouched},
        {"", 0, untouched},
        {nullptr, 0, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        int value = untouched;
        EXPECT_EQ(tryParseInt(value, c.text), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// A result of 0 doesn't mean that the value was left alone. For "1,5" the number 1 is stored
// before the rest is found to be wrong, and for "1e40" infinity is stored. The value stays when no
// number starts at the first character, which includes a text with a blank in front.
TEST(TryParseFloat, StoresBeforeChecking) {
    struct Case {
        const char* text;
        int result;
        float value;
    };
    const float untouched = 42.0F;
    const Case cases[] = {
        {"1.5", 1, 1.5F},     {"-2.25", 1, -2.25F},    {"+3e2", 1, 300.0F},    {"1,5", 0, 1.0F},
        {"1.5x", 0, 1.5F},    {"1e400", 0, HUGE_VALF}, {"1e40", 0, HUGE_VALF}, {"-1e40", 0, -HUGE_VALF},
        {" 1", 0, untouched}, {"abc", 0, untouched},   {"", 0, untouched},     {nullptr, 0, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        float value = untouched;
        EXPECT_EQ(tryParseFloat(value, c.text), c.result);
        EXPECT_FLOAT_EQ(value, c.value);
    }
}

// The number may not run past the first n characters. "1.25" with n 3 is refused, yet the full
// 1.25 is stored, so the limit is checked after parsing. A text that ends before the limit is
// accepted.
TEST(TryParseFloatPrefix, NumberEndsAtTheLimit) {
    struct Case {
        const char* text;
        int n;
        int result;
        float value;
    };
    const Case cases[] = {
        {"1.5;2", 3, 1, 1.5F}, {"1.5", 5, 1, 1.5F},         {"1.5", 3, 1, 1.5F},   {"1.25", 3, 0, 1.25F},
        {"1.5;", 2, 0, 1.5F},  {"1e400;", 5, 0, HUGE_VALF}, {" 1.5", 4, 0, 42.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " n " + std::to_string(c.n));
        float value = 42.0F;
        EXPECT_EQ(tryParseFloatPrefix(value, c.text, c.n), c.result);
        EXPECT_FLOAT_EQ(value, c.value);
    }
}

// Base 16 takes blanks and a minus sign where base 10 refuses both. A negative value wraps within
// 32 bits, so "-ff" gives 2^32 - 255, while "-100000000" has the magnitude 2^32 and is out of
// range. Base 0 reads the base from the prefix: "0x1F" is 31 and "017" is octal 15.
TEST(ParseUnsigned, ThirtyTwoBitStrtoul) {
    struct Case {
        const char* text;
        int base;
        int result;
        uint32_t value;
    };
    const uint32_t untouched = 7;
    const Case cases[] = {
        {"4294967295", 10, 1, UINT32_MAX},
        {"4294967296", 10, 0, untouched},
        {"ff", 16, 1, 255},
        {"FF", 16, 1, 255},
        {"0x1F", 16, 1, 31},
        {"0x1F", 0, 1, 31},
        {"017", 0, 1, 15},
        {"z", 36, 1, 35},
        {"-1", 16, 1, UINT32_MAX},
        {"-ff", 16, 1, 0u - 255u},
        {" ff", 16, 1, 255},
        {"-100000000", 16, 0, untouched},
        {"--1", 16, 0, untouched},
        {"-1", 10, 0, untouched},
        {" 5", 10, 0, untouched},
        {"x1", 0, 0, untouched},
        {"12x", 10, 0, untouched},
        {"8", 8, 0, untouched},
        {"0x", 16, 0, untouched},
        {"12", 37, 0, untouched},
        {"12", -1, 0, untouched},
        {"12", 1, 0, untouched},
        {"", 10, 0, untouched},
        {nullptr, 10, 0, untouched},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " base " + std::to_string(c.base));
        uint32_t value = untouched;
        EXPECT_EQ(parseUnsigned(value, c.text, c.base), c.result);
        EXPECT_EQ(value, c.value);
    }
}

// Switches LC_NUMERIC for one scope.
class NumericLocale {
public:
    // A null name asks for the current locale without changing it. The answer is copied into a
    // string at once, because the next setlocale call may overwrite the memory it points to.
    explicit NumericLocale(const char* name) : saved_(std::setlocale(LC_NUMERIC, nullptr)) {
        // A failed setlocale changes nothing, so active() is the way to learn whether the switch
        // took place.
        active_ = std::setlocale(LC_NUMERIC, name) != nullptr;
    }
    ~NumericLocale() { std::setlocale(LC_NUMERIC, saved_.c_str()); }
    // A copy would restore the saved locale a second time, perhaps in the middle of another scope.
    NumericLocale(const NumericLocale&) = delete;
    NumericLocale& operator=(const NumericLocale&) = delete;
    bool active() const { return active_; }

private:
    std::string saved_;
    bool active_ = false;
};

// Returns the first listed locale that is installed and really uses ',', or null. The names are
// literals, so the pointer stays valid.
const char* findCommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "es_ES.UTF-8"}) {
        // The probe ends with each turn of the loop, which puts the former locale back before the
        // next name is tried and before the function returns.
        NumericLocale probe(name);
        if (probe.active() && std::strcmp(std::localeconv()->decimal_point, ",") == 0) return name;
    }
    return nullptr;
}

// A locale with ',' as decimal point. Machines often carry no locale but C:
// then a German one is compiled into a private folder from the locale
// sources, found by glibc through LOCPATH, and removed with this object.
class CommaLocale {
public:
    CommaLocale() : name_(findCommaLocale()) {
        if (name_) return;
        // mkdtemp replaces the X characters in place, so it needs a writable array and not a
        // literal.
        char pattern[] = "/tmp/kavo-locale-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder_ = pattern;
        const std::string command = "localedef -i de_DE -f UTF-8 " + folder_ + "/de_DE.UTF-8 >/dev/null 2>&1";
        // folder_ is already set, so the destructor removes the folder even when the compilation
        // fails.
        if (std::system(command.c_str()) != 0) return;
        // Has to be set before the second search, since setlocale would otherwise not look in the
        // new folder.
        localePath_.emplace("LOCPATH", folder_.c_str());
        name_ = findCommaLocale();
    }
    ~CommaLocale() {
        // The path is empty when an installed locale was found or no folder could be made; then
        // there is nothing to remove.
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
    const char* name() const { return name_; }

private:
    // Null when no locale with ',' was found or made, so users must check name() first.
    const char* name_;
    std::string folder_;
    std::optional<ScopedEnvironment> localePath_;
};

TEST(NumberParsing, IndependentOfProcessLocale) {
    const CommaLocale comma;
    const char* name = comma.name();
    ASSERT_NE(name, nullptr) << "no locale with ',' as decimal point, and localedef could not make one";
    // Declared after comma and so destroyed before it: the former locale is back before the folder
    // of the compiled one is removed.
    NumericLocale locale(name);
    ASSERT_TRUE(locale.active());

    float value = 0;
    EXPECT_EQ(tryParseFloat(value, "1.5"), 1);
    EXPECT_FLOAT_EQ(value, 1.5F);
    // The parsers keep to '.' whatever the locale says, so here ',' ends the number and the text
    // is refused.
    EXPECT_EQ(tryParseFloat(value, "2,5"), 0);
    EXPECT_EQ(tryParseFloatPrefix(value, "0.25;", 4), 1);
    EXPECT_FLOAT_EQ(value, 0.25F);
    int number = 0;
    EXPECT_EQ(tryParseInt(number, "-17"), 1);
    EXPECT_EQ(number, -17);

    char output[16];
    // The one function in this test that follows the locale: the same "1.5" comes out with a ','.
    EXPECT_EQ(localizeDecimalPoint("1.5", output, sizeof output), 3);
    EXPECT_STREQ(output, "1,5");
}

// --- number writing ---------------------------------------------------------------------

TEST(IntToText, BasesAndShortBuffers) {
    // A short buffer keeps the last digits and not the first: 12345 in 4 bytes gives "345", and
    // -255 loses its sign. A minus sign is written in base 10 only; other bases show the
    // magnitude, so -5 in base 2 is "101". A base of 1 or 17 gives an empty text. INT_MIN is the
    // hard case, since its magnitude 2^31 doesn't fit in an int.
    struct Case {
        int64_t value;
        int base;
        int size;
        const char* expected;
        // False where the value would be changed by the cast to int, so intToText() is skipped for
        // that row.
        bool fitsInt;
    };
    const Case cases[] = {
        {12345, 10, 4, "345", true},
        {-5, 2, 34, "101", true},
        {0, 10, 1, "", true},
        {0, 10, 2, "0", true},
        {5, 17, 10, "", true},
        {5, 1, 10, "", true},
        {-255, 16, 10, "FF", true},
        {-255, 10, 10, "-255", true},
        {-255, 10, 4, "255", true},
        {48879, 16, 8, "BEEF", true},
        {255, 8, 8, "377", true},
        {INT_MIN, 10, 16, "-2147483648", true},
        {INT_MIN, 2, 34, "10000000000000000000000000000000", true},
        {INT64_MIN, 10, 32, "-9223372036854775808", false},
        {INT64_MIN, 16, 32, "8000000000000000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " base " + std::to_string(c.base) + " size " + std::to_string(c.size));
        Canvas canvas;
        const Canvas before = canvas;
        EXPECT_STREQ(int64ToText(c.value, canvas.bytes, c.base, c.size), c.expected);
        EXPECT_TRUE(canvas.sameFrom(before, c.size));
        if (!c.fitsInt) continue;
        Canvas small;
        EXPECT_STREQ(intToText(static_cast<int>(c.value), small.bytes, c.base, c.size), c.expected);
        EXPECT_TRUE(small.sameFrom(before, c.size));
    }
    for (int size : {0, -1}) {
        Canvas canvas;
        const Canvas before = canvas;
        // Compares addresses, not text: the buffer comes back unwritten and holds no NUL that a
        // text comparison could stop at.
        EXPECT_EQ(intToText(7, canvas.bytes, 10, size), canvas.bytes);
        EXPECT_EQ(int64ToText(7, canvas.bytes, 10, size), canvas.bytes);
        EXPECT_TRUE(canvas.sameFrom(before, 0));
    }
}

// The sizes 21 and 27 are just enough for the longest results: 20 characters for INT64_MIN or
// UINT64_MAX, and 26 with a sign and six commas, plus the NUL. Cuts keep the last digits, and a
// comma never comes first: 1234567 in 5 bytes has room for ",567" but gives "567".
TEST(DecimalWriters, FullRangeAndCuts) {
    struct Case {
        std::function<char*(char*, int)> write;
        int size;
        const char* expected;
    };
    const Case cases[] = {
        {[](char* b, int n) { return int64ToDecimal(INT64_MIN, b, n); }, 21, "-9223372036854775808"},
        {[](char* b, int n) { return int64ToDecimal(INT64_MAX, b, n); }, 21, "9223372036854775807"},
        {[](char* b, int n) { return int64ToDecimal(1234567, b, n); }, 4, "567"},
        {[](char* b, int n) { return int64ToDecimal(0, b, n); }, 21, "0"},
        {[](char* b, int n) { return uint64ToDecimal(UINT64_MAX, b, n); }, 21, "18446744073709551615"},
        {[](char* b, int n) { return uint64ToDecimal(UINT64_MAX, b, n); }, 3, "15"},
        {[](char* b, int n) { return int64ToGroupedText(-1234567, b, n); }, 27, "-1,234,567"},
        {[](char* b, int n) { return int64ToGroupedText(INT64_MIN, b, n); }, 27, "-9,223,372,036,854,775,808"},
        {[](char* b, int n) { return int64ToGroupedText(0, b, n); }, 27, "0"},
        {[](char* b, int n) { return int64ToGroupedText(999, b, n); }, 27, "999"},
        {[](char* b, int n) { return int64ToGroupedText(1000, b, n); }, 27, "1,000"},
        {[](char* b, int n) { return int64ToGroupedText(-100, b, n); }, 27, "-100"},
        {[](char* b, int n) { return int64ToGroupedText(1234567, b, n); }, 6, "4,567"},
        {[](char* b, int n) { return int64ToGroupedText(1234567, b, n); }, 5, "567"},
        {[](char* b, int n) { return int64ToGroupedText(-123, b, n); }, 4, "123"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Canvas canvas;
        const Canvas before = canvas;
        EXPECT_STREQ(c.write(canvas.bytes, c.size), c.expected);
        EXPECT_TRUE(canvas.sameFrom(before, c.size));
    }
}

// The first '.' or ',' becomes the locale's decimal point and later ones stay: "1,5,6" gives
// "1.5,6". The result is the length actually written, so "123,45" in 5 bytes gives "123." and 4.
// The expected texts assume the "C" locale, which NumericLocale puts back after the test that
// switches it.
TEST(LocalizeDecimalPoint, ReplacesFirstPointInCLocale) {
    struct Case {
        const char* text;
        int size;
        int result;
        const char* expected;
    };
    const Case cases[] = {
        {"3,25", 16, 4, "3.25"},  {"1,5,6", 16, 5, "1.5,6"}, {"1.5.6", 16, 5, "1.5.6"}, {"12", 16, 2, "12"},
        {"123,45", 5, 4, "123."}, {"123,45", 3, 2, "12"},    {"", 16, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " size " + std::to_string(c.size));
        Canvas canvas;
        const Canvas before = canvas;
        EXPECT_EQ(localizeDecimalPoint(c.text, canvas.bytes, c.size), c.result);
        EXPECT_STREQ(canvas.bytes, c.expected);
        EXPECT_TRUE(canvas.sameFrom(before, c.size));
    }
}

}  // namespace
}  // namespace text_test
