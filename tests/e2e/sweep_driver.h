#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

// The driver of the e2e product's sweeps: the product packed once, a run
// counted on a copy of the seeded machine to learn every call it makes, then
// one run for each call to fail (or to end the process at), each on a copy of
// its own, compared with the machine it must leave.

// A call of a facility that a sweep fails, as a run that met no fault made
// it: how often, and the numbers of the first of its name in each phase.
struct CountedCall {
    std::string facility;
    std::string call;
    int count = 0;
    std::vector<int> phaseFirsts;

    std::string name() const { return facility + " " + call; }
};

// The calls of a count file (see KAVO_FAULT_PLAN's "count"), each with the
// largest count over the processes that wrote it: the plan holds for every
// process of a run, each counting its own calls.
inline std::vector<CountedCall> readCallCounts(const std::string& path) {
    std::map<std::pair<std::string, std::string>, CountedCall> calls;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        CountedCall read;
        if (!(words >> read.facility >> read.call >> read.count)) continue;
        for (int first; words >> first;) read.phaseFirsts.push_back(first);
        CountedCall& kept = calls[{read.facility, read.call}];
        if (read.count > kept.count) kept = read;
    }
    std::vector<CountedCall> list;
    for (auto& [key, call] : calls) list.push_back(std::move(call));
    return list;
}

// A call made at most this often is failed at every number.
constexpr int kEveryCallUpTo = 200;
// Of one made more often: the first, the last, each phase's first, and this
// many numbers spread evenly from the first to the last.
constexpr int kEvenSample = 200;

// The numbers of the calls of a name that a sweep takes: every one for a
// call made at most everyCallUpTo times, else the first, the last, each
// phase's first and evenSample numbers spread evenly from the first to the
// last.
inline std::vector<int> sampledNumbers(const CountedCall& call, int everyCallUpTo, int evenSample) {
    std::set<int> numbers;
    if (call.count <= everyCallUpTo) {
        for (int n = 1; n <= call.count; ++n) numbers.insert(n);
    } else {
        for (int i = 0; i < evenSample; ++i)
            numbers.insert(1 + static_cast<int>(static_cast<long long>(i) * (call.count - 1) / (evenSample - 1)));
        numbers.insert(call.phaseFirsts.begin(), call.phaseFirsts.end());
    }
    return {numbers.begin(), numbers.end()};
}

// The numbers of the calls of a name that a sweep fails.
inline std::vector<int> sweptNumbers(const CountedCall& call) {
    return sampledNumbers(call, kEveryCallUpTo, kEvenSample);
}

// Copies the file `from` to `to`, which must not exist, with its mode and
// times. Both are open only in this process: a sweep's other threads start
// programs meanwhile, and one that inherited the copy open for writing would
// keep a copied program from running (ETXTBSY) for as long as it runs.
inline void copyMachineFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(in, 0) << from << ": " << std::strerror(errno);
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        ADD_FAILURE() << from << ": " << std::strerror(errno);
        ::close(in);
        return;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    EXPECT_GE(out, 0) << to << ": " << std::strerror(errno);
    bool copied = out >= 0;
    char piece[65536];
    for (ssize_t got; copied && (got = ::read(in, piece, sizeof piece)) != 0;)
        copied = got > 0 && ::write(out, piece, static_cast<size_t>(got)) == got;
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    copied = copied && ::fchmod(out, st.st_mode & 07777) == 0 && ::futimens(out, times) == 0;
    EXPECT_TRUE(copied) << from << " to " << to << ": " << std::strerror(errno);
    if (out >= 0) ::close(out);
    ::close(in);
}

// Copies the folder `from` to `to`, as copyMachineFile copies each file.
inline void copyMachineFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    fs::create_directory(to, from);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        const fs::path target = to / entry.path().filename();
        if (entry.is_symlink()) {
            fs::copy_symlink(entry.path(), target);
        } else if (entry.is_directory()) {
            copyMachineFolder(entry.path(), target);
        } else if (entry.is_regular_file()) {
            copyMachineFile(entry.path(), target);
        } else {
            ADD_FAILURE() << entry.path() << " is no file, folder or link to copy";
        }
    }
}

// One run of a sweep: its machine (a copy of the one it starts from) and
// what it did.
struct SweepRun {
    std::string plan;
    std::string root;
    std::string folder;
    ProgramRun result;

    bool fired() const { return result.err.find(std::string(plat::kFaultPlanVariable) + ": ") != std::string::npos; }
    std::string describe() const {
        return plan + ": exit " + std::to_string(result.exitCode) + "\n" + result.out + result.err;
    }
};

// The differences between two machines but their bookkeeping, a line each;
// the registry compared by its keys and values. The private temporary folder
// is not compared: a run may keep what it names there, and the next run
// removes what no run holds.
inline std::vector<std::string> machineDifferences(const E2eMachineState& expected, const E2eMachineState& found) {
    std::vector<std::string> differences;
    for (const std::string& line : diffRootSnapshots(expected.files, found.files).entries)
        if (!machineBookkeeping(line.substr(0, line.find(": ")))) differences.push_back(line);
    for (const std::string& line : expected.registry)
        if (found.registry.count(line) == 0) differences.push_back("registry lost " + line);
    for (const std::string& line : found.registry)
        if (expected.registry.count(line) == 0) differences.push_back("registry gained " + line);
    return differences;
}

// A test on the e2e product's seeded machine whose product is packed once
// for the suite.
class MachineSweep : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-sweep-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
    }

    static void TearDownTestSuite() { std::filesystem::remove_all(suiteFolder_); }

    void SetUp() override {
        E2eMachineTest::SetUp();
        seeded_ = machineState(root(), work());
        runs_ = work();
        // The runs' machines lie in memory where the system has room for
        // it: a sweep tests what a run does, not the disk, whose syncs would
        // make each of its thousand runs wait on the other work of the disk.
        std::string pattern = "/dev/shm/kavo-sweep-runs-XXXXXX";
        if (std::filesystem::is_directory("/dev/shm") && ::mkdtemp(pattern.data()) != nullptr) runs_ = pattern;
    }

    void TearDown() override {
        if (programFilesElsewhere_)
            for (const std::filesystem::directory_entry& run : std::filesystem::directory_iterator(runs_))
                removeRunFolder(run.path());
        if (runs_ != work()) std::filesystem::remove_all(runs_);
        E2eMachineTest::TearDown();
    }

    static std::string setup() { return suiteFolder_ + "/setup"; }

    // The state of the machine at root, as takeE2eMachineState takes it. The
    // registry's keys and values and the firewall's rules are what their
    // stores' files hold: once listed for one set of those files' bytes,
    // they are taken from the list for every other run that leaves the same.
    E2eMachineState machineState(const std::string& root, const std::string& folder) const {
        E2eMachineState state;
        state.files = takeRootSnapshot(root);
        std::string stores;
        for (const auto& [path, entry] : state.files.entries)
            if (path.rfind("registry/", 0) == 0 || path.rfind("firewall/", 0) == 0)
                stores += path + ": " + describeRootSnapshotEntry(entry) + "\n";
        {
            std::lock_guard<std::mutex> guard(storesLock_);
            const auto listed = storeLines_.find(stores);
            if (listed != storeLines_.end()) {
                state.registry = listed->second.registry;
                state.firewall = listed->second.firewall;
                return state;
            }
        }
        state.registry = registryLines(root, folder);
        state.firewall = firewallLines(root, folder);
        std::lock_guard<std::mutex> guard(storesLock_);
        storeLines_.emplace(stores, StoreLines{state.registry, state.firewall});
        return state;
    }

    // The folder of the run named name.
    std::string runFolder(const std::string& name) const { return runs_ + "/" + name; }

    // A folder of its own for a run, with the plan written in it, holding a
    // copy of the platform root `from` as "root" and a copy of the folder
    // "outside" beside it, when there is one.
    SweepRun prepareRun(const std::string& from, const std::string& plan, const std::string& name) const {
        namespace fs = std::filesystem;
        SweepRun run;
        run.plan = plan;
        run.folder = runFolder(name);
        run.root = run.folder + "/root";
        fs::create_directory(run.folder);
        // A copy of the machine keeps its files' times, which an install
        // records of the files it overwrites.
        copyMachineFolder(from, run.root);
        if (programFilesElsewhere_) bindProgramFilesElsewhere(run, name);
        const fs::path outside = fs::path(from).parent_path() / "outside";
        if (fs::exists(outside)) copyMachineFolder(outside, run.folder + "/outside");
        writeFile(run.folder + "/plan", plan + "\n");
        return run;
    }

    // The setup run without a plan on a copy of the machine `from`, in a
    // folder named name.
    SweepRun setupRun(const std::string& from, const std::string& name) const {
        SweepRun run = prepareRun(from, "", name);
        run.result = runProgram({"env", "KAVO_PLATFORM_ROOT=" + run.root, setup(), "-auto", "-gui=0"}, run.folder);
        return run;
    }

    // Gives each run from now on its installations' folder, "C:\Program
    // Files", on another file system than the rest of its machine, where a
    // file moved there from the temporary folder or back is copied: the disk
    // of the test's folder, bound in place in a mount namespace of the test's
    // own, the machines lying in memory. False where that cannot be.
    bool putProgramFilesElsewhere() {
        struct stat disk {};
        struct stat memory {};
        if (::stat(work().c_str(), &disk) != 0 || ::stat(runs_.c_str(), &memory) != 0 || disk.st_dev == memory.st_dev)
            return false;
        static const bool ownMounts =
            ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        programFilesElsewhere_ = ownMounts;
        return ownMounts;
    }

    // Moves what the run's "C:\Program Files" holds to a folder of the
    // test's folder, bound in its place.
    void bindProgramFilesElsewhere(const SweepRun& run, const std::string& name) const {
        namespace fs = std::filesystem;
        const fs::path programFiles = run.root + "/drives/c/Program Files";
        const fs::path elsewhere = fs::path(work()) / "program-files" / name;
        fs::remove_all(elsewhere);
        fs::create_directories(elsewhere.parent_path());
        copyMachineFolder(programFiles, elsewhere);
        fs::remove_all(programFiles);
        fs::create_directory(programFiles, elsewhere);
        ASSERT_EQ(::mount(elsewhere.c_str(), programFiles.c_str(), nullptr, MS_BIND, nullptr), 0)
            << programFiles << ": " << std::strerror(errno);
    }

    // Removes a run's folder, unbinding what was bound in it first.
    static void removeRunFolder(const std::string& folder) {
        ::umount2((folder + "/root/drives/c/Program Files").c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The words that run a program on the run's machine under its plan.
    static std::vector<std::string> onMachine(const SweepRun& run, std::vector<std::string> words) {
        words.insert(words.begin(), {"env", "KAVO_PLATFORM_ROOT=" + run.root,
                                     std::string(plat::kFaultPlanVariable) + "=" + run.folder + "/plan"});
        return words;
    }

    // Runs words on a copy of the machine `from` under a counting plan: the
    // calls it made, after checking that it exits with exitCode.
    std::vector<CountedCall> countCalls(const std::string& from, const std::vector<std::string>& words,
                                        const std::string& name, int exitCode = 0) const {
        const std::string counts = work() + "/" + name + ".counts";
        SweepRun run = prepareRun(from, "count " + counts, name);
        run.result = runProgram(onMachine(run, words), run.folder);
        EXPECT_EQ(run.result.exitCode, exitCode) << run.describe();
        removeRunFolder(run.folder);
        std::vector<CountedCall> calls = readCallCounts(counts);
        EXPECT_FALSE(calls.empty()) << "the counted run wrote no counts to " << counts;
        return calls;
    }

    // Runs runOne(call, n) for each call and each of its swept numbers (as
    // numbersOf gives them), on every processor; runOne makes the run and
    // checks it. Each call must fire in at least one run. The count of runs
    // whose plan fired.
    template <typename RunOne, typename NumbersOf = std::vector<int> (*)(const CountedCall&)>
    static int sweep(const std::vector<CountedCall>& calls, RunOne runOne, NumbersOf numbersOf = sweptNumbers) {
        std::vector<std::pair<size_t, int>> points;
        for (size_t i = 0; i < calls.size(); ++i)
            for (const int n : numbersOf(calls[i])) points.emplace_back(i, n);
        std::atomic<size_t> next{0};
        std::mutex lock;
        std::vector<int> firedOf(calls.size(), 0);
        auto work = [&] {
            for (size_t point = next++; point < points.size(); point = next++) {
                const auto [index, nth] = points[point];
                const SweepRun run = runOne(calls[index], nth);
                if (run.fired()) {
                    std::lock_guard<std::mutex> guard(lock);
                    ++firedOf[index];
                }
                removeRunFolder(run.folder);
            }
        };
        std::vector<std::thread> workers;
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) workers.emplace_back(work);
        for (std::thread& worker : workers) worker.join();
        int fired = 0;
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_GT(firedOf[i], 0) << calls[i].name() << " never fired";
            fired += firedOf[i];
        }
        return fired;
    }

    E2eMachineState seeded_;
    // Where the runs' folders are made.
    std::string runs_;
    // Whether each run's "C:\Program Files" lies elsewhere (see
    // putProgramFilesElsewhere).
    bool programFilesElsewhere_ = false;
    // The stores' lines listed, by the entries of their stores' files.
    struct StoreLines {
        std::set<std::string> registry;
        std::set<std::string> firewall;
    };
    mutable std::mutex storesLock_;
    mutable std::map<std::string, StoreLines> storeLines_;
    static std::string suiteFolder_;
};

inline std::string MachineSweep::suiteFolder_;
