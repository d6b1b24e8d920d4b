#include "operations/undo/unfinished_writes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace unfinished_writes_test {
namespace {

namespace fs = std::filesystem;

class UnfinishedWrites : public TempPlatformRoot {};

// Only a name that carries a dead run's tag is its unfinished write; the
// same form without one (a date, a number, another run's tag) is anyone's.
TEST_F(UnfinishedWrites, OnlyNamesCarryingADeadRunsTagGo) {
    const struct {
        const char* name;
        bool deleted;
    } cases[] = {
        {".hosts.txt.k3x9ab12", true},       {".hosts.txt.k3x9ab12-old", true},  {".hosts.txt.q7w0ab12", true},
        {".hosts.txt.20261218", false},      {".hosts.txt.20261218-old", false}, {".hosts.txt.backup01", false},
        {".hosts.txt.k3x9ab1", false},       {".hosts.txt.K3X9AB12", false},     {".other.txt.k3x9ab12", false},
        {".hosts.txt.k3x9ab12-kept", false},
    };
    fs::create_directories(onDriveC("C:\\Conf"));
    for (const auto& c : cases) writeFile(onDriveC(std::string("C:\\Conf\\") + c.name), "x");
    DeleteUnfinishedWrites({"C:\\Conf\\hosts.txt"}, {});
    for (const auto& c : cases) EXPECT_TRUE(fs::exists(onDriveC(std::string("C:\\Conf\\") + c.name))) << c.name;
    DeleteUnfinishedWrites({"C:\\Conf\\hosts.txt"}, {"k3x9", "q7w0"});
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(onDriveC(std::string("C:\\Conf\\") + c.name)), !c.deleted) << c.name;
}

}  // namespace
}  // namespace unfinished_writes_test
