/*
 * Checks the file layer against a real Linux file system: names, handles, copies, moves, searches,
 * times, trust and whole-file replacement. Calls go through files(), which asks the installed
 * platform; tests pass Windows drive paths or Linux paths and then look at the result by plain
 * Linux means. Failures that a disk seldom gives are made with ScopedFault, which fails the nth
 * call of a facility counted from the moment it is made, so its place in a test matters. The last
 * test swaps in a fake platform and shows that the same files() then answers from it.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/platform.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "platform/text_stdio.h"
#include "tests/support/passing_files.h"
#include "tests/support/pipe_wait.h"
#include "tests/support/temp_platform_root.h"

namespace files_test {
namespace {

namespace fs = std::filesystem;

// Asks for the platform anew at each call and keeps nothing, so that a ScopedPlatform takes effect
// at once for the calls made in its scope.
plat::Files& files() { return plat::current().files(); }

mode_t modeOf(const std::string& path) {
    struct stat st {};
    // stat follows links, so the mode is that of the file a link leads to. The mask keeps the
    // permission bits, the sticky bit among them, and drops the file type; when stat fails, the
    // zeroed struct gives 0.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

class PlatformFiles : public TempPlatformRoot {
protected:
    // The Linux path of drive C's folder.
    std::string driveC() {
        std::string resolved;
        EXPECT_EQ(plat::platformRoot(resolved), 0);
        return resolved + "/drives/c";
    }
};

// Whatever call meets a missing name, its error keeps the system's reason,
// which the line that reports the failure ends with.
TEST_F(PlatformFiles, MissingNamesGiveFileOrPathNotFoundWithTheSystemsReason) {
    const std::string folder = work();
    writeFile(folder + "/present.txt", "here");
    const std::string missing = folder + "/missing.txt";
    const std::string nowhere = folder + "/nowhere/new.txt";
    const std::string noEntry = std::strerror(ENOENT);
    // These outputs are shared by the lambdas of the rows, which capture them by reference. A row
    // is judged by its returned code and reason, not by what is left in them.
    plat::FileInfo info;
    std::unique_ptr<plat::File> file;
    std::unique_ptr<plat::Folder> opened;
    std::unique_ptr<plat::FileSearch> search;
    std::unique_ptr<plat::HeldLock> lock;
    plat::FoundFile found;
    std::string name;
    const plat::ReplaceOptions replacing;
    // One ENOENT gives two codes: kErrorFileNotFound when the last name is missing,
    // kErrorPathNotFound when a folder before it is. The network path has a reason that is no
    // errno text.
    const struct {
        const char* call;
        std::function<int()> make;
        int error;
        std::string reason;
    } rows[] = {
        {"getInfo", [&] { return files().getInfo(missing.c_str(), info); }, plat::kErrorFileNotFound, noEntry},
        {"getInfo in a missing folder", [&] { return files().getInfo(nowhere.c_str(), info); },
         plat::kErrorPathNotFound, noEntry},
        {"getInfo on a drive", [&] { return files().getInfo("C:\\missing.txt", info); }, plat::kErrorFileNotFound,
         noEntry},
        {"getInfo in a missing folder of a drive", [&] { return files().getInfo("C:\\nowhere\\missing.txt", info); },
         plat::kErrorPathNotFound, noEntry},
        {"open",
         [&] { return files().open(missing.c_str(), plat::kAccessRead, plat::Disposition::openExisting, file); },
         plat::kErrorFileNotFound, noEntry},
        {"open to create",
         [&] { return files().open(nowhere.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, file); },
         plat::kErrorPathNotFound, noEntry},
        {"open a new file over one",
         [&] {
             return files().open((folder + "/present.txt").c_str(), plat::kAccessWrite, plat::Disposition::createNew,
                                 file);
         },
         plat::kErrorFileExists, std::strerror(EEXIST)},
        {"openPlainFile", [&] { return files().openPlainFile(missing.c_str(), plat::kAccessRead, file); },
         plat::kErrorFileNotFound, noEntry},
        {"createPrivateFile", [&] { return files().createPrivateFile(nowhere.c_str()); }, plat::kErrorPathNotFound,
         noEntry},
        {"copyFile into a missing folder",
         [&] { return files().copyFile((folder + "/present.txt").c_str(), nowhere.c_str()); }, plat::kErrorPathNotFound,
         noEntry},
        {"moveFile into a missing folder",
         [&] { return files().moveFile((folder + "/present.txt").c_str(), nowhere.c_str()); }, plat::kErrorPathNotFound,
         noEntry},
        {"replaceFile in a missing folder", [&] { return files().replaceFile(nowhere.c_str(), "x", replacing); },
         plat::kErrorPathNotFound, noEntry},
        {"lockForEdit in a missing folder", [&] { return files().lockForEdit(nowhere.c_str(), lock); },
         plat::kErrorPathNotFound, noEntry},
        {"deleteFile", [&] { return files().deleteFile(missing.c_str()); }, plat::kErrorFileNotFound, noEntry},
        {"removeDirectory", [&] { return files().removeDirectory(missing.c_str()); }, plat::kErrorFileNotFound,
         noEntry},
        {"findFirst in a missing folder",
         [&] { return files().findFirst((folder + "/nowhere/*").c_str(), found, search); }, plat::kErrorPathNotFound,
         noEntry},
        {"findFirst without a match", [&] { return files().findFirst((folder + "/*.none").c_str(), found, search); },
         plat::kErrorFileNotFound, noEntry},
        {"openFolderOf through a missing folder",
         [&] { return files().openFolderOf((folder + "/nowhere/deeper/new.txt").c_str(), opened, name); },
         plat::kErrorPathNotFound, noEntry},
        {"setModificationTime", [&] { return files().setModificationTime(missing.c_str(), 0); },
         plat::kErrorFileNotFound, noEntry},
        {"a network path", [&] { return files().getInfo("\\\\server\\share\\x", info); }, plat::kErrorBadNetPath,
         "Network path not found"},
    };
    for (const auto& row : rows) {
        // A failure before the call must not pass for its reason.
        plat::ownFailure(plat::kErrorInvalidData);
        // Made after the failure planted above and before the call, so that reasonSince answers
        // for the call alone.
        const plat::FailureMark mark;
        EXPECT_EQ(row.make(), row.error) << row.call;
        EXPECT_EQ(mark.reasonSince(), row.reason) << row.call;
        EXPECT_EQ(plat::errorText(row.error), row.reason) << row.call;
    }
}

TEST_F(PlatformFiles, IdentitiesTellOneEntryFromAnother) {
    fs::create_directories(driveC() + "/Tools/sub");
    std::ofstream(driveC() + "/Tools/file.txt") << "x";
    fs::create_directory_symlink(driveC() + "/Tools", work() + "/link");
    plat::FileIdentity tools;
    ASSERT_EQ(files().getIdentity("C:\\Tools", tools), 0);
    EXPECT_NE(tools.attributes & plat::kAttributeDirectory, 0u);
    EXPECT_TRUE(tools.writable);
    // A trailing slash, a step down and back up, and a symbolic link are three ways to the same
    // folder, so each must give its volume and index.
    for (const std::string& same : {std::string("C:/Tools/"), std::string("C:\\Tools\\sub\\.."), work() + "/link"}) {
        plat::FileIdentity other;
        ASSERT_EQ(files().getIdentity(same.c_str(), other), 0) << same;
        EXPECT_EQ(other.volume, tools.volume) << same;
        EXPECT_EQ(other.index, tools.index) << same;
    }
    plat::FileIdentity file;
    ASSERT_EQ(files().getIdentity("C:\\Tools\\file.txt", file), 0);
    EXPECT_EQ(file.attributes & plat::kAttributeDirectory, 0u);
    EXPECT_NE(file.index, tools.index);
    EXPECT_EQ(files().getIdentity("C:\\Missing", file), plat::kErrorFileNotFound);
    EXPECT_EQ(files().getIdentity("C:\\Missing\\x", file), plat::kErrorPathNotFound);
    // Nothing was written while the entries were looked at.
    EXPECT_EQ(std::distance(fs::directory_iterator(driveC() + "/Tools"), fs::directory_iterator()), 2);
}

TEST_F(PlatformFiles, DriveAndLinuxPathsLandWhereTheyShould) {
    ASSERT_EQ(files().createDirectory("C:\\x"), 0);
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(files().open("C:\\x\\y", plat::kAccessWrite, plat::Disposition::createNew, file), 0);
    uint32_t done = 0;
    ASSERT_EQ(file->write("drive", 5, done), 0);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(readFile(driveC() + "/x/y"), "drive");

    const std::string linuxPath = work() + "/linux.txt";
    ASSERT_EQ(files().open(linuxPath.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, file), 0);
    ASSERT_EQ(file->write("linux", 5, done), 0);
    // Here the handle is dropped without close(); the bytes must be in the file all the same.
    file.reset();
    EXPECT_EQ(readFile(linuxPath), "linux");
}

// A name in use gives the same code whether a folder or a file holds it, and a missing parent is
// told apart from both.
TEST_F(PlatformFiles, CreateDirectoryReportsAnExistingName) {
    EXPECT_EQ(files().createDirectory((work() + "/d").c_str()), 0);
    EXPECT_EQ(files().createDirectory((work() + "/d").c_str()), plat::kErrorAlreadyExists);
    writeFile(work() + "/f", "x");
    EXPECT_EQ(files().createDirectory((work() + "/f").c_str()), plat::kErrorAlreadyExists);
    EXPECT_EQ(files().createDirectory((work() + "/no/d").c_str()), plat::kErrorPathNotFound);
    plat::FileInfo info;
    ASSERT_EQ(files().getInfo((work() + "/d").c_str(), info), 0);
    EXPECT_EQ(info.attributes & plat::kAttributeDirectory, plat::kAttributeDirectory);
}

TEST_F(PlatformFiles, FileHandlesReadWriteSeekAndTruncate) {
    const std::string path = work() + "/data.bin";
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(files().open(path.c_str(), plat::kAccessRead | plat::kAccessWrite, plat::Disposition::openAlways, file),
              0);
    uint32_t done = 0;
    ASSERT_EQ(file->write("0123456789", 10, done), 0);
    EXPECT_EQ(done, 10u);
    int64_t position = 0;
    // The position runs from here to 4, then 7 after reading 3 bytes, then 5 after stepping back
    // 2. truncate cuts at the position, so 5 bytes stay and the file ends as 01234.
    ASSERT_EQ(file->seek(4, plat::SeekOrigin::begin, position), 0);
    EXPECT_EQ(position, 4);
    char buffer[16] = {};
    ASSERT_EQ(file->read(buffer, 3, done), 0);
    EXPECT_EQ(std::string(buffer, done), "456");
    ASSERT_EQ(file->seek(-2, plat::SeekOrigin::current, position), 0);
    EXPECT_EQ(position, 5);
    ASSERT_EQ(file->truncate(), 0);
    int64_t size = 0;
    ASSERT_EQ(file->getSize(size), 0);
    EXPECT_EQ(size, 5);
    // Six back from the end of 5 bytes would be -1, which is refused.
    EXPECT_EQ(file->seek(-6, plat::SeekOrigin::end, position), plat::kErrorNegativeSeek);
    ASSERT_EQ(file->seek(0, plat::SeekOrigin::end, position), 0);
    // Reading at the end succeeds with 0 bytes; that, and not an error, is how a caller sees the
    // end of the file.
    ASSERT_EQ(file->read(buffer, sizeof buffer, done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(file->flush(), 0);
    EXPECT_EQ(file->close(), 0);
    EXPECT_EQ(readFile(path), "01234");
}

TEST_F(PlatformFiles, ReadingAtAnOffsetLeavesThePositionAndStopsAtTheEnd) {
    const std::string path = work() + "/data.bin";
    writeFile(path, "0123456789");
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(files().open(path.c_str(), plat::kAccessRead, plat::Disposition::openExisting, file), 0);
    char buffer[16] = {};
    uint32_t done = 0;
    // The arguments are the length 3 and then the offset 4. The plain read that follows still
    // starts at 0, so it gets 01.
    ASSERT_EQ(file->readAt(buffer, 3, 4, done), 0);
    EXPECT_EQ(std::string(buffer, done), "456");
    ASSERT_EQ(file->read(buffer, 2, done), 0);
    EXPECT_EQ(std::string(buffer, done), "01");
    // Ten bytes less the offset 8 leave 2, so a request for 16 is cut short. At offset 20, past
    // the end, the call gives 0 bytes and still succeeds.
    ASSERT_EQ(file->readAt(buffer, sizeof buffer, 8, done), 0);
    EXPECT_EQ(std::string(buffer, done), "89");
    ASSERT_EQ(file->readAt(buffer, sizeof buffer, 20, done), 0);
    EXPECT_EQ(done, 0u);
}

// Closing a written file looks at its head only when the writes did not
// tell it: a head written in pieces, or not by this opening, still counts.
TEST_F(PlatformFiles, AProgramsHeadIsFoundHoweverItWasWritten) {
    // A row names the file that stood before, how it is opened and the writes done through one
    // handle. The marker @end seeks to the end, as @0 does to the start. program tells whether the
    // closed file must have an execute bit.
    struct Case {
        const char* label;
        const char* earlier;  // the file before, or null
        plat::Disposition disposition;
        std::vector<std::string> writes;  // "@0" seeks to the start
        bool program;
    };
    // A program's head is #! or the ELF mark. In pieces, neither write alone shows #!, and in the
    // fourth row the ELF bytes overwrite the start of plain text. The appended row writes nothing
    // at the start, so the head has to be read from the file, while the emptied script must not be
    // judged by the head it had before.
    const Case cases[] = {
        {"script whole", nullptr, plat::Disposition::createAlways, {"#!/bin/sh\n"}, true},
        {"script in pieces", nullptr, plat::Disposition::createAlways, {"#", "!/bin/sh\n"}, true},
        {"text", nullptr, plat::Disposition::createAlways, {"plain text\n"}, false},
        {"text made a program", nullptr, plat::Disposition::createAlways, {"plain text\n", "@0", "\177ELF"}, true},
        {"appended to a script", "#!/bin/sh\n", plat::Disposition::openAlways, {"@end", "plain text\n"}, true},
        {"a script emptied", "#!/bin/sh\n", plat::Disposition::truncateExisting, {"plain text\n"}, false},
    };
    for (const Case& c : cases) {
        const std::string path = work() + "/" + c.label;
        // An earlier file is set to 0644, without execute bits, so that a bit found at the end was
        // put there through this handle.
        if (c.earlier) {
            writeFile(path, c.earlier);
            ::chmod(path.c_str(), 0644);
        }
        std::unique_ptr<plat::File> file;
        ASSERT_EQ(files().open(path.c_str(), plat::kAccessRead | plat::kAccessWrite, c.disposition, file), 0)
            << c.label;
        for (const std::string& write : c.writes) {
            int64_t position = 0;
            uint32_t done = 0;
            if (write == "@0") {
                ASSERT_EQ(file->seek(0, plat::SeekOrigin::begin, position), 0);
            } else if (write == "@end") {
                ASSERT_EQ(file->seek(0, plat::SeekOrigin::end, position), 0);
            } else {
                ASSERT_EQ(file->write(write.data(), static_cast<uint32_t>(write.size()), done), 0) << c.label;
            }
        }
        ASSERT_EQ(file->close(), 0) << c.label;
        EXPECT_EQ((modeOf(path) & 0111) != 0, c.program) << c.label;
    }
}

TEST_F(PlatformFiles, DispositionsFollowWin32) {
    const std::string path = work() + "/f.txt";
    std::unique_ptr<plat::File> file;
    // Neither of these two dispositions may make the missing file: if one did, the createNew below
    // would find it and fail.
    EXPECT_EQ(files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::truncateExisting, file),
              plat::kErrorFileNotFound);
    EXPECT_EQ(files().open(path.c_str(), plat::kAccessRead, plat::Disposition::openExisting, file),
              plat::kErrorFileNotFound);
    ASSERT_EQ(files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createNew, file), 0);
    file.reset();
    EXPECT_EQ(files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createNew, file),
              plat::kErrorFileExists);
    writeFile(path, "old");
    ASSERT_EQ(files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, file), 0);
    file.reset();
    EXPECT_EQ(readFile(path), "");
    // A folder cannot be opened as a file, for reading or for writing, and the code is access
    // denied although the name exists.
    EXPECT_EQ(files().open(work().c_str(), plat::kAccessRead, plat::Disposition::openExisting, file),
              plat::kErrorAccessDenied);
    for (const plat::Disposition disposition : {plat::Disposition::openExisting, plat::Disposition::openAlways})
        EXPECT_EQ(files().open(work().c_str(), plat::kAccessWrite, disposition, file), plat::kErrorAccessDenied);
}

// An open to read that may make or empty the file does so only once the
// open has succeeded: a failed look at what it opened leaves the file that
// stood with its bytes and takes away one the open made.
TEST_F(PlatformFiles, AFailedReadOpenMakesAndEmptiesNothing) {
    const std::string path = work() + "/f.txt";
    for (const plat::Disposition disposition :
         {plat::Disposition::openAlways, plat::Disposition::createAlways, plat::Disposition::truncateExisting}) {
        SCOPED_TRACE(static_cast<int>(disposition));
        std::unique_ptr<plat::File> file;
        writeFile(path, "the user's bytes");
        {
            // The first fstat is the look at the file just opened. Its failure must come before
            // the bytes are cut, or they would be gone although the open failed.
            const plat::ScopedFault fault(plat::Facility::files, 1, EIO, "fstat");
            EXPECT_EQ(files().open(path.c_str(), plat::kAccessRead, disposition, file), plat::kErrorIoDevice);
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(readFile(path), "the user's bytes");
        fs::remove(path);
        // truncateExisting needs a file that stands, so it has no part in this half. With the
        // other two the name is free before the open, and it must be free again after the failure.
        if (disposition != plat::Disposition::truncateExisting) {
            const plat::ScopedFault fault(plat::Facility::files, 1, EIO, "fstat");
            EXPECT_EQ(files().open(path.c_str(), plat::kAccessRead, disposition, file), plat::kErrorIoDevice);
            EXPECT_FALSE(fs::exists(path));
        }
        // Without a fault the open makes and empties as its disposition says.
        writeFile(path, "bytes");
        ASSERT_EQ(files().open(path.c_str(), plat::kAccessRead, disposition, file), 0);
        file.reset();
        // openAlways keeps what stood, while createAlways and truncateExisting leave an empty file
        // although the open asked for read access alone.
        EXPECT_EQ(readFile(path), disposition == plat::Disposition::openAlways ? "bytes" : "");
    }
}

TEST_F(PlatformFiles, CreateNewNeverFollowsALink) {
    const std::string target = work() + "/target";
    writeFile(target, "keep");
    fs::create_symlink(target, work() + "/link");
    std::unique_ptr<plat::File> file;
    // The link takes up the name, so createNew refuses it; following it would write into the
    // target.
    EXPECT_EQ(files().open((work() + "/link").c_str(), plat::kAccessWrite, plat::Disposition::createNew, file),
              plat::kErrorFileExists);
    EXPECT_EQ(readFile(target), "keep");

    // Nor a link to a folder on the way, whatever is made there.
    fs::create_directories(work() + "/elsewhere/deep");
    fs::create_directory_symlink(work() + "/elsewhere", work() + "/folder");
    const std::string source = work() + "/source";
    writeFile(source, "bytes");
    // The path passes through folder, a link to elsewhere, so anything wrongly made would turn up
    // in elsewhere/deep.
    const std::string inside = work() + "/folder/deep/made";
    const struct {
        const char* what;
        std::function<int()> make;
    } makes[] = {
        {"a new file",
         [&] { return files().open(inside.c_str(), plat::kAccessWrite, plat::Disposition::createNew, file); }},
        {"a private file", [&] { return files().createPrivateFile(inside.c_str()); }},
        {"a folder", [&] { return files().createDirectory(inside.c_str()); }},
        {"a private folder", [&] { return files().createPrivateDirectory(inside.c_str()); }},
    };
    for (const auto& make : makes) {
        SCOPED_TRACE(make.what);
        EXPECT_EQ(make.make(), plat::kErrorStoppedOnSymlink);
        EXPECT_EQ(plat::lastFailureText(), "A symbolic link is in the way");
        // Refusing is not enough: the folder behind the link must have no new entry after any of
        // the four calls.
        EXPECT_TRUE(fs::is_empty(work() + "/elsewhere/deep"));
    }
}

TEST_F(PlatformFiles, OnlyTheOwnerMayChangeAFileNoOtherCanWrite) {
    const std::string path = work() + "/log";
    writeFile(path, "x");
    fs::create_symlink(path, work() + "/link");
    // Write bits for group or others decide. A file that its owner can only read still answers
    // true, since the mode lets nobody else write it.
    const std::pair<fs::perms, bool> cases[] = {
        {fs::perms::owner_read | fs::perms::owner_write, true},
        {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, true},
        {fs::perms::owner_read, true},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write, false},
        {fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write, false},
    };
    for (const auto& [mode, expected] : cases) {
        fs::permissions(path, mode);
        // Starts as the wrong answer, so a call that returns 0 without setting it fails the check.
        bool onlyOwner = !expected;
        ASSERT_EQ(files().onlyOwnerMayChange(path.c_str(), onlyOwner), 0);
        EXPECT_EQ(onlyOwner, expected) << std::oct << static_cast<int>(mode);
    }
    // The file is put back to a mode that passes, so the false for the link below is due to the
    // link alone.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    bool onlyOwner = true;
    ASSERT_EQ(files().onlyOwnerMayChange((work() + "/link").c_str(), onlyOwner), 0);
    EXPECT_FALSE(onlyOwner) << "a symbolic link can be turned to another file";
    EXPECT_EQ(files().onlyOwnerMayChange((work() + "/missing").c_str(), onlyOwner), plat::kErrorFileNotFound);
}

// What openTrustedFile says of the file at path: its trust, and the bytes
// its stream reads ("" without one).
struct TrustedOpen {
    // Starts as -1, which cannot be taken for the 0 of success.
    int error = -1;
    plat::FileTrust trust = plat::FileTrust::trusted;
    std::string bytes;
};

// The stream belongs to the caller, who closes it. A null one means there is nothing to read, and
// error and trust then tell why.
TrustedOpen openTrusted(const std::string& path) {
    TrustedOpen opened;
    FILE* stream = nullptr;
    opened.error = files().openTrustedFile(path.c_str(), stream, opened.trust);
    if (stream == nullptr) return opened;
    char piece[64];
    // fread gives 0 at the end, which stops the loop. Contents longer than the 64-byte piece are
    // gathered by appending.
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, stream)) > 0;) opened.bytes.append(piece, got);
    std::fclose(stream);
    return opened;
}

TEST_F(PlatformFiles, ATrustedFileIsJudgedByItsModeAndItsFoldersMode) {
    const std::string folder = work() + "/folder";
    const std::string path = folder + "/log";
    fs::create_directory(folder);
    writeFile(path, "records");
    // Both modes are judged: 0620 and 0602 let group or others write the file, while 0777, 0775
    // and 0757 let them change the folder's entries. The leading 1 of 01777 and 01770 is the
    // sticky bit, under which an ordinary user may not rename or remove another's entries.
    const struct {
        mode_t file;
        mode_t folder;
        plat::FileTrust trust;
    } cases[] = {
        {0600, 0755, plat::FileTrust::trusted},
        {0644, 0700, plat::FileTrust::trusted},
        {0400, 0755, plat::FileTrust::trusted},
        {0620, 0755, plat::FileTrust::writableByOthers},
        {0602, 0755, plat::FileTrust::writableByOthers},
        // Others may put another file in its place.
        {0600, 0777, plat::FileTrust::replaceableByOthers},
        {0600, 0775, plat::FileTrust::replaceableByOthers},
        {0600, 0757, plat::FileTrust::replaceableByOthers},
        // Unless the folder keeps each of them to their own entries.
        {0600, 01777, plat::FileTrust::trusted},
        {0600, 01770, plat::FileTrust::trusted},
    };
    for (const auto& c : cases) {
        // chmod sets the mode as given, whatever the umask, which a mode passed at creation would
        // not.
        ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        const TrustedOpen opened = openTrusted(path);
        EXPECT_EQ(opened.error, 0);
        EXPECT_EQ(opened.trust, c.trust) << std::oct << c.file << " in " << c.folder;
        // A file that is not trusted hands over no bytes, so a caller who overlooks the verdict
        // still has nothing to read.
        EXPECT_EQ(opened.bytes, c.trust == plat::FileTrust::trusted ? "records" : "") << std::oct << c.file;
    }
    // A missing file is told by the error code, apart from the verdicts on files that exist.
    EXPECT_EQ(openTrusted(folder + "/missing").error, plat::kErrorFileNotFound);
    EXPECT_EQ(openTrusted(folder + "/nowhere/log").error, plat::kErrorPathNotFound);
}

TEST_F(PlatformFiles, ATrustedFileIsNeverReachedThroughALinkNorWaitedOn) {
    const std::string path = work() + "/log";
    writeFile(path, "records");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    fs::create_symlink(path, work() + "/link");
    // The link leads to a file that would pass, so the verdict is about the link itself.
    EXPECT_EQ(openTrusted(work() + "/link").trust, plat::FileTrust::link);
    // The folder on the way may be a link: only the name's last place counts.
    fs::create_directory_symlink(work(), work() + "/folder-link");
    EXPECT_EQ(openTrusted(work() + "/folder-link/log").bytes, "records");
    // Opening a pipe for reading normally waits for a writer, and none comes here, so the test
    // would hang if the call waited.
    ASSERT_EQ(::mkfifo((work() + "/pipe").c_str(), 0600), 0);
    EXPECT_EQ(openTrusted(work() + "/pipe").trust, plat::FileTrust::notAFile);
    fs::create_directory(work() + "/sub");
    EXPECT_EQ(openTrusted(work() + "/sub").trust, plat::FileTrust::notAFile);
}

// The stream reads the file that was judged, whatever the name leads to
// afterwards.
TEST_F(PlatformFiles, ATrustedFilesStreamKeepsReadingTheFileThatWasJudged) {
    const std::string path = work() + "/log";
    writeFile(path, "records");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    FILE* stream = nullptr;
    plat::FileTrust trust = plat::FileTrust::link;
    ASSERT_EQ(files().openTrustedFile(path.c_str(), stream, trust), 0);
    ASSERT_NE(stream, nullptr);
    // Both texts have 7 bytes, so the count read cannot tell the files apart and the text has to.
    writeFile(work() + "/other", "planted");
    // The rename gives the name to the other file; the first one lives on as long as the stream
    // holds it open.
    fs::rename(work() + "/other", path);
    char read[16] = {};
    EXPECT_EQ(std::fread(read, 1, sizeof read, stream), 7u);
    EXPECT_STREQ(read, "records");
    std::fclose(stream);
}

// Only root can give a file away.
TEST_F(PlatformFiles, AFileOrFolderOfAnotherUserIsNotTrusted) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    // chown takes a number, so no user with this one needs to exist.
    constexpr uid_t kOtherUser = 4242;
    const std::string folder = work() + "/folder";
    fs::create_directory(folder);
    writeFile(folder + "/log", "records");
    ASSERT_EQ(::chmod((folder + "/log").c_str(), 0600), 0);
    ASSERT_EQ(::chown((folder + "/log").c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(openTrusted(folder + "/log").trust, plat::FileTrust::otherOwner);
    // The file goes back to root before the folder is given away, so the second verdict is due to
    // the folder's owner, who could put another file in its place.
    ASSERT_EQ(::chown((folder + "/log").c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
    EXPECT_EQ(openTrusted(folder + "/log").trust, plat::FileTrust::replaceableByOthers);
}

TEST_F(PlatformFiles, APrivateFolderIsOnlyItsOwners) {
    const std::string folder = work() + "/private";
    ASSERT_EQ(files().createPrivateDirectory(folder.c_str()), 0);
    // The mode must be 0700 from the creation alone, as the test sets none. A second call reports
    // the folder that is there and does not pass it off as a new one.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(files().createPrivateDirectory(folder.c_str()), plat::kErrorAlreadyExists);
}

TEST_F(PlatformFiles, CopyReplacesTheTargetAndKeepsModeAndTime) {
    const std::string from = work() + "/from";
    const std::string to = work() + "/to";
    writeFile(from, "new content");
    ::chmod(from.c_str(), 0640);
    // File times count steps of 100 nanoseconds from 1601. The first number is where 1970 falls,
    // and 86400 seconds times 10000000 steps add one day, so the copy must show 86400 below.
    ASSERT_EQ(files().setModificationTime(from.c_str(), 116444736000000000ULL + 86400ULL * 10000000ULL), 0);
    writeFile(to, "old");
    ASSERT_EQ(files().copyFile(from.c_str(), to.c_str()), 0);
    EXPECT_EQ(readFile(to), "new content");
    EXPECT_EQ(modeOf(to), 0640u);
    plat::FileInfo info;
    ASSERT_EQ(files().getInfo(to.c_str(), info), 0);
    EXPECT_EQ(info.modifiedTime, 86400);

    // Copying a file onto itself must be refused before the target is emptied, or the source would
    // be lost.
    EXPECT_EQ(files().copyFile(from.c_str(), from.c_str()), plat::kErrorSharingViolation);
    EXPECT_EQ(readFile(from), "new content");
    EXPECT_EQ(files().copyFile((work() + "/missing").c_str(), to.c_str()), plat::kErrorFileNotFound);
    EXPECT_EQ(files().copyFile(work().c_str(), to.c_str()), plat::kErrorAccessDenied);
    EXPECT_EQ(files().copyFile(from.c_str(), (work() + "/no/to").c_str()), plat::kErrorPathNotFound);
}

// A pipe as the source, which would hold a copy up until someone wrote to
// it, is refused at once; the target is left as it was.
TEST_F(PlatformFiles, ACopyFromAPipeIsRefusedWithoutWaiting) {
    const std::string pipe = work() + "/pipe";
    const std::string to = work() + "/to";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    writeFile(to, "old");
    // Starts at 0, so the code checked below shows that the copy ran and returned.
    int result = 0;
    EXPECT_TRUE(ReturnsWithoutWaitingOnPipe(pipe, [&] { result = files().copyFile(pipe.c_str(), to.c_str()); }));
    EXPECT_EQ(result, plat::kErrorBadFileType);
    EXPECT_EQ(readFile(to), "old");
}

TEST_F(PlatformFiles, AFailedCopyLeavesNoTarget) {
    const std::string from = work() + "/from";
    // Long enough for the copy to need a second write, the one that fails. By then part of the
    // target has been written and has to be taken away.
    writeFile(from, std::string(200000, 'x'));
    plat::ScopedFault fault(plat::Facility::files, 2, ENOSPC, "write");
    EXPECT_EQ(files().copyFile(from.c_str(), (work() + "/to").c_str()), plat::kErrorDiskFull);
    EXPECT_TRUE(fault.fired());
    EXPECT_FALSE(fs::exists(work() + "/to"));
}

TEST_F(PlatformFiles, MoveFailsOntoAnExistingTarget) {
    const std::string from = work() + "/from";
    const std::string to = work() + "/to";
    writeFile(from, "moving");
    writeFile(to, "staying");
    // An existing target is an error here, whereas rename on Linux would replace it silently. Both
    // files must keep their bytes.
    EXPECT_EQ(files().moveFile(from.c_str(), to.c_str()), plat::kErrorAlreadyExists);
    EXPECT_EQ(readFile(from), "moving");
    EXPECT_EQ(readFile(to), "staying");
    fs::remove(to);
    ASSERT_EQ(files().moveFile(from.c_str(), to.c_str()), 0);
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readFile(to), "moving");
    // The source was moved away just above, so it is what is missing here; in the next call it is
    // the target's folder.
    EXPECT_EQ(files().moveFile(from.c_str(), (work() + "/again").c_str()), plat::kErrorFileNotFound);
    EXPECT_EQ(files().moveFile(to.c_str(), (work() + "/no/to").c_str()), plat::kErrorPathNotFound);
}

TEST_F(PlatformFiles, MoveCopiesAcrossFileSystems) {
    const std::string from = work() + "/from";
    writeFile(from, "crossing");
    ::chmod(from.c_str(), 0600);
    {
        // The rename reports another file system, as it would between devices.
        plat::ScopedFault fault(plat::Facility::files, 1, EXDEV, "rename");
        // The move then has to carry the bytes over and remove the source. The outcome must look
        // like a rename, with the contents and the mode 0600 kept.
        ASSERT_EQ(files().moveFile(from.c_str(), (work() + "/to").c_str()), 0);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readFile(work() + "/to"), "crossing");
    EXPECT_EQ(modeOf(work() + "/to"), 0600u);

    writeFile(from, "x");
    {
        // The target made above still stands, and the way across file systems must refuse it as
        // the plain move does.
        plat::ScopedFault fault(plat::Facility::files, 1, EXDEV, "rename");
        EXPECT_EQ(files().moveFile(from.c_str(), (work() + "/to").c_str()), plat::kErrorAlreadyExists);
    }
    fs::create_directory(work() + "/folder");
    // A folder is not carried across: the move fails and says that the devices differ.
    plat::ScopedFault fault(plat::Facility::files, 1, EXDEV, "rename");
    EXPECT_EQ(files().moveFile((work() + "/folder").c_str(), (work() + "/moved").c_str()), plat::kErrorNotSameDevice);
}

TEST_F(PlatformFiles, MoveBetweenRealFileSystems) {
    struct stat tmp {};
    struct stat shm {};
    // Different st_dev values mean different file systems; on the same one the move would be an
    // ordinary rename and test nothing new.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(work().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    // This file lies outside the work folder, so the process id keeps runs at the same time apart,
    // and the test removes it itself at the end.
    const std::string to = "/dev/shm/kavo-move-" + std::to_string(::getpid());
    writeFile(work() + "/from", "far");
    ASSERT_EQ(files().moveFile((work() + "/from").c_str(), to.c_str()), 0);
    EXPECT_EQ(readFile(to), "far");
    EXPECT_FALSE(fs::exists(work() + "/from"));
    fs::remove(to);
}

TEST_F(PlatformFiles, DeleteRemovesFilesOnly) {
    writeFile(work() + "/f", "x");
    EXPECT_EQ(files().deleteFile((work() + "/f").c_str()), 0);
    EXPECT_FALSE(fs::exists(work() + "/f"));
    // A folder is refused and stays.
    EXPECT_EQ(files().deleteFile(work().c_str()), plat::kErrorAccessDenied);
}

TEST(PlatformWildcards, MatchLikeWindows) {
    struct Row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // Case is ignored. A trailing .* also matches a name without a dot, so *.* takes README and
    // name.* takes NAME, yet *.txt does not take txt. In aXbYbZc the second star has to reach over
    // the later b, taking YbZ, to find the c.
    const Row rows[] = {
        {"*.TXT", "a.txt", true},       {"*.txt", "a.txt.bak", false}, {"*", ".", true},
        {"*.*", "README", true},        {"*.*", "a.b.c", true},        {"a?c", "abc", true},
        {"a?c", "ac", false},           {"A*Z", "abcz", true},         {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},     {"name.*", "NAME", true},      {"name.*", "name.x", true},
        {"file.txt", "FILE.TXT", true}, {"*.txt", "txt", false},       {"", "x", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(plat::native::matchesWildcard(row.pattern, row.name), row.matches)
            << row.pattern << " vs " << row.name;
    }
}

TEST_F(PlatformFiles, FindListsMatchingEntries) {
    ASSERT_EQ(files().createDirectory("C:\\list"), 0);
    writeFile(driveC() + "/list/a.txt", "1");
    writeFile(driveC() + "/list/b.TXT", "22");
    writeFile(driveC() + "/list/c.dat", "3");
    fs::create_directory(driveC() + "/list/sub.txt");
    plat::FoundFile found;
    std::unique_ptr<plat::FileSearch> search;
    // Three entries match, without regard to case: a.txt, b.TXT and sub.txt, which shows that
    // folders are found too. c.dat is left out.
    ASSERT_EQ(files().findFirst("C:\\list\\*.TXT", found, search), 0);
    // Gathered by name, because a folder's entries come in no fixed order.
    std::map<std::string, plat::FileInfo> seen;
    // findFirst has already filled found with the first entry, so the body runs once before
    // findNext asks for another.
    do {
        seen[found.name] = found.info;
    } while (search->findNext(found));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen["b.TXT"].size, 2);
    EXPECT_EQ(seen["sub.txt"].attributes & plat::kAttributeDirectory, plat::kAttributeDirectory);
    EXPECT_EQ(seen["a.txt"].attributes, plat::kAttributeNormal);

    search.reset();
    EXPECT_EQ(files().findFirst("C:\\list\\*.none", found, search), plat::kErrorFileNotFound);
    // A search without a match leaves no object to go on with, so callers must look at the code
    // before calling findNext.
    EXPECT_EQ(search, nullptr);
    EXPECT_EQ(files().findFirst("C:\\nowhere\\*", found, search), plat::kErrorPathNotFound);
}

TEST_F(PlatformFiles, ModificationTimeIsSetOnFilesAndFolders) {
    writeFile(work() + "/f", "x");
    // 978307200 is the start of 2001 in seconds since 1970. It is brought to steps of 100
    // nanoseconds and moved to the count from 1601; getInfo gives the seconds back.
    const uint64_t fileTimeOf2001 = 116444736000000000ULL + 978307200ULL * 10000000ULL;
    plat::FileInfo info;
    for (const std::string& path : {work() + "/f", work()}) {
        ASSERT_EQ(files().setModificationTime(path.c_str(), fileTimeOf2001), 0);
        ASSERT_EQ(files().getInfo(path.c_str(), info), 0);
        EXPECT_EQ(info.modifiedTime, 978307200);
    }
    // Before 1970 the time is negative.
    ASSERT_EQ(files().setModificationTime((work() + "/f").c_str(), 116444736000000000ULL - 15000000ULL), 0);
    // 15000000 steps are 1.5 seconds, here before 1970. The nanoseconds of a timespec are not
    // negative, so -1.5 is held as -2 seconds plus 500000000 nanoseconds; rounding toward zero
    // would wrongly give -1.
    struct stat st {};
    ASSERT_EQ(::stat((work() + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, -2);
    EXPECT_EQ(st.st_mtim.tv_nsec, 500000000);
    EXPECT_EQ(files().setModificationTime((work() + "/missing").c_str(), fileTimeOf2001), plat::kErrorFileNotFound);
}

TEST_F(PlatformFiles, FoldersAreReportedInTheSystemsForm) {
    ASSERT_EQ(files().createDirectory("C:\\here"), 0);
    ASSERT_EQ(files().setCurrentDirectory("C:\\here"), 0);
    std::string current;
    ASSERT_EQ(files().getCurrentDirectory(current), 0);
    EXPECT_EQ(current, "C:\\here");
    std::string full;
    ASSERT_EQ(files().getFullPath("..\\x\\y.txt", full), 0);
    EXPECT_EQ(full, "C:\\x\\y.txt");

    ASSERT_EQ(files().setCurrentDirectory(work().c_str()), 0);
    ASSERT_EQ(files().getCurrentDirectory(current), 0);
    // A folder outside the drives comes back as its Linux path, where the one inside a drive came
    // back in drive form.
    EXPECT_EQ(current, work());
    EXPECT_EQ(files().setCurrentDirectory("C:\\missing"), plat::kErrorFileNotFound);

    std::string temp;
    ASSERT_EQ(files().getTempPath(temp), 0);
    EXPECT_EQ(temp, "C:\\Temp\\");
    std::string module;
    ASSERT_EQ(files().getModulePath(module), 0);
    // The running program lies outside the drives, so its path is a Linux one as well, with links
    // resolved.
    EXPECT_EQ(module, fs::canonical("/proc/self/exe").string());
}

// Runs a program and returns its exit code, or -1 when it could not run.
int run(const std::string& path, const std::string& arguments = "") {
    // The quotes let the path hold spaces; it must not hold a single quote. The output is thrown
    // away so that a started program does not write into this test's own.
    const int status = std::system(("'" + path + "' " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(PlatformFiles, ProgramsWrittenInBinaryModeCanRun) {
    const std::string script = work() + "/script.sh";
    FILE* stream = files().openStream(script.c_str(), "wb");
    ASSERT_NE(stream, nullptr);
    std::fputs("#!/bin/sh\nexit 7\n", stream);
    ASSERT_EQ(std::fclose(stream), 0);
    EXPECT_NE(modeOf(script) & 0100, 0u);
    // Whoever may read may also run: the read bits shifted right by 2 fall on the execute bits.
    // For 0644 that is 0444 >> 2 = 0111, giving 0755; for 0640 it would give 0750.
    EXPECT_EQ(modeOf(script) & 0111, (modeOf(script) & 0444) >> 2);
    EXPECT_EQ(run(script), 7);

    // An ELF program copied through a file handle, and one copied whole: this
    // test program, told to run no test.
    const std::string program = readFile("/proc/self/exe");
    // The filter -* leaves out every test, so the started copy ends with 0 and does not run this
    // test again.
    const std::string noTest = "--gtest_filter=-*";
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(files().open((work() + "/program").c_str(), plat::kAccessWrite, plat::Disposition::createNew, file), 0);
    uint32_t done = 0;
    ASSERT_EQ(file->write(program.data(), static_cast<uint32_t>(program.size()), done), 0);
    ASSERT_EQ(file->close(), 0);
    EXPECT_EQ(run(work() + "/program", noTest), 0);
    writeFile(work() + "/plain", program);
    ::chmod((work() + "/plain").c_str(), 0644);
    // The source has no execute bits, so the 0755 below cannot be the mode carried over: the copy
    // gave them for the file's head.
    ASSERT_EQ(files().copyFile((work() + "/plain").c_str(), (work() + "/copied").c_str()), 0);
    EXPECT_EQ(modeOf(work() + "/copied"), 0755u);
    EXPECT_EQ(run(work() + "/copied", noTest), 0);

    // Text mode and other content stay as they are.
    for (const char* mode : {"w", "wt"}) {
        // The same script head gets no execute bit here; what differs from the first stream is the
        // mode, text instead of binary.
        stream = files().openStream((work() + "/text-" + mode).c_str(), mode);
        ASSERT_NE(stream, nullptr);
        std::fputs("#!/bin/sh\n", stream);
        std::fclose(stream);
        EXPECT_EQ(modeOf(work() + "/text-" + mode) & 0111, 0u) << mode;
    }
    stream = files().openStream((work() + "/data").c_str(), "wb");
    // Begins with # but not with #!, so one matching byte must not be enough.
    std::fputs("#not a script", stream);
    std::fclose(stream);
    EXPECT_EQ(modeOf(work() + "/data") & 0111, 0u);
}

TEST_F(PlatformFiles, AFaultFailsTheChosenCallOnly) {
    const std::string path = work() + "/f";
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, file), 0);
    // Picks the second write from here on: a passes, b fails as a full disk would, c passes. The
    // failed write reports 0 bytes done yet is counted, so calls() is 3 and the file ends as ac.
    plat::ScopedFault fault(plat::Facility::files, 2, ENOSPC, "write");
    uint32_t done = 0;
    EXPECT_EQ(file->write("a", 1, done), 0);
    EXPECT_FALSE(fault.fired());
    EXPECT_EQ(file->write("b", 1, done), plat::kErrorDiskFull);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(file->write("c", 1, done), 0);
    EXPECT_EQ(fault.calls(), 3);
    EXPECT_EQ(file->close(), 0);
    EXPECT_EQ(readFile(path), "ac");
}

TEST_F(PlatformFiles, AVolumeIsFlushedThroughAnyFileOrFolderOnIt) {
    writeFile(work() + "/f", "x");
    // syncfs flushes the file system that an open file lies on, so a file or a folder serves
    // equally, while a missing name cannot be opened.
    EXPECT_EQ(files().flushVolume((work() + "/f").c_str()), 0);
    EXPECT_EQ(files().flushVolume(work().c_str()), 0);
    EXPECT_EQ(files().flushVolume((work() + "/missing").c_str()), plat::kErrorFileNotFound);
    plat::ScopedFault fault(plat::Facility::files, 1, EIO, "syncfs");
    EXPECT_EQ(files().flushVolume(work().c_str()), plat::kErrorIoDevice);
    EXPECT_TRUE(fault.fired());
}

// One flush for each file system among the paths, counted apart from the
// files facility: an early flush on a thread of its own must not move the
// calls that a fault plan of the files facility counts.
TEST_F(PlatformFiles, EarlyFlushesForceEachVolumeOnceOnTheirOwnFacility) {
    writeFile(work() + "/f", "x");
    fs::create_directory(work() + "/sub");
    // Three paths on one file system, so one sync is due for them together.
    const std::vector<std::string> paths = {work() + "/f", work(), work() + "/sub"};
    {
        // INT_MAX is a call that never comes here, so this fault fails nothing and serves as a
        // counter.
        plat::ScopedFault filesCalls(plat::Facility::files, INT_MAX, EIO);
        EXPECT_EQ(files().flushVolumesEarly(paths), 0);
        EXPECT_EQ(filesCalls.calls(), 0);
    }
    {
        plat::ScopedFault syncs(plat::Facility::writeback, INT_MAX, EIO, "syncfs");
        EXPECT_EQ(files().flushVolumesEarly(paths), 0);
        EXPECT_EQ(syncs.calls(), 1);
    }
    {
        plat::ScopedFault opens(plat::Facility::writeback, INT_MAX, EIO, "open");
        // The missing path decides the code returned but does not end the work: the second path is
        // still opened, hence 2 opens.
        EXPECT_EQ(files().flushVolumesEarly({work() + "/missing", work()}), plat::kErrorFileNotFound);
        EXPECT_EQ(opens.calls(), 2);
    }
    plat::ScopedFault fault(plat::Facility::writeback, 1, EIO, "syncfs");
    EXPECT_EQ(files().flushVolumesEarly(paths), plat::kErrorIoDevice);
    EXPECT_TRUE(fault.fired());
}

TEST_F(PlatformFiles, AFaultCountsEveryCallOfTheFacility) {
    writeFile(work() + "/f", "x");
    plat::FileInfo info;
    // Without a call name the fault takes the first call of the facility, whichever it is. That
    // uses it up, so the same getInfo then succeeds.
    plat::ScopedFault fault(plat::Facility::files, 1, EIO);
    EXPECT_EQ(files().getInfo((work() + "/f").c_str(), info), plat::kErrorIoDevice);
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(files().getInfo((work() + "/f").c_str(), info), 0);
}

TEST_F(PlatformFiles, AFailedCloseIsReported) {
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(files().open((work() + "/f").c_str(), plat::kAccessWrite, plat::Disposition::createAlways, file), 0);
    // A write error may show only at close, so its failure must reach the caller and not be lost
    // with the handle.
    plat::ScopedFault fault(plat::Facility::files, 1, EIO, "close");
    EXPECT_EQ(file->close(), plat::kErrorIoDevice);
    EXPECT_TRUE(fault.fired());
}

// A file its writer may write but not read is opened for writing only (the
// read-write open refused): closing it cannot look at its head, and tells
// that the bytes were written.
TEST_F(PlatformFiles, AFileOpenedForWritingOnlyClosesAsWritten) {
    const std::string path = work() + "/f";
    // Each opener puts one way of writing, a handle or a stdio stream, behind a single call that
    // ends with the close. The result, 0 for success, includes what the close reports, which is
    // what this test is about.
    struct Opener {
        const char* label;
        std::function<int(const std::string& bytes)> writeAndClose;
    };
    const Opener openers[] = {
        {"handle",
         [&](const std::string& bytes) {
             std::unique_ptr<plat::File> file;
             if (const int error =
                     files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::createAlways, file))
                 return error;
             uint32_t done = 0;
             if (const int error = file->write(bytes.data(), static_cast<uint32_t>(bytes.size()), done)) return error;
             return file->close();
         }},
        {"stream",
         [&](const std::string& bytes) {
             FILE* stream = plat::openStdioStream(path, "wb");
             if (stream == nullptr) return -1;
             std::fputs(bytes.c_str(), stream);
             return std::fclose(stream);
         }},
    };
    for (const Opener& opener : openers) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(std::string(opener.label) + (existing ? " over a file" : " of a new file"));
            fs::remove(path);
            if (existing) writeFile(path, "earlier bytes");
            // Fails the first open alone, so the next try, for writing only, goes through. It is
            // made after the earlier file is written and must be met by the opener, which fired()
            // confirms.
            const plat::ScopedFault unreadable(plat::Facility::files, 1, EACCES, "open");
            EXPECT_EQ(opener.writeAndClose("plain bytes"), 0);
            EXPECT_TRUE(unreadable.fired());
            EXPECT_EQ(readFile(path), "plain bytes");
        }
    }
}

TEST_F(PlatformFiles, ReplaceFilePutsTheBytesInPlaceWhole) {
    const std::string folder = work() + "/replace";
    fs::create_directory(folder);
    const std::string target = folder + "/real.txt";
    const std::string link = folder + "/link.txt";
    // lstat looks at the link itself, where modeOf would follow it. The file type is kept for the
    // S_ISLNK and S_ISREG checks, and 0 stands for a missing name.
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0u;
    };
    // Counts the folder's entries, so that a temporary file left behind shows up.
    auto entries = [&] {
        size_t count = 0;
        for (auto it = fs::directory_iterator(folder); it != fs::directory_iterator(); ++it) ++count;
        return count;
    };

    // The first option is the mode that a new file gets. The two switches are off here and on
    // below, where a link is followed and the mode of its target is kept.
    ASSERT_EQ(files().replaceFile(target.c_str(), "new", {0600, false, false}), 0);
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(mode(target) & 07777, 0600u);

    // Through a link, keeping the target's mode.
    ASSERT_EQ(::chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(::symlink("real.txt", link.c_str()), 0);
    ASSERT_EQ(files().replaceFile(link.c_str(), "kept", {0600, true, true}), 0);
    EXPECT_TRUE(S_ISLNK(mode(link)));
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_EQ(mode(target) & 07777, 0604u);

    // Without following it, the link itself is replaced.
    ASSERT_EQ(files().replaceFile(link.c_str(), "own", {0600, false, false}), 0);
    EXPECT_TRUE(S_ISREG(mode(link)));
    EXPECT_EQ(readFile(link), "own");
    EXPECT_EQ(readFile(target), "kept");

    // Every step is checked, and a failure leaves the old file, also one
    // after the rename: forcing the folder, letting go of the old file.
    const char* const failingCalls[] = {"open", "write", "fsync", "close", "link", "rename", "unlink"};
    for (const char* call : failingCalls) {
        // Two rounds for each call also reach steps that are made twice. Where there is no second
        // call the fault does not fire, so the replacement must succeed, and the old text is put
        // back for the next round.
        for (int nth = 1; nth <= 2; ++nth) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(nth));
            plat::ScopedFault failing(plat::Facility::files, nth, EIO, call);
            const int result = files().replaceFile(target.c_str(), "late", {0600, true, true});
            if (!failing.fired()) {
                EXPECT_EQ(result, 0);
                writeFile(target, "kept");
                continue;
            }
            EXPECT_EQ(result, plat::kErrorIoDevice);
            EXPECT_EQ(readFile(target), "kept");
            // Still just real.txt and link.txt, so nothing that the failed try put beside them has
            // stayed.
            EXPECT_EQ(entries(), 2u);
        }
    }

    // A file that was not there is not there after a failure.
    const std::string fresh = folder + "/fresh.txt";
    // With no old file to bring back, undoing means taking the new one away. The first fsync
    // passes and the second fails, so the failure comes when the bytes have already been forced
    // out once.
    plat::ScopedFault failing(plat::Facility::files, 2, EIO, "fsync");
    EXPECT_EQ(files().replaceFile(fresh.c_str(), "late", {0600, true, true}), plat::kErrorIoDevice);
    EXPECT_TRUE(failing.fired());
    EXPECT_FALSE(fs::exists(fresh));
    EXPECT_EQ(entries(), 2u);
}

// Answers every name from a table and passes the rest on.
class FakeFiles : public PassingFiles {
public:
    int getInfo(const char* path, plat::FileInfo& info) override {
        // Keeps the path as it was given, so the test can see that it arrived here untranslated.
        asked.push_back(path);
        info.attributes = plat::kAttributeDirectory;
        return 0;
    }
    int createDirectory(const char*) override { return plat::kErrorAccessDenied; }

    std::vector<std::string> asked;
};

// Gives out the same fakeFiles at each call, and as a public member it lets the test read what was
// asked. The object must outlive the ScopedPlatform that installs it.
class FakePlatform : public plat::Platform {
public:
    plat::Files& files() override { return fakeFiles; }
    FakeFiles fakeFiles;
};

TEST(PlatformSeam, AnInstalledPlatformAnswersForOneScope) {
    FakePlatform fake;
    plat::FileInfo info;
    {
        plat::ScopedPlatform installed(fake);
        EXPECT_EQ(&plat::current(), &fake);
        EXPECT_EQ(files().getInfo("Z:\\anything", info), 0);
        // /tmp is there on a Linux system, where the real call would report an existing name, so
        // access denied shows the fake's answer.
        EXPECT_EQ(files().createDirectory("/tmp"), plat::kErrorAccessDenied);
    }
    EXPECT_EQ(&plat::current(), &plat::linuxPlatform());
    // One path is recorded although two calls were made, because the fake createDirectory keeps
    // nothing.
    EXPECT_EQ(fake.fakeFiles.asked, std::vector<std::string>{"Z:\\anything"});
}

}  // namespace
}  // namespace files_test
