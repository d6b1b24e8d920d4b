/*
 * Checks how file patterns and path lists are turned into items that a caller walks one at a time.
 * The fixture fills a folder on an emulated drive C, and the listing tests run patterns over it
 * through PFileList, comparing the collected names as sets. The PPathList tests need no files:
 * they hand over semicolon-separated text and step through it until null comes back. Both classes
 * keep a cursor between calls, so the order of the calls within a test matters.
 */
#include "utility/file_list.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/support/temp_platform_root.h"
#include "utility/files.h"
#include "utility/path_list.h"

namespace file_list_test {
namespace {

namespace fs = std::filesystem;

// Collects into a set because the order of a folder's entries is not fixed. A set also hides
// duplicates, so tests that care about the number check getCount as well.
std::set<std::string> listedPaths(const PFileList& list) {
    std::set<std::string> items;
    for (int i = 0; i < list.getCount(); ++i) items.insert(list.getItem(i));
    return items;
}

class FileListing : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // The trailing separator makes sub.txt a folder, so the *.txt rows show that folders are
        // listed like files. This call also creates x, which the files below need.
        ASSERT_EQ(KUtils::createDirectoryTree("C:\\x\\sub.txt\\"), 1);
        const std::string folder = root() + "/drives/c/x/";
        // "..hidden.txt" appears in no expected set although it fits *.txt, while ".profile.txt"
        // with its single dot is listed.
        for (const char* name : {"one.txt", "Two.TXT", "three.dat", "..hidden.txt", ".profile.txt"})
            writeFile(folder + name, "");
    }
};

TEST_F(FileListing, ListsMatchesWithThePatternsFolder) {
    const struct {
        const char* pattern;
        std::set<std::string> items;
    } rows[] = {
        {"C:\\x\\*.txt", {"C:\\x\\one.txt", "C:\\x\\Two.TXT", "C:\\x\\sub.txt", "C:\\x\\.profile.txt"}},
        {"C:/x/*.TXT", {"C:/x/one.txt", "C:/x/Two.TXT", "C:/x/sub.txt", "C:/x/.profile.txt"}},
        {"C:\\x\\t*", {"C:\\x\\Two.TXT", "C:\\x\\three.dat"}},
        {"C:\\x\\*", {"C:\\x\\one.txt", "C:\\x\\Two.TXT", "C:\\x\\three.dat", "C:\\x\\sub.txt", "C:\\x\\.profile.txt"}},
        {"C:\\x\\one.txt", {"C:\\x\\one.txt"}},
    };
    for (const auto& row : rows) {
        PFileList list(row.pattern);
        EXPECT_EQ(listedPaths(list), row.items) << row.pattern;
    }
}

// The current folder is no place a pattern names.
TEST_F(FileListing, RelativePatternsListNothing) {
    // This folder holds three.dat, so an empty result comes from the pattern lacking a rooted
    // folder and not from a lack of matches.
    fs::current_path(root() + "/drives/c/x");
    for (const char* pattern : {"*.dat", "C:*.dat"}) {
        PFileList list;
        EXPECT_EQ(list.fill(pattern), 0) << pattern;
        EXPECT_TRUE(list.isEmpty()) << pattern;
    }
}

TEST_F(FileListing, FillReplacesAndFailuresLeaveNoStaleNames) {
    PFileList list;
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.list("C:\\x\\*.dat"), 1);
    EXPECT_EQ(list.list("C:\\x\\*.none"), 0);
    EXPECT_EQ(list.getCount(), 1);  // list keeps the earlier names
    EXPECT_EQ(list.fill("C:\\x\\*.none"), 0);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(list.fill("C:\\nowhere\\*"), 0);
    EXPECT_EQ(list.fill(nullptr), 0);
    EXPECT_EQ(list.fill("C:\\x\\o*"), 1);
    EXPECT_EQ(listedPaths(list), std::set<std::string>{"C:\\x\\one.txt"});
    // The result is a success flag and not a count: two names match here, yet fill returns 1.
    EXPECT_EQ(list.fill("C:\\x\\t*"), 1);
    EXPECT_EQ(list.getCount(), 2);
}

TEST_F(FileListing, CursorAndItems) {
    PFileList list("C:\\x\\t*");
    // Stops the test on a wrong count, since building a std::string from the null that next
    // returns at the end is undefined.
    ASSERT_EQ(list.getCount(), 2);
    const std::string first = list.next();
    const std::string second = list.next();
    EXPECT_EQ(list.next(), nullptr);
    EXPECT_EQ(std::set<std::string>({first, second}), listedPaths(list));
    list.rewind();
    EXPECT_EQ(list.next(), first);
    EXPECT_EQ(list.getItem(-1), nullptr);
    EXPECT_EQ(list.getItem(2), nullptr);
    list.clear();
    EXPECT_EQ(list.getCount(), 0);
    EXPECT_EQ(list.next(), nullptr);
}

// An item followed by a separator needs at least two characters, while the last item may be
// shorter. In "a;bc;;de" the "a" and the empty item are dropped, but in "ab;c" the final "c"
// stays.
TEST(PathListing, SkipsShortItemsBeforeSeparators) {
    const struct {
        const char* text;
        std::vector<std::string> items;
    } rows[] = {
        {"a;bc;;de", {"bc", "de"}},
        {"x", {"x"}},
        {"ab;c", {"ab", "c"}},
        {"ab;", {"ab"}},
        {";;;", {}},
        {"", {}},
        {" a ; b", {" a ", " b"}},
        {"C:\\plugins;/usr/lib/kavo", {"C:\\plugins", "/usr/lib/kavo"}},
    };
    for (const auto& row : rows) {
        PPathList list;
        std::vector<std::string> items;
        for (const char* item = list.first(row.text); item != nullptr; item = list.next()) items.push_back(item);
        EXPECT_EQ(items, row.items) << row.text;
        EXPECT_EQ(list.next(), nullptr) << row.text;
    }
    PPathList list;
    EXPECT_EQ(list.first(nullptr), nullptr);
    EXPECT_EQ(list.next(), nullptr);
}

// An item is cut to 1023 characters and its remainder is skipped, so the next call returns "next"
// and not the other 477 characters.
TEST(PathListing, LongItemsAndListsAreCut) {
    const std::string longItem(1500, 'p');
    const std::string text = longItem + ";next";
    PPathList list;
    EXPECT_EQ(list.setText(text.c_str()), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(list.next()), longItem.substr(0, 1023));
    EXPECT_STREQ(list.next(), "next");

    std::string huge(51195, 'h');
    // The text is kept up to 51200 characters: 51195 letters and the separator make 51196, which
    // leaves room for the four of "tail".
    huge += ";tail-beyond-the-limit";
    EXPECT_EQ(list.setText(huge.c_str()), 51200);
    EXPECT_EQ(std::string(list.next()), std::string(1023, 'h'));
    EXPECT_STREQ(list.next(), "tail");
    EXPECT_EQ(list.next(), nullptr);
}

}  // namespace
}  // namespace file_list_test
