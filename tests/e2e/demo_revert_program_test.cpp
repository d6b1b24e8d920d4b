#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/payload/cabinet.h"
#include "operations/windows/wini.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace demo_revert_program_test {
namespace {

// A configuration file makes the run quiet: it prints where its debug log
// goes, why it failed and its verdict, nothing else.
const char kQuietDemoFailure[] =
    "Installer debug log file:\n\tC:\\Temp\\installer_debug.log\n"
    "Installation errors summary:\n"
    "ERROR: Destination directory does NOT exist (C:\\Program Files\\Kavo Demo\\missing)!\n"
    "The automatic installer has encountered an ERROR!\n";
// Logged when a run's failure sets InstallError.
const char kDemoErrorWarning[] = "WARNING: An error ocurred during installation";

// Failed runs of the demo setup, which the demo's RevertInstallation page
// undoes, in a fresh platform root.
class DemoRevert : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "kavo-revert-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        revertSuiteFolder_ = pattern;
        const std::string product = revertSuiteFolder_ + "/product";
        fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
        const ProgramRun packed =
            runProgram({PACKAGER_PATH, "--exe", INSTALLER_PATH, "--out", revertSuiteFolder_ + "/setup", product},
                       revertSuiteFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
        // The readme goes to a folder of its own, and the Finish page writes
        // it where it stood: a change of the installation made after its
        // install work, before the verdict.
        finishActionFolder_ = stagePackedVariant(
            DEMO_PRODUCT, "kavo-finish-action-XXXXXX",
            {{R"(<FN Dest="[INSTALLDIR]">readme.txt</FN>)", R"(<FN Dest="[INSTALLDIR]\doc">readme.txt</FN>)"},
             {R"(<Trigger EvaluateOn="Start" Type="RunActions" Value="DemoRegistry"/>)",
              R"(<Trigger EvaluateOn="Start" Type="RunActions" Value="DemoRegistry"/>)"
              R"(<Trigger EvaluateOn="Start" Type="RunActions" Value="FinishAct"/>)"},
             {"<DemoRegistry>",
              R"(<FinishAct><CreateFile Dest="[INSTALLDIR]">readme.txt</CreateFile></FinishAct><DemoRegistry>)"}});
        ASSERT_FALSE(finishActionFolder_.empty());
        doneFolder_ = stagePackedVariant(
            DEMO_PRODUCT, "kavo-done-page-XXXXXX",
            {{R"(<Finish Special="Finish">)", R"(<Done Special="Finish">)"}, {"</Finish>", "</Done>"}});
        ASSERT_FALSE(doneFolder_.empty());
    }

    static void TearDownTestSuite() {
        fs::remove_all(revertSuiteFolder_);
        if (!finishActionFolder_.empty()) fs::remove_all(finishActionFolder_);
        if (!doneFolder_.empty()) fs::remove_all(doneFolder_);
    }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        demoFolder = root() + "/drives/c/Program Files/Kavo Demo";
    }

    ProgramRun install(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), revertSuiteFolder_ + "/setup");
        return runProgram(arguments, work());
    }

    // A configuration file that makes the demo's additional installation fail.
    std::string failingConfiguration() {
        const std::string path = work() + "/failing.xml";
        writeFile(path,
                  "<DefValues>\r\n <Value Name=\"FAIL_INSTALL\" DataType=\"value\">1</Value>\r\n</DefValues>\r\n");
        return path;
    }

    std::string debugLog() const { return readFile(root() + "/drives/c/Temp/installer_debug.log"); }

    std::string demoFolder;
    static std::string revertSuiteFolder_;
    static std::string finishActionFolder_;
    static std::string doneFolder_;
};

std::string DemoRevert::revertSuiteFolder_;
std::string DemoRevert::finishActionFolder_;
std::string DemoRevert::doneFolder_;

// A step of the install that fails: what stands where a file of the
// product goes or the fault that fails it, and the start and the end of the
// line that names it with the system's reason.
struct FailedStep {
    const char* what;
    const char* folderAt;
    const char* plan;
    std::string line;
    const char* reason;
    // Whether it fails after the install work, past the page that reverts:
    // its revert then shows its lines where it happens.
    bool late = false;
};

TEST_F(DemoRevert, EachFailedStepIsNamedWithTheSystemsReasonAlsoWhenQuiet) {
    const std::string folder = "C:\\Program Files\\Kavo Demo\\";
    const std::string registryValue =
        "ERROR: Could not write registry value \"InstallDir\" of \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo Demo\"";
    const FailedStep steps[] = {
        {"a folder where a file goes", "readme.txt", nullptr, "FAILED to Create " + folder + "readme.txt",
         ": Is a directory"},
        {"a folder where the action log goes", "install.log", nullptr,
         "ERROR: Nothing was installed, as \"" + folder + "install.log\", where its action log goes",
         "holds what is not the installation's"},
        {"a full disk", nullptr, "files 13 ENOSPC write", "FAILED to Create " + folder + "readme.txt",
         ": No space left on device"},
        {"an input/output error", nullptr, "files 12 EIO write", "FAILED to Create " + folder + "licence.md",
         ": Input/output error"},
        {"the backup file's head", nullptr, "files 1 ENOSPC write", "ERROR: Writing the backup file failed",
         ": No space left on device"},
        // The store's second change makes the key of the Finish page's first
        // value, after the uninstall entry.
        {"a full disk under a new registry key", nullptr, "registry 2 ENOSPC rename", registryValue,
         ": No space left on device", true},
        {"an input/output error under a new registry key", nullptr, "registry 2 EIO rename", registryValue,
         ": Input/output error", true},
    };
    const std::string plan = work() + "/plan";
    for (const FailedStep& step : steps) {
        for (const char* quiet : {"1", "0"}) {
            SCOPED_TRACE(std::string(step.what) + ", quiet " + quiet);
            fs::remove_all(demoFolder);
            if (step.folderAt) {
                fs::create_directories(demoFolder + "/" + step.folderAt);
                writeFile(demoFolder + "/" + step.folderAt + "/mine.txt", "mine");
            }
            std::vector<std::string> words = {revertSuiteFolder_ + "/setup", "-auto", "-gui=0",
                                              std::string("-quiet=") + quiet};
            if (step.plan) {
                writeFile(plan, std::string(step.plan) + "\n");
                words.insert(words.begin(), {"env", std::string(plat::kFaultPlanVariable) + "=" + plan});
            }
            const ProgramRun run = runProgram(words, work());
            EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
            const size_t at = run.out.find("Installation errors summary:\n");
            ASSERT_NE(at, std::string::npos) << run.out;
            const size_t named = run.out.find(step.line, at);
            ASSERT_NE(named, std::string::npos) << run.out;
            const std::string line = run.out.substr(named, run.out.find('\n', named) - named);
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), std::strlen(step.reason))), step.reason) << line;
            EXPECT_EQ(run.out.find("Welcome to the Kavo Demo installer.") == std::string::npos, quiet[0] == '1');
            const std::string verdict = "The automatic installer has encountered an ERROR!\n";
            EXPECT_EQ(run.out.substr(run.out.size() - std::min(run.out.size(), verdict.size())), verdict);
            // One verdict: no success before the failure, and no
            // configuration file to repeat it.
            EXPECT_EQ(run.out.find("The installation was successful."), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find("configuration file"), std::string::npos) << run.out;
            EXPECT_FALSE(fs::exists(revertSuiteFolder_ + "/config.xml"));
            if (step.late && quiet[0] == '0') {
                EXPECT_NE(run.out.find("Delete " + folder + "readme.txt\n"), std::string::npos) << run.out;
                EXPECT_NE(run.out.find("The installation was reverted.\n"), std::string::npos) << run.out;
            }
            if (step.folderAt) {
                EXPECT_EQ(readFile(demoFolder + "/" + step.folderAt + "/mine.txt"), "mine");
            }
        }
    }
}

TEST_F(DemoRevert, AFailedCreateFileRevertsTheRunAndLeavesTheMachineAsItWas) {
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun failed = install({"-configFile=" + failingConfiguration(), "-gui=0", "-debug=1"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_EQ(failed.out, kQuietDemoFailure);
    const std::string log = debugLog();
    for (const char* line : {"ERROR: Destination directory does NOT exist (C:\\Program Files\\Kavo Demo\\missing)!",
                             kDemoErrorWarning, "Setting dialog \"RevertInstallation\"", "Reverting installation!",
                             "Uninstalling current installation (Revert)"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << ::testing::PrintToString(diff.entries);

    // Ignoring errors leaves the installation in place and unreported.
    const ProgramRun ignored =
        install({"-configFile=" + failingConfiguration(), "-gui=0", "-ignoreErrors=1", "-debug=1"});
    EXPECT_EQ(ignored.exitCode, 1);
    EXPECT_EQ(ignored.out, kQuietDemoFailure);
    EXPECT_EQ(debugLog().find(kDemoErrorWarning), std::string::npos) << debugLog();
    EXPECT_EQ(debugLog().find("Reverting installation!"), std::string::npos);
    const std::string actionLog = readFile(demoFolder + "/install.log");
    EXPECT_NE(actionLog.find("VAR\tINSTALL_ERROR\t0\r\n"), std::string::npos) << actionLog;
    EXPECT_EQ(readFile(demoFolder + "/readme.txt"), readFile(std::string(DEMO_PRODUCT) + "/readme.txt"));
}

// A product folder that was there before keeps nothing of the run, not even
// an empty action log for the Finish page's registry values.
TEST_F(DemoRevert, ARevertedRunLeavesNoActionLogInAFolderThatWasThereBefore) {
    fs::create_directories(demoFolder);
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun failed = install({"-configFile=" + failingConfiguration(), "-gui=0"});
    EXPECT_EQ(failed.exitCode, 1) << failed.out;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << ::testing::PrintToString(diff.entries);
    EXPECT_TRUE(diff.temporary.empty()) << ::testing::PrintToString(diff.temporary);
}

// A folder where the action log belongs is not the installation's: the run
// is refused before its first change, which leaves no temporary file either.
TEST_F(DemoRevert, AFolderWhereTheActionLogGoesRefusesTheRunBeforeItsFirstChange) {
    fs::create_directories(demoFolder + "/install.log");
    writeFile(demoFolder + "/install.log/notes.txt", "mine");
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun refused = install({"-auto", "-gui=0"});
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find("ERROR: Nothing was installed, as \"C:\\Program Files\\Kavo Demo\\install.log\", "
                               "where its action log goes, holds what is not the installation's"),
              std::string::npos)
        << refused.out;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << ::testing::PrintToString(diff.entries);
    EXPECT_TRUE(diff.temporary.empty()) << ::testing::PrintToString(diff.temporary);
    EXPECT_EQ(readFile(demoFolder + "/install.log/notes.txt"), "mine");
}

// config.xml is a change of the run: a run that fails at its Finish page,
// or is killed there and taken back by the next run, leaves the one an
// earlier run wrote as it was, and none where none was; a config.xml the
// user put there before the next run is theirs, and stays.
TEST_F(DemoRevert, ARunEndedAtItsFinishPageLeavesConfigXmlAsItWas) {
    const std::string config = revertSuiteFolder_ + "/config.xml";
    const std::string earlier =
        "<DefValues>\r\n <Value Name=\"INSTALLDIR\" DataType=\"value\">C:\\Earlier</Value>\r\n"
        "</DefValues>\r\n";
    const std::string users = "<DefValues/>\r\n";
    const std::string plan = work() + "/plan";
    fs::create_directory(work() + "/outside");
    fs::copy_file(INSTALLER_PATH, work() + "/outside/installer.exe");
    // The Finish page's value "Version" is the store's fourth rename.
    for (const char* fault : {"registry 4 EIO rename", "registry 4 kill rename"}) {
        const bool killed = std::string(fault).find("kill") != std::string::npos;
        for (const char* stood : {"", "earlier", "the user's since"}) {
            if (!killed && std::string(stood) == "the user's since") continue;
            SCOPED_TRACE(std::string(fault) + ", " + stood);
            fs::remove(config);
            if (*stood) writeFile(config, earlier);
            const RootSnapshot before = takeRootSnapshot(root());
            writeFile(plan, std::string(fault) + "\n");
            const ProgramRun ended = runProgram(
                {"env", std::string("KAVO_FAULT_PLAN=") + plan, revertSuiteFolder_ + "/setup", "-auto", "-gui=0"},
                work());
            EXPECT_NE(ended.err.find(std::string("KAVO_FAULT_PLAN: ") + fault + " fired\n"), std::string::npos)
                << ended.err;
            std::string expected = *stood ? earlier : "";
            if (killed) {
                EXPECT_EQ(ended.exitCode, 128 + SIGKILL) << ended.out << ended.err;
                if (std::string(stood) == "the user's since") {
                    writeFile(config, users);
                    expected = users;
                }
                const ProgramRun next = runProgram(
                    {work() + "/outside/installer.exe", "-uninstallFile=C:\\Program Files\\Kavo Demo\\install.log",
                     "-uninstallApp=Kavo Demo", "-gui=0"},
                    work());
                EXPECT_NE(next.out.find("An interrupted installation of Kavo Demo was undone.\n"), std::string::npos)
                    << next.out << next.err;
            } else {
                EXPECT_EQ(ended.exitCode, 1) << ended.out << ended.err;
            }
            EXPECT_EQ(fs::exists(config), !expected.empty());
            if (!expected.empty()) EXPECT_EQ(readFile(config), expected);
            const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
            EXPECT_TRUE(diff.temporary.empty()) << ::testing::PrintToString(diff.temporary);
        }
    }
    fs::remove(config);
}

TEST_F(DemoRevert, AProgramRunningFromAnEarlierInstallationIsStoppedAndOverwritten) {
    ASSERT_EQ(install({"-auto", "-gui=0"}).exitCode, 0);
    const std::string product = work() + "/product";
    fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
    expectRunningProgramReplaced(product, demoFolder + "/installer.exe", "Press Enter to continue...", work());
}

// A write that the demo's run cannot do without, failing: the fault plan's
// line and the error the run names for it. A plan whose line counts writes
// after the installed installer program's holds "%d" for the count, which
// is recordAfterInstaller more than that program's own writes.
struct DemoFailedWrite {
    const char* name;
    const char* plan;
    const char* error;
    int recordAfterInstaller = 0;
    // Whether the demo with an action of its Finish page runs.
    bool finishAction = false;
    // Whether the run cannot take itself back and leaves it to the next
    // run, which then does.
    bool undoneByNextRun = false;
    // Whether the demo's last page is named otherwise, which the console
    // ends the run at as at a Finish page.
    bool noFinishPage = false;
};

// The writes of the demo's installer program as the install writes it: one,
// or one a piece when it is large enough to be written in pieces, as a
// sanitizer's build is.
int installerProgramWrites() {
    const auto size = static_cast<int64_t>(fs::file_size(INSTALLER_PATH));
    if (size < kFileWrittenInPiecesFrom) return 1;
    return static_cast<int>((size + kCabinetPieceBytes - 1) / kCabinetPieceBytes);
}

std::string planLine(const DemoFailedWrite& failing) {
    if (failing.recordAfterInstaller == 0) return failing.plan;
    char line[64];
    std::snprintf(line, sizeof line, failing.plan, failing.recordAfterInstaller + installerProgramWrites());
    return line;
}

constexpr const char* kDemoEntryFailure = "ERROR: The uninstall entry could not be written: Input/output error";
constexpr const char* kDemoUnrecorded =
    "ERROR: The change of \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo Demo\" could not be recorded in the action log; it "
    "was not made: No space left on device";
constexpr const char* kDemoUnrecordedUnwritten =
    "ERROR: The change of \"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo Demo\" could not be recorded in the action log; it "
    "was not made: Input/output error";

class DemoFailedWrites : public DemoRevert, public ::testing::WithParamInterface<DemoFailedWrite> {};

// The run fails and is undone whenever the write comes, also past the page
// that reverts: the product is never left half installed, nor without its
// uninstall entry.
TEST_P(DemoFailedWrites, FailTheRunWhichLeavesTheMachineAsItWas) {
    const DemoFailedWrite& failing = GetParam();
    const RootSnapshot before = takeRootSnapshot(root());
    const std::string plan = work() + "/plan";
    writeFile(plan, planLine(failing) + "\n");
    const std::string folder = failing.finishAction   ? finishActionFolder_
                               : failing.noFinishPage ? doneFolder_
                                                      : revertSuiteFolder_;
    const ProgramRun failed = runProgram(
        {"env", std::string("KAVO_FAULT_PLAN=") + plan, folder + "/setup", "-auto", "-gui=0", "-quiet=0"}, work());
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_NE(failed.err.find("KAVO_FAULT_PLAN: " + planLine(failing) + " fired\n"), std::string::npos) << failed.err;
    EXPECT_NE(failed.out.find(std::string(failing.error) + "\n"), std::string::npos) << failed.out;
    EXPECT_NE(failed.out.find("The automatic installer has encountered an ERROR!"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("Automatic installation was successful!"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find(kInstallSucceeded), std::string::npos) << failed.out;
    EXPECT_FALSE(fs::exists(folder + "/config.xml")) << failed.out;
    if (failing.undoneByNextRun) {
        // An uninstall of the product from a program outside it: the run
        // after a failed one comes first.
        fs::create_directory(work() + "/outside");
        fs::copy_file(INSTALLER_PATH, work() + "/outside/installer.exe");
        const ProgramRun next =
            runProgram({work() + "/outside/installer.exe", "-uninstallFile=C:\\Program Files\\Kavo Demo\\install.log",
                        "-uninstallApp=Kavo Demo", "-gui=0"},
                       work());
        EXPECT_NE(next.out.find("An interrupted installation of Kavo Demo was undone.\n"), std::string::npos)
            << next.out << next.err;
        fs::remove_all(work() + "/outside");
    }
    RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    // The uninstall's named events leave their lock.
    diff.entries.erase(std::remove_if(diff.entries.begin(), diff.entries.end(),
                                      [](const std::string& line) {
                                          return line.rfind("registry/", 0) != 0 &&
                                                 machineBookkeeping(line.substr(0, line.find(": ")));
                                      }),
                       diff.entries.end());
    EXPECT_TRUE(diff.entries.empty()) << ::testing::PrintToString(diff.entries);
    EXPECT_TRUE(diff.temporary.empty()) << ::testing::PrintToString(diff.temporary);
}

// The first write is the backup file's head. The store's first change writes
// the uninstall entry, its key and values at once (a write, the new file's
// fsync, a rename, its folder's fsync); renames 2 to 4 the Finish page's
// registry key and values, whose records are the files' writes 22 and 24 (a
// record a write), after the log is in place; an installer program written
// in pieces puts its further writes before them. The Finish page's
// CreateFile writes its file aside first, the files' write 27. The files'
// sixth force is that of the Finish page's first record, before its change,
// the ninth the close of the log they were appended to. The lock
// file's eighth write settles the run's lines, after config.xml was named
// there: unsettled, the run is the next run's to take back, also when the
// last page is no Finish page and the run settles as it ends.
INSTANTIATE_TEST_SUITE_P(
    EachWrite, DemoFailedWrites,
    ::testing::Values(DemoFailedWrite{"BackupFileHead", "files 1 ENOSPC write",
                                      "ERROR: Writing the backup file failed: No space left on device"},
                      DemoFailedWrite{"UninstallEntryBytes", "registry 1 ENOSPC write",
                                      "ERROR: The uninstall entry could not be written: No space left on device"},
                      DemoFailedWrite{"UninstallEntryRename", "registry 1 EIO rename", kDemoEntryFailure},
                      DemoFailedWrite{"UninstallEntryFolder", "registry 2 EIO fsync", kDemoEntryFailure},
                      DemoFailedWrite{"RegistryKeyRecord", "files %d ENOSPC write", kDemoUnrecorded, 21},
                      DemoFailedWrite{"RegistryValueRecord", "files %d ENOSPC write", kDemoUnrecorded, 23},
                      DemoFailedWrite{"RegistryKeyRecordUnwritten", "files %d EIO write", kDemoUnrecordedUnwritten, 21},
                      DemoFailedWrite{"RegistryValue", "registry 4 EIO rename",
                                      "ERROR: Could not write registry value \"Version\" of "
                                      "\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo Demo\": Input/output error"},
                      DemoFailedWrite{"FinishPageCreateFile", "files %d ENOSPC write",
                                      "ERROR: Could not create file (C:\\Program Files\\Kavo Demo\\readme.txt): it "
                                      "could not be written: No space left on device",
                                      26, true},
                      DemoFailedWrite{"AppendedRecordForced", "files 6 EIO fsync", kDemoUnrecordedUnwritten},
                      DemoFailedWrite{"AppendedRecordsClosed", "files 9 EIO fsync",
                                      "ERROR: The records appended to the action log could not be closed: "
                                      "Input/output error"},
                      DemoFailedWrite{"InstallationLockSettled", "lock 8 EIO write",
                                      "ERROR: The installation lock's file cannot be written: the next run undoes "
                                      "this installation",
                                      0, false, true},
                      DemoFailedWrite{"InstallationLockSettledWithoutAFinishPage", "lock 8 EIO write",
                                      "ERROR: The installation lock's file cannot be written: the next run undoes "
                                      "this installation",
                                      0, false, true, true}),
    [](const ::testing::TestParamInfo<DemoFailedWrite>& info) { return std::string(info.param.name); });

constexpr const char* kDemoEntryKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo";

// Version 1.1 of the demo, upgrading 1.0 and failing: in its install run
// (from a configuration file that makes its additional installation fail),
// or after it wrote its own uninstall entry over 1.0's (its Finish page
// writes a registry value to a root that does not exist).
struct DemoFailedUpgrade {
    const char* name;
    bool failsAfterRegistration;
};

class DemoRevertedUpgrade : public DemoRevert, public ::testing::WithParamInterface<DemoFailedUpgrade> {
protected:
    // Packs version 1.1 into work() and runs it: its run.
    ProgramRun upgrade() {
        const std::string product = work() + "/product";
        fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
        std::string description = readFile(product + "/install.xml");
        const auto replace = [&description](const std::string& from, const std::string& to) {
            const size_t at = description.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos) description.replace(at, from.size(), to);
        };
        replace("<MinorVersion>0</MinorVersion>", "<MinorVersion>1</MinorVersion>");
        // A file in a folder of its own, which its revert must take away.
        replace("readme.txt</FN>", "readme.txt</FN>\n    <FN Dest=\"[INSTALLDIR]\\docs\">readme.txt</FN>");
        if (GetParam().failsAfterRegistration)
            replace("Place=\"HKEY_LOCAL_MACHINE\" Path=\"SOFTWARE\\Kavo Demo\" Value=\"Version\"",
                    "Place=\"HKEY_NOWHERE\" Path=\"SOFTWARE\\Kavo Demo\" Value=\"Version\"");
        writeFile(product + "/install.xml", description);
        const std::string setup = work() + "/setup-1.1";
        const ProgramRun packed = runProgram({PACKAGER_PATH, "--exe", INSTALLER_PATH, "--out", setup, product}, work());
        EXPECT_EQ(packed.exitCode, 0) << packed.err;
        fs::remove_all(product);
        if (GetParam().failsAfterRegistration) return runProgram({setup, "-auto", "-gui=0", "-debug=1"}, work());
        return runProgram({setup, "-configFile=" + failingConfiguration(), "-gui=0", "-debug=1"}, work());
    }

    std::string entry() { return runProgram({STANDIN_PATH, "reg", "query", kDemoEntryKey}, work()).out; }
};

// The revert gives 1.0 its files back with its action log, backup file and
// uninstall entry: uninstalled with what its entry names, it goes whole.
TEST_P(DemoRevertedUpgrade, LeavesTheEarlierVersionToBeUninstalledThroughItsEntry) {
    const E2eMachineState before = takeE2eMachineState(root(), work());
    ASSERT_EQ(install({"-auto", "-gui=0"}).exitCode, 0);
    const std::string firstEntry = entry();
    ASSERT_NE(firstEntry.find("DisplayVersion    REG_SZ    1.0.0"), std::string::npos) << firstEntry;
    const RootSnapshot firstVersion = takeRootSnapshot(root());

    const ProgramRun failed = upgrade();
    EXPECT_EQ(failed.exitCode, 1) << failed.out << failed.err;
    EXPECT_NE(debugLog().find("Reverting installation!"), std::string::npos) << debugLog();
    EXPECT_EQ(entry(), firstEntry);
    // Only the registry values that 1.0's uninstall deleted stay away.
    const RootSnapshotDiff diff = diffRootSnapshots(firstVersion, takeRootSnapshot(root()));
    for (const std::string& line : diff.entries)
        EXPECT_EQ(line.rfind("registry/hklm.reg: changed", 0), 0u) << ::testing::PrintToString(diff.entries);

    // Run by hand, from a program outside the installation, so that its
    // exit code is seen.
    const std::string command = RegisteredUninstall::command(kDemoEntryKey, work());
    const auto quoted = [&command](const std::string& marker) {
        const size_t start = command.find(marker);
        if (start == std::string::npos) return std::string();
        const size_t value = start + marker.size();
        return command.substr(value, command.find('"', value) - value);
    };
    const std::string logPath = quoted("-uninstall=\"");
    const std::string appName = quoted("-uninstallApp=\"");
    ASSERT_FALSE(logPath.empty() || appName.empty()) << command;
    fs::create_directory(work() + "/outside");
    fs::copy_file(INSTALLER_PATH, work() + "/outside/installer.exe");
    const ProgramRun uninstalled = runProgram(
        {work() + "/outside/installer.exe", "-uninstallFile=" + logPath, "-uninstallApp=" + appName, "-gui=0"}, work());
    EXPECT_EQ(uninstalled.exitCode, 0) << uninstalled.out << uninstalled.err;
    EXPECT_EQ(uninstallLeftovers(before, root(), work()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EachFailure, DemoRevertedUpgrade,
                         ::testing::Values(DemoFailedUpgrade{"InItsInstallRun", false},
                                           DemoFailedUpgrade{"AfterItsRegistration", true}),
                         [](const ::testing::TestParamInfo<DemoFailedUpgrade>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace demo_revert_program_test
