#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/install_lock.h"
#include "tests/e2e/sweep_driver.h"
#include "tests/support/suite_labels.h"

// The end-to-end product's install and uninstall, each run once for every
// call that a planned fault can fail (each call a clean run makes, sampled
// where it is made often): a run that exits 0 made every change (the
// install) or took every change back (the uninstall); an install that fails
// leaves the machine as it was; an uninstall that fails names each thing it
// left.

namespace fault_sweep_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallErrorsHeading = "Encountered errors during installation:\n";
constexpr const char* kUninstallErrorsHeading = "Uninstallation errors summary:\n";

// The plan line that fails the nth call.
std::string planLine(const CountedCall& call, int nth, const char* error = "EIO") {
    return call.facility + " " + std::to_string(nth) + " " + error + " " + call.call;
}

std::string runName(const char* road, const CountedCall& call, int nth) {
    return std::string(road) + "-" + call.facility + "-" + call.call + "-" + std::to_string(nth);
}

// The calls that a full disk fails: those that make, grow, move or force
// what the file system holds.
const std::set<std::string> kSpaceTakingCalls = {"write",  "rename", "renameat", "link",   "mkdir",     "open",
                                                 "openat", "close",  "fsync",    "syncfs", "ftruncate", "fopencookie"};

// The calls of counted that a full disk fails.
std::vector<CountedCall> spaceTakingCalls(const std::vector<CountedCall>& counted) {
    std::vector<CountedCall> calls;
    for (const CountedCall& call : counted)
        if (kSpaceTakingCalls.count(call.call) != 0) calls.push_back(call);
    return calls;
}

// Every number of a call in the last phase of the run that makes it: a
// clean install's last phase closes its records, puts them in place and
// registers the installation.
std::vector<int> lastPhaseNumbers(const CountedCall& call) {
    std::vector<int> numbers;
    for (int n = call.phaseFirsts.empty() ? 1 : call.phaseFirsts.back(); n <= call.count; ++n) numbers.push_back(n);
    return numbers;
}

// The lines of the lock file at root that name a run's records.
std::vector<std::string> runFileLines(const std::string& root) {
    std::vector<std::string> lines;
    std::istringstream lock(readFile(root + "/install.lock"));
    plat::RunFile file;
    for (std::string line; std::getline(lock, line);)
        if (plat::readRunFile(line, file)) lines.push_back(line);
    return lines;
}

class FaultSweep : public MachineSweep {
protected:
    // The install on a copy of the seeded machine, in a folder named after
    // road, with a plan failing the nth call of call with error: one that exits 0 leaves the machine as
    // installed; one that fails, the machine as seeded, and names its cause.
    SweepRun failedInstall(const char* road, const CountedCall& call, int nth, const char* error,
                           const E2eMachineState& installed, const std::string& setup = MachineSweep::setup()) {
        const std::vector<std::string> install = {setup, "-auto", "-gui=0"};
        SweepRun run = prepareRun(root(), planLine(call, nth, error), runName(road, call, nth));
        run.result = runProgram(onMachine(run, install), run.folder);
        if (!run.fired()) return run;
        const E2eMachineState after = machineState(run.root, run.folder);
        if (run.result.exitCode == 0) {
            EXPECT_EQ(machineDifferences(installed, after), std::vector<std::string>{}) << run.describe();
            EXPECT_EQ(runFileLines(run.root), std::vector<std::string>{}) << "left to the next run\n" << run.describe();
            return run;
        }
        // One whose records the lock file could not settle is taken back by
        // the next run, as a killed one, which then installs.
        if (run.result.out.find("the next run undoes this installation") != std::string::npos) {
            const ProgramRun next =
                runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, setup, "-auto", "-gui=0"}, run.folder);
            EXPECT_EQ(next.exitCode, 0) << run.describe() << next.out;
            EXPECT_NE(next.out.find("An interrupted installation of Kavo E2E was undone."), std::string::npos)
                << run.describe() << next.out;
            EXPECT_EQ(machineDifferences(installed, machineState(run.root, run.folder)), std::vector<std::string>{})
                << run.describe() << next.out;
            return run;
        }
        // Held to the machine as seeded: its private temporary folder and
        // its lock files aside, nothing may differ.
        EXPECT_EQ(run.result.exitCode, 1) << run.describe();
        EXPECT_EQ(machineDifferences(seeded_, after), std::vector<std::string>{}) << run.describe();
        const size_t heading = run.result.out.find(kInstallErrorsHeading);
        if (heading == std::string::npos) {
            EXPECT_NE(run.result.out, "") << "no cause is given\n" << run.describe();
        } else {
            const size_t cause = heading + std::strlen(kInstallErrorsHeading);
            EXPECT_NE(run.result.out.compare(cause, 1, "\n"), 0) << "no cause is given\n" << run.describe();
        }
        return run;
    }

    // The machine after a clean install of setup, and the calls that
    // install makes.
    void countInstall(E2eMachineState& installed, std::vector<CountedCall>& calls,
                      const std::string& setup = MachineSweep::setup()) {
        SweepRun complete = prepareRun(root(), "", "complete");
        complete.result =
            runProgram({"env", "KAVO_PLATFORM_ROOT=" + complete.root, setup, "-auto", "-gui=0"}, complete.folder);
        ASSERT_EQ(complete.result.exitCode, 0) << complete.describe();
        installed = machineState(complete.root, complete.folder);
        calls = countCalls(root(), {setup, "-auto", "-gui=0"}, "count-install");
    }
};

KAVO_SUITE_LABEL(FaultSweep, sweep);
KAVO_SUITE_LABEL(FaultSweep, long);

TEST_F(FaultSweep, AnInstallThatFailsLeavesTheMachineAsItWas) {
    E2eMachineState installed;
    std::vector<CountedCall> calls;
    ASSERT_NO_FATAL_FAILURE(countInstall(installed, calls));
    const int fired = sweep(
        calls, [&](const CountedCall& call, int nth) { return failedInstall("install", call, nth, "EIO", installed); });
    RecordProperty("faulted_runs", fired);
}

// Each call of the last steps, failed as on a full disk, in a product whose
// description deletes none of the installation's own files by a wildcard:
// the revert is whole, what the run wrote over comes back from the backup
// file however far it was written, and the run's own files and the folders
// it made go.
TEST_F(FaultSweep, AnInstallThatFailsInItsLastStepsIsRevertedWhole) {
    const std::string product = stageProductFolder(testsupport::fixturesFolder() / "e2e", "kavo-last-steps-XXXXXX");
    ASSERT_FALSE(product.empty());
    std::string description = readFile(product + "/product/install.xml");
    const size_t wildcards = description.find("  <UninstallWildcards>");
    const std::string wildcardsEnd = "</UninstallWildcards>\n";
    ASSERT_NE(wildcards, std::string::npos);
    description.erase(wildcards, description.find(wildcardsEnd) + wildcardsEnd.size() - wildcards);
    writeFile(product + "/product/install.xml", description);
    const ProgramRun packed = runProgram(
        {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", product + "/setup", product + "/product"},
        product);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;

    E2eMachineState installed;
    std::vector<CountedCall> calls;
    ASSERT_NO_FATAL_FAILURE(countInstall(installed, calls, product + "/setup"));
    const int fired = sweep(
        spaceTakingCalls(calls),
        [&](const CountedCall& call, int nth) {
            SweepRun run = failedInstall("install-full", call, nth, "ENOSPC", installed, product + "/setup");
            EXPECT_EQ(run.result.out.find("was not reverted whole"), std::string::npos) << run.describe();
            return run;
        },
        lastPhaseNumbers);
    RecordProperty("faulted_runs", fired);
    fs::remove_all(product);
}

TEST_F(FaultSweep, AnUninstallThatFailsNamesEachThingItLeft) {
    // The installed machine, with the program and the action log copied out
    // of the installation, from where the uninstall runs: the log to each
    // run's folder "outside", the program once.
    const SweepRun installed = setupRun(root(), "installed");
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const E2eMachineState installedState = machineState(installed.root, installed.folder);
    const std::string installation = installed.root + "/drives/c/Program Files/Kavo E2E/";
    const std::string outside = installed.folder + "/outside/";
    fs::create_directory(outside);
    const std::string program = installed.folder + "/installer.exe";
    fs::copy_file(installation + "installer.exe", program);
    fs::copy_file(installation + "install.log", outside + "install.log");
    // The one copy of the program: a copy made while another thread starts
    // a program may still be open for writing in that program, which could
    // then not run it.
    const auto uninstall = [&](const std::string& folder) {
        return std::vector<std::string>{program, "-uninstallFile=" + folder + "/outside/install.log",
                                        "-uninstallApp=Kavo E2E", "-auto", "-gui=0"};
    };
    // The counted run's folder is named so that its log is where its
    // words say.
    const std::vector<CountedCall> calls =
        countCalls(installed.root, uninstall(runFolder("count-uninstall")), "count-uninstall");

    const int fired = sweep(calls, [&](const CountedCall& call, int nth) {
        SweepRun run = prepareRun(installed.root, planLine(call, nth), runName("uninstall", call, nth));
        run.result = runProgram(onMachine(run, uninstall(run.folder)), run.folder);
        if (!run.fired()) return run;
        const E2eMachineState after = machineState(run.root, run.folder);
        if (run.result.exitCode == 0) {
            EXPECT_EQ(machineDifferences(seeded_, after), std::vector<std::string>{}) << run.describe();
            return run;
        }
        EXPECT_EQ(run.result.exitCode, 255) << run.describe();
        const std::vector<std::string> sinceInstall = machineDifferences(installedState, after);
        const bool tookNothingBack = std::all_of(sinceInstall.begin(), sinceInstall.end(), [](const std::string& line) {
            return line.find(": added ") != std::string::npos || line.rfind("registry gained ", 0) == 0;
        });
        if (tookNothingBack) {
            // Refused before its first step: it says why, and names what it added.
            EXPECT_NE(run.result.out, "") << run.describe();
            for (const std::string& name : uninstallLeftovers(installedState, run.root, run.folder))
                EXPECT_TRUE(namesLeftover(run.result.out, name)) << name << " is not named\n" << run.describe();
            return run;
        }
        const size_t heading = run.result.out.find(kUninstallErrorsHeading);
        const std::string summary = heading == std::string::npos ? "" : run.result.out.substr(heading);
        for (const std::string& name : uninstallLeftovers(seeded_, run.root, run.folder))
            EXPECT_TRUE(namesLeftover(summary, name)) << name << " is not named\n" << run.describe();
        return run;
    });
    RecordProperty("faulted_runs", fired);
}

}  // namespace
}  // namespace fault_sweep_test
