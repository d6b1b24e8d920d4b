#pragma once

#include <cstdint>

#include "platform/threads.h"
#include "utility/array.h"
#include "utility/critical_section.h"
#include "utility/event.h"
#include "utility/sequence.h"
#include "utility/text.h"

namespace KUtils {

// A procedure run once on a pool thread.
class ThreadProcedure {
public:
    virtual void run(void* data) = 0;
    // The thread's name while the procedure runs; null keeps the thread's name.
    virtual const char* getName() { return nullptr; }

protected:
    ~ThreadProcedure() = default;
};

// A job split into parts, one per worker. The shared words are plain int32s
// that both sides reach only through atomic builtins (see loadShared/storeShared).
class MultiThreaded {
public:
    // Runs part threadIndex of threadCount. A nonzero value at abortFlag asks
    // the part to stop; progress is this part's own counter.
    virtual void run(int32_t* abortFlag, int32_t* progress, int32_t threadIndex, int32_t threadCount) = 0;
    virtual const char* getName() { return nullptr; }

    int32_t progress = 0;
    int32_t abortCode = 0;

protected:
    ~MultiThreaded() = default;
};

inline int32_t loadShared(const int32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
inline void storeShared(int32_t* word, int32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// What the caller of ThreadManager::run may pass to follow and steer a split job.
class ProgressSink {
public:
    virtual void setProgress(int64_t sum) = 0;
    // Nonzero aborts the job with that code.
    virtual int32_t checkAbort() = 0;
    // Whether the calling thread runs a window's event loop that must be kept going.
    virtual bool hasWindow() = 0;
    virtual void pumpMessages() = 0;
    virtual void message(int level, int timeoutMs, const char* format, ...) KUTILS_PRINTF(4, 5) = 0;
    virtual void beginWork() = 0;
    virtual void endWork() = 0;

protected:
    ~ProgressSink() = default;
};

// The worker-thread pool. Managers are destroyed through deleteThreadManager.
class ThreadManager {
public:
    // Ends every worker. A worker that has not ended 2000 ms after being told
    // is abandoned: it keeps running and frees its own record when it ends.
    virtual void terminateAll(bool force) = 0;
    // Runs part 0..threadCount-1 of job on as many distinct workers (0: the
    // default count) and waits for all of them. Returns the job's abort code,
    // or kWorkerStartFailed when a worker thread could not be started.
    virtual int32_t run(int32_t threadCount, MultiThreaded& job, ProgressSink* sink, int32_t reportProgress) = 0;
    // Work handed out later runs below normal priority when flag is nonzero.
    virtual void setLowPriority(int32_t flag) = 0;
    // Starts procedure->run(data) on a free worker and returns at once: 0 when
    // it will run, kWorkerStartFailed when no worker thread could be started.
    virtual int32_t runAsync(ThreadProcedure* procedure, void* data) = 0;
    virtual void setStackSize(int32_t bytes) = 0;
    // The part index of the calling worker; -1 on a thread that is not one of this manager's.
    virtual int32_t getThreadIndex() = 0;

    static constexpr int32_t kWorkerStartFailed = -1;

protected:
    ~ThreadManager() = default;
};

struct NumaNodeEntry {
    uint16_t group = 0;
    uint64_t mask = 0;
    int32_t cumulative = 0;  // processors of this and every earlier node
};

struct PoolWorker;

// The count of one split job's running parts and the event that tells its run they are done.
struct CompletionRecord {
    CompletionRecord() = default;
    CompletionRecord(const CompletionRecord&) = delete;
    CompletionRecord& operator=(const CompletionRecord&) = delete;
    ~CompletionRecord() { closeEvent(event); }

    int32_t counter = 0;
    Event* event = nullptr;  // manual-reset, created on first use
    int32_t inUse = 0;
};

class WinThreadManager final : public ThreadManager {
public:
    // threads: where workers are started and placed (the machine's own unless a test injects one).
    explicit WinThreadManager(plat::Threads& threads);
    WinThreadManager();
    ~WinThreadManager();
    WinThreadManager(const WinThreadManager&) = delete;
    WinThreadManager& operator=(const WinThreadManager&) = delete;

    void terminateAll(bool force) override;
    int32_t run(int32_t threadCount, MultiThreaded& job, ProgressSink* sink, int32_t reportProgress) override;
    void setLowPriority(int32_t flag) override { storeShared(&lowPriority, flag); }
    int32_t runAsync(ThreadProcedure* procedure, void* data) override;
    void setStackSize(int32_t bytes) override { storeShared(&stackSize, bytes); }
    int32_t getThreadIndex() override;

    // The NUMA layout in node order; the number of nodes, with the nodes that
    // have processors and all their processors in the two counts.
    int readNumaLayout(PArray<NumaNodeEntry>& nodes, int& nodesWithProcessors, int& processors);

private:
    static void* workerMain(void* argument);
    // An idle worker claimed for new work, or a new one; null when no thread could be started.
    PoolWorker* getWorker(ProgressSink* sink);
    CompletionRecord* acquireCompletion(int32_t threadCount);
    // Counts finished (or never started) parts down and signals the run at zero.
    void countDown(CompletionRecord* completion, int32_t parts);

    plat::Threads& threads;
    bool useAffinity;
    Sequence<PoolWorker*> workers{10};
    Sequence<CompletionRecord> completions{10};
    CriticalSection managerLock;
    // Set by job sets on several threads at once: atomic builtins only.
    int32_t lowPriority = 0;
    int32_t stackSize = 0;
    // Workers that did not end when told; they are joined or let go with the manager.
    PArray<plat::ThreadHandle> abandonedThreads{10};
};

ThreadManager* createThreadManager();
void deleteThreadManager(ThreadManager* manager);

// The worker count used for run(0, ...), computed once at start-up by defaultThreadCount.
int32_t getDefaultThreadCount();
// KAVO_NUM_THREADS when it reads as a number above 0; else, with
// KAVO_USE_THREAD_AFFINITY nonzero, the processors of all NUMA nodes; else the
// processor count.
int32_t defaultThreadCount(plat::Threads& threads);

// Names the calling thread for debuggers and process listings.
void setThreadName(const char* name);

}  // namespace KUtils
