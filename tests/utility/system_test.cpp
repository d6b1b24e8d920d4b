/*
 * Checks what the system helpers report about the host: its description, computer name, memory
 * figures and threads. Exact values are compared where they are fixed or can be read
 * independently, and ranges or multiples where the machine decides. Several functions share a
 * pattern in which too small a buffer is reported by the result while the cut text is still
 * written. The computer name test also edits the registry step by step, so its blocks depend on
 * their order.
 */
#include "utility/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "tests/support/temp_platform_root.h"

namespace system_test {
namespace {

TEST(GetOSDescription, NamesTheKernelVersionAndFitsItsBuffer) {
    char text[256];
    const int length = KUtils::getOSDescription(text, sizeof text);
    ASSERT_GT(length, 0);
    EXPECT_EQ(static_cast<size_t>(length), std::strlen(text));
    int major = -1;
    int minor = -1;
    char system[64] = {};
    // The width 63 leaves one byte of system for the NUL.
    ASSERT_EQ(std::sscanf(text, "Microsoft(tm) Windows(tm), version %d.%d, %63s", &major, &minor, system), 3) << text;
    EXPECT_GE(major, 2);
    EXPECT_STREQ(system, "Linux");
    EXPECT_STREQ(KUtils::getCachedOSDescription(), text);

    char small[12];
    EXPECT_EQ(KUtils::getOSDescription(small, sizeof small), -1);
    // Even on failure the buffer is filled and terminated: 11 characters and the NUL in 12 bytes.
    EXPECT_STREQ(small, "Microsoft(t");
}

using GetComputerName = TempPlatformRoot;

TEST_F(GetComputerName, IsTheRecordedNameInLowerCase) {
    char host[256] = {};
    // gethostname need not terminate a name it cuts. The last byte is kept out of its reach and
    // stays 0.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    std::string expected = host;
    // tolower is undefined for negative values other than EOF, hence the step through unsigned
    // char.
    for (char& c : expected) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    char name[256];
    // size goes in as the room and comes out as the length with its NUL, or 0 on failure, so it
    // has to be set again before each call.
    int size = sizeof name;
    ASSERT_EQ(KUtils::getComputerName(name, &size), 0);
    EXPECT_EQ(name, expected) << "a new machine records the host's name";
    EXPECT_EQ(size, static_cast<int>(expected.size()) + 1);

    size = static_cast<int>(expected.size());  // no room for the NUL
    EXPECT_EQ(KUtils::getComputerName(name, &size), -1);
    EXPECT_EQ(size, 0);

    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    ASSERT_EQ(registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                               "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", plat::kKeyWrite, key),
              0);
    // The text is stored as UTF-16 with the low byte first and a two-byte terminator: 10 bytes for
    // 4 letters. It comes back as "kavo" with size 4 + 1 = 5.
    const unsigned char renamed[] = {'K', 0, 'a', 0, 'V', 0, 'o', 0, 0, 0};
    ASSERT_EQ(registry.setValue(key, "ComputerName", plat::kRegSz, renamed, sizeof renamed), 0);
    size = sizeof name;
    ASSERT_EQ(KUtils::getComputerName(name, &size), 0);
    EXPECT_STREQ(name, "kavo");
    EXPECT_EQ(size, 5);

    // Once the value is gone the call fails; it doesn't fall back to the host's name.
    ASSERT_EQ(registry.deleteValue(key, "ComputerName"), 0);
    size = sizeof name;
    EXPECT_EQ(KUtils::getComputerName(name, &size), -1);
    EXPECT_EQ(size, 0);
}

// Part of a megabyte counts as a whole one before rounding to the multiple: 8191.5 MB gives 8192,
// and one byte over 8192 MB gives 8192 + 16 = 8208. An exact multiple stays as it is.
TEST(MemoryFigures, RoundUpToTheirMultiples) {
    constexpr uint64_t kMB = 1024 * 1024;
    struct Row {
        uint64_t bytes;
        int multiple;
        int expected;
    };
    const Row rows[] = {
        {8191 * kMB + kMB / 2, 16, 8192},  {8192 * kMB, 16, 8192}, {8192 * kMB + 1, 16, 8208}, {0, 16, 0}, {1, 4, 4},
        {uint64_t{1} << 47, 4, 134217728},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(KUtils::megabytesRoundedUp(row.bytes, row.multiple), row.expected) << row.bytes;
    }

    const int physical = KUtils::getPhysicalMemoryMB();
    EXPECT_GT(physical, 0);
    EXPECT_EQ(physical % 16, 0);
    // This is 2^27 MB, or 2^47 bytes, the same figure as in the last row above.
    EXPECT_EQ(KUtils::getVirtualMemoryMB(), 134217728);
    const int available = KUtils::getAvailableMemoryMB();
    EXPECT_GT(available, 0);
    EXPECT_LE(available, physical);
    EXPECT_EQ(available % 16, 0);
}

TEST(WorkingSet, TextReportsTheFigureWhenItFits) {
    const int64_t megabytes = KUtils::getWorkingSetMB();
    ASSERT_GE(megabytes, 0);
    char text[64];
    ASSERT_EQ(KUtils::getWorkingSetText(text, sizeof text), 1);
    long long reported = -1;
    ASSERT_EQ(std::sscanf(text, "Working set: %lld MB", &reported), 1) << text;
    // The figure isn't compared with megabytes, because the working set may change between the two
    // calls.
    EXPECT_GE(reported, 0);

    char small[8];
    EXPECT_EQ(KUtils::getWorkingSetText(small, sizeof small), 0);
    EXPECT_STREQ(small, "Working");
    char untouched[2] = {'x', '\0'};
    // With size 0 not even a terminator may be written.
    EXPECT_EQ(KUtils::getWorkingSetText(untouched, 0), 0);
    EXPECT_EQ(untouched[0], 'x');
}

// Leaves the id of the thread it runs on in the argument. The 42 is expected back as the thread's
// result.
unsigned recordThreadId(void* argument) {
    *static_cast<pid_t*>(argument) = gettid();
    return 42;
}

TEST(StartThread, RunsTheProcedureOnAJoinableThread) {
    pid_t ranOn = 0;
    unsigned id = 0;
    const uintptr_t handle = KUtils::startThread(nullptr, 256 * 1024, recordThreadId, &ranOn, 0, &id);
    ASSERT_NE(handle, 0u);
    void* result = nullptr;
    // The join must come before ranOn is read, since the new thread writes it.
    ASSERT_EQ(plat::linuxThreads().joinThread(handle, &result), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(result), 42u);
    EXPECT_EQ(static_cast<pid_t>(id), ranOn);
    EXPECT_NE(ranOn, gettid());

    constexpr unsigned kCreateSuspended = 4;
    // A start with this flag is refused, and a handle of 0 stands for failure.
    EXPECT_EQ(KUtils::startThread(nullptr, 0, recordThreadId, &ranOn, kCreateSuspended, nullptr), 0u);
}

}  // namespace
}  // namespace system_test
