/*
 * Checks fault plans, text that makes a chosen system call of a program fail or kills the program
 * there. The parser tests hand text straight to parseFaultPlan and look at the faults or at the
 * problem it names. The run tests write a plan into the work folder, run a registry add with the
 * plan's path in an environment variable, and judge by exit code, standard error and count files.
 * What the store really kept is read by a later query that runs without a plan.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fault_plan_test {
namespace {

// The text mixes what a plan may hold: an empty line, leading spaces, a CRLF ending and a last
// line without a newline. The count line fills plan.countFile and is no fault, so five lines with
// words give four faults.
TEST(FaultPlan, ReadsOneFaultALine) {
    plat::FaultPlanText plan;
    std::string problem;
    ASSERT_TRUE(plat::parseFaultPlan(
        "files 3 ENOSPC write\n\n  registry 1 EACCES\r\nusb 12 EIO rename\ncount /tmp/counts\nthreads 2 kill", plan,
        problem))
        << problem;
    const std::vector<plat::PlannedFault>& faults = plan.faults;
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(faults[0].facility, plat::Facility::files);
    EXPECT_EQ(faults[0].nth, 3);
    EXPECT_EQ(faults[0].error, ENOSPC);
    EXPECT_EQ(faults[0].call, "write");
    EXPECT_EQ(faults[1].facility, plat::Facility::registry);
    EXPECT_EQ(faults[1].error, EACCES);
    EXPECT_EQ(faults[1].call, "");
    EXPECT_EQ(faults[2].facility, plat::Facility::usb);
    EXPECT_EQ(faults[2].nth, 12);
    EXPECT_FALSE(faults[2].kill);
    EXPECT_EQ(faults[3].facility, plat::Facility::threads);
    EXPECT_TRUE(faults[3].kill);
    EXPECT_EQ(plan.countFile, "/tmp/counts");
}

TEST(FaultPlan, NamesTheLineThatDoesNotParse) {
    struct Case {
        const char* plan;
        const char* problem;
    };
    const Case cases[] = {
        {"files 1 EIO\nsockets 1 EIO", "line 2: unknown facility \"sockets\""},
        {"files 0 EIO", "line 1: \"0\" is not a call count from 1"},
        {"files -2 EIO", "line 1: \"-2\" is not a call count from 1"},
        {"files 2x EIO", "line 1: \"2x\" is not a call count from 1"},
        {"files 99999999999 EIO", "line 1: \"99999999999\" is not a call count from 1"},
        {"files 1 5", "line 1: unknown errno name \"5\""},
        {"files 1 eio", "line 1: unknown errno name \"eio\""},
        {"files 1", "line 1: expected \"<facility> <n> <errno name> [<call>]\""},
        {"files 1 EIO write now", "line 1: expected \"<facility> <n> <errno name> [<call>]\""},
        {"count", "line 1: expected \"count <file>\""},
        {"count a b", "line 1: expected \"count <file>\""},
    };
    for (const Case& c : cases) {
        plat::FaultPlanText plan;
        std::string problem;
        EXPECT_FALSE(plat::parseFaultPlan(c.plan, plan, problem)) << c.plan;
        EXPECT_EQ(problem, c.problem) << c.plan;
    }
}

// The plan reaches a real program only through the variable, set here for
// that program's run alone.
class FaultPlanRun : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // Seeded now, so that the planned counts start with the run's own writes.
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }

    // Each call writes the same file, so a second plan in one test replaces the first. A test must
    // run the program for one plan before it writes the next.
    std::string planFile(const std::string& lines) {
        const std::string path = work() + "/plan";
        writeFile(path, lines);
        return path;
    }

    // Putting env in front of the command gives the variable to this one run and keeps it out of
    // the test's own environment. An empty plan leaves the command as it is. /f overwrites an
    // existing value without asking.
    ProgramRun addValue(const std::string& plan, const std::string& data) {
        std::vector<std::string> words = {STANDIN_PATH, "reg", "add", "HKLM\\SOFTWARE\\Planned", "/v", "Name",
                                          "/d",         data,  "/f"};
        if (!plan.empty()) words.insert(words.begin(), {"env", std::string(plat::kFaultPlanVariable) + "=" + plan});
        return runProgram(words, work());
    }

    // Runs without a plan, so the query cannot meet the fault under test. A missing value just
    // leaves its text out of the output, so callers search for the data.
    std::string storedValue() {
        return runProgram({STANDIN_PATH, "reg", "query", "HKLM\\SOFTWARE\\Planned", "/v", "Name"}, work()).out;
    }
};

TEST_F(FaultPlanRun, FailsThePlannedCallOfAProgram) {
    const ProgramRun failed = addValue(planFile("registry 1 EACCES rename\n"), "first");
    EXPECT_EQ(failed.exitCode, 1) << failed.out;
    EXPECT_NE(failed.err.find("KAVO_FAULT_PLAN: registry 1 EACCES rename fired\n"), std::string::npos) << failed.err;
    EXPECT_EQ(storedValue().find("first"), std::string::npos);

    // A call beyond those the run makes never comes.
    const ProgramRun passed = addValue(planFile("registry 1000 EACCES rename\n"), "second");
    EXPECT_EQ(passed.exitCode, 0) << passed.err;
    EXPECT_EQ(passed.err.find("fired"), std::string::npos) << passed.err;
    EXPECT_NE(storedValue().find("second"), std::string::npos);
}

TEST_F(FaultPlanRun, KillsTheProgramAtThePlannedCall) {
    const ProgramRun killed = addValue(planFile("registry 1 kill rename\n"), "first");
    // A process ended by a signal is reported as 128 plus the signal number: SIGKILL is 9, so 137.
    // The signal cannot be caught, so the fired line has to be written before it.
    EXPECT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out;
    EXPECT_NE(killed.err.find("KAVO_FAULT_PLAN: registry 1 kill rename fired\n"), std::string::npos) << killed.err;
    EXPECT_EQ(storedValue().find("first"), std::string::npos);
}

TEST_F(FaultPlanRun, CountsEveryCallOfTheProgramAsItExits) {
    const std::string counts = work() + "/counts";
    // Counted beside a fault, which counts on its own.
    const ProgramRun counted = addValue(planFile("count " + counts + "\nregistry 1000 EIO rename\n"), "value");
    ASSERT_EQ(counted.exitCode, 0) << counted.err;
    const std::string lines = readFile(counts);
    EXPECT_NE(lines.find("registry rename 2 1\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("registry open "), std::string::npos) << lines;
    // A second program appends its own.
    ASSERT_EQ(addValue(planFile("count " + counts + "\n"), "again").exitCode, 0);
    const std::string both = readFile(counts);
    // The first program's text must stand unchanged at the start, and the search for the second
    // rename line begins where that text ends, so a match cannot come from the first run.
    EXPECT_EQ(both.compare(0, lines.size(), lines), 0);
    EXPECT_NE(both.find("registry rename ", lines.size()), std::string::npos) << both;
}

// Under a plan a program makes the same calls however long ago its store
// was written, so that the nth call of a name is the same in every run.
TEST_F(FaultPlanRun, TheCallsDoNotDependOnTheAgeOfTheStore) {
    namespace fs = std::filesystem;
    const std::string hive = root() + "/registry/hklm.reg";
    std::vector<std::string> counted;
    // The first round leaves the store just written, the second sets its file's time back an hour.
    // Both store the same value beforehand, so the age is the one difference between the counted
    // runs. Each has its own count file, since counts are appended.
    for (const bool old : {false, true}) {
        ASSERT_EQ(addValue("", "before").exitCode, 0);
        if (old) fs::last_write_time(hive, fs::last_write_time(hive) - std::chrono::hours(1));
        const std::string counts = work() + (old ? "/old-counts" : "/new-counts");
        ASSERT_EQ(addValue(planFile("count " + counts + "\n"), "after").exitCode, 0);
        counted.push_back(readFile(counts));
    }
    EXPECT_EQ(counted[0], counted[1]);
}

TEST_F(FaultPlanRun, WithoutTheVariableNoPlanIsRead) {
    planFile("registry 1 EACCES rename\n");
    const ProgramRun run = addValue("", "plain");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_NE(storedValue().find("plain"), std::string::npos);
}

TEST_F(FaultPlanRun, AnUnusablePlanStopsTheProgram) {
    const ProgramRun missing = addValue(work() + "/no-plan", "x");
    EXPECT_EQ(missing.exitCode, 128 + SIGABRT);
    EXPECT_NE(missing.err.find("KAVO_FAULT_PLAN: cannot read " + work() + "/no-plan\n"), std::string::npos)
        << missing.err;

    // The first line is good, yet the bad second line stops the program before the value is
    // stored.
    const std::string plan = planFile("registry 1 EACCES rename\nregistry one EIO\n");
    const ProgramRun wrong = addValue(plan, "x");
    EXPECT_EQ(wrong.exitCode, 128 + SIGABRT);
    EXPECT_NE(wrong.err.find("KAVO_FAULT_PLAN: " + plan + ": line 2: \"one\" is not a call count from 1\n"),
              std::string::npos)
        << wrong.err;
    EXPECT_EQ(storedValue().find("Name"), std::string::npos);
}

}  // namespace
}  // namespace fault_plan_test
