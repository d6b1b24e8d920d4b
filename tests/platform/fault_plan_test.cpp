#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace fault_plan_test {
namespace {

TEST(FaultPlan, ReadsOneFaultALine) {
    std::vector<plat::PlannedFault> faults;
    std::string problem;
    ASSERT_TRUE(
        plat::parseFaultPlan("files 3 ENOSPC write\n\n  registry 1 EACCES\r\nusb 12 EIO rename", faults, problem))
        << problem;
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[0].facility, plat::Facility::files);
    EXPECT_EQ(faults[0].nth, 3);
    EXPECT_EQ(faults[0].error, ENOSPC);
    EXPECT_EQ(faults[0].call, "write");
    EXPECT_EQ(faults[1].facility, plat::Facility::registry);
    EXPECT_EQ(faults[1].error, EACCES);
    EXPECT_EQ(faults[1].call, "");
    EXPECT_EQ(faults[2].facility, plat::Facility::usb);
    EXPECT_EQ(faults[2].nth, 12);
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
    };
    for (const Case& c : cases) {
        std::vector<plat::PlannedFault> faults;
        std::string problem;
        EXPECT_FALSE(plat::parseFaultPlan(c.plan, faults, problem)) << c.plan;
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

    std::string planFile(const std::string& lines) {
        const std::string path = work() + "/plan";
        writeFile(path, lines);
        return path;
    }

    ProgramRun addValue(const std::string& plan, const std::string& data) {
        std::vector<std::string> words = {STANDIN_PATH, "reg", "add", "HKLM\\SOFTWARE\\Planned", "/v", "Name",
                                          "/d",         data,  "/f"};
        if (!plan.empty()) words.insert(words.begin(), {"env", std::string(plat::kFaultPlanVariable) + "=" + plan});
        return runProgram(words, work());
    }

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
