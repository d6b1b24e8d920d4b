/*
 * Answers questions about the machine and the running process from uname, gethostname and files
 * under /proc. The memory figures share one line reader; no state is kept, so each call reads
 * afresh.
 */
#include "platform/system_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

constexpr int64_t kKilobyte = 1024;

// The bytes of the line "key: <n> kB" of a /proc file, or -1.
int64_t readKilobyteLine(const char* path, const char* key) {
    std::FILE* file = std::fopen(path, "re");
    if (file == nullptr) return -1;
    const size_t keyLength = std::strlen(key);
    int64_t bytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        // The colon must follow at once, so that a longer key beginning with the same letters does
        // not match. The first match decides: "MemTotal: 16384 kB" gives 16777216, and a line
        // without a usable number leaves -1.
        if (std::strncmp(line, key, keyLength) != 0 || line[keyLength] != ':') continue;
        long long kilobytes = 0;
        if (std::sscanf(line + keyLength + 1, "%lld", &kilobytes) == 1 && kilobytes >= 0) {
            bytes = static_cast<int64_t>(kilobytes) * kKilobyte;
        }
        break;
    }
    std::fclose(file);
    return bytes;
}

}  // namespace

bool kernelVersion(std::string& name, int& major, int& minor) {
    utsname system{};
    int readMajor = 0;
    int readMinor = 0;
    // Release "6.8.0-generic" gives 6 and 8. Both go through locals, so a half-read release
    // changes no output.
    if (::uname(&system) != 0 || std::sscanf(system.release, "%d.%d", &readMajor, &readMinor) != 2) return false;
    name = system.sysname;
    major = readMajor;
    minor = readMinor;
    return true;
}

std::string hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // was cut.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

int64_t physicalMemoryBytes() { return readKilobyteLine("/proc/meminfo", "MemTotal"); }

int64_t availableMemoryBytes() { return readKilobyteLine("/proc/meminfo", "MemAvailable"); }

int64_t processAddressSpaceBytes() { return readKilobyteLine("/proc/self/status", "VmSize"); }

int64_t processResidentBytes() { return readKilobyteLine("/proc/self/status", "VmRSS"); }

bool processArguments(std::vector<std::string>& arguments) {
    arguments.clear();
    std::FILE* file = std::fopen("/proc/self/cmdline", "rbe");
    if (file == nullptr) return false;
    std::string bytes;
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return false;
    // Each argument ends in a NUL, the last one too.
    for (size_t start = 0; start < bytes.size();) {
        const size_t end = bytes.find('\0', start);
        // The bytes "a", NUL, NUL, "b", NUL give "a", "" and "b"; bytes after the last NUL become
        // an argument of their own.
        arguments.emplace_back(bytes, start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

}  // namespace plat
