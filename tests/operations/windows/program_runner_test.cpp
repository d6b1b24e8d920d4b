/*
 * Runs real programs, mostly small shell commands, through the ways the engine can start one: by
 * file association, directly with or without waiting, and on a worker thread that is polled. The
 * fixture replaces the sleep of the poll loop, so a test can count the polls, check their interval
 * and let the program end at a chosen poll. The last tests use the worker's parts directly: its
 * manager, its thread object and the parameters copied for it.
 */
#include "operations/windows/program_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/argument_recorder.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/shell_association.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"
#include "utility/thread_pool.h"

namespace program_runner_test {
namespace {

namespace fs = std::filesystem;

// The engine calls the sleep function once per poll, which makes it the clock of these tests:
// sleeps_ holds the requested times, and onSleep_, when set, gets the number of polls so far,
// counted from 1.
class ProgramRunner : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // Has to follow the base SetUp, as it needs the work folder.
        recorder_ = std::make_unique<ArgumentRecorder>(work() + "/recorder");
        // The poll loop's sleeps are recorded, and only a short real one is
        // taken, so that a run's polls stay cheap.
        wini_.SetPollSleep([this](int milliseconds) {
            sleeps_.push_back(milliseconds);
            if (onSleep_) onSleep_(static_cast<int>(sleeps_.size()));
            SleepMilliseconds(1);
        });
    }

    TestWini wini_;
    std::unique_ptr<ArgumentRecorder> recorder_;
    std::vector<int> sleeps_;
    std::function<void(int polls)> onSleep_;
};

KAVO_SUITE_LABEL(ProgramRunner, threads);

// A run is judged by its exit code only where the engine waits for it: exit 3 is a success for the
// direct start without waiting, and a failure with waiting or on the worker. A program that is
// missing fails in each direct or asynchronous case.
TEST_F(ProgramRunner, EachRoadJudgesItsProgram) {
    associate(".kdoc", "Kavo.Document", "\"" + recorder_->path() + "\" \"%1\"");
    // The blank in the name tests the quotes around %1 in the association: without them the
    // document would arrive as two arguments.
    const std::string document = work() + "/read me.kdoc";
    writeFile(document, "text");
    writeFile(work() + "/plain.nodoc", "text");
    const std::string missing = work() + "/missing";
    const struct {
        const char* road;
        std::string path;
        const char* arguments;
        int flags;
        int result;
    } cases[] = {
        {"shell open with an association", document, nullptr, kRunShellOpen, 1},
        {"shell open without one", work() + "/plain.nodoc", nullptr, kRunShellOpen, 0},
        {"direct start, no wait, exit 3", "/bin/sh", "-c \"exit 3\"", 0, 1},
        {"direct start with wait, exit 3", "/bin/sh", "-c \"exit 3\"", kRunWait, 0},
        {"direct start with wait, exit 0", "/bin/sh", "-c \"exit 0\"", kRunWait, 1},
        {"direct start with wait, missing program", missing, "", kRunWait, 0},
        {"direct start, no wait, missing program", missing, nullptr, 0, 0},
        {"asynchronous, exit 0", "/bin/sh", "-c \"exit 0\"", kRunAsynchronous, 1},
        {"asynchronous, exit 3", "/bin/sh", "-c \"exit 3\"", kRunAsynchronous, 0},
        {"asynchronous, missing program", missing, nullptr, kRunAsynchronous, 0},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(wini_.RunProgram(item.path.c_str(), item.arguments, item.flags, nullptr, nullptr, 0), item.result)
            << item.road;
    }
    EXPECT_EQ(recorder_->recorded(document + "\n"), document + "\n");
}

TEST_F(ProgramRunner, ArgumentsAndFolderReachTheProgram) {
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Work"), 0);
    const std::string folder = root() + "/drives/c/Work";
    // Both flags run the same two commands, so every result shows up twice. "a b" in quotes must
    // reach the program as one argument and c as another.
    for (const int flags : {kRunWait, kRunAsynchronous}) {
        EXPECT_EQ(wini_.RunProgram(recorder_->path().c_str(), "\"a b\" c", flags, "C:\\Work", nullptr, 0), 1);
        // The relative name puts the output into the working folder, and >> keeps the line of the
        // first round.
        EXPECT_EQ(wini_.RunProgram("/bin/sh", "-c \"pwd >> where\"", flags, "C:\\Work", nullptr, 0), 1);
    }
    EXPECT_EQ(readFile(recorder_->path() + ".args"), "a b\nc\na b\nc\n");
    EXPECT_EQ(readFile(folder + "/where"), folder + "\n" + folder + "\n");
}

// Put between quotes, this path would read as "/bin/sh" -c "touch ..." and run a command of its
// own. Each way of starting must refuse it, and the marker file would betray one that did not.
TEST_F(ProgramRunner, APathWithAQuoteStartsNothing) {
    const std::string marker = work() + "/started";
    const std::string path = "/bin/sh\" -c \"touch " + marker;
    for (const int flags : {kRunShellOpen, 0, kRunWait, kRunAsynchronous}) {
        EXPECT_EQ(wini_.RunProgram(path.c_str(), nullptr, flags, nullptr, nullptr, 0), 0) << flags;
    }
    // Counter-check: the marker can be made at all, so its absence above means something. It
    // stands after the loop because it makes the file itself.
    EXPECT_EQ(wini_.RunProgram("/bin/sh", ("-c \"touch '" + marker + "'\"").c_str(), kRunWait, nullptr, nullptr, 0), 1);
    EXPECT_TRUE(fs::exists(marker)) << "the same command with a sound path runs";
    fs::remove(marker);
    // The asynchronous call gave up before its first poll, and a plain wait does not use the poll
    // loop.
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(ProgramRunner, ProgressClimbsOnePercentAPollAndStaysAtTheTop) {
    // The program runs until the test's 150th poll lets it end.
    const std::string release = work() + "/release";
    // The 150 polls go well past the 100 at which progress stops climbing, so the top is seen for
    // many polls.
    onSleep_ = [&](int polls) {
        if (polls == 150) writeFile(release, "");
    };
    ScriptedUI ui;
    const std::string wait = "-c \"while [ ! -e '" + release + "' ]; do sleep 0.01; done\"";
    EXPECT_EQ(wini_.RunProgram("/bin/sh", wait.c_str(), kRunAsynchronous | kRunShowProgress, nullptr, &ui, 50), 1);

    const std::vector<std::string> progress = ui.callsTo("SetProgress");
    // At least 150, not exactly: the shell needs some time to notice the file, and polls go on
    // meanwhile.
    ASSERT_GE(progress.size(), 150u);
    // The first poll reports 0, poll 101 reports 100, and so does each later one.
    for (size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i], "SetProgress " + std::to_string(std::min<size_t>(i, 100))) << i;
    }
    EXPECT_EQ(ui.callsTo("KeepAlive").size(), progress.size());
    EXPECT_EQ(sleeps_.size(), progress.size());
    // The interval given to the call is handed unchanged to each sleep.
    EXPECT_EQ(sleeps_, std::vector<int>(sleeps_.size(), 50));
}

TEST_F(ProgramRunner, PollsWithoutAnIntervalStillSleep) {
    const std::string release = work() + "/release";
    // The count runs on over both runs below. Every third poll writes the file, so the second run
    // finds its own release after the first one's was removed.
    onSleep_ = [&](int polls) {
        if (polls % 3 == 0) writeFile(release, "");
    };
    const std::string wait = "-c \"while [ ! -e '" + release + "' ]; do sleep 0.01; done\"";
    ScriptedUI ui;
    // Without progress the front end is only kept alive; without one the run is the same.
    EXPECT_EQ(wini_.RunProgram("/bin/sh", wait.c_str(), kRunAsynchronous, nullptr, &ui, 0), 1);
    EXPECT_TRUE(ui.callsTo("SetProgress").empty());
    EXPECT_EQ(ui.callsTo("KeepAlive").size(), sleeps_.size());
    fs::remove(release);
    EXPECT_EQ(wini_.RunProgram("/bin/sh", wait.c_str(), kRunAsynchronous | kRunShowProgress, nullptr, nullptr, 5), 1);
    // The first run needs 3 polls or more, and the second has to reach the next multiple of 3,
    // which is 6 at the earliest.
    ASSERT_GE(sleeps_.size(), 6u);
    // The intervals 0 and 5 are both raised to the minimum, so the loop cannot spin without
    // sleeping.
    EXPECT_EQ(sleeps_, std::vector<int>(sleeps_.size(), kMinimumPollMilliseconds));
}

// The shell loop never ends by itself, so the call can come back only through its time limit of
// 50.
TEST_F(ProgramRunner, AProgramPastItsTimeLimitIsEnded) {
    KUtils::ThreadManager* manager = nullptr;
    const int result = RunProgramOnWorker(manager, "/bin/sh", "-c \"while :; do sleep 1; done\"", nullptr, nullptr,
                                          kRunAsynchronous, 10, 50, SleepMilliseconds);
    EXPECT_EQ(result, 0);
    ASSERT_NE(manager, nullptr);
    // The call made the manager through the null pointer and left it to the caller, which ends its
    // threads before deleting it.
    manager->terminateAll(true);
    KUtils::deleteThreadManager(manager);
}

// Threads that can never be started.
class NoThreads : public plat::Threads {
public:
    int startThread(plat::ThreadHandle&, size_t, void* (*)(void*), void*) override { return EAGAIN; }
};

// No time limit is set, so the call must notice for itself that the worker did not start; waiting
// for it would hang the test. The manager passed in is used in place of a new one and still
// belongs to the test.
TEST_F(ProgramRunner, AWorkerThatCannotStartGivesFailure) {
    NoThreads threads;
    KUtils::ThreadManager* manager = new KUtils::WinThreadManager(threads);
    EXPECT_EQ(RunProgramOnWorker(manager, "/bin/true", nullptr, nullptr, nullptr, kRunAsynchronous, 0, kNoTimeLimit,
                                 SleepMilliseconds),
              0);
    KUtils::deleteThreadManager(manager);
}

KAVO_SUITE_LABEL(RunProgramThread, threads);

// run() is called on the test's own thread, so the exit code is there as soon as it returns.
// Without parameters the thread still finishes, with -1, so that nobody waits for it in vain.
TEST(RunProgramThread, RecordsTheExitCodeUnderItsName) {
    AsynchronousRunProgram::RunProgramThread nothing;
    EXPECT_STREQ(nothing.getName(), "InstallerRunProgramThread");
    EXPECT_FALSE(nothing.isFinished());
    nothing.run(nullptr);
    EXPECT_TRUE(nothing.isFinished());
    EXPECT_EQ(nothing.waitForExit(1), -1);

    RunProgramParams params;
    params.set("/bin/sh", "-c \"exit 7\"", nullptr);
    AsynchronousRunProgram::RunProgramThread exiting;
    exiting.run(&params);
    EXPECT_EQ(exiting.waitForExit(1), 7);
}

// Text that is too long is cut without an error, and the rest still ends with a NUL, or the
// comparisons would read on. A null folder becomes an empty text.
TEST(RunProgramParams, CutsEachTextToItsField) {
    RunProgramParams params;
    const std::string longText(5000, 'x');
    params.set(longText.c_str(), longText.c_str(), nullptr);
    EXPECT_EQ(std::string(params.path), longText.substr(0, 1559));
    EXPECT_EQ(std::string(params.arguments), longText.substr(0, 4095));
    EXPECT_STREQ(params.workingDir, "");
}

}  // namespace
}  // namespace program_runner_test
