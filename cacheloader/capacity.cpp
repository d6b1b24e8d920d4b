#include "cacheloader/capacity.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace CacheCapacity {

namespace {

constexpr int64_t kLimit = std::numeric_limits<int32_t>::max();
// A blend covers the union of two grids, so two small frames far apart could
// ask for gigabytes per channel; what the frames hold bounds it instead. The
// allowance keeps every small blend possible, the ceiling bounds frames that a
// few bytes of constant streams made large.
constexpr int64_t kBlendAllowance = int64_t{64} << 20;
constexpr int64_t kBlendInputMultiple = 8;
constexpr int64_t kBlendCeiling = int64_t{8} << 30;

// The number a cgroup limit file holds, -1 for "max" or a file that cannot be read.
int64_t readLimitFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return -1;
    char text[64] = {};
    const bool read = std::fgets(text, sizeof text, file) != nullptr;
    std::fclose(file);
    if (!read) return -1;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || errno != 0 || value < 0 || (*end != '\n' && *end != '\0')) return -1;
    return value;
}

// The lowest limit of the file in folder path and in each folder above it up to folder.
int64_t lowestOnTheWayUp(const std::string& folder, std::string path, const char* file) {
    int64_t lowest = -1;
    for (;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        const int64_t limit = readLimitFile(folder + path + "/" + file);
        if (limit >= 0 && (lowest < 0 || limit < lowest)) lowest = limit;
        if (path.empty()) return lowest;
        path.erase(path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
    }
}

int64_t lowerLimit(int64_t a, int64_t b) { return a < 0 ? b : b < 0 ? a : std::min(a, b); }

int64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return -1;
    return static_cast<int64_t>(pages) * pageSize;
}

int64_t addressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, std::numeric_limits<int64_t>::max()));
}

std::string processMembership() {
    FILE* file = std::fopen("/proc/self/cgroup", "r");
    if (!file) return {};
    std::string text;
    char piece[512];
    while (std::fgets(piece, sizeof piece, file)) text += piece;
    std::fclose(file);
    return text;
}

std::atomic<MemoryLimitProbe> limitProbe{memoryLimit};

// The limit last taken from the probe, and when (steady clock nanoseconds, 0
// for never): reading it takes some 0.2 ms of files, and a frame checks each
// channel's first decode, or a grid that does not fit on every request.
constexpr int64_t kLimitLifeNanoseconds = 1000000000;
std::atomic<int64_t> takenLimit{0};
std::atomic<int64_t> takenAt{0};

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int32_t fit(int64_t n) {
    if (n > kLimit) throw std::length_error("cache loader container beyond 2^31 - 1 entries");
    return static_cast<int32_t>(n);
}

int32_t growString(int64_t n) {
    fit(n);
    return static_cast<int32_t>(std::min(n + (n + 17) / 8, kLimit));
}

int32_t growArray(int64_t n, int32_t growth, bool exact) {
    fit(n);
    if (exact) return static_cast<int32_t>(n);
    const int64_t extra = growth > 0 ? std::max<int64_t>(n / growth, 8) : 8;
    return static_cast<int32_t>(std::min(n + extra, kLimit));
}

int64_t blendBudget(int64_t inputBytes) {
    return std::clamp(std::min(inputBytes, kBlendCeiling) * kBlendInputMultiple, kBlendAllowance, kBlendCeiling);
}

int64_t cgroupMemoryLimit(const std::string& membership, const std::string& root) {
    int64_t lowest = -1;
    std::istringstream lines(membership);
    std::string line;
    while (std::getline(lines, line)) {
        // hierarchy:controllers:path
        const size_t first = line.find(':');
        const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string hierarchy = line.substr(0, first);
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (hierarchy == "0" && controllers == ",,") {
            lowest = lowerLimit(lowest, lowestOnTheWayUp(root, path, "memory.max"));
            lowest = lowerLimit(lowest, lowestOnTheWayUp(root + "/unified", path, "memory.max"));
        } else if (controllers.find(",memory,") != std::string::npos) {
            lowest = lowerLimit(lowest, lowestOnTheWayUp(root + "/memory", path, "memory.limit_in_bytes"));
        }
    }
    return lowest;
}

int64_t memoryLimit() {
    const int64_t limit = lowerLimit(lowerLimit(physicalMemory(), addressSpaceLimit()),
                                     cgroupMemoryLimit(processMembership(), "/sys/fs/cgroup"));
    return limit < 0 ? std::numeric_limits<int64_t>::max() : limit;
}

int64_t claimLimit() {
    const int64_t now = steadyNanoseconds();
    const int64_t at = takenAt.load(std::memory_order_acquire);
    if (at != 0 && now - at < kLimitLifeNanoseconds) return takenLimit.load(std::memory_order_relaxed);
    const int64_t limit = limitProbe.load()();
    takenLimit.store(limit, std::memory_order_relaxed);
    takenAt.store(std::max<int64_t>(now, 1), std::memory_order_release);
    return limit;
}

bool fitsMemory(int64_t bytes) { return bytes >= 0 && bytes <= claimLimit(); }

MemoryLimitProbe setMemoryLimitProbe(MemoryLimitProbe probe) {
    const MemoryLimitProbe previous = limitProbe.exchange(probe);
    takenAt.store(0, std::memory_order_release);
    return previous;
}

}  // namespace CacheCapacity
