#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "operations/undo/held_folders.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace held_folders_test {
namespace {

namespace fs = std::filesystem;

// C:\Kavo with files in two folders, a link to a folder outside the drive and
// a link to a file there, whose targets no deletion may reach.
class HeldFoldersTest : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        for (const char* folder : {"C:\\Kavo\\a", "C:\\Kavo\\b"}) fs::create_directories(onDriveC(folder));
        for (const char* file : {"C:\\Kavo\\a\\one.txt", "C:\\Kavo\\a\\two.txt", "C:\\Kavo\\a\\three.txt",
                                 "C:\\Kavo\\b\\one.txt", "C:\\Kavo\\top.txt"})
            writeFile(onDriveC(file), file);
        fs::create_directories(outside());
        writeFile(outside() + "/one.txt", "outside");
        fs::create_directory_symlink(outside(), onDriveC("C:\\Kavo\\link"));
        fs::create_symlink(outside() + "/one.txt", onDriveC("C:\\Kavo\\a\\file-link.txt"));
    }

    std::string outside() const { return work() + "/outside"; }

    // The files and folders below C:\Kavo, links as links.
    std::vector<std::string> kavoEntries() const {
        std::vector<std::string> entries;
        for (const auto& entry : fs::recursive_directory_iterator(onDriveC("C:\\Kavo\\")))
            entries.push_back(entry.path().lexically_relative(onDriveC("C:\\Kavo\\")).string());
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    HeldFolders held;
};

struct DeletionCase {
    const char* path;
    int error;
};

// Each path is deleted as a walk from the top for it alone deletes it, also
// after its folder is held: the same error and the same entries left.
TEST_F(HeldFoldersTest, EachDeletionIsTheOneAWalkForItMakes) {
    const DeletionCase cases[] = {
        {"C:\\Kavo\\a\\one.txt", 0},
        {"C:\\Kavo\\a\\one.txt", plat::kErrorFileNotFound},
        {"C:\\Kavo\\a\\two.txt", 0},
        {"C:/Kavo/a/three.txt", 0},
        {"C:\\Kavo\\a\\file-link.txt", 0},
        {"C:\\Kavo\\a\\.", plat::kErrorAccessDenied},
        {"C:\\Kavo\\a\\", plat::kErrorAccessDenied},
        {"C:\\Kavo\\a", plat::kErrorAccessDenied},
        {"C:\\Kavo\\b\\missing.txt", plat::kErrorFileNotFound},
        {"C:\\Kavo\\missing\\one.txt", plat::kErrorPathNotFound},
        {"C:\\Kavo\\top.txt\\one.txt", plat::kErrorPathNotFound},
        {"C:\\Kavo\\link\\one.txt", plat::kErrorStoppedOnSymlink},
        {"C:\\Kavo\\b\\..\\a\\two.txt", plat::kErrorFileNotFound},
        {"C:\\Kavo\\b\\one.txt", 0},
        {"C:\\Kavo\\top.txt", 0},
    };
    const fs::path walked = work() + "/walked";
    fs::copy(root(), walked, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (const DeletionCase& entry : cases) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(held.deleteFile(entry.path), entry.error);
    }
    const std::vector<std::string> heldLeft = kavoEntries();
    fs::remove_all(root());
    fs::rename(walked, root());
    for (const DeletionCase& entry : cases) {
        SCOPED_TRACE(entry.path);
        EXPECT_EQ(DeleteFileWithoutLinks(entry.path), entry.error);
    }
    EXPECT_EQ(heldLeft, kavoEntries());
    EXPECT_EQ(heldLeft, (std::vector<std::string>{"a", "b", "link"}));
    EXPECT_EQ(readFile(outside() + "/one.txt"), "outside");
}

// Each open gives what a walk for that path alone gives, also after its
// folder is held: the same error, or the file's bytes.
TEST_F(HeldFoldersTest, EachOpenIsTheOneAWalkForItMakes) {
    const auto walkAndOpen = [](const char* path, std::unique_ptr<plat::File>& file) {
        std::unique_ptr<plat::Folder> folder;
        std::string name;
        if (const int error = plat::current().files().openFolderOf(path, folder, name)) return error;
        return folder->openFile(name.c_str(), file);
    };
    const auto contents = [](plat::File& file) {
        char bytes[64] = {};
        uint32_t got = 0;
        return file.read(bytes, sizeof bytes, got) == 0 ? std::string(bytes, got) : std::string("(unread)");
    };
    for (const char* path :
         {"C:\\Kavo\\a\\one.txt", "C:\\Kavo\\a\\two.txt", "C:/Kavo/a/three.txt", "C:\\Kavo\\a\\file-link.txt",
          "C:\\Kavo\\a\\missing.txt", "C:\\Kavo\\a", "C:\\Kavo\\missing\\one.txt", "C:\\Kavo\\link\\one.txt",
          "C:\\Kavo\\b\\one.txt", "C:\\Kavo\\top.txt"}) {
        SCOPED_TRACE(path);
        std::unique_ptr<plat::File> viaHeld;
        std::unique_ptr<plat::File> viaWalk;
        const int heldError = held.openFile(path, viaHeld);
        EXPECT_EQ(heldError, walkAndOpen(path, viaWalk));
        if (heldError == 0) EXPECT_EQ(contents(*viaHeld), contents(*viaWalk));
    }
    EXPECT_EQ(readFile(outside() + "/one.txt"), "outside");
}

// A pass that makes no folders takes one found missing as missing for all
// its files; any other holder walks to it again.
TEST_F(HeldFoldersTest, AMissingFolderStaysMissingOnlyWhenAsked) {
    HeldFolders missingStays(true);
    std::unique_ptr<plat::File> file;
    EXPECT_EQ(missingStays.openFile("C:\\Kavo\\later\\one.txt", file), plat::kErrorPathNotFound);
    EXPECT_EQ(held.openFile("C:\\Kavo\\later\\one.txt", file), plat::kErrorPathNotFound);
    fs::create_directories(onDriveC("C:\\Kavo\\later"));
    writeFile(onDriveC("C:\\Kavo\\later\\one.txt"), "later");
    {
        const plat::ScopedFault counting(plat::Facility::files, INT_MAX, EIO, "openat");
        EXPECT_EQ(missingStays.openFile("C:\\Kavo\\later\\one.txt", file), plat::kErrorPathNotFound);
        EXPECT_EQ(counting.calls(), 0) << "not walked to again";
    }
    EXPECT_EQ(held.openFile("C:\\Kavo\\later\\one.txt", file), 0);
}

TEST_F(HeldFoldersTest, AFolderIsWalkedToOnceForAllItsFiles) {
    int walkForOne = 0;
    {
        const plat::ScopedFault counting(plat::Facility::files, INT_MAX, EIO, "openat");
        ASSERT_EQ(held.deleteFile("C:\\Kavo\\a\\one.txt"), 0);
        walkForOne = counting.calls();
    }
    EXPECT_GT(walkForOne, 0);
    const plat::ScopedFault counting(plat::Facility::files, INT_MAX, EIO, "openat");
    EXPECT_EQ(held.deleteFile("C:\\Kavo\\a\\two.txt"), 0);
    EXPECT_EQ(held.deleteFile("C:\\Kavo\\a\\three.txt"), 0);
    EXPECT_EQ(held.deleteFile("C:\\Kavo\\b\\one.txt"), 0);
    EXPECT_EQ(counting.calls(), walkForOne) << "only C:\\Kavo\\b is walked to";
}

// A folder the platform fails to reach is not held: its next file is walked
// to anew.
TEST_F(HeldFoldersTest, AFailedWalkIsMadeAgainForTheNextFile) {
    {
        const plat::ScopedFault fault(plat::Facility::files, 2, EMFILE, "openat");
        EXPECT_EQ(held.deleteFile("C:\\Kavo\\a\\one.txt"), plat::kErrorTooManyOpenFiles);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(held.deleteFile("C:\\Kavo\\a\\one.txt"), 0);
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\a\\one.txt")));
}

// A process out of descriptors lets its held folders go rather than fail.
TEST_F(HeldFoldersTest, HeldFoldersGoWhenDescriptorsRunOut) {
    ASSERT_EQ(held.deleteFile("C:\\Kavo\\a\\one.txt"), 0);
    std::unique_ptr<plat::File> file;
    {
        const plat::ScopedFault fault(plat::Facility::files, 1, EMFILE, "openat");
        EXPECT_EQ(held.openFile("C:\\Kavo\\b\\one.txt", file), 0);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(held.deleteFile("C:\\Kavo\\a\\two.txt"), 0);
}

// The held folder is the one that was reached: after it is moved and a link
// put in its place, its files go from where it now is, and nothing is
// deleted where the link leads.
TEST_F(HeldFoldersTest, AFolderSwappedForALinkIsNeverFollowed) {
    ASSERT_EQ(held.deleteFile("C:\\Kavo\\a\\one.txt"), 0);
    writeFile(outside() + "/two.txt", "outside");
    fs::rename(onDriveC("C:\\Kavo\\a"), onDriveC("C:\\Kavo\\moved"));
    fs::create_directory_symlink(outside(), onDriveC("C:\\Kavo\\a"));

    EXPECT_EQ(held.deleteFile("C:\\Kavo\\a\\two.txt"), 0);
    EXPECT_EQ(readFile(outside() + "/two.txt"), "outside");
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\moved\\two.txt")));
    // A folder first reached after the swap is refused as a walk refuses it.
    HeldFolders fresh;
    EXPECT_EQ(fresh.deleteFile("C:\\Kavo\\a\\two.txt"), plat::kErrorStoppedOnSymlink);
}

// A process that may hold few descriptors keeps a quarter of them for held
// folders, so that the pass's other opens still find one.
TEST_F(HeldFoldersTest, AProcessWithFewDescriptorsHoldsFewFolders) {
    struct rlimit before {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
    struct rlimit few = before;
    few.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    const size_t kept = plat::foldersToKeepOpen(256);
    HeldFolders fewHeld;
    const int descriptors = openDescriptorCount();
    for (int folder = 0; folder < 40; ++folder) {
        const std::string file = "C:\\Kavo\\few\\f" + std::to_string(folder) + "\\x.txt";
        fs::create_directories(onDriveC(file).substr(0, onDriveC(file).rfind('/')));
        writeFile(onDriveC(file), "x");
        EXPECT_EQ(fewHeld.deleteFile(file.c_str()), 0) << file;
    }
    const int held = openDescriptorCount() - descriptors;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
    EXPECT_EQ(kept, 16u);
    EXPECT_LE(held, 16);
}

// More folders than are held stay open: every file still goes.
TEST_F(HeldFoldersTest, FilesOfManyFoldersAllGo) {
    std::vector<std::string> files;
    for (int folder = 0; folder < 300; ++folder) {
        for (const char* name : {"\\x.txt", "\\y.txt"}) {
            files.push_back("C:\\Kavo\\many\\f" + std::to_string(folder) + name);
            fs::create_directories(onDriveC(files.back()).substr(0, onDriveC(files.back()).rfind('/')));
            writeFile(onDriveC(files.back()), "x");
        }
    }
    const int descriptors = openDescriptorCount();
    for (const std::string& file : files) EXPECT_EQ(held.deleteFile(file.c_str()), 0) << file;
    for (const std::string& file : files) EXPECT_FALSE(fs::exists(onDriveC(file))) << file;
    EXPECT_LE(openDescriptorCount(), descriptors + 256) << "the held folders are bounded";
}

}  // namespace
}  // namespace held_folders_test
