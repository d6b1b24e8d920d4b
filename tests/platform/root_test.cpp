/*
 * Checks how plat::platformRoot chooses the folder that holds the platform's files and how it
 * prepares the folders beneath it. KAVO_PLATFORM_ROOT names the root; without it the choice falls
 * to XDG_DATA_HOME and then to HOME. The cases set the environment and lay out folders before the
 * call, since its outcome depends on what stands at that moment. They then compare the returned
 * code, the resolved path and the modes on disk, and for refusals also the message on standard
 * error.
 */
#include "platform/root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/errors.h"
#include "tests/support/temp_platform_root.h"

namespace root_test {
namespace {

namespace fs = std::filesystem;

// Uses lstat, so a symbolic link would report its own mode and not that of the folder it leads to.
// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits.
mode_t lstatModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

using PlatformRoot = TempPlatformRoot;

TEST_F(PlatformRoot, FirstUseSeedsTheFolders) {
    // If the root stood already, the checks below could pass without the call having made
    // anything.
    ASSERT_FALSE(fs::exists(root()));
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(resolved, root());
    EXPECT_TRUE(fs::is_directory(root() + "/drives/c/Program Files"));
    EXPECT_TRUE(fs::is_directory(plat::tempFolder(resolved)));
    EXPECT_EQ(lstatModeOf(plat::tempFolder(resolved)), 0700u);
    EXPECT_EQ(plat::driveFolder(resolved, 'D'), root() + "/drives/d");
}

TEST_F(PlatformRoot, FallsBackToTheDataFolders) {
    // Lasts to the end of the test, so both resolutions below have to use a fallback.
    ScopedEnvironment noRoot("KAVO_PLATFORM_ROOT", nullptr);
    {
        ScopedEnvironment data("XDG_DATA_HOME", (work() + "/data").c_str());
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        EXPECT_EQ(resolved, work() + "/data/kavo-platform");
    }
    // A relative XDG_DATA_HOME is passed over, so the root comes from HOME with .local/share
    // added, not from a folder called relative.
    ScopedEnvironment relativeData("XDG_DATA_HOME", "relative");
    ScopedEnvironment home("HOME", work().c_str());
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(resolved, work() + "/.local/share/kavo-platform");
    EXPECT_TRUE(fs::is_directory(resolved + "/drives/c/Temp"));
}

// Once, from the folder the process is in then: the variable, which child
// processes inherit, names the root from anywhere afterwards.
TEST_F(PlatformRoot, RelativeRootIsTakenFromTheCurrentFolderOnce) {
    // The current folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const fs::path started = fs::current_path();
    fs::create_directory(work() + "/elsewhere");
    fs::current_path(work());
    ScopedEnvironment relative("KAVO_PLATFORM_ROOT", "here/root");
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(resolved, work() + "/here/root");
    EXPECT_STREQ(std::getenv("KAVO_PLATFORM_ROOT"), resolved.c_str());
    // Were the variable still "here/root", the second call would resolve to elsewhere/here/root
    // and make folders there.
    fs::current_path(work() + "/elsewhere");
    std::string again;
    EXPECT_EQ(plat::platformRoot(again), 0);
    EXPECT_EQ(again, resolved);
    EXPECT_FALSE(fs::exists(work() + "/elsewhere/here"));
    fs::current_path(started);
}

TEST_F(PlatformRoot, AnExistingTemporaryFolderIsMadePrivate) {
    // The umask limits the mode of a newly made folder, so chmod sets 0777 explicitly afterwards.
    fs::create_directories(root() + "/drives/c/Temp");
    ::chmod((root() + "/drives/c/Temp").c_str(), 0777);
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    EXPECT_EQ(lstatModeOf(root() + "/drives/c/Temp"), 0700u);
}

TEST_F(PlatformRoot, ATemporaryFolderThatIsALinkIsRefused) {
    fs::create_directories(root() + "/drives/c");
    fs::create_directory(work() + "/elsewhere");
    // The link leads to a folder that exists, so the refusal comes from the link itself and not
    // from a missing target.
    fs::create_directory_symlink(work() + "/elsewhere", root() + "/drives/c/Temp");
    std::string resolved;
    EXPECT_EQ(plat::platformRoot(resolved), plat::kErrorAccessDenied);
}

TEST_F(PlatformRoot, TheRootAndStoreFoldersAreMadeWritableByThisUserAlone) {
    // The empty name stands for the root itself. Going from 0777 to 0755 takes the write bits from
    // group and others but leaves them reading, unlike the Temp folder, which ends at 0700.
    for (const char* folder : {"", "/registry", "/events"}) {
        fs::create_directories(root() + folder);
        ::chmod((root() + folder).c_str(), 0777);
    }
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    for (const char* folder : {"", "/registry", "/events"}) EXPECT_EQ(lstatModeOf(root() + folder), 0755u) << folder;
}

// A folder that another user can fill may hold planted registry commands or
// event signals: the platform refuses it, names it on standard error and
// leaves it as it was.
class RefusedPlatformFolder : public TempPlatformRoot {
protected:
    // A root of its own for each case, since a root in use stays trusted.
    std::string newRoot() { return work() + "/root" + std::to_string(++roots_); }

    // Platform root root must be refused for folder, and kept (the folder or
    // the one it links to) must stay empty and keep its mode 0777.
    void expectRefused(const std::string& root, const std::string& folder, const std::string& kept) {
        ScopedEnvironment named("KAVO_PLATFORM_ROOT", root.c_str());
        testing::internal::CaptureStderr();
        std::string resolved;
        EXPECT_EQ(plat::platformRoot(resolved), plat::kErrorAccessDenied) << folder;
        // Ends the capture before the checks run. GoogleTest allows one capture of standard error
        // at a time, and this helper is called repeatedly within a test.
        const std::string message = testing::internal::GetCapturedStderr();
        // The closing quote pins the end of the path, so a message about root1/registry does not
        // pass for one about root1.
        EXPECT_NE(message.find("ERROR: the platform folder \"" + folder + "\""), std::string::npos) << message;
        EXPECT_TRUE(fs::is_empty(kept)) << kept;
        EXPECT_EQ(lstatModeOf(kept), 0777u) << kept;
    }

private:
    int roots_ = 0;
};

TEST_F(RefusedPlatformFolder, AStoreFolderThatIsALink) {
    for (const char* store : {"/registry", "/events"}) {
        const std::string root = newRoot();
        // The planted folder belongs to this same user, so only its being reached through a link
        // can cause the refusal.
        const std::string planted = root + "-planted";
        fs::create_directories(root);
        fs::create_directory(planted);
        ::chmod(planted.c_str(), 0777);
        fs::create_directory_symlink(planted, root + store);
        expectRefused(root, root + store, planted);
    }
}

TEST_F(RefusedPlatformFolder, AnotherUsersRootOrStoreFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
    const uid_t nobody = 65534;
    for (const char* folder : {"", "/registry", "/events", "/drives/c/Temp"}) {
        const std::string root = newRoot();
        const std::string given = root + folder;
        fs::create_directories(given);
        // A folder of this user's with mode 0777 would be tightened and accepted; given to another
        // user, it must be refused with the mode still 0777.
        ASSERT_EQ(::chown(given.c_str(), nobody, nobody), 0);
        ::chmod(given.c_str(), 0777);
        expectRefused(root, given, given);
    }
}

}  // namespace
}  // namespace root_test
