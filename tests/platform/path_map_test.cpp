/*
 * Checks how drive paths such as C:\x turn into Linux paths below the platform root, and how they
 * are turned back for reporting. Tables of paths and expected results drive the tests. Those that
 * use the root run on a temporary one and ask plat::platformRoot for its resolved name before
 * building expectations. The last test resolves relative paths against a current folder passed in
 * as text, so it needs no root.
 */
#include "platform/path_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "platform/root.h"
#include "tests/support/temp_platform_root.h"

namespace path_map_test {
namespace {

using PathMap = TempPlatformRoot;

TEST_F(PathMap, MapsPathsAtTheBoundary) {
    struct Row {
        const char* path;
        int error;
        std::string expected;  // after the root when it starts with '@'
    };
    // Parent steps stop at the drive's folder. In "C:\Program Files\..\..\..\x" the first step
    // removes "Program Files", the other two find nothing left to remove, and the result is
    // "@/drives/c/x". That keeps a drive path from reaching folders beside the drives, as the
    // "registry" row shows. A closing separator survives the mapping.
    const Row rows[] = {
        {"C:\\x\\y", 0, "@/drives/c/x/y"},
        {"c:/x/y", 0, "@/drives/c/x/y"},
        {"D:\\Data\\a.txt", 0, "@/drives/d/Data/a.txt"},
        {"C:", 0, "@/drives/c"},
        {"C:\\", 0, "@/drives/c/"},
        {"C:name", plat::kErrorBadPathname, ""},
        {"C:\\Program Files\\..\\..\\..\\x", 0, "@/drives/c/x"},
        {"C:\\..\\..\\registry\\hklm.reg", 0, "@/drives/c/registry/hklm.reg"},
        {"C:..\\events", plat::kErrorBadPathname, ""},
        {"C:\\a\\.\\b\\..\\c\\", 0, "@/drives/c/a/c/"},
        {"C:\\a\\..", 0, "@/drives/c/"},
        {"C:/a//b", 0, "@/drives/c/a/b"},
        {"/usr/../etc", 0, "/usr/../etc"},
        {"/usr/share/x", 0, "/usr/share/x"},
        {"\\usr\\share", 0, "/usr/share"},
        {"rel\\a/b", plat::kErrorBadPathname, ""},
        {"back", plat::kErrorBadPathname, ""},
        {".\\x", plat::kErrorBadPathname, ""},
        {"\\\\server\\share", plat::kErrorBadNetPath, ""},
        {"//server/share", plat::kErrorBadNetPath, ""},
        {"\\/server", plat::kErrorBadNetPath, ""},
        {"", plat::kErrorPathNotFound, ""},
        {nullptr, plat::kErrorInvalidParameter, ""},
    };
    for (const Row& row : rows) {
        // A failed call must leave its output alone, and this starting text makes any write to it
        // visible.
        std::string mapped = "untouched";
        const int error = plat::mapPath(row.path, mapped);
        // A std::string cannot be built from null, so the null row needs a label of its own.
        const std::string label = row.path ? row.path : "(null)";
        EXPECT_EQ(error, row.error) << label;
        if (row.error != 0) {
            EXPECT_EQ(mapped, "untouched") << label;
            continue;
        }
        std::string expected = row.expected;
        if (expected[0] == '@') {
            std::string resolved;
            ASSERT_EQ(plat::platformRoot(resolved), 0);
            // Drops the marker: "@/drives/c" becomes the resolved root followed by "/drives/c".
            expected = resolved + expected.substr(1);
        }
        EXPECT_EQ(mapped, expected) << label;
    }
}

TEST_F(PathMap, LinuxAndRelativePathsNeedNoRoot) {
    std::string mapped;
    ASSERT_EQ(plat::mapPath("/etc/hostname", mapped), 0);
    ASSERT_EQ(plat::mapPath("a\\b", mapped), plat::kErrorBadPathname);
    ASSERT_EQ(plat::mapPath("C:a\\b", mapped), plat::kErrorBadPathname);
    // The root is still absent after one Linux path and two refused ones, so none of these calls
    // made it. A step added above that creates the root would defeat this check.
    EXPECT_FALSE(std::filesystem::exists(root()));
}

TEST_F(PathMap, ReportsDriveFoldersInTheSystemsForm) {
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    // A drive folder is a single lower-case letter directly below "drives". "cc" and the capital
    // "C" therefore come back unchanged, while "q" is reported as "Q:" although nothing here
    // creates its folder.
    const struct {
        std::string linuxPath;
        std::string reported;
    } rows[] = {
        {resolved + "/drives/c/Program Files/app.exe", "C:\\Program Files\\app.exe"},
        {resolved + "/drives/c", "C:\\"},
        {resolved + "/drives/c/", "C:\\"},
        {resolved + "/drives/q/x", "Q:\\x"},
        {resolved + "/drives/cc/x", resolved + "/drives/cc/x"},
        {resolved + "/drives/C/x", resolved + "/drives/C/x"},
        {resolved + "/other", resolved + "/other"},
        {"/usr/bin/ls", "/usr/bin/ls"},
    };
    for (const auto& row : rows) EXPECT_EQ(plat::reportedPath(row.linuxPath), row.reported) << row.linuxPath;
}

TEST_F(PathMap, ToldDriveFoldersAndSameFolders) {
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    // The answer is true for a drive's top folder and for the folders above it, up to "/". Dots
    // are resolved first, so "C:\Program Files\.." counts as "C:\".
    const struct {
        std::string path;
        bool holdsDrive;
    } rows[] = {
        {"C:\\", true},
        {"d:", true},
        {resolved + "/drives/c/", true},
        {resolved + "/drives", true},
        {resolved, true},
        {"/", true},
        {resolved + "/drives/c/Program Files", false},
        {"C:\\Program Files\\..", true},
        {"C:\\Program Files", false},
        {resolved + "/registry", false},
        {"\\\\server\\share", false},
    };
    for (const auto& row : rows) EXPECT_EQ(plat::holdsDrive(row.path.c_str()), row.holdsDrive) << row.path;

    // Paths are compared in mapped form: doubled or closing separators, dot steps and the case of
    // the drive letter make no difference, but the case of the names does. A network path has no
    // mapping and equals nothing here.
    EXPECT_TRUE(plat::sameMappedPath("C:\\Program Files\\", (resolved + "/drives/c//Program Files").c_str()));
    EXPECT_TRUE(plat::sameMappedPath("c:/Temp/./x/..", "C:\\Temp"));
    EXPECT_FALSE(plat::sameMappedPath("C:\\Program Files", "C:\\program files"));
    EXPECT_FALSE(plat::sameMappedPath("C:\\Temp", "\\\\server\\Temp"));
}

TEST_F(PathMap, ToldPathsOnTheDrivesThatExist) {
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    // Drive D counts because its folder exists, while Q gets none and is expected to be refused.
    std::filesystem::create_directories(resolved + "/drives/d");
    // A file where a drive's folder would be is no drive.
    std::ofstream(resolved + "/drives/e") << "not a drive";
    // A separator must follow the colon, so "C:" and "C:relative" are refused although "C:\" is
    // accepted.
    const struct {
        const char* path;
        bool onDrive;
    } rows[] = {
        {"C:\\Program Files\\Kavo Demo", true},
        {"c:/x", true},
        {"C:\\", true},
        {"D:\\Data", true},
        {"C:", false},
        {"C:relative", false},
        {"Q:\\nothing", false},
        {"E:\\x", false},
        {"Program Files\\Kavo Demo", false},
        {"\\Program Files", false},
        {"/usr/share", false},
        {"\\\\server\\share", false},
        {"1:\\x", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& row : rows) EXPECT_EQ(plat::isOnDrive(row.path), row.onDrive) << (row.path ? row.path : "(null)");
}

TEST(PathMapFullPath, ResolvesFromTheTextAlone) {
    struct Row {
        const char* path;
        const char* current;
        const char* full;
    };
    // "c:x" continues from "C:\dir" because the drive is the same and gives "C:\dir\x". "D:x"
    // names another drive, so it starts at that drive's top and gives "D:\x". Results on a drive
    // use backslashes, Linux results forward slashes.
    const Row rows[] = {
        {"C:\\a\\..\\b", "/work", "C:\\b"},
        {"C:/a/./b/", "/work", "C:\\a\\b\\"},
        {"C:\\..\\..\\x", "/work", "C:\\x"},
        {"C:", "/work", "C:\\"},
        {"c:x", "C:\\dir", "C:\\dir\\x"},
        {"D:x", "C:\\dir", "D:\\x"},
        {"x\\y", "C:\\dir", "C:\\dir\\x\\y"},
        {"..\\y", "C:\\dir\\sub", "C:\\dir\\y"},
        {"x/y", "/home/me", "/home/me/x/y"},
        {"/a/../../b", "/home/me", "/b"},
        {"\\usr\\\\lib\\.", "/home/me", "/usr/lib"},
        {"f.txt", "/", "/f.txt"},
    };
    for (const Row& row : rows) {
        std::string full;
        ASSERT_EQ(plat::fullPath(row.path, row.current, full), 0) << row.path;
        EXPECT_EQ(full, row.full) << row.path << " from " << row.current;
    }
    std::string full;
    EXPECT_EQ(plat::fullPath("\\\\srv\\x", "/", full), plat::kErrorBadNetPath);
    EXPECT_EQ(plat::fullPath("", "/", full), plat::kErrorPathNotFound);
}

}  // namespace
}  // namespace path_map_test
