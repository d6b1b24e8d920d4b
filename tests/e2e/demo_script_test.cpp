#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace demo_script_test {
namespace {

namespace fs = std::filesystem;

class DemoScript : public TempPlatformRoot {
protected:
    // A build folder with the built programs, whose standin runs the shell
    // lines in first before it does its work.
    std::string buildWithStandin(const std::string& first) const {
        const std::string build = work() + "/build";
        fs::create_directories(build + "/operations");
        fs::create_directories(build + "/tools");
        fs::create_symlink(INSTALLER_PATH, build + "/operations/installer");
        fs::create_symlink(PACKAGER_PATH, build + "/tools/packager");
        writeFile(build + "/tools/standin", "#!/bin/sh\n" + first + "\nexec '" STANDIN_PATH "' \"$@\"\n");
        fs::permissions(build + "/tools/standin", fs::perms::owner_all);
        return build;
    }

    // The demo run with the programs of build, its scratch folder made in scratchParent().
    std::vector<std::string> demoWith(const std::string& build) const {
        fs::create_directories(scratchParent());
        return {"env", "TMPDIR=" + scratchParent(), "bash", DEMO_SCRIPT, "--build-dir", build};
    }

    std::string scratchParent() const { return work() + "/tmp"; }
};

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

// The uninstaller's end event never comes when its waiter is gone.
TEST_F(DemoScript, StopsWaitingWhenTheWaiterDiesBeforeMakingTheEvent) {
    const ProgramRun demo = runProgram(demoWith(buildWithStandin("[ \"$1 $2\" = \"event wait\" ] && exit 1")), work());
    EXPECT_EQ(demo.exitCode, 1) << demo.out << demo.err;
    EXPECT_NE(demo.err.find("The waiter for KavoUninstallerEnd ended before it made the event.\n"), std::string::npos)
        << demo.err;
    EXPECT_TRUE(fs::is_empty(scratchParent()));
}

// The signal comes while the script waits for its waiter's event, with a slow
// event list running: no program of the run may outlive the script, as that
// list would make the platform root anew in the removed scratch folder.
TEST_F(DemoScript, EndedByASignalItLeavesNoProgramAndNoScratchFolder) {
    const std::string pidsFile = work() + "/pids";
    const std::string standin =
        "case \"$1 $2\" in\n"
        "\"event wait\") echo $$ >> '" +
        pidsFile +
        "'; exec sleep 600 ;;\n"
        "\"event list\") echo $$ >> '" +
        pidsFile +
        "'; sleep 2 ;;\n"
        "esac";
    const pid_t script = startProgram(demoWith(buildWithStandin(standin)), work(), "program");
    ASSERT_GT(script, 0);
    // The waiter and the first event list have started, after the demo's
    // install, which a sanitizer on a busy machine makes slow.
    ASSERT_TRUE(eventually(
        [&] {
            const std::string pids = readFile(pidsFile);
            return std::count(pids.begin(), pids.end(), '\n') >= 2;
        },
        std::chrono::seconds(90)))
        << readFile(work() + "/program.err");

    kill(script, SIGTERM);
    EXPECT_EQ(waitForProgram(script), 128 + SIGTERM) << readFile(work() + "/program.err");
    std::istringstream pids(readFile(pidsFile));
    for (pid_t pid = 0; pids >> pid;) {
        const bool ended = kill(pid, 0) != 0;
        if (!ended) kill(pid, SIGKILL);
        EXPECT_TRUE(ended) << "process " << pid << " outlived the script";
    }
    EXPECT_TRUE(fs::is_empty(scratchParent()));
}

}  // namespace
}  // namespace demo_script_test
