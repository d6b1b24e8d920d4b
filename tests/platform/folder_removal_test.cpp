#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

plat::Files& files() { return plat::current().files(); }

class FolderRemoval : public TempPlatformRoot {};

TEST_F(FolderRemoval, RemovesOnlyAnEmptyFolder) {
    fs::create_directories(work() + "/full/child");
    writeFile(work() + "/file", "f");
    fs::create_symlink(work() + "/full", work() + "/link");

    EXPECT_EQ(files().removeDirectory((work() + "\\full").c_str()), plat::kErrorDirNotEmpty);
    EXPECT_EQ(files().removeDirectory((work() + "/file").c_str()), plat::kErrorDirectory);
    EXPECT_EQ(files().removeDirectory((work() + "/link").c_str()), plat::kErrorDirectory);
    EXPECT_EQ(files().removeDirectory((work() + "/missing").c_str()), plat::kErrorFileNotFound);
    EXPECT_EQ(files().removeDirectory((work() + "/missing/deeper").c_str()), plat::kErrorPathNotFound);
    EXPECT_EQ(files().removeDirectory((work() + "/file/deeper").c_str()), plat::kErrorPathNotFound);
    EXPECT_EQ(files().removeDirectory((work() + "/full/child").c_str()), plat::kErrorSuccess);
    EXPECT_FALSE(fs::exists(work() + "/full/child"));
    EXPECT_TRUE(fs::exists(work() + "/file"));
}

TEST_F(FolderRemoval, AFaultReachesTheCaller) {
    fs::create_directories(work() + "/empty");
    plat::ScopedFault fault(plat::Facility::files, 1, EACCES, "rmdir");
    EXPECT_EQ(files().removeDirectory((work() + "/empty").c_str()), plat::kErrorAccessDenied);
    EXPECT_TRUE(fault.fired());
    EXPECT_TRUE(fs::exists(work() + "/empty"));
}

TEST_F(FolderRemoval, SearchesMarkSymbolicLinks) {
    fs::create_directories(work() + "/dir/folder");
    writeFile(work() + "/dir/file", "f");
    fs::create_directory_symlink(work() + "/dir/folder", work() + "/dir/folder-link");
    fs::create_symlink(work() + "/dir/file", work() + "/dir/file-link");
    fs::create_symlink(work() + "/nowhere", work() + "/dir/dangling");

    std::map<std::string, uint32_t> seen;
    plat::FoundFile found;
    std::unique_ptr<plat::FileSearch> search;
    ASSERT_EQ(files().findFirst((work() + "/dir/*").c_str(), found, search), 0);
    do {
        seen[found.name] = found.info.attributes;
    } while (search->findNext(found));

    EXPECT_EQ(seen["folder"], plat::kAttributeDirectory);
    EXPECT_EQ(seen["file"], plat::kAttributeNormal);
    EXPECT_EQ(seen["folder-link"], plat::kAttributeDirectory | plat::kAttributeReparsePoint);
    EXPECT_EQ(seen["file-link"], plat::kAttributeNormal | plat::kAttributeReparsePoint);
    EXPECT_EQ(seen["dangling"], plat::kAttributeNormal | plat::kAttributeReparsePoint);
}

}  // namespace
