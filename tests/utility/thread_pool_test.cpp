/*
 * Exercises a pool of worker threads with real threads, while a fake of the platform's thread
 * facility counts starts, makes chosen ones fail and records pinning instead of doing it. A test
 * usually builds that fake, hands it to a manager, then runs a job whose parts note the thread and
 * index they got. Hooks and events hold workers at known points, so that aborts, failed starts and
 * timeouts come in a fixed order rather than by luck. The fake is declared before the manager that
 * uses it, and so outlives it. Environment settings and made-up processor layouts drive the tests
 * of pinning and of the default thread count.
 */
#include "utility/thread_pool.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug_output.h"
#include "platform/threads.h"
#include "tests/support/suite_labels.h"
#include "tests/support/test_files.h"

namespace thread_pool_test {
namespace {

using KUtils::MultiThreaded;
using KUtils::ThreadManager;
using KUtils::ThreadProcedure;
using KUtils::WinThreadManager;

// Starts real threads through the machine's facility, counting them, and lets a
// test fail chosen starts, delay them, watch the placement and set the layout.
class RecordingThreads : public plat::Threads {
public:
    // Wraps the caller's routine in a heap record so that the hook can run first on the new
    // thread. The thread frees the record if it starts; otherwise this method does. Refused starts
    // count too: with failFrom = 2, the first call starts a thread and the second returns EAGAIN
    // with starts at 2.
    int startThread(plat::ThreadHandle& thread, size_t stackSize, void* (*routine)(void*), void* argument) override {
        const int attempt = ++starts;
        if (failFrom > 0 && attempt >= failFrom) return EAGAIN;
        auto* start = new Start{routine, argument, attempt, this};
        const int error = plat::linuxThreads().startThread(thread, stackSize, &Start::run, start);
        if (error != 0) delete start;
        return error;
    }
    // Notes the request without binding anything, so a test can describe processors that the real
    // machine lacks. Entries keep the order of the calls, which the placement test relies on to
    // match them to parts.
    bool pinThread(plat::ThreadHandle, uint16_t group, uint64_t mask) override {
        std::lock_guard<std::mutex> hold(mutex);
        pins.push_back({group, mask});
        return true;
    }
    bool unpinThread(plat::ThreadHandle) override { return true; }
    int processorCount() override { return processors; }
    // An empty layout is reported as failure, so a test that sets none acts as a machine without
    // node information.
    bool numaNodes(std::vector<plat::NumaNode>& nodes) override {
        nodes = layout;
        return !layout.empty();
    }

    std::atomic<int> starts{0};
    int failFrom = 0;  // the first start (from 1) that fails; 0: none
    // Runs on each new thread (given its start's number from 1) before the worker does.
    std::function<void(int)> onNewThread;
    int processors = 6;
    std::vector<plat::NumaNode> layout;
    std::mutex mutex;
    std::vector<plat::NumaNode> pins;

private:
    struct Start {
        static void* run(void* self) {
            auto* start = static_cast<Start*>(self);
            // Read without a lock on the new thread, so a test must set the hook before the run
            // that starts threads.
            if (start->threads->onNewThread) start->threads->onNewThread(start->attempt);
            // Both values are copied out because the record is deleted before the routine runs,
            // and the routine may last as long as the worker.
            void* (*routine)(void*) = start->routine;
            void* argument = start->argument;
            delete start;
            return routine(argument);
        }
        void* (*routine)(void*);
        void* argument;
        int attempt;
        RecordingThreads* threads;
    };
};

// Records, for each part, the thread it ran on and what the pool said its index was.
class RecordingJob : public MultiThreaded {
public:
    explicit RecordingJob(ThreadManager& manager) : manager_(manager) {}
    void run(int32_t* abortFlag, int32_t* progress, int32_t threadIndex, int32_t threadCount) override {
        // Called before the lock is taken, so parts can block here side by side. If it throws, the
        // part neither reports progress nor appears in parts.
        if (onRun) onRun(abortFlag, threadIndex);
        KUtils::storeShared(progress, 1);
        std::lock_guard<std::mutex> hold(mutex);
        parts.push_back({threadIndex, threadCount, manager_.getThreadIndex(), std::this_thread::get_id()});
    }
    struct Part {
        int32_t index;
        int32_t count;
        // What getThreadIndex() gave inside the part; it should match the index passed to run,
        // while a thread outside the pool gets -1.
        int32_t reportedIndex;
        std::thread::id thread;
    };
    std::function<void(int32_t*, int32_t)> onRun;
    std::mutex mutex;
    std::vector<Part> parts;

private:
    ThreadManager& manager_;
};

KAVO_SUITE_LABEL(ThreadPool, threads);

TEST(ThreadPool, RunSplitsOverDistinctThreadsAndReusesIdleWorkers) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    EXPECT_EQ(manager.getThreadIndex(), -1);

    RecordingJob job(manager);
    ASSERT_EQ(manager.run(3, job, nullptr, 0), 0);
    // Read without the mutex, since run has returned and so all the parts should have ended.
    ASSERT_EQ(job.parts.size(), 3u);
    std::set<int32_t> indices;
    std::set<std::thread::id> ids;
    for (const auto& part : job.parts) {
        indices.insert(part.index);
        ids.insert(part.thread);
        EXPECT_EQ(part.count, 3);
        EXPECT_EQ(part.reportedIndex, part.index);
        EXPECT_NE(part.thread, std::this_thread::get_id());
    }
    EXPECT_EQ(indices, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(threads.starts, 3);

    RecordingJob again(manager);
    ASSERT_EQ(manager.run(4, again, nullptr, 0), 0);
    EXPECT_EQ(again.parts.size(), 4u);
    EXPECT_EQ(threads.starts, 4);  // three idle workers claimed, one created
}

TEST(ThreadPool, ZeroThreadsMeansTheDefaultCount) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    RecordingJob job(manager);
    ASSERT_EQ(manager.run(0, job, nullptr, 0), 0);
    // The expected value is asked of the library rather than written as a number, as no setting is
    // fixed here.
    EXPECT_EQ(static_cast<int32_t>(job.parts.size()), KUtils::getDefaultThreadCount());
}

TEST(ThreadPool, AbortSkipsPartsNotYetStarted) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    RecordingJob job(manager);
    std::atomic<bool> aborted{false};
    job.onRun = [&](int32_t* abortFlag, int32_t index) {
        if (index == 0) {
            // The flag is written before aborted is set, so the second worker, once let go, finds
            // the request already there. The value 5 is also what run must return.
            KUtils::storeShared(abortFlag, 5);
            aborted = true;
        }
    };
    // The second worker only reaches its queue once part 0 has asked to stop.
    threads.onNewThread = [&](int attempt) {
        while (attempt > 1 && !aborted) std::this_thread::yield();
    };
    EXPECT_EQ(manager.run(2, job, nullptr, 0), 5);
    ASSERT_EQ(job.parts.size(), 1u);
    EXPECT_EQ(job.parts[0].index, 0);
}

class AbortingSink : public KUtils::ProgressSink {
public:
    void setProgress(int64_t sum) override { lastProgress = sum; }
    // Asks to stop at every poll; 7 is a recognisable code that the test expects back from run.
    int32_t checkAbort() override { return 7; }
    bool hasWindow() override { return false; }
    void pumpMessages() override {}
    // Keeps the format string unexpanded, which is why the expected text still contains %i.
    void message(int, int, const char* format, ...) override { messages.emplace_back(format); }
    void beginWork() override { ++begun; }
    void endWork() override { ++ended; }

    int64_t lastProgress = -1;
    std::vector<std::string> messages;
    int begun = 0;
    int ended = 0;
};

TEST(ThreadPool, SinkFollowsAndAbortsTheJob) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    RecordingJob job(manager);
    KUtils::Event release(true);
    // The parts end only when the abort flag changes, so the sink's 7 has to reach them for run to
    // return. Nothing sets release; its wait just spaces out the polling.
    job.onRun = [&](int32_t* abortFlag, int32_t) {
        while (KUtils::loadShared(abortFlag) == 0) release.wait(10);
    };
    AbortingSink sink;
    EXPECT_EQ(manager.run(2, job, &sink, 1), 7);
    EXPECT_EQ(sink.lastProgress, 0);  // the parts report their progress only when they end
    EXPECT_EQ(sink.begun, 1);
    EXPECT_EQ(sink.ended, 1);
    EXPECT_EQ(sink.messages, (std::vector<std::string>{"Setting up %i thread(s)\n", "Threads completed\n"}));
}

class GatedProcedure : public ThreadProcedure {
public:
    explicit GatedProcedure(const char* name) : name_(name) {}
    // Expects data to point to a pid_t. The id is stored before started is set, so a test that has
    // waited for started can read it. The procedure then stays in the worker until gate is set,
    // and finished tells that it got through.
    void run(void* data) override {
        *static_cast<pid_t*>(data) = gettid();
        started.set();
        gate.wait();
        finished.set();
    }
    const char* getName() override { return name_; }

    KUtils::Event gate{true};
    KUtils::Event started{true};
    KUtils::Event finished{true};

private:
    // Holds the pointer without copying, so the text must outlive the procedure; the tests pass
    // string literals.
    const char* name_;
};

// Asks the kernel for the name of a thread of this process. The result is empty if the entry
// cannot be read, for example when the thread has ended.
std::string threadName(pid_t tid) {
    std::ifstream comm("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadPool, RunAsyncReturnsAtOnceAndNamesTheWorker) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    GatedProcedure procedure("kavo-procedure-with-a-long-name");
    pid_t worker = 0;
    ASSERT_EQ(manager.runAsync(&procedure, &worker), 0);
    ASSERT_EQ(procedure.started.wait(10000), KUtils::Event::kSignalled);
    EXPECT_EQ(procedure.finished.wait(0), KUtils::Event::kTimeout);  // still running: runAsync did not wait
    // Linux keeps at most 15 characters of a thread name, and "kavo-procedure-" is exactly the
    // first 15 of the longer name.
    EXPECT_EQ(threadName(worker), "kavo-procedure-");
    procedure.gate.set();
    EXPECT_EQ(procedure.finished.wait(10000), KUtils::Event::kSignalled);
}

class CountingProcedure : public ThreadProcedure {
public:
    void run(void*) override { ++runs; }

    // Atomic because several workers may run this one object at the same time.
    std::atomic<int> runs{0};
};

// Parts that hand procedures to their own manager, while other runs share it:
// a worker claimed for new work just as it goes idle must still count down its
// own run, never the new work's record.
TEST(ThreadPool, PartsStartingProceduresOnTheirOwnManager) {
    CountingProcedure procedure;
    std::atomic<int> handed{0};
    {
        RecordingThreads threads;
        WinThreadManager manager(threads);
        // Three runners share the manager, each doing 100 rounds in which part 0 hands over 3
        // procedures, so 900 are handed over when all goes well. A failed ASSERT leaves just the
        // lambda it is in, hence the count in handed instead of a fixed total.
        auto runRounds = [&] {
            for (int round = 0; round < 100; ++round) {
                RecordingJob job(manager);
                job.onRun = [&](int32_t*, int32_t index) {
                    if (index != 0) return;
                    for (int i = 0; i < 3; ++i) {
                        ASSERT_EQ(manager.runAsync(&procedure, nullptr), 0);
                        ++handed;
                    }
                };
                // The job lives for one round, so run must not return while a part still uses it;
                // the size check that follows would show a run that was counted down too early.
                ASSERT_EQ(manager.run(3, job, nullptr, 0), 0);
                ASSERT_EQ(job.parts.size(), 3u) << "the run returned before its parts ended, round " << round;
            }
        };
        std::vector<std::thread> runners;
        for (int runner = 0; runner < 3; ++runner) runners.emplace_back(runRounds);
        for (std::thread& runner : runners) runner.join();
    }  // the manager's end lets every procedure handed to it finish first
    // Compared after the inner scope, because procedures may still be waiting or running until the
    // manager is destroyed.
    EXPECT_EQ(procedure.runs, handed);
}

TEST(ThreadPool, FailedThreadStartsNeverHang) {
    RecordingThreads threads;
    // The first worker starts and the second is refused, so the run fails halfway, with one part
    // already given a thread.
    threads.failFrom = 2;
    WinThreadManager manager(threads);
    RecordingJob job(manager);
    EXPECT_EQ(manager.run(3, job, nullptr, 0), ThreadManager::kWorkerStartFailed);
    EXPECT_LE(job.parts.size(), 1u);  // part 0 had a thread, but may have seen the abort first

    GatedProcedure procedure("p");
    pid_t worker = 0;
    // From here every new start fails, so work can go ahead only on the worker left from the first
    // run.
    threads.failFrom = 1;
    RecordingJob busy(manager);  // keeps the one worker from being idle
    KUtils::Event running(true);
    KUtils::Event hold(true);
    busy.onRun = [&](int32_t*, int32_t) {
        running.set();
        hold.wait();
    };
    // Runs on a separate thread because run blocks until its part ends, and that part waits for
    // hold.
    std::thread runner([&] { manager.run(1, busy, nullptr, 0); });
    ASSERT_EQ(running.wait(10000), KUtils::Event::kSignalled);
    // The single worker is busy and no other can be started, so the call must report the failure
    // rather than wait for a free worker.
    EXPECT_EQ(manager.runAsync(&procedure, &worker), ThreadManager::kWorkerStartFailed);
    // Must come before the join: the runner is inside run, whose part is waiting for this event.
    hold.set();
    runner.join();
}

TEST(ThreadPool, ExceptionInAPartIsCountedDown) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    RecordingJob job(manager);
    job.onRun = [](int32_t*, int32_t index) {
        if (index == 1) throw std::runtime_error("part failed");
    };
    plat::DebugOutputCapture capture;
    // Run still returns 0: the exception shows in the debug output, not in the result. Part 1
    // threw before it was recorded, so one part remains.
    EXPECT_EQ(manager.run(2, job, nullptr, 0), 0);
    EXPECT_EQ(job.parts.size(), 1u);
    EXPECT_NE(capture.text().find("ended with an exception"), std::string::npos);
}

TEST(ThreadPool, TerminateAllTracesAndLaterWorkStartsFreshWorkers) {
    RecordingThreads threads;
    WinThreadManager manager(threads);
    {
        plat::DebugOutputCapture capture;
        // With no workers yet, this must still trace both lines and leave the manager fit for
        // later runs.
        manager.terminateAll(false);
        EXPECT_EQ(capture.text(),
                  "[WinThreadManager] Terminating 0 threads\n[WinThreadManager] All threads terminated\n");
    }
    RecordingJob job(manager);
    ASSERT_EQ(manager.run(2, job, nullptr, 0), 0);
    manager.terminateAll(true);
    RecordingJob again(manager);
    ASSERT_EQ(manager.run(2, again, nullptr, 0), 0);
    // Two starts for each run. Had the first pair outlived terminateAll, the second run would have
    // reused them and the count would be 2.
    EXPECT_EQ(threads.starts, 4);
}

TEST(ThreadPool, WorkerThatDoesNotStopIsAbandonedNotKilled) {
    RecordingThreads threads;
    // Declared outside the manager's scope so that it outlives the manager, whose worker is still
    // inside the procedure when terminateAll gives up.
    GatedProcedure procedure("stuck");
    {
        WinThreadManager manager(threads);
        pid_t worker = 0;
        ASSERT_EQ(manager.runAsync(&procedure, &worker), 0);
        ASSERT_EQ(procedure.started.wait(10000), KUtils::Event::kSignalled);
        plat::DebugOutputCapture capture;
        // The gate is still closed, so the worker cannot stop in time and the call has to return
        // by its timeout.
        manager.terminateAll(true);
        EXPECT_NE(capture.text().find("Thread did not terminate for the timeout interval"), std::string::npos);
        EXPECT_EQ(procedure.finished.wait(0), KUtils::Event::kTimeout);  // still alive
        procedure.gate.set();
        // Reaching finished after the gate opens proves that the thread went on running past
        // terminateAll.
        EXPECT_EQ(procedure.finished.wait(10000), KUtils::Event::kSignalled);
    }
}

// The machine's layout as sysfs describes nodes with these processor lists.
bool readLayoutFromSysfs(const std::vector<const char*>& cpulists, std::vector<plat::NumaNode>& layout) {
    std::string sysfs = (std::filesystem::temp_directory_path() / "kavo-sysfs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so from here sysfs holds the real folder name.
    if (mkdtemp(sysfs.data()) == nullptr) return false;
    for (size_t node = 0; node < cpulists.size(); ++node) {
        const std::string folder = sysfs + "/devices/system/node/node" + std::to_string(node);
        std::filesystem::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the layout is read.
        std::ofstream(folder + "/cpulist") << cpulists[node] << "\n";
    }
    // The result is kept until the temporary tree has been removed.
    const bool read = plat::readNumaNodes(sysfs.c_str(), layout);
    std::filesystem::remove_all(sysfs);
    return read;
}

TEST(ThreadPool, PartsArePinnedNodeByNode) {
    ScopedEnvironment numThreads("KAVO_NUM_THREADS", nullptr);
    ScopedEnvironment affinity("KAVO_USE_THREAD_AFFINITY", "1");
    // An inclusive range of parts that share one placement. Bit n of mask stands for processor
    // group * 64 + n, so group 1 with 0xFFFF means processors 64 to 79.
    struct Pins {
        size_t firstPart;
        size_t lastPart;
        uint16_t group;
        uint64_t mask;
    };
    struct Machine {
        std::vector<const char*> cpulists;  // of node 0, 1, ...
        int entries;
        int processors;
        size_t parts;
        std::vector<Pins> pins;
    };
    // The first machine gets 17 parts for 16 processors, so part 16 wraps round to node 0. In the
    // second, node 0 splits into 0-63 and 64-79, which with node 1 makes three entries; parts 64
    // and 65 go to the middle one.
    const Machine machines[] = {
        {{"0-7", "8-15"}, 2, 16, 17, {{0, 7, 0, 0x00FF}, {8, 15, 0, 0xFF00}, {16, 16, 0, 0x00FF}}},
        // Node 0 spans the first slice of 64 processors and part of the second.
        {{"0-79", "80-95"}, 3, 96, 66, {{0, 63, 0, ~uint64_t{0}}, {64, 65, 1, 0xFFFF}}},
    };
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.cpulists[0]);
        RecordingThreads threads;
        ASSERT_TRUE(readLayoutFromSysfs(machine.cpulists, threads.layout));
        WinThreadManager manager(threads);

        PArray<KUtils::NumaNodeEntry> layout;
        int nodesWithProcessors = 0;
        int processors = 0;
        EXPECT_EQ(manager.readNumaLayout(layout, nodesWithProcessors, processors), machine.entries);
        // Slices are counted, not nodes: the second machine lists two nodes but expects 3 here.
        EXPECT_EQ(nodesWithProcessors, machine.entries);
        EXPECT_EQ(processors, machine.processors);
        // The running total in the last entry covers the whole machine; for the second one the
        // totals go 64, 80, 96.
        EXPECT_EQ(layout[layout.getCount() - 1].cumulative, machine.processors);
        // The fake's own processorCount still says 6, so this number has to come from the layout.
        EXPECT_EQ(KUtils::defaultThreadCount(threads), machine.processors);

        RecordingJob job(manager);
        ASSERT_EQ(manager.run(static_cast<int32_t>(machine.parts), job, nullptr, 0), 0);
        // One pin per part, recorded in part order, which lets the loop use the part number as the
        // index.
        ASSERT_EQ(threads.pins.size(), machine.parts);
        for (const Pins& pins : machine.pins) {
            for (size_t part = pins.firstPart; part <= pins.lastPart; ++part) {
                EXPECT_EQ(threads.pins[part].group, pins.group) << "part " << part;
                EXPECT_EQ(threads.pins[part].mask, pins.mask) << "part " << part;
            }
        }
    }
}

TEST(ThreadPool, NoPinningWithoutTheAffinitySetting) {
    ScopedEnvironment affinity("KAVO_USE_THREAD_AFFINITY", "0");
    RecordingThreads threads;
    // Two nodes are on offer, so the setting alone accounts for the absence of pins.
    threads.layout = {{0, 0x00FF}, {0, 0xFF00}};
    WinThreadManager manager(threads);
    RecordingJob job(manager);
    ASSERT_EQ(manager.run(3, job, nullptr, 0), 0);
    EXPECT_TRUE(threads.pins.empty());
}

TEST(ThreadPool, DefaultThreadCountFromTheEnvironment) {
    struct Row {
        const char* numThreads;
        const char* affinity;
        int32_t expected;
    };
    // Leading digits count, so "4x" gives 4. Zero, negative, empty or non-numeric text falls back
    // to the fake's 6 processors. With affinity on and no number, the layout's two masks of 6 bits
    // give 12; an explicit 3 wins over affinity.
    const Row rows[] = {
        {"4", nullptr, 4}, {"4x", nullptr, 4}, {"0", nullptr, 6}, {"-2", nullptr, 6}, {"abc", nullptr, 6},
        {"", nullptr, 6},  {nullptr, "1", 12}, {nullptr, "0", 6}, {"3", "1", 3},
    };
    RecordingThreads threads;
    threads.layout = {{0, 0x3F}, {0, 0xFC0}};
    for (const Row& row : rows) {
        // Set afresh for each row and dropped at the end of its pass; a null pointer stands for an
        // unset variable.
        ScopedEnvironment numThreads("KAVO_NUM_THREADS", row.numThreads);
        ScopedEnvironment affinity("KAVO_USE_THREAD_AFFINITY", row.affinity);
        EXPECT_EQ(KUtils::defaultThreadCount(threads), row.expected)
            << (row.numThreads ? row.numThreads : "(unset)") << " / " << (row.affinity ? row.affinity : "(unset)");
    }
}

}  // namespace
}  // namespace thread_pool_test
