#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// A program that a test runs and that never ends fails the test within its
// limit and leaves no process behind, also none that it started.

namespace program_limit_test {
namespace {

using std::chrono::milliseconds;

class ProgramLimit : public TempPlatformRoot {
protected:
    // Whether the process still runs (a zombie has ended).
    static bool isRunning(pid_t pid) {
        const std::string stat = procFile(pid, "stat");
        const size_t nameEnd = stat.rfind(')');
        return nameEnd != std::string::npos && nameEnd + 2 < stat.size() && stat[nameEnd + 2] != 'Z' &&
               stat[nameEnd + 2] != 'X';
    }

    // The process ids that a hanging shell wrote to the file "pids".
    std::vector<pid_t> writtenPids() const {
        std::vector<pid_t> pids;
        const std::string text = readFile(work() + "/pids");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            pids.push_back(std::stoi(text.substr(start, end - start)));
        return pids;
    }
};

// A shell that starts a sleeper in its process group and one in a session of
// its own, writes their ids and its own into folder/pids, and waits for them.
std::vector<std::string> hangingTree(const std::string& folder) {
    return {"sh", "-c",
            "cd '" + folder +
                "' && { sleep 600 & echo $! > pids.tmp; setsid sleep 600 & echo $! >> pids.tmp; "
                "echo $$ >> pids.tmp; mv pids.tmp pids; wait; }"};
}

TEST_F(ProgramLimit, AProgramThatNeverEndsFailsTheTestAndLeavesNoProcess) {
    ::testing::TestPartResultArray failures;
    ProgramRun run;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // Long enough for a loaded machine to start the whole tree first.
        run = runProgram(hangingTree(work()), work(), milliseconds(5000));
    }
    EXPECT_EQ(run.exitCode, kProgramTimedOut);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("(sh -c cd '" + work() + "' && { sleep 600 &"), std::string::npos) << message;
    EXPECT_NE(message.find("did not end within 5 s"), std::string::npos) << message;

    const std::vector<pid_t> pids = writtenPids();
    ASSERT_EQ(pids.size(), 3u) << "the shell wrote its tree before the limit";
    for (const pid_t pid : pids)
        EXPECT_TRUE(eventually([pid] { return !isRunning(pid); })) << "process " << pid << " was left";
}

TEST_F(ProgramLimit, AProgramThatEndsInTimeGivesItsExitCode) {
    const ProgramRun run = runProgram({"sh", "-c", "echo out; echo err >&2; exit 3"}, work(), milliseconds(60000));
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.out, "out\n");
    EXPECT_EQ(run.err, "err\n");
}

TEST_F(ProgramLimit, AForkedChildThatNeverEndsIsEndedAtTheLimit) {
    ::testing::TestPartResultArray failures;
    std::string output;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        const pid_t child = fork();
        if (child == 0) {
            ::sleep(600);
            _exit(0);
        }
        ASSERT_GT(child, 0);
        EXPECT_EQ(waitForProgram(child, milliseconds(300)), kProgramTimedOut);
        EXPECT_FALSE(isRunning(child));
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("did not end within"), std::string::npos);
}

}  // namespace
}  // namespace program_limit_test
