#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace plat {

// A thread started by Threads::startThread, until it is joined or detached.
using ThreadHandle = uintptr_t;

// The processors of one NUMA node within one processor group. Linux has no
// processor groups; they are emulated as slices of 64 processors (group g holds
// processors 64g to 64g + 63, bit i of a mask standing for processor 64g + i),
// and a node spanning slices has one record per slice, as Windows reports a
// node that spans groups.
struct NumaNode {
    uint16_t group = 0;
    uint64_t mask = 0;
};

// The threads facility of the worker pool: starting threads, placing them on
// processors and telling the machine's layout. Tests replace it to inject
// failures and to watch the placement.
class Threads {
public:
    virtual ~Threads() = default;

    // Starts routine(argument) on a new joinable thread with the given stack
    // size (0: the system's default). 0, or the errno of the failure. A
    // fault plan's "threads" facility can refuse it ("pthread_create").
    virtual int startThread(ThreadHandle& thread, size_t stackSize, void* (*routine)(void*), void* argument);
    // Waits for a started thread to end and releases it; result, when given,
    // receives the routine's value. 0, or the errno of the failure.
    virtual int joinThread(ThreadHandle thread, void** result);
    // Lets a started thread go: it releases itself when it ends.
    virtual int detachThread(ThreadHandle thread);
    // Pins a thread to the processors of mask within group; false when refused.
    virtual bool pinThread(ThreadHandle thread, uint16_t group, uint64_t mask);
    // Lets a thread run on every processor the process may use again.
    virtual bool unpinThread(ThreadHandle thread);
    // The processors the system has online.
    virtual int processorCount();
    // The processors this process may run on (its affinity mask, as taskset
    // sets it), else those online.
    virtual int allowedProcessorCount();
    // The NUMA nodes in node order; false when the layout cannot be read.
    virtual bool numaNodes(std::vector<NumaNode>& nodes);
};

// The facility on this machine; its layout comes from /sys.
Threads& linuxThreads();

// A joinable thread of linuxThreads() that runs one piece of work. Unlike
// std::thread, a thread the system refuses is a result to act on, not an
// exception, and the thread is joined when it goes, never left running.
class WorkerThread {
public:
    WorkerThread() = default;
    ~WorkerThread() { join(); }
    WorkerThread(WorkerThread&& other) noexcept;
    WorkerThread& operator=(WorkerThread&& other) noexcept;
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Runs work on a new thread: false, with nothing started and work not
    // run, when no thread could be had.
    [[nodiscard]] bool start(std::function<void()> work);
    bool running() const { return running_; }
    // Waits for the work to end; nothing when none was started.
    void join();

private:
    ThreadHandle thread_ = 0;
    bool running_ = false;
};

// Reads the NUMA nodes below sysfsRoot/devices/system/node (each node's
// "cpulist"), in node order and, within a node, in slice order; a node without
// processors gives one record with an empty mask. False when there are none.
bool readNumaNodes(const char* sysfsRoot, std::vector<NumaNode>& nodes);

// The system's id of the calling thread.
uint32_t currentThreadId();

// Names the calling thread (cut to the 15 characters Linux keeps).
void nameCurrentThread(const char* name);
// Lowers the calling thread's priority one step below normal, or returns it to
// normal. Returning needs the right to raise priorities; without it the thread
// stays where it is.
void setCurrentThreadBelowNormal(bool belowNormal);

}  // namespace plat
