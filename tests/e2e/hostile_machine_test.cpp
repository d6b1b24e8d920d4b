#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/e2e/sweep_driver.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

// The e2e product on machines that hold what real machines hold next to
// what it changes: files with a second name, pipes, an ini file with a
// byte-order mark, install folders it must refuse. Every install, every
// uninstall through the registered "UninstallString" and every failed or
// refused run leaves the machine as seeded, each allowed difference named.

namespace hostile_machine_test {
namespace {

constexpr const char* kHostileUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
// A run that would wait on a pipe is ended long before the suite's limit.
constexpr std::chrono::seconds kHostileRunLimit{60};
// The time the seeded overwritten file was last written, which its restore
// gives back.
constexpr time_t kSeededSeconds = 1500000000;
constexpr long kSeededNanoseconds = 250;

class HostileMachine : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        hostileFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-hostile-XXXXXX");
        ASSERT_FALSE(hostileFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(hostileFolder_); }

    void SetUp() override {
        E2eMachineTest::SetUp();
        registeredUninstall_.prepare();
        fs::copy_file(hostileFolder_ + "/setup", work() + "/setup");
    }

    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }

    ProgramRun install() { return runProgram({work() + "/setup", "-auto", "-gui=0"}, work(), kHostileRunLimit); }

    // A run from a configuration file that sets installFolder, and FAIL when
    // failing: its last additional action then fails the run.
    ProgramRun installFromConfiguration(const std::string& installFolder, bool failing) {
        const std::string configuration = work() + "/hostile.xml";
        writeFile(configuration, "<DefValues>\n <Value Name=\"FAIL\" DataType=\"value\">" +
                                     std::string(failing ? "1" : "0") +
                                     "</Value>\n <Value Name=\"INSTALLDIR\" DataType=\"value\">" + installFolder +
                                     "</Value>\n</DefValues>\n");
        return runProgram({work() + "/setup", "-configFile=" + configuration, "-gui=0", "-quiet=0"}, work(),
                          kHostileRunLimit);
    }

    // Gives each file the product changes a second name under C:\Data, and
    // the overwritten one a known time.
    void seedSecondNames() {
        fs::create_directories(drive("Data"));
        for (const auto& [first, second] : secondNames())
            ASSERT_EQ(::link(drive(first).c_str(), drive(second).c_str()), 0) << first;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {kSeededSeconds, kSeededNanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, drive("Shared/common.dat").c_str(), times, 0), 0);
    }

    // Each file with a second name still is one file under both, holding
    // what the seed put there, and the overwritten one has its time back.
    void expectSecondNamesAsSeeded() {
        for (const auto& [first, second] : secondNames()) {
            EXPECT_TRUE(fs::equivalent(drive(first), drive(second))) << first;
            EXPECT_EQ(fs::hard_link_count(drive(first)), 2u) << first;
        }
        EXPECT_EQ(readFile(drive("Data/common.dat")), "old contents");
        EXPECT_EQ(readFile(drive("Data/hosts.txt")), "# hosts\r\n127.0.0.1 localhost\r\n");
        EXPECT_EQ(readFile(drive("Data/other.ini")), "[Paths]\r\nDir=old\r\n");
        struct stat restored {};
        ASSERT_EQ(::stat(drive("Shared/common.dat").c_str(), &restored), 0);
        EXPECT_EQ(restored.st_mtim.tv_sec, kSeededSeconds);
        EXPECT_EQ(restored.st_mtim.tv_nsec, kSeededNanoseconds);
    }

    static std::vector<std::pair<std::string, std::string>> secondNames() {
        return {{"Shared/common.dat", "Data/common.dat"},
                {"Conf/hosts.txt", "Data/hosts.txt"},
                {"Conf/other.ini", "Data/other.ini"}};
    }

    // The machine as the snapshot before shows it, but for the differences
    // named in allowed.
    void expectAsSeeded(const RootSnapshot& before, const std::vector<std::string>& allowed = {}) {
        const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
        EXPECT_EQ(diff.entries, allowed) << describeRootSnapshotDiff(diff);
    }

    void uninstallThroughTheEntry() { registeredUninstall_.run(kHostileUninstallKey, work()); }

    RegisteredUninstall registeredUninstall_;
    static std::string hostileFolder_;
};

std::string HostileMachine::hostileFolder_;

// Both names of the overwritten file, the modified file and the ini file
// show the product's changes, and the uninstall gives both names the seeded
// bytes back, still one file; a file the user added since stays.
TEST_F(HostileMachine, FilesWithASecondNameFollowTheInstallAndTheUninstall) {
    seedSecondNames();
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_EQ(readFile(drive("Data/common.dat")), readFile(testsupport::fixturesFolder() / "e2e/shared/common.dat"));
    EXPECT_NE(readFile(drive("Data/hosts.txt")), "# hosts\r\n127.0.0.1 localhost\r\n");
    EXPECT_NE(readFile(drive("Data/other.ini")).find("KavoNew=1"), std::string::npos);
    for (const auto& [first, second] : secondNames()) EXPECT_TRUE(fs::equivalent(drive(first), drive(second)));

    writeFile(drive("Data/later.txt"), "the user's later file");
    uninstallThroughTheEntry();
    expectSecondNamesAsSeeded();
    const std::string later = "drives/c/Data/later.txt";
    expectAsSeeded(before,
                   {later + ": added " + describeRootSnapshotEntry(takeRootSnapshot(root()).entries.at(later))});
}

// A run that fails after every change was made is reverted: both names get
// the seeded bytes back, still one file.
TEST_F(HostileMachine, AFailedRunGivesFilesWithASecondNameBackWhole) {
    seedSecondNames();
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun failed = installFromConfiguration("C:\\Program Files\\Kavo E2E", true);
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    expectSecondNamesAsSeeded();
    expectAsSeeded(before);
}

// A user's file where an entry without BackupExisting puts the product's
// file, with a second name: a failed run gives it back whole, its bytes,
// its time and both names still one file.
TEST_F(HostileMachine, AFailedRunGivesBackAUsersFileOverwrittenWithoutABackup) {
    const std::string placed = "Program Files/Kavo E2E/doc/readme.txt";
    fs::create_directories(drive("Program Files/Kavo E2E/doc"));
    fs::create_directories(drive("Data"));
    writeFile(drive(placed), "the user's readme");
    ASSERT_EQ(::link(drive(placed).c_str(), drive("Data/readme.txt").c_str()), 0);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {kSeededSeconds, kSeededNanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, drive(placed).c_str(), times, 0), 0);
    const RootSnapshot before = takeRootSnapshot(root());

    const ProgramRun failed = installFromConfiguration("C:\\Program Files\\Kavo E2E", true);
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("The installation was reverted."), std::string::npos) << failed.out;
    EXPECT_EQ(readFile(drive(placed)), "the user's readme");
    EXPECT_TRUE(fs::equivalent(drive(placed), drive("Data/readme.txt")));
    struct stat restored {};
    ASSERT_EQ(::stat(drive(placed).c_str(), &restored), 0);
    EXPECT_EQ(restored.st_nlink, 2u);
    EXPECT_EQ(restored.st_mtim.tv_sec, kSeededSeconds);
    EXPECT_EQ(restored.st_mtim.tv_nsec, kSeededNanoseconds);
    expectAsSeeded(before);
    // The saved bytes served the revert and went with the run.
    EXPECT_TRUE(diffRootSnapshots(before, takeRootSnapshot(root())).temporary.empty());
}

// A user's file with a second name where an entry without BackupExisting
// puts the product's file: the install writes its own file in that name's
// place, so that the other name, which the product never gave, keeps the
// user's bytes, mode and time after the install and the uninstall, with one
// name fewer; a run killed at any call that makes or renames a name, taken
// back by the next run, leaves the two names one file again.
TEST_F(HostileMachine, AUsersFileWithASecondNameKeepsItsBytesWhereNoRecordRestoresIt) {
    const std::string placed = "Program Files/Kavo E2E/doc/readme.txt";
    const auto seed = [&] {
        fs::create_directories(drive("Program Files/Kavo E2E/doc"));
        fs::create_directories(drive("Data"));
        writeFile(drive("Data/my-notes.txt"), "the user's notes");
        fs::permissions(drive("Data/my-notes.txt"), fs::perms(0640));
        ASSERT_EQ(::link(drive("Data/my-notes.txt").c_str(), drive(placed).c_str()), 0);
        const struct timespec times[2] = {{0, UTIME_OMIT}, {kSeededSeconds, kSeededNanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, drive(placed).c_str(), times, 0), 0);
    };
    const auto expectUsersNotes = [&](nlink_t names) {
        EXPECT_EQ(readFile(drive("Data/my-notes.txt")), "the user's notes");
        struct stat notes {};
        ASSERT_EQ(::stat(drive("Data/my-notes.txt").c_str(), &notes), 0);
        EXPECT_EQ(notes.st_nlink, names);
        EXPECT_EQ(notes.st_mode & 07777, 0640u);
        EXPECT_EQ(notes.st_mtim.tv_sec, kSeededSeconds);
        EXPECT_EQ(notes.st_mtim.tv_nsec, kSeededNanoseconds);
    };
    seed();
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    expectUsersNotes(1);
    EXPECT_EQ(readFile(drive(placed)), readFile(testsupport::fixturesFolder() / "e2e/doc/readme.txt"));
    // No name of the earlier file outlasts the run.
    for (const auto& entry : fs::directory_iterator(drive("Program Files/Kavo E2E/doc")))
        EXPECT_EQ(entry.path().filename(), "readme.txt");
    uninstallThroughTheEntry();
    expectUsersNotes(1);
    EXPECT_FALSE(fs::exists(drive(placed)));

    for (const char* call : {"linkat", "renameat"}) {
        for (int n = 1; n <= 3; ++n) {
            SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
            fs::remove(drive("Data/my-notes.txt"));
            seed();
            const std::string plan = work() + "/plan";
            writeFile(plan, "files " + std::to_string(n) + " kill " + call + "\n");
            const ProgramRun killed = runProgram(
                {"env", std::string(plat::kFaultPlanVariable) + "=" + plan, work() + "/setup", "-auto", "-gui=0"},
                work(), kHostileRunLimit);
            if (killed.exitCode == 0) {
                // Past the run's last such call: it installed, and its
                // uninstall leaves the user's file with one name.
                uninstallThroughTheEntry();
                continue;
            }
            const ProgramRun next = installFromConfiguration("C:\\Program Files\\Kavo E2E", true);
            EXPECT_EQ(next.exitCode, 1) << next.out << next.err;
            EXPECT_NE(next.out.find("An interrupted installation of Kavo E2E was undone."), std::string::npos)
                << next.out;
            expectUsersNotes(2);
            EXPECT_TRUE(fs::equivalent(drive("Data/my-notes.txt"), drive(placed)));
            expectAsSeeded(before);
            fs::remove(drive(placed));
        }
    }
}

// A revert that cannot take everything back says so, never that the
// installation was reverted, and names what it left: here the first file
// it deletes (the first unlinkat of the run), with the folders that hold it.
TEST_F(HostileMachine, ARevertThatLeavesAFileIsReportedAsPartial) {
    const std::string plan = work() + "/plan";
    writeFile(plan, "files 1 EIO unlinkat\n");
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string configuration = work() + "/hostile.xml";
    writeFile(configuration, "<DefValues>\n <Value Name=\"FAIL\" DataType=\"value\">1</Value>\n</DefValues>\n");
    const ProgramRun failed = runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, work() + "/setup",
                                          "-configFile=" + configuration, "-gui=0", "-quiet=0"},
                                         work(), kHostileRunLimit);
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_EQ(failed.out.find("The installation was reverted."), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("The installation was not reverted whole"), std::string::npos) << failed.out;
    const std::string left = "C:\\Program Files\\Kavo E2E\\mods\\hosts.mod";
    EXPECT_NE(failed.out.find("FAILED to delete " + left + ": Input/output error"), std::string::npos) << failed.out;
    std::vector<std::string> added;
    const RootSnapshot after = takeRootSnapshot(root());
    const std::pair<std::string, std::string> leftBehind[] = {
        {"drives/c/Program Files/Kavo E2E", "folder"},
        {"drives/c/Program Files/Kavo E2E/mods", "folder"},
        {"drives/c/Program Files/Kavo E2E/mods/hosts.mod", "file"}};
    for (const auto& [path, kind] : leftBehind) {
        const auto entry = after.entries.find(path);
        ASSERT_NE(entry, after.entries.end()) << path;
        EXPECT_EQ(entry->second.kind, kind) << path;
        added.push_back(path + ": added " + describeRootSnapshotEntry(entry->second));
    }
    expectAsSeeded(before, added);
}

// A pipe where the product writes a file, modifies one or edits an ini
// file: the entry fails at once with the reason, the run is reverted, the
// pipe stays and no run waits on it.
struct PlantedPipe {
    const char* name;
    const char* path;  // under C:
    const char* failure;
};

class HostilePipe : public HostileMachine, public ::testing::WithParamInterface<PlantedPipe> {};

TEST_P(HostilePipe, FailsItsEntryAtOnceAndTheRunIsReverted) {
    const PlantedPipe& pipe = GetParam();
    fs::remove(drive(pipe.path));
    ASSERT_EQ(::mkfifo(drive(pipe.path).c_str(), 0600), 0);
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun run = install();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(pipe.failure), std::string::npos) << run.out;
    EXPECT_TRUE(fs::is_fifo(drive(pipe.path)));
    expectAsSeeded(before);
}

INSTANTIATE_TEST_SUITE_P(
    EachChange, HostilePipe,
    ::testing::Values(PlantedPipe{"OverwrittenFile", "Shared/common.dat",
                                  "FAILED to Overwrite C:\\Shared\\common.dat: Not a regular file\n"},
                      PlantedPipe{"ModifiedFile", "Conf/hosts.txt",
                                  "FAILED : Modifying C:\\Conf\\hosts.txt: Not a regular file\n"},
                      // The value before it could not be read either: the line says create.
                      PlantedPipe{"IniFile", "Conf/other.ini",
                                  "FAILED to create [Paths]/Dir in C:\\Conf\\other.ini: Not a regular file\n"}),
    [](const ::testing::TestParamInfo<PlantedPipe>& info) { return std::string(info.param.name); });

// A byte-order mark before the first section is kept and is no part of its
// name: the install adds to that section, and the uninstall gives the file
// its bytes back.
TEST_F(HostileMachine, AnIniFileWithAByteOrderMarkKeepsOneSection) {
    const std::string seeded = "\xEF\xBB\xBF[Paths]\r\nDir=old\r\n";
    writeFile(drive("Conf/other.ini"), seeded);
    const RootSnapshot before = takeRootSnapshot(root());
    ASSERT_EQ(install().exitCode, 0);
    const std::string edited = readFile(drive("Conf/other.ini"));
    EXPECT_EQ(edited.rfind("\xEF\xBB\xBF[Paths]\r\n", 0), 0u) << edited;
    EXPECT_EQ(edited.find("[Paths]", 4), std::string::npos) << edited;
    uninstallThroughTheEntry();
    EXPECT_EQ(readFile(drive("Conf/other.ini")), seeded);
    expectAsSeeded(before);
}

// An install folder of length characters under C:\Program Files, in
// levels a file system takes.
std::string installFolderOfLength(size_t length) {
    std::string folder = "C:\\Program Files";
    while (folder.size() + 1 < length)
        folder += "\\" + std::string(std::min<size_t>(200, length - folder.size() - 1), 'x');
    return folder;
}

// An install folder that is no absolute path, or longer than any path the
// system takes, or one whose files would be, or one that climbs out through
// "..", is refused: nothing changes, neither in the machine nor beside the
// run.
TEST_F(HostileMachine, ARelativeOrOverLongInstallFolderIsRefused) {
    for (const std::string& folder : {std::string("back"), installFolderOfLength(2000), installFolderOfLength(1555),
                                      std::string("C:\\Program Files\\..\\..\\escape")}) {
        SCOPED_TRACE(folder.substr(0, 40));
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun refused = installFromConfiguration(folder, false);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_EQ(refused.out.find("successful"), std::string::npos) << refused.out;
        expectAsSeeded(before);
        EXPECT_FALSE(fs::exists(work() + "/back"));
        EXPECT_FALSE(fs::exists(work() + "/config.xml"));
    }
}

// A folder in which the longest path the product may write can just be
// named whole installs and uninstalls whole, each name read whole; the
// folder page refuses any longer one.
TEST_F(HostileMachine, AFolderAtTheLimitOfTheProductsLongestPathInstallsAndUninstallsWhole) {
    writeFile(work() + "/answers", installFolderOfLength(1559 - 19) + "\n\n\n\n");
    const RootSnapshot before = takeRootSnapshot(root());
    // "\\missing\\readme.txt", the longest path the product may write (its
    // failing CreateFile), is 19 characters.
    const ProgramRun installed =
        runProgram({"/bin/sh", "-c", "exec \"$0\" -gui=0 < \"$1\"", work() + "/setup", work() + "/answers"}, work(),
                   kHostileRunLimit);
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_EQ(installed.out.find("too long"), std::string::npos) << installed.out;
    EXPECT_NE(installed.out.find("Create " + installFolderOfLength(1559 - 19) + "\\installer.exe"), std::string::npos)
        << installed.out;
    uninstallThroughTheEntry();
    expectAsSeeded(before);
}

// A file of the user's where the action log or the backup file goes is
// never taken over: the run is refused before its first change and names
// the place. Run again over the installed product, the setup replaces the
// log and backup file of its own, and its uninstall leaves the seeded
// machine.
TEST_F(HostileMachine, AUsersFileWhereTheLogOrBackupGoesIsNeverTakenOver) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    for (const char* name : {"install.log", "install.bak"}) {
        SCOPED_TRACE(name);
        fs::create_directories(drive("Program Files/Kavo E2E"));
        writeFile(drive("Program Files/Kavo E2E/") + name, "the user's own file");
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun refused = install();
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("\"C:\\Program Files\\Kavo E2E\\" + std::string(name) + "\", where its"),
                  std::string::npos)
            << refused.out;
        expectAsSeeded(before);
        fs::remove_all(drive("Program Files/Kavo E2E"));
    }
    ASSERT_EQ(install().exitCode, 0);
    const ProgramRun again = install();
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    uninstallThroughTheEntry();
    expectAsSeeded(seeded);
}

// A user's hidden copies beside files the product edits or overwrites,
// named as a writer names its unfinished write (a date, a number, "-old"),
// are the user's: the install, the uninstall and the take-back of a killed
// run leave them byte for byte, and that take-back still deletes what the
// killed run began beside its files.
TEST_F(HostileMachine, AUsersHiddenCopiesBesideTheProductsFilesStay) {
    const std::vector<std::pair<std::string, std::string>> copies = {
        {"Conf/.hosts.txt.20261218", "# hosts of the 18th\r\n"},
        {"Conf/.other.ini.20261218", "[Paths]\r\nDir=older\r\n"},
        {"Shared/.common.dat.backup01", "the user's backup"},
        {"Shared/.common.dat.20261218-old", "older contents"},
    };
    for (const auto& [path, bytes] : copies) writeFile(drive(path), bytes);
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    for (const auto& [path, bytes] : copies) EXPECT_EQ(readFile(drive(path)), bytes) << path;
    uninstallThroughTheEntry();
    expectAsSeeded(before);

    // Killed as it puts its first file written beside in place.
    const std::string plan = work() + "/plan";
    writeFile(plan, "files 1 kill renameat\n");
    const ProgramRun killed =
        runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, work() + "/setup", "-auto", "-gui=0"},
                   work(), kHostileRunLimit);
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
    // Its take-back killed as it puts a file back, and as it deletes one,
    // each next run's again: the run after finishes it, and the names each
    // began beside files go.
    for (const char* step : {"renameat", "unlinkat", "unlinkat"}) {
        writeFile(plan, std::string("files 1 kill ") + step + "\n");
        const ProgramRun takeBackKilled = runProgram(
            {"env", std::string(plat::kFaultPlanVariable) + "=" + plan, work() + "/setup", "-auto", "-gui=0"}, work(),
            kHostileRunLimit);
        ASSERT_EQ(takeBackKilled.exitCode, 128 + SIGKILL) << step << takeBackKilled.out << takeBackKilled.err;
        EXPECT_EQ(takeBackKilled.out.find("Installing the Kavo E2E"), std::string::npos) << takeBackKilled.out;
    }
    const ProgramRun next = install();
    EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
    EXPECT_NE(next.out.find("An interrupted installation of Kavo E2E was undone."), std::string::npos) << next.out;
    for (const auto& [path, bytes] : copies) EXPECT_EQ(readFile(drive(path)), bytes) << path;
    uninstallThroughTheEntry();
    expectAsSeeded(before);
}

// A symbolic link the user put in place of the overwritten BackupExisting
// file stays as the user's change, and the earlier bytes, which go with the
// backup file, are named as not put back, as for a file of other bytes.
TEST_F(HostileMachine, ALinkInPlaceOfAnOverwrittenFileIsNamedWithTheBytesNotPutBack) {
    const RootSnapshot before = takeRootSnapshot(root());
    ASSERT_EQ(install().exitCode, 0);
    fs::create_directories(drive("Data"));
    writeFile(drive("Data/mine.dat"), "the user's");
    fs::remove(drive("Shared/common.dat"));
    fs::create_symlink(drive("Data/mine.dat"), drive("Shared/common.dat"));
    const ProgramRun uninstalled =
        runProgram({INSTALLER_PATH, "-uninstallFile=C:\\Program Files\\Kavo E2E\\install.log", "-auto", "-gui=0"},
                   work(), kHostileRunLimit);
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.out;
    const std::string left =
        "Left C:\\Shared\\common.dat: other bytes stand there; its bytes from before the installation are not put "
        "back\n";
    const size_t detail = uninstalled.out.find(left);
    EXPECT_NE(detail, std::string::npos) << uninstalled.out;
    EXPECT_NE(uninstalled.out.find("Uninstallation errors summary:\n" + left, detail), std::string::npos)
        << uninstalled.out;
    EXPECT_TRUE(fs::is_symlink(drive("Shared/common.dat")));
    EXPECT_EQ(readFile(drive("Data/mine.dat")), "the user's");
    fs::remove(drive("Shared/common.dat"));
    fs::remove_all(drive("Data"));
    writeFile(drive("Shared/common.dat"), "old contents");
    expectAsSeeded(before);
}

// A created folder whose removal fails (EIO) keeps its parent: that parent
// holds only what the uninstall could not delete, and is named so, never as
// holding what the installation did not make. The run fails (-1); its entry
// is gone, as the folders go after it.
TEST_F(HostileMachine, AParentKeptByAFailedFolderRemovalIsNotTakenForTheUsers) {
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    const auto uninstall = [&](const std::string& planLine) {
        writeFile(plan, planLine + "\n");
        return runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, INSTALLER_PATH,
                           "-uninstallFile=C:\\Program Files\\Kavo E2E\\install.log", "-auto", "-gui=0"},
                          work(), kHostileRunLimit);
    };
    ASSERT_EQ(install().exitCode, 0);
    const std::string counts = work() + "/counts";
    ASSERT_EQ(uninstall("count " + counts).exitCode, 0);
    const std::vector<CountedCall> counted = readCallCounts(counts);
    const auto removals = std::find_if(counted.begin(), counted.end(), [](const CountedCall& call) {
        return call.facility == "files" && call.call == "unlinkat";
    });
    ASSERT_TRUE(removals != counted.end());
    expectAsSeeded(before);

    // The last three removals are those of data, mods and the install folder.
    ASSERT_EQ(install().exitCode, 0);
    const ProgramRun failed = uninstall("files " + std::to_string(removals->count - 2) + " EIO unlinkat");
    EXPECT_EQ(failed.exitCode, 255) << failed.out;
    EXPECT_NE(failed.out.find("FAILED to remove C:\\Program Files\\Kavo E2E\\data: Input/output error\n"),
              std::string::npos)
        << failed.out;
    EXPECT_NE(failed.out.find("Left C:\\Program Files\\Kavo E2E: it holds what the uninstall could not delete\n"),
              std::string::npos)
        << failed.out;
    EXPECT_EQ(failed.out.find("it holds files the installation did not make"), std::string::npos) << failed.out;
    EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    fs::remove_all(drive("Program Files/Kavo E2E"));
    expectAsSeeded(before);
}

// The e2e product with its action log and backup file in folders that
// nothing else of it makes, which its wildcards empty.
class LogInFoldersOfItsOwn : public HostileMachine {
protected:
    static void SetUpTestSuite() {
        ownFolder_ =
            stagePackedVariant(testsupport::fixturesFolder() / "e2e", "kavo-hostile-logs-XXXXXX",
                               {{"[INSTALLDIR]\\install.log", "C:\\Kavo Logs\\install.log"},
                                {"[INSTALLDIR]\\install.bak", "C:\\Kavo Logs\\Backups\\install.bak"},
                                {"</UninstallWildcards>",
                                 "<Files Dest=\"C:\\Kavo Logs\">install.*</Files>"
                                 "<Files Dest=\"C:\\Kavo Logs\\Backups\">install.*</Files></UninstallWildcards>"}});
        ASSERT_FALSE(ownFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(ownFolder_); }

    void SetUp() override {
        E2eMachineTest::SetUp();
        registeredUninstall_.prepare();
        fs::copy_file(ownFolder_ + "/setup", work() + "/setup");
    }

    static std::string ownFolder_;
};

std::string LogInFoldersOfItsOwn::ownFolder_;

// The folders made only to hold the action log and the backup file go with
// the uninstall, as they go with a failed run's revert.
TEST_F(LogInFoldersOfItsOwn, GoWithTheUninstallAndTheRevert) {
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_TRUE(fs::is_regular_file(drive("Kavo Logs/Backups/install.bak")));
    uninstallThroughTheEntry();
    expectAsSeeded(before);
    const ProgramRun failed = installFromConfiguration("C:\\Program Files\\Kavo E2E", true);
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    expectAsSeeded(before);
}

// A machine the product was used on: what its user, or the product's own
// program, added to what the installation made. An upgrade to 1.1, a
// reinstall of 1.1 and the uninstall through the registered
// "UninstallString" each go through, keep the additions, and leave the
// seeded machine with them.
struct UsedMachine {
    const char* name;
    // The setups: the earlier installation's, and the one run over it twice.
    const char* earlier;
    const char* later;
    std::vector<std::string> options;
    // A folder under C: that stood before the install, and the install
    // folder given to the earlier installation; empty for none.
    std::string folderBefore;
    std::string installFolder;
    // A file under C: the user put there, and a key below HKLM into which
    // the user wrote a value, or made a sub-key; empty for none.
    std::string userFile;
    std::string keyWithValue;
    std::string keyWithSubkey;
    // The earlier installation's uninstall failed part way before the
    // upgrade: its files deleted until then are gone.
    bool uninstallFailedPartWay = false;
    // Another product installed into a folder below the install folder,
    // before the earlier installation or after it, which overwrites
    // C:\Shared\Plugin\common.dat with a backup: no uninstall of this one
    // reaches it, and its own uninstall then gives the seed back.
    bool plugInFirst = false;
    bool plugInAfter = false;
    // The user takes the file or value away again before the last
    // uninstall, which then leaves nothing of the product: the folders and
    // keys the upgrade kept by design are the new installation's.
    bool additionsGoneBeforeUninstall = false;
    // What the user deleted of the earlier installation by hand before the
    // upgrade, below C:, and the lines the upgrade names the loss with.
    std::vector<std::string> deletedByHand;
    std::vector<std::string> lossNamed;
    // The backup file the upgrade moves aside, below C:, and where to.
    std::string backupFile;
    std::string keptFile;
    // How the machine at the end differs from the one the user left, and
    // whether it is that machine, or the one seeded: what the earlier
    // installation changed outside its folder stays where no action log
    // records it.
    std::vector<std::string> keptAtTheEnd;
    bool changesOutsideStay = false;
};

void PrintTo(const UsedMachine& machine, std::ostream* out) { *out << machine.name; }

// 1.0's own files deleted by hand, folder-wide or one: the upgrade names
// the gone action log, and what else it kept, the backup file below the
// install folder moved to kept; nothing else differs at the end from the
// machine the user left.
UsedMachine DeletedByHand(const char* name, const std::string& deleted, std::vector<std::string> alsoNamed,
                          const std::string& backupFile = "", const std::string& keptFile = "",
                          std::vector<std::string> keptAtTheEnd = {}) {
    const std::string folder = "Program Files/Kavo E2E/";
    UsedMachine machine{name, "e2e10", "e2e11"};
    machine.deletedByHand = {deleted};
    // With the action log, nothing records them.
    machine.changesOutsideStay = deleted == "Program Files/Kavo E2E" || deleted == folder + "install.log";
    // Said also where the details are hidden.
    if (machine.changesOutsideStay) machine.options = {"-quiet=1"};
    if (machine.changesOutsideStay)
        machine.lossNamed = {
            "Kavo E2E cannot be uninstalled: its action log C:\\Program Files\\Kavo E2E\\install.log is gone: No "
            "such file or directory; what it changed outside its folder stays\n"};
    machine.lossNamed.insert(machine.lossNamed.end(), alsoNamed.begin(), alsoNamed.end());
    if (!backupFile.empty()) machine.backupFile = folder + backupFile;
    if (!keptFile.empty()) machine.keptFile = folder + keptFile;
    machine.keptAtTheEnd = std::move(keptAtTheEnd);
    return machine;
}

class UsedMachineRuns : public HostileMachine, public ::testing::WithParamInterface<UsedMachine> {
protected:
    static void SetUpTestSuite() {
        HostileMachine::SetUpTestSuite();
        const std::string legacy = "<MajorVersion>1</MajorVersion>";
        const std::string minor = "<MinorVersion>0</MinorVersion>";
        const std::string later = "<MinorVersion>1</MinorVersion>";
        const std::string wildcards = "<Files Dest=\"[INSTALLDIR]\">install.*</Files>";
        const struct {
            const char* name;
            DescriptionChanges changes;
        } variants[] = {
            {"e2e11", {{minor, later}}},
            {"legacy11", {{minor, later}, {legacy, legacy + "<LegacyApplication>Kavo Old</LegacyApplication>"}}},
            {"old10",
             {{"<Fullname>Kavo E2E</Fullname>", "<Fullname>Kavo Old</Fullname>"},
              {"C:\\Program Files\\Kavo E2E", "C:\\Program Files\\Kavo Old"}}},
            {"plain10", {{wildcards, ""}}},
            {"plain11", {{wildcards, ""}, {minor, later}}},
            {"plugin",
             {{"<Fullname>Kavo E2E</Fullname>", "<Fullname>Kavo Plugin</Fullname>"},
              {">C:\\Program Files\\Kavo E2E<", ">C:\\Program Files\\Kavo E2E\\Plugin<"},
              {"<FN Dest=\"[SHAREDDIR]\"", "<FN Dest=\"[SHAREDDIR]\\Plugin\""},
              {between("<Environment>", "</AdditionalInstall>"), ""}}},
        };
        for (const auto& variant : variants) {
            const std::string folder =
                stagePackedVariant(testsupport::fixturesFolder() / "e2e", "kavo-used-XXXXXX", variant.changes);
            ASSERT_FALSE(folder.empty());
            setups_[variant.name] = folder;
        }
        setups_["e2e10"] = hostileFolder_;
    }

    static void TearDownTestSuite() {
        for (const auto& [name, folder] : setups_)
            if (name != "e2e10") fs::remove_all(folder);
        setups_.clear();
        HostileMachine::TearDownTestSuite();
    }

    static std::string setupOf(const char* name) { return setups_.at(name) + "/setup"; }

    // The text of the e2e product's description from first to last, both
    // included.
    static std::string between(const std::string& first, const std::string& last) {
        const std::string description = readFile((testsupport::fixturesFolder() / "e2e" / "install.xml").string());
        const size_t start = description.find(first);
        const size_t end = description.find(last, start);
        return start == std::string::npos || end == std::string::npos
                   ? first
                   : description.substr(start, end + last.size() - start);
    }

    // Installs the plug-in below the e2e product's folder.
    void installPlugIn() {
        const ProgramRun plugIn = runProgram({setupOf("plugin"), "-auto", "-gui=0"}, work(), kHostileRunLimit);
        ASSERT_EQ(plugIn.exitCode, 0) << plugIn.out << plugIn.err;
        EXPECT_EQ(readFile(drive("Shared/Plugin/common.dat")), "new contents");
    }

    // Whether the key below HKLM holds the value name with data.
    bool holdsValue(const std::string& key, const std::string& name, const std::string& data) {
        const ProgramRun query = runProgram({STANDIN_PATH, "reg", "query", "HKLM\\" + key, "/v", name}, work());
        return query.exitCode == 0 && query.out.find(data) != std::string::npos;
    }

    // The user's additions, each as the user left it.
    void expectUsersAdditions(const UsedMachine& machine) {
        if (!machine.userFile.empty()) EXPECT_EQ(readFile(drive(machine.userFile)), "the user's");
        if (!machine.keyWithValue.empty()) EXPECT_TRUE(holdsValue(machine.keyWithValue, "UserPref", "dark"));
        if (!machine.keyWithSubkey.empty())
            EXPECT_EQ(runProgram({STANDIN_PATH, "reg", "query", "HKLM\\" + machine.keyWithSubkey}, work()).exitCode, 0);
    }

    static std::map<std::string, std::string> setups_;
};

std::map<std::string, std::string> UsedMachineRuns::setups_;

TEST_P(UsedMachineRuns, UpgradeReinstallAndUninstallKeepWhatTheUserAdded) {
    const UsedMachine& machine = GetParam();
    if (!machine.folderBefore.empty()) fs::create_directories(drive(machine.folderBefore));
    const bool plugIn = machine.plugInFirst || machine.plugInAfter;
    if (plugIn) {
        fs::create_directories(drive("Shared/Plugin"));
        writeFile(drive("Shared/Plugin/common.dat"), "old contents");
    }
    const RootSnapshot before = takeRootSnapshot(root());
    if (machine.plugInFirst) installPlugIn();
    fs::copy_file(setupOf(machine.earlier), work() + "/setup", fs::copy_options::overwrite_existing);
    const ProgramRun earlier =
        machine.installFolder.empty() ? install() : installFromConfiguration(machine.installFolder, false);
    ASSERT_EQ(earlier.exitCode, 0) << earlier.out << earlier.err;
    if (machine.plugInAfter) installPlugIn();
    if (!machine.userFile.empty()) writeFile(drive(machine.userFile), "the user's");
    if (!machine.keyWithValue.empty())
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "add", "HKLM\\" + machine.keyWithValue, "/v", "UserPref", "/d",
                              "dark", "/f"},
                             work())
                      .exitCode,
                  0);
    if (!machine.keyWithSubkey.empty())
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "add", "HKLM\\" + machine.keyWithSubkey, "/f"}, work()).exitCode, 0);
    if (machine.uninstallFailedPartWay) {
        const std::string plan = work() + "/plan";
        // The third file the uninstall deletes.
        writeFile(plan, "files 3 EIO unlinkat\n");
        const ProgramRun failed =
            runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, INSTALLER_PATH,
                        "-uninstallFile=C:\\Program Files\\Kavo E2E\\install.log", "-auto", "-gui=0"},
                       work(), kHostileRunLimit);
        ASSERT_EQ(failed.exitCode, 255) << failed.out << failed.err;
    }

    for (const std::string& deleted : machine.deletedByHand) fs::remove_all(drive(deleted));
    // What the earlier installation changed outside its folder stays once
    // nothing records it: the machine ends as the user left it, without the
    // entry of an installation that can no longer be uninstalled.
    const std::string hive = root() + "/registry/hklm.reg";
    const std::string registry = readFile(hive);
    if (machine.changesOutsideStay)
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", kHostileUninstallKey, "/f"}, work()).exitCode, 0);
    const RootSnapshot leftByUser = takeRootSnapshot(root());
    writeFile(hive, registry);
    const std::string backupBytes = machine.backupFile.empty() ? "" : readFile(drive(machine.backupFile));
    // The bytes of the overwritten file from before the install, which it
    // alone holds.
    if (!machine.backupFile.empty()) ASSERT_NE(backupBytes.find("old contents"), std::string::npos);

    for (const char* run : {"upgrade", "reinstall"}) {
        SCOPED_TRACE(run);
        std::vector<std::string> command = {setupOf(machine.later), "-auto", "-gui=0"};
        command.insert(command.end(), machine.options.begin(), machine.options.end());
        const ProgramRun later = runProgram(command, work(), kHostileRunLimit);
        EXPECT_EQ(later.exitCode, 0) << later.out << later.err;
        EXPECT_EQ(later.out.find("errors summary"), std::string::npos) << later.out;
        for (const std::string& named : machine.lossNamed)
            EXPECT_EQ(later.out.find(named) != std::string::npos, std::string(run) == "upgrade") << named << "\n"
                                                                                                 << later.out;
        EXPECT_TRUE(
            holdsValue("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E", "DisplayVersion", "1.1.0"));
        expectUsersAdditions(machine);
    }

    if (machine.additionsGoneBeforeUninstall) {
        if (!machine.userFile.empty()) {
            EXPECT_TRUE(fs::remove(drive(machine.userFile)));
        }
        if (!machine.keyWithValue.empty()) {
            EXPECT_EQ(
                runProgram({STANDIN_PATH, "reg", "delete", "HKLM\\" + machine.keyWithValue, "/v", "UserPref", "/f"},
                           work())
                    .exitCode,
                0);
        }
        uninstallThroughTheEntry();
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        expectAsSeeded(before);
        return;
    }
    if (plugIn) {
        // The plug-in's folder is named once.
        const ProgramRun uninstalled =
            runProgram({INSTALLER_PATH, "-uninstallFile=C:\\Program Files\\Kavo E2E\\install.log", "-auto", "-gui=0"},
                       work(), kHostileRunLimit);
        // Made by the plug-in, or taken over by the upgrade and holding the
        // plug-in, which no record of it names.
        EXPECT_EQ(uninstalled.exitCode, machine.plugInFirst ? 0 : 255) << uninstalled.out;
        EXPECT_EQ(uninstalled.out.find("FAILED to remove C:\\Program Files\\Kavo E2E: it holds files the "
                                       "installation did not make\n") != std::string::npos,
                  machine.plugInAfter)
            << uninstalled.out;
        const std::string named =
            "Passed over C:\\Program Files\\Kavo E2E\\Plugin: it holds the installation of Kavo Plugin\n";
        const size_t at = uninstalled.out.find(named);
        EXPECT_NE(at, std::string::npos) << uninstalled.out;
        EXPECT_EQ(uninstalled.out.find(named, at + 1), std::string::npos) << uninstalled.out;
        for (const char* own : {"install.log", "install.bak"})
            EXPECT_TRUE(fs::is_regular_file(drive("Program Files/Kavo E2E/Plugin/") + own)) << own;
        const ProgramRun plugInUninstalled = runProgram(
            {INSTALLER_PATH, "-uninstallFile=C:\\Program Files\\Kavo E2E\\Plugin\\install.log", "-auto", "-gui=0"},
            work(), kHostileRunLimit);
        EXPECT_EQ(plugInUninstalled.exitCode, 0) << plugInUninstalled.out;
        EXPECT_EQ(readFile(drive("Shared/Plugin/common.dat")), "old contents");
        fs::remove(drive("Program Files/Kavo E2E"));
    } else {
        uninstallThroughTheEntry();
    }
    EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    expectUsersAdditions(machine);
    // What remains is the user's: with it taken away, the machine is as it
    // was before the earlier installation.
    if (!machine.userFile.empty()) {
        fs::remove(drive(machine.userFile));
        for (fs::path folder = fs::path(drive(machine.userFile)).parent_path();
             before.entries.count(fs::relative(folder, root()).string()) == 0 && fs::is_empty(folder);
             folder = folder.parent_path())
            fs::remove(folder);
    }
    if (!machine.keyWithValue.empty() || !machine.keyWithSubkey.empty())
        EXPECT_EQ(runProgram({STANDIN_PATH, "reg", "delete", "HKLM\\SOFTWARE\\Kavo E2E", "/f"}, work()).exitCode, 0);
    if (!machine.keptFile.empty()) EXPECT_EQ(readFile(drive(machine.keptFile)), backupBytes);
    expectAsSeeded(machine.changesOutsideStay ? leftByUser : before, machine.keptAtTheEnd);
}

INSTANTIATE_TEST_SUITE_P(
    EachUse, UsedMachineRuns,
    ::testing::Values(
        UsedMachine{
            "AUsersFileInACreatedFolder", "e2e10", "e2e11", {}, "", "", "Program Files/Kavo E2E/data/mynotes.txt"},
        UsedMachine{"AUsersValueInACreatedKey", "e2e10", "e2e11", {}, "", "", "", "SOFTWARE\\Kavo E2E\\Tool"},
        UsedMachine{
            "AUsersSubkeyInACreatedKey", "e2e10", "e2e11", {}, "", "", "", "", "SOFTWARE\\Kavo E2E\\Tool\\Mine"},
        UsedMachine{
            "ALegacyProductWithAUsersFile", "old10", "legacy11", {}, "", "", "Program Files/Kavo Old/data/mynotes.txt"},
        UsedMachine{
            "WithoutBackups", "e2e10", "e2e11", {"-backup=0"}, "", "", "Program Files/Kavo E2E/data/mynotes.txt"},
        UsedMachine{
            "IgnoringErrors", "e2e10", "e2e11", {"-ignoreErrors=1"}, "", "", "Program Files/Kavo E2E/data/mynotes.txt"},
        // As an earlier release's unrecorded CopyFile left it.
        UsedMachine{"AnUnrecordedFileInItsFolder", "e2e10", "e2e11", {}, "", "", "Program Files/Kavo E2E/doc/copy.txt"},
        UsedMachine{"AfterAnUninstallThatFailedPartWay", "e2e10", "e2e11", {}, "", "", "", "", "", true},
        // Its uninstall deletes its action log and backup file all the same.
        UsedMachine{"WithoutAWildcardForTheActionLog", "plain10", "plain11"},
        UsedMachine{
            "WithoutAWildcardAndAUsersFile", "plain10", "plain11", {}, "", "", "Program Files/Kavo E2E/mynotes.txt"},
        UsedMachine{"BelowTheRootCreatedByTheInstall", "e2e10", "e2e11", {}, "", "C:\\Kavo E2E"},
        UsedMachine{
            "BelowTheRootAlreadyThere", "e2e10", "e2e11", {}, "Kavo E2E", "C:\\Kavo E2E", "Kavo E2E/mynotes.txt"},
        UsedMachine{.name = "AUsersFileGoneBeforeTheUninstall",
                    .earlier = "e2e10",
                    .later = "e2e11",
                    .userFile = "Program Files/Kavo E2E/data/mynotes.txt",
                    .additionsGoneBeforeUninstall = true},
        UsedMachine{.name = "AUsersValueGoneBeforeTheUninstall",
                    .earlier = "e2e10",
                    .later = "e2e11",
                    .keyWithValue = "SOFTWARE\\Kavo E2E\\Tool",
                    .additionsGoneBeforeUninstall = true},
        UsedMachine{.name = "APlugInInstalledBefore", .earlier = "e2e10", .later = "e2e11", .plugInFirst = true},
        UsedMachine{.name = "APlugInInstalledAfter", .earlier = "e2e10", .later = "e2e11", .plugInAfter = true},
        DeletedByHand("ItsFolderDeletedByHand", "Program Files/Kavo E2E", {}),
        DeletedByHand("ItsActionLogDeletedByHand", "Program Files/Kavo E2E/install.log",
                      {"Kept C:\\Program Files\\Kavo E2E\\install_bak.kept: it holds bytes from before the "
                       "installation of Kavo E2E that no action log can put back\n"},
                      "install.bak", "install_bak.kept",
                      {"drives/c/Program Files/Kavo E2E/install.bak: removed file 0600 of 89 bytes, md5 "
                       "61ae82446cd8e8785b43c9bb400afb9e",
                       "drives/c/Program Files/Kavo E2E/uninstall.xml: removed file 0644 of 5645 bytes, md5 "
                       "a1a690e0df1b336cd4dff8df70e28053",
                       "drives/c/Program Files/Kavo E2E/install_bak.kept: added file 0600 of 89 bytes, md5 "
                       "61ae82446cd8e8785b43c9bb400afb9e"}),
        DeletedByHand("ItsBackupFileDeletedByHand", "Program Files/Kavo E2E/install.bak",
                      {"Left C:\\Shared\\common.dat: its bytes from before the installation are not put back: the "
                       "backup file C:\\Program Files\\Kavo E2E\\install.bak is gone\n"},
                      "", "",
                      {"drives/c/Shared/common.dat: changed from file 0644 of 12 bytes, md5 "
                       "69ed5188b1330617905f4fdda973a413 to file 0644 of 12 bytes, md5 "
                       "eb15a6874ce265e2c3eb1b4891567bab"}),
        DeletedByHand("ItsDescriptionDeletedByHand", "Program Files/Kavo E2E/uninstall.xml",
                      {"Not run: the wildcard deletions and the uninstall-time actions of the installation description "
                       "C:\\Program Files\\Kavo E2E\\uninstall.xml is gone: No such file or directory\n"})),
    [](const ::testing::TestParamInfo<UsedMachine>& info) { return std::string(info.param.name); });

// The user adds a line right below the one the product inserted its line
// after: the product's line no longer follows its match, and stays, named,
// never searched for further down. The uninstall fails (-1) as for a
// folder holding the user's file, its entry going; an upgrade tells the
// line as a warning and goes on, and its own line goes with its uninstall.
TEST_F(UsedMachineRuns, InsertedLinesThatNoLongerFollowTheirMatchStayNamed) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    const std::string left =
        "Left the lines inserted after \"127.0.0.1 localhost\" in C:\\Conf\\hosts.txt: they no longer follow it\n";
    for (const bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrade" : "uninstall");
        fs::copy_file(setupOf("e2e10"), work() + "/setup", fs::copy_options::overwrite_existing);
        ASSERT_EQ(install().exitCode, 0);
        const std::string hosts = drive("Conf/hosts.txt");
        ASSERT_EQ(readFile(hosts), "# hosts\r\n127.0.0.1 localhost\r\n10.0.0.1 kavo-licence\r\n");
        writeFile(hosts, "# hosts\r\n127.0.0.1 localhost\r\n127.0.0.1 mine.local\r\n10.0.0.1 kavo-licence\r\n");
        if (upgrade) {
            const ProgramRun later = runProgram({setupOf("e2e11"), "-auto", "-gui=0"}, work(), kHostileRunLimit);
            EXPECT_EQ(later.exitCode, 0) << later.out << later.err;
            EXPECT_NE(later.out.find(left), std::string::npos) << later.out;
            EXPECT_NE(later.out.find("Installation errors summary:\nWARNING: " + left), std::string::npos) << later.out;
            uninstallThroughTheEntry();
        } else {
            const ProgramRun uninstalled = runProgram(
                {INSTALLER_PATH, "-uninstallFile=C:\\Program Files\\Kavo E2E\\install.log", "-auto", "-gui=0"}, work(),
                kHostileRunLimit);
            EXPECT_EQ(uninstalled.exitCode, 255) << uninstalled.out;
            EXPECT_NE(uninstalled.out.find(left), std::string::npos) << uninstalled.out;
            EXPECT_NE(uninstalled.out.find("Uninstallation errors summary:\n" + left), std::string::npos)
                << uninstalled.out;
        }
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        EXPECT_EQ(readFile(hosts),
                  "# hosts\r\n127.0.0.1 localhost\r\n127.0.0.1 mine.local\r\n10.0.0.1 kavo-licence\r\n");
        writeFile(hosts, "# hosts\r\n127.0.0.1 localhost\r\n");
        expectAsSeeded(seeded);
    }
}

// An upgrade under a registry fault, around its looks for the earlier
// installation, its save and its uninstall: it completes, and its uninstall
// gives the seed back, or it installs nothing (exit 1), leaving 1.0 whole or
// naming each change of 1.0 that it does not put back. A registry that
// cannot be read is never taken for one without 1.0.
TEST_F(UsedMachineRuns, AnUpgradeUnderARegistryFaultCompletesOrNamesWhatIsNotBack) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    for (const char* fault :
         {"registry 22 EIO open", "registry 26 EIO open", "registry 41 EIO open", "registry 42 ENOSPC open",
          "registry 25 EIO read", "registry 40 EIO read", "registry 50 EIO open"}) {
        SCOPED_TRACE(fault);
        fs::copy_file(setupOf("e2e10"), work() + "/setup", fs::copy_options::overwrite_existing);
        ASSERT_EQ(install().exitCode, 0);
        const RootSnapshot installed = takeRootSnapshot(root());
        const std::string plan = work() + "/plan";
        writeFile(plan, std::string(fault) + "\n");
        const ProgramRun upgrade =
            runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, setupOf("e2e11"), "-auto", "-gui=0"},
                       work(), kHostileRunLimit);
        if (upgrade.exitCode == 0) {
            uninstallThroughTheEntry();
            expectAsSeeded(seeded);
            continue;
        }
        EXPECT_EQ(upgrade.exitCode, 1) << upgrade.out << upgrade.err;
        EXPECT_EQ(upgrade.out.find("successful"), std::string::npos) << upgrade.out;
        // "Reverted" only when all is as it was.
        const bool whole = diffRootSnapshots(installed, takeRootSnapshot(root())).entries.empty();
        EXPECT_EQ(upgrade.out.find("undid of it is not put back:") != std::string::npos, !whole) << upgrade.out;
        EXPECT_EQ(upgrade.out.find("The installation was not reverted whole") != std::string::npos, !whole)
            << upgrade.out;
        // 1.0 stands, to be uninstalled through its entry.
        uninstallThroughTheEntry();
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    }
}

// An earlier installation uninstalled without a save (a legacy product, or
// the product's own under -backup=0) does not come back when the new
// install fails: the run names it, and says it was not reverted whole.
TEST_F(UsedMachineRuns, AFailedUpgradeNamesAnEarlierInstallationItDidNotSave) {
    const struct {
        const char* earlier;
        const char* later;
        const char* option;
        const char* named;
    } cases[] = {
        {"e2e10", "e2e11", "-backup=0", "ERROR: Kavo E2E was uninstalled and is not put back\n"},
        {"old10", "legacy11", "-backup=1", "ERROR: Kavo Old was uninstalled and is not put back\n"},
    };
    const std::string configuration = work() + "/failing.xml";
    writeFile(configuration, "<DefValues>\n <Value Name=\"FAIL\" DataType=\"value\">1</Value>\n</DefValues>\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        fs::copy_file(setupOf(c.earlier), work() + "/setup", fs::copy_options::overwrite_existing);
        ASSERT_EQ(install().exitCode, 0);
        const ProgramRun failed =
            runProgram({setupOf(c.later), "-configFile=" + configuration, c.option, "-gui=0", "-quiet=0"}, work(),
                       kHostileRunLimit);
        EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
        EXPECT_NE(failed.out.find(c.named), std::string::npos) << failed.out;
        EXPECT_NE(failed.out.find("The installation was not reverted whole; what was left is listed.\n"),
                  std::string::npos)
            << failed.out;
        EXPECT_EQ(failed.out.find("The installation was reverted."), std::string::npos) << failed.out;
    }
}

// An upgrade that fails over an earlier installation whose action log is
// gone puts its entry back, as it puts back any earlier installation's; the
// uninstall from that entry then removes it, naming the loss.
TEST_F(UsedMachineRuns, AFailedUpgradeGivesBackTheEntryOfAnInstallationWhoseLogIsGone) {
    ASSERT_EQ(install().exitCode, 0);
    const std::string entry = RegisteredUninstall::command(kHostileUninstallKey, work());
    fs::remove(drive("Program Files/Kavo E2E/install.log"));
    const std::string configuration = work() + "/failing.xml";
    writeFile(configuration, "<DefValues>\n <Value Name=\"FAIL\" DataType=\"value\">1</Value>\n</DefValues>\n");
    const ProgramRun failed =
        runProgram({setupOf("e2e11"), "-configFile=" + configuration, "-gui=0", "-quiet=0"}, work(), kHostileRunLimit);
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_NE(failed.out.find("Kavo E2E cannot be uninstalled: its action log"), std::string::npos) << failed.out;
    EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), entry) << failed.out;
    EXPECT_TRUE(
        holdsValue("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E", "DisplayVersion", "1.0.0"));
    uninstallThroughTheEntry();
    EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
}

// An earlier action log that is there but cannot be read is no loss: the
// upgrade installs nothing and says why, with the system's words, never
// that the backup file's place holds what is not the installation's.
TEST_F(UsedMachineRuns, AnEarlierActionLogThatCannotBeReadRefusesTheUpgradeWithItsReason) {
    ASSERT_EQ(install().exitCode, 0);
    const RootSnapshot installed = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    // The opens of 1.0's log as the upgrade looks at its backup file's place.
    writeFile(plan, "files 6 EIO open\nfiles 7 EIO open\n");
    const ProgramRun refused =
        runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, setupOf("e2e11"), "-auto", "-gui=0"},
                   work(), kHostileRunLimit);
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("ERROR: Nothing was installed, as the action log C:\\Program Files\\Kavo "
                               "E2E\\install.log of Kavo E2E cannot be read: Input/output error\n"),
              std::string::npos)
        << refused.out;
    expectAsSeeded(installed);
}

// An earlier action log that cannot be reached, with nothing showing that
// it was deleted, may come back: its folder is a file, it or its folder is a
// link to nothing, or its drive is gone (the folder a junction to a removed
// drive, or the drive itself). The upgrade refuses, saying why, and
// changes nothing; it never takes the log for gone.
TEST_F(UsedMachineRuns, AnEarlierActionLogThatCannotBeReachedRefusesTheUpgrade) {
    const std::string moved = root() + "/moved";
    const std::string folder = drive("Program Files/Kavo E2E");
    const std::string log = folder + "/install.log";
    const auto putBack = [&](const std::string& path) {
        fs::remove(path);
        fs::rename(moved, path);
    };
    const struct {
        const char* name;
        const char* installFolder;
        std::function<void()> takeAway;
        std::function<void()> giveBack;
        const char* refusal;
    } cases[] = {
        {"FolderAFile", "",
         [&] {
             fs::rename(folder, moved);
             writeFile(folder, "a file");
         },
         [&] { putBack(folder); }, "\"C:\\Program Files\\Kavo E2E\" is a file, not a folder."},
        {"LogALinkToNothing", "",
         [&] {
             fs::rename(log, moved);
             fs::create_symlink(root() + "/nothing", log);
         },
         [&] { putBack(log); },
         "ERROR: Nothing was installed, as the action log C:\\Program Files\\Kavo E2E\\install.log is a symbolic "
         "link; it is not used\n"},
        {"FolderALinkToARemovedDrive", "",
         [&] {
             fs::rename(folder, moved);
             fs::create_symlink(root() + "/drives/e/Kavo E2E", folder);
         },
         [&] { putBack(folder); }, "\"C:\\Program Files\\Kavo E2E\" is a symbolic link"},
        {"DriveRemoved", "D:\\Kavo", [&] { fs::rename(root() + "/drives/d", moved); },
         [&] { fs::rename(moved, root() + "/drives/d"); },
         "ERROR: Unable to copy temporary log file for uninstallation of Kavo E2E: No such file or directory"},
    };
    fs::create_directory(root() + "/drives/d");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramRun installed = *c.installFolder ? installFromConfiguration(c.installFolder, false) : install();
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
        c.takeAway();
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun refused = runProgram({setupOf("e2e11"), "-auto", "-gui=0"}, work(), kHostileRunLimit);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find(c.refusal), std::string::npos) << refused.out;
        EXPECT_EQ(refused.out.find("is gone"), std::string::npos) << refused.out;
        expectAsSeeded(before);
        // What was out of reach is there again: the earlier installation
        // uninstalls as ever.
        c.giveBack();
        uninstallThroughTheEntry();
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    }
}

// The names a backup file whose action log is gone is kept under, taken by
// the user's file, a link or a folder, are passed over, never written
// over; with every name taken the upgrade changes nothing and says why.
TEST_F(UsedMachineRuns, ABackupFileIsKeptOnlyUnderANameNothingHolds) {
    const std::string folder = drive("Program Files/Kavo E2E/");
    const auto keptName = [&](int nth) {
        return folder + "install_bak" + (nth == 1 ? "" : "-" + std::to_string(nth)) + ".kept";
    };
    for (const int taken : {3, 100}) {
        SCOPED_TRACE(taken);
        ASSERT_EQ(install().exitCode, 0);
        const std::string backup = readFile(folder + "install.bak");
        fs::remove(folder + "install.log");
        writeFile(keptName(1), "the user's");
        fs::create_symlink(root() + "/nothing", keptName(2));
        for (int nth = 3; nth <= taken; ++nth) fs::create_directory(keptName(nth));
        const RootSnapshot before = takeRootSnapshot(root());
        const ProgramRun upgrade = runProgram({setupOf("e2e11"), "-auto", "-gui=0"}, work(), kHostileRunLimit);
        EXPECT_EQ(readFile(keptName(1)), "the user's");
        EXPECT_TRUE(fs::is_symlink(keptName(2)));
        if (taken == 100) {
            EXPECT_EQ(upgrade.exitCode, 1) << upgrade.out << upgrade.err;
            EXPECT_NE(upgrade.out.find("ERROR: Nothing was installed, as C:\\Program Files\\Kavo E2E\\install.bak, "
                                       "which holds bytes from before the installation of Kavo E2E that no action log "
                                       "can put back, cannot be moved aside: File exists\n"),
                      std::string::npos)
                << upgrade.out;
            expectAsSeeded(before);
        } else {
            EXPECT_EQ(upgrade.exitCode, 0) << upgrade.out << upgrade.err;
            EXPECT_NE(upgrade.out.find("Kept " + std::string("C:\\Program Files\\Kavo E2E\\install_bak-4.kept")),
                      std::string::npos)
                << upgrade.out;
            EXPECT_EQ(readFile(keptName(4)), backup);
        }
        uninstallThroughTheEntry();
        fs::remove_all(folder);
    }
}

// The same upgrades killed once the earlier installation is uninstalled, at
// the write of the new uninstall entry, or while that uninstall deletes what
// followed the entry: the next run takes the killed one back, finishes that
// uninstall and names what it uninstalled, which nothing puts back. Its
// uninstall then leaves the machine as seeded.
TEST_F(UsedMachineRuns, AKilledUpgradeNamesAnEarlierInstallationItDidNotSave) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    const struct {
        const char* earlier;
        const char* later;
        const char* option;
        // Empty: the first registry write of the install's last phase.
        const char* killedAt;
        const char* told;
    } cases[] = {
        {"e2e10", "e2e11", "-backup=0", "",
         "An interrupted installation of Kavo E2E was undone, but not what it uninstalled:\n"
         "ERROR: Kavo E2E was uninstalled and is not put back\n"},
        {"old10", "legacy11", "-backup=1", "",
         "An interrupted installation of Kavo E2E was undone, but not what it uninstalled:\n"
         "ERROR: Kavo Old was uninstalled and is not put back\n"},
        {"e2e10", "e2e11", "-backup=0", "files 10 kill unlinkat",
         "An interrupted installation ended after it uninstalled:\n"
         "ERROR: Kavo E2E was uninstalled and is not put back\n"},
    };
    const std::string plan = work() + "/plan";
    const std::string counts = work() + "/counts";
    const auto upgrade = [&](const char* later, const char* option, const std::string& planLine) {
        writeFile(plan, planLine + "\n");
        return runProgram(
            {"env", std::string(plat::kFaultPlanVariable) + "=" + plan, setupOf(later), "-auto", "-gui=0", option},
            work(), kHostileRunLimit);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.later) + " " + c.killedAt);
        fs::copy_file(setupOf(c.earlier), work() + "/setup", fs::copy_options::overwrite_existing);
        std::string killedAt = c.killedAt;
        if (killedAt.empty()) {
            ASSERT_EQ(install().exitCode, 0);
            fs::remove(counts);
            ASSERT_EQ(upgrade(c.later, c.option, "count " + counts).exitCode, 0);
            const std::vector<CountedCall> counted = readCallCounts(counts);
            const auto writes = std::find_if(counted.begin(), counted.end(), [](const CountedCall& call) {
                return call.facility == "registry" && call.call == "write";
            });
            ASSERT_TRUE(writes != counted.end() && !writes->phaseFirsts.empty());
            killedAt = "registry " + std::to_string(writes->phaseFirsts.back()) + " kill write";
            uninstallThroughTheEntry();
        }

        ASSERT_EQ(install().exitCode, 0);
        const ProgramRun killed = upgrade(c.later, c.option, killedAt);
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
        const ProgramRun next = runProgram({setupOf(c.later), "-auto", "-gui=0", c.option}, work(), kHostileRunLimit);
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(next.out.find(c.told), std::string::npos) << next.out;
        uninstallThroughTheEntry();
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        expectAsSeeded(seeded);
    }
}

// The uninstall from the entry of an installation whose action log or
// backup file was deleted by hand: its copy names the loss, exits -1 and
// removes the entry, which no run again could mend; what no record puts
// back stays. The same setup then installs.
TEST_F(HostileMachine, TheEntrysUninstallOfAnInstallationMissingItsOwnFilesRemovesTheEntry) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    const struct {
        const char* deleted;
        const char* named;
        // How the machine at the end differs from the seeded one; without
        // the log, from the one the user left, the entry aside: what 1.0
        // changed outside its folder stays.
        bool logGone;
        std::vector<std::string> differences;
    } cases[] = {
        {"uninstall.xml",
         "Not run: the wildcard deletions and the uninstall-time actions of the installation description "
         "C:\\Program Files\\Kavo E2E\\uninstall.xml is gone: No such file or directory\n",
         false,
         {}},
        {"install.bak",
         "Left C:\\Shared\\common.dat: its bytes from before the installation are not put back: the backup file "
         "C:\\Program Files\\Kavo E2E\\install.bak is gone\n",
         false,
         {"drives/c/Shared/common.dat: changed from file 0644 of 12 bytes, md5 69ed5188b1330617905f4fdda973a413 to "
          "file 0644 of 12 bytes, md5 eb15a6874ce265e2c3eb1b4891567bab"}},
        {"install.log",
         "Kavo E2E cannot be uninstalled: its action log C:\\Program Files\\Kavo E2E\\install.log is gone: No such "
         "file or directory; what it changed outside its folder stays\n",
         true,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deleted);
        ASSERT_EQ(install().exitCode, 0);
        const std::string own = drive("Program Files/Kavo E2E/");
        // The launcher's copy, run as the launcher starts it, in its folder
        // with the copy of the log, if any.
        const std::string folder = drive("Temp/kavouninst-gone01");
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        if (!c.logGone) fs::copy_file(own + "install.log", folder + "/kavouninst.log");
        fs::remove(own + c.deleted);
        const std::string hive = root() + "/registry/hklm.reg";
        const std::string registry = readFile(hive);
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", kHostileUninstallKey, "/f"}, work()).exitCode, 0);
        const RootSnapshot leftByUser = takeRootSnapshot(root());
        writeFile(hive, registry);

        const ProgramRun copy =
            runProgram({INSTALLER_PATH, "-uninstallFile=C:\\Temp\\kavouninst-gone01\\kavouninst.log",
                        "-uninstallApp=Kavo E2E", "-auto", "-gui=0"},
                       work(), kHostileRunLimit);
        EXPECT_EQ(copy.exitCode, 255) << copy.out << copy.err;
        EXPECT_NE(copy.out.find(c.named), std::string::npos) << copy.out;
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        fs::remove_all(folder);
        if (c.logGone) {
            expectAsSeeded(leftByUser);
            // Through the launcher too, which starts its copy without a log
            // to copy.
            ASSERT_EQ(install().exitCode, 0);
            fs::remove(own + c.deleted);
            uninstallThroughTheEntry();
            EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        } else {
            expectAsSeeded(seeded, c.differences);
        }
        // Nothing is in the way of the next install, whose uninstall leaves
        // no entry.
        ASSERT_EQ(install().exitCode, 0);
        uninstallThroughTheEntry();
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    }
}

// A description stood in for a gone one is read as any description is, its
// references expanded: a backup file the log names in a folder whose name
// reads as one would be taken for gone, and its bytes for lost. The entry's
// uninstall refuses instead and changes nothing.
TEST_F(HostileMachine, AGoneDescriptionIsNotStoodInForWithAPathItWouldExpand) {
    ASSERT_EQ(install().exitCode, 0);
    const std::string own = drive("Program Files/Kavo E2E/");
    fs::create_directory(own + "[$KAVO_ODD]");
    fs::rename(own + "install.bak", own + "[$KAVO_ODD]/install.bak");
    std::string log = readFile(own + "install.log");
    const std::string backup = "C:\\Program Files\\Kavo E2E\\install.bak";
    ASSERT_NE(log.find(backup), std::string::npos);
    log.replace(log.find(backup), backup.size(), "C:\\Program Files\\Kavo E2E\\[$KAVO_ODD]\\install.bak");
    writeFile(own + "install.log", log);
    fs::remove(own + "uninstall.xml");
    const std::string folder = drive("Temp/kavouninst-odd01");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::copy_file(own + "install.log", folder + "/kavouninst.log");
    const RootSnapshot before = takeRootSnapshot(root());

    const ProgramRun copy = runProgram(
        {"env", "KAVO_ODD=elsewhere", INSTALLER_PATH, "-uninstallFile=C:\\Temp\\kavouninst-odd01\\kavouninst.log",
         "-uninstallApp=Kavo E2E", "-auto", "-gui=0"},
        work(), kHostileRunLimit);
    EXPECT_EQ(copy.exitCode, 255) << copy.out << copy.err;
    EXPECT_NE(copy.out.find("The installation description C:\\Program Files\\Kavo E2E\\uninstall.xml that the "
                            "action log names cannot be read: No such file or directory.\n"),
              std::string::npos)
        << copy.out;
    EXPECT_NE(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    expectAsSeeded(before);
}

// A product whose description deletes neither its action log nor its
// backup file: an uninstall whose entry goes deletes them all the same, also
// one by hand with -uninstallFile= on that log, so that the setup installs
// again over a folder kept for the user's file. An action log that no entry
// names (a registry cleaner took the entry) is refused, naming the way out,
// which then leads to an install.
TEST_F(UsedMachineRuns, WithoutAWildcardItsOwnLogAndBackupGoWithItsEntry) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    const std::string log = "C:\\Program Files\\Kavo E2E\\install.log";
    const std::string folder = drive("Program Files/Kavo E2E");
    fs::copy_file(setupOf("plain10"), work() + "/setup", fs::copy_options::overwrite_existing);
    const auto uninstallByHand = [&] {
        return runProgram({work() + "/setup", "-uninstallFile=" + log, "-auto", "-gui=0"}, work(), kHostileRunLimit);
    };

    ASSERT_EQ(install().exitCode, 0);
    writeFile(folder + "/mynotes.txt", "the user's");
    const ProgramRun byHand = uninstallByHand();
    EXPECT_EQ(byHand.exitCode, 255) << byHand.out << byHand.err;
    EXPECT_NE(byHand.out.find("FAILED to remove C:\\Program Files\\Kavo E2E: it holds files the installation did "
                              "not make\n"),
              std::string::npos)
        << byHand.out;
    EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
    EXPECT_FALSE(fs::exists(folder + "/install.log"));
    EXPECT_FALSE(fs::exists(folder + "/install.bak"));
    const ProgramRun again = install();
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    uninstallThroughTheEntry();
    EXPECT_EQ(readFile(folder + "/mynotes.txt"), "the user's");
    fs::remove_all(folder);
    expectAsSeeded(seeded);

    ASSERT_EQ(install().exitCode, 0);
    ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", kHostileUninstallKey, "/f"}, work()).exitCode, 0);
    const ProgramRun refused = install();
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    EXPECT_NE(refused.out.find("ERROR: Nothing was installed, as \"" + log +
                               "\", where its action log goes, holds what is not the installation's: no uninstall "
                               "entry of Kavo E2E names it; if it is the action log of an earlier installation, "
                               "uninstall that with -uninstallFile=\"" +
                               log + "\", then run this setup again\n"),
              std::string::npos)
        << refused.out;
    const ProgramRun wayOut = uninstallByHand();
    EXPECT_EQ(wayOut.exitCode, 0) << wayOut.out << wayOut.err;
    EXPECT_FALSE(fs::exists(folder));
    const ProgramRun installed = install();
    EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    uninstallThroughTheEntry();
    expectAsSeeded(seeded);
}

// A registry cleaner took only the entry: the old setup and the new one
// both refuse, naming the way out; the new one's uninstall by hand of that
// log, then the new setup, install, and its uninstall leaves the machine as
// seeded.
TEST_F(UsedMachineRuns, AfterARegistryCleanerTheOldAndTheNewSetupNameTheWayOut) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    const std::string log = "C:\\Program Files\\Kavo E2E\\install.log";
    ASSERT_EQ(install().exitCode, 0);
    ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", kHostileUninstallKey, "/f"}, work()).exitCode, 0);
    const RootSnapshot cleaned = takeRootSnapshot(root());
    for (const std::string& setup : {work() + "/setup", setupOf("e2e11")}) {
        SCOPED_TRACE(setup);
        const ProgramRun refused = runProgram({setup, "-auto", "-gui=0"}, work(), kHostileRunLimit);
        EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
        EXPECT_NE(refused.out.find("if it is the action log of an earlier installation, uninstall that with "
                                   "-uninstallFile=\"" +
                                   log + "\", then run this setup again\n"),
                  std::string::npos)
            << refused.out;
        expectAsSeeded(cleaned);
    }
    const ProgramRun wayOut =
        runProgram({setupOf("e2e11"), "-uninstallFile=" + log, "-auto", "-gui=0"}, work(), kHostileRunLimit);
    EXPECT_EQ(wayOut.exitCode, 0) << wayOut.out << wayOut.err;
    const ProgramRun installed = runProgram({setupOf("e2e11"), "-auto", "-gui=0"}, work(), kHostileRunLimit);
    EXPECT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    uninstallThroughTheEntry();
    expectAsSeeded(seeded);
}

// The saved upgrade, killed while it uninstalls the earlier installation or
// while it installs anew: the next run puts 1.0's files and entry back, and
// names each change of 1.0 that only its uninstall undid, which nothing puts
// back, never saying "undone". Its uninstall then leaves the machine as
// seeded.
TEST_F(UsedMachineRuns, AKilledUpgradeNamesWhatItDidNotPutBack) {
    const RootSnapshot seeded = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    for (const char* killedAt : {"files 10 kill unlinkat", "files 60 kill write"}) {
        SCOPED_TRACE(killedAt);
        fs::copy_file(setupOf("e2e10"), work() + "/setup", fs::copy_options::overwrite_existing);
        ASSERT_EQ(install().exitCode, 0);
        writeFile(plan, std::string(killedAt) + "\n");
        const ProgramRun killed =
            runProgram({"env", std::string(plat::kFaultPlanVariable) + "=" + plan, setupOf("e2e11"), "-auto", "-gui=0"},
                       work(), kHostileRunLimit);
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;
        const ProgramRun next = runProgram({setupOf("e2e11"), "-auto", "-gui=0"}, work(), kHostileRunLimit);
        EXPECT_EQ(next.exitCode, 0) << next.out << next.err;
        EXPECT_NE(next.out.find("An interrupted installation of Kavo E2E was taken back, but not all it uninstalled:\n"
                                "What the uninstall of \"Kavo E2E\" undid of it is not put back:\n"
                                "  the environment variable KAVO_E2E_HOME\n"
                                "  the environment variable KAVO_E2E_PATH\n"
                                "  the value Dir in [Paths] of C:\\Conf\\other.ini\n"
                                "  the value KavoNew in [Paths] of C:\\Conf\\other.ini\n"
                                "  the change to C:\\Conf\\hosts.txt\n"
                                "  the firewall exception for C:\\Program Files\\Kavo E2E\\bin\\tool.exe\n"
                                "  the firewall exception for port TCP 4711\n"
                                "  the registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool\n"
                                "  the registry value \"InstallDir\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool\n"
                                "  the registry value \"Build\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool\n"),
                  std::string::npos)
            << next.out;
        EXPECT_EQ(next.out.find("was undone"), std::string::npos) << next.out;
        uninstallThroughTheEntry();
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        expectAsSeeded(seeded);
    }
}

// The plain uninstall of a used machine: a folder holding the user's file
// stays, named, and fails the run (-1), but the entry and the
// installation's own files go; a key holding the user's value stays, named
// with its parent in the details, and fails nothing.
TEST_F(HostileMachine, WhatTheUninstallKeepsByDesignGoesWithoutTheEntry) {
    const struct {
        const char* name;
        int exitCode;
        std::vector<std::string> named;
    } cases[] = {
        {"folder",
         255,
         {"FAILED to remove C:\\Program Files\\Kavo E2E\\data: it holds files the installation did not make\n",
          "Uninstallation errors summary:\nFAILED to remove C:\\Program Files\\Kavo E2E\\data: it holds files the "
          "installation did not make\n"}},
        {"key",
         0,
         {"Left registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool: it holds a value or key that the "
          "installation did not make\n",
          "Left registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E: a key below it stays\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(install().exitCode, 0);
        if (std::string(c.name) == "folder") {
            writeFile(drive("Program Files/Kavo E2E/data/mynotes.txt"), "the user's");
        } else {
            ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "add", "HKLM\\SOFTWARE\\Kavo E2E\\Tool", "/v", "UserPref", "/d",
                                  "dark", "/f"},
                                 work())
                          .exitCode,
                      0);
        }
        const ProgramRun uninstalled =
            runProgram({INSTALLER_PATH, "-uninstallFile=C:\\Program Files\\Kavo E2E\\install.log", "-auto", "-gui=0"},
                       work(), kHostileRunLimit);
        EXPECT_EQ(uninstalled.exitCode, c.exitCode) << uninstalled.out;
        for (const std::string& line : c.named)
            EXPECT_NE(uninstalled.out.find(line), std::string::npos) << line << uninstalled.out;
        EXPECT_EQ(RegisteredUninstall::command(kHostileUninstallKey, work()), "");
        for (const char* own : {"install.log", "install.bak", "installer.exe", "uninstall.xml"})
            EXPECT_FALSE(fs::exists(drive("Program Files/Kavo E2E/") + own)) << own;
        fs::remove_all(drive("Program Files/Kavo E2E"));
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "delete", "HKLM\\SOFTWARE\\Kavo E2E", "/f"}, work()).exitCode,
                  c.exitCode == 0 ? 0 : 1);
    }
}

// Heron Mail, whose setup asks for no folder: a folder given by a
// configuration file is judged before the run's first change, as a folder
// page would judge it.
class HostileFolderWithoutAPage : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        heronFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "heron", "kavo-hostile-heron-XXXXXX");
        ASSERT_FALSE(heronFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(heronFolder_); }

    void SetUp() override {
        E2eMachineTest::SetUp();
        seedHeronMailData(root());
        fs::copy_file(heronFolder_ + "/setup", work() + "/setup");
    }

    static std::string heronFolder_;
};

std::string HostileFolderWithoutAPage::heronFolder_;

// A drive's root, with or without its separator, and every other folder a
// page would refuse, is refused with its reason, also in a quiet run:
// nothing changes, neither in the machine nor beside the run, and no file of
// the installation is left in the root.
TEST_F(HostileFolderWithoutAPage, AFolderAPageWouldRefuseIsRefusedBeforeAnyChange) {
    const struct {
        const char* folder;
        const char* reason;
    } cases[] = {
        {"C:\\", "The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root."},
        // A drive alone is judged as its root, where its places lie.
        {"C:", "The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root."},
        {"C:\\Heron\\..\\Windows", "\"C:\\Heron\\..\\Windows\" holds a \"..\" level: name the folder without it."},
        {"C:\\Heron [x]",
         "A folder cannot hold a '[' before a ']': the installer would take the text between them "
         "for a variable."},
        {"Q:\\Heron", "There is no drive Q: on this computer."},
        {"C:\\Taken\\Heron", "\"C:\\Taken\" is a file, not a folder."},
        {"C:\\Dangling\\Heron",
         "\"C:\\Dangling\" is a symbolic link: the installation's folder must be reached without one."},
    };
    writeFile(root() + "/drives/c/Taken", "the user's");
    fs::create_symlink(root() + "/drives/c/Gone", root() + "/drives/c/Dangling");
    const std::string configuration = work() + "/root.xml";
    for (const auto& c : cases) {
        for (const char* quiet : {"-quiet=0", "-quiet=1"}) {
            SCOPED_TRACE(std::string(c.folder) + " " + quiet);
            writeFile(configuration, "<DefValues>\n <Value Name=\"INSTALLDIR\" DataType=\"value\">" +
                                         std::string(c.folder) + "</Value>\n</DefValues>\n");
            const RootSnapshot before = takeRootSnapshot(root());
            const ProgramRun refused = runProgram({work() + "/setup", "-configFile=" + configuration, "-gui=0", quiet},
                                                  work(), kHostileRunLimit);
            EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
            EXPECT_NE(refused.out.find("ERROR: Nothing was installed, as the folder INSTALLDIR names, \"" +
                                       std::string(c.folder) + "\", was refused: " + c.reason + "\n"),
                      std::string::npos)
                << refused.out;
            EXPECT_EQ(refused.out.find("successful"), std::string::npos) << refused.out;
            const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
            EXPECT_TRUE(diff.empty()) << describeRootSnapshotDiff(diff);
            EXPECT_FALSE(fs::exists(root() + "/drives/c/install.log"));
            EXPECT_FALSE(fs::exists(work() + "/config.xml"));
        }
    }
}

}  // namespace
}  // namespace hostile_machine_test
