// A shared library that starts a worker pool when it is loaded, hands it work
// at once and stops it when it is unloaded, as the cache loader does.

#include "utility/thread_pool.h"

namespace {

class CountingProcedure : public KUtils::ThreadProcedure {
public:
    void run(void* data) override { __atomic_add_fetch(static_cast<int*>(data), 1, __ATOMIC_ACQ_REL); }
    const char* getName() override { return "pool-plugin-job"; }
};

constexpr int kJobs = 100;

KUtils::ThreadManager* pool = nullptr;
CountingProcedure procedure;
int jobsRun = 0;
int jobsStarted = 0;

__attribute__((constructor)) void startPool() {
    pool = KUtils::createThreadManager();
    if (!pool) return;
    for (int job = 0; job < kJobs; ++job) {
        if (pool->runAsync(&procedure, &jobsRun) == 0) ++jobsStarted;
    }
}

__attribute__((destructor)) void stopPool() { KUtils::deleteThreadManager(pool); }

}  // namespace

// The jobs started at load and, of those, the ones that have run so far.
extern "C" __attribute__((visibility("default"))) int poolPluginJobs(int* started) {
    *started = jobsStarted;
    return __atomic_load_n(&jobsRun, __ATOMIC_ACQUIRE);
}
