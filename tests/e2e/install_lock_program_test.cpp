/*
 * Starts a packed setup program and its registered uninstaller against the test's root folder and
 * checks that only one run at a time gets the install lock. The product is packed once per suite;
 * a test copies the setup into its work folder and runs it to its end, in the background, or in a
 * terminal session left at its first page. Results are judged by exit codes, the refusal text,
 * leftover temporary entries and root snapshots taken before and after. Background runs must be
 * waited for before their output files are read.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/path_map.h"
#include "platform/processes.h"
#include "platform/root.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/console_capture.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fs = std::filesystem;

namespace install_lock_program_test {
namespace {

// Must match the entry the fixture product registers, since the command lookups and uninstall runs
// below all go through it.
constexpr const char* kLockUninstallKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
// Compared mostly as a prefix of a run's output, final newline included, so more text, such as the
// line about the holder, may follow it.
constexpr const char* kLockRefusal =
    "Another installation is in progress. Please wait for it to finish and try again.\n";

// Runs of the end-to-end product that meet another run of the same machine.
class InstallLockRuns : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-lock-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
        const std::string product = suiteFolder_ + "/product";
        // The cabinet leaves out installer.exe. waitingInstall passes it with -bin=, while the
        // automatic runs name no cabinet.
        ASSERT_EQ(runProgram({PACKAGER_PATH, "--level", "1", "--exclude", "installer.exe", "--bin-out",
                              suiteFolder_ + "/product.cab", product},
                             suiteFolder_)
                      .exitCode,
                  0);
    }
    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    void SetUp() override {
        // An override has to call the base set-up itself; GoogleTest runs only the most derived
        // SetUp.
        E2eMachineTest::SetUp();
        registeredUninstall_.prepare();
        // copy_file throws when the target exists, so the work folder must not hold a setup yet.
        fs::copy_file(suiteFolder_ + "/setup", setup());
    }

    std::string setup() const { return work() + "/setup"; }
    std::string temporaryFolder() const { return root() + "/drives/c/Temp"; }
    // Shared by install() and the background starts, so that runs competing for the lock differ in
    // nothing but their timing.
    std::vector<std::string> installWords() const { return {setup(), "-auto", "-gui=0"}; }
    ProgramRun install() { return runProgram(installWords(), work()); }

    // The uninstall entry's launcher, run to its end.
    ProgramRun uninstallLauncher() {
        std::vector<std::string> words =
            plat::splitCommandLine(RegisteredUninstall::command(kLockUninstallKey, work()));
        // With no registered command, or a path that cannot be mapped, the caller gets a default
        // ProgramRun and no failure is recorded here; its own checks have to notice.
        if (words.empty()) return {};
        std::string program;
        if (plat::mapPath(words[0].c_str(), program) != 0) return {};
        // The registered path is in the emulated machine's form, so the mapped host path takes its
        // place before the program is started.
        words[0] = program;
        words.insert(words.end(), {"-auto", "-gui=0"});
        return runProgram(words, work());
    }

    // The files and folders of the private temporary folder whose names begin with prefix.
    std::vector<std::string> temporaryEntries(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporaryFolder()))
            if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().filename());
        return names;
    }

    // An install waiting at its first page, holding the lock.
    std::unique_ptr<testsupport::TerminalSession> waitingInstall() {
        // Without -auto the setup stops at its first page for input, which keeps the lock held for
        // as long as the caller keeps the session.
        auto session = std::make_unique<testsupport::TerminalSession>(
            80, 24, std::vector<std::string>{setup(), "-bin=" + suiteFolder_ + "/product.cab", "-gui=0"});
        EXPECT_TRUE(session->started());
        // Having started is not enough: the prompt shows that the run is past taking the lock.
        // These are EXPECT checks because ASSERT macros need a function returning void.
        EXPECT_TRUE(session->waitFor("Install to [")) << session->output();
        return session;
    }

    // The product changed by change and packed into a setup of its own.
    std::string variantSetup(const std::string& name, const std::function<void(const std::string&)>& change) {
        // For the name "version2" the product is copied to version2 in the work folder and packed
        // as version2-setup beside it, so a name serves once per test. The change has to come
        // before the packing to end up in the setup.
        const std::string product = work() + "/" + name;
        fs::copy(testsupport::fixturesFolder() / "e2e", product, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
        change(product);
        const std::string packed = work() + "/" + name + "-setup";
        EXPECT_EQ(runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", packed, product}, work())
                      .exitCode,
                  0);
        return packed;
    }

    static void replaceIn(const std::string& path, const std::string& from, const std::string& to) {
        std::string text = readFile(path);
        const size_t at = text.find(from);
        // A missing text ends only this helper, before anything is written; the caller goes on,
        // with the failure recorded. When the text is found, only its first occurrence is
        // replaced.
        ASSERT_NE(at, std::string::npos) << from;
        writeFile(path, text.replace(at, from.size(), to));
    }

    RegisteredUninstall registeredUninstall_;
    // Shared with the derived suite, which runs the set-up and tear-down again for itself and so
    // gets a fresh folder here.
    static std::string suiteFolder_;
};

std::string InstallLockRuns::suiteFolder_;

TEST_F(InstallLockRuns, OfTwoInstallsStartedTogetherOneRunsAndTheOtherIsRefused) {
    const RootSnapshot before = takeRootSnapshot(root());
    const pid_t first = startProgram(installWords(), work(), "first");
    const pid_t second = startProgram(installWords(), work(), "second");
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Both runs must have ended before their outputs are read; the braces wait for the first, then
    // the second.
    const int codes[] = {waitForProgram(first), waitForProgram(second)};
    const std::string outs[] = {readFile(work() + "/first.out"), readFile(work() + "/second.out")};
    // Codes {1, 0} give winner 1 and loser 0. With two zeros the loser's check for 1 fails, and
    // with no zero the winner's check for 0 fails, so each wrong outcome is caught.
    const int winner = codes[0] == 0 ? 0 : 1;
    const int loser = 1 - winner;
    EXPECT_EQ(codes[winner], 0) << outs[winner];
    EXPECT_EQ(codes[loser], 1) << outs[loser];
    EXPECT_EQ(outs[loser].rfind(kLockRefusal, 0), 0u) << outs[loser];
    EXPECT_NE(outs[winner].find("Automatic installation was successful!"), std::string::npos) << outs[winner];

    // The winner's log records every change: its uninstall leaves the machine as it was.
    registeredUninstall_.run(kLockUninstallKey, work());
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
}

// Two runs started together, over and over: which wins, and when the other
// starts, is left to the system's timing.
class InstallLockRaces : public InstallLockRuns {};

// The label is given per suite, hence a class of its own for the repeated test.
KAVO_SUITE_LABEL(InstallLockRaces, repeats);

// The uninstall's step that stops the installation's programs passes over
// a second run of the installer, which waits for the lock or is refused it.
TEST_F(InstallLockRaces, OfTwoUninstallsStartedTogetherOneRunsAndTheOtherIsRefused) {
    // Taken once, before the first round, so that anything left behind by any of the 20 rounds
    // shows in the final comparison.
    const RootSnapshot before = takeRootSnapshot(root());
    std::string launcher;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(install().exitCode, 0);
        std::vector<std::string> words =
            plat::splitCommandLine(RegisteredUninstall::command(kLockUninstallKey, work()));
        ASSERT_FALSE(words.empty());
        ASSERT_EQ(plat::mapPath(words[0].c_str(), launcher), 0);
        words[0] = launcher;
        words.insert(words.end(), {"-auto", "-gui=0"});
        const pid_t first = startProgram(words, work(), "first");
        const pid_t second = startProgram(words, work(), "second");
        const int codes[] = {waitForProgram(first), waitForProgram(second)};
        const std::string outs[] = {readFile(work() + "/first.out"), readFile(work() + "/second.out")};
        EXPECT_TRUE(codes[0] == 0 || codes[1] == 0) << outs[0] << outs[1];
        for (int i = 0; i < 2; ++i) {
            // Refused, or started once the first had removed the product
            // and its program with it.
            const bool refused = codes[i] == 255 && outs[i].rfind(kLockRefusal, 0) == 0;
            // An exit code of 127 is accepted only when the launcher file is gone as well; a start
            // that fails for another reason still fails the test.
            const bool productGone = codes[i] == 127 && !fs::exists(launcher);
            EXPECT_TRUE(codes[i] == 0 || refused || productGone) << codes[i] << "\n" << outs[i];
        }
        // The end of both started programs is not taken as proof that the lock is free. Without
        // this wait the next round's install could be refused.
        EXPECT_TRUE(eventually([&] { return RegisteredUninstall::installLockFree(root()); }));
        EXPECT_EQ(RegisteredUninstall::command(kLockUninstallKey, work()), "") << "the product is still installed";
    }
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
}

TEST_F(InstallLockRuns, AnUninstallDuringAnInstallIsRefusedAndChangesNothing) {
    // The finished install registers the uninstall entry that uninstallLauncher looks up later.
    ASSERT_EQ(install().exitCode, 0);
    const auto running = waitingInstall();
    // Taken once the waiting install holds the lock, so its own files are in both snapshots and
    // only the refused uninstall could make a difference.
    const RootSnapshot before = takeRootSnapshot(root());
    const ProgramRun refused = uninstallLauncher();
    // A refused uninstall ends with 255, whereas a refused install ends with 1.
    EXPECT_EQ(refused.exitCode, 255) << refused.out;
    EXPECT_EQ(refused.out.rfind(kLockRefusal, 0), 0u) << refused.out;
    EXPECT_NE(refused.out.find(" install.)"), std::string::npos) << "names the holder\n" << refused.out;
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.empty()) << describeRootSnapshotDiff(diff);
}

TEST_F(InstallLockRuns, EachUninstallThroughTheLauncherRemovesTheFoldersOfEndedOnes) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(install().exitCode, 0);
        registeredUninstall_.run(kLockUninstallKey, work());
        // A run leaves its own folder behind. One entry after the second round shows that the
        // second uninstall removed the first one's folder; otherwise there would be two.
        EXPECT_EQ(temporaryEntries("kavouninst-").size(), 1u);
    }
}

TEST_F(InstallLockRuns, TheTemporaryFilesOfAKilledRunAreRemovedByTheNext) {
    // Stopped while it has temporary files, the install is killed as a
    // machine's crash would end it.
    std::vector<std::string> left;
    const pid_t killed = startProgram(installWords(), work(), "killed");
    ASSERT_GT(killed, 0);
    const bool caught = eventually([&] {
        if (temporaryEntries("kai").empty()) return false;
        ::kill(killed, SIGSTOP);
        // The stop signal takes effect some time after kill returns. In the stat file the state
        // follows the name's closing parenthesis, and T means stopped; only then does the list of
        // files hold still.
        if (!eventually([&] { return procFile(killed, "stat").find(") T ") != std::string::npos; })) return false;
        left = temporaryEntries("kai");
        // The files may have gone between the first look and the stop. The run is then resumed and
        // the polling tries again.
        if (left.empty()) ::kill(killed, SIGCONT);
        return !left.empty();
    });
    ::kill(killed, SIGKILL);
    // SIGKILL also ends a stopped process, and the expected code is 128 + 9 = 137. Killing and
    // waiting come before the check of caught, so a failure there leaves no stopped process
    // behind.
    EXPECT_EQ(waitForProgram(killed), 128 + SIGKILL);
    ASSERT_TRUE(caught) << "the install never had a temporary file";
    // The killed run must have cleaned up nothing, or the next install would have nothing to
    // prove.
    ASSERT_EQ(temporaryEntries("kai"), left);

    const ProgramRun next = install();
    EXPECT_EQ(next.exitCode, 0) << next.out;
    EXPECT_TRUE(temporaryEntries("kai").empty()) << ::testing::PrintToString(temporaryEntries("kai"));
}

// A run started with a standard stream closed: what it prints never lands in
// a file it opens in that stream's place, its lock file first.
TEST_F(InstallLockRuns, ARunStartedWithAStandardStreamClosedPrintsIntoNoFileOfItsOwn) {
    for (const char* closed : {"<&-", ">&-", "2>&-"}) {
        SCOPED_TRACE(closed);
        // The last "sh" becomes $0 and the words added after it become "$@". The exec replaces the
        // shell, so the setup itself starts with the stream closed, and a file it opens gets the
        // lowest free descriptor.
        std::vector<std::string> words = {"sh", "-c", std::string("exec \"$@\" ") + closed, "sh"};
        words.insert(words.end(), {setup(), "-auto", "-gui=0", "-quiet=0"});
        EXPECT_EQ(runProgram(words, work()).exitCode, 0);
        const std::string lock = readFile(root() + "/install.lock");
        EXPECT_EQ(lock.find("successful"), std::string::npos) << lock;
        EXPECT_EQ(lock.find("Kavo E2E"), std::string::npos) << lock;
    }
}

// The later version uninstalls the earlier one in its own run, which holds
// the lock already.
TEST_F(InstallLockRuns, AnUpgradeUninstallsTheEarlierVersionUnderItsOwnLock) {
    const RootSnapshot before = takeRootSnapshot(root());
    ASSERT_EQ(install().exitCode, 0);
    const std::string upgrade = variantSetup("version2", [](const std::string& product) {
        replaceIn(product + "/install.xml", "<MinorVersion>0</MinorVersion>", "<MinorVersion>1</MinorVersion>");
    });
    const ProgramRun upgraded = runProgram({upgrade, "-auto", "-gui=0"}, work());
    EXPECT_EQ(upgraded.exitCode, 0) << upgraded.out;
    // Searched for anywhere in the output, since the nested uninstall could be refused after the
    // upgrade has already printed something.
    EXPECT_EQ(upgraded.out.find(kLockRefusal), std::string::npos) << upgraded.out;
    // This single uninstall has to undo both installs, as the snapshot predates the earlier
    // version.
    registeredUninstall_.run(kLockUninstallKey, work());
    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    EXPECT_TRUE(diff.entries.empty()) << describeRootSnapshotDiff(diff);
}

// A program the installation started is no run of the installer: it never
// holds the lock, however long it runs.
TEST_F(InstallLockRuns, AProgramAnInstallStartedDoesNotHoldTheLock) {
    const std::string marker = work() + "/tool-runs";
    const std::string started = variantSetup("lingering", [&](const std::string& product) {
        // Without the Wait attribute the installer does not wait for the tool, so the setup can
        // end while the tool still runs.
        replaceIn(product + "/install.xml", "<RunProgram Wait=\"\" Arguments=\"0\">", "<RunProgram Arguments=\"0\">");
        // The marker tells the test that the tool is running; exec then lets the sleep take over
        // the script's process, to outlast the second install.
        writeFile(product + "/bin/tool.exe", "#!/bin/sh\ntouch " + marker + "\nexec sleep 60\n");
        fs::permissions(product + "/bin/tool.exe", fs::perms::owner_exec, fs::perm_options::add);
    });
    ASSERT_EQ(runProgram({started, "-auto", "-gui=0"}, work()).exitCode, 0);
    // Installing again before the tool runs would show nothing about the lock.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker); })) << "the tool never started";
    const ProgramRun again = install();
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_EQ(again.out.find(kLockRefusal), std::string::npos) << again.out;
    // The tool ends with the test.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Processes appear under purely numeric names; skipping the rest also keeps std::stoi from
        // throwing on names such as "self".
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (procFile(std::stoi(name), "cmdline").find(root()) != std::string::npos) ::kill(std::stoi(name), SIGKILL);
    }
}

}  // namespace
}  // namespace install_lock_program_test
