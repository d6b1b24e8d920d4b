/*
 * Pins down the results of the KUtils path functions with tables of literal paths, one table per
 * test. Functions that edit in place get a copy of the row's path in a fresh 64-byte stack buffer,
 * while those that return a CharString are compared through shown(), so a null result and an empty
 * one count as different answers. Tests that take a size also try a buffer too small for the
 * result, or one without a terminator. Each check prints the row's path, since one loop runs all
 * rows and the failing line alone would not tell them apart.
 */
#include "utility/paths.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace paths_test {
namespace {

// A null handle reads as "(null)", so tables can tell it from "".
std::string shown(const CharString& text) { return text.isNull() ? "(null)" : text.c_str(); }

TEST(PathTests, AbsoluteAndRelative) {
    // Only a drive, ':' and a separator name one place whatever the current
    // folders are.
    const struct {
        const char* path;
        // Wider than driveAbsolute: "C:x" and "1:\\x" are absolute here but not drive absolute. A
        // server path needs two equal separators, so "\\/s" is not absolute.
        int absolute;
        int driveAbsolute;
    } rows[] = {
        {"C:x", 1, 0},   {"C:\\x", 1, 1}, {"c:/x", 1, 1}, {"C:\\", 1, 1}, {"C:", 1, 0},
        {"\\\\s", 1, 0}, {"//s", 1, 0},   {"\\x", 0, 0},  {"/x", 0, 0},   {"a", 0, 0},
        {"\\/s", 0, 0},  {"1:\\x", 1, 0}, {":\\x", 0, 0}, {"", 0, 0},     {nullptr, 0, 0},
    };
    for (const auto& row : rows) {
        const char* shownPath = row.path ? row.path : "(null)";
        EXPECT_EQ(KUtils::isAbsolutePath(row.path), row.absolute) << shownPath;
        // The two answers are exact complements, so a null or empty path counts as relative.
        EXPECT_EQ(KUtils::isRelativePath(row.path), 1 - row.absolute) << shownPath;
        EXPECT_EQ(KUtils::isDriveAbsolutePath(row.path), row.driveAbsolute) << shownPath;
    }
}

// The return value counts the characters copied from part, not the separator put in between.
// "C:\\dir" has 6 characters: with size 10 there is room for the separator, "fi" and the
// terminator, so the result is 2. With size 8 the separator still fits but nothing of part does,
// and with size 7 the path is left as it was.
TEST(PathTests, JoinPathAppendsInPlace) {
    const struct {
        const char* path;
        const char* part;
        // The size told to joinPath; the real buffer stays at 64, so a small value tests
        // truncation without risking the stack.
        int size;
        // Exactly one separator stands at the seam, whether the path, the part or both bring one.
        // An empty path gets none, so "" and "\\file" give "file" and not a rooted path.
        const char* result;
        int appended;
    } rows[] = {
        {"C:\\dir", "file", 64, "C:\\dir\\file", 4}, {"C:\\dir\\", "\\file", 64, "C:\\dir\\file", 4},
        {"C:/dir/", "/file", 64, "C:/dir/file", 4},  {"", "\\file", 64, "file", 4},
        {"C:\\dir", "", 64, "C:\\dir", 0},           {"C:\\dir", nullptr, 64, "C:\\dir", 0},
        {"C:\\dir", "file", 10, "C:\\dir\\fi", 2},   {"C:\\dir", "file", 7, "C:\\dir", 0},
        {"C:\\dir", "file", 8, "C:\\dir\\", 0},
    };
    for (const auto& row : rows) {
        char buffer[64] = {};
        std::strcpy(buffer, row.path);
        EXPECT_EQ(KUtils::joinPath(buffer, row.part, row.size), row.appended)
            << row.path << " + " << (row.part ? row.part : "(null)");
        EXPECT_STREQ(buffer, row.result) << row.path << " + " << (row.part ? row.part : "(null)") << " in " << row.size;
    }
    // With no terminator inside the given size there is no end to append at, so the call must
    // return 0 and write nothing. The bytes are compared with memcmp because the array is not a C
    // string.
    char unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(KUtils::joinPath(unterminated, "x", sizeof unterminated), 0);
    EXPECT_EQ(std::memcmp(unterminated, "abcd", 4), 0);
}

// A separator of either kind at the end is enough, and an empty path stays empty rather than
// turning into a root. "abc" in 4 bytes is already full with its terminator, so it stays
// unchanged.
TEST(PathTests, AppendSeparator) {
    const struct {
        const char* path;
        int size;
        const char* result;
    } rows[] = {
        {"C:\\dir", 64, "C:\\dir\\"}, {"C:\\dir\\", 64, "C:\\dir\\"}, {"a/", 64, "a/"}, {"", 64, ""}, {"abc", 4, "abc"},
    };
    for (const auto& row : rows) {
        char buffer[64] = {};
        std::strcpy(buffer, row.path);
        KUtils::appendSeparator(buffer, row.size);
        EXPECT_STREQ(buffer, row.result) << row.path;
    }
}

TEST(PathTests, CollapseSeparatorsKeepsServersAndUrls) {
    const struct {
        const char* path;
        const char* result;
    } rows[] = {
        {"a\\\\b//c", "a\\b/c"},
        {"a\\/b", "a/b"},
        {"\\\\server\\share", "\\\\server\\share"},
        {"//srv/x", "//srv/x"},
        {"\\\\\\srv\\\\x", "\\\\srv\\x"},
        {"/\\/x", "\\/x"},
        {"\\x", "\\x"},
        {"https://a//b", "https://a/b"},
        {"file:///C:/x", "file:///C:/x"},
        {"see svn+ssh://host//repo", "see svn+ssh://host/repo"},
        {"C://x", "C:/x"},
        {"C:\\\\x", "C:\\x"},
        {"ab:\\\\x", "ab:\\x"},
        {"dir//", "dir/"},
        {"", ""},
    };
    for (const auto& row : rows) {
        char buffer[64];
        std::strcpy(buffer, row.path);
        KUtils::collapseSeparators(buffer);
        EXPECT_STREQ(buffer, row.result) << row.path;
    }
    // Passing null must simply return; there is no result to compare.
    KUtils::collapseSeparators(nullptr);
}

// The first character is never stripped, so "//" ends as "/" with length 1. A drive root gets no
// such protection: "C:\\" becomes "C:".
TEST(PathTests, StripTrailingSeparators) {
    const struct {
        const char* path;
        const char* result;
        int length;
    } rows[] = {
        {"C:\\Temp\\", "C:\\Temp", 7},
        {"C:\\", "C:", 2},
        {"\\", "\\", 1},
        {"a\\/\\", "a", 1},
        {"//", "/", 1},
        {"", "", 0},
    };
    for (const auto& row : rows) {
        char buffer[64];
        std::strcpy(buffer, row.path);
        EXPECT_EQ(KUtils::stripTrailingSeparators(buffer, sizeof buffer), row.length) << row.path;
        EXPECT_STREQ(buffer, row.result) << row.path;
    }
    // Without a terminator within the size, the whole size comes back as the length, although the
    // last two characters are separators.
    char unterminated[3] = {'a', '\\', '\\'};
    EXPECT_EQ(KUtils::stripTrailingSeparators(unterminated, sizeof unterminated), 3);
}

// With dot set, exactly one dot joins name and suffix, so the spare dot of "image..png" is reused.
// Without an extension no dot is added. A dot that opens the whole path starts no extension, but
// one right after a separator does: "dir/.x" gives "dir/_y.x".
TEST(PathTests, InsertBeforeExtension) {
    const struct {
        const char* path;
        const char* suffix;
        bool dot;
        // Counts the terminator: 8 leaves room for the 7 characters of "image_s".
        int size;
        const char* result;
    } rows[] = {
        {"image.png", "_small", false, 64, "image_small.png"},
        {"image.png", "small", true, 64, "image.small.png"},
        {"image..png", "small", true, 64, "image.small.png"},
        {"C:\\a.b\\file", "_x", true, 64, "C:\\a.b\\file_x"},
        {".profile", "_x", true, 64, ".profile_x"},
        {"dir/.x", "_y", false, 64, "dir/_y.x"},
        {"a.tar.gz", "-1", false, 64, "a.tar-1.gz"},
        {"image.png", "_small", false, 8, "image_s"},
        {"image.png", "_small", false, 4, "ima"},
        {nullptr, nullptr, false, 64, ""},
    };
    for (const auto& row : rows) {
        char output[64];
        // The filler makes a result without its terminator fail the comparison, which a zeroed
        // buffer would hide.
        std::memset(output, '#', sizeof output);
        KUtils::insertBeforeExtension(row.path, row.suffix, output, row.size, row.dot);
        EXPECT_STREQ(output, row.result) << (row.path ? row.path : "(null)") << " in " << row.size;
    }
}

// A ".." removes the level before it only if that level has a separator in front. In "C:\\..\\x"
// and "b\\..\\c" the first level therefore stays and just the ".." goes, while leading ".." levels
// are kept. At the end of a path ".." is dropped without its parent, so "C:\\a\\.." gives "C:\\a".
TEST(PathTests, CanonicalPathAndDots) {
    const struct {
        const char* path;
        const char* canonical;
    } rows[] = {
        {"c:/a/./b/../d", "c:\\a\\d"},
        {"//srv/x", "\\\\srv\\x"},
        {"///srv//x", "\\\\srv\\x"},
        {"..\\..\\x", "..\\..\\x"},
        {".\\x", "x"},
        {"b\\..\\c", "b\\c"},
        {"C:\\..\\x", "C:\\x"},
        {"a\\..\\..\\x", "a\\x"},
        {"C:\\a\\b\\..\\..\\x", "C:\\x"},
        {"..\\a\\..\\b", "..\\b"},
        {"C:\\a\\.", "C:\\a"},
        {"C:\\a\\..", "C:\\a"},
        {"a\\.", "a\\."},
        {"C:\\a\\", "C:\\a\\"},
        {"\\a\\..\\x", "\\x"},
        {"a/b\\\\c", "a\\b\\c"},
        {"", "(null)"},
        {nullptr, "(null)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown(KUtils::canonicalPath(row.path)), row.canonical) << (row.path ? row.path : "(null)");
    }
    // resolveDots edits the string it is given: "." goes first, then "y" with its "..", which
    // leaves "x\\z".
    CharString path("x\\.\\y\\..\\z");
    KUtils::resolveDots(path);
    EXPECT_STREQ(path.c_str(), "x\\z");
    CharString none;
    KUtils::resolveDots(none);
    EXPECT_TRUE(none.isNull());
}

// Case, kind of separator and "." levels make no difference. Null equals null but not the empty
// string.
TEST(PathTests, PathsEqual) {
    const struct {
        const char* a;
        const char* b;
        int equal;
    } rows[] = {
        {"C:\\Dir\\File", "c:/dir/./file", 1},
        {"C:\\a", "C:\\b", 0},
        {"C:\\a", "C:\\a\\x", 0},
        {"", "", 1},
        {"", "x", 0},
        {nullptr, nullptr, 1},
        {nullptr, "", 0},
        {"x", nullptr, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KUtils::pathsEqual(row.a, row.b), row.equal)
            << (row.a ? row.a : "(null)") << " vs " << (row.b ? row.b : "(null)");
    }
}

// A name that ends in a dot has an empty extension, one without a dot has a null extension, and a
// dot in a folder name does not count. The parent comes back in canonical form, so "C:/x/./y.txt"
// gives "C:\\x".
TEST(PathTests, PartsOfAPath) {
    const struct {
        const char* path;
        const char* name;
        const char* extension;
        const char* parent;
    } rows[] = {
        {"C:\\a\\c.tar.gz", "c.tar.gz", "gz", "C:\\a"},
        {"C:\\a.b\\c", "c", "(null)", "C:\\a.b"},
        {"C:/x/./y.txt", "y.txt", "txt", "C:\\x"},
        {"file.", "file.", "", "(null)"},
        {"plain", "plain", "(null)", "(null)"},
        {"C:\\dir\\", "", "(null)", "C:\\dir"},
        {"", "(null)", "(null)", "(null)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown(KUtils::getFileName(row.path)), row.name) << row.path;
        EXPECT_EQ(shown(KUtils::getExtension(row.path)), row.extension) << row.path;
        EXPECT_EQ(shown(KUtils::parentDirectory(row.path)), row.parent) << row.path;
    }
    // The result is one past the index of the last backslash: it stands at index 4, so 5 comes
    // back. Forward slashes do not count, and 0 means none was found.
    EXPECT_EQ(KUtils::lastSeparatorPos(CharString("C:\\a\\b")), 5);
    EXPECT_EQ(KUtils::lastSeparatorPos(CharString("a/b")), 0);
    EXPECT_EQ(KUtils::lastSeparatorPos(CharString()), 0);
}

// Separators of both kinds split the path and empty levels are skipped, so a server path starts
// with the server's name. The dot queries match whole levels: "...", ".x" and "..y" are ordinary
// names.
TEST(PathTests, LevelsOfAPath) {
    const struct {
        const char* path;
        std::vector<std::string_view> levels;
        bool holdsDot;
        bool holdsDotDot;
    } rows[] = {
        {"C:\\a\\b", {"C:", "a", "b"}, false, false},
        {"C:/a\\\\.\\", {"C:", "a", "."}, true, false},
        {"\\\\server\\..\\x", {"server", "..", "x"}, false, true},
        {"C:\\...\\.x\\..y", {"C:", "...", ".x", "..y"}, false, false},
        {"..", {".."}, false, true},
        {"\\/", {}, false, false},
        {"", {}, false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(KUtils::pathLevels(row.path), row.levels) << row.path;
        EXPECT_EQ(KUtils::holdsPathLevel(row.path, "."), row.holdsDot) << row.path;
        EXPECT_EQ(KUtils::holdsPathLevel(row.path, ".."), row.holdsDotDot) << row.path;
    }
}

// A drive or server path as the second part replaces the base, but a single leading separator does
// not: "\\x" still lands under the base. The result is canonical, and null only when both parts
// are.
TEST(PathTests, JoinPaths) {
    const struct {
        const char* base;
        const char* relative;
        const char* joined;
    } rows[] = {
        {"C:\\base", "sub\\file", "C:\\base\\sub\\file"},
        {"C:\\base\\", "sub", "C:\\base\\sub"},
        {"C:\\", "x", "C:\\x"},
        {"C:\\base", "\\x", "C:\\base\\x"},
        {"C:\\base\\dir", "..\\x", "C:\\base\\x"},
        {"C:\\base", "D:\\other", "D:\\other"},
        {"C:\\base", "//srv/x", "\\\\srv\\x"},
        {"", "a/b", "a\\b"},
        {nullptr, "a", "a"},
        {"C:/base/", "", "C:\\base\\"},
        {"C:\\base", nullptr, "C:\\base"},
        {nullptr, nullptr, "(null)"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(shown(KUtils::joinPaths(row.base, row.relative)), row.joined)
            << (row.base ? row.base : "(null)") << " + " << (row.relative ? row.relative : "(null)");
    }
}

}  // namespace
}  // namespace paths_test
