#include "cacheloader/jobs.h"

#include <condition_variable>
#include <mutex>
#include <vector>

#include "cacheloader/log_message.h"
#include "utility/array.h"
#include "utility/debug.h"

using KUtils::Event;

namespace {

constexpr uint32_t kWorkerPollMs = 1;
constexpr uint32_t kProgressSliceMs = 10;
constexpr uint32_t kExitGraceMs = 100;
constexpr int kRegistryStep = 100;

// Job sets are created lazily by decoders on any host thread, so the registry
// and the process-wide manager are guarded.
std::mutex registryLock;
PArray<MTJobs*>* registry = nullptr;
KUtils::ThreadManager* sharedManager = nullptr;
int32_t managerUsers = 0;
// Told when a set's release ends (MTJobs::releasing, guarded by registryLock).
std::condition_variable releaseEnded;

int32_t loadWord(const int32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
void storeWord(int32_t* word, int32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

void spinPause() { __builtin_ia32_pause(); }

void registerSet(MTJobs* set) {
    std::lock_guard<std::mutex> hold(registryLock);
    if (!registry) registry = new PArray<MTJobs*>(kRegistryStep);
    registry->append(set);
}

bool isRegistered(MTJobs* set) {
    if (!registry) return false;
    for (MTJobs* member : *registry) {
        if (member == set) return true;
    }
    return false;
}

}  // namespace

// --- MTJobs -------------------------------------------------------------------

MTJobs::MTJobs(KUtils::ThreadManager* manager) : threadManager(manager) {
    createBarriers();
    try {
        registerSet(this);
    } catch (...) {
        closeBarriers();
        throw;
    }
}

MTJobs::MTJobs(Embedded) : registered(false) { createBarriers(); }

// A set is made where memory may run out: nothing it took is kept when that happens.
void MTJobs::createBarriers() {
    try {
        KUtils::createEvent(barrierA, true);
        KUtils::createEvent(barrierB, true);
    } catch (...) {
        closeBarriers();
        throw;
    }
}

void MTJobs::closeBarriers() {
    KUtils::closeEvent(barrierB);
    KUtils::closeEvent(barrierA);
}

MTJobs::~MTJobs() {
    Retire();
    closeBarriers();
}

void MTJobs::Retire() {
    // Out of the registry first, once a release of the process-wide manager
    // that holds the set is over, so that none reaches workers deleted here.
    if (registered) {
        unregister();
        registered = false;
    }
    ReleaseWorkers();
}

// A set's workers are released in one place, by the one thread that has
// claimed the set; a claim waits for the one before it to end.
void MTJobs::claimRelease() {
    std::unique_lock<std::mutex> hold(registryLock);
    releaseEnded.wait(hold, [this] { return !releasing; });
    releasing = true;
}

bool MTJobs::claimRegisteredRelease(MTJobs* set) {
    std::unique_lock<std::mutex> hold(registryLock);
    // Once out of the registry the set may be gone: nothing of it is read then.
    releaseEnded.wait(hold, [set] { return !isRegistered(set) || !set->releasing; });
    if (!isRegistered(set)) return false;
    set->releasing = true;
    return true;
}

void MTJobs::endRelease() {
    {
        std::lock_guard<std::mutex> hold(registryLock);
        releasing = false;
    }
    releaseEnded.notify_all();
}

void MTJobs::unregister() {
    std::unique_lock<std::mutex> hold(registryLock);
    releaseEnded.wait(hold, [this] { return !releasing; });
    if (!registry) return;
    const int count = registry->getCount();
    for (int i = 0; i < count; ++i) {
        if ((*registry)[i] != this) continue;
        (*registry)[i] = (*registry)[count - 1];
        registry->resize(count - 1);
        break;
    }
    if (registry->getCount() == 0) {
        delete registry;
        registry = nullptr;
    }
}

void MTJobs::Run(Job*) {}

const char* MTJobs::GetName() { return "MTJob"; }

int MTJobs::CheckAbort() { return sink ? sink->checkAbort() : 0; }

Job* MTJobs::CreateWorker() { return new Job(); }

void MTJobs::Serve(Job*) {}

int MTJobs::GetDefaultThreadCount() { return KUtils::getDefaultThreadCount(); }

void MTJobs::Init(int count) {
    if (workers) return;
    if (!threadManager) threadManager = GetThreadManager();
    name = GetName();
    if (threadManager) {
        threadManager->setLowPriority(1);
        if (count == -1) count = GetDefaultThreadCount();
    } else {
        announceSingleThreaded();
        count = 1;
    }
    createWorkers(count);
}

void MTJobs::announceSingleThreaded() {
    KUtils::debugPrintf("Using MTJobs without thread manager. The code will run in single threaded mode\n");
    KUtils::debugPrintf("Please check the %s implementation.\n", name);
}

void MTJobs::createWorkers(int count) {
    // Counted as they come, so that a worker that could not be made is not counted.
    workerCount = 0;
    for (int i = 0; i < count; ++i) {
        Job* worker = CreateWorker();
        worker->owner = this;
        worker->index = i;
        if (threadManager && threadManager->runAsync(worker, nullptr) != 0) {
            worker->owner = nullptr;  // it never ran: nothing to wait for
            delete worker;
            ReleaseWorkers();
            announceSingleThreaded();
            createWorkers(1);
            return;
        }
        worker->running = threadManager != nullptr;
        worker->next = workers;
        workers = worker;
        ++workerCount;
    }
}

void MTJobs::SplitRange(uint64_t n) {
    uint64_t begin = 0;
    int64_t position = 1;
    for (Job* worker = workers; worker; worker = worker->next, ++position) {
        const uint64_t end = position >= workerCount ? n
                                                     : static_cast<uint64_t>(static_cast<unsigned __int128>(position) *
                                                                             n / static_cast<unsigned>(workerCount));
        worker->first = static_cast<int64_t>(begin);
        worker->count = static_cast<int64_t>(end - begin);
        begin = end;
    }
}

void MTJobs::RunAll(int param, KUtils::ProgressSink* progressSink) {
    runEveryWorker(&param, nullptr, nullptr, progressSink);
}

void MTJobs::RunAllWith(void* workContext, Callback workCallback, KUtils::ProgressSink* progressSink) {
    runEveryWorker(nullptr, workContext, workCallback, progressSink);
}

void MTJobs::runEveryWorker(const int* param, void* workContext, Callback workCallback,
                            KUtils::ProgressSink* progressSink) {
    sink = progressSink;
    storeWord(&turn, 0);
    __atomic_store_n(&progress, 0, __ATOMIC_RELEASE);
    callback = workCallback;
    context = workContext;
    for (Job* worker = workers; worker; worker = worker->next) {
        if (param) worker->param = *param;
        worker->served = false;
        if (threadManager) {
            worker->done->reset();
            worker->start->set();
        } else if (callback) {
            callback(context, worker);
        } else {
            Run(worker);
        }
    }
    if (threadManager) WaitAll();
}

void MTJobs::RunAllServed(int param, KUtils::ProgressSink* progressSink) {
    sink = progressSink;
    storeWord(&turn, 0);
    storeWord(&requests, 0);
    storeWord(&doneCount, 0);
    __atomic_store_n(&progress, 0, __ATOMIC_RELEASE);
    callback = nullptr;
    context = nullptr;
    for (Job* worker = workers; worker; worker = worker->next) {
        worker->param = param;
        worker->served = true;
        storeWord(&worker->serviceRequested, 0);
        if (threadManager) {
            worker->start->set();
        } else {
            Run(worker);
            Serve(worker);
        }
    }
    if (!threadManager) return;
    while (loadWord(&doneCount) != workerCount) {
        if (loadWord(&requests) > 0) {
            for (Job* worker = workers; worker; worker = worker->next) {
                if (__atomic_exchange_n(&worker->serviceRequested, 0, __ATOMIC_ACQ_REL) == 0) continue;
                Serve(worker);
                __atomic_sub_fetch(&requests, 1, __ATOMIC_ACQ_REL);
                worker->start->set();
            }
        }
        spinPause();
    }
}

void MTJobs::RequestService(Job* worker, int finished) {
    if (!threadManager) {
        Serve(worker);
        return;
    }
    // A worker is reported done when its work returns, not before: the next
    // run may only change its fields once it no longer reads them.
    if (finished) return;
    worker->start->reset();
    storeWord(&worker->serviceRequested, 1);
    __atomic_add_fetch(&requests, 1, __ATOMIC_ACQ_REL);
    worker->start->wait();
}

void MTJobs::WaitAll() {
    for (Job* worker = workers; worker; worker = worker->next) waitForWorker(worker);
}

void MTJobs::waitForWorker(Job* worker) {
    while (worker->done->wait(kProgressSliceMs) != Event::kSignalled) {
        if (!sink) continue;
        sink->setProgress(__atomic_load_n(&progress, __ATOMIC_ACQUIRE));
        sink->pumpMessages();
    }
}

int MTJobs::Barrier() {
    if (CheckAbort()) return 1;
    if (__atomic_add_fetch(&barrierCounter, 1, __ATOMIC_ACQ_REL) == workerCount) {
        barrierB->reset();
        barrierA->set();
    }
    if (CheckAbort()) return 1;
    barrierA->wait();
    if (CheckAbort()) return 1;
    if (__atomic_sub_fetch(&barrierCounter, 1, __ATOMIC_ACQ_REL) == 0) {
        barrierA->reset();
        barrierB->set();
    }
    if (CheckAbort()) return 1;
    barrierB->wait();
    return CheckAbort() ? 1 : 0;
}

void MTJobs::ReleaseWorkers() {
    claimRelease();
    deleteWorkers();
    endRelease();
}

void MTJobs::deleteWorkers() {
    // Every thread leaves before any worker is destroyed, so no thread still
    // runs code of an object whose destruction has begun.
    for (Job* worker = workers; worker; worker = worker->next) worker->Stop();
    delete workers;
    workers = nullptr;
    workerCount = 0;
    threadManager = nullptr;
}

bool MTJobs::SetThreadManager(KUtils::ThreadManager* manager) {
    std::lock_guard<std::mutex> hold(registryLock);
    ++managerUsers;
    if (!sharedManager) sharedManager = manager;
    return sharedManager == manager;
}

KUtils::ThreadManager* MTJobs::GetThreadManager() {
    std::lock_guard<std::mutex> hold(registryLock);
    return sharedManager;
}

void MTJobs::ReleaseThreadManager() {
    // Released outside the lock: a worker's destruction may destroy job sets,
    // which leave the registry under the lock and reorder it.
    std::vector<MTJobs*> sets;
    {
        std::lock_guard<std::mutex> hold(registryLock);
        if (managerUsers <= 0) return;
        if (--managerUsers > 0) return;
        sharedManager = nullptr;
        if (!registry) return;
        sets.assign(registry->begin(), registry->end());
    }
    for (MTJobs* set : sets) {
        if (!claimRegisteredRelease(set)) continue;
        set->deleteWorkers();
        set->endRelease();
    }
}

int32_t MTJobs::RegisteredCount() {
    std::lock_guard<std::mutex> hold(registryLock);
    return registry ? registry->getCount() : 0;
}

// --- Job ----------------------------------------------------------------------

Job::Job() {
    try {
        KUtils::createEvent(start, false);
        KUtils::createEvent(done, false);
        KUtils::createEvent(quit, false);
        KUtils::createEvent(exited, false);
    } catch (...) {
        closeEvents();
        throw;
    }
}

Job::~Job() {
    delete next;
    Stop();
    closeEvents();
}

void Job::closeEvents() {
    KUtils::closeEvent(exited);
    KUtils::closeEvent(quit);
    KUtils::closeEvent(done);
    KUtils::closeEvent(start);
}

// The name Init took from GetName: the owner's table may be changing while the
// set is destroyed, but the name stays.
const char* Job::getName() { return owner ? owner->name : "MTJobWithoutOwner"; }

void Job::run(void*) {
    do {
        if (start->wait(kWorkerPollMs) == Event::kSignalled) work();
    } while (quit->wait(0) != Event::kSignalled);
    exited->set();
}

void Job::work() {
    const bool servedRun = served;  // read while the caller waits for this run
    if (owner) {
        if (owner->context) {
            owner->callback(owner->context, this);
        } else {
            owner->Run(this);
        }
    }
    if (!servedRun) {
        done->set();
    } else if (owner) {
        if (owner->threadManager) {
            __atomic_add_fetch(&owner->doneCount, 1, __ATOMIC_ACQ_REL);
        } else {
            owner->Serve(this);
        }
    }
}

int Job::WaitForTurn() {
    if (!owner) return 0;
    while (loadWord(&owner->turn) != index) {
        if (quit->wait(0) == Event::kSignalled) {
            quit->set();  // the thread loop must still see it
            return 1;
        }
        if (owner->CheckAbort()) return 1;
        spinPause();
    }
    return 0;
}

void Job::Stop() {
    if (!running) return;
    running = false;
    quit->set();
    if (exited->wait(kExitGraceMs) == Event::kSignalled) return;
    LogMessage("#job of %s did not exit properly\n", owner ? owner->name : "MTJobWithoutOwner");
    exited->wait();
}

void Job::PassTurn() {
    if (!owner) return;
    if (__atomic_add_fetch(&owner->turn, 1, __ATOMIC_ACQ_REL) == owner->workerCount) storeWord(&owner->turn, 0);
}
