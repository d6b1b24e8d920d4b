#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/sweep_driver.h"
#include "tests/support/suite_labels.h"

// The end-to-end product's install and uninstall, each ended with SIGKILL at
// a sample of the calls its files and registry make: the next run of the same
// setup takes back what the killed install changed and installs whole, and
// the uninstall through the registered entry then leaves the machine as
// seeded; a killed uninstall is finished by running the registered entry
// again, which succeeds, or, once the entry is gone, by the next run that
// takes the lock.

namespace kill_sweep_test {
namespace {

namespace fs = std::filesystem;

// The facilities whose calls a run is killed at: what the install and the
// uninstall change goes through them.
const std::set<std::string> kKilledFacilities = {"files", "registry"};

// A call made at most this often is killed at every number; of one made
// more often, the first, the last, each phase's first, and this many spread
// evenly between. Fewer than the fault sweep fails: each kill costs three
// runs.
constexpr int kKillEveryCallUpTo = 3;
constexpr int kKillEvenSample = 3;
// The same for a take-back of an upgrade, which undoes the upgrade's records
// and then puts the earlier installation back: a kill in either half.
constexpr int kTakeBackEveryCallUpTo = 2;
constexpr int kTakeBackEvenSample = 3;
// The same for the calls of a failed install's last phase and its revert.
constexpr int kRevertEveryCallUpTo = 10;
constexpr int kRevertEvenSample = 8;

std::vector<int> killedNumbers(const CountedCall& call) {
    return sampledNumbers(call, kKillEveryCallUpTo, kKillEvenSample);
}

// The calls of the killed facilities.
std::vector<CountedCall> killedCalls(const std::vector<CountedCall>& counted) {
    std::vector<CountedCall> calls;
    for (const CountedCall& call : counted)
        if (kKilledFacilities.count(call.facility) != 0) calls.push_back(call);
    return calls;
}

// The plan line that fails the nth call with fault: "kill" or an errno.
std::string planLine(const CountedCall& call, int nth, const char* fault = "kill") {
    return call.facility + " " + std::to_string(nth) + " " + fault + " " + call.call;
}

std::string runName(const char* road, const CountedCall& call, int nth) {
    return std::string(road) + "-" + call.facility + "-" + call.call + "-" + std::to_string(nth);
}

// The calls that change the machine.
const std::set<std::string> kChangingCalls = {"write",  "rename",  "renameat", "unlink",   "unlinkat",
                                              "mkdir",  "mkdirat", "rmdir",    "link",     "ftruncate",
                                              "fchmod", "fchown",  "futimens", "utimensat"};

// The killed calls of counted that change the machine, each with the first
// of its last phase as its only phase first, and numbers of them in that
// phase, sampled as a call's.
std::vector<CountedCall> lastPhaseCalls(const std::vector<CountedCall>& counted) {
    std::vector<CountedCall> calls;
    for (CountedCall call : killedCalls(counted)) {
        if (kChangingCalls.count(call.call) == 0 || call.phaseFirsts.empty()) continue;
        call.phaseFirsts = {call.phaseFirsts.back()};
        calls.push_back(call);
    }
    return calls;
}
std::vector<int> lastPhaseNumbers(const CountedCall& call) {
    std::vector<int> numbers;
    for (const int n : sampledNumbers(call, kRevertEveryCallUpTo, kRevertEvenSample))
        if (n >= call.phaseFirsts.front()) numbers.push_back(n);
    return numbers;
}

const char kEntryKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
const char kHeronEntryKey[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Heron Mail";
// A file of Heron Mail 3.0 that the user changed, and what it then holds.
const char kHeronFile[] = "/drives/c/Program Files/Heron Mail/heron.txt";
const char kHeronUserChange[] = "the user's own heron.txt\r\n";
// Heron Mail 3.0's backup file, which an earlier release left readable by all.
const char kHeronBackup[] = "/drives/c/Program Files/Heron Mail/install.bak";

// A run's registry writes, whose last phase begins its uninstall entry; null
// when it makes none in phases.
const CountedCall* registryWritesIn(const std::vector<CountedCall>& counted) {
    const auto found = std::find_if(counted.begin(), counted.end(), [](const CountedCall& call) {
        return call.facility == "registry" && call.call == "write";
    });
    return found == counted.end() || found->phaseFirsts.empty() ? nullptr : &*found;
}

// The calls that look at a file without changing it, whose failure must
// not pass for the file's absence.
const std::set<std::string> kLookingCalls = {"stat", "lstat", "fstatat", "access"};

// Whether a take-back or revert is swept at the call: one of the killed
// facilities' or the lock's.
bool sweptFacility(const CountedCall& call) {
    return kKilledFacilities.count(call.facility) != 0 || call.facility == "lock";
}

// The call of the same facility and name in counted; null when there is none.
const CountedCall* sameCallIn(const std::vector<CountedCall>& counted, const CountedCall& call) {
    const auto found = std::find_if(counted.begin(), counted.end(), [&](const CountedCall& other) {
        return other.facility == call.facility && other.call == call.call;
    });
    return found == counted.end() ? nullptr : &*found;
}

// The calls of the names given (the changing ones by default) that a run
// after a kill makes beyond a run on the machine before it (counted): those
// of its take-back, which comes first, each numbered from its first.
std::vector<CountedCall> takeBackCalls(const std::vector<CountedCall>& afterKill,
                                       const std::vector<CountedCall>& counted,
                                       const std::set<std::string>& names = kChangingCalls) {
    std::vector<CountedCall> takeBack;
    for (const CountedCall& call : afterKill) {
        if (!sweptFacility(call) || names.count(call.call) == 0) continue;
        const CountedCall* const fresh = sameCallIn(counted, call);
        const int beyond = call.count - (fresh == nullptr ? 0 : fresh->count);
        if (beyond <= 0) continue;
        takeBack.push_back(call);
        takeBack.back().count = std::min(call.count, beyond + 1);
    }
    return takeBack;
}

// The words of a Windows command line: blanks part them, quotes group.
std::vector<std::string> commandWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool inWord = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// Where a path of drive C of the machine at root lies.
std::string linuxPathOnDriveC(const std::string& root, const std::string& windowsPath) {
    std::string path = root + "/drives/c/" + windowsPath.substr(3);
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
}

// Where the log lies that the lock file names as an uninstall's; empty when
// it names none.
std::string deadUninstallLog(const std::string& root) {
    const std::string lock = readFile(root + "/install.lock");
    const size_t line = lock.find("\nUNINSTALL\t");
    if (line == std::string::npos) return "";
    const size_t path = lock.find('\t', line + std::strlen("\nUNINSTALL\t")) + 1;
    return linuxPathOnDriveC(root, lock.substr(path, lock.find('\n', path) - path));
}

bool lockFree(const std::string& root) {
    const int descriptor = ::open((root + "/install.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return true;
    const bool free = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return free;
}

// Which of an uninstall's two processes run under a run's plan: the launcher
// and its copy, each counting its own calls, or the copy alone.
enum class UninstallPlan { none, both, copyOnly };

class KillSweep : public MachineSweep {
protected:
    // Runs the machine's registered uninstall of the entry, under the run's
    // plan as given, and waits for the launcher's copy to end: the
    // launcher's result, with the copy's output; -1 when there is no entry.
    ProgramRun registeredUninstall(const SweepRun& run, UninstallPlan plan = UninstallPlan::none,
                                   const char* entryKey = kEntryKey) const {
        const ProgramRun entry = runProgram(
            {"env", "KAVO_PLATFORM_ROOT=" + run.root, STANDIN_PATH, "reg", "query", entryKey, "/v", "UninstallString"},
            run.folder);
        const std::string marker = "REG_SZ    ";
        const size_t start = entry.out.find(marker);
        if (start == std::string::npos) return {-1, "", "no uninstall entry\n" + entry.out + entry.err};
        const size_t end = entry.out.find('\n', start);
        std::vector<std::string> words =
            commandWords(entry.out.substr(start + marker.size(), end - start - marker.size()));
        words[0] = linuxPathOnDriveC(run.root, words[0]);
        words.insert(words.end(), {"-auto", "-gui=0"});
        const std::string copyPlan = run.root + "/drives/c/Temp/copy.plan";
        switch (plan) {
            case UninstallPlan::none:
                words = unplanned(run, words);
                break;
            case UninstallPlan::both:
                words = onMachine(run, words);
                break;
            case UninstallPlan::copyOnly:
                // The copy works in its folder in the machine's temporary
                // folder, the launcher in the run's: a plan named from the
                // working folder reaches the copy alone, the launcher finding
                // an empty one beside the runs' folders.
                writeFile(copyPlan, run.plan + "\n");
                writeFile(runs_ + "/copy.plan", "");
                words.insert(words.begin(), {"env", "--chdir=" + run.folder, "KAVO_PLATFORM_ROOT=" + run.root,
                                             std::string(plat::kFaultPlanVariable) + "=/proc/self/cwd/../copy.plan"});
                break;
        }
        ProgramRun result = runProgram(words, run.folder);
        EXPECT_TRUE(eventually([&] { return lockFree(run.root); }, std::chrono::seconds(60)))
            << "the uninstall's copy never ended\n"
            << run.describe();
        if (plan == UninstallPlan::copyOnly) std::filesystem::remove(copyPlan);
        // The copy writes on after the launcher ended.
        result.out = readFile(run.folder + "/program.out");
        result.err = readFile(run.folder + "/program.err");
        return result;
    }

    // Runs the setup again, without a plan: when it refuses, it says why.
    void installAgain(SweepRun& run) const {
        const ProgramRun again =
            runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, setup(), "-auto", "-gui=0"}, run.folder);
        run.result.out += "--- the run after it: exit " + std::to_string(again.exitCode) + "\n" + again.out + again.err;
        if (again.exitCode != 0) {
            EXPECT_NE(again.out, "") << "the run after the kill gives no cause\n" << run.describe();
        }
    }

    // Whether the run's machine has the product's uninstall entry.
    static bool entryThere(const SweepRun& run, const char* entryKey = kEntryKey) {
        return runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, STANDIN_PATH, "reg", "query", entryKey}, run.folder)
                   .exitCode == 0;
    }

    // The words run on a copy of the machine `from`, in a folder named after
    // road, killed at the nth call of call.
    SweepRun killedRun(const std::string& from, const char* road, const CountedCall& call, int nth,
                       const std::vector<std::string>& words) const {
        SweepRun run = prepareRun(from, planLine(call, nth), runName(road, call, nth));
        run.result = runProgram(onMachine(run, words), run.folder);
        return run;
    }

    // The setup, run again without a plan, installs; the registered
    // uninstall then leaves the seeded machine.
    void installsThenUninstallsToTheSeeded(SweepRun& run) const {
        const ProgramRun again =
            runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, setup(), "-auto", "-gui=0"}, run.folder);
        run.result.out += "--- the run after it: exit " + std::to_string(again.exitCode) + "\n" + again.out + again.err;
        EXPECT_EQ(again.exitCode, 0) << run.describe();
        const ProgramRun uninstalled = registeredUninstall(run);
        run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
        EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
        expectSeeded(run);
    }

    // The setup's next run finishes the killed uninstall, naming no failure,
    // and installs.
    void setupFinishesTheUninstall(SweepRun& run) const {
        const ProgramRun next =
            runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, setup(), "-auto", "-gui=0"}, run.folder);
        run.result.out += "--- the run after it: exit " + std::to_string(next.exitCode) + "\n" + next.out;
        EXPECT_EQ(next.exitCode, 0) << run.describe();
        EXPECT_NE(next.out.find("An interrupted uninstallation was finished."), std::string::npos) << run.describe();
        EXPECT_EQ(next.out.find("It is kept"), std::string::npos) << run.describe();
    }

    void expectSeeded(const SweepRun& run) const {
        EXPECT_EQ(machineDifferences(seeded_, machineState(run.root, run.folder)), std::vector<std::string>{})
            << run.describe();
    }

    // Heron Mail 3.0 installed on the seeded machine with its user data, in
    // the run named "earlier", and its heron.txt then changed by the user,
    // its backup file made readable by all; seeded gets that machine before
    // the install. Fails the test when a
    // setup cannot be staged or installed.
    SweepRun installHeronMail(const HeronMailSetups& setups, E2eMachineState& seeded) const {
        EXPECT_FALSE(setups.earlier.empty());
        EXPECT_FALSE(setups.upgrade.empty());
        seedHeronMailData(root());
        seeded = machineState(root(), work());
        SweepRun earlier = prepareRun(root(), "", "earlier");
        earlier.result =
            runProgram({"env", "KAVO_PLATFORM_ROOT=" + earlier.root, setups.earlier + "/setup", "-auto", "-gui=0"},
                       earlier.folder);
        EXPECT_EQ(earlier.result.exitCode, 0) << earlier.describe();
        writeFile(earlier.root + kHeronFile, kHeronUserChange);
        std::filesystem::permissions(earlier.root + kHeronBackup, std::filesystem::perms(0644));
        return earlier;
    }

    // The words that run a program on the run's machine without a plan.
    static std::vector<std::string> unplanned(const SweepRun& run, std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "KAVO_PLATFORM_ROOT=" + run.root});
        return words;
    }

    // The words that run the setup at path made to fail by its last
    // additional action.
    std::vector<std::string> failingRun(const std::string& path) const {
        const std::string failing = work() + "/fail.xml";
        if (!std::filesystem::exists(failing))
            writeFile(failing, "<DefValues>\r\n <Value Name=\"FAIL\" DataType=\"value\">1</Value>\r\n</DefValues>\r\n");
        return {path, "-auto", "-gui=0", "-configFile=" + failing};
    }

    // The setup at path, made to fail by its last additional action on a copy
    // of the machine `from`, run with `fault` (a plan word: "kill" or an
    // errno) at each call of its files, registry and lock that changes the
    // machine from the first of its last phase on, its revert among them:
    // each run whose plan fired is handed to check. The two runs make the
    // same calls until the failing one's last phase ends: of each call, the
    // faults begin at the first of the last phase in which a run that
    // succeeds makes it. The count of runs whose plan fired.
    template <typename Check>
    int sweepFailedInstallsLastPhase(const std::string& from, const std::string& path, const char* fault,
                                     Check check) const {
        const std::vector<std::string> install = {path, "-auto", "-gui=0"};
        const std::vector<std::string> failingInstall = failingRun(path);
        const std::vector<CountedCall> counted = countCalls(from, install, "count-install");
        const std::vector<CountedCall> failed = countCalls(from, failingInstall, "count-failing", 1);
        std::vector<CountedCall> lastCalls;
        std::map<std::string, int> firstFaulted;
        for (const CountedCall& call : failed) {
            if (!sweptFacility(call) || kChangingCalls.count(call.call) == 0) continue;
            const CountedCall* const fresh = sameCallIn(counted, call);
            lastCalls.push_back(call);
            firstFaulted[call.name()] = fresh == nullptr || fresh->phaseFirsts.empty() ? 1 : fresh->phaseFirsts.back();
        }
        EXPECT_FALSE(lastCalls.empty());
        // The numbers from the first faulted on, sampled as a call's from 1.
        const auto lastNumbers = [&](const CountedCall& call) {
            const int before = firstFaulted.at(call.name()) - 1;
            CountedCall last = call;
            last.count = call.count - before;
            last.phaseFirsts.clear();
            for (const int first : call.phaseFirsts)
                if (first > before) last.phaseFirsts.push_back(first - before);
            std::vector<int> numbers = sampledNumbers(last, kRevertEveryCallUpTo, kRevertEvenSample);
            for (int& number : numbers) number += before;
            return numbers;
        };
        return sweep(
            lastCalls,
            [&](const CountedCall& call, int nth) {
                SweepRun run = prepareRun(from, planLine(call, nth, fault), runName(fault, call, nth));
                run.result = runProgram(onMachine(run, failingInstall), run.folder);
                if (run.fired()) check(run);
                return run;
            },
            lastNumbers);
    }

    // The install, whose calls on the seeded machine are counted, killed at
    // its last write of the lock's file that leaves its lines there, with its
    // uninstall entry written, in the run named "killed".
    void killBeforeItSettles(const std::vector<std::string>& install, const std::vector<CountedCall>& counted,
                             SweepRun& killed) const {
        const auto lockWrites = std::find_if(counted.begin(), counted.end(), [](const CountedCall& call) {
            return call.facility == "lock" && call.call == "write";
        });
        ASSERT_NE(lockWrites, counted.end());
        for (int nth = lockWrites->count; nth > 0; --nth) {
            removeRunFolder(runFolder("killed"));
            killed = prepareRun(root(), planLine(*lockWrites, nth), "killed");
            killed.result = runProgram(onMachine(killed, install), killed.folder);
            ASSERT_EQ(killed.result.exitCode, 128 + 9) << killed.describe();
            if (readFile(killed.root + "/install.lock").find("\nPLACED\t") != std::string::npos) break;
        }
        ASSERT_TRUE(entryThere(killed)) << killed.describe();
    }

    // The sweep of ATakeBackKilledPartWayIsFinishedByTheRunAfterIt.
    void sweepTakeBacksKilledPartWay() {
        const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
        const std::vector<CountedCall> counted = countCalls(root(), install, "count-install");
        const CountedCall* const registryWrites = registryWritesIn(counted);
        ASSERT_NE(registryWrites, nullptr);
        SweepRun killed;
        for (int nth = registryWrites->phaseFirsts.back(); nth <= registryWrites->count; ++nth) {
            removeRunFolder(runFolder("killed"));
            killed = prepareRun(root(), planLine(*registryWrites, nth), "killed");
            killed.result = runProgram(onMachine(killed, install), killed.folder);
            ASSERT_EQ(killed.result.exitCode, 128 + 9) << killed.describe();
            const ProgramRun entry = runProgram(
                {"env", "KAVO_PLATFORM_ROOT=" + killed.root, STANDIN_PATH, "reg", "query", kEntryKey}, killed.folder);
            if (entry.exitCode == 0) break;
        }
        ASSERT_NE(readFile(killed.root + "/install.lock").find("\nPLACED\t"), std::string::npos) << killed.describe();

        // The take-back comes first: its calls are those the next run makes
        // beyond a run on the seeded machine, from the first on.
        const std::vector<CountedCall> afterKill = countCalls(killed.root, install, "count-take-back");
        const std::vector<CountedCall> takeBack = takeBackCalls(afterKill, counted);
        ASSERT_FALSE(takeBack.empty());
        const auto everyNumber = [](const CountedCall& call) { return sampledNumbers(call, call.count, 1); };
        const int twiceKilled = sweep(
            takeBack,
            [&](const CountedCall& call, int nth) {
                SweepRun run = killedRun(killed.root, "take-back", call, nth, install);
                if (!run.fired()) return run;
                EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
                installsThenUninstallsToTheSeeded(run);
                return run;
            },
            everyNumber);
        RecordProperty("killed_runs", twiceKilled);
    }

    // Runs runOne for each killed call and each of its sampled numbers.
    template <typename RunOne>
    static int sweepKills(const std::vector<CountedCall>& counted, RunOne runOne) {
        return sweep(killedCalls(counted), runOne, killedNumbers);
    }
};

KAVO_SUITE_LABEL(KillSweep, sweep);
KAVO_SUITE_LABEL(KillSweep, long);

TEST_F(KillSweep, AKilledInstallIsUndoneByTheNextRun) {
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    const std::vector<CountedCall> counted = countCalls(root(), install, "count-install");
    const int killed = sweepKills(counted, [&](const CountedCall& call, int nth) {
        SweepRun run = killedRun(root(), "install", call, nth, install);
        if (!run.fired()) return run;
        EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
        installAgain(run);
        const ProgramRun uninstalled = registeredUninstall(run);
        run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out + uninstalled.err;
        expectSeeded(run);
        return run;
    });
    RecordProperty("killed_runs", killed);
}

// Heron Mail 3.1's setup, killed while it upgrades 3.0: the next run, the
// same setup made to fail, takes back the killed run first, then upgrades
// 3.0 and reverts that; 3.0 is then installed exactly as before, its entry
// included (3.1, once the killed run had told its success), and its
// uninstall leaves the seeded machine. Fewer numbers than the install's
// sweep: of the calls that change the machine, the first, the last and each
// phase's first (a kill at any other call leaves what the change before it
// left). The user changed a file of 3.0 before the upgrade, and changes it
// again after a kill between 3.0's save and its uninstall, which leaves 3.0
// whole: both changes stay.
TEST_F(KillSweep, AKilledUpgradeGivesTheEarlierInstallationBackWhole) {
    const HeronMailSetups setups = stageHeronMail();
    E2eMachineState seeded;
    const SweepRun earlier = installHeronMail(setups, seeded);
    ASSERT_FALSE(HasFailure());
    const std::string laterChange = "the user's heron.txt, changed after the kill\r\n";
    const E2eMachineState installed = machineState(earlier.root, earlier.folder);
    const std::vector<std::string> upgrade = {setups.upgrade + "/setup", "-auto", "-gui=0"};
    const std::vector<CountedCall> counted = countCalls(earlier.root, upgrade, "count-upgrade");
    SweepRun upgraded = prepareRun(earlier.root, "", "upgraded");
    upgraded.result = runProgram(
        {"env", "KAVO_PLATFORM_ROOT=" + upgraded.root, setups.upgrade + "/setup", "-auto", "-gui=0"}, upgraded.folder);
    ASSERT_EQ(upgraded.result.exitCode, 0) << upgraded.describe();
    const E2eMachineState upgradedState = machineState(upgraded.root, upgraded.folder);

    std::vector<CountedCall> changingCalls;
    for (const CountedCall& call : killedCalls(counted))
        if (kChangingCalls.count(call.call) != 0) changingCalls.push_back(call);
    const auto phaseEnds = [](const CountedCall& call) { return sampledNumbers(call, 1, 2); };
    std::atomic<int> killedWhileSaved{0};
    const int killed = sweep(
        changingCalls,
        [&](const CountedCall& call, int nth) {
            SweepRun run = killedRun(earlier.root, "upgrade", call, nth, upgrade);
            if (!run.fired()) return run;
            EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
            const bool told = run.result.out.find("Automatic installation was successful!") != std::string::npos;
            const std::string lock = readFile(run.root + "/install.lock");
            const bool saved = lock.find("\nSAVEDSET\t") != std::string::npos;
            const bool uninstallBegun = lock.find("\nSET\t") != std::string::npos;
            if (saved && !uninstallBegun) {
                ++killedWhileSaved;
                writeFile(run.root + kHeronFile, laterChange);
            }
            const ProgramRun next = runProgram(unplanned(run, failingRun(setups.upgrade + "/setup")), run.folder);
            run.result.out +=
                "--- the run after it: exit " + std::to_string(next.exitCode) + "\n" + next.out + next.err;
            EXPECT_EQ(next.exitCode, 1) << run.describe();
            if (saved && !uninstallBegun) {
                EXPECT_EQ(readFile(run.root + kHeronFile), laterChange) << run.describe();
                writeFile(run.root + kHeronFile, kHeronUserChange);
            }
            EXPECT_EQ(machineDifferences(told ? upgradedState : installed, machineState(run.root, run.folder)),
                      std::vector<std::string>{})
                << run.describe();
            const ProgramRun uninstalled = registeredUninstall(run, UninstallPlan::none, kHeronEntryKey);
            run.result.out +=
                "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out + uninstalled.err;
            EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
            EXPECT_EQ(machineDifferences(seeded, machineState(run.root, run.folder)), std::vector<std::string>{})
                << run.describe();
            return run;
        },
        phaseEnds);
    RecordProperty("killed_runs", killed);
    EXPECT_GT(killedWhileSaved.load(), 0) << "no kill fell between the save and the uninstall";
    std::filesystem::remove_all(setups.earlier);
    std::filesystem::remove_all(setups.upgrade);
}

// A killed install is taken back by the next run, which is killed in turn
// at each call of its files, registry and lock that changes the machine
// while it takes it back: the run after both finishes that, exits 0 with
// the product whole, and the uninstall through the registered entry then
// leaves the seeded machine. The first run is killed once its action log is
// in place and its uninstall entry begun, so that the take-back moves the
// log out of the installation's folder and removes an entry.
TEST_F(KillSweep, ATakeBackKilledPartWayIsFinishedByTheRunAfterIt) { sweepTakeBacksKilledPartWay(); }

// The same with the installation on another file system than the temporary
// folder, where the take-back's moves of the action log and backup file are
// copies: a kill may leave either at both of its names.
TEST_F(KillSweep, ATakeBackKilledPartWayAcrossFileSystemsIsFinishedByTheRunAfterIt) {
    if (!putProgramFilesElsewhere()) GTEST_SKIP() << "no second file system can be bound in the runs' machines";
    sweepTakeBacksKilledPartWay();
}

// The take-back of a killed install fails at the first of each of its
// changing calls: a run whose take-back did not go whole stops, says so and
// that the next run tries again, and leaves the dead run listed in the lock
// file; installing over it, the records would later undo what it installs.
// The run after it takes the killed run back whole and installs, and the
// uninstall leaves the seeded machine.
TEST_F(KillSweep, ATakeBackThatFailsIsTriedAgainByTheRunAfterIt) {
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    const std::vector<CountedCall> counted = countCalls(root(), install, "count-install");
    const CountedCall* const registryWrites = registryWritesIn(counted);
    ASSERT_NE(registryWrites, nullptr);
    SweepRun killed = prepareRun(root(), planLine(*registryWrites, registryWrites->phaseFirsts.back()), "killed");
    killed.result = runProgram(onMachine(killed, install), killed.folder);
    ASSERT_EQ(killed.result.exitCode, 128 + 9) << killed.describe();

    const std::vector<CountedCall> takeBack =
        takeBackCalls(countCalls(killed.root, install, "count-take-back"), counted);
    ASSERT_FALSE(takeBack.empty());
    const auto firstOnly = [](const CountedCall&) { return std::vector<int>{1}; };
    int stopped = 0;
    const int failed = sweep(
        takeBack,
        [&](const CountedCall& call, int nth) {
            SweepRun run = prepareRun(killed.root, call.facility + " " + std::to_string(nth) + " EIO " + call.call,
                                      runName("failing-take-back", call, nth));
            run.result = runProgram(onMachine(run, install), run.folder);
            if (!run.fired()) return run;
            if (run.result.out.find("could not be undone whole") != std::string::npos) {
                ++stopped;
                EXPECT_NE(run.result.exitCode, 0) << run.describe();
                EXPECT_NE(run.result.out.find("The next run tries again."), std::string::npos) << run.describe();
                EXPECT_EQ(run.result.out.find("It is kept"), std::string::npos) << run.describe();
                EXPECT_NE(readFile(run.root + "/install.lock").find("\nLOG\t"), std::string::npos) << run.describe();
            }
            installsThenUninstallsToTheSeeded(run);
            return run;
        },
        firstOnly);
    EXPECT_GT(stopped, 0) << "no failure stopped a take-back";
    RecordProperty("failed_runs", failed);
}

// A killed install, at the start of each phase of its registry writes, is
// taken back by a run that fails, one by one, each call of its take-back
// that looks at a file: a look that fails is no proof that the killed run's
// action log or backup is gone. That run takes the killed one back or stops
// and says that the next run tries again; either way the run after it
// installs and the uninstall leaves the seeded machine.
TEST_F(KillSweep, ATakeBackThatCannotLookAtAFileDoesNotForgetTheKilledRun) {
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    const std::vector<CountedCall> counted = countCalls(root(), install, "count-install");
    const CountedCall* const registryWrites = registryWritesIn(counted);
    ASSERT_NE(registryWrites, nullptr);
    for (const int killedAt : registryWrites->phaseFirsts) {
        const std::string killedName = "killed-" + std::to_string(killedAt);
        SweepRun killed = prepareRun(root(), planLine(*registryWrites, killedAt), killedName);
        killed.result = runProgram(onMachine(killed, install), killed.folder);
        ASSERT_EQ(killed.result.exitCode, 128 + 9) << killed.describe();
        const std::vector<CountedCall> looks =
            takeBackCalls(countCalls(killed.root, install, "count-" + killedName), counted, kLookingCalls);
        ASSERT_FALSE(looks.empty());
        const auto everyNumber = [](const CountedCall& call) { return sampledNumbers(call, call.count, 1); };
        sweep(
            looks,
            [&](const CountedCall& call, int nth) {
                SweepRun run = prepareRun(killed.root, call.facility + " " + std::to_string(nth) + " EIO " + call.call,
                                          runName(killedName.c_str(), call, nth));
                run.result = runProgram(onMachine(run, install), run.folder);
                if (!run.fired()) return run;
                const bool undone =
                    run.result.out.find("An interrupted installation of Kavo E2E was undone.") != std::string::npos;
                const bool triedAgain = run.result.out.find("The next run tries again.") != std::string::npos;
                EXPECT_TRUE(undone || triedAgain) << run.describe();
                if (triedAgain) {
                    EXPECT_NE(run.result.exitCode, 0) << run.describe();
                }
                installsThenUninstallsToTheSeeded(run);
                return run;
            },
            everyNumber);
        removeRunFolder(killed.folder);
    }
}

// The setup, made to fail by its last additional action once its action log
// and backup file are in place, is killed at each call of its files,
// registry and lock that changes the machine from the first of its last
// phase on, where its revert sets them aside and undoes its records: the
// next run takes back what the kill left and installs, and the uninstall
// then leaves the seeded machine.
TEST_F(KillSweep, AFailedInstallKilledWhileItIsRevertedIsTakenBackByTheNextRun) {
    const int killed = sweepFailedInstallsLastPhase(root(), setup(), "kill", [&](SweepRun& run) {
        EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
        installsThenUninstallsToTheSeeded(run);
    });
    RecordProperty("killed_runs", killed);
}

// The same with the installation on another file system than the temporary
// folder, where putting the action log and backup file in place and setting
// them aside again are copies: a kill may leave either at both of its names,
// the one copied to cut short.
TEST_F(KillSweep, AFailedInstallKilledWhileItIsRevertedAcrossFileSystemsIsTakenBackByTheNextRun) {
    if (!putProgramFilesElsewhere()) GTEST_SKIP() << "no second file system can be bound in the runs' machines";
    const int killed = sweepFailedInstallsLastPhase(root(), setup(), "kill", [&](SweepRun& run) {
        EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
        installsThenUninstallsToTheSeeded(run);
    });
    RecordProperty("killed_runs", killed);
}

// The install killed at each changing call of its last phase, once its
// uninstall entry is written: the entry's uninstall takes it back, and then
// has nothing left to uninstall. Its launcher runs from the installation's
// own program, which the take-back deletes, and leaves that to its copy.
TEST_F(KillSweep, AKilledInstallWithItsEntryIsTakenBackByItsUninstall) {
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    const std::vector<CountedCall> counted = countCalls(root(), install, "count-install");
    std::atomic<int> withEntry{0};
    sweep(
        lastPhaseCalls(counted),
        [&](const CountedCall& call, int nth) {
            SweepRun run = killedRun(root(), "with-entry", call, nth, install);
            if (!run.fired() || !entryThere(run)) return run;
            ++withEntry;
            EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
            // Killed once its lines were settled, at its last page, the run
            // was whole: its uninstall finds nothing to take back.
            const bool settled = readFile(run.root + "/install.lock").find("\nLOG\t") == std::string::npos;
            const ProgramRun uninstalled = registeredUninstall(run);
            run.result.out +=
                "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out + uninstalled.err;
            EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
            EXPECT_EQ(uninstalled.out.find("An interrupted installation of Kavo E2E was undone.") != std::string::npos,
                      !settled)
                << run.describe();
            expectSeeded(run);
            return run;
        },
        lastPhaseNumbers);
    EXPECT_GT(withEntry.load(), 0) << "no kill fell after the entry was written";
}

// The install killed once its entry is written, then the entry's uninstall
// with its launcher's copy killed at each changing call as it takes the
// install back, or its writes of the lock's file failing: the entry's
// uninstall run again finishes the take-back, or, where the entry went
// before the copy ended, the setup's next run does; then the machine is as
// seeded. Nothing is ever left that only a setup mends while the entry
// stands.
TEST_F(KillSweep, ATakeBackByTheUninstallsCopyKilledPartWayIsFinishedFromTheEntry) {
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    SweepRun killed;
    killBeforeItSettles(install, countCalls(root(), install, "count-install"), killed);
    if (HasFatalFailure()) return;
    const std::string counts = work() + "/count-copy.counts";
    const ProgramRun counted =
        registeredUninstall(prepareRun(killed.root, "count " + counts, "count-copy"), UninstallPlan::copyOnly);
    ASSERT_EQ(counted.exitCode, 0) << counted.out << counted.err;
    std::vector<CountedCall> takeBack;
    std::vector<CountedCall> lockWrites;
    for (const CountedCall& call : readCallCounts(counts)) {
        if (sweptFacility(call) && kChangingCalls.count(call.call) != 0) takeBack.push_back(call);
        if (call.facility == "lock" && (call.call == "write" || call.call == "ftruncate")) lockWrites.push_back(call);
    }
    ASSERT_FALSE(takeBack.empty());
    ASSERT_FALSE(lockWrites.empty());
    std::atomic<int> fromTheEntry{0};
    const auto failedCopy = [&](const CountedCall& call, int nth, const char* fault) {
        SweepRun run = prepareRun(killed.root, planLine(call, nth, fault), runName(fault, call, nth));
        run.result = registeredUninstall(run, UninstallPlan::copyOnly);
        if (!run.fired()) return run;
        if (entryThere(run)) {
            ++fromTheEntry;
            const ProgramRun again = registeredUninstall(run);
            run.result.out += "--- uninstall again: " + std::to_string(again.exitCode) + again.out + again.err;
            EXPECT_EQ(again.exitCode, 0) << run.describe();
            EXPECT_FALSE(entryThere(run)) << run.describe();
            expectSeeded(run);
        } else {
            installsThenUninstallsToTheSeeded(run);
        }
        return run;
    };
    const int killedCopies = sweep(
        takeBack, [&](const CountedCall& call, int nth) { return failedCopy(call, nth, "kill"); },
        [](const CountedCall& call) { return sampledNumbers(call, kRevertEveryCallUpTo, kRevertEvenSample); });
    sweep(lockWrites, [&](const CountedCall& call, int nth) { return failedCopy(call, nth, "EIO"); });
    RecordProperty("killed_copies", killedCopies);
    RecordProperty("finished_from_the_entry", fromTheEntry.load());
    EXPECT_GT(fromTheEntry.load(), 0);
}

// The e2e product's install with its action log and backup file on drive
// D:, killed with the log placed. Its drive taken away, the next run changes
// nothing and keeps the records for the run after it, which takes the
// install back once the drive is there again. Its log deleted from a drive
// that is there, nothing of it can be taken back: the next run says so,
// removes the entry that names that log, and installs.
TEST_F(KillSweep, AKilledInstallWhoseLogIsOutOfReachWaitsForItsDrive) {
    const std::string staged = stageProductFolder(testsupport::fixturesFolder() / "e2e", "kavo-log-on-d-XXXXXX");
    ASSERT_FALSE(staged.empty());
    std::string description = readFile(staged + "/product/install.xml");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"[INSTALLDIR]\\install.log</", "D:\\Kavo\\Logs\\install.log</"},
             {"[INSTALLDIR]\\install.bak</", "D:\\Kavo\\Logs\\install.bak</"},
             {"</UninstallWildcards>", "<Files Dest=\"D:\\Kavo\\Logs\">install.*</Files></UninstallWildcards>"}}) {
        ASSERT_NE(description.find(from), std::string::npos) << from;
        description.replace(description.find(from), from.size(), to);
    }
    writeFile(staged + "/product/install.xml", description);
    ASSERT_EQ(runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", staged + "/setup",
                          staged + "/product"},
                         staged)
                  .exitCode,
              0);
    std::filesystem::create_directory(root() + "/drives/d");
    seeded_ = machineState(root(), work());
    const std::vector<std::string> install = {staged + "/setup", "-auto", "-gui=0"};
    SweepRun killed;
    killBeforeItSettles(install, countCalls(root(), install, "count-install"), killed);
    if (HasFatalFailure()) return;

    SweepRun run = prepareRun(killed.root, "", "drive-away");
    std::filesystem::rename(run.root + "/drives/d", run.folder + "/d");
    const E2eMachineState driveAway = machineState(run.root, run.folder);
    const ProgramRun refused = runProgram(unplanned(run, install), run.folder);
    EXPECT_EQ(refused.exitCode, 1) << refused.out;
    EXPECT_NE(refused.out.find("An interrupted installation of Kavo E2E could not be undone whole:\n"
                               "FAILED to reach D:\\, the drive of D:\\Kavo\\Logs\\install.log\n"
                               "The next run tries again."),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(machineDifferences(driveAway, machineState(run.root, run.folder)), std::vector<std::string>{});
    std::filesystem::rename(run.folder + "/d", run.root + "/drives/d");
    const ProgramRun again = runProgram(unplanned(run, install), run.folder);
    EXPECT_EQ(again.exitCode, 0) << again.out;
    EXPECT_NE(again.out.find("An interrupted installation of Kavo E2E was undone."), std::string::npos) << again.out;
    EXPECT_EQ(registeredUninstall(run).exitCode, 0);
    expectSeeded(run);

    SweepRun deleted = prepareRun(killed.root, "", "log-deleted");
    std::filesystem::remove_all(deleted.root + "/drives/d/Kavo");
    const ProgramRun installed = runProgram(unplanned(deleted, install), deleted.folder);
    EXPECT_EQ(installed.exitCode, 0) << installed.out;
    EXPECT_NE(installed.out.find("An interrupted installation of Kavo E2E cannot be undone: its action log "
                                 "D:\\Kavo\\Logs\\install.log is gone.\n"),
              std::string::npos)
        << installed.out;
    std::filesystem::remove_all(staged);
}

// A reinstall over an installation whose action log was deleted by hand,
// killed at each call that changes the machine: the run after it installs,
// the backup file that held the user's bytes from before that installation
// stands kept under one name, byte for byte, and the uninstall leaves no
// entry and the kept file where it is.
TEST_F(KillSweep, AKilledRunOverAnInstallationWhoseLogIsGoneKeepsItsBackupFile) {
    const SweepRun installed = setupRun(root(), "installed");
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const std::string folder = "/drives/c/Program Files/Kavo E2E";
    const std::string backup = readFile(installed.root + folder + "/install.bak");
    ASSERT_FALSE(backup.empty());
    std::filesystem::remove(installed.root + folder + "/install.log");
    const std::vector<std::string> install = {setup(), "-auto", "-gui=0"};
    std::vector<CountedCall> changingCalls;
    for (const CountedCall& call : killedCalls(countCalls(installed.root, install, "count-gone")))
        if (kChangingCalls.count(call.call) != 0) changingCalls.push_back(call);
    const auto keptCopies = [&](const SweepRun& run) {
        int copies = 0;
        for (const auto& entry : std::filesystem::directory_iterator(run.root + folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("install_bak", 0) == 0 && readFile(entry.path().string()) == backup) ++copies;
        }
        return copies;
    };
    const int killed = sweep(changingCalls, [&](const CountedCall& call, int nth) {
        SweepRun run = killedRun(installed.root, "gone", call, nth, install);
        if (!run.fired()) return run;
        const ProgramRun next = runProgram(unplanned(run, install), run.folder);
        run.result.out += "--- the run after it: exit " + std::to_string(next.exitCode) + "\n" + next.out + next.err;
        EXPECT_EQ(next.exitCode, 0) << run.describe();
        EXPECT_EQ(keptCopies(run), 1) << run.describe();
        const ProgramRun uninstalled = registeredUninstall(run);
        run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
        EXPECT_FALSE(entryThere(run)) << run.describe();
        EXPECT_EQ(keptCopies(run), 1) << run.describe();
        return run;
    });
    RecordProperty("killed_runs", killed);
}

// Heron Mail 3.1's setup, killed at each changing call of its last phase as
// it upgrades 3.0: the uninstall of the entry then there takes it back and
// uninstalls 3.0, or, when the log it was started with is no longer the
// entry's, says so and is run again; then the machine is as seeded.
TEST_F(KillSweep, AKilledUpgradeIsTakenBackByTheEntrysUninstall) {
    const HeronMailSetups setups = stageHeronMail();
    E2eMachineState seeded;
    const SweepRun earlier = installHeronMail(setups, seeded);
    ASSERT_FALSE(HasFailure());
    const E2eMachineState installed = machineState(earlier.root, earlier.folder);
    const std::vector<std::string> upgrade = {setups.upgrade + "/setup", "-auto", "-gui=0"};
    const std::vector<CountedCall> counted = countCalls(earlier.root, upgrade, "count-upgrade");
    std::atomic<int> runAgain{0};
    sweep(
        lastPhaseCalls(counted),
        [&](const CountedCall& call, int nth) {
            SweepRun run = killedRun(earlier.root, "upgrade", call, nth, upgrade);
            if (!run.fired() || !entryThere(run, kHeronEntryKey)) return run;
            EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
            ProgramRun uninstalled = registeredUninstall(run, UninstallPlan::none, kHeronEntryKey);
            run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
            // The launcher's result is its copy's start: its copy says it.
            if (uninstalled.out.find("Run its uninstall again.") != std::string::npos) {
                ++runAgain;
                EXPECT_EQ(machineDifferences(installed, machineState(run.root, run.folder)), std::vector<std::string>{})
                    << run.describe();
                uninstalled = registeredUninstall(run, UninstallPlan::none, kHeronEntryKey);
                run.result.out += "--- uninstall again: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
            }
            EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
            EXPECT_EQ(machineDifferences(seeded, machineState(run.root, run.folder)), std::vector<std::string>{})
                << run.describe();
            return run;
        },
        lastPhaseNumbers);
    RecordProperty("run_again", runAgain.load());
    std::filesystem::remove_all(setups.earlier);
    std::filesystem::remove_all(setups.upgrade);
}

// The same calls fail instead (EIO): a revert that cannot take back all the
// run changed says so and that the next run tries again, and leaves its
// records to it, as a killed run's; the next run takes the run back and
// installs, and the uninstall then leaves the seeded machine.
TEST_F(KillSweep, AFailedInstallWhoseRevertIsNotWholeIsTakenBackByTheNextRun) {
    std::atomic<int> notWhole{0};
    const int failed = sweepFailedInstallsLastPhase(root(), setup(), "EIO", [&](SweepRun& run) {
        EXPECT_EQ(run.result.exitCode, 1) << run.describe();
        if (run.result.out.find("The installation was not reverted whole") != std::string::npos) {
            ++notWhole;
            EXPECT_NE(run.result.out.find("The next run tries again."), std::string::npos) << run.describe();
            EXPECT_NE(readFile(run.root + "/install.lock").find("\nLOG\t"), std::string::npos) << run.describe();
        }
        installsThenUninstallsToTheSeeded(run);
    });
    EXPECT_GT(notWhole.load(), 0) << "no failure left a revert not whole";
    RecordProperty("failed_runs", failed);
}

// Heron Mail 3.1, made to fail as it upgrades 3.0, is killed at each changing
// call from the first of its last phase on, where its revert undoes its
// records and puts 3.0 back: the next run of the failing upgrade takes back
// what was left and fails in turn, leaving 3.0 exactly as it was, the user's
// change to it included, and 3.0's uninstall then leaves the seeded machine.
TEST_F(KillSweep, AFailedUpgradeKilledWhileItIsRevertedGivesTheEarlierInstallationBack) {
    const HeronMailSetups setups = stageHeronMail();
    E2eMachineState seeded;
    const SweepRun earlier = installHeronMail(setups, seeded);
    ASSERT_FALSE(HasFailure());
    const E2eMachineState installed = machineState(earlier.root, earlier.folder);
    const std::string upgrade = setups.upgrade + "/setup";
    const int killed = sweepFailedInstallsLastPhase(earlier.root, upgrade, "kill", [&](SweepRun& run) {
        EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
        const ProgramRun next = runProgram(unplanned(run, failingRun(upgrade)), run.folder);
        run.result.out += "--- the run after it: exit " + std::to_string(next.exitCode) + "\n" + next.out + next.err;
        EXPECT_EQ(next.exitCode, 1) << run.describe();
        EXPECT_EQ(machineDifferences(installed, machineState(run.root, run.folder)), std::vector<std::string>{})
            << run.describe();
        const ProgramRun uninstalled = registeredUninstall(run, UninstallPlan::none, kHeronEntryKey);
        run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out + uninstalled.err;
        EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
        EXPECT_EQ(machineDifferences(seeded, machineState(run.root, run.folder)), std::vector<std::string>{})
            << run.describe();
    });
    RecordProperty("killed_runs", killed);
    std::filesystem::remove_all(setups.earlier);
    std::filesystem::remove_all(setups.upgrade);
}

// The end-to-end product's 2.0 upgrade of 1.0 is killed once its action log
// is in place, 1.0's uninstall long done; the next run, taking that back, is
// killed in turn at a sample of the calls of its files, registry and lock
// that change the machine, also once it has begun to put 1.0 back: the run
// after both finishes the take-back without undoing 2.0's records again over
// 1.0's files, exits 0 with 2.0 installed as a single upgrade leaves it, and
// leaves no temporary file behind; the uninstall then leaves the seeded
// machine.
TEST_F(KillSweep, AnUpgradeTakeBackKilledPartWayIsFinishedByTheRunAfterIt) {
    const SweepRun installed = setupRun(root(), "installed");
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const std::string upgradeFolder = stageProductFolder(testsupport::fixturesFolder() / "e2e", "kavo-e2e-2-XXXXXX");
    ASSERT_FALSE(upgradeFolder.empty());
    std::string description = readFile(upgradeFolder + "/product/install.xml");
    const std::string major = "<MajorVersion>1</MajorVersion>";
    description.replace(description.find(major), major.size(), "<MajorVersion>2</MajorVersion>");
    writeFile(upgradeFolder + "/product/install.xml", description);
    writeFile(upgradeFolder + "/product/doc/readme.txt", "The Kavo E2E 2.0\r\n");
    const ProgramRun packed = runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out",
                                          upgradeFolder + "/setup", upgradeFolder + "/product"},
                                         upgradeFolder);
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    const std::vector<std::string> upgrade = {upgradeFolder + "/setup", "-auto", "-gui=0"};
    const SweepRun upgraded = prepareRun(installed.root, "", "upgraded");
    ASSERT_EQ(runProgram({"env", "KAVO_PLATFORM_ROOT=" + upgraded.root, upgrade[0], "-auto", "-gui=0"}, upgraded.folder)
                  .exitCode,
              0);
    const E2eMachineState upgradedState = machineState(upgraded.root, upgraded.folder);
    // The action log and backup file name the run's temporary files.
    const auto differencesFromUpgraded = [&](const SweepRun& run) {
        std::vector<std::string> differences;
        for (const std::string& line : machineDifferences(upgradedState, machineState(run.root, run.folder)))
            if (line.rfind("drives/c/Program Files/Kavo E2E/install.", 0) != 0) differences.push_back(line);
        return differences;
    };

    const std::vector<CountedCall> counted = countCalls(installed.root, upgrade, "count-upgrade");
    const CountedCall* const registryWrites = registryWritesIn(counted);
    ASSERT_NE(registryWrites, nullptr);
    SweepRun killed;
    for (int nth = registryWrites->phaseFirsts.back(); nth <= registryWrites->count; ++nth) {
        removeRunFolder(runFolder("killed"));
        killed = prepareRun(installed.root, planLine(*registryWrites, nth), "killed");
        killed.result = runProgram(onMachine(killed, upgrade), killed.folder);
        ASSERT_EQ(killed.result.exitCode, 128 + 9) << killed.describe();
        if (readFile(killed.root + "/install.lock").find("\nPLACED\t") != std::string::npos) break;
    }
    const std::string killedLock = readFile(killed.root + "/install.lock");
    ASSERT_NE(killedLock.find("\nPLACED\t"), std::string::npos) << killed.describe();
    ASSERT_NE(killedLock.find("\nSET\t"), std::string::npos) << killed.describe();

    const std::vector<CountedCall> afterKill = countCalls(killed.root, upgrade, "count-take-back");
    const std::vector<CountedCall> takeBack = takeBackCalls(afterKill, counted);
    ASSERT_FALSE(takeBack.empty());
    const auto spread = [](const CountedCall& call) {
        return sampledNumbers(call, kTakeBackEveryCallUpTo, kTakeBackEvenSample);
    };
    const int twiceKilled = sweep(
        takeBack,
        [&](const CountedCall& call, int nth) {
            SweepRun run = killedRun(killed.root, "upgrade-take-back", call, nth, upgrade);
            if (!run.fired()) return run;
            EXPECT_EQ(run.result.exitCode, 128 + 9) << run.describe();
            const ProgramRun third =
                runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, upgrade[0], "-auto", "-gui=0"}, run.folder);
            run.result.out +=
                "--- the run after it: exit " + std::to_string(third.exitCode) + "\n" + third.out + third.err;
            EXPECT_EQ(third.exitCode, 0) << run.describe();
            EXPECT_EQ(third.out.find("could not be undone"), std::string::npos) << run.describe();
            EXPECT_EQ(third.out.find("It is kept"), std::string::npos) << run.describe();
            EXPECT_EQ(differencesFromUpgraded(run), std::vector<std::string>{}) << run.describe();
            const ProgramRun uninstalled = registeredUninstall(run);
            run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
            EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
            expectSeeded(run);
            for (const auto& [path, entry] : takeRootSnapshot(run.root).temporary)
                EXPECT_FALSE(entry.kind == "file" && path.find(".TMP") != std::string::npos) << path << " stays\n"
                                                                                             << run.describe();
            return run;
        },
        spread);
    RecordProperty("killed_runs", twiceKilled);
    std::filesystem::remove_all(upgradeFolder);
}

TEST_F(KillSweep, AKilledUninstallIsFinishedFromTheEntryOrByTheNextRun) {
    const SweepRun installed = setupRun(root(), "installed");
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const std::string counts = work() + "/count-uninstall.counts";
    const SweepRun counting = prepareRun(installed.root, "count " + counts, "count-uninstall");
    ASSERT_EQ(registeredUninstall(counting, UninstallPlan::both).exitCode, 0);
    expectSeeded(counting);
    const std::vector<CountedCall> calls = readCallCounts(counts);
    ASSERT_FALSE(calls.empty());

    const int killed = sweepKills(calls, [&](const CountedCall& call, int nth) {
        SweepRun run = prepareRun(installed.root, planLine(call, nth), runName("uninstall", call, nth));
        run.result = registeredUninstall(run, UninstallPlan::both);
        if (!run.fired()) return run;
        ProgramRun again = registeredUninstall(run);
        if (again.exitCode == -1) {
            // The entry went last but for the files it needed: the setup's
            // next run finishes the uninstall before it installs.
            installAgain(run);
            again = registeredUninstall(run);
        }
        run.result.out +=
            "--- the uninstall after it: exit " + std::to_string(again.exitCode) + "\n" + again.out + again.err;
        EXPECT_EQ(again.exitCode, 0) << run.describe();
        expectSeeded(run);
        return run;
    });
    RecordProperty("killed_runs", killed);
}

// The uninstall killed at each call of its files that changes the machine
// in its last part, which takes the entry away and then deletes the files
// the entry needed and the folders: where the entry is gone, the setup's
// next run finishes the uninstall from there, without undoing the records
// again, whose changes are gone, says so and names no failure; it then
// installs, and the uninstall leaves the seeded machine.
TEST_F(KillSweep, AnUninstallKilledAfterItsEntryWentIsFinishedFromThere) {
    const SweepRun installed = setupRun(root(), "installed");
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const std::string counts = work() + "/count-uninstall.counts";
    ASSERT_EQ(registeredUninstall(prepareRun(installed.root, "count " + counts, "count-uninstall"), UninstallPlan::both)
                  .exitCode,
              0);
    std::vector<CountedCall> lastPart;
    for (const CountedCall& call : readCallCounts(counts))
        if (call.facility == "files" && kChangingCalls.count(call.call) != 0 && !call.phaseFirsts.empty())
            lastPart.push_back(call);
    ASSERT_FALSE(lastPart.empty());
    std::atomic<int> afterEntry{0};
    sweep(
        lastPart,
        [&](const CountedCall& call, int nth) {
            SweepRun run = prepareRun(installed.root, planLine(call, nth), runName("after-entry", call, nth));
            run.result = registeredUninstall(run, UninstallPlan::both);
            // Killed while the log it reads was still there, with the entry gone.
            if (!run.fired() || !fs::exists(deadUninstallLog(run.root)) || registeredUninstall(run).exitCode != -1)
                return run;
            ++afterEntry;
            setupFinishesTheUninstall(run);
            const ProgramRun uninstalled = registeredUninstall(run);
            run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
            EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
            expectSeeded(run);
            return run;
        },
        [](const CountedCall& call) {
            std::vector<int> numbers;
            for (int n = call.phaseFirsts.back(); n <= call.count; ++n) numbers.push_back(n);
            return numbers;
        });
    RecordProperty("killed_runs", afterEntry.load());
    EXPECT_GT(afterEntry.load(), 0) << "no kill fell after the entry went";
}

// The uninstall names what follows its entry's removal in the lock's file a
// line at a time. Killed at each of those writes, it leaves the entry and
// part of the lines: the setup's next run finishes the uninstall whole, as
// from the entry, not only the files the lines name. With each of those
// writes failing, the uninstall keeps its entry; killed then once it deletes
// again, it is finished the same way. The setup then installs, and the
// uninstall leaves the seeded machine.
TEST_F(KillSweep, AnUninstallKilledWhileItNamesWhatFollowsItsEntryIsFinishedWhole) {
    const SweepRun installed = setupRun(root(), "installed");
    ASSERT_EQ(installed.result.exitCode, 0) << installed.describe();
    const std::string counts = work() + "/count-uninstall.counts";
    ASSERT_EQ(registeredUninstall(prepareRun(installed.root, "count " + counts, "count-uninstall"), UninstallPlan::both)
                  .exitCode,
              0);
    CountedCall lockWrites;
    CountedCall deletions;
    for (const CountedCall& call : readCallCounts(counts)) {
        if (call.facility == "lock" && call.call == "write") lockWrites = call;
        if (call.facility == "files" && call.call == "unlinkat") deletions = call;
    }
    ASSERT_FALSE(lockWrites.phaseFirsts.empty());
    ASSERT_FALSE(deletions.phaseFirsts.empty());
    // Once the entry went, the last part deletes the action log first.
    const std::string deletion = "files " + std::to_string(deletions.phaseFirsts.back()) + " kill unlinkat";
    int finished = 0;
    for (int nth = lockWrites.phaseFirsts.back(); nth <= lockWrites.count; ++nth) {
        for (const bool failing : {false, true}) {
            const std::string write = "lock " + std::to_string(nth);
            SweepRun run =
                prepareRun(installed.root, failing ? write + " ENOSPC write\n" + deletion : write + " kill write",
                           "naming-" + std::to_string(nth) + (failing ? "-failing" : ""));
            run.result = registeredUninstall(run, UninstallPlan::both);
            ASSERT_TRUE(run.fired()) << run.describe();
            const bool dead = fs::exists(deadUninstallLog(run.root));
            const bool writeFailed = failing && run.result.err.find(write + " ENOSPC write fired") != std::string::npos;
            if (writeFailed && dead) {
                EXPECT_TRUE(entryThere(run)) << run.describe();
            }
            if (dead) {
                ++finished;
                setupFinishesTheUninstall(run);
            }
            if (dead || entryThere(run)) {
                const ProgramRun uninstalled = registeredUninstall(run);
                run.result.out += "--- uninstall: " + std::to_string(uninstalled.exitCode) + uninstalled.out;
                EXPECT_EQ(uninstalled.exitCode, 0) << run.describe();
            }
            expectSeeded(run);
            removeRunFolder(run.folder);
        }
    }
    EXPECT_GT(finished, 0) << "no run was left to finish";
}

}  // namespace
}  // namespace kill_sweep_test
