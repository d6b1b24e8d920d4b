#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace scenario_test {
namespace {

constexpr const char* kScenarioUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
constexpr const char* kScenarioFailure = "The automatic installer has encountered an ERROR!";
constexpr const char* kScenarioErrorsHeading = "Encountered errors during installation:\n";
constexpr const char* kScenarioRevert = "Undoing the installation of the Kavo E2E...";

// The end-to-end product packed with the built installer, once for all tests;
// each test plays its scenario on a machine of its own.
class Scenario : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "kavo-scenario-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scenarioFolder_ = pattern;
        const std::string product = scenarioFolder_ + "/product";
        fs::copy(testsupport::fixturesFolder() / "e2e", product, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
        packScenarioProduct(product, scenarioFolder_ + "/setup");
        const ProgramRun packed =
            runProgram({PACKAGER_PATH, "--level", "1", "--bin-out", cabinet(), product}, scenarioFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    // The product's bare cabinet, for -bin.
    static std::string cabinet() { return scenarioFolder_ + "/product.cab"; }

    static void packScenarioProduct(const std::string& product, const std::string& setupPath) {
        const ProgramRun packed =
            runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", setupPath, product},
                       fs::path(setupPath).parent_path().string());
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    static void TearDownTestSuite() { fs::remove_all(scenarioFolder_); }

    void SetUp() override {
        E2eMachineTest::SetUp();
        registeredUninstall_.prepare();
        // The setup is copied, so that its configuration file stays outside
        // the other tests' way.
        fs::copy_file(scenarioFolder_ + "/setup", setup());
    }

    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }
    std::string setup() const { return work() + "/setup"; }

    ProgramRun install(const std::vector<std::string>& extra = {}, const std::string& plan = "") {
        std::vector<std::string> words = {setup(), "-auto", "-gui=0"};
        words.insert(words.end(), extra.begin(), extra.end());
        if (!plan.empty()) words.insert(words.begin(), {"env", std::string(plat::kFaultPlanVariable) + "=" + plan});
        return runProgram(words, work());
    }

    void uninstallThroughTheEntry() { registeredUninstall_.run(kScenarioUninstallKey, work()); }

    RegisteredUninstall registeredUninstall_;

    // A run that failed at the step its message names, was reverted and
    // left the machine as the snapshot shows it, with keptFiles added to the
    // private temporary folder.
    void expectReverted(const ProgramRun& run, const std::string& failure, const RootSnapshot& before,
                        size_t keptFiles = 0) {
        const size_t message = run.out.find(failure);
        const size_t revert = run.out.find(kScenarioRevert);
        EXPECT_NE(message, std::string::npos) << run.out;
        EXPECT_NE(revert, std::string::npos) << run.out;
        EXPECT_LT(message, revert) << run.out;
        const size_t last = run.out.find_last_not_of(" \n");
        EXPECT_EQ(run.out.rfind(kScenarioFailure), last + 1 - std::string(kScenarioFailure).size()) << run.out;

        const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
        EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
        EXPECT_EQ(diff.temporary.size(), keptFiles) << describeRootSnapshotDiff(diff);
    }

    static std::string scenarioFolder_;
};

std::string Scenario::scenarioFolder_;

TEST_F(Scenario, AnUninstallThroughTheRegisteredEntryLeavesTheMachineAsItWas) {
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun installed = install();
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    EXPECT_NE(installed.out.find("Automatic installation was successful!"), std::string::npos) << installed.out;
    EXPECT_EQ(readFile(drive("Program Files/Kavo E2E/installer.exe")), readFile(INSTALLER_PATH));
    const RootSnapshot installedSnapshot = takeRootSnapshot(root());
    // The Environment step broadcasts once, in two lines.
    EXPECT_EQ(diffRootSnapshots(before, installedSnapshot).broadcastLines, 2);

    uninstallThroughTheEntry();
    const RootSnapshot after = takeRootSnapshot(root());
    RootSnapshotDiff diff = diffRootSnapshots(before, after);
    EXPECT_EQ(diff.broadcastLines, 4) << "one more broadcast for the uninstall";

    // Undoing the Append takes the separator it added too.
    EXPECT_EQ(readVariable("KAVO_E2E_PATH").data, "A;B");
    EXPECT_EQ(readVariable("KAVO_E2E_HOME").present, false);
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);

    for (const char* key : {kScenarioUninstallKey, "HKLM\\SOFTWARE\\Kavo E2E"})
        EXPECT_NE(runProgram({STANDIN_PATH, "reg", "query", key}, work()).exitCode, 0) << key;

    // The launcher's folder keeps its program copy.
    ASSERT_EQ(diff.temporary.size(), 2u) << describeRootSnapshotDiff(diff);
    EXPECT_NE(diff.temporary[0].find("kavouninst-"), std::string::npos) << describeRootSnapshotDiff(diff);
    EXPECT_NE(diff.temporary[1].find("/kavouninst.dll: added"), std::string::npos) << describeRootSnapshotDiff(diff);
}

// An uninstall through the entry whose undo of the product's variable fails
// keeps the entry and what it runs: run again from it, it completes.
TEST_F(Scenario, AFailedUninstallCanBeRunAgainFromItsEntry) {
    const RootSnapshot before = takeRootSnapshot(root());
    ASSERT_EQ(install().exitCode, 0);
    const std::string plan = work() + "/plan";
    writeFile(plan, "registry 1 EIO rename\n");
    ASSERT_EQ(::setenv(plat::kFaultPlanVariable, plan.c_str(), 1), 0);
    uninstallThroughTheEntry();
    ASSERT_EQ(::unsetenv(plat::kFaultPlanVariable), 0);
    EXPECT_EQ(readVariable("KAVO_E2E_HOME").present, true);
    EXPECT_EQ(readFile(drive("Program Files/Kavo E2E/installer.exe")), readFile(INSTALLER_PATH));
    EXPECT_TRUE(fs::exists(drive("Program Files/Kavo E2E/mods/hosts.mod")));
    ASSERT_FALSE(RegisteredUninstall::command(kScenarioUninstallKey, work()).empty());

    uninstallThroughTheEntry();
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
    EXPECT_TRUE(RegisteredUninstall::command(kScenarioUninstallKey, work()).empty());
}

// How a failed step's run begins: from the setup, or from the product's
// bare cabinet, which has no checksum to read.
enum class ScenarioSource { setup, cabinet };

// Where the run fails: before it begins, when it prints its errors alone,
// quiet or not; in its install work, which lists them before the revert; or
// at the registration after it, which names them in its closing summary.
enum class ScenarioStage { refusal, install, registration };

// A step of the installation made to fail: the fault plan's lines (each of
// which fires) and the errors that the run lists, a line each, each with the
// system's reason.
struct ScenarioFailedStep {
    const char* step;
    const char* plan;
    const char* errors;
    ScenarioStage stage = ScenarioStage::install;
    ScenarioSource source = ScenarioSource::setup;
    // Leaves on drive C what the run is to meet; null for nothing.
    void (*prepare)(const std::string& driveC) = nullptr;
};

class ScenarioFailure : public Scenario, public ::testing::WithParamInterface<ScenarioFailedStep> {};

std::vector<std::string> PlanLines(const std::string& plan) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < plan.size();) {
        const size_t end = std::min(plan.find('\n', start), plan.size());
        lines.push_back(plan.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Quiet or not, the run names each failure with its reason: a quiet one in
// its errors summary, which is all it prints of the run but its verdict.
TEST_P(ScenarioFailure, IsRevertedAndLeavesTheMachineAsItWas) {
    const ScenarioFailedStep& failed = GetParam();
    if (failed.prepare) failed.prepare(drive(""));
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    const std::vector<std::string> planLines = PlanLines(failed.plan);
    if (!planLines.empty()) writeFile(plan, std::string(failed.plan) + "\n");
    for (const char* quiet : {"0", "1"}) {
        SCOPED_TRACE(std::string("quiet ") + quiet);
        std::vector<std::string> words = {std::string("-quiet=") + quiet};
        if (failed.source == ScenarioSource::cabinet) words.push_back("-bin=" + cabinet());
        const ProgramRun run = install(words, planLines.empty() ? "" : plan);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        for (const std::string& line : planLines)
            EXPECT_NE(run.err.find("KAVO_FAULT_PLAN: " + line + " fired\n"), std::string::npos) << run.err;
        if (failed.stage == ScenarioStage::refusal) {
            EXPECT_EQ(run.out, failed.errors);
            const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
            EXPECT_TRUE(diff.empty()) << describeRootSnapshotDiff(diff);
        } else if (failed.stage == ScenarioStage::registration) {
            EXPECT_NE(run.out.find(std::string("Installation errors summary:\n") + failed.errors), std::string::npos)
                << run.out;
            const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
            EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
        } else if (quiet[0] == '0') {
            // The errors listed are those of the failed step alone.
            expectReverted(run, std::string(kScenarioErrorsHeading) + failed.errors + kScenarioRevert, before);
        } else {
            EXPECT_NE(run.out.find(std::string("Installation errors summary:\n") + failed.errors + kScenarioFailure),
                      std::string::npos)
                << run.out;
            EXPECT_EQ(run.out.find(kScenarioRevert), std::string::npos) << "the pages are not shown\n" << run.out;
            const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
            EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
        }
    }
}

// The call numbers count the run's calls of that name, the action log's
// lines among them.
INSTANTIATE_TEST_SUITE_P(
    EachStep, ScenarioFailure,
    ::testing::Values(
        // The modification reads the lines to add from the file not written.
        ScenarioFailedStep{"CreateFileWrite", "files 12 EIO write",
                           "FAILED to Create C:\\Program Files\\Kavo E2E\\mods\\hosts.mod: Input/output error\n"
                           "FAILED : Modifying C:\\Conf\\hosts.txt: its description of the change cannot be read\n"},
        // Written beside the file, which stays whole: the write is taken
        // back with its records, and the revert has nothing of it to undo.
        ScenarioFailedStep{"BackupExistingWrite", "files 16 EIO write",
                           "FAILED to Overwrite C:\\Shared\\common.dat: Input/output error\n"},
        ScenarioFailedStep{"Environment", "registry 1 ENOSPC rename",
                           "FAILED to create KAVO_E2E_HOME: No space left on device\n"},
        ScenarioFailedStep{"IniWrite", "files 1 ENOTDIR rename",
                           "FAILED to replace [Paths]/Dir in C:\\Conf\\other.ini: Not a directory\n"},
        ScenarioFailedStep{"Modification", "files 3 ENOSPC rename",
                           "FAILED : Modifying C:\\Conf\\hosts.txt: No space left on device\n"},
        ScenarioFailedStep{
            "ShortcutSave", "files 4 EPERM rename",
            "FAILED to create  shortcut C:\\Start Menu\\Kavo E2E\\Readme.lnk: Operation not permitted\n"},
        ScenarioFailedStep{
            "FirewallAdd", "firewall 1 EIO rename",
            "Firewall: FAILED to add exception for application: C:\\Program Files\\Kavo E2E\\bin\\tool.exe: "
            "Input/output error\n"},
        // The store's renames: the environment's two, the value's key
        // levels, then the value, whose levels are deleted again.
        ScenarioFailedStep{"RegistryValue", "registry 5 EIO rename",
                           "ERROR: Could not write registry value \"InstallDir\" of "
                           "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool\": Input/output error\n"},
        ScenarioFailedStep{"RegistryValueFull", "registry 5 ENOSPC rename",
                           "ERROR: Could not write registry value \"InstallDir\" of "
                           "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool\": No space left on device\n"},
        // The NUMVARS line, in the log's head: the run fails before its first
        // change.
        ScenarioFailedStep{"ActionLogLine", "files 4 EIO write",
                           "ERROR: Writing the action log failed: Input/output error\n"},
        // The first file's record: its change is not made, and the log is
        // written anew from its copy.
        ScenarioFailedStep{"ActionLogRecord", "files 10 ENOSPC write",
                           "FAILED to Create C:\\Program Files\\Kavo E2E\\mods\\hosts.mod: the action log could not "
                           "record it (No space left on device)\n"
                           "FAILED : Modifying C:\\Conf\\hosts.txt: No such file or directory\n"
                           "ERROR: Writing the action log failed: No space left on device; it was written anew\n"},
        // Its closing forces it to the disk, after the records of the
        // changes that reach the disk at once were forced each.
        ScenarioFailedStep{"ActionLogClose", "files 30 ENOSPC fsync",
                           "ERROR: Closing the action log failed: No space left on device\n"},
        // The backup file's end record, then its copy to its place: the
        // revert restores from the records written, and takes away the copy.
        ScenarioFailedStep{"BackupFileEnd", "files 54 ENOSPC write",
                           "ERROR: Writing the end of the backup file failed: No space left on device\n"},
        ScenarioFailedStep{"BackupFilePlacing", "files 55 ENOSPC write",
                           "ERROR: The backup file could not be put at \"C:\\Program Files\\Kavo E2E\\install.bak\"; "
                           "it is kept at \"C:\\Temp\\kai2.TMP\" (No space left on device)\n"},
        // The setup's opens: the administrator test's, then the checksum's
        // and the payload's, which run at once in either order.
        ScenarioFailedStep{"ChecksumRead", "files 2 EACCES open\nfiles 3 EACCES open",
                           "The installer cannot read its own file to verify its checksum: Permission denied.\n",
                           ScenarioStage::refusal},
        ScenarioFailedStep{"PayloadOpening", "files 2 EACCES open",
                           "The installer failed to initialize with the supplied binary file!\n"
                           "The payload file cannot be opened: Permission denied.\n",
                           ScenarioStage::refusal, ScenarioSource::cabinet},
        // The installation lock's file, opened before anything else.
        ScenarioFailedStep{"InstallLock", "lock 1 ENOSPC open",
                           "The installation lock cannot be taken (No space left on device); nothing was changed.\n",
                           ScenarioStage::refusal},
        ScenarioFailedStep{"TemporaryLogName", "files 7 EACCES open",
                           "ERROR: Obtaining temp filename for install temp log: Permission denied\n"},
        ScenarioFailedStep{"TemporaryLogOpening", "files 8 EROFS open",
                           "ERROR: Opening the install temp log C:\\Temp\\kai1.TMP: Read-only file system\n"},
        // The folder gone from under the open and the making that follows
        // it: the line keeps the system's reason.
        ScenarioFailedStep{"TemporaryLogFolderGone", "files 8 ENOENT open\nfiles 9 ENOENT open",
                           "ERROR: Opening the install temp log C:\\Temp\\kai1.TMP: No such file or directory\n"},
        // The store's seventh change writes the uninstall entry.
        ScenarioFailedStep{"UninstallEntry", "registry 7 EIO rename",
                           "ERROR: The uninstall entry could not be written: Input/output error\n",
                           ScenarioStage::registration},
        // The action log and the backup file, forced before the file that
        // stands there is replaced: it is left as it was.
        ScenarioFailedStep{"BackupExistingRecordsForce", "files 1 EIO fsync",
                           "FAILED to Overwrite C:\\Shared\\common.dat: the action log could not be forced to the "
                           "disk: Input/output error\n"},
        ScenarioFailedStep{"BackupExistingSavedBytesForce", "files 2 ENOSPC fsync",
                           "FAILED to Overwrite C:\\Shared\\common.dat: the backup file could not be forced to the "
                           "disk: No space left on device\n"},
        // The folder of the file written beside the one it replaces: the
        // rename was made, and may not last.
        ScenarioFailedStep{"BackupExistingFolderSync", "files 3 ENOSPC fsync",
                           "FAILED to Overwrite C:\\Shared\\common.dat: No space left on device\n"},
        // The action log rewritten with the run's variables: the new file,
        // then its folder.
        ScenarioFailedStep{"ActionLogVariables", "files 31 ENOSPC fsync",
                           "ERROR: The variables of the action log C:\\Program Files\\Kavo E2E\\install.log could "
                           "not be written: No space left on device\n",
                           ScenarioStage::registration},
        ScenarioFailedStep{"ActionLogVariablesFolder", "files 32 EIO fsync",
                           "ERROR: The variables of the action log C:\\Program Files\\Kavo E2E\\install.log could "
                           "not be written: Input/output error\n",
                           ScenarioStage::registration},
        ScenarioFailedStep{"FlushToDisk", "files 1 EIO syncfs",
                           "ERROR: What was written to \"C:\\Program Files\\Kavo E2E\\\" could not be forced to the "
                           "disk: Input/output error\n"},
        ScenarioFailedStep{"FolderThroughDanglingLink", "",
                           "FAILED to Create C:\\Program Files\\Kavo E2E\\doc\\readme.txt: its folder could not be "
                           "created: A symbolic link is in the way\n",
                           ScenarioStage::install, ScenarioSource::setup,
                           [](const std::string& driveC) {
                               fs::create_directories(driveC + "Program Files/Kavo E2E");
                               fs::create_directory_symlink(driveC + "nowhere", driveC + "Program Files/Kavo E2E/doc");
                           }}),
    [](const ::testing::TestParamInfo<ScenarioFailedStep>& info) { return std::string(info.param.step); });

// A write that the run cannot do without, failing: the fault plan's line and
// the error the run names for it.
struct ScenarioFailedWrite {
    const char* name;
    const char* plan;
    const char* error;
};

class ScenarioFailedWrites : public Scenario, public ::testing::WithParamInterface<ScenarioFailedWrite> {};

TEST_P(ScenarioFailedWrites, FailTheRunWhichLeavesTheMachineAsItWas) {
    const ScenarioFailedWrite& failed = GetParam();
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    writeFile(plan, std::string(failed.plan) + "\n");
    const ProgramRun run = install({}, plan);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string("KAVO_FAULT_PLAN: ") + failed.plan + " fired\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(std::string(failed.error) + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Automatic installation was successful!"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(kScenarioFailure), std::string::npos) << run.out;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
    EXPECT_TRUE(diff.temporary.empty()) << describeRootSnapshotDiff(diff);
    EXPECT_NE(runProgram({STANDIN_PATH, "reg", "query", kScenarioUninstallKey}, work()).exitCode, 0);
}

// The store's seventh change writes the uninstall entry, its key and values
// at once: its write, the new file's fsync, its rename and its folder's fsync
// (after the six changes before it, two fsyncs each).
INSTANTIATE_TEST_SUITE_P(EachWrite, ScenarioFailedWrites,
                         ::testing::Values(ScenarioFailedWrite{"UninstallEntryBytes", "registry 7 ENOSPC write",
                                                               "ERROR: The uninstall entry could not be written: No "
                                                               "space left on device"},
                                           ScenarioFailedWrite{"UninstallEntryFile", "registry 13 EIO fsync",
                                                               "ERROR: The uninstall entry could not be written: "
                                                               "Input/output error"},
                                           ScenarioFailedWrite{"UninstallEntryRename", "registry 7 EIO rename",
                                                               "ERROR: The uninstall entry could not be written: "
                                                               "Input/output error"},
                                           ScenarioFailedWrite{"UninstallEntryFolder", "registry 14 EIO fsync",
                                                               "ERROR: The uninstall entry could not be written: "
                                                               "Input/output error"}),
                         [](const ::testing::TestParamInfo<ScenarioFailedWrite>& info) {
                             return std::string(info.param.name);
                         });

// The move of the action log to its place fails, and so does the copy that
// stands in for it: the run is undone from the log kept in the private
// temporary folder, which stays there with the backup file.
TEST_F(Scenario, AnActionLogThatCannotBePutInPlaceIsRevertedFromItsKeptCopy) {
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    // The seventh rename is the log's move, the 55th write the copy's.
    writeFile(plan, "files 7 EIO rename\nfiles 55 EIO write\n");
    const ProgramRun run = install({}, plan);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    for (const char* fired : {"files 7 EIO rename fired\n", "files 55 EIO write fired\n"})
        EXPECT_NE(run.err.find(fired), std::string::npos) << run.err;
    const std::string named =
        "ERROR: The action log could not be put at \"C:\\Program Files\\Kavo E2E\\install.log\"; it is kept at "
        "\"C:\\Temp\\";
    const size_t kept = run.out.find(std::string(kScenarioErrorsHeading) + named);
    ASSERT_NE(kept, std::string::npos) << run.out;
    const size_t nameStart = kept + std::string(kScenarioErrorsHeading).size() + named.size();
    const std::string keptName = run.out.substr(nameStart, run.out.find('"', nameStart) - nameStart);
    expectReverted(run, named + keptName + "\" (Input/output error)\n" + kScenarioRevert, before, 2);
    EXPECT_NE(readFile(plat::tempFolder(root()) + "/" + keptName).find("DIR\t"), std::string::npos);
}

// A run from a configuration file that makes the CreateFile fail; such a run
// is quiet unless told otherwise.
ProgramRun runScenarioFailingFromConfiguration(const std::string& setupPath, const std::string& folder) {
    const std::string configuration = folder + "/failing.xml";
    writeFile(configuration,
              "<DefValues>\n"
              " <Value Name=\"FAIL\" DataType=\"value\">1</Value>\n"
              " <Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Program Files\\Kavo E2E</Value>\n"
              " <Value Name=\"SHAREDDIR\" DataType=\"value\">C:\\Shared</Value>\n"
              "</DefValues>\n");
    return runProgram({setupPath, "-configFile=" + configuration, "-gui=0", "-quiet=0"}, folder);
}

// A configuration file's folder past a path's length reaches the folder's
// question whole, which refuses it: nothing is installed into a folder cut
// to one it never named.
TEST_F(Scenario, AConfiguredFolderTooLongForAPathIsRefusedWhole) {
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string configuration = work() + "/long.xml";
    writeFile(configuration, "<DefValues>\n <Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Program Files\\" +
                                 std::string(2000, 'd') + "</Value>\n</DefValues>\n");
    const ProgramRun run = runProgram({setup(), "-configFile=" + configuration, "-auto", "-gui=0", "-quiet=0"}, work());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("The folder is longer than 1559 characters."), std::string::npos) << run.out;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
}

// A product's description with its own files (action log, backup file,
// uninstall description and program) named through variables.
struct OwnFileName {
    const char* file;
    const char* variable;
    const char* name;
};
const OwnFileName kOwnFileNames[] = {{"action log", "LOGNAME", "install.log"},
                                     {"backup file", "BACKUPNAME", "install.bak"},
                                     {"uninstall description", "XMLNAME", "uninstall.xml"},
                                     {"uninstall program", "PROGRAMNAME", "installer.exe"}};

std::string WithOwnFilesNamedByVariables(std::string description) {
    std::string values;
    for (const OwnFileName& own : kOwnFileNames) {
        const std::string placed = std::string(">[INSTALLDIR]\\") + own.name + "</";
        const size_t at = description.find(placed);
        EXPECT_NE(at, std::string::npos) << placed;
        if (at == std::string::npos) continue;
        description.replace(at, placed.size(), std::string(">[INSTALLDIR]\\[") + own.variable + "]</");
        values += std::string(" <Value Name=\"") + own.variable + "\" DataType=\"value\">" + own.name + "</Value>\n";
    }
    const std::string defaults = "<DefValues>\n";
    description.replace(description.find(defaults), defaults.size(), defaults + values);
    return description;
}

// Each of the installation's own files, named through a variable that the
// configuration file makes too long for a path, is refused before anything
// changes: by the folder's question where the product asks one, which names
// the path, else by the install, which names the file.
TEST_F(Scenario, AnOwnFileTooLongForAPathIsRefusedBeforeAnyChange) {
    const std::string longName(1600, 'n');
    const struct {
        const char* product;
        std::string (*refusal)(const OwnFileName& own, const std::string& longName);
    } products[] = {
        {"e2e",
         [](const OwnFileName&, const std::string& name) {
             return "The folder is too long for the product: the path of its file \"" + name +
                    "\" would have 1626 characters, more than the 1559 a path may have.\n";
         }},
        // No folder page: the install's own check is what refuses.
        {"heron",
         [](const OwnFileName& own, const std::string&) {
             return std::string("ERROR: Nothing was installed, as the path of its ") + own.file +
                    " would be longer than 1559 characters\n";
         }},
    };
    const RootSnapshot before = takeRootSnapshot(root());
    for (const auto& product : products) {
        const std::string folder = work() + "/" + product.product;
        fs::copy(testsupport::fixturesFolder() / product.product, folder, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, folder + "/installer.exe");
        writeFile(folder + "/install.xml", WithOwnFilesNamedByVariables(readFile(folder + "/install.xml")));
        const std::string ownNamesSetup = folder + "-setup";
        packScenarioProduct(folder, ownNamesSetup);
        for (const OwnFileName& own : kOwnFileNames) {
            SCOPED_TRACE(std::string(product.product) + ": " + own.file);
            const std::string configuration = work() + "/long-name.xml";
            writeFile(configuration, std::string("<DefValues>\n <Value Name=\"") + own.variable +
                                         "\" DataType=\"value\">" + longName + "</Value>\n</DefValues>\n");
            const ProgramRun run =
                runProgram({ownNamesSetup, "-configFile=" + configuration, "-auto", "-gui=0", "-quiet=0"}, work());
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            EXPECT_NE(run.out.find(product.refusal(own, longName)), std::string::npos) << run.out;
            const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
            EXPECT_TRUE(diff.empty()) << describeRootSnapshotDiff(diff);
        }
    }
}

TEST_F(Scenario, AFailingAdditionalActionIsReverted) {
    const RootSnapshot before = takeRootSnapshot(root());
    // The CreateFile's failure itself goes to the debug log alone.
    const ProgramRun run = runScenarioFailingFromConfiguration(setup(), work());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    expectReverted(run, "Installing the Kavo E2E...", before);
}

// Version 2 uninstalls version 1 first, keeping a backup set of its files
// and folders, and then fails: the revert puts those back with its action
// log, backup file and uninstall entry, but not the other changes of
// version 1 that its uninstall undid.
TEST_F(Scenario, AFailedUpgradeGetsTheEarlierVersionsFilesBack) {
    ASSERT_EQ(install().exitCode, 0);
    const RootSnapshot firstVersion = takeRootSnapshot(root());

    const std::string product = work() + "/product2";
    fs::copy(testsupport::fixturesFolder() / "e2e", product, fs::copy_options::recursive);
    fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
    std::string description = readFile(product + "/install.xml");
    const std::string minor = "<MinorVersion>0</MinorVersion>";
    ASSERT_NE(description.find(minor), std::string::npos);
    description.replace(description.find(minor), minor.size(), "<MinorVersion>1</MinorVersion>");
    writeFile(product + "/install.xml", description);
    // A file of its own, so that version 1's bytes are seen to come back.
    writeFile(product + "/doc/readme.txt", "Version 2 of the readme.\r\n");
    const std::string secondSetup = work() + "/setup2";
    packScenarioProduct(product, secondSetup);
    fs::remove_all(product);

    const ProgramRun run = runScenarioFailingFromConfiguration(secondSetup, work());
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(kScenarioRevert), std::string::npos) << run.out;

    EXPECT_EQ(readFile(drive("Program Files/Kavo E2E/doc/readme.txt")),
              readFile(testsupport::fixturesFolder() / "e2e/doc/readme.txt"));
    const RootSnapshotDiff diff = diffRootSnapshots(firstVersion, takeRootSnapshot(root()));
    std::set<std::string> changedPaths;
    for (const std::string& line : diff.entries) changedPaths.insert(line.substr(0, line.find(':')));
    const std::set<std::string> undoneByTheUninstall = {
        // The environment and the registry values.
        "registry/hklm.reg",
        "drives/c/Conf/other.ini",
        "drives/c/Conf/hosts.txt",
        "firewall/rules.txt",
    };
    EXPECT_EQ(changedPaths, undoneByTheUninstall) << describeRootSnapshotDiff(diff);
    // The file version 1 had installed over the user's holds version 1's
    // bytes again, not the user's that its uninstall gave back.
    EXPECT_EQ(readFile(drive("Shared/common.dat")), readFile(testsupport::fixturesFolder() / "e2e/shared/common.dat"));
    EXPECT_TRUE(diff.temporary.empty()) << describeRootSnapshotDiff(diff);
}

// The seeded overwritten file's time, which its MTIME record keeps: the same
// on both machines.
void SetSeededFileTime(const std::string& path) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(Scenario, ASecondInstallFromTheConfigurationFileKeepsTheSameRecords) {
    SetSeededFileTime(drive("Shared/common.dat"));
    ASSERT_EQ(install().exitCode, 0);
    const std::string log = readFile(drive("Program Files/Kavo E2E/install.log"));
    ASSERT_FALSE(log.empty());
    const ScopedEnvironment freshRoot("KAVO_PLATFORM_ROOT", (work() + "/fresh").c_str());
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    seedE2eMachine(work() + "/fresh");
    SetSeededFileTime(work() + "/fresh/drives/c/Shared/common.dat");
    const ProgramRun repeated = runProgram({setup(), "-configFile=" + work() + "/config.xml", "-gui=0"}, work());
    EXPECT_EQ(repeated.exitCode, 0) << repeated.out;
    EXPECT_EQ(readFile(work() + "/fresh/drives/c/Program Files/Kavo E2E/install.log"), log);
}

TEST_F(Scenario, ASetupWithOneFlippedByteIsRefusedAndChangesNothing) {
    const RootSnapshot before = takeRootSnapshot(root());
    std::string bytes = readFile(setup());
    // A byte of the payload, which follows the program.
    bytes[bytes.size() - bytes.size() / 8] ^= 0x01;
    writeFile(setup(), bytes);
    const ProgramRun run = install();
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("The checksum of the installer doesn't match. This could indicate a broken download.\n"),
              std::string::npos)
        << run.out;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.empty()) << describeRootSnapshotDiff(diff);
}

TEST_F(Scenario, AProgramRunningFromAnEarlierInstallationIsStoppedAndOverwritten) {
    ASSERT_EQ(install().exitCode, 0);
    const std::string product = work() + "/product";
    fs::copy(testsupport::fixturesFolder() / "e2e", product, fs::copy_options::recursive);
    expectRunningProgramReplaced(product, drive("Program Files/Kavo E2E/installer.exe"),
                                 "Install to [C:\\Program Files\\Kavo E2E]:", work());
}

TEST_F(Scenario, WithoutAdministratorRightsNothingIsCreated) { expectAdministratorRefusal(setup(), root()); }

}  // namespace
}  // namespace scenario_test
