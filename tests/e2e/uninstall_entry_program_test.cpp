/*
 * Packs a small product description into a setup, runs that setup on a temporary platform root,
 * and checks the uninstall entry it leaves in the registry. The same description is then loaded
 * inside the test process, which must find the entry and its log path and finally remove it. The
 * steps share one root and depend on their order, since removal takes away what the earlier checks
 * read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/root.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace uninstall_entry_program_test {
namespace {

namespace fs = std::filesystem;

// The expected entry derives from these values: the versions 2, 4 and 1 join as "2.4.1", and
// [INSTALLDIR]\kavouninst.log becomes C:\Program Files\Kavo Register\kavouninst.log.
constexpr const char* kRegisteringProduct = R"(<?xml version="1.0" encoding="utf-8"?>
<OrvikGroupInstallation>
  <ProductDesc>
    <Fullname>Kavo Register</Fullname>
    <MajorVersion>2</MajorVersion><MinorVersion>4</MinorVersion><MinestVersion>1</MinestVersion>
    <Website>https://www.example.invalid/kavo-register</Website>
  </ProductDesc>
  <Installation><Uninstall>
    <InstallLogFile>[INSTALLDIR]\kavouninst.log</InstallLogFile>
    <UninstallCmd>[INSTALLDIR]\installer.exe</UninstallCmd>
  </Uninstall></Installation>
  <DefValues>
    <Value Name="INSTALLDIR" DataType="value">C:\Program Files\Kavo Register</Value>
  </DefValues>
  <Dialogs>
    <Welcome><Text x="20" y="20" w="700" h="60">Welcome to Kavo Register.</Text></Welcome>
    <RegisterApplication/>
    <Finish Special="Finish"/>
  </Dialogs>
</OrvikGroupInstallation>
)";

// A product whose only work is registering itself, packed into a setup.
class RegisteringSetup : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
        const std::string product = work() + "/product";
        fs::create_directories(product);
        writeFile(product + "/install.xml", kRegisteringProduct);
        const ProgramRun packed =
            runProgram({PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", setupPath(), product}, work());
        // A fatal failure in SetUp keeps gtest from running the test body, so no test starts a
        // setup that was not packed.
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    std::string setupPath() const { return work() + "/setup"; }
};

TEST_F(RegisteringSetup, ItsRunLeavesTheProductInTheListOfInstalledPrograms) {
    const ProgramRun run = runProgram({setupPath(), "-auto", "-gui=0"}, work());
    // Not fatal, so the registry is still queried after a failed run and both results are
    // reported.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // A separate process reads the entry after the setup has exited, so the entry must outlive the
    // process that wrote it.
    const ProgramRun entry = runProgram(
        {STANDIN_PATH, "reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Register"},
        work());
    EXPECT_EQ(entry.exitCode, 0) << entry.err;
    // The whole output is compared, so an additional value or a changed order fails too. The
    // publisher is not in the product description.
    EXPECT_EQ(entry.out,
              "\nHKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Register\n"
              "    DisplayIcon    REG_SZ    \"C:\\Program Files\\Kavo Register\\installer.exe\"\n"
              "    DisplayName    REG_SZ    Kavo Register\n"
              "    DisplayVersion    REG_SZ    2.4.1\n"
              "    HelpLink    REG_SZ    https://www.example.invalid/kavo-register\n"
              "    Publisher    REG_SZ    Orvik Software Ltd\n"
              "    UninstallString    REG_SZ    \"C:\\Program Files\\Kavo Register\\installer.exe\" "
              "-uninstall=\"C:\\Program Files\\Kavo Register\\kavouninst.log\" -uninstallApp=\"Kavo Register\"\n\n");

    // A later installation of the product finds the entry and its log.
    TestWini later;
    ASSERT_EQ(later.Load(kRegisteringProduct), 0) << later.engineLog.text();
    EXPECT_EQ(later.IsApplicationInstalled(nullptr), 1);
    char logPath[1560] = {};
    EXPECT_EQ(later.GetUninstallLogPath("Kavo Register", logPath, sizeof logPath), 1);
    EXPECT_STREQ(logPath, "C:\\Program Files\\Kavo Register\\kavouninst.log");
    EXPECT_EQ(later.UnregisterApplication("Kavo Register"), 1);
    // Asked again after the removal, the lookup must turn from 1 to 0.
    EXPECT_EQ(later.IsApplicationInstalled("Kavo Register"), 0);
}

}  // namespace
}  // namespace uninstall_entry_program_test
