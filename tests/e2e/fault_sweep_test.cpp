#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// The end-to-end product's install and uninstall, each run once for every
// call that a planned fault can fail: a run that exits 0 made every change
// (the install) or took every change back (the uninstall); an install that
// fails leaves the machine as it was; an uninstall that fails names each
// thing it left.

namespace fs = std::filesystem;

namespace fault_sweep_test {
namespace {

// The calls a sweep fails, one after the other; an empty call counts every
// call of the facility.
struct SweptCall {
    const char* facility;
    const char* call;
};

// A replaced file keeps its old one linked beside it ("link") until the new
// one is in place for good.
constexpr SweptCall kInstallCalls[] = {{"files", "write"}, {"files", "close"},  {"files", "rename"}, {"files", "mkdir"},
                                       {"files", "fsync"}, {"files", "unlink"}, {"files", "link"},   {"registry", ""}};
// The uninstall deletes within folders held open ("unlinkat") and puts a
// restored file in place with "renameat".
constexpr SweptCall kUninstallCalls[] = {
    {"registry", ""}, {"files", "unlink"}, {"files", "unlinkat"}, {"files", "renameat"}};

constexpr const char* kInstallErrorsHeading = "Encountered errors during installation:\n";
constexpr const char* kUninstallErrorsHeading = "Uninstallation errors summary:\n";

// The plan line of the nth call.
std::string planLine(const SweptCall& swept, int nth) {
    std::string line = std::string(swept.facility) + " " + std::to_string(nth) + " EIO";
    if (*swept.call != '\0') line += std::string(" ") + swept.call;
    return line;
}

// The differences between two machines but their bookkeeping, a line each;
// the registry compared by its keys and values.
std::vector<std::string> machineDifferences(const E2eMachineState& expected, const E2eMachineState& found) {
    std::vector<std::string> differences;
    for (const std::string& line : diffRootSnapshots(expected.files, found.files).entries)
        if (!machineBookkeeping(line.substr(0, line.find(": ")))) differences.push_back(line);
    for (const std::string& line : expected.registry)
        if (found.registry.count(line) == 0) differences.push_back("registry lost " + line);
    for (const std::string& line : found.registry)
        if (expected.registry.count(line) == 0) differences.push_back("registry gained " + line);
    return differences;
}

// One faulted run: its machine (a copy of the one it starts from) and what
// it did.
struct SweepRun {
    std::string plan;
    std::string root;
    std::string folder;
    ProgramRun result;

    bool fired() const { return result.err.find("KAVO_FAULT_PLAN: ") != std::string::npos; }
    std::string describe() const { return plan + ": exit " + std::to_string(result.exitCode) + "\n" + result.out; }
};

// The e2e product packed once; each test sweeps its calls over copies of a
// machine seeded as the product's description expects.
class FaultSweep : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-sweep-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    void SetUp() override {
        E2eMachineTest::SetUp();
        seeded_ = takeE2eMachineState(root(), work());
    }

    static std::string setup() { return suiteFolder_ + "/setup"; }

    // A folder of work() of its own for a run, with the plan written in it,
    // holding a copy of the platform root `from` as "root" and a copy of the
    // folder "outside" beside it, when there is one.
    SweepRun prepareRun(const std::string& from, const std::string& plan, const std::string& name) const {
        SweepRun run;
        run.plan = plan;
        run.folder = work() + "/" + name;
        run.root = run.folder + "/root";
        fs::create_directory(run.folder);
        constexpr auto copyAll = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
        fs::copy(from, run.root, copyAll);
        const fs::path outside = fs::path(from).parent_path() / "outside";
        if (fs::exists(outside)) fs::copy(outside, run.folder + "/outside", copyAll);
        writeFile(run.folder + "/plan", plan + "\n");
        return run;
    }

    // The words that run a program on the run's machine under its plan.
    static std::vector<std::string> onMachine(const SweepRun& run, std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "KAVO_PLATFORM_ROOT=" + run.root,
                                     std::string(plat::kFaultPlanVariable) + "=" + run.folder + "/plan"});
        return words;
    }

    // Runs `sweepOne` for each call of calls, n from 1 until the plan no
    // longer fires, on every processor; `sweepOne(swept, nth)` returns the
    // run and checks it. The count of runs whose plan fired.
    template <typename SweepOne>
    static int sweep(const std::vector<SweptCall>& calls, SweepOne sweepOne) {
        std::mutex lock;
        std::vector<int> next(calls.size(), 1);
        std::vector<int> firstUnfired(calls.size(), INT_MAX);
        std::atomic<int> fired{0};
        auto work = [&] {
            for (;;) {
                size_t index = 0;
                int nth = 0;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    while (index < calls.size() && next[index] >= firstUnfired[index]) ++index;
                    if (index == calls.size()) return;
                    nth = next[index]++;
                }
                const SweepRun run = sweepOne(calls[index], nth);
                if (run.fired()) {
                    ++fired;
                } else {
                    // A run past the last call is a whole one.
                    EXPECT_EQ(run.result.exitCode, 0) << run.describe() << run.result.err;
                    std::lock_guard<std::mutex> guard(lock);
                    firstUnfired[index] = std::min(firstUnfired[index], nth);
                }
                std::error_code ignored;
                fs::remove_all(run.folder, ignored);
            }
        };
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) workers.emplace_back(work);
        for (std::thread& worker : workers) worker.join();
        return fired;
    }

    E2eMachineState seeded_;
    static std::string suiteFolder_;
};

std::string FaultSweep::suiteFolder_;

KAVO_SUITE_LABEL(FaultSweep, sweep);
KAVO_SUITE_LABEL(FaultSweep, long);

TEST_F(FaultSweep, AnInstallThatFailsLeavesTheMachineAsItWas) {
    const SweepRun complete = [&] {
        SweepRun run = prepareRun(root(), "", "complete");
        run.result = runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, setup(), "-auto", "-gui=0"}, run.folder);
        return run;
    }();
    ASSERT_EQ(complete.result.exitCode, 0) << complete.describe();
    const E2eMachineState installed = takeE2eMachineState(complete.root, complete.folder);

    const int fired = sweep({std::begin(kInstallCalls), std::end(kInstallCalls)}, [&](const SweptCall& swept, int nth) {
        SweepRun run = prepareRun(root(), planLine(swept, nth),
                                  std::string("install-") + swept.facility + swept.call + std::to_string(nth));
        run.result = runProgram(onMachine(run, {setup(), "-auto", "-gui=0"}), run.folder);
        if (!run.fired()) return run;
        if (run.result.exitCode == 0) {
            EXPECT_EQ(machineDifferences(installed, takeE2eMachineState(run.root, run.folder)),
                      std::vector<std::string>{})
                << run.describe();
            return run;
        }
        // Only what the run could not take back, which it names: the
        // administrator test's probe that could not be deleted.
        for (const std::string& name : uninstallLeftovers(seeded_, run.root, run.folder))
            EXPECT_TRUE(namesLeftover(run.result.out, name)) << name << " is left unnamed\n" << run.describe();
        const size_t heading = run.result.out.find(kInstallErrorsHeading);
        if (heading != std::string::npos) {
            const size_t cause = heading + std::strlen(kInstallErrorsHeading);
            EXPECT_NE(run.result.out.compare(cause, 1, "\n"), 0) << "no cause is given\n" << run.describe();
        }
        return run;
    });
    EXPECT_GT(fired, 0);
    RecordProperty("faulted_runs", fired);
}

TEST_F(FaultSweep, AnUninstallThatFailsNamesEachThingItLeft) {
    // The installed machine, with the program and the action log copied out
    // of the installation, from where the uninstall runs: the log to each
    // run's folder "outside", the program once.
    SweepRun installed = prepareRun(root(), "", "installed");
    installed.result =
        runProgram({"env", "KAVO_PLATFORM_ROOT=" + installed.root, setup(), "-auto", "-gui=0"}, installed.folder);
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const E2eMachineState installedState = takeE2eMachineState(installed.root, installed.folder);
    const std::string installation = installed.root + "/drives/c/Program Files/Kavo E2E/";
    const std::string outside = installed.folder + "/outside/";
    fs::create_directory(outside);
    const std::string program = installed.folder + "/installer.exe";
    fs::copy_file(installation + "installer.exe", program);
    fs::copy_file(installation + "install.log", outside + "install.log");

    const int fired =
        sweep({std::begin(kUninstallCalls), std::end(kUninstallCalls)}, [&](const SweptCall& swept, int nth) {
            SweepRun run = prepareRun(installed.root, planLine(swept, nth),
                                      std::string("uninstall-") + swept.facility + swept.call + std::to_string(nth));
            // The one copy of the program: a copy made while another thread
            // starts a program may still be open for writing in that
            // program, which could then not run it.
            run.result = runProgram(onMachine(run, {program, "-uninstallFile=" + run.folder + "/outside/install.log",
                                                    "-uninstallApp=Kavo E2E", "-auto", "-gui=0"}),
                                    run.folder);
            if (!run.fired()) return run;
            const E2eMachineState after = takeE2eMachineState(run.root, run.folder);
            if (run.result.exitCode == 0) {
                EXPECT_EQ(machineDifferences(seeded_, after), std::vector<std::string>{}) << run.describe();
                return run;
            }
            EXPECT_EQ(run.result.exitCode, 255) << run.describe();
            const std::vector<std::string> sinceInstall = machineDifferences(installedState, after);
            const bool tookNothingBack =
                std::all_of(sinceInstall.begin(), sinceInstall.end(), [](const std::string& line) {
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
    EXPECT_GT(fired, 0);
    RecordProperty("faulted_runs", fired);
}

}  // namespace
}  // namespace fault_sweep_test
