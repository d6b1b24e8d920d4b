/*
 * Drives MTJobs sets and their Job workers, first without a thread manager and then with one:
 * splitting a range, running, barriers, turns, served work, and the release of workers. Small
 * subclasses record what Run sees, in atomics or in plain containers that the mechanism under test
 * has to protect. Init gives a set its workers and comes before SplitRange and the runs;
 * ReleaseWorkers or the release of the process-wide manager takes them away again. The tests on
 * releases let threads collide on purpose and use events and the captured debugger output to know
 * how far the other side has got.
 */
#include "cacheloader/jobs.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cacheloader/log_message.h"
#include "platform/debug_output.h"
#include "tests/support/suite_labels.h"

namespace jobs_test {
namespace {

// The whole output of a first Init without a manager. The second line carries the name from
// GetName, so it fits CountingJobs only.
const char kSingleThreadedLines[] =
    "Using MTJobs without thread manager. The code will run in single threaded mode\n"
    "Please check the CountingJobs implementation.\n";

// Counts how often each index of [0, n) is visited.
class CountingJobs : public MTJobs {
public:
    // defaultWorkers is what Init(-1) asks for through GetDefaultThreadCount. With a null manager
    // the set falls back on the process-wide one, if there is one.
    explicit CountingJobs(size_t n, int defaultWorkers = 1, KUtils::ThreadManager* manager = nullptr)
        : MTJobs(manager), hits(n), defaultWorkers_(defaultWorkers) {}

    void Run(Job* worker) override {
        // Visits [first, first + count), so a worker with an empty range touches no index, though
        // it still adds its param below.
        for (int64_t i = worker->first; i < worker->first + worker->count; ++i) hits[static_cast<size_t>(i)]++;
        params += worker->param;
    }
    const char* GetName() override { return "CountingJobs"; }
    int GetDefaultThreadCount() override { return defaultWorkers_; }

    // Leads RunAllWith back into Run, so that both ways of running count in the same hits.
    static void visit(void* context, Job* worker) { static_cast<CountingJobs*>(context)->Run(worker); }

    // Every index visited exactly times times.
    bool coveredEvenly(int times) const {
        for (const auto& hit : hits) {
            if (hit.load() != times) return false;
        }
        return true;
    }

    // Atomic because a faulty split could give one index to two threads, and the count has to stay
    // exact to show it. The size is fixed here, since atomics cannot be moved.
    std::vector<std::atomic<int>> hits;
    std::atomic<int> params{0};

private:
    int defaultWorkers_;
};

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

// Each worker's [first, end), by worker index.
Ranges rangesByIndex(MTJobs& jobs) {
    // Sorted in by index because the list need not be in index order. Indices have to lie in [0,
    // workerCount).
    Ranges ranges(static_cast<size_t>(jobs.workerCount));
    for (Job* worker = jobs.workers; worker; worker = worker->next) {
        // Compared as unsigned, since the split of 2^64 - 1 gives starts beyond the signed range.
        const auto first = static_cast<uint64_t>(worker->first);
        ranges[static_cast<size_t>(worker->index)] = {first, first + static_cast<uint64_t>(worker->count)};
    }
    return ranges;
}

// A log file for the test's life; LogMessage writes nowhere again afterwards.
class LogFile {
public:
    LogFile() {
        char name[] = "/tmp/mtjobs-log-XXXXXX";
        const int descriptor = mkstemp(name);
        // Only the name is needed, as LogMessage is given a path and not a descriptor.
        if (descriptor >= 0) close(descriptor);
        path_ = name;
        SetLogMessagePath(path_.c_str());
    }
    ~LogFile() {
        // The path is withdrawn before the file is removed, so no later message goes to that name.
        SetLogMessagePath("");
        unlink(path_.c_str());
    }
    std::string contents() const {
        std::ifstream in(path_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

KAVO_SUITE_LABEL(JobSystem, threads);

TEST(JobSystem, WithoutThreadManagerOneWorkerRunsOnTheCaller) {
    plat::DebugOutputCapture debugger;
    CountingJobs jobs(10);
    // -1 asks for the default number of workers; without a manager it comes to one in any case.
    jobs.Init(-1);
    EXPECT_EQ(debugger.text(), kSingleThreadedLines);
    ASSERT_EQ(jobs.workerCount, 1);
    ASSERT_NE(jobs.workers, nullptr);
    EXPECT_EQ(jobs.workers->index, 0);
    EXPECT_EQ(jobs.workers->next, nullptr);
    EXPECT_STREQ(jobs.workers->getName(), "CountingJobs");

    debugger.clear();
    jobs.Init(-1);
    // A set that has its workers ignores further Init calls, even with another count: no second
    // message, still one worker.
    jobs.Init(8);
    EXPECT_EQ(debugger.text(), "");
    EXPECT_EQ(jobs.workerCount, 1);

    jobs.SplitRange(10);
    EXPECT_EQ(rangesByIndex(jobs), (Ranges{{0, 10}}));
    jobs.RunAll(3, nullptr);
    // This goes through visit into Run, so every index gets its second hit, and the 3 stored by
    // RunAll is added once more: 3 + 3 = 6.
    jobs.RunAllWith(&jobs, &CountingJobs::visit, nullptr);
    EXPECT_TRUE(jobs.coveredEvenly(2));
    EXPECT_EQ(jobs.params.load(), 6);  // RunAllWith leaves the param as it was
}

TEST(JobSystem, BarrierAndTurnsPassStraightThroughWithOneWorker) {
    CountingJobs jobs(1);
    jobs.Init(-1);
    // With a single worker there is nobody to wait for, so the call returns at once, as often as
    // it is made.
    EXPECT_EQ(jobs.Barrier(), 0);
    EXPECT_EQ(jobs.Barrier(), 0);
    EXPECT_EQ(jobs.workers->WaitForTurn(), 0);
    // With one worker the turn comes straight back to index 0.
    jobs.workers->PassTurn();
    EXPECT_EQ(jobs.turn, 0);
    Job orphan;
    EXPECT_EQ(orphan.WaitForTurn(), 0);
    EXPECT_STREQ(orphan.getName(), "MTJobWithoutOwner");
}

TEST(JobSystem, ThreadManagerHandover) {
    KUtils::ThreadManager* first = KUtils::createThreadManager();
    KUtils::ThreadManager* second = KUtils::createThreadManager();
    EXPECT_TRUE(MTJobs::SetThreadManager(first));
    // The refused call still counts as a use: it takes two releases below before the first manager
    // is let go.
    EXPECT_FALSE(MTJobs::SetThreadManager(second));
    EXPECT_EQ(MTJobs::GetThreadManager(), first);
    MTJobs::ReleaseThreadManager();
    EXPECT_EQ(MTJobs::GetThreadManager(), first);
    MTJobs::ReleaseThreadManager();
    EXPECT_EQ(MTJobs::GetThreadManager(), nullptr);
    MTJobs::ReleaseThreadManager();  // one release too many changes nothing
    // Had the surplus release driven the count below zero, this handover and its single release
    // would no longer balance.
    EXPECT_TRUE(MTJobs::SetThreadManager(second));
    MTJobs::ReleaseThreadManager();
    EXPECT_EQ(MTJobs::GetThreadManager(), nullptr);
    // The managers stay the caller's property; releasing one only ends its use by the job sets.
    KUtils::deleteThreadManager(first);
    KUtils::deleteThreadManager(second);
}

TEST(JobSystem, LogMessageWritesOnlyOnceItHasAFile) {
    plat::DebugOutputCapture debugger;
    LogMessage("#nowhere %d\n", 1);
    LogMessage(nullptr);
    EXPECT_EQ(debugger.text(), "");

    LogFile log;
    LogMessage("#job of %s did not exit properly\n", "Grid");
    LogMessage("Can't allocate %d MB for decompression", 12);
    // The leading '#' sends a message to the debugger as well and is dropped in the file, where
    // the newline becomes "\r\n". The second message has no '#' and reaches the file alone.
    EXPECT_EQ(log.contents(), "job of Grid did not exit properly\r\nCan't allocate 12 MB for decompression");
    EXPECT_EQ(debugger.text(), "#job of Grid did not exit properly\n");

    debugger.clear();
    const std::string longText(2000, 'w');
    LogMessage("#%s", longText.c_str());
    // The text is cut at 1023 characters: the '#' and 1022 of the 2000 letters.
    EXPECT_EQ(debugger.text(), "#" + longText.substr(0, 1022));
}

// Job sets are created lazily by decoders on any host thread.
TEST(JobSystem, JobSetsComeAndGoOnManyThreads) {
    // Counts are taken relative to this, so sets that live elsewhere in the process do not matter.
    const int32_t before = MTJobs::RegisteredCount();
    std::atomic<int> tooFew{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 100; ++i) {
                CountingJobs outer(1);
                CountingJobs inner(1);
                // A registration lost to a race shows as a set missing here or one left over below.
                if (MTJobs::RegisteredCount() < before + 2) tooFew++;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(tooFew.load(), 0);
    EXPECT_EQ(MTJobs::RegisteredCount(), before);
}

// Gives each test a manager of its own. The sets are locals of the test body and are gone by the
// time TearDown deletes the manager they used.
class JobSystemThreads : public ::testing::Test {
protected:
    void SetUp() override { manager = KUtils::createThreadManager(); }
    void TearDown() override { KUtils::deleteThreadManager(manager); }

    KUtils::ThreadManager* manager = nullptr;
};

KAVO_SUITE_LABEL(JobSystemThreads, threads);

TEST_F(JobSystemThreads, SplitRangeGivesTheNewestWorkerTheStart) {
    CountingJobs three(10, 3, manager);
    three.Init(-1);
    ASSERT_EQ(three.workerCount, 3);
    three.SplitRange(10);
    // The bounds are 10 * k / 3 = 0, 3, 6, 10, handed out from the highest index down: worker 2
    // gets [0, 3) and worker 0 gets [6, 10).
    EXPECT_EQ(rangesByIndex(three), (Ranges{{6, 10}, {3, 6}, {0, 3}}));

    CountingJobs four(2, 4, manager);
    four.Init(-1);
    four.SplitRange(2);
    // With more workers than items the bounds 2 * k / 4 are 0, 0, 1, 1, 2, so workers 3 and 1 get
    // empty ranges.
    EXPECT_EQ(rangesByIndex(four), (Ranges{{1, 2}, {1, 1}, {0, 1}, {0, 0}}));
    four.RunAll(0, nullptr);
    EXPECT_TRUE(four.coveredEvenly(1));

    // Products that do not fit 64 bits still split exactly.
    const uint64_t huge = ~uint64_t{0};
    three.SplitRange(huge);
    // 2^64 - 1 is divisible by 3, so the bounds are exact thirds, while the product with 2 on the
    // way there needs more than 64 bits. Nothing is run over this range.
    EXPECT_EQ(rangesByIndex(three), (Ranges{{huge / 3 * 2, huge}, {huge / 3, huge / 3 * 2}, {0, huge / 3}}));
}

TEST_F(JobSystemThreads, EveryIndexIsCoveredOncePerRun) {
    for (int workers : {1, 4, 7}) {
        CountingJobs jobs(1000, workers, manager);
        jobs.Init(-1);
        ASSERT_EQ(jobs.workerCount, workers);
        for (int run = 0; run < 20; ++run) {
            // The range shrinks by 37 a run, from 1000 down to 297, and the set is split anew each
            // time without another Init.
            jobs.SplitRange(1000 - run * 37);
            jobs.RunAll(1, nullptr);
        }
        for (int run = 0; run < 20; ++run) {
            jobs.SplitRange(1000 - run * 37);
            jobs.RunAllWith(&jobs, &CountingJobs::visit, nullptr);
        }
        for (size_t i = 0; i < jobs.hits.size(); ++i) {
            // Index i is reached while 1000 - 37 * run > i, that is in (1000 - i) / 37 runs
            // rounded up, at most 20, and both loops count. Index 999 gets 2 * 1 visits, index 0
            // gets 2 * 20.
            const int runsReaching = 2 * static_cast<int>(std::min<size_t>(20, (1000 - i + 36) / 37));
            ASSERT_EQ(jobs.hits[i].load(), runsReaching) << "index " << i << " with " << workers << " workers";
        }
    }
}

TEST_F(JobSystemThreads, InitWithZeroCreatesNoWorker) {
    CountingJobs jobs(5, 4, manager);
    jobs.Init(0);
    EXPECT_EQ(jobs.workerCount, 0);
    EXPECT_EQ(jobs.workers, nullptr);
    // Splitting and running have to cope with an empty worker list; no index may be visited.
    jobs.SplitRange(5);
    jobs.RunAll(0, nullptr);
    EXPECT_TRUE(jobs.coveredEvenly(0));
}

TEST_F(JobSystemThreads, ReleasingTheProcessManagerReleasesEverySet) {
    ASSERT_TRUE(MTJobs::SetThreadManager(manager));
    CountingJobs jobs(100, 3);
    jobs.Init(-1);
    EXPECT_EQ(jobs.GetManager(), manager);
    EXPECT_EQ(jobs.workerCount, 3);

    MTJobs::ReleaseThreadManager();
    // The release reaches into a set that still exists: its workers are gone and its manager is
    // null, without a call on the set itself.
    EXPECT_EQ(jobs.workerCount, 0);
    EXPECT_EQ(jobs.workers, nullptr);
    EXPECT_EQ(jobs.GetManager(), nullptr);

    plat::DebugOutputCapture debugger;
    // The set can be used again, now with one worker on the calling thread. The first workers
    // never ran, so each index ends at one visit.
    jobs.Init(-1);
    EXPECT_EQ(debugger.text(), kSingleThreadedLines);
    EXPECT_EQ(jobs.workerCount, 1);
    jobs.SplitRange(100);
    jobs.RunAll(0, nullptr);
    EXPECT_TRUE(jobs.coveredEvenly(1));
}

// Each worker meets the others at five barriers a run. A round's counter grows by one per worker,
// and the next run begins after this one has ended, so behind the barrier it must stand at a
// multiple of the four workers: 4, 8, then 12.
class BarrierJobs : public MTJobs {
public:
    using MTJobs::MTJobs;
    void Run(Job*) override {
        for (auto& round : arrived) {
            round++;
            // Nobody passes before every worker of this run has arrived.
            if (Barrier() != 0 || round.load() % workerCount != 0) mismatches++;
        }
    }
    int GetDefaultThreadCount() override { return 4; }

    // One counter for each round, since a fast worker may enter the next round while a slow one is
    // still reading this one.
    std::atomic<int> arrived[5] = {};
    std::atomic<int> mismatches{0};
};

TEST_F(JobSystemThreads, BarrierHoldsEveryWorkerUntilAllArrive) {
    BarrierJobs jobs(manager);
    jobs.Init(-1);
    for (int run = 0; run < 3; ++run) jobs.RunAll(0, nullptr);
    EXPECT_EQ(jobs.mismatches.load(), 0);
}

class TurnJobs : public MTJobs {
public:
    using MTJobs::MTJobs;
    void Run(Job* worker) override {
        // A nonzero result means the turn did not come, so the worker leaves without writing or
        // passing anything on.
        if (worker->WaitForTurn() != 0) return;
        order.push_back(worker->index);  // only the worker whose turn it is writes
        // The next worker waits for this call; it has to come after the write, since order has no
        // lock of its own.
        worker->PassTurn();
    }
    int GetDefaultThreadCount() override { return 5; }

    std::vector<int> order;
};

TEST_F(JobSystemThreads, WorkersTakeTurnsInIndexOrder) {
    TurnJobs jobs(manager);
    jobs.Init(-1);
    jobs.RunAll(0, nullptr);
    jobs.RunAll(0, nullptr);
    // After worker 4 the turn is back at 0, so the second run starts like the first.
    EXPECT_EQ(jobs.order, (std::vector<int>{0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
}

class ServedJobs : public MTJobs {
public:
    using MTJobs::MTJobs;
    void Run(Job* worker) override {
        RequestService(worker, 0);
        RequestService(worker, 1);
    }
    void Serve(Job* worker) override {
        // A plain int is enough because Serve is expected on one thread; offThread shows whether
        // that holds.
        served[static_cast<size_t>(worker->index)]++;
        if (std::this_thread::get_id() != caller) offThread++;
    }
    int GetDefaultThreadCount() override { return 40; }

    // Taken when the set is made, so the set has to be created on the thread that later calls
    // RunAllServed.
    std::thread::id caller = std::this_thread::get_id();
    // One slot for each worker, so the size has to match GetDefaultThreadCount.
    std::vector<int> served = std::vector<int>(40);
    int offThread = 0;
};

TEST_F(JobSystemThreads, ServedWorkersAreServedOnTheCallingThread) {
    ServedJobs jobs(manager);
    jobs.Init(-1);
    ASSERT_EQ(jobs.workerCount, 40);  // more than the 32 bits a mask would hold
    jobs.RunAllServed(0, nullptr);
    jobs.RunAllServed(0, nullptr);
    // A worker calls RequestService twice a run but is served once a run, so two runs leave 2 in
    // each slot.
    EXPECT_EQ(jobs.served, std::vector<int>(40, 2));
    EXPECT_EQ(jobs.offThread, 0);
}

// A worker whose thread lingers before its loop, until the test lets it go.
class LingeringJob : public Job {
public:
    LingeringJob(KUtils::Event& entered, KUtils::Event& release) : entered_(entered), release_(release) {}
    void run(void* data) override {
        // Tells the test that the thread is in here. Until release is set it cannot reach the base
        // loop, so a request to stop goes unanswered.
        entered_.set();
        release_.wait();
        Job::run(data);
    }

private:
    KUtils::Event& entered_;
    KUtils::Event& release_;
};

// The events of a lingering worker, kept apart from its set so that they
// outlive the set.
struct Lingering {
    KUtils::Event entered{false};
    KUtils::Event release{false};
};

class LingeringJobs : public MTJobs {
public:
    LingeringJobs(KUtils::ThreadManager* manager, Lingering& events) : MTJobs(manager), events_(events) {}
    // The set takes ownership of the worker. Its events belong to the caller and have to outlive
    // it.
    Job* CreateWorker() override { return new LingeringJob(events_.entered, events_.release); }
    const char* GetName() override { return "LingeringJobs"; }
    int GetDefaultThreadCount() override { return 1; }

private:
    Lingering& events_;
};

const char kLingeringMessage[] = "#job of LingeringJobs did not exit properly\n";

// Waits up to ten seconds for the debugger output to show the message.
bool awaitDebuggerText(const plat::DebugOutputCapture& debugger, const std::string& message) {
    // The search is repeated after the loop, so a message that arrives during the last sleep still
    // counts.
    for (int wait = 0; wait < 2000 && debugger.text().find(message) == std::string::npos; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return debugger.text().find(message) != std::string::npos;
}

TEST_F(JobSystemThreads, AWorkerIsNotDeletedWhileItsThreadRuns) {
    LogFile log;
    plat::DebugOutputCapture debugger;
    Lingering events;
    LingeringJobs jobs(manager, events);
    jobs.Init(-1);
    // Without this wait the release could stop the worker before it lingers, and the message would
    // never come.
    ASSERT_EQ(events.entered.wait(), KUtils::Event::kSignalled);

    std::atomic<bool> released{false};
    // On a thread of its own, since ReleaseWorkers blocks until the worker has ended and this
    // thread has to let the worker go.
    std::thread releaser([&] {
        jobs.ReleaseWorkers();
        released = true;
    });
    EXPECT_TRUE(awaitDebuggerText(debugger, kLingeringMessage));
    EXPECT_FALSE(released.load());  // still waiting for the thread

    events.release.set();
    releaser.join();
    EXPECT_TRUE(released.load());
    EXPECT_EQ(jobs.workerCount, 0);
    EXPECT_EQ(log.contents(), "job of LingeringJobs did not exit properly\r\n");
}

// Its workers would use its own members, so its destructor releases them
// before those go.
class SelfReleasingLingeringJobs : public LingeringJobs {
public:
    using LingeringJobs::LingeringJobs;
    ~SelfReleasingLingeringJobs() override { ReleaseWorkers(); }
};

// The owner destroys a set while the release of the process-wide manager
// stops its worker: the destruction waits, since the release still uses the
// worker it would delete, whether the base or the job class releases them.
TEST_F(JobSystemThreads, ASetOutlivesAReleaseOfItsWorkers) {
    const std::pair<const char*, std::function<MTJobs*(Lingering&)>> kinds[] = {
        {"released by the base", [](Lingering& events) { return new LingeringJobs(nullptr, events); }},
        {"released by its class", [](Lingering& events) { return new SelfReleasingLingeringJobs(nullptr, events); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        LogFile log;
        plat::DebugOutputCapture debugger;
        // Made before the set and gone only after both threads are joined, so the worker's
        // references stay valid.
        Lingering events;
        ASSERT_TRUE(MTJobs::SetThreadManager(manager));
        MTJobs* jobs = make(events);
        jobs->Init(-1);
        ASSERT_EQ(jobs->GetManager(), manager);
        ASSERT_EQ(events.entered.wait(), KUtils::Event::kSignalled);

        std::thread releaser([] { MTJobs::ReleaseThreadManager(); });
        EXPECT_TRUE(awaitDebuggerText(debugger, kLingeringMessage));  // the release waits for the worker
        std::atomic<bool> destroyed{false};
        std::thread owner([&] {
            delete jobs;
            destroyed = true;
        });
        // Time for the owner to get into the destructor; a destructor that did not wait would be
        // through by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(destroyed.load());

        events.release.set();
        releaser.join();
        owner.join();
        EXPECT_TRUE(destroyed.load());
        EXPECT_EQ(MTJobs::GetThreadManager(), nullptr);
    }
}

class SelfReleasingJobs : public CountingJobs {
public:
    using CountingJobs::CountingJobs;
    // Runs while the counters of CountingJobs still exist. Left to the base destructor, the
    // release would come after they are gone.
    ~SelfReleasingJobs() override { ReleaseWorkers(); }
};

// Sets with running workers, each destroyed on a thread of its own at the
// moment the manager is released, round after round: every worker is stopped
// and deleted once.
TEST_F(JobSystemThreads, SetsDestroyedOnManyThreadsDuringARelease) {
    constexpr int kSets = 8;
    const int32_t before = MTJobs::RegisteredCount();
    for (int round = 0; round < 25; ++round) {
        ASSERT_TRUE(MTJobs::SetThreadManager(manager));
        std::vector<std::unique_ptr<MTJobs>> sets;
        for (int k = 0; k < kSets; ++k) {
            // Odd sets release their workers in their own destructor, even ones in the base, so
            // both paths meet the release.
            auto* jobs = k % 2 ? new SelfReleasingJobs(64, 2) : new CountingJobs(64, 2);
            jobs->Init(-1);
            ASSERT_EQ(jobs->workerCount, 2);
            jobs->SplitRange(64);
            jobs->RunAll(0, nullptr);
            sets.emplace_back(jobs);
        }
        std::vector<std::thread> owners;
        // release() hands the raw pointer to the thread, which leaves a single owner for each
        // delete.
        for (auto& set : sets) owners.emplace_back([jobs = set.release()] { delete jobs; });
        // Runs against the eight destructors just started; either side may get to a set first.
        MTJobs::ReleaseThreadManager();
        for (std::thread& owner : owners) owner.join();
        EXPECT_EQ(MTJobs::GetThreadManager(), nullptr);
        EXPECT_EQ(MTJobs::RegisteredCount(), before);
    }
}

// Job sets made and destroyed on other threads while the manager is handed
// over and released again and again, for a fifth of a second.
TEST_F(JobSystemThreads, ReleasingTheManagerWhileSetsComeAndGo) {
    const int32_t before = MTJobs::RegisteredCount();
    std::atomic<bool> stop{false};
    std::vector<std::thread> owners;
    for (int t = 0; t < 4; ++t) {
        owners.emplace_back([&stop] {
            while (!stop.load()) {
                // These sets never call Init and have no workers, so the contention is between
                // registering sets and handing the manager over.
                CountingJobs outer(1);
                CountingJobs inner(1);
            }
        });
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    int releases = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Each handover is matched by one release, so the next one finds the place free and must
        // succeed.
        EXPECT_TRUE(MTJobs::SetThreadManager(manager));
        MTJobs::ReleaseThreadManager();
        ++releases;
    }
    stop = true;
    for (std::thread& owner : owners) owner.join();
    EXPECT_GT(releases, 0);
    EXPECT_EQ(MTJobs::GetThreadManager(), nullptr);
    EXPECT_EQ(MTJobs::RegisteredCount(), before);
}

}  // namespace
}  // namespace jobs_test
