#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/e2e/product_checks.h"
#include "tests/support/environment_witness.h"
#include "tests/support/fixtures.h"
#include "tests/support/root_snapshot.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// The end-to-end product installed, then uninstalled by hand as README
// offers, with a copy of the installed program taken out of the
// installation: an uninstall that exits 0 left the machine as it was before
// the install, one that fails names each thing it left.

namespace fs = std::filesystem;

namespace {

constexpr const char* kLeftoverErrorsHeading = "Uninstallation errors summary:\n";
// Undoing the Append gives the path list back with the separator it added.
constexpr const char* kLeftoverAppendedPath = "    KAVO_E2E_PATH    REG_SZ    A;B;";

// The keys and values of HKLM as standin lists them, a line each; a value's
// line carries its key in front.
std::set<std::string> leftoverRegistryLines(const std::string& folder) {
    const ProgramRun dump = runProgram({STANDIN_PATH, "reg", "query", "HKLM", "/s"}, folder);
    std::set<std::string> lines;
    std::string key;
    size_t start = 0;
    for (size_t end; (end = dump.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = dump.out.substr(start, end - start);
        if (line.empty()) continue;
        if (line.rfind("    ", 0) == 0) {
            lines.insert(key + " |" + line);
        } else {
            key = line;
            lines.insert(key);
        }
    }
    return lines;
}

// What the output must name for a registry line the uninstall left: the key,
// or the value's name.
std::string leftoverRegistryName(const std::string& line) {
    const size_t bar = line.find(" |    ");
    if (bar == std::string::npos) return line;
    const size_t nameStart = bar + 6;
    return line.substr(nameStart, line.find("    ", nameStart) - nameStart);
}

// The product packed with the built installer, once for all tests; each test
// installs it on a machine of its own.
class LeftoverUninstall : public TempPlatformRoot {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stageProductFolder(testsupport::fixturesFolder() / "e2e", "kavo-leftovers-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
        const std::string product = suiteFolder_ + "/product";
        const ProgramRun packed = runProgram(
            {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", suiteFolder_ + "/setup", product},
            suiteFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    // What the product's description expects of the machine, installed; the
    // program and the action log copied out of the installation.
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        seedE2eMachine(root());
        ASSERT_EQ(runProgram({STANDIN_PATH, "firewall", "service", "running"}, work()).exitCode, 0);
        before_ = takeRootSnapshot(root());
        registryBefore_ = leftoverRegistryLines(work());

        // A copy of the setup, whose configuration file stays out of the
        // other tests' way.
        fs::copy_file(suiteFolder_ + "/setup", work() + "/setup");
        const ProgramRun installed = runProgram({work() + "/setup", "-auto", "-gui=0"}, work());
        ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
        fs::create_directory(work() + "/outside");
        const std::string installation = root() + "/drives/c/Program Files/Kavo E2E/";
        fs::copy_file(installation + "installer.exe", program());
        fs::copy_file(installation + "install.log", work() + "/outside/install.log");
    }

    std::string program() const { return work() + "/outside/installer.exe"; }

    // The uninstall from the copy, with the fault plan's line when given.
    ProgramRun uninstall(const std::string& planLine = "") const {
        std::vector<std::string> words = {program(), "-uninstallFile=" + work() + "/outside/install.log",
                                          "-uninstallApp=Kavo E2E", "-gui=0"};
        if (!planLine.empty()) {
            writeFile(work() + "/plan", planLine + "\n");
            words.insert(words.begin(), {"env", std::string(plat::kFaultPlanVariable) + "=" + work() + "/plan"});
        }
        return runProgram(words, work());
    }

    // How the machine differs from the one before the install, each
    // difference as what the uninstall's output must name.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        const RootSnapshotDiff diff = diffRootSnapshots(before_, takeRootSnapshot(root()));
        for (const std::string& line : diff.entries) {
            const std::string path = line.substr(0, line.find(": "));
            // The named events' lock belongs to the machine, made by the
            // first program that signals one.
            if (path == "registry/hklm.reg" || path == "events.lock") continue;
            if (path.rfind("drives/c/", 0) != 0) {
                names.push_back(line);
                continue;
            }
            std::string windowsPath = "C:\\" + path.substr(std::string("drives/c/").size());
            for (char& c : windowsPath) c = c == '/' ? '\\' : c;
            names.push_back(windowsPath);
        }
        const std::set<std::string> registryAfter = leftoverRegistryLines(work());
        for (const std::string& line : registryAfter) {
            const std::string appended = kLeftoverAppendedPath;
            const size_t tail = line.size() - std::min(line.size(), appended.size());
            const bool separatorOfTheAppend = line.compare(tail, std::string::npos, appended) == 0;
            if (registryBefore_.count(line) == 0 && !separatorOfTheAppend) names.push_back(leftoverRegistryName(line));
        }
        for (const std::string& line : registryBefore_)
            if (registryAfter.count(line) == 0 && line.find("KAVO_E2E_PATH") == std::string::npos)
                names.push_back(leftoverRegistryName(line));
        return names;
    }

    RootSnapshot before_;
    std::set<std::string> registryBefore_;
    static std::string suiteFolder_;
};

std::string LeftoverUninstall::suiteFolder_;

TEST_F(LeftoverUninstall, ACopyOutsideTheInstallationRemovesItWholeWithoutEndingItself) {
    const ProgramRun run = uninstall();
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Automatic uninstallation was successful!"), std::string::npos) << run.out;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(program()));
}

// A fault during the uninstall: the lines its error summary must hold,
// besides naming every leftover.
struct LeftoverFault {
    const char* name;
    const char* plan;
    std::vector<std::string> errors;
};

class LeftoverUninstallFault : public LeftoverUninstall, public ::testing::WithParamInterface<LeftoverFault> {};

TEST_P(LeftoverUninstallFault, FailsAndNamesEachLeftover) {
    const LeftoverFault& fault = GetParam();
    const ProgramRun run = uninstall(fault.plan);
    EXPECT_EQ(run.exitCode, 255) << run.out << run.err;
    EXPECT_NE(run.err.find(std::string("KAVO_FAULT_PLAN: ") + fault.plan + " fired\n"), std::string::npos) << run.err;
    const size_t heading = run.out.find(kLeftoverErrorsHeading);
    ASSERT_NE(heading, std::string::npos) << run.out;
    const std::string summary = run.out.substr(heading);
    for (const std::string& error : fault.errors)
        EXPECT_NE(summary.find(error + "\n"), std::string::npos) << error << "\n" << run.out;
    const std::vector<std::string> left = leftovers();
    EXPECT_FALSE(left.empty());
    for (const std::string& name : left) EXPECT_NE(summary.find(name), std::string::npos) << name << "\n" << run.out;
}

// The store's renames in the uninstall: the environment's two changes, then
// the created keys, deepest first. Its deletions: the administrator test's
// probe, the modification's temporary file, then the installed files.
INSTANTIATE_TEST_SUITE_P(
    EachKind, LeftoverUninstallFault,
    ::testing::Values(LeftoverFault{"CreatedVariable", "registry 1 EIO rename", {"FAILED to remove KAVO_E2E_HOME"}},
                      LeftoverFault{"PathListItem", "registry 2 EIO rename", {"FAILED to erase from KAVO_E2E_PATH"}},
                      LeftoverFault{"CreatedKey",
                                    "registry 3 EIO rename",
                                    {"FAILED to delete registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool",
                                     "FAILED to delete registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E"}},
                      LeftoverFault{"CreatedKeysParent",
                                    "registry 4 EIO rename",
                                    {"FAILED to delete registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E"}},
                      LeftoverFault{"InstalledFile",
                                    "files 3 EIO unlink",
                                    {"FAILED to delete C:\\Program Files\\Kavo E2E\\mods\\hosts.mod"}}),
    [](const ::testing::TestParamInfo<LeftoverFault>& info) { return std::string(info.param.name); });

}  // namespace
