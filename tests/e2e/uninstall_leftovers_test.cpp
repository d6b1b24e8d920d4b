#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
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

namespace uninstall_leftovers_test {
namespace {

constexpr const char* kLeftoverErrorsHeading = "Uninstallation errors summary:\n";

// The product packed with the built installer, once for all tests; each test
// installs it on a machine of its own.
class LeftoverUninstall : public E2eMachineTest {
protected:
    static void SetUpTestSuite() {
        suiteFolder_ = stagePackedProduct(testsupport::fixturesFolder() / "e2e", "kavo-leftovers-XXXXXX");
        ASSERT_FALSE(suiteFolder_.empty());
    }

    static void TearDownTestSuite() { fs::remove_all(suiteFolder_); }

    // What the product's description expects of the machine, installed; the
    // program and the action log copied out of the installation.
    void SetUp() override {
        E2eMachineTest::SetUp();
        before_ = takeE2eMachineState(root(), work());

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

    // Each way the machine differs from the one before the install.
    std::vector<std::string> leftovers() const { return uninstallLeftovers(before_, root(), work()); }

    E2eMachineState before_;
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
    for (const std::string& name : left) EXPECT_TRUE(namesLeftover(summary, name)) << name << "\n" << run.out;
}

// The store's renames in the uninstall: the environment's two changes, then
// the created keys, deepest first. The installed files are deleted from their
// folders ("unlinkat"), the first of them first, but for those an uninstall
// run again needs (the modification's description), which go last.
INSTANTIATE_TEST_SUITE_P(
    EachKind, LeftoverUninstallFault,
    ::testing::Values(
        LeftoverFault{
            "CreatedVariable", "registry 1 EIO rename", {"FAILED to remove KAVO_E2E_HOME: Input/output error"}},
        LeftoverFault{
            "PathListItem", "registry 2 EIO rename", {"FAILED to erase from KAVO_E2E_PATH: Input/output error"}},
        LeftoverFault{
            "CreatedKey",
            "registry 3 EIO rename",
            {"FAILED to delete registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E\\Tool: Input/output error"}},
        LeftoverFault{"CreatedKeysParent",
                      "registry 4 EIO rename",
                      {"FAILED to delete registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo E2E: Input/output error"}},
        LeftoverFault{"InstalledFile",
                      "files 1 EIO unlinkat",
                      {"FAILED to delete C:\\Program Files\\Kavo E2E\\data\\blob.bin: Input/output error"}}),
    [](const ::testing::TestParamInfo<LeftoverFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace uninstall_leftovers_test
