#include <gtest/gtest.h>

#include <string>

#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"

namespace {

class DemoScript : public TempPlatformRoot {};

TEST_F(DemoScript, InstallsTheSampleShowsItAndUninstallsItAgain) {
    const ProgramRun demo = runProgram({"bash", DEMO_SCRIPT, "--build-dir", BUILD_FOLDER}, work());
    for (const char* shown :
         {"Create C:\\Program Files\\Kavo Demo\\readme.txt\n", "Automatic installation was successful!\n",
          "FILE\tCREATE\tC:\\Program Files\\Kavo Demo\\installer.exe\n",
          "UninstallString    REG_SZ    \"C:\\Program Files\\Kavo Demo\\installer.exe\" "
          "-uninstall=\"C:\\Program Files\\Kavo Demo\\install.log\" -uninstallApp=\"Kavo Demo\"\n",
          "InstallDir    REG_SZ    C:\\Program Files\\Kavo Demo\n"})
        EXPECT_NE(demo.out.find(shown), std::string::npos) << shown << "\n" << demo.out << demo.err;
    EXPECT_EQ(demo.exitCode, 0) << demo.out << demo.err;
    EXPECT_NE(demo.out.find("The platform root is as it was before the installation.\n"), std::string::npos)
        << demo.out;
}

}  // namespace
