#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

// The processors of one NUMA node within one processor group. Linux has no
// processor groups; they are emulated as slices of 64 processors (group g holds
// processors 64g to 64g + 63, bit i of a mask standing for processor 64g + i),
// and a node spanning slices is given the slice of its first processor.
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
    // size (0: the system's default). 0, or the errno of the failure.
    virtual int startThread(pthread_t& thread, size_t stackSize, void* (*routine)(void*), void* argument);
    // Pins a thread to the processors of mask within group; false when refused.
    virtual bool pinThread(pthread_t thread, uint16_t group, uint64_t mask);
    // Lets a thread run on every processor the process may use again.
    virtual bool unpinThread(pthread_t thread);
    // The processors the system has online.
    virtual int processorCount();
    // The NUMA nodes in node order; false when the layout cannot be read.
    virtual bool numaNodes(std::vector<NumaNode>& nodes);
};

// The facility on this machine; its layout comes from /sys.
Threads& linuxThreads();

// Reads the NUMA nodes below sysfsRoot/devices/system/node (each node's
// "cpulist"); false when there are none.
bool readNumaNodes(const char* sysfsRoot, std::vector<NumaNode>& nodes);

// Names the calling thread (cut to the 15 characters Linux keeps).
void nameCurrentThread(const char* name);
// Lowers the calling thread's priority one step below normal, or returns it to
// normal. Returning needs the right to raise priorities; without it the thread
// stays where it is.
void setCurrentThreadBelowNormal(bool belowNormal);

}  // namespace plat
