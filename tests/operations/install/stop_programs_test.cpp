/*
 * Exercises how running programs are found, stopped or waited for, using real helper processes.
 * Each test copies the helper into one or two folders and starts it through startHelper, which
 * leaves the process owned by the fixture, then calls wini_ on its name or path. The outcome is
 * judged from outside: by the helper's exit code, by the process ids its stop runs leave in a
 * ".stops" file beside the copy, and by whether the copy still exists. TearDown ends what a test
 * left running.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/root.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace stop_programs_test {
namespace {

namespace fs = std::filesystem;

// Copies of the service helper run under a random name that no other
// program of the machine has, from folders of the test's root.
class StopPrograms : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        std::random_device random;
        std::ostringstream name;
        // TerminateApp works by name, so a fixed name could reach a program outside the test. Two
        // random numbers in hex make it differ from run to run.
        name << "kavo-" << std::hex << random() << random() << ".exe";
        name_ = name.str();
    }

    void TearDown() override {
        for (auto& helper : helpers_) {
            // A wait of 0 only asks whether the helper still runs; one that already ended is not
            // terminated again. The unbounded wait after it makes sure that no helper is alive
            // when the base class tears down.
            if (helper->wait(0) == plat::kWaitTimeout) processes().terminate(helper->id());
            helper->wait(plat::kInfinite);
        }
        helpers_.clear();
        TempPlatformRoot::TearDown();
    }

    static plat::Processes& processes() { return plat::current().processes(); }
    static plat::Files& files() { return plat::current().files(); }

    // Copies the helper into folder (a path in the system's form) and starts
    // it: its path.
    std::string startHelper(const std::string& folder, plat::Process*& started) {
        // Copies started by one test share name_, so only their folders tell them apart.
        const std::string path = folder + "\\" + name_;
        files().createDirectory(folder.c_str());
        EXPECT_EQ(files().copyFile(SERVICE_HELPER_PATH, path.c_str()), 0);
        std::unique_ptr<plat::Process> process;
        // The quotes keep a path with a space, such as one under "Program Files", together as one
        // program name.
        EXPECT_EQ(processes().start("\"" + path + "\"", nullptr, process), 0);
        // The caller only borrows the pointer. It stays valid until TearDown clears helpers_,
        // because a growing vector moves the owners and not the processes.
        started = process.get();
        helpers_.push_back(std::move(process));
        // Returns only once the system reports the copy as the process's image, since the tests go
        // on to look it up by name and folder.
        EXPECT_TRUE(eventually([&] { return imageOf(started->id()) == path; })) << path;
        return path;
    }

    // Gives an empty string when the process cannot be looked up, which the hanging stop test
    // takes as the sign that it is gone.
    static std::string imageOf(uint32_t id) {
        plat::ProcessImage image;
        return processes().processImage(id, image) == 0 ? image.path : std::string();
    }

    std::string linuxPathOf(const std::string& drivePath) const {
        // Drops the three characters of "C:\" without looking at the letter, so only paths on
        // drive C fit: "C:\Program Files\App" becomes "Program Files/App" below drives/c.
        std::string path = drivePath.substr(3);
        for (char& c : path) c = c == '\\' ? '/' : c;
        return root() + "/drives/c/" + path;
    }

    // Whether the helper ended, killed.
    static bool wasKilled(plat::Process& helper) {
        // Waits without a limit, so a helper that nobody ends hangs the test here instead of
        // failing it.
        if (helper.wait(plat::kInfinite) != plat::kWaitObject0) return false;
        uint32_t code = 0;
        // 137 is 128 plus 9, the number of SIGKILL; a helper that ended by itself with another
        // code does not count as killed.
        return helper.exitCode(code) == 0 && code == 137;
    }

    static bool isRunning(plat::Process& helper) { return helper.wait(0) == plat::kWaitTimeout; }

    // The process ids recorded by the helper's "-stop" runs.
    std::vector<uint32_t> stopRuns(const std::string& path) const {
        std::istringstream lines(readFile(linuxPathOf(path) + ".stops"));
        std::vector<uint32_t> ids;
        // Stops at the first text that is not a number, so empty text gives no ids.
        for (uint32_t id = 0; lines >> id;) ids.push_back(id);
        return ids;
    }

    std::string name_;
    std::vector<std::unique_ptr<plat::Process>> helpers_;
    TestWini wini_;
};

KAVO_SUITE_LABEL(StopPrograms, threads);

TEST_F(StopPrograms, AHelperIsFoundByNameAndFolderAndEnded) {
    plat::Process* helper = nullptr;
    startHelper("C:\\Program Files\\App", helper);
    EXPECT_EQ(wini_.isAppRunning(name_.c_str(), nullptr), 1);
    // The folder matches in another case and with forward slashes.
    EXPECT_EQ(wini_.isAppRunning(name_.c_str(), "c:/program files/app"), 1);
    EXPECT_EQ(wini_.isAppRunning(name_.c_str(), "C:\\Other"), 0);
    EXPECT_EQ(wini_.TerminateApp(name_.c_str(), 0), 1);
    EXPECT_TRUE(wasKilled(*helper));
    EXPECT_EQ(wini_.isAppRunning(name_.c_str(), nullptr), 0);
}

TEST_F(StopPrograms, AServiceRunsItsStopProgramFirst) {
    plat::Process* helper = nullptr;
    const std::string path = startHelper("C:\\Program Files\\App", helper);
    EXPECT_EQ(wini_.TerminateApp(name_.c_str(), 1), 1);
    EXPECT_EQ(stopRuns(path).size(), 1u);
    // The stop run alone does not end the helper: it is still killed afterwards.
    EXPECT_TRUE(wasKilled(*helper));
}

TEST_F(StopPrograms, AStopProgramThatHangsIsWaitedForOnlyToTheLimit) {
    plat::Process* helper = nullptr;
    const std::string path = startHelper("C:\\Program Files\\App", helper);
    // Has to be there before TerminateApp starts the stop run that is meant to hang.
    writeFile(linuxPathOf(path) + ".hang", "");
    // The limit counts from the start of the stop run, which may take a
    // while to begin; the polls wait until it has.
    wini_.SetServiceStopLimit(100);
    wini_.SetPollSleep([&](int milliseconds) {
        eventually([&] { return !stopRuns(path).empty(); });
        SleepMilliseconds(milliseconds);
    });
    EXPECT_EQ(wini_.TerminateApp(name_.c_str(), 1), 1);
    EXPECT_TRUE(wasKilled(*helper));
    const std::vector<uint32_t> stops = stopRuns(path);
    // Asserted, because the next line reads the first id.
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_TRUE(eventually([&] { return imageOf(stops[0]).empty(); })) << "the hanging stop run was ended";
}

TEST_F(StopPrograms, OnlyTheProgramOfTheFileBeingDeletedIsStopped) {
    plat::Process* kept = nullptr;
    plat::Process* stopped = nullptr;
    startHelper("C:\\Program Files\\Other", kept);
    const std::string path = startHelper("C:\\Program Files\\App", stopped);

    // Linux itself would let a running program's file be removed; the platform layer refuses with
    // the sharing violation that Windows gives.
    EXPECT_EQ(files().deleteFile(path.c_str()), plat::kErrorSharingViolation);
    std::unique_ptr<plat::File> file;
    EXPECT_EQ(files().open(path.c_str(), plat::kAccessWrite, plat::Disposition::openExisting, file),
              plat::kErrorSharingViolation);

    EXPECT_TRUE(wini_.StopRunningExe(nullptr, path.c_str(), 2000));
    // The earlier deleteFile was refused, so it is StopRunningExe that removed the file once its
    // program had ended.
    EXPECT_FALSE(fs::exists(linuxPathOf(path)));
    EXPECT_TRUE(wasKilled(*stopped));
    EXPECT_TRUE(isRunning(*kept));
    EXPECT_TRUE(stopRuns(path).empty()) << "it ended without being asked as a service";
}

TEST_F(StopPrograms, TheUninstallStopsOnlyTheProgramOfAFileItDeletes) {
    plat::Process* kept = nullptr;
    plat::Process* stopped = nullptr;
    startHelper("C:\\Program Files\\Other", kept);
    const std::string path = startHelper("C:\\Program Files\\App", stopped);
    // The log names the copy in App as its one created file. The copy in Other has the same
    // program name but is not listed, so it must survive.
    writeFile(linuxPathOf("C:\\Program Files\\App\\install.log"),
              "C:\\Program Files\\App\\uninstall.xml\r\nC:\\Program Files\\App\\install.bak\r\nNUMVARS\t0\r\n"
              "FILE\tCREATE\t" +
                  path + "\r\n");
    ASSERT_EQ(wini_.OpenPayload("C:\\Program Files\\App\\install.log", 0, kRunUninstall), 0);
    ScriptedUI ui;
    EXPECT_EQ(wini_.Uninstall(&ui, nullptr), 0);
    const std::vector<std::string> details = ui.callsTo("AddDetailLine");
    // Counted, so that a file deleted on a second try would not be reported twice.
    EXPECT_EQ(std::count(details.begin(), details.end(), "AddDetailLine \"Delete " + path + "\" 1"), 1);
    EXPECT_FALSE(fs::exists(linuxPathOf(path)));
    EXPECT_TRUE(wasKilled(*stopped));
    EXPECT_TRUE(isRunning(*kept));
}

// A run of the installer on this machine has its lock file open, holding
// the lock or refused it: it ends by itself and is never ended.
TEST_F(StopPrograms, ARunOfTheInstallerIsWaitedForAndNeverEnded) {
    std::string resolved;
    ASSERT_EQ(plat::platformRoot(resolved), 0);
    const std::string lockFile = resolved + "/install.lock";
    writeFile(lockFile, "");
    // Inherited by the helper started while it is open.
    const int opened = ::open(lockFile.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    plat::Process* run = nullptr;
    // The lock file was opened without O_CLOEXEC, so the descriptor stays open in the started
    // helper, and after the close below the helper still has it.
    const std::string path = startHelper("C:\\Program Files\\App", run);
    ::close(opened);
    ASSERT_TRUE(eventually([&] { return plat::usesInstallLock(run->id()); }));
    // Returns 1 although the helper goes on running, so this result does not prove that a program
    // ended.
    EXPECT_EQ(wini_.TerminateApp(name_.c_str(), 0), 1);
    // With the program neither ended nor gone by itself, the limit of 200 runs out and the file
    // stays.
    EXPECT_FALSE(wini_.StopRunningExe(nullptr, path.c_str(), 200));
    EXPECT_TRUE(isRunning(*run));
    EXPECT_TRUE(fs::exists(linuxPathOf(path)));
    EXPECT_TRUE(stopRuns(path).empty());
}

TEST_F(StopPrograms, StopRunningExeTakesOnlyProgramFiles) {
    plat::Process* helper = nullptr;
    startHelper("C:\\Program Files\\App", helper);
    const std::string notAProgram = "C:\\Program Files\\App\\readme.txt";
    writeFile(linuxPathOf(notAProgram), "text");
    EXPECT_FALSE(wini_.StopRunningExe(nullptr, notAProgram.c_str(), 2000));
    EXPECT_TRUE(fs::exists(linuxPathOf(notAProgram)));
    // No such file was made and nothing runs from that path; the helper in the same folder must
    // not be taken for it.
    EXPECT_FALSE(wini_.StopRunningExe(nullptr, "C:\\Program Files\\App\\idle.exe", 2000));
    EXPECT_TRUE(isRunning(*helper));
}

}  // namespace
}  // namespace stop_programs_test
