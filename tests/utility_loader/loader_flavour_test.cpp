/*
 * Works on real files in a temporary folder to check that backslashes and drive letters stay plain
 * name characters when files are listed, opened and created. Both tests build paths from work()
 * and compare the library's answers with the disk. The fixture adds a teardown check that root()
 * does not exist.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "tests/support/temp_platform_root.h"
#include "utility/file_list.h"
#include "utility/files.h"

// The cache loader's flavour of the utility library: PFileList, isDirectory,
// createDirectoryTree and fopenUtf8 take native Linux paths as they are.

namespace loader_flavour_test {
namespace {

namespace fs = std::filesystem;

class LoaderFlavour : public TempPlatformRoot {
protected:
    void TearDown() override {
        EXPECT_FALSE(fs::exists(root())) << "the loader's flavour needs no platform root";
        TempPlatformRoot::TearDown();
    }
};

TEST_F(LoaderFlavour, BackslashIsAnOrdinaryCharacter) {
    const std::string folder = work() + "/back\\slash";
    fs::create_directory(folder);
    writeFile(folder + "/a\\b.TXT", "frame");
    writeFile(folder + "/c.txt", "");
    writeFile(folder + "/d.dat", "");

    // The lower-case pattern must also find a\b.TXT, so case is ignored, while d.dat stays out.
    // Collecting into a set leaves the listing order open.
    PFileList list((folder + "/*.txt").c_str());
    std::set<std::string> items;
    for (const char* item = list.next(); item != nullptr; item = list.next()) items.insert(item);
    EXPECT_EQ(items, (std::set<std::string>{folder + "/a\\b.TXT", folder + "/c.txt"}));
    // A '\' does not end the folder part of a native pattern.
    PFileList inName((folder + "/a\\*").c_str());
    ASSERT_EQ(inName.getCount(), 1);
    EXPECT_EQ(std::string(inName.getItem(0)), folder + "/a\\b.TXT");

    FILE* stream = KUtils::fopenUtf8((folder + "/a\\b.TXT").c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    char bytes[8] = {};
    // The zeroed 8-byte buffer outlasts the 5 bytes read, so the comparison below finds a NUL.
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, stream), 5u);
    EXPECT_STREQ(bytes, "frame");
    std::fclose(stream);

    stream = KUtils::fopenUtf8((folder + "/new\\file").c_str(), "wt");
    ASSERT_NE(stream, nullptr);
    std::fputs("x\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    // Mode "t" turns each \n into \r\n, so the 2 characters put in come back as 3 bytes.
    EXPECT_EQ(readFile(folder + "/new\\file"), "x\r\n");
    EXPECT_EQ(KUtils::fopenUtf8(nullptr, "r"), nullptr);
}

TEST_F(LoaderFlavour, FoldersAreNative) {
    EXPECT_EQ(KUtils::isDirectory(work().c_str()), 1);
    // What follows the last '/' counts as a file name and is not created; "C:/x/" below ends in
    // '/', so x becomes a folder.
    ASSERT_EQ(KUtils::createDirectoryTree((work() + "/p\\q/r/file").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(work() + "/p\\q/r"));
    EXPECT_FALSE(fs::exists(work() + "/p\\q/r/file"));
    EXPECT_EQ(KUtils::isDirectory((work() + "/p\\q").c_str()), 1);
    // With no '/' before it, \p\q only lengthens the work folder's own name, and no such folder
    // exists.
    EXPECT_EQ(KUtils::isDirectory((work() + "\\p\\q").c_str()), 0);

    // Drive letters mean nothing here: "C:" is a folder name like any other.
    fs::current_path(work());
    ASSERT_EQ(KUtils::createDirectoryTree("C:/x/"), 1);
    EXPECT_TRUE(fs::is_directory(work() + "/C:/x"));
    PFileList drives("C:*");
    ASSERT_EQ(drives.getCount(), 1);
    EXPECT_STREQ(drives.getItem(0), "C:");
}

}  // namespace
}  // namespace loader_flavour_test
