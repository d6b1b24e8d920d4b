/*
 * Wraps pthread and sysfs calls behind a facility that tests can replace. A WorkerThread hands its
 * work to runWork on the heap through startThread, and its running_ flag alone decides whether a
 * join is still owed. Processor numbers are split into slices of kGroupSize: readNumaNodes turns
 * processor lists into slice masks, and pinThread turns such a mask back into processor numbers.
 */
#include "platform/threads.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/system_call.h"

namespace plat {

namespace {

static_assert(std::is_integral_v<pthread_t> && sizeof(pthread_t) <= sizeof(ThreadHandle),
              "a pthread_t is kept in a ThreadHandle");

pthread_t toPthread(ThreadHandle thread) { return static_cast<pthread_t>(thread); }

constexpr int kGroupSize = 64;
constexpr int kBelowNormalNice = 1;

// "0-3,8,10-11" -> the processor numbers, ascending as written.
std::vector<int> parseCpuList(const char* text) {
    std::vector<int> cpus;
    const char* at = text;
    while (*at) {
        char* end = nullptr;
        long first = std::strtol(at, &end, 10);
        if (end == at) break;
        long last = first;
        at = end;
        if (*at == '-') {
            last = std::strtol(at + 1, &end, 10);
            at = end;
        }
        // The bound stops a huge number from filling memory and keeps cpu / kGroupSize below
        // 16384, within the uint16_t group of readNumaNodes. A range that runs backwards adds
        // nothing.
        for (long cpu = first; cpu <= last && cpu < 1 << 20; ++cpu) cpus.push_back(static_cast<int>(cpu));
        if (*at != ',') break;
        ++at;
    }
    return cpus;
}

bool readFirstLine(const std::string& path, std::string& line) {
    FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return false;
    char buffer[4096];
    const bool read = std::fgets(buffer, sizeof buffer, file) != nullptr;
    std::fclose(file);
    // An empty file fails here, while a lone newline succeeds with an empty line, which
    // readNumaNodes takes as a node without processors.
    if (!read) return false;
    line = buffer;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return true;
}

std::vector<int> nodeNumbers(const std::string& nodeDir) {
    std::vector<int> numbers;
    DIR* dir = opendir(nodeDir.c_str());
    if (!dir) return numbers;
    while (dirent* entry = readdir(dir)) {
        int number = 0;
        char rest = 0;
        // A result of 1 means digits and nothing after them: "node12" counts, while "node1x" gives
        // 2 and "node" converts nothing.
        if (std::sscanf(entry->d_name, "node%d%c", &number, &rest) == 1 && number >= 0) numbers.push_back(number);
    }
    closedir(dir);
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace

int Threads::startThread(ThreadHandle& thread, size_t stackSize, void* (*routine)(void*), void* argument) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize > 0) pthread_attr_setstacksize(&attributes, std::max<size_t>(stackSize, PTHREAD_STACK_MIN));
    pthread_t started{};
    // pthread_create returns its error rather than setting errno, so the lambda recasts it as -1
    // with errno set. It is read back before the attributes are destroyed, as that call might
    // change errno.
    const int result = systemCall(Facility::threads, "pthread_create", [&] {
        const int error = pthread_create(&started, &attributes, routine, argument);
        errno = error;
        return error == 0 ? 0 : -1;
    });
    const int error = errno;
    pthread_attr_destroy(&attributes);
    if (result != 0) return error;
    thread = static_cast<ThreadHandle>(started);
    return 0;
}

int Threads::joinThread(ThreadHandle thread, void** result) { return pthread_join(toPthread(thread), result); }

int Threads::detachThread(ThreadHandle thread) { return pthread_detach(toPthread(thread)); }

// Group 1 with mask 0x5 selects processors 64 and 66. An empty mask selects none, which the kernel
// refuses.
bool Threads::pinThread(ThreadHandle thread, uint16_t group, uint64_t mask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int bit = 0; bit < kGroupSize; ++bit) {
        if (mask & (uint64_t{1} << bit)) CPU_SET(group * kGroupSize + bit, &set);
    }
    return pthread_setaffinity_np(toPthread(thread), sizeof set, &set) == 0;
}

bool Threads::unpinThread(ThreadHandle thread) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    return pthread_setaffinity_np(toPthread(thread), sizeof set, &set) == 0;
}

int Threads::processorCount() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<int>(count) : 1;
}

int Threads::allowedProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return processorCount();
}

bool Threads::numaNodes(std::vector<NumaNode>& nodes) { return readNumaNodes("/sys", nodes); }

Threads& linuxThreads() {
    static Threads threads;
    return threads;
}

namespace {

void* runWork(void* argument) {
    // Owns the function that start allocated, so the work and its captures are destroyed on this
    // thread, before a join returns.
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return nullptr;
}

}  // namespace

// The source gives up its claim, so that one object alone joins the thread.
WorkerThread::WorkerThread(WorkerThread&& other) noexcept : thread_(other.thread_), running_(other.running_) {
    other.running_ = false;
}

WorkerThread& WorkerThread::operator=(WorkerThread&& other) noexcept {
    if (this != &other) {
        // A thread still held is waited for first; overwriting its handle would leave it unjoined.
        join();
        thread_ = other.thread_;
        running_ = other.running_;
        other.running_ = false;
    }
    return *this;
}

bool WorkerThread::start(std::function<void()> work) {
    join();
    // Kept on the heap because the new thread may read it after start has returned. If no thread
    // started, it is still ours to delete.
    auto* handed = new std::function<void()>(std::move(work));
    if (linuxThreads().startThread(thread_, 0, runWork, handed) != 0) {
        delete handed;
        return false;
    }
    running_ = true;
    return true;
}

void WorkerThread::join() {
    if (!running_) return;
    // Clearing the flag first makes a second join, such as the destructor's, do nothing. Until
    // then running() stays true even after the work has ended.
    running_ = false;
    linuxThreads().joinThread(thread_, nullptr);
}

bool readNumaNodes(const char* sysfsRoot, std::vector<NumaNode>& nodes) {
    nodes.clear();
    const std::string nodeDir = std::string(sysfsRoot) + "/devices/system/node";
    for (int number : nodeNumbers(nodeDir)) {
        std::string cpulist;
        if (!readFirstLine(nodeDir + "/node" + std::to_string(number) + "/cpulist", cpulist)) continue;
        // The map orders the records by slice: "60-67" gives group 0 bits 60 to 63 and group 1 the
        // mask 0xF.
        std::map<uint16_t, uint64_t> masks;
        for (int cpu : parseCpuList(cpulist.c_str())) {
            masks[static_cast<uint16_t>(cpu / kGroupSize)] |= uint64_t{1} << (cpu % kGroupSize);
        }
        if (masks.empty()) nodes.push_back(NumaNode{});
        for (const auto& [group, mask] : masks) nodes.push_back(NumaNode{group, mask});
    }
    return !nodes.empty();
}

uint32_t currentThreadId() { return static_cast<uint32_t>(gettid()); }

void nameCurrentThread(const char* name) {
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), shortName);
}

void setCurrentThreadBelowNormal(bool belowNormal) {
    // Linux keeps a nice value per thread, so a thread id here changes that thread alone.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), belowNormal ? kBelowNormalNice : 0);
}

}  // namespace plat
