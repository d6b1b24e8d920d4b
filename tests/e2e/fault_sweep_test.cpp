#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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
std::string planLine(const CountedCall& call, int nth) {
    return call.facility + " " + std::to_string(nth) + " EIO " + call.call;
}

std::string runName(const char* road, const CountedCall& call, int nth) {
    return std::string(road) + "-" + call.facility + "-" + call.call + "-" + std::to_string(nth);
}

using FaultSweep = MachineSweep;

KAVO_SUITE_LABEL(FaultSweep, sweep);
KAVO_SUITE_LABEL(FaultSweep, long);

TEST_F(FaultSweep, AnInstallThatFailsLeavesTheMachineAsItWas) {
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    const SweepRun complete = setupRun(root(), "complete");
    ASSERT_EQ(complete.result.exitCode, 0) << complete.describe();
    const E2eMachineState installed = machineState(complete.root, complete.folder);
    const std::vector<CountedCall> calls = countCalls(root(), install, "count-install");

    const int fired = sweep(calls, [&](const CountedCall& call, int nth) {
        SweepRun run = prepareRun(root(), planLine(call, nth), runName("install", call, nth));
        run.result = runProgram(onMachine(run, install), run.folder);
        if (!run.fired()) return run;
        const E2eMachineState after = machineState(run.root, run.folder);
        if (run.result.exitCode == 0) {
            EXPECT_EQ(machineDifferences(installed, after), std::vector<std::string>{}) << run.describe();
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
    });
    RecordProperty("faulted_runs", fired);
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
