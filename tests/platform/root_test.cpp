#include "platform/root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/errors.h"
#include "tests/support/temp_platform_root.h"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

using PlatformRoot = TempPlatformRoot;

TEST_F(PlatformRoot, FirstUseSeedsTheFolders) {
    ASSERT_FALSE(fs::exists(root()));
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(resolved, root());
    EXPECT_TRUE(fs::is_directory(root() + "/drives/c/Program Files"));
    EXPECT_TRUE(fs::is_directory(plat::tempFolder(resolved)));
    EXPECT_EQ(modeOf(plat::tempFolder(resolved)), 0700u);
    EXPECT_EQ(plat::driveFolder(resolved, 'D'), root() + "/drives/d");
}

TEST_F(PlatformRoot, FallsBackToTheDataFolders) {
    ScopedEnvironment noRoot("KAVO_PLATFORM_ROOT", nullptr);
    {
        ScopedEnvironment data("XDG_DATA_HOME", (work() + "/data").c_str());
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        EXPECT_EQ(resolved, work() + "/data/kavo-platform");
    }
    ScopedEnvironment relativeData("XDG_DATA_HOME", "relative");
    ScopedEnvironment home("HOME", work().c_str());
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(resolved, work() + "/.local/share/kavo-platform");
    EXPECT_TRUE(fs::is_directory(resolved + "/drives/c/Temp"));
}

TEST_F(PlatformRoot, RelativeRootIsTakenFromTheCurrentFolder) {
    fs::current_path(work());
    ScopedEnvironment relative("KAVO_PLATFORM_ROOT", "here/root");
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(resolved, work() + "/here/root");
}

TEST_F(PlatformRoot, AnExistingTemporaryFolderIsMadePrivate) {
    fs::create_directories(root() + "/drives/c/Temp");
    ::chmod((root() + "/drives/c/Temp").c_str(), 0777);
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(modeOf(root() + "/drives/c/Temp"), 0700u);
}

TEST_F(PlatformRoot, ATemporaryFolderThatIsALinkIsRefused) {
    fs::create_directories(root() + "/drives/c");
    fs::create_directory(work() + "/elsewhere");
    fs::create_directory_symlink(work() + "/elsewhere", root() + "/drives/c/Temp");
    std::string resolved;
    EXPECT_EQ(plat::platformRoot(resolved), plat::kErrorAccessDenied);
}

}  // namespace
