/*
 * Checks how the platform's file service removes, searches and opens folders, with symbolic links
 * as the main edge case. Each test builds a small tree under work(), calls the service by path or
 * through an open folder, and compares the error codes and attributes it returns, mostly followed
 * by a look at what is left on disk. The two ways of listing differ: a search by path gives a link
 * its target's kind plus the link mark, while an open folder's listing gives the link mark alone.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace folder_removal_test {
namespace {

namespace fs = std::filesystem;

// Asks for the current platform on every call, so no reference is kept from one test to the next.
plat::Files& machineFiles() { return plat::current().files(); }

class FolderRemoval : public TempPlatformRoot {};

TEST_F(FolderRemoval, RemovesOnlyAnEmptyFolder) {
    fs::create_directories(work() + "/full/child");
    writeFile(work() + "/file", "f");
    fs::create_symlink(work() + "/full", work() + "/link");

    // Must run while child is still there, as line by line the tree shrinks below. The backslash
    // also shows that both separators reach the same folder.
    EXPECT_EQ(machineFiles().removeDirectory((work() + "\\full").c_str()), plat::kErrorDirNotEmpty);
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/file").c_str()), plat::kErrorDirectory);
    // The link's target is a folder, yet the link itself is judged and refused like a plain file.
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/link").c_str()), plat::kErrorDirectory);
    // A missing last name and a missing parent give different errors; a file standing where a
    // parent should be counts as a missing parent.
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/missing").c_str()), plat::kErrorFileNotFound);
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/missing/deeper").c_str()), plat::kErrorPathNotFound);
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/file/deeper").c_str()), plat::kErrorPathNotFound);
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/full/child").c_str()), plat::kErrorSuccess);
    EXPECT_FALSE(fs::exists(work() + "/full/child"));
    EXPECT_TRUE(fs::exists(work() + "/file"));
}

TEST_F(FolderRemoval, AFaultReachesTheCaller) {
    fs::create_directories(work() + "/empty");
    // The folder is empty, so the removal would succeed without the fault. EACCES must come back
    // translated, and fired() ties the error to the rmdir call.
    plat::ScopedFault fault(plat::Facility::files, 1, EACCES, "rmdir");
    EXPECT_EQ(machineFiles().removeDirectory((work() + "/empty").c_str()), plat::kErrorAccessDenied);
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
    // Fatal on failure, because the loop below uses search. findFirst already fills found, so the
    // loop stores an entry before asking for the next one.
    ASSERT_EQ(machineFiles().findFirst((work() + "/dir/*").c_str(), found, search), 0);
    do {
        seen[found.name] = found.info.attributes;
    } while (search->findNext(found));

    EXPECT_EQ(seen["folder"], plat::kAttributeDirectory);
    EXPECT_EQ(seen["file"], plat::kAttributeNormal);
    EXPECT_EQ(seen["folder-link"], plat::kAttributeDirectory | plat::kAttributeReparsePoint);
    EXPECT_EQ(seen["file-link"], plat::kAttributeNormal | plat::kAttributeReparsePoint);
    // With no target to take a kind from, a dangling link is reported like a link to a file.
    EXPECT_EQ(seen["dangling"], plat::kAttributeNormal | plat::kAttributeReparsePoint);
}

TEST_F(FolderRemoval, AnOpenFolderIsWorkedOnWithoutFollowingLinks) {
    fs::create_directories(work() + "/dir/folder/inner");
    fs::create_directories(work() + "/outside");
    writeFile(work() + "/dir/file.log", "f");
    writeFile(work() + "/outside/kept.log", "k");
    fs::create_directory_symlink(work() + "/outside", work() + "/dir/folder-link");
    fs::create_symlink(work() + "/outside/kept.log", work() + "/dir/file-link.log");

    // folder stays open on dir for the whole test; opened takes the refused opens and, at the end,
    // the inner folder.
    std::unique_ptr<plat::Folder> folder;
    std::unique_ptr<plat::Folder> opened;
    EXPECT_EQ(machineFiles().openFolder((work() + "/dir/folder-link").c_str(), opened), plat::kErrorDirectory);
    EXPECT_EQ(machineFiles().openFolder((work() + "/dir/file.log").c_str(), opened), plat::kErrorDirectory);
    EXPECT_EQ(machineFiles().openFolder((work() + "/missing").c_str(), opened), plat::kErrorFileNotFound);
    ASSERT_EQ(machineFiles().openFolder((work() + "\\dir").c_str(), folder), 0);

    std::vector<plat::FoundFile> entries;
    ASSERT_EQ(folder->list("*", entries), 0);
    std::map<std::string, uint32_t> seen;
    for (const plat::FoundFile& entry : entries) seen[entry.name] = entry.info.attributes;
    // Comparing the whole map also proves that nothing else is listed, such as the dot entries.
    const std::map<std::string, uint32_t> expected = {{"file-link.log", plat::kAttributeReparsePoint},
                                                      {"file.log", plat::kAttributeNormal},
                                                      {"folder", plat::kAttributeDirectory},
                                                      {"folder-link", plat::kAttributeReparsePoint}};
    EXPECT_EQ(seen, expected);
    // The pattern ignores case and matches file.log and file-link.log. The vector held four
    // entries before, so a size of 2 also shows that list replaces its contents.
    ASSERT_EQ(folder->list("*.LOG", entries), 0);
    EXPECT_EQ(entries.size(), 2u);

    EXPECT_EQ(folder->openFolder("folder-link", opened), plat::kErrorDirectory);
    EXPECT_EQ(folder->openFolder("file.log", opened), plat::kErrorDirectory);
    EXPECT_EQ(folder->removeFolder("folder-link"), plat::kErrorDirectory);
    EXPECT_EQ(folder->removeFolder("folder"), plat::kErrorDirNotEmpty);
    EXPECT_EQ(folder->deleteFile("folder"), plat::kErrorAccessDenied);
    EXPECT_EQ(folder->deleteFile("file-link.log"), 0);
    // A link to a folder goes through deleteFile, not removeFolder, and only the link is removed.
    EXPECT_EQ(folder->deleteFile("folder-link"), 0);
    EXPECT_EQ(folder->deleteFile("file-link.log"), plat::kErrorFileNotFound);
    EXPECT_TRUE(fs::exists(work() + "/outside/kept.log"));

    // A folder renamed while open is still the one worked on.
    ASSERT_EQ(folder->openFolder("folder", opened), 0);
    fs::rename(work() + "/dir/folder", work() + "/dir/moved");
    // The name inner is resolved from the open folder, since the path dir/folder no longer exists
    // after the rename.
    EXPECT_EQ(opened->removeFolder("inner"), 0);
    EXPECT_FALSE(fs::exists(work() + "/dir/moved/inner"));
}

}  // namespace
}  // namespace folder_removal_test
