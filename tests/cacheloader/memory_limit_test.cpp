#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <filesystem>
#include <string>

#include "cacheloader/capacity.h"
#include "tests/cacheloader/scratch_folder.h"
#include "tests/support/test_files.h"

namespace memory_limit_test {
namespace {

// Writes text into a file below root, making the folders on the way.
void place(const ScratchFolder& root, const std::string& file, const std::string& text) {
    const std::filesystem::path path = root.file(file);
    std::filesystem::create_directories(path.parent_path());
    writeFile(path.string(), text);
}

// Each cgroup the process is in limits it at its own level and at every level
// above; the lowest limit that can be read holds, and a level whose file is
// missing, says "max" or holds no number limits nothing.
TEST(MemoryLimit, TheLowestCgroupLimitOnTheWayUpHolds) {
    ScratchFolder root;
    // v2, pure: a limit two levels above the process's cgroup.
    place(root, "app/session/memory.max", "max\n");
    place(root, "app/memory.max", "1073741824\n");
    // v2 beside v1 ("unified"): the process's own level.
    place(root, "unified/app/session/memory.max", "805306368\n");
    // v1: the root's "no limit" and a limit on the process's own level.
    place(root, "memory/memory.limit_in_bytes", "9223372036854771712\n");
    place(root, "memory/box/inner/memory.limit_in_bytes", "536870912\n");
    place(root, "memory/other/memory.limit_in_bytes", "1024\n");
    place(root, "broken/memory.max", "12 MiB\n");
    struct Case {
        const char* name;
        std::string membership;
        int64_t limit;
    };
    const Case cases[] = {
        {"v2", "0::/app/session\n", 805306368},
        {"v2 at the root", "0::/\n", -1},
        {"v2, a cgroup without files", "0::/elsewhere/deep\n", -1},
        {"v1", "4:memory:/box/inner\n", 536870912},
        {"v1, among other controllers", "7:cpu,memory:/box/inner/leaf\n", 536870912},
        {"v1 without the memory controller", "4:cpu:/other\n", -1},
        {"v1 at its root", "4:memory:/\n", 9223372036854771712},
        {"both", "4:memory:/other\n0::/app/session\n", 1024},
        {"a limit that is no number", "0::/broken\n", -1},
        {"no cgroups", "", -1},
        {"lines of another form", "garbage\n::\n", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CacheCapacity::cgroupMemoryLimit(c.membership, root.path()), c.limit) << c.name;
    }
}

// The process's address-space limit counts, the machine's memory bounds it.
TEST(MemoryLimit, TheAddressSpaceLimitAndPhysicalMemoryBoundIt) {
    const int64_t physical = int64_t{sysconf(_SC_PHYS_PAGES)} * sysconf(_SC_PAGESIZE);
    const int64_t before = CacheCapacity::memoryLimit();
    EXPECT_GT(before, 0);
    EXPECT_LE(before, physical);

    rlimit kept{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &kept), 0);
    // Room above what the process maps already (the sanitizers map terabytes).
    const std::string status = readFile("/proc/self/status");
    const size_t at = status.find("VmSize:");
    ASSERT_NE(at, std::string::npos);
    const int64_t mapped = std::stoll(status.substr(at + 7)) * 1024;
    const rlim_t lowered = static_cast<rlim_t>(mapped + (int64_t{1} << 30));
    if (kept.rlim_max != RLIM_INFINITY && kept.rlim_max < lowered) GTEST_SKIP() << "the hard limit leaves no room";
    rlimit set = kept;
    set.rlim_cur = lowered;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &set), 0);
    const int64_t limited = CacheCapacity::memoryLimit();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &kept), 0);
    EXPECT_EQ(limited, std::min(before, static_cast<int64_t>(lowered)));
}

TEST(MemoryLimit, ClaimsFitUpToTheLimit) {
    EXPECT_TRUE(CacheCapacity::fitsMemory(0));
    EXPECT_TRUE(CacheCapacity::fitsMemory(CacheCapacity::memoryLimit()));
    EXPECT_FALSE(CacheCapacity::fitsMemory(CacheCapacity::memoryLimit() + 1));
    EXPECT_FALSE(CacheCapacity::fitsMemory(-1));
}

// The limit is read from files once in a while, not for every claim: a
// frame checks the first decode of each of its channels, and a grid that
// does not fit on every request for it, which a host may make per particle.
TEST(MemoryLimit, ManyClaimsReadTheLimitOnce) {
    const clock_t start = clock();
    int fitting = 0;
    for (int i = 0; i < 5000; ++i) fitting += CacheCapacity::fitsMemory(i) ? 1 : 0;
    EXPECT_EQ(fitting, 5000);
    EXPECT_LT(static_cast<double>(clock() - start) / CLOCKS_PER_SEC, 0.1);
}

}  // namespace
}  // namespace memory_limit_test
