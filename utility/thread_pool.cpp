#include "utility/thread_pool.h"

#include <chrono>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "utility/debug.h"
#include "utility/memory.h"

namespace KUtils {

namespace {

enum PoolCommand : int32_t { kRunJobPart = 4096, kTerminate = 4097, kRunProcedure = 4098 };

enum WorkerState : int32_t { kIdle = 0, kBusy = 1, kTerminated = 2, kWaiting = 3, kStarting = 4 };

constexpr uint32_t kWaitSliceMs = 200;
constexpr int64_t kTerminateTimeoutMs = 2000;

int32_t loadState(const int32_t* state) { return __atomic_load_n(state, __ATOMIC_ACQUIRE); }
void exchangeState(int32_t* state, int32_t value) { __atomic_exchange_n(state, value, __ATOMIC_ACQ_REL); }

int64_t monotonicMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Reads an environment variable the way atoi does: "4x" is 4, "abc" is 0.
int environmentNumber(const char* name) {
    std::string text;
    return plat::getEnvironmentVariable(name, text) == 0 ? std::atoi(text.c_str()) : 0;
}

}  // namespace

struct CommandNode {
    int32_t command;
    CommandNode* next;
};

// One worker thread's record, shared by the manager's list and the thread: the
// one that drops the last reference destroys it.
struct alignas(128) PoolWorker {
    explicit PoolWorker(WinThreadManager* owner) : manager(owner) { queueLock.initSpin(); }
    PoolWorker(const PoolWorker&) = delete;
    PoolWorker& operator=(const PoolWorker&) = delete;
    ~PoolWorker() { queueLock.destroy(); }

    void post(int32_t command) {
        queueLock.lock();
        CommandNode* node = freeList;
        if (node) {
            freeList = node->next;
        } else {
            node = nodeStore.add();
        }
        node->command = command;
        node->next = nullptr;
        if (tail) {
            tail->next = node;
        } else {
            head = node;
        }
        tail = node;
        ++queued;
        queueLock.unlock();
        event.set();
    }

    // The next command, or 0 when the queue is empty (the event is then reset
    // under the lock, so a command queued after this check still wakes the thread).
    int32_t take() {
        queueLock.lock();
        CommandNode* node = head;
        int32_t command = 0;
        if (node) {
            head = node->next;
            if (!head) tail = nullptr;
            node->next = freeList;
            freeList = node;
            command = node->command;
            --queued;
        } else {
            event.reset();
        }
        queueLock.unlock();
        return command;
    }

    void release() {
        if (__atomic_sub_fetch(&refCount, 1, __ATOMIC_ACQ_REL) == 0) {
            this->~PoolWorker();
            alignedFree(this);
        }
    }

    MultiThreaded* job = nullptr;
    int32_t* abortFlag = nullptr;
    int32_t progress = 0;
    int32_t index = 0;
    int32_t state = kIdle;
    plat::ThreadHandle thread = 0;
    CompletionRecord* completion = nullptr;
    int32_t threadCount = 0;
    WinThreadManager* manager;
    ThreadProcedure* procedure = nullptr;
    void* procedureData = nullptr;
    Sequence<CommandNode> nodeStore{100};
    CommandNode* head = nullptr;
    CommandNode* tail = nullptr;
    CommandNode* freeList = nullptr;
    int32_t queued = 0;
    Event event{false};
    CriticalSection queueLock;
    int32_t refCount = 1;
    // The priority the next work asks for, and the one the thread runs at.
    int32_t belowNormal = 0;
    int32_t runningBelowNormal = 0;
};

namespace {

// The worker record of the calling thread; null on threads that are no workers.
thread_local PoolWorker* currentWorker = nullptr;

void applyPriority(PoolWorker& worker) {
    const int32_t wanted = __atomic_load_n(&worker.belowNormal, __ATOMIC_ACQUIRE);
    if (wanted == worker.runningBelowNormal) return;
    plat::setCurrentThreadBelowNormal(wanted != 0);
    worker.runningBelowNormal = wanted;
}

void nameFor(const char* name) {
    if (name) setThreadName(name);
}

}  // namespace

WinThreadManager::WinThreadManager(plat::Threads& threadsFacility)
    : threads(threadsFacility), useAffinity(environmentNumber("KAVO_USE_THREAD_AFFINITY") != 0) {
    managerLock.init();
    debugPrintf("[WinThreadManager] Constructor.\n");
}

WinThreadManager::WinThreadManager() : WinThreadManager(plat::linuxThreads()) {}

WinThreadManager::~WinThreadManager() {
    debugPrintf("[WinThreadManager] Destructor.\n");
    terminateAll(false);
    for (plat::ThreadHandle thread : abandonedThreads) {
#ifdef KUTILS_SHARED_LIBRARY
        // The library's code is about to be unmapped: its threads must be gone first.
        threads.joinThread(thread, nullptr);
#else
        threads.detachThread(thread);
#endif
    }
    completions.clear();
    workers.clear();
    managerLock.destroy();
}

void* WinThreadManager::workerMain(void* argument) {
    auto* worker = static_cast<PoolWorker*>(argument);
    currentWorker = worker;
    exchangeState(&worker->state, kWaiting);
    for (;;) {
        const int32_t command = worker->take();
        if (command == 0) {
            worker->event.wait();
            continue;
        }
        if (command == kTerminate) {
            debugPrintf("[WinThreadManager] Terminating thread %i\n", worker->index);
            exchangeState(&worker->state, kTerminated);
            break;
        }
        if (command == kRunJobPart) {
            exchangeState(&worker->state, kBusy);
            applyPriority(*worker);
            if (loadShared(worker->abortFlag) == 0) {
                nameFor(worker->job->getName());
                try {
                    worker->job->run(worker->abortFlag, &worker->progress, worker->index, worker->threadCount);
                } catch (...) {
                    debugPrintf("[WinThreadManager] A job part ended with an exception\n");
                }
            }
            // The record is read first: an idle worker may be claimed for other work at once. Idle
            // before the count goes down, so the run that waits for it finds the worker reusable.
            CompletionRecord* completion = worker->completion;
            exchangeState(&worker->state, kIdle);
            worker->manager->countDown(completion, 1);
        } else if (command == kRunProcedure) {
            exchangeState(&worker->state, kBusy);
            applyPriority(*worker);
            nameFor(worker->procedure->getName());
            try {
                worker->procedure->run(worker->procedureData);
            } catch (...) {
                debugPrintf("[WinThreadManager] A procedure ended with an exception\n");
            }
            exchangeState(&worker->state, kIdle);
        }
    }
    currentWorker = nullptr;
    worker->release();
    debugPrintf("[WinThreadManager] Thread is terminating\n");
    return nullptr;
}

void WinThreadManager::countDown(CompletionRecord* completion, int32_t parts) {
    // Under the lock, so the record cannot be reused or freed between the count and the signal.
    managerLock.enter();
    if (__atomic_sub_fetch(&completion->counter, parts, __ATOMIC_ACQ_REL) <= 0) completion->event->set();
    managerLock.unlock();
}

PoolWorker* WinThreadManager::getWorker(ProgressSink* sink) {
    managerLock.enter();
    workers.rewind();
    while (PoolWorker** slot = workers.next()) {
        PoolWorker* worker = *slot;
        int32_t idle = kIdle;
        if (__atomic_compare_exchange_n(&worker->state, &idle, kWaiting, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
            managerLock.unlock();
            return worker;
        }
    }
    managerLock.unlock();

    void* memory = alignedAlloc(sizeof(PoolWorker));
    if (!memory) return nullptr;
    auto* worker = new (memory) PoolWorker(this);
    worker->state = kStarting;
    worker->refCount = 2;  // the list's and the thread's, taken before the thread can run
    const int32_t stackBytes = loadShared(&stackSize);
    const int error = threads.startThread(worker->thread, static_cast<size_t>(stackBytes > 0 ? stackBytes : 0),
                                          &WinThreadManager::workerMain, worker);
    if (error != 0) {
        debugPrintf("[WinThreadManager] Could not start a worker thread (%i)\n", error);
        worker->~PoolWorker();
        alignedFree(worker);
        return nullptr;
    }
    managerLock.enter();
    *workers.add() = worker;
    managerLock.unlock();

    if (sink && sink->hasWindow()) {
        while (loadState(&worker->state) == kStarting) {
            sink->pumpMessages();
            sleepMs(1);
        }
    }
    return worker;
}

CompletionRecord* WinThreadManager::acquireCompletion(int32_t threadCount) {
    managerLock.enter();
    completions.rewind();
    CompletionRecord* record = nullptr;
    while (CompletionRecord* candidate = completions.next()) {
        if (candidate->inUse == 0) {
            record = candidate;
            break;
        }
    }
    if (!record) record = completions.add();
    record->inUse = 1;
    if (__atomic_load_n(&record->counter, __ATOMIC_ACQUIRE) <= 0) {
        if (!record->event) createEvent(record->event, true);
        __atomic_exchange_n(&record->counter, threadCount, __ATOMIC_ACQ_REL);
        record->event->reset();
    }
    managerLock.unlock();
    return record;
}

int WinThreadManager::readNumaLayout(PArray<NumaNodeEntry>& nodes, int& nodesWithProcessors, int& processors) {
    nodes.resize(0);
    nodesWithProcessors = 0;
    processors = 0;
    std::vector<plat::NumaNode> layout;
    if (!useAffinity || !threads.numaNodes(layout)) return 0;
    for (const plat::NumaNode& node : layout) {
        NumaNodeEntry* entry = nodes.appendSlot();
        entry->group = node.group;
        entry->mask = node.mask;
        if (node.mask != 0) {
            processors += __builtin_popcountll(node.mask);
            ++nodesWithProcessors;
        }
        entry->cumulative = processors;
    }
    return nodes.getCount();
}

int32_t WinThreadManager::run(int32_t threadCount, MultiThreaded& job, ProgressSink* sink, int32_t reportProgress) {
    if (threadCount <= 0) threadCount = getDefaultThreadCount();
    storeShared(&job.abortCode, 0);
    storeShared(&job.progress, 0);
    if (sink) {
        sink->message(0, 30000, "Setting up %i thread(s)\n", threadCount);
        sink->beginWork();
    }

    PArray<NumaNodeEntry> layout(100);
    int nodesWithProcessors = 0;
    int processors = 0;
    readNumaLayout(layout, nodesWithProcessors, processors);
    CompletionRecord* completion = acquireCompletion(threadCount);
    // Every part's worker is claimed before any part is posted: a worker that
    // finishes early is then never claimed a second time for the same job.
    PArray<PoolWorker*> started(16);
    for (int32_t part = 0; part < threadCount; ++part) {
        PoolWorker* worker = getWorker(sink);
        if (!worker) {
            // The parts that have no thread can never count themselves down.
            int32_t running = 0;
            __atomic_compare_exchange_n(&job.abortCode, &running, kWorkerStartFailed, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE);
            countDown(completion, threadCount - part);
            break;
        }
        started.append(worker);
    }
    int slot = 0;
    int position = 0;
    for (int32_t part = 0; part < started.getCount(); ++part) {
        PoolWorker* worker = started[part];
        worker->job = &job;
        worker->abortFlag = &job.abortCode;
        storeShared(&worker->progress, 0);
        worker->completion = completion;
        worker->threadCount = threadCount;
        worker->index = part;
        __atomic_store_n(&worker->belowNormal, loadShared(&lowPriority) != 0 ? 1 : 0, __ATOMIC_RELEASE);
        if (nodesWithProcessors > 0) {
            while (position < layout.getCount() - 1 && slot >= layout[position].cumulative) ++position;
            threads.pinThread(worker->thread, layout[position].group, layout[position].mask);
            if (++slot >= processors) slot = position = 0;
        }
        worker->post(kRunJobPart);
    }

    while (__atomic_load_n(&completion->counter, __ATOMIC_ACQUIRE) > 0) {
        const bool window = sink && sink->hasWindow();
        completion->event->wait(kWaitSliceMs);
        if (__atomic_load_n(&completion->counter, __ATOMIC_ACQUIRE) <= 0 || !sink) continue;
        if (window) sink->pumpMessages();
        if (reportProgress) {
            int64_t sum = loadShared(&job.progress);
            for (PoolWorker* worker : started) sum += loadShared(&worker->progress);
            sink->setProgress(sum);
        }
        if (const int32_t abort = sink->checkAbort()) storeShared(&job.abortCode, abort);
    }

    managerLock.enter();
    completion->inUse = 0;
    managerLock.unlock();
    if (sink) {
        sink->endWork();
        sink->message(0, 30000, "Threads completed\n");
        if (sink->hasWindow()) sink->pumpMessages();
    }
    return loadShared(&job.abortCode);
}

int32_t WinThreadManager::runAsync(ThreadProcedure* procedure, void* data) {
    PoolWorker* worker = getWorker(nullptr);
    if (!worker) return kWorkerStartFailed;
    worker->procedure = procedure;
    worker->procedureData = data;
    worker->job = nullptr;
    worker->abortFlag = nullptr;
    worker->completion = nullptr;
    storeShared(&worker->progress, 0);
    worker->threadCount = 1;
    worker->index = 0;
    __atomic_store_n(&worker->belowNormal, loadShared(&lowPriority) != 0 ? 1 : 0, __ATOMIC_RELEASE);
    threads.unpinThread(worker->thread);  // undoes the placement of an earlier split job
    worker->post(kRunProcedure);
    return 0;
}

int32_t WinThreadManager::getThreadIndex() {
    PoolWorker* worker = currentWorker;
    return worker && worker->manager == this ? worker->index : -1;
}

void WinThreadManager::terminateAll(bool force) {
    debugPrintf("[WinThreadManager] Terminating %i threads\n", workers.getCount());
    workers.rewind();
    while (PoolWorker** slot = workers.next()) {
        PoolWorker* worker = *slot;
        worker->post(kTerminate);
        debugPrintf("[WinThreadManager] Waiting for KGL thread to finish...\n");
        const int64_t posted = monotonicMs();
        while (loadState(&worker->state) != kTerminated && monotonicMs() - posted < kTerminateTimeoutMs) {
            sleepMs(1);
        }
        if (loadState(&worker->state) == kTerminated) {
            threads.joinThread(worker->thread, nullptr);
        } else {
            // A thread cannot be killed safely: it is left to end on its own and frees its record then.
            debugPrintf("[WinThreadManager] Thread did not terminate for the timeout interval\n");
            abandonedThreads.append(worker->thread);
        }
        worker->release();
    }
    (void)force;  // without window messages to pump, forcing changes nothing here
    workers.clear();
    completions.clear();
    debugPrintf("[WinThreadManager] All threads terminated\n");
}

ThreadManager* createThreadManager() { return new (std::nothrow) WinThreadManager(); }

void deleteThreadManager(ThreadManager* manager) { delete static_cast<WinThreadManager*>(manager); }

int32_t defaultThreadCount(plat::Threads& threads) {
    const int requested = environmentNumber("KAVO_NUM_THREADS");
    if (requested > 0) return requested;
    std::vector<plat::NumaNode> nodes;
    if (environmentNumber("KAVO_USE_THREAD_AFFINITY") != 0 && threads.numaNodes(nodes)) {
        int processors = 0;
        for (const plat::NumaNode& node : nodes) processors += __builtin_popcountll(node.mask);
        if (processors > 0) return processors;
    }
    return threads.processorCount();
}

namespace {
const int32_t startupThreadCount = defaultThreadCount(plat::linuxThreads());
}  // namespace

int32_t getDefaultThreadCount() { return startupThreadCount; }

void setThreadName(const char* name) { plat::nameCurrentThread(name); }

}  // namespace KUtils
