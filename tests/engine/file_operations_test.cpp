/*
 * Checks the engine's file operations against a temporary platform root: making and deleting
 * folder chains, deleting by wildcard, reading and writing whole files and lines, and running
 * pipes. Tests build real files below work() or below root()/drives, call the engine with either
 * the Linux path or the drive path, and then look at the disk, the return value, the log and the
 * lists of files left. Wildcard deletion gets the most attention: -1 stands for a refusal or
 * failure there, 0 or more for the count of files deleted. Errors come from plat::ScopedFault,
 * which makes the nth call of a kind fail, or from a substitute platform that changes a folder in
 * the middle of a deletion.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_operations.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/passing_files.h"
#include "tests/support/passing_folder.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace file_operations_test {
namespace {

// The base fixture supplies work(), a folder for plain files, and root(), below which drives/c is
// what the engine sees as C:.
class EngineFiles : public TempPlatformRoot {
protected:
    // Joins with '/' and normalizes nothing, so a path such as "app/logs/../logs" reaches the
    // engine with its ".." level intact; the refusal test depends on that.
    std::string at(const std::string& relative) const { return work() + "/" + relative; }

    // Parents are made first and may already exist, so a test can lay out a whole tree by naming
    // only its files.
    void makeFile(const std::string& relative, const std::string& bytes = "x") {
        fs::create_directories(fs::path(at(relative)).parent_path());
        writeFile(at(relative), bytes);
    }

    // Looks at the entry itself and does not follow it: a dangling link still exists here.
    // Following links would make a link whose target is gone look deleted.
    static bool exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }
};

TEST_F(EngineFiles, ModulePathStartsAsPlaceholderAndKeepsItsBound) {
    EXPECT_STREQ(GetModulePath(), "bla");
    // 2000 characters go in and 1559 stay, the longest path that the engine takes; the rest is
    // cut.
    SetModulePath(std::string(2000, 'p').c_str());
    EXPECT_EQ(std::strlen(GetModulePath()), 1559u);
    // The path is held outside the fixture, so it is put back for whatever reads it next,
    // including a repeat of this test.
    SetModulePath("bla");
}

TEST_F(EngineFiles, CreateDirectoriesCountsWhatItMade) {
    int created = -1;
    // Only levels closed by a separator are made, and '/' and '\' both close one: a, b and c count
    // as 3.
    EXPECT_EQ(CreateDirectories((work() + "/a/b\\c/").c_str(), &created), 0);
    EXPECT_EQ(created, 3);
    EXPECT_TRUE(fs::is_directory(at("a/b/c")));

    // Without a separator at the end, z is taken for a file's name: x and y are made, which gives
    // 2, and z is not.
    EXPECT_EQ(CreateDirectories((work() + "/x/y/z").c_str(), &created), 0);
    EXPECT_EQ(created, 2);
    EXPECT_FALSE(exists(at("x/y/z")));

    // Levels that are already there are a success and add nothing, so the count is set to 0 and
    // does not keep the 2 from before.
    EXPECT_EQ(CreateDirectories((work() + "/a/b/c/").c_str(), &created), 0);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(EnsureDirectories((work() + "/a/b/c/d/").c_str()), 0);
    EXPECT_TRUE(fs::is_directory(at("a/b/c/d")));
}

TEST_F(EngineFiles, CreateDirectoriesStopsAtWhatCannotBeMade) {
    makeFile("blocker");
    int created = -1;
    // The first level is a file, so nothing can be made below it.
    EXPECT_EQ(CreateDirectories((work() + "/blocker/x/").c_str(), &created), -1);
    // One level of 1600 characters is already more than the 1559 of a whole path.
    EXPECT_EQ(EnsureDirectories((work() + "/" + std::string(1600, 'd') + "/").c_str()), -1);
    EXPECT_EQ(CreateDirectories(nullptr, &created), -1);
}

// The levels a folder lacks are recorded before they are made, for a revert
// to take away: a level that could not be looked at may be someone's, and
// only those surely not there count.
TEST_F(EngineFiles, MissingLevelsAreOnlyThoseSurelyNotThere) {
    fs::create_directories(at("there"));
    makeFile("blocker");
    const std::string path = work() + "/there/a/b/";
    // "there" exists, a and b do not: 2 levels.
    EXPECT_EQ(MissingDirectoryLevels(path.c_str()), 2);
    // The file "blocker" is there and so is not counted, although it is no folder; only x is
    // missing.
    EXPECT_EQ(MissingDirectoryLevels((work() + "/blocker/x/").c_str()), 1);
    EXPECT_EQ(MissingDirectoryLevels((work() + "/there/").c_str()), 0);
    // Fails the first and then the second "stat" with EIO. The count has to stay 2, and fired()
    // proves that the call was reached, as a fault that never struck would let the expectation
    // pass without testing it.
    for (int nth = 1; nth <= 2; ++nth) {
        SCOPED_TRACE(nth);
        const plat::ScopedFault fault(plat::Facility::files, nth, EIO, "stat");
        EXPECT_EQ(MissingDirectoryLevels(path.c_str()), 2);
        EXPECT_TRUE(fault.fired());
    }
}

// Only a path whose deepest level there is a folder, reached without a
// link, with the next level not there at all, is gone; what a drive or a
// link's target coming back would bring back is not, and neither is what
// cannot be looked at. The reason of the failure judged stays its own.
TEST_F(EngineFiles, OnlyWhatIsNotThereOnAPresentDriveIsGone) {
    // Drives c and e are present and this test makes no drive d, so a link to d stands for a drive
    // that was taken out.
    const std::string c = root() + "/drives/c";
    fs::create_directories(c + "/Kavo/sub");
    fs::create_directories(root() + "/drives/e/Kavo");
    writeFile(c + "/File", "f");
    // The link itself is there while its target is not, so opening it reports "file not found"
    // although the path's last level exists.
    fs::create_symlink(root() + "/nothing", c + "/Kavo/dangling.log");
    fs::create_symlink(root() + "/drives/d/Kavo", c + "/ToRemovedDrive");
    fs::create_symlink(root() + "/drives/e/Kavo", c + "/ToPresentDrive");
    // A row needs both a fitting error and a fitting disk to be gone. For
    // C:\Kavo\Gone\Deeper\install.log the deepest level there is Kavo, a real folder, and Gone is
    // missing: true. With access denied or an I/O error the answer is false even for a file that
    // is missing. Below C:\File the deepest level is a file, and ToPresentDrive is reached through
    // a link, so both are false although nothing is there to open.
    const struct {
        const char* path;
        int error;
        bool gone;
    } cases[] = {
        {"C:\\Kavo\\install.log", plat::kErrorFileNotFound, true},
        {"C:\\Kavo\\Gone\\Deeper\\install.log", plat::kErrorPathNotFound, true},
        {"C:\\Gone\\install.log", plat::kErrorPathNotFound, true},
        {"C:\\Kavo\\sub\\\\install.log", plat::kErrorFileNotFound, true},
        {"C:\\Kavo\\install.log", plat::kErrorAccessDenied, false},
        {"C:\\Kavo\\install.log", plat::kErrorIoDevice, false},
        {"C:\\Kavo\\install.log", plat::kErrorCantResolveFilename, false},
        {"C:\\File\\install.log", plat::kErrorPathNotFound, false},
        {"C:\\File\\Gone\\install.log", plat::kErrorPathNotFound, false},
        {"C:\\Kavo\\dangling.log", plat::kErrorFileNotFound, false},
        {"C:\\ToRemovedDrive\\install.log", plat::kErrorPathNotFound, false},
        {"C:\\ToPresentDrive\\install.log", plat::kErrorFileNotFound, false},
        {"D:\\Kavo\\install.log", plat::kErrorPathNotFound, false},
        {"D:\\install.log", plat::kErrorPathNotFound, false},
        {"\\\\server\\share\\install.log", plat::kErrorPathNotFound, false},
        {"C:\\", plat::kErrorPathNotFound, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.path) + " " + std::to_string(row.error));
        // Records the words of ENOTDIR beside the platform's error code. The judgement looks at
        // the disk itself and may fail on the way; the check after it shows that those lookups did
        // not replace the words kept for the caller.
        EXPECT_EQ(plat::failureFrom(ENOTDIR, plat::kErrorPathNotFound), plat::kErrorPathNotFound);
        EXPECT_EQ(IsGoneFromPresentDrive(row.path, row.error), row.gone);
        EXPECT_EQ(plat::errorText(plat::kErrorPathNotFound), std::strerror(ENOTDIR));
    }
}

TEST_F(EngineFiles, DeleteDirectoryTreeRemovesAnEmptyChainUpToAFolderWithOtherContent) {
    makeFile("keep/file");
    fs::create_directories(at("keep/a/b/c"));
    // Deletes c, b and a, which gives 3, and stops at "keep" because it holds a file. The
    // backslash at the end does not count as a level.
    EXPECT_EQ(DeleteDirectoryTree((work() + "/keep/a/b/c\\").c_str()), 3);
    EXPECT_FALSE(exists(at("keep/a")));
    EXPECT_TRUE(exists(at("keep/file")));
}

TEST_F(EngineFiles, DeleteDirectoryTreeLeavesAFolderHoldingAFile) {
    makeFile("full/data.bin");
    fs::create_directories(at("full/empty"));
    // The deletion starts at the named folder and goes upwards, never down: "full" is not empty,
    // so nothing goes, not even its empty child.
    EXPECT_EQ(DeleteDirectoryTree(at("full").c_str()), 0);
    EXPECT_TRUE(exists(at("full/data.bin")));
    EXPECT_TRUE(exists(at("full/empty")));
    // The empty child goes, its parent stays because of the file.
    EXPECT_EQ(DeleteDirectoryTree(at("full/empty").c_str()), 1);
    EXPECT_TRUE(exists(at("full/data.bin")));
}

TEST_F(EngineFiles, DeleteDirectoryTreeRefusesWhatItCannotNameExactly) {
    EXPECT_EQ(DeleteDirectoryTree(at("missing").c_str()), 0);
    EXPECT_EQ(DeleteDirectoryTree(nullptr), 0);
    EXPECT_EQ(DeleteDirectoryTree("/"), 0);
    fs::create_directories(at("deep"));
    // Linux would take the 1600 extra slashes for the same folder, but the text is longer than a
    // path may be. It is refused as a whole; cutting it could name another folder.
    EXPECT_EQ(DeleteDirectoryTree((at("deep") + std::string(1600, '/')).c_str()), 0);
    EXPECT_TRUE(exists(at("deep")));
}

TEST_F(EngineFiles, WildcardDeletionWalksTheTreeWithoutFollowingLinks) {
    makeFile("app/logs/a.log");
    makeFile("app/logs/b.txt");
    makeFile("app/logs/sub/c.log");
    makeFile("outside/o.log");
    makeFile("outside/keep.log");
    // This link leads to a folder and the next one to a file. Both targets hold names that match
    // the pattern, so following either would show up as a lost file in "outside".
    fs::create_symlink(at("outside"), at("app/logs/linked"));
    fs::create_symlink(at("outside/keep.log"), at("app/logs/pointer.log"));

    // The 3 are a.log, sub/c.log and the link pointer.log. A matching link is deleted as an entry
    // of its own and its target keep.log stays; "linked" does not match and is not entered, so
    // o.log stays as well.
    EXPECT_EQ(DeleteFilesByPattern(at("app/logs").c_str(), "*.log", 0), 3);
    EXPECT_FALSE(exists(at("app/logs/a.log")));
    EXPECT_FALSE(exists(at("app/logs/sub/c.log")));
    EXPECT_FALSE(exists(at("app/logs/pointer.log")));
    EXPECT_TRUE(exists(at("app/logs/b.txt")));
    EXPECT_TRUE(exists(at("app/logs/linked")));
    EXPECT_TRUE(exists(at("outside/o.log")));
    EXPECT_TRUE(exists(at("outside/keep.log")));
}

// A link at any level above the folder leads the deletion nowhere; a pipe
// that matches goes as a file does, without being opened.
TEST_F(EngineFiles, WildcardDeletionPassesNoLinkAboveItsFolderAndDeletesAPipeUnopened) {
    makeFile("outside/logs/o.log");
    fs::create_directories(at("app"));
    fs::create_symlink(at("outside"), at("app/linked"));
    std::vector<LeftFile> failed;
    // The link is one level above the folder named, so "logs" itself looks like an ordinary
    // folder; the whole way to it has to be checked.
    EXPECT_EQ(DeleteFilesByPattern(at("app/linked/logs").c_str(), "*.log", 1, nullptr, &failed), -1);
    EXPECT_TRUE(exists(at("outside/logs/o.log")));
    ASSERT_EQ(failed.size(), 1u);
    // A folder that could not be entered is reported as one entry, the folder as it was given, a
    // backslash and the pattern, in place of single files.
    EXPECT_EQ(failed[0].path, at("app/linked/logs") + "\\*.log");

    makeFile("app/logs/a.log");
    // Opening a pipe for reading waits until someone writes to it, so a deletion that opened its
    // matches would hang here.
    ASSERT_EQ(::mkfifo(at("app/logs/fifo.log").c_str(), 0600), 0);
    // With 1 as the third argument emptied folders go too, but the result counts only files: a.log
    // and fifo.log make 2, and the removed folder adds nothing.
    EXPECT_EQ(DeleteFilesByPattern(at("app/logs").c_str(), "*.log", 1), 2);
    EXPECT_FALSE(exists(at("app/logs")));
}

TEST_F(EngineFiles, WildcardDeletionRemovesFoldersThatEndUpEmpty) {
    makeFile("app/x/y/z.LOG");
    makeFile("app/x/other/keep.txt");
    // "*.log" matches z.LOG, so case does not matter. Folder y ends up empty and goes; x stays
    // because other/keep.txt is still below it.
    EXPECT_EQ(DeleteFilesByPattern(at("app/x").c_str(), "*.log", 1), 1);
    EXPECT_FALSE(exists(at("app/x/y")));
    EXPECT_TRUE(exists(at("app/x/other/keep.txt")));

    makeFile("app/gone/z.log");
    // The named folder itself goes too once it is empty, and a separator at its end changes
    // nothing.
    EXPECT_EQ(DeleteFilesByPattern((at("app/gone") + "\\").c_str(), "z.log", 1), 1);
    EXPECT_FALSE(exists(at("app/gone")));
    // A folder that is not there is a failure, -1, and not a deletion of 0 files.
    EXPECT_EQ(DeleteFilesByPattern(at("app/gone").c_str(), "*", 0), -1);
}

TEST_F(EngineFiles, WildcardDeletionRefusesDangerousDestinationsAndPatterns) {
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    // A pattern that names only the sentinels, so that a broken refusal
    // could delete nothing else.
    const char* sentinel = "kavo-sentinel-7f3a9c.dat";
    // Sentinels lie where a refused deletion would strike: in the drive's root, in an ordinary
    // folder and behind a link.
    writeFile(root + "/drives/c/" + sentinel, "s");
    makeFile(std::string("app/logs/") + sentinel);
    makeFile(std::string("outside/") + sentinel);
    fs::create_symlink(at("outside"), at("app/linked"));

    // What each refusal names as left: the matches in a folder refused only
    // for lying too high, else the folder and the pattern.
    const std::string matches = std::string("\\") + sentinel;
    // Each pair is a folder and the one path that the refusal has to report, or "" where no path
    // is reported. A separator at the folder's end is not doubled: "C:\" gives "C:\" and the name.
    // The row cut from the temporary root takes its first level, so a root of /tmp/x gives "/tmp".
    const std::pair<std::string, std::string> refused[] = {
        {"", matches},
        {"relative\\folder", "relative\\folder" + matches},
        {"C:relative\\folder", "C:relative\\folder" + matches},
        {"C:\\", std::string("C:\\") + sentinel},
        {"/", "/" + matches},
        // The folder below "/" that the temporary root is in holds a drive.
        {root.substr(0, root.find('/', 1)), ""},
        {"\\\\server", "\\\\server" + matches},
        {root + "/drives/c", root + "/drives/c" + matches},
        {root + "/drives/c/", root + "/drives/c" + matches},
        {root + "/drives", ""},
        {root, ""},
        {at("app/logs/../logs"), at("app/logs/../logs") + matches},
        {at("app/linked"), at("app/linked") + matches},
    };
    for (const auto& [folder, left] : refused) {
        LogCapture log;
        std::vector<LeftFile> failed;
        // The result has to be -1, and the log has to quote the folder exactly as it was passed,
        // so that a user finds the description's own spelling there.
        EXPECT_EQ(DeleteFilesByPattern(folder.c_str(), sentinel, 1, &log, &failed), -1) << folder;
        EXPECT_TRUE(log.contains("WARNING: Deleting \"" + std::string(sentinel) + "\" in \"" + folder + "\" refused: "))
            << log.text();
        std::vector<std::string> named;
        for (const LeftFile& file : failed) {
            named.push_back(file.path);
            // rfind with position 0 tests whether the reason begins with these words; what follows
            // them differs from row to row.
            EXPECT_EQ(file.reason.rfind("the wildcard deletion was refused: ", 0), 0u) << file.reason;
        }
        // An empty "left" has to become an empty list, as a list holding one empty string would
        // not equal it.
        EXPECT_EQ(named, left.empty() ? std::vector<std::string>{} : std::vector<std::string>{left}) << folder;
    }
    // Directly below a root, in a folder that no installation made.
    for (const char* folder : {"C:\\Program Files", "/kavo-nowhere"}) {
        LogCapture log;
        std::vector<LeftFile> failed;
        std::vector<LeftFile> passedOver;
        // Being passed over is no failure: the result is 0 and nothing is listed as failed. The
        // false says that the installation did not make the folder. The second list stays empty
        // too, as neither folder holds a match.
        EXPECT_EQ(DeleteFilesByPattern(folder, sentinel, 1, &log, &failed, nullptr, false, &passedOver), 0) << folder;
        EXPECT_TRUE(
            log.contains("WARNING: Deleting \"" + std::string(sentinel) + "\" in \"" + folder + "\" passed over: "))
            << log.text();
        EXPECT_TRUE(failed.empty()) << folder;
        EXPECT_TRUE(passedOver.empty()) << folder;
    }
    // Each pattern has a separator or "..", which could lead out of the folder. "*.." has no
    // separator and is still refused in the same words.
    for (const char* pattern : {"..\\*.dat", "sub/*.dat", "*..", "a\\b"}) {
        LogCapture log;
        EXPECT_EQ(DeleteFilesByPattern(at("app/logs").c_str(), pattern, 1, &log), -1) << pattern;
        EXPECT_TRUE(log.contains("refused: the pattern holds a separator")) << log.text();
    }
    EXPECT_TRUE(exists(root + "/drives/c/" + sentinel));
    EXPECT_TRUE(exists(at(std::string("app/logs/") + sentinel)));
    EXPECT_TRUE(exists(at(std::string("outside/") + sentinel)));

    EXPECT_EQ(DeleteFilesByPattern(nullptr, sentinel, 0), -1);
    EXPECT_EQ(DeleteFilesByPattern(at("app/logs").c_str(), nullptr, 0), -1);
    // The same folder and name now delete 1 file, which shows that the refusals above were not
    // merely patterns without a match.
    EXPECT_EQ(DeleteFilesByPattern(at("app/logs").c_str(), sentinel, 0), 1);
}

// Only a root is refused whoever made it; whether a folder lies directly
// below one is told in any spelling of it.
TEST_F(EngineFiles, AFolderDirectlyBelowARootIsToldApartAndNotRefused) {
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    // The two answers are separate: a root is refused but does not lie below one, and a folder
    // directly below a root is not refused here. A share counts as a root, so \\server\share is
    // refused and \\server\share\Games lies directly below one; the Linux path of a drive is
    // judged like the drive.
    const struct {
        std::string folder;
        bool belowRoot;
        const char* refusal;
    } cases[] = {
        {"C:\\", false, "the folder is a root"},
        {"C:\\Games", true, nullptr},
        {"c:/Games/", true, nullptr},
        {"C:\\Games\\Sub", false, nullptr},
        {"C:\\.\\Games", true, nullptr},
        {"/", false, "the folder is a root"},
        {"/kavo-nowhere", true, nullptr},
        {"/kavo-nowhere/sub", false, nullptr},
        {"\\\\server\\share", false, "the folder is a root"},
        {"\\\\server\\share\\Games", true, nullptr},
        {root + "/drives/c", false, "the folder is a drive's root"},
        {root + "/drives/c/Games", true, nullptr},
        {root + "/drives/c/Games/Sub", false, nullptr},
        {"Games", false, "the folder's path is relative"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LiesDirectlyBelowRoot(c.folder), c.belowRoot) << c.folder;
        // Returns null when there is no objection. Null cannot be turned into a std::string, so
        // both sides are mapped to "none" before they are compared.
        const char* refusal = WildcardFolderRefusal(c.folder);
        EXPECT_EQ(std::string(refusal ? refusal : "none"), std::string(c.refusal ? c.refusal : "none")) << c.folder;
    }
}

// Directly below a root a wildcard deletes only in a folder the installation
// made; in another it deletes nothing and names each match there as passed
// over, which is no failure. A root stays refused, made or not.
TEST_F(EngineFiles, AWildcardDirectlyBelowARootDeletesOnlyInAFolderTheInstallationMade) {
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    const std::string drive = root + "/drives/c";
    // In the row "made", a.log and sub/c.log go, which gives 2. In "not made" only a.log is named,
    // as the list holds the matches directly in the folder and not those below it. Being made does
    // not help a root: it fails with -1 and names root.log.
    const struct {
        const char* what;
        std::string folder;
        bool made;
        int result;
        std::vector<std::string> passedOver;
        std::vector<std::string> failed;
    } cases[] = {
        {"made", "C:\\Kavo", true, 2, {}, {}},
        {"not made", "C:\\Kavo", false, 0, {"C:\\Kavo\\a.log"}, {}},
        {"not made, reached by its Linux path", drive + "/Kavo", false, 0, {drive + "/Kavo\\a.log"}, {}},
        {"a root, made", "C:\\", true, -1, {}, {"C:\\root.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A row may have deleted files, so each one starts from a freshly written tree.
        fs::remove_all(drive + "/Kavo");
        for (const char* file : {"Kavo/a.log", "Kavo/b.txt", "Kavo/sub/c.log", "root.log"}) {
            fs::create_directories(fs::path(drive + "/" + file).parent_path());
            writeFile(drive + "/" + file, "x");
        }
        LogCapture log;
        std::vector<LeftFile> failed;
        std::vector<LeftFile> passedOver;
        EXPECT_EQ(DeleteFilesByPattern(c.folder.c_str(), "*.log", 1, &log, &failed, nullptr, c.made, &passedOver),
                  c.result);
        std::vector<std::string> named;
        for (const LeftFile& file : passedOver) {
            named.push_back(file.path);
            // The reason quotes the folder in the row's own spelling, drive path or Linux path.
            EXPECT_EQ(file.reason, "the wildcard deletion \"*.log\" in \"" + c.folder +
                                       "\" was passed over: the installation did not make the folder, which lies "
                                       "directly below a root");
        }
        EXPECT_EQ(named, c.passedOver);
        named.clear();
        for (const LeftFile& file : failed) {
            named.push_back(file.path);
            EXPECT_EQ(file.reason, "the wildcard deletion was refused: the folder is a root");
        }
        EXPECT_EQ(named, c.failed);
        EXPECT_EQ(log.contains("passed over: "), !c.passedOver.empty()) << log.text();
        // Only a positive result may have changed the disk: with 2, a.log and the emptied folder
        // "sub" are gone; with 0 or -1 both are still there.
        EXPECT_EQ(exists(drive + "/Kavo/a.log"), c.result <= 0);
        EXPECT_EQ(exists(drive + "/Kavo/sub"), c.result <= 0);
        EXPECT_TRUE(exists(drive + "/Kavo/b.txt"));
        EXPECT_TRUE(exists(drive + "/root.log"));
    }
}

// A wildcard deletion never reaches another installation's files: the
// folder below its own that holds one, however deep and in whatever case or
// separators the file is named, or through whatever link, is passed over
// with all below it and named once over two deletions; in its own folder
// such a file is passed over by name.
TEST_F(EngineFiles, AWildcardDeletionPassesOverWhatOtherInstallationsNeed) {
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    const std::string drive = root + "/drives/c";
    for (const char* file :
         {"Suite/install.log", "Suite/other.log", "Suite/Plugin/install.log", "Suite/Plugin/deep/x.log",
          "Suite/Games/Demo/data/install.bak", "Suite/Games/g.log", "Suite/Games/Demo/install.log", "Suite/Free/f.log",
          "Suite/Linked/deep/install.log", "Suite/top.log"}) {
        fs::create_directories(fs::path(drive + "/" + file).parent_path());
        writeFile(drive + "/" + file, "x");
    }
    // Alias leads to Suite\Linked and Top to Suite, so a file named through them lies in the tree
    // being deleted although its text does not begin with C:\Suite.
    fs::create_directory_symlink(drive + "/Suite/Linked", drive + "/Alias");
    fs::create_directory_symlink(drive + "/Suite", drive + "/Top");
    OtherInstallations others;
    // The names differ on purpose in case, separators and route from what the deletion finds.
    // "C:\Suite\Plug" begins like the folder Plugin but is no level of its path, so comparing bare
    // text would blame the wrong installation.
    others.files = {{"c:/suite/PLUGIN/Install.log", "Kavo Plugin"},
                    {"C:\\Suite\\Games\\Demo\\data\\install.bak", "Demo"},
                    {"C:\\Suite\\other.log", "Other"},
                    {"C:\\Suite\\Plug", "Not a folder's prefix"},
                    {"C:\\Alias\\deep\\install.log", "Linked"},
                    {"C:\\Top\\top.log", "Top"}};
    // Both deletions share "others", and Games holds matches for both patterns, so a folder
    // recorded once per deletion would appear twice below. The folder is passed as made by the
    // installation because it lies directly below a root.
    for (const char* pattern : {"*.log", "*.bak"})
        EXPECT_GE(DeleteFilesByPattern("C:\\Suite", pattern, 1, nullptr, nullptr, nullptr, true, nullptr, &others), 0);
    std::vector<std::string> named;
    for (const LeftFile& left : others.passedOver) named.push_back(left.path + ": " + left.reason);
    // A folder is listed in no fixed order, so the entries are sorted before they are compared.
    std::sort(named.begin(), named.end());
    // The folder named is the one directly below Suite: Demo's file lies in Games\Demo\data, yet
    // Games is passed over, and g.log in it stays with it.
    EXPECT_EQ(named, (std::vector<std::string>{
                         "C:\\Suite\\Games: it holds the installation of Demo",
                         "C:\\Suite\\Linked: it holds the installation of Linked",
                         "C:\\Suite\\Plugin: it holds the installation of Kavo Plugin",
                         "C:\\Suite\\other.log: it is a file of the installation of Other",
                         "C:\\Suite\\top.log: it is a file of the installation of Top",
                     }));
    for (const char* kept : {"Suite/other.log", "Suite/Plugin/install.log", "Suite/Plugin/deep/x.log",
                             "Suite/Games/g.log", "Suite/Games/Demo/install.log", "Suite/Games/Demo/data/install.bak",
                             "Suite/Linked/deep/install.log", "Suite/top.log"})
        EXPECT_TRUE(exists(drive + "/" + kept)) << kept;
    // Suite\Free holds no other installation's file, so its f.log goes and the emptied folder
    // after it.
    for (const char* gone : {"Suite/install.log", "Suite/Free"}) EXPECT_FALSE(exists(drive + "/" + gone)) << gone;
}

// Whatever call of a wildcard deletion fails, each matching file and
// emptied folder it leaves is named: by its path, or by a folder it could not read and the pattern,
// which names the matches there and below.
TEST_F(EngineFiles, AFailedWildcardDeletionNamesEachFileItLeft) {
    const auto named = [](const std::vector<LeftFile>& failed, const std::string& file) {
        for (const LeftFile& left : failed) {
            // Each with the fault's words.
            if (left.reason != "Input/output error") return false;
            std::string entry = left.path;
            // The engine joins with '\' while at() uses '/', so both are brought to one form.
            std::replace(entry.begin(), entry.end(), '\\', '/');
            const std::string folder = entry.substr(0, entry.size() - std::strlen("/*.log"));
            if (entry == file || (entry.size() > folder.size() && entry.substr(folder.size()) == "/*.log" &&
                                  file.compare(0, folder.size() + 1, folder + "/") == 0))
                return true;
        }
        return false;
    };
    const std::vector<std::string> logs = {"app/logs/a.log", "app/logs/sub/b.log", "app/logs/sub/deeper/c.log"};
    for (const char* call : {"openat", "fdopendir", "readdir", "unlinkat"}) {
        // Moves the fault one call further in each round until it no longer fires, when the
        // deletion makes fewer such calls than nth. That round ran without a failure, must leave
        // an empty list and ends the loop; 100 is only an upper bound.
        for (int nth = 1; nth < 100; ++nth) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(nth));
            fs::remove_all(at("app"));
            for (const std::string& log : logs) makeFile(log);
            makeFile("app/logs/keep.txt");
            std::vector<LeftFile> failed;
            bool fired = false;
            {
                // The fault lasts to the end of this block, so fired() is read inside it and the
                // checks of the disk come after it.
                plat::ScopedFault fault(plat::Facility::files, nth, EIO, call);
                // The result is ignored, as it depends on which call failed; what counts is that
                // the list agrees with the disk.
                DeleteFilesByPattern(at("app/logs").c_str(), "*.log", 1, nullptr, &failed);
                fired = fault.fired();
            }
            for (const std::string& log : logs) {
                if (exists(at(log))) {
                    EXPECT_TRUE(named(failed, at(log))) << log;
                }
            }
            // An emptied folder that stays is left too.
            for (const char* folder : {"app/logs/sub/deeper", "app/logs/sub"}) {
                if (fs::exists(at(folder)) && fs::is_empty(at(folder))) {
                    EXPECT_TRUE(named(failed, at(folder))) << folder;
                }
            }
            if (!fired) {
                EXPECT_TRUE(failed.empty());
                break;
            }
        }
    }
}

// The files of the Linux platform, except that the first complete listing
// of one folder is followed by swapping its "logs" folder for a link to
// another folder: what a user who can write there may do meanwhile.
class SwappingFiles : public PassingFiles {
public:
    SwappingFiles(std::string folder, std::string target) : folder_(std::move(folder)), target_(std::move(target)) {}

    // Listing through a search and through an open folder are both wrapped, so the swap happens
    // whichever of them the deletion uses. The path is compared as text, so the caller has to pass
    // it spelled exactly like folder_.
    int findFirst(const char* pattern, plat::FoundFile& found, std::unique_ptr<plat::FileSearch>& search) override {
        const int error = real().findFirst(pattern, found, search);
        if (error == 0 && pattern == folder_ + "\\*")
            search = std::make_unique<SwappingSearch>(*this, std::move(search));
        return error;
    }
    int openFolder(const char* path, std::unique_ptr<plat::Folder>& folder) override {
        const int error = real().openFolder(path, folder);
        if (error == 0 && path == folder_) folder = std::make_unique<SwappingFolder>(*this, std::move(folder));
        return error;
    }

    bool swapped = false;

private:
    // Passes the entries on and swaps only when the search reports its end, so that the caller has
    // already seen "logs" as a real folder.
    class SwappingSearch : public plat::FileSearch {
    public:
        SwappingSearch(SwappingFiles& files, std::unique_ptr<plat::FileSearch> search)
            : files_(files), search_(std::move(search)) {}
        bool findNext(plat::FoundFile& found) override {
            if (search_->findNext(found)) return true;
            files_.swap();
            return false;
        }

    private:
        SwappingFiles& files_;
        std::unique_ptr<plat::FileSearch> search_;
    };

    class SwappingFolder : public PassingFolder {
    public:
        SwappingFolder(SwappingFiles& files, std::unique_ptr<plat::Folder> folder)
            : PassingFolder(std::move(folder)), files_(files) {}
        // This listing is complete in a single call, so the swap follows it at once.
        int list(const char* pattern, std::vector<plat::FoundFile>& entries) override {
            const int error = inner().list(pattern, entries);
            files_.swap();
            return error;
        }

    private:
        SwappingFiles& files_;
    };

    // Works only once: on a second listing, renaming the link onto the folder "logs-listed" would
    // throw. The real folder is moved away first, as the link needs its name.
    void swap() {
        if (swapped) return;
        swapped = true;
        fs::rename(folder_ + "/logs", folder_ + "/logs-listed");
        fs::create_directory_symlink(target_, folder_ + "/logs");
    }

    std::string folder_;
    std::string target_;
};

// Replaces only the file operations. files_ is public so that the test can read whether the swap
// took place.
class SwappingPlatform : public plat::Platform {
public:
    SwappingPlatform(std::string folder, std::string target) : files_(std::move(folder), std::move(target)) {}
    plat::Files& files() override { return files_; }
    SwappingFiles files_;
};

TEST_F(EngineFiles, WildcardDeletionIsNotLedThroughAFolderSwappedForALink) {
    makeFile("app/data/logs/a.log");
    makeFile("outside/o.log");
    SwappingPlatform platform(at("app/data"), at("outside"));
    {
        // The substitute platform is in force only for the deletion.
        plat::ScopedPlatform scope(platform);
        // The listing promised a folder "logs", but a link has that name when the deletion gets
        // there, so it is not entered. The result is 0: a.log has moved to "logs-listed", which
        // was not in the listing.
        EXPECT_EQ(DeleteFilesByPattern(at("app/data").c_str(), "*.log", 1), 0);
    }
    EXPECT_TRUE(platform.files_.swapped);
    EXPECT_TRUE(exists(at("outside/o.log")));
    EXPECT_TRUE(exists(at("app/data/logs-listed/a.log")));
}

TEST_F(EngineFiles, DeleteDirectoryTreeLeavesTheFoldersOfTheSystem) {
    std::string root;
    ASSERT_EQ(plat::platformRoot(root), 0);
    fs::create_directories(root + "/drives/c/Program Files/Only");
    fs::create_directories(root + "/drives/c/Temp/job/part");
    fs::create_directories(root + "/drives/d/x");
    // Deletes "Only" and stops at Program Files, giving 1. In the same way job and part below
    // C:\Temp give 2, and x on drive d gives 1 without the drive's own folder.
    EXPECT_EQ(DeleteDirectoryTree("C:\\Program Files\\Only"), 1);
    EXPECT_EQ(DeleteDirectoryTree("C:\\Temp\\job\\part"), 2);
    EXPECT_EQ(DeleteDirectoryTree((root + "/drives/d/x").c_str()), 1);
    // Named directly, a system folder is left as well.
    EXPECT_EQ(DeleteDirectoryTree("C:\\Program Files"), 0);
    EXPECT_FALSE(exists(root + "/drives/c/Program Files/Only"));
    EXPECT_FALSE(exists(root + "/drives/c/Temp/job"));
    EXPECT_TRUE(exists(root + "/drives/c/Program Files"));
    EXPECT_TRUE(exists(root + "/drives/c/Temp"));
    EXPECT_TRUE(exists(root + "/drives/d"));
}

TEST_F(EngineFiles, ReadWholeFileReadsBytesAndRefusesHugeFiles) {
    // The length is given because the text holds a NUL, where a plain literal would end: 4 + 1 + 4
    // + 2 = 11 bytes.
    const std::string bytes("head\0tail\r\n", 11);
    makeFile("data.bin", bytes);
    RefBuffer<> buffer;
    int length = -1;
    ASSERT_EQ(ReadWholeFile(at("data.bin").c_str(), &length, buffer), 0);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), 11), bytes);

    // A second handle to the first buffer. After a failed read both the buffer and the length have
    // to be what they were, so a caller can go on using them.
    const RefBuffer<> kept = buffer;
    EXPECT_EQ(ReadWholeFile(at("missing").c_str(), &length, buffer), -1);
    EXPECT_EQ(buffer.data, kept.data);

    makeFile("huge.bin", "");
    // One byte more than an int can count, as the length is returned in an int. Widening INT_MAX
    // before the addition keeps it from overflowing, and resizing sets the size without writing 2
    // GB.
    fs::resize_file(at("huge.bin"), static_cast<uintmax_t>(INT_MAX) + 1);
    EXPECT_EQ(ReadWholeFile(at("huge.bin").c_str(), &length, buffer), -1);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(buffer.data, kept.data);
}

TEST_F(EngineFiles, TextFilesUseTextModeLineEnds) {
    EXPECT_EQ(WriteTextFile(at("t.txt").c_str(), "one\ntwo"), 0);
    EXPECT_EQ(readFile(at("t.txt")), "one\r\ntwo");
    EXPECT_EQ(WriteTextFile(nullptr, "x"), -1);

    // Longer than a fixed line buffer is likely to be, so a reader that splits long lines would
    // return more than 4.
    const std::string longLine(20000, 'l');
    makeFile("lines.txt", longLine + "\r\nshort\r\n\r\nlast");
    KUtils::TextList lines;
    // The four are the long line, "short", the empty line between two line ends, and "last", which
    // has no line end of its own.
    ASSERT_EQ(ReadTextLines(at("lines.txt").c_str(), lines), 4);
    EXPECT_EQ(std::string(lines[0].c_str()), longLine);
    EXPECT_STREQ(lines[1].c_str(), "short");
    EXPECT_STREQ(lines[2].c_str(), "");
    EXPECT_STREQ(lines[3].c_str(), "last");
    EXPECT_EQ(ReadTextLines(at("missing").c_str(), lines), -1);

    KUtils::TextList out;
    out.append(CharString("a"));
    out.append(CharString("b"));
    EXPECT_EQ(WriteTextLines(at("out.txt").c_str(), out, 0), 2);
    // 0 as the last argument starts the file anew and 1 appends, so the two lines stand in it
    // twice afterwards.
    EXPECT_EQ(WriteTextLines(at("out.txt").c_str(), out, 1), 2);
    EXPECT_EQ(readFile(at("out.txt")), "a\r\nb\r\na\r\nb\r\n");
    // An empty list is reported as -1 and not as 0 lines written.
    EXPECT_EQ(WriteTextLines(at("out.txt").c_str(), KUtils::TextList(), 0), -1);
}

TEST_F(EngineFiles, SingleFileAndFolderOperations) {
    makeFile("from.txt", "f");
    makeFile("to.txt", "t");
    // An existing target is not replaced. The source has to survive the refusal, as the next move
    // uses it.
    EXPECT_EQ(MoveFileUtf8(at("from.txt").c_str(), at("to.txt").c_str()), -1);
    EXPECT_EQ(MoveFileUtf8(at("from.txt").c_str(), at("moved.txt").c_str()), 0);
    EXPECT_EQ(readFile(at("moved.txt")), "f");
    EXPECT_EQ(DeleteFileUtf8(at("moved.txt").c_str()), 0);
    EXPECT_EQ(RemoveFileUtf8(at("moved.txt").c_str()), -1);

    makeFile("folder/inside");
    // Only an empty folder can be removed, so this fails until its file is gone.
    EXPECT_EQ(RemoveDirectoryUtf8(at("folder").c_str()), -1);
    fs::remove(at("folder/inside"));
    EXPECT_EQ(RemoveDirectoryUtf8(at("folder").c_str()), 0);

    FILE* file = OpenFileUtf8(at("to.txt").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(OpenFileUtf8(at("missing").c_str(), "rb"), nullptr);
}

TEST_F(EngineFiles, TempDirHasNoTrailingSeparator) {
    char buffer[kMaxPathChars + 1];
    ASSERT_EQ(GetTempDir(buffer, sizeof buffer), 0);
    const std::string temp = buffer;
    ASSERT_FALSE(temp.empty());
    EXPECT_NE(temp.back(), '\\');
    EXPECT_NE(temp.back(), '/');
    char tiny[4];
    // A buffer too small for the path gives 1 here, not the -1 of the other operations.
    EXPECT_EQ(GetTempDir(tiny, sizeof tiny), 1);
}

TEST(Pipe, ReadsACommandsOutputAndItsStatus) {
    FILE* pipe = OpenPipeUtf8("printf 'one\\ntwo\\n'; exit 5", "rt");
    ASSERT_NE(pipe, nullptr);
    char line[16];
    std::string output;
    while (std::fgets(line, sizeof line, pipe)) output += line;
    EXPECT_EQ(output, "one\ntwo\n");
    // Returns the command's own exit status, 5, not the encoded value that the system's pclose
    // gives.
    EXPECT_EQ(ClosePipe(pipe), 5);

    // The command would run, so it is the mode that is refused: a pipe goes one way only.
    EXPECT_EQ(OpenPipeUtf8("true", "rw"), nullptr);
    EXPECT_EQ(OpenPipeUtf8(nullptr, "r"), nullptr);
    EXPECT_EQ(ClosePipe(nullptr), -1);
}

}  // namespace
}  // namespace file_operations_test
