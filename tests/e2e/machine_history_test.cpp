#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// A machine that held something, before the install, at every place the
// e2e product changes: installed and then uninstalled through its
// registered entry, it is given back byte for byte; what the user changed
// after the install stays as the user left it.

namespace fs = std::filesystem;

namespace machine_history_test {
namespace {

constexpr const char* kHistoryEntry = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo E2E";
constexpr const char* kHistoryToolKey = "HKLM\\SOFTWARE\\Kavo E2E\\Tool";

class MachineWithHistory : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-history-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        registeredUninstall_.prepare();
        seedHistory();
        fs::copy_file(suiteFolder_ + "/setup", work() + "/setup");
    }

    std::string drive(const std::string& path) const { return root() + "/drives/c/" + path; }

    void seedHistory() {
        for (const char* folder : {"Shared", "Conf", "Start Menu/Kavo E2E"}) fs::create_directories(drive(folder));
        // The product's own bytes, there already.
        fs::copy_file(testsupport::fixturesFolder() / "e2e/shared/common.dat", drive("Shared/common.dat"));
        // A section in another case, a value with trailing blanks, a key
        // with an empty value, LF line ends and no final line end.
        writeFile(drive("Conf/other.ini"), "[PATHS]\nDir=old  \nKavoNew=\nKept=1");
        writeFile(drive("Conf/hosts.txt"), "# hosts\n127.0.0.1 localhost");
        // The user's own file where the product puts a shortcut.
        writeFile(drive("Start Menu/Kavo E2E/Readme.lnk"), "the user's shortcut");
        ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable("A;B")), 0);
        ASSERT_EQ(seedVariable("KAVO_E2E_HOME", textVariable("C:\\Old Home  ")), 0);
        // A value the product overwrites, beside one it never names.
        ASSERT_EQ(
            runProgram({STANDIN_PATH, "reg", "add", kHistoryToolKey, "/v", "Build", "/t", "REG_DWORD", "/d", "7", "/f"},
                       work())
                .exitCode,
            0);
        ASSERT_EQ(runProgram({STANDIN_PATH, "reg", "add", kHistoryToolKey, "/v", "Owner", "/d", "user", "/f"}, work())
                      .exitCode,
                  0);
        // Both exceptions the product declares: the program's switched off
        // under the user's name, the port on.
        ASSERT_EQ(runProgram({STANDIN_PATH, "firewall", "service", "running"}, work()).exitCode, 0);
        plat::Firewall& firewall = plat::current().firewall();
        plat::FirewallApplication program;
        program.imageFileName = "C:\\Program Files\\Kavo E2E\\bin\\tool.exe";
        program.name = "The user's tool";
        program.enabled = false;
        ASSERT_EQ(firewall.addApplication(program), 0);
        plat::FirewallPort port;
        port.port = 4711;
        port.name = "The user's port";
        ASSERT_EQ(firewall.addPort(port), 0);
    }

    RegisteredUninstall registeredUninstall_;
    static std::string suiteFolder_;
};

std::string MachineWithHistory::suiteFolder_;

TEST_F(MachineWithHistory, TheUninstallGivesBackWhatTheMachineHeldByteForByte) {
    const RootSnapshot before = takeRootSnapshot(root());
    const std::set<std::string> registryBefore = registryLines(root(), work());

    const ProgramRun installed = runProgram({work() + "/setup", "-auto", "-gui=0"}, work());
    ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
    // The user adds an item of their own to the list the product appended to.
    ASSERT_EQ(seedVariable("KAVO_E2E_PATH", textVariable(readVariable("KAVO_E2E_PATH").data + ";U")), 0);

    registeredUninstall_.run(kHistoryEntry, work());

    EXPECT_EQ(readVariable("KAVO_E2E_PATH").data, "A;B;U");
    // The registry's file is compared by its keys and values, which its
    // writer may order anew; the user's later item is the one difference.
    std::set<std::string> registryExpected = registryBefore;
    const std::string userItem = "    KAVO_E2E_PATH    REG_SZ    A;B";
    for (const std::string& line : registryBefore) {
        if (line.size() < userItem.size() || line.compare(line.size() - userItem.size(), userItem.size(), userItem))
            continue;
        registryExpected.erase(line);
        registryExpected.insert(line + ";U");
        break;
    }
    EXPECT_EQ(registryLines(root(), work()), registryExpected);

    const RootSnapshotDiff diff = diffRootSnapshots(before, takeRootSnapshot(root()));
    std::vector<std::string> unexpected;
    for (const std::string& line : diff.entries)
        if (!machineBookkeeping(line.substr(0, line.find(": ")))) unexpected.push_back(line);
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    // The launcher's copy stays in the private temporary folder.
    for (const std::string& line : diff.temporary) EXPECT_NE(line.find("kavouninst"), std::string::npos) << line;
}

}  // namespace
}  // namespace machine_history_test
