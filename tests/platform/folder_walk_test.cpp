#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace folder_walk_test {
namespace {

namespace fs = std::filesystem;

plat::Files& walkedFiles() { return plat::current().files(); }

// work()/tree: a folder, a file, a link to a folder outside and a link to a
// file outside, whose contents no call below may change.
class FolderWalk : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        fs::create_directories(at("tree/folder"));
        fs::create_directories(at("outside"));
        writeFile(at("tree/file.txt"), "file");
        writeFile(at("outside/kept.txt"), "kept");
        fs::create_directory_symlink(at("outside"), at("tree/folder-link"));
        fs::create_symlink(at("outside/kept.txt"), at("tree/file-link.txt"));
    }

    std::string at(const std::string& relative) const { return work() + "/" + relative; }

    // The entries of work()/tree, hidden ones too.
    std::vector<std::string> treeEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(at("tree"))) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Writes bytes beside name in folder and renames them over it.
    int replace(plat::Folder& folder, const char* name, const std::string& bytes) {
        std::unique_ptr<plat::File> file;
        std::string newName;
        if (const int error = folder.createBeside(name, file, newName)) return error;
        uint32_t written = 0;
        EXPECT_EQ(file->write(bytes.data(), static_cast<uint32_t>(bytes.size()), written), 0);
        EXPECT_EQ(file->close(), 0);
        const int error = folder.renameOver(newName.c_str(), name);
        // Gone already when the rename was made.
        if (error != 0) (void)folder.deleteFile(newName.c_str());
        return error;
    }
};

struct WalkCase {
    const char* name;
    std::string path;  // below work(), or absolute when it starts with '/' or a drive
    int error;
    const char* last;  // the name given on success
};

TEST_F(FolderWalk, AWalkNeverPassesALink) {
    ASSERT_EQ(walkedFiles().createDirectory("C:\\Kavo"), 0);
    const WalkCase cases[] = {
        {"a file in a folder", "tree/folder/new.txt", 0, "new.txt"},
        {"a link as the last entry is not opened", "tree/file-link.txt", 0, "file-link.txt"},
        {"a trailing separator", "tree/folder/", 0, "folder"},
        {"a link on the way", "tree/folder-link/kept.txt", plat::kErrorStoppedOnSymlink, nullptr},
        {"a file on the way", "tree/file.txt/x", plat::kErrorPathNotFound, nullptr},
        {"a folder missing on the way", "tree/missing/x", plat::kErrorPathNotFound, nullptr},
        {"a level that climbs", "tree/folder/../file.txt", plat::kErrorBadPathname, nullptr},
        {"the top alone", "/", plat::kErrorBadPathname, nullptr},
        {"a drive's path", "C:\\Kavo\\app.txt", 0, "app.txt"},
    };
    for (const WalkCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        const bool absolute = entry.path[0] == '/' || entry.path[1] == ':';
        const std::string path = absolute ? entry.path : at(entry.path);
        std::unique_ptr<plat::Folder> folder;
        std::string name;
        EXPECT_EQ(walkedFiles().openFolderOf(path.c_str(), folder, name), entry.error);
        EXPECT_EQ(folder != nullptr, entry.error == 0);
        if (entry.last) {
            EXPECT_EQ(name, entry.last);
        }
    }
    // A relative path names no place: the current folder is never taken.
    fs::current_path(at("tree"));
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    EXPECT_EQ(walkedFiles().openFolderOf("folder/new.txt", folder, name), plat::kErrorBadPathname);
    EXPECT_EQ(folder, nullptr);

    // A folder opened to walk it is reached the same way.
    EXPECT_EQ(walkedFiles().openFolder(at("tree/folder-link/deeper").c_str(), folder), plat::kErrorStoppedOnSymlink);
    EXPECT_EQ(walkedFiles().openFolder(at("tree/folder-link").c_str(), folder), plat::kErrorDirectory);
}

TEST_F(FolderWalk, EntriesAreDescribedAndReadWithoutFollowingLinks) {
    std::unique_ptr<plat::Folder> tree;
    std::string name;
    ASSERT_EQ(walkedFiles().openFolderOf(at("tree/x").c_str(), tree, name), 0);
    ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);

    plat::FileInfo info;
    ASSERT_EQ(tree->describe("file.txt", info), 0);
    EXPECT_EQ(info.attributes, plat::kAttributeNormal);
    EXPECT_EQ(info.size, 4);
    ASSERT_EQ(tree->describe("folder", info), 0);
    EXPECT_EQ(info.attributes, plat::kAttributeDirectory);
    for (const char* link : {"folder-link", "file-link.txt"}) {
        ASSERT_EQ(tree->describe(link, info), 0) << link;
        EXPECT_EQ(info.attributes, plat::kAttributeReparsePoint) << link;
    }
    EXPECT_EQ(tree->describe("missing", info), plat::kErrorFileNotFound);

    std::unique_ptr<plat::File> file;
    ASSERT_EQ(tree->openFile("file.txt", file), 0);
    char bytes[8] = {};
    uint32_t done = 0;
    EXPECT_EQ(file->read(bytes, sizeof bytes, done), 0);
    EXPECT_EQ(std::string(bytes, done), "file");
    EXPECT_EQ(tree->openFile("file-link.txt", file), plat::kErrorStoppedOnSymlink);
    EXPECT_EQ(tree->openFile("folder", file), plat::kErrorAccessDenied);
    // A pipe in a file's place neither blocks the open nor passes for a file.
    EXPECT_EQ(tree->openFile("pipe", file), plat::kErrorBadFileType);
    EXPECT_EQ(tree->openFile("missing", file), plat::kErrorFileNotFound);

    EXPECT_EQ(tree->createFolder("folder"), plat::kErrorAlreadyExists);
    EXPECT_EQ(tree->createFolder("folder-link"), plat::kErrorAlreadyExists);
    EXPECT_FALSE(fs::exists(at("outside/folder-link")));
}

TEST_F(FolderWalk, AReplacementTakesTheEntrysPlaceAndNeverWritesThroughALink) {
    fs::permissions(at("tree/file.txt"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::unique_ptr<plat::Folder> tree;
    std::string name;
    ASSERT_EQ(walkedFiles().openFolderOf(at("tree/x").c_str(), tree, name), 0);
    const std::vector<std::string> entries = treeEntries();

    EXPECT_EQ(replace(*tree, "file.txt", "replaced"), 0);
    EXPECT_EQ(readFile(at("tree/file.txt")), "replaced");
    EXPECT_EQ(fs::status(at("tree/file.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The link goes, and the file it named stays as it was.
    EXPECT_EQ(replace(*tree, "file-link.txt", "in the link's place"), 0);
    EXPECT_FALSE(fs::is_symlink(at("tree/file-link.txt")));
    EXPECT_EQ(readFile(at("tree/file-link.txt")), "in the link's place");
    EXPECT_EQ(readFile(at("outside/kept.txt")), "kept");

    EXPECT_EQ(replace(*tree, "folder", "no"), plat::kErrorAccessDenied);
    EXPECT_TRUE(fs::is_directory(at("tree/folder")));
    EXPECT_EQ(treeEntries(), entries) << "nothing is left beside";

    EXPECT_EQ(replace(*tree, "new.txt", "new"), 0);
    EXPECT_EQ(readFile(at("tree/new.txt")), "new");
}

// A file opened to change it is changed where it stands, under each of its
// names; nothing but a plain file is opened so, and no open waits.
TEST_F(FolderWalk, AFileOpenedToChangeIsChangedUnderEachOfItsNames) {
    ASSERT_EQ(::link(at("tree/file.txt").c_str(), at("outside/second-name.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo(at("tree/pipe").c_str(), 0600), 0);
    std::unique_ptr<plat::Folder> tree;
    std::string name;
    ASSERT_EQ(walkedFiles().openFolderOf(at("tree/x").c_str(), tree, name), 0);

    std::unique_ptr<plat::File> file;
    ASSERT_EQ(tree->openFileToChange("file.txt", file), 0);
    plat::FileInfo info;
    ASSERT_EQ(file->describe(info), 0);
    EXPECT_EQ(info.links, 2u);
    uint32_t written = 0;
    ASSERT_EQ(file->write("new", 3, written), 0);
    ASSERT_EQ(file->truncate(), 0);
    ASSERT_EQ(file->setModificationTime(1000000000, 123456789), 0);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(readFile(at("outside/second-name.txt")), "new");
    struct stat st {};
    ASSERT_EQ(::stat(at("tree/file.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    const struct {
        const char* name;
        int error;
    } refused[] = {
        {"file-link.txt", plat::kErrorStoppedOnSymlink},
        {"folder", plat::kErrorAccessDenied},
        {"pipe", plat::kErrorBadFileType},
        {"missing", plat::kErrorFileNotFound},
    };
    for (const auto& entry : refused) EXPECT_EQ(tree->openFileToChange(entry.name, file), entry.error) << entry.name;
    // The same through a path, which follows a link as any open does.
    EXPECT_EQ(walkedFiles().openPlainFile(at("tree/pipe").c_str(), plat::kAccessRead, file), plat::kErrorBadFileType);
    EXPECT_EQ(walkedFiles().openPlainFile(at("tree/folder").c_str(), plat::kAccessRead, file),
              plat::kErrorAccessDenied);
    ASSERT_EQ(
        walkedFiles().openPlainFile(at("tree/file-link.txt").c_str(), plat::kAccessRead | plat::kAccessWrite, file), 0);
    EXPECT_EQ(file->close(), 0);
    {
        // What the descriptor is cannot be told: the open fails with the reason.
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "fstat");
        EXPECT_EQ(tree->openFileToChange("file.txt", file), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(readFile(at("outside/kept.txt")), "kept");
}

// Each call of a replacement that fails: the entry stays as it was, and the
// caller can take away the new file by the name it was given.
TEST_F(FolderWalk, AFailedReplacementLeavesTheEntry) {
    std::unique_ptr<plat::Folder> tree;
    std::string name;
    ASSERT_EQ(walkedFiles().openFolderOf(at("tree/x").c_str(), tree, name), 0);
    const std::vector<std::string> entries = treeEntries();
    for (const char* call : {"openat", "fchmod", "renameat"}) {
        SCOPED_TRACE(call);
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, call);
        EXPECT_EQ(replace(*tree, "file.txt", "replaced"), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(readFile(at("tree/file.txt")), "file");
        EXPECT_EQ(treeEntries(), entries);
    }
    {
        // The folder cannot be forced after the rename: in place, but said.
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "fsync");
        EXPECT_EQ(replace(*tree, "file.txt", "replaced"), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
    }
    {
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "openat");
        EXPECT_EQ(walkedFiles().openFolderOf(at("tree/folder/x").c_str(), tree, name), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
    }
}

// A further name is given to a plain file alone, never over an entry: the
// file then stays reachable once another takes its first name.
TEST_F(FolderWalk, AFurtherNameGoesToAPlainFileAndReplacesNothing) {
    std::unique_ptr<plat::Folder> folder;
    ASSERT_EQ(walkedFiles().openFolder(at("tree").c_str(), folder), 0);
    const struct {
        const char* name;
        const char* newName;
        int error;
    } cases[] = {
        {"file.txt", ".file.txt.kept", 0},
        {"file.txt", "folder", plat::kErrorAlreadyExists},
        {"file-link.txt", ".link.kept", plat::kErrorStoppedOnSymlink},
        {"folder", ".folder.kept", plat::kErrorAccessDenied},
        {"missing.txt", ".missing.kept", plat::kErrorFileNotFound},
    };
    for (const auto& c : cases) EXPECT_EQ(folder->addName(c.name, c.newName), c.error) << c.name;
    struct stat first {};
    struct stat kept {};
    ASSERT_EQ(::stat(at("tree/file.txt").c_str(), &first), 0);
    ASSERT_EQ(::stat(at("tree/.file.txt.kept").c_str(), &kept), 0);
    EXPECT_EQ(first.st_ino, kept.st_ino);
    EXPECT_EQ(first.st_nlink, 2u);
    EXPECT_EQ(replace(*folder, "file.txt", "new"), 0);
    EXPECT_EQ(readFile(at("tree/.file.txt.kept")), "file");
    {
        const plat::ScopedFault fault(plat::Facility::files, 1, EIO, "linkat");
        EXPECT_EQ(folder->addName("file.txt", ".again"), plat::kErrorIoDevice);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_FALSE(fs::exists(at("tree/.again")));
}

}  // namespace
}  // namespace folder_walk_test
