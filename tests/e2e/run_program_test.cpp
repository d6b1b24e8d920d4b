/*
 * Tests runProgram, startProgram and waitForProgram with small system commands: which environment
 * and exit code a child ends up with, and what happens when it outlives the time given to the
 * wait. The first test goes through a table of env command lines; the second covers a death by
 * signal, a normal end and a timeout.
 */
#include "tests/support/run_program.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/temp_platform_root.h"

namespace run_program_test {
namespace {

class RunProgramTest : public TempPlatformRoot {};

// A program started through env gets the environment env would give it,
// whether startProgram starts it itself or leaves it to env.
TEST_F(RunProgramTest, ProgramsRunThroughEnvGetItsEnvironment) {
    ::setenv("KAVO_RUN_PROGRAM_KEPT", "kept", 1);
    ::setenv("KAVO_RUN_PROGRAM_GIVEN", "before", 1);
    // The quoted variables are expanded by the child shell, not here, so the output shows the
    // environment the child really got.
    const std::string show = "echo \"$KAVO_RUN_PROGRAM_KEPT $KAVO_RUN_PROGRAM_GIVEN $KAVO_RUN_PROGRAM_NEW\"";
    struct Row {
        const char* label;
        std::vector<std::string> words;
        int exitCode;
        std::string out;
    };
    // Serves two rows: as the directory env changes to, and as a path that exists but cannot be
    // executed, which gives 126.
    const std::string folder = work() + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const Row rows[] = {
        {"assignments",
         {"env", "KAVO_RUN_PROGRAM_GIVEN=given", "KAVO_RUN_PROGRAM_NEW=a=b", "sh", "-c", show},
         0,
         "kept given a=b\n"},
        {"the last assignment of a name",
         {"env", "KAVO_RUN_PROGRAM_NEW=first", "KAVO_RUN_PROGRAM_NEW=last", "sh", "-c", show},
         0,
         "kept before last\n"},
        {"an option of env",
         {"env", "-C", folder, "KAVO_RUN_PROGRAM_NEW=1", "sh", "-c", show + "; pwd"},
         0,
         "kept before 1\n" + folder + "\n"},
        {"a new PATH", {"env", "PATH=/bin:/usr/bin", "sh", "-c", "echo \"$PATH\""}, 0, "/bin:/usr/bin\n"},
        {"exit code", {"env", "KAVO_RUN_PROGRAM_NEW=1", "sh", "-c", "exit 3"}, 3, ""},
        {"no such program", {"env", "KAVO_RUN_PROGRAM_NEW=1", work() + "/missing"}, 127, ""},
        {"a program that cannot run", {"env", "KAVO_RUN_PROGRAM_NEW=1", folder}, 126, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const ProgramRun run = runProgram(row.words, work());
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err;
        // For 126 and 127 no program ran, so only the code is compared.
        if (row.exitCode < 126) {
            EXPECT_EQ(run.out, row.out);
        }
    }
    ::unsetenv("KAVO_RUN_PROGRAM_KEPT");
    ::unsetenv("KAVO_RUN_PROGRAM_GIVEN");
}

TEST_F(RunProgramTest, TheWaitEndsWithTheProgramOrAtItsLimit) {
    // A death by signal is reported the way a shell does it: 128 + 15 = 143 for SIGTERM.
    EXPECT_EQ(runProgram({"sh", "-c", "kill -TERM $$"}, work()).exitCode, 128 + SIGTERM);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runProgram({"sleep", "0.2"}, work()).exitCode, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    const pid_t hanging = startProgram({"sleep", "60"}, work(), "hanging");
    ASSERT_GT(hanging, 0);
    int code = 0;
    // The timeout records a test failure of its own; the macro expects exactly that one and keeps
    // it from failing this test.
    EXPECT_NONFATAL_FAILURE(code = waitForProgram(hanging, std::chrono::milliseconds(300)), "did not end within");
    EXPECT_EQ(code, kProgramTimedOut);
}

}  // namespace
}  // namespace run_program_test
