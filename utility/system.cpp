/*
 * Answers questions about the machine and the process through the platform layer and starts
 * threads. The memory functions take byte counts, where a negative value means unreadable, and
 * mostly convert them with megabytesRoundedUp. getComputerName relies on readComputerName, which
 * has one source per build flavour. startThread hands a heap record to runThread on the new
 * thread, and a promise in that record carries the thread's id back.
 */
#include "utility/system.h"

#include <algorithm>
#include <cctype>
#include <future>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/system_info.h"
#include "platform/threads.h"
#include "utility/encoding.h"
#include "utility/text.h"

namespace KUtils {

namespace {

constexpr uint64_t kMegabyte = 1024 * 1024;
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// Allocated by startThread and deleted by runThread, or by startThread itself if the thread could
// not be started.
struct ThreadStart {
    ThreadStartRoutine procedure;
    void* argument;
    std::promise<unsigned> id;
};

// The computer's name as the system keeps it; false when it cannot be read.
bool readComputerName(std::string& name) {
#ifdef KUTILS_NATIVE_PATHS
    // The cache loader's flavour has no platform root: it asks the host.
    name = plat::hostName();
    return !name.empty();
#else
    constexpr char kComputerNameKey[] = "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    if (registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), kComputerNameKey, plat::kKeyRead, key) != 0) {
        return false;
    }
    uint32_t type = 0;
    uint32_t size = 0;
    // Without a data buffer this query just reports the type and the size in bytes, which sizes
    // the buffer for the second query.
    if (registry.queryValue(key, "ComputerName", type, nullptr, size) != 0) return false;
    if (type != plat::kRegSz && type != plat::kRegExpandSz) return false;
    // size counts bytes, so size / 2 is the number of UTF-16 units. The extra element holds the
    // NUL set below, as a registry string may be stored without one.
    std::vector<char16_t> wide(size / 2 + 1);
    if (registry.queryValue(key, "ComputerName", type, wide.data(), size) != 0) return false;
    wide[size / 2] = u'\0';
    // The first conversion has no output buffer and measures the text; the second one fills it.
    std::vector<char> text(static_cast<size_t>(wideToUtf8(wide.data(), nullptr, 0)) + 1);
    wideToUtf8(wide.data(), text.data(), static_cast<int>(text.size()));
    name = text.data();
    return true;
#endif
}

void* runThread(void* record) {
    auto* start = static_cast<ThreadStart*>(record);
    const ThreadStartRoutine procedure = start->procedure;
    void* argument = start->argument;
    // The order matters: the promise lives in the record, so the id is set before the delete, and
    // both fields were copied out beforehand. Deleting before the procedure runs means the record
    // does not stay allocated for the thread's lifetime.
    start->id.set_value(plat::currentThreadId());
    delete start;
    return reinterpret_cast<void*>(static_cast<uintptr_t>(procedure(argument)));
}

}  // namespace

int getOSDescription(char* buffer, int size) {
    std::string system;
    int major = 0;
    int minor = 0;
    if (!plat::kernelVersion(system, major, minor))
        return formatText(buffer, size, "Generic Microsoft(tm) Windows(tm)");
    return formatText(buffer, size, "Microsoft(tm) Windows(tm), version %i.%i, %s", major, minor, system.c_str());
}

const char* getCachedOSDescription() {
    // A local static is initialised once, even when several threads make the first call together,
    // and the returned pointer stays valid until the program's static objects are destroyed.
    static const struct Description {
        Description() { getOSDescription(text, sizeof text); }
        char text[256];
    } description;
    return description.text;
}

int getComputerName(char* buffer, int* size) {
    if (size == nullptr) return -1;
    // The input size is saved and the output set to 0 first, so the failures below report size 0.
    const int available = *size;
    *size = 0;
    std::string name;
    if (buffer == nullptr || !readComputerName(name)) return -1;
    const int needed = static_cast<int>(name.size()) + 1;
    if (needed > available) return -1;
    const char* text = name.c_str();
    // needed includes the NUL, so the loop copies it as well. The cast to unsigned char is
    // required because tolower is undefined for negative values other than EOF.
    for (int i = 0; i < needed; ++i) buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    *size = needed;
    return 0;
}

// For 100 MB and a multiple of 16, (100 + 15) / 16 is 7 in whole units, giving 112. multipleMB
// must be positive, as 0 would divide by zero.
int megabytesRoundedUp(uint64_t bytes, int multipleMB) {
    const uint64_t unit = static_cast<uint64_t>(multipleMB) * kMegabyte;
    return static_cast<int>((bytes + unit - 1) / unit * static_cast<uint64_t>(multipleMB));
}

int getPhysicalMemoryMB() {
    const int64_t total = plat::physicalMemoryBytes();
    return total < 0 ? 0 : megabytesRoundedUp(static_cast<uint64_t>(total), 16);
}

// 2^47 bytes are 2^27 = 134217728 MB, already a multiple of 4.
int getVirtualMemoryMB() { return megabytesRoundedUp(kUserAddressSpace, 4); }

int getAvailableMemoryMB() {
    const int64_t physical = plat::availableMemoryBytes();
    const int64_t used = plat::processAddressSpaceBytes();
    if (physical < 0 || used < 0) return 0;
    const uint64_t freeAddressSpace = kUserAddressSpace - static_cast<uint64_t>(used);
    return megabytesRoundedUp(std::min(freeAddressSpace, static_cast<uint64_t>(physical)), 16);
}

int64_t getWorkingSetMB() {
    const int64_t resident = plat::processResidentBytes();
    // Rounds down, unlike the other memory figures: 1.9 MB gives 1.
    return resident < 0 ? -1 : resident / static_cast<int64_t>(kMegabyte);
}

int getWorkingSetText(char* buffer, int size) {
    if (size <= 0) return 0;
    buffer[0] = '\0';
    const int64_t megabytes = getWorkingSetMB();
    if (megabytes < 0) return 0;
    // A negative result means the text was cut, which counts as failure although the shortened
    // text stays in the buffer.
    return formatText(buffer, size, "Working set: %lld MB", static_cast<long long>(megabytes)) >= 0 ? 1 : 0;
}

int syncEnvironment() { return 1; }

uintptr_t startThread(void* /*security*/, unsigned stackSize, ThreadStartRoutine procedure, void* argument,
                      unsigned flags, unsigned* threadId) {
    if (procedure == nullptr || flags != 0) return 0;
    auto* start = new ThreadStart{procedure, argument, {}};
    // The future must be taken before the thread starts, because from then on runThread may delete
    // the record at any moment.
    std::future<unsigned> id = start->id.get_future();
    plat::ThreadHandle thread = 0;
    if (plat::linuxThreads().startThread(thread, stackSize, runThread, start) != 0) {
        delete start;
        return 0;
    }
    // Waits until the new thread has published its id. The future's shared state outlives the
    // deleted record, and a caller that passes null does not wait.
    if (threadId != nullptr) *threadId = id.get();
    return thread;
}

void emptyHook() {}

}  // namespace KUtils
