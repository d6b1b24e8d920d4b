#pragma once

#include <cstdint>

#include "utility/event.h"
#include "utility/thread_pool.h"

class Job;

class MTBase {};

// A job set: splits an index range over its workers and runs a job class's
// work (Run) on each worker's sub-range. With a thread manager every worker
// occupies one pool thread for the life of the set and waits there for work;
// without one the set has a single worker that runs on the calling thread.
//
// Runs, Init, SplitRange and destruction belong to the thread that owns the
// set. Workers run Run, the RunAllWith callback and RequestService. Shared
// words (turn, requests, barrierCounter, doneCount, progress) are reached
// through atomic builtins only; a job class that reports progress while it
// runs stores it with __atomic_store_n.
class MTJobs : public MTBase {
public:
    using Callback = void (*)(void* context, Job* worker);

    explicit MTJobs(KUtils::ThreadManager* manager = nullptr);
    virtual ~MTJobs();
    MTJobs(const MTJobs&) = delete;
    MTJobs& operator=(const MTJobs&) = delete;

    // The work of one worker on [worker->first, worker->first + worker->count).
    virtual void Run(Job* worker);
    virtual const char* GetName();
    // The sink's abort query while a run has a sink, else 0.
    virtual int CheckAbort();
    virtual Job* CreateWorker();
    // The share of a served worker's work that runs on the calling thread.
    virtual void Serve(Job* worker);
    virtual int GetDefaultThreadCount();

    // Creates the workers once (-1: the default count). Without a thread
    // manager, of its own or the process-wide one, it creates one worker and
    // says so on the debugger output. When the manager cannot start a
    // worker's thread, the set falls back to that single-threaded mode.
    void Init(int count);
    // Worker k of N gets [(N-1-k)·n / N, (N-k)·n / N): the newest worker the
    // start, worker 0 the end. Ranges may be empty when n < N.
    void SplitRange(uint64_t n);
    // Runs Run on every worker with param and returns when all have finished.
    void RunAll(int param, KUtils::ProgressSink* progressSink);
    // The same with callback(context, worker) in place of Run; params stay.
    // context must not be null.
    void RunAllWith(void* workContext, Callback workCallback, KUtils::ProgressSink* progressSink);
    // Runs every worker in served mode: a worker may call RequestService to
    // have Serve run for it on the calling thread.
    void RunAllServed(int param, KUtils::ProgressSink* progressSink);
    // Waits for every worker's done event; only after a start with a thread manager.
    void WaitAll();
    // Meeting point of all workers inside their work; 1 when an abort was requested.
    int Barrier();
    // Called by a worker in served mode: finished 0 waits until Serve ran for
    // it. Nonzero announces the end of the worker's work, which counts as done
    // once the work has returned. Without a thread manager both run Serve.
    void RequestService(Job* worker, int finished);
    KUtils::ThreadManager* GetManager() const { return threadManager; }
    // Stops and deletes the workers; the next Init creates them again. A
    // release of the process-wide manager that is releasing them meanwhile
    // is waited for.
    void ReleaseWorkers();

    // The process-wide thread manager that Init takes when a set has none.
    // The first manager given is kept; every call counts a user. Returns
    // whether the kept manager is the one given.
    static bool SetThreadManager(KUtils::ThreadManager* manager);
    static KUtils::ThreadManager* GetThreadManager();
    // Drops one user; the last one clears the manager and releases the workers
    // of every job set. Sets may be made and destroyed on other threads
    // meanwhile (a destruction waits while its set's workers are released);
    // none may be running.
    static void ReleaseThreadManager();
    // The job sets alive in the registry.
    static int32_t RegisteredCount();

    int32_t barrierCounter = 0;
    KUtils::Event* barrierA = nullptr;  // manual-reset
    KUtils::Event* barrierB = nullptr;  // manual-reset
    int64_t progress = 0;
    int32_t workerCount = 0;
    Callback callback = nullptr;
    void* context = nullptr;
    KUtils::ProgressSink* sink = nullptr;
    const char* name = nullptr;
    Job* workers = nullptr;  // newest first
    int32_t turn = 0;
    // Served mode counts with per-worker flags, so it is not limited to 32 workers.
    int32_t requests = 0;   // service requests not yet served
    int32_t doneCount = 0;  // workers whose served work has returned
    KUtils::ThreadManager* threadManager = nullptr;

protected:
    // A set that lives inside a worker of another set: its owner releases it
    // with the worker, so it stays out of the registry.
    struct Embedded {};
    explicit MTJobs(Embedded);

    // Takes the set out of the registry, once a release of the process-wide
    // manager that holds it is over, and then releases its workers. The
    // destructor does so; a job class whose workers use its own members
    // calls it first in its destructor.
    void Retire();

private:
    // The body of RunAll (param given, no callback) and RunAllWith (a
    // callback, the workers' params left as they are).
    void runEveryWorker(const int* param, void* workContext, Callback workCallback, KUtils::ProgressSink* progressSink);
    void createBarriers();
    void closeBarriers();
    void createWorkers(int count);
    void announceSingleThreaded();
    void waitForWorker(Job* worker);
    void unregister();
    void claimRelease();
    // Claims a set that ReleaseThreadManager found in the registry; false
    // when it has left the registry meanwhile.
    static bool claimRegisteredRelease(MTJobs* set);
    void endRelease();
    // Stops and deletes the workers of a claimed set.
    void deleteWorkers();

    bool registered = true;
    bool releasing = false;  // claimed for a release; guarded by the registry's lock
};

// One worker of a job set; when the set has a thread manager, a procedure
// that runs on a pool thread until the set releases it.
class Job : public KUtils::ThreadProcedure {
public:
    Job();
    // Deletes the rest of the list first, then stops the worker: one whose
    // thread is slow to leave is waited for, since that thread still uses it.
    virtual ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // The thread loop: polls the start event every millisecond, runs the work,
    // and ends once the quit event is set.
    void run(void* data) override;
    const char* getName() override;

    // Waits until the set's turn is this worker's index; 1 when told to quit
    // or to abort first.
    int WaitForTurn();
    // Gives the turn to the next index, after the last back to 0.
    void PassTurn();
    // Ends the thread loop of a started worker and waits for it, logging when
    // that takes more than 100 ms. Nothing happens for a worker not started.
    void Stop();

    int64_t first = 0;
    int64_t count = 1;
    int32_t param = 0;
    int32_t index = 0;
    MTJobs* owner = nullptr;
    Job* next = nullptr;
    bool served = false;
    KUtils::Event* start = nullptr;   // auto-reset: run the work
    KUtils::Event* done = nullptr;    // auto-reset: the work has finished
    KUtils::Event* quit = nullptr;    // auto-reset: leave the thread loop
    KUtils::Event* exited = nullptr;  // auto-reset: the thread loop has ended
    int32_t serviceRequested = 0;
    bool running = false;  // runs on a pool thread

private:
    void work();
    void closeEvents();
};
