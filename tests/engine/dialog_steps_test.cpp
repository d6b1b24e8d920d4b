/*
 * Enters dialog pages on a recording engine and compares what the step did: its return value, the
 * work it started, the states it passed, the variables it wrote and the errors it kept. A test
 * first scripts results, variables or the action log, then runs the step, then reads the journals,
 * because the step acts on whatever was set before it. Scripted results are keyed by the name of
 * the work, so a failure can be produced without installing anything. An attached action log makes
 * the run an uninstallation. The last tests call the directory and condition functions directly,
 * without a step.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/dialog_records.h"
#include "tests/support/work_recording_installer.h"

namespace dialog_steps_test {
namespace {

using Lines = std::vector<std::string>;

// One page at a time entered by its dialog step.
struct Steps : RecordedEngine {
    Steps() {
        engine.nameControlVariables();
        // The full name parsed here comes back in the journal line "work UnregisterApplication
        // Fixture Product", so the two must change together.
        engine.description().parse(
            "<OrvikGroupInstallation><ProductDesc><Fullname>Fixture Product</Fullname>"
            "</ProductDesc></OrvikGroupInstallation>");
    }
    // Enters the page as the only dialog: the step's result.
    int enter(const DialogDesc& page) {
        engine.dialogs().append(page);
        // The index comes from the count because a test may enter several pages: the first call
        // runs dialog 0, the second dialog 1. The -1 passed next to it means that no sub-dialog is
        // entered.
        const int d = engine.dialogs().getCount() - 1;
        return engine.RunDialogStep(d, -1, &ui, engine.dialogs()[d]);
    }
    // Turns the run into an uninstallation: with a log attached, CopyProgress does the work
    // Uninstall instead of Install. An empty temporary file is enough, but it has to be attached
    // before the page is entered.
    void openActionLog() { engine.AttachUninstallLog(std::tmpfile()); }
};

TEST(DialogSteps, BusyCopyProgressRunsTheInstallationBetweenBusyAndReady) {
    Steps steps;
    DialogDesc page = Page("CopyProgress", kDialogBusy);
    page.fields.append(Field("INSTALLDIR", kFieldDirectory));
    // Blanks at both ends and in front of a separator are to go, and slashes are to become
    // backslashes, while the blank inside "Fixture App" belongs to the name and stays.
    steps.engine.SetVariable("INSTALLDIR", " /opt/Fixture App /bin ");

    EXPECT_EQ(steps.enter(page), 0);
    // The vector is compared whole, so an extra, missing or reordered state fails the test too.
    EXPECT_EQ(steps.engine.states, (std::vector<int>{kStateBusy, kStateInstalling, kStateReady}));
    EXPECT_EQ(steps.ui.callsTo("EnableControls"), Lines{"EnableControls 0 -1 1"});
    EXPECT_EQ(steps.ui.callsTo("UpdateNavigation").size(), 3u);
    EXPECT_EQ(steps.engine.lines("work"), Lines{"work Install"});
    // The folders the user typed are tidied before the installation uses them.
    EXPECT_EQ(steps.engine.value("INSTALLDIR"), "\\opt\\Fixture App\\bin");
    EXPECT_TRUE(steps.log.contains("Setting dialog \"CopyProgress\" (0, -1)"));
}

// Without work the installing state must not appear: the page goes from busy straight back to
// ready.
TEST(DialogSteps, BusyPageWithoutWorkReturnsToReadyAtTheEnd) {
    Steps steps;
    EXPECT_EQ(steps.enter(Page("Welcome", kDialogBusy)), 0);
    EXPECT_EQ(steps.engine.states, (std::vector<int>{kStateBusy, kStateReady}));
    EXPECT_EQ(steps.ui.callsTo("EnableControls").size(), 1u);
}

// Runs one page per row, without the busy flag, and checks work, result code, return value and
// front end calls together. Pages are chosen by exact name, so "copyprogress" does no work.
TEST(DialogSteps, EachNamedPageDoesItsWork) {
    struct Case {
        const char* what;
        const char* name;
        std::function<void(Steps&)> setUp;
        Lines work;
        // What GetResult gives after the step. A 7 here means that the page left the earlier
        // result alone, as Finish and an unregistration outside an uninstallation do.
        int error;
        // What the step itself returns. It is apart from the error: a failed install still returns
        // 0, and PostInstall returns 1, the value an auto-next page gives.
        int result;
        size_t enableCalls;
    };
    const auto none = [](Steps&) {};
    const auto withLog = [](Steps& s) { s.openActionLog(); };
    // Failure is scripted differently by kind of work. Install and the revert and removal work
    // fail with a nonzero value, which becomes the result as it is: -1 stays -1.
    // RegisterApplication and UnregisterApplication fail with 0, which the step turns into the
    // result 1. A failed registration also reverts the installation, a failed unregistration
    // reverts nothing.
    const Case cases[] = {
        {"install", "CopyProgress", [](Steps& s) { s.engine.results["Install"] = -1; }, {"work Install"}, -1, 0, 1},
        {"uninstall from the action log", "CopyProgress", withLog, {"work Uninstall"}, 0, 0, 1},
        {"revert installation",
         "RevertInstallation",
         [](Steps& s) { s.engine.results["RevertInstallation"] = 1; },
         {"work RevertInstallation"},
         1,
         0,
         1},
        {"revert uninstallation", "RevertUninstallation", none, {"work RevertUninstallation"}, 0, 0, 1},
        {"earlier installations", "Uninstall", none, {"work UninstallPreviousInstallations"}, 0, 0, 1},
        {"register", "RegisterApplication", none, {"work RegisterApplication"}, 0, 0, 0},
        {"register fails",
         "RegisterApplication",
         [](Steps& s) { s.engine.results["RegisterApplication"] = 0; },
         {"work RegisterApplication", "work RevertInstallation"},
         1,
         0,
         0},
        {"register while uninstalling", "RegisterApplication", withLog, {}, 1, 0, 0},
        {"unregister", "UnregisterApplication", withLog, {"work UnregisterApplication Fixture Product"}, 0, 0, 0},
        {"unregister fails",
         "UnregisterApplication",
         [](Steps& s) {
             s.openActionLog();
             s.engine.results["UnregisterApplication"] = 0;
         },
         {"work UnregisterApplication Fixture Product"},
         1,
         0,
         0},
        {"unregister while installing", "UnregisterApplication", none, {}, 7, 0, 0},
        {"prepare uninstall", "PreUninstall", none, {"work PrepareUninstall"}, 0, 0, 1},
        {"post install", "PostInstall", none, {"work PostInstall"}, 0, 1, 1},
        {"finish", "Finish", none, {}, 7, 0, 1},
        {"names are compared with case", "copyprogress", none, {}, 7, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Steps steps;
        // A marker that no scripted work returns, so a result that was reset to 0 can be told from
        // one that was never touched. It is set before setUp and the step so that both may replace
        // it.
        steps.engine.setResult(7);
        c.setUp(steps);
        EXPECT_EQ(steps.enter(Page(c.name)), c.result);
        EXPECT_EQ(steps.engine.lines("work"), c.work);
        EXPECT_EQ(steps.engine.GetResult(), c.error);
        EXPECT_EQ(steps.ui.callsTo("EnableControls").size(), c.enableCalls);
        // Holds for failing rows as well: an error must not leave the engine in a working state.
        EXPECT_EQ(steps.engine.GetState(), kStateReady);
    }
}

// GetResult tells only about the latest work, so it cannot give the verdict on a run. The failed
// work sets it to -1 and the successful revert page puts it back to 0, while the run's own flag
// stays at 1.
TEST(DialogSteps, FailedInstallOrUninstallWorkStaysKnownAfterALaterStepSucceeds) {
    for (const bool uninstalling : {false, true}) {
        SCOPED_TRACE(uninstalling ? "uninstall" : "install");
        Steps steps;
        if (uninstalling) steps.openActionLog();
        steps.engine.results[uninstalling ? "Uninstall" : "Install"] = -1;
        steps.enter(Page("CopyProgress"));
        steps.enter(Page(uninstalling ? "RevertUninstallation" : "RevertInstallation"));
        EXPECT_EQ(steps.engine.GetResult(), 0);
        // Installing and uninstalling have separate flags, and a failure in one mode must not show
        // in the other.
        EXPECT_EQ(steps.engine.InstallRunFailed(), uninstalling ? 0 : 1);
        EXPECT_EQ(steps.engine.UninstallRunFailed(), uninstalling ? 1 : 0);
    }
}

// A page's actions that fail after the install work fail the run, which is
// reverted; once the last page told the verdict they are no part of the
// run: listed as failures after it, with nothing reverted.
TEST(DialogSteps, FailingPageActionsRevertTheRunOnlyBeforeTheVerdict) {
    for (const bool afterVerdict : {false, true}) {
        SCOPED_TRACE(afterVerdict ? "after the verdict" : "before the verdict");
        Steps steps;
        // Makes the page's actions fail in both rounds; only the moment at which they run differs.
        steps.engine.results["RunActions"] = 1;
        steps.enter(Page("CopyProgress"));
        DialogDesc finish = Page("Finish", kDialogFinish);
        finish.triggers.append(TriggerDesc(kTriggerOnDynamic, kTriggerRunActions, "", "LateAct", ""));
        // This page gets index 1, since entering CopyProgress already took index 0. Both calls
        // below rely on that.
        steps.engine.dialogs().append(finish);
        // Entering the finish page is what tells the verdict. In the other round the step is left
        // out and the same trigger is fired while the run is still open.
        if (afterVerdict) steps.engine.RunDialogStep(1, -1, &steps.ui, steps.engine.dialogs()[1]);
        steps.engine.RunTriggers(kTriggerOnDynamic, 1, -1, &steps.ui);
        const Lines work = steps.engine.lines("work");
        // Counts one line instead of comparing the whole journal, which also holds the earlier
        // install work.
        EXPECT_EQ(std::count(work.begin(), work.end(), "work RevertInstallation"), afterVerdict ? 0 : 1);
        EXPECT_EQ(steps.engine.InstallRunFailed(), afterVerdict ? 0 : 1);
        EXPECT_EQ(steps.engine.FailuresAfterVerdict(),
                  afterVerdict ? Lines{"ERROR: The actions <LateAct> failed"} : Lines{});
    }
}

// Without its uninstall entry the product could never be uninstalled: the run
// fails as a failed install step does, and, past the page that reverts, is
// reverted where it fails; with errors ignored it fails and stays as it is.
TEST(DialogSteps, AFailedRegistrationFailsTheRunLikeAFailedInstallStep) {
    // No call of the system failed: the fake engine refused it.
    const char* reason =
        "ERROR: The uninstall entry could not be written: its uninstall command or product name cannot be read whole";
    for (const int ignoreErrors : {0, 1}) {
        SCOPED_TRACE(ignoreErrors ? "errors ignored" : "errors not ignored");
        Steps steps;
        // This test needs its own front end because the answer about ignoring errors is fixed when
        // it is constructed. It has to be given the engine by hand.
        ScriptedUI ui(0, ignoreErrors);
        ui.SetEngine(&steps.engine);
        // Ties the role of the install error to a variable name, so that the engine knows where to
        // write the failure. The "0" set next shows in the ignoring round that nothing was
        // written.
        steps.engine.controlVariables().Set(kRoleInstallError, "INSTALL_ERROR");
        steps.engine.SetVariable("INSTALL_ERROR", "0");
        steps.engine.results["RegisterApplication"] = 0;
        steps.engine.dialogs().append(Page("RegisterApplication"));
        // The page is run alone, with no revert page after it, so the revert seen in the journal
        // comes from the registration step itself.
        steps.engine.RunDialogStep(0, -1, &ui, steps.engine.dialogs()[0]);
        EXPECT_EQ(steps.engine.InstallRunFailed(), 1);
        const Lines reverted = {"work RegisterApplication", "work RevertInstallation"};
        // With errors ignored the revert is left out and INSTALL_ERROR keeps "0", yet the run
        // still counts as failed, as the check above shows for both rounds.
        EXPECT_EQ(steps.engine.lines("work"), ignoreErrors ? Lines{"work RegisterApplication"} : reverted);
        EXPECT_EQ(steps.engine.value("INSTALL_ERROR"), ignoreErrors ? "0" : "1");
        // Stops the test unless there is exactly one entry, which also shows that the reason is
        // not added twice.
        ASSERT_EQ(steps.engine.GetErrorList()->GetCount(), 1);
        EXPECT_STREQ(steps.engine.GetErrorList()->At(0), reason);
        EXPECT_EQ(ui.callsTo("AddDetailLine"), Lines{"AddDetailLine \"" + std::string(reason) + "\" 1"});
        EXPECT_TRUE(steps.log.contains(reason));
    }
}

// The removal can fail by returning nonzero or by throwing. Both must end in the result 1, the
// variable UNINSTALL_ERROR at "1" and a return to the ready state.
TEST(DialogSteps, FailedRemovalOfEarlierInstallationsIsRecorded) {
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "fails");
        Steps steps;
        const char* message = "ERROR: Could not obtain Application name";
        if (throws) {
            // An entry in failures makes the work throw with this text, whereas an entry in
            // results only makes it return a value.
            steps.engine.failures["UninstallPreviousInstallations"] = message;
        } else {
            steps.engine.results["UninstallPreviousInstallations"] = 1;
        }
        steps.enter(Page("Uninstall"));
        EXPECT_EQ(steps.engine.GetResult(), 1);
        EXPECT_EQ(steps.engine.value("UNINSTALL_ERROR"), "1");
        EXPECT_EQ(steps.engine.states, (std::vector<int>{kStateInstalling, kStateReady}));
        // Only the exception carries a text, so the checks of log, detail line and error list do
        // not apply to the plain failure.
        if (!throws) continue;
        EXPECT_TRUE(steps.log.contains(message));
        EXPECT_EQ(steps.ui.callsTo("AddDetailLine"), Lines{"AddDetailLine \"" + std::string(message) + "\" 1"});
        ASSERT_EQ(steps.engine.GetErrorList()->GetCount(), 1);
        EXPECT_STREQ(steps.engine.GetErrorList()->At(0), message);
    }

    // The counterpart: a removal that succeeds does not write the variable at all, so it reads as
    // undefined and not as "0".
    Steps steps;
    steps.enter(Page("Uninstall"));
    EXPECT_EQ(steps.engine.value("UNINSTALL_ERROR"), "<undefined>");
}

TEST(DialogSteps, FinishPagesListTheCollectedErrors) {
    struct Case {
        const char* name;
        Lines errors;
        bool uninstalling;
        // The exact detail lines in order: heading, errors, then a closing null line. With no
        // errors there is nothing at all, not even the closing line that an empty ErrorList prints
        // when asked for a summary, so the step must not ask for one.
        Lines details;
    };
    const Case cases[] = {
        {"Finish", {}, false, {}},
        {"Finish",
         {"ERROR: first", "ERROR: second"},
         false,
         {"AddDetailLine \"Installation errors summary:\" 0", "AddDetailLine \"ERROR: first\" 1",
          "AddDetailLine \"ERROR: second\" 0", "AddDetailLine null 1"}},
        {"BadFinish",
         {"ERROR: only"},
         true,
         {"AddDetailLine \"Uninstallation errors summary:\" 0", "AddDetailLine \"ERROR: only\" 1",
          "AddDetailLine null 1"}},
    };
    for (const Case& c : cases) {
        Steps steps;
        if (c.uninstalling) steps.openActionLog();
        // The list is filled before the page is entered, because the step prints what it finds
        // there at that moment.
        for (const std::string& error : c.errors) steps.engine.GetErrorList()->Add(error.c_str());
        steps.enter(Page(c.name));
        EXPECT_EQ(steps.ui.callsTo("AddDetailLine"), c.details) << c.name;
        EXPECT_EQ(steps.ui.callsTo("EnableControls").size(), 1u) << c.name;
    }
}

TEST(DialogSteps, EveryStepResetsTheDialogConditionVariableAndAutoNextMovesOn) {
    Steps steps;
    // Starts at "1" so that the "0" afterwards can only come from the step. Without this reset a
    // page could inherit the answer of the condition before it.
    steps.engine.SetVariable("DLG_OK", "1");
    EXPECT_EQ(steps.enter(Page("Welcome", kDialogAutoNext)), 1);
    EXPECT_EQ(steps.engine.value("DLG_OK"), "0");
    EXPECT_EQ(steps.enter(Page("Welcome")), 0);
    // Dialog 0 is the auto-next page that returned 1 above. Without a front end the same page
    // returns 0, so it does not move on, and the step must cope with the null pointer.
    EXPECT_EQ(steps.engine.RunDialogStep(0, -1, nullptr, steps.engine.dialogs()[0]), 0);
}

// Works on all pages at once, whichever is current, and goes down into sub-dialogs. The field's
// kind decides, not the look of the value: LABEL holds a slash but belongs to a check box and
// stays "a/b".
TEST(DialogSteps, DirectoryFieldsOfEveryPageAreNormalised) {
    Steps steps;
    DialogDesc options = Page("Options", kDialogHasSubDialogs);
    options.fields.append(Field("INSTALLDIR", kFieldDirectory));
    options.fields.append(Field("LABEL", kFieldCheckBox));
    // Its variable is never set. Tidying must not create it, so it still reads as undefined at the
    // end.
    options.fields.append(Field("UNSET", kFieldDirectory));
    DialogDesc sub = Page("Sub");
    sub.fields.append(Field("DATADIR", kFieldDirectory));
    options.subDialogs.append(sub);
    steps.engine.dialogs().append(options);
    steps.engine.SetVariable("INSTALLDIR", "C:/Program Files /App");
    steps.engine.SetVariable("LABEL", "a/b");
    steps.engine.SetVariable("DATADIR", "\t/data\t/x/");

    steps.engine.NormalizeDirectoryFields();
    EXPECT_EQ(steps.engine.value("INSTALLDIR"), "C:\\Program Files\\App");
    EXPECT_EQ(steps.engine.value("LABEL"), "a/b");
    EXPECT_EQ(steps.engine.value("DATADIR"), "\\data\\x\\");
    EXPECT_EQ(steps.engine.value("UNSET"), "<undefined>");
}

TEST(DialogSteps, EvaluateDialogConditionOfTheCurrentPage) {
    struct Case {
        const char* what;
        int current;
        int currentSub;
        int holds;
        // 1 when the condition holds, 0 when it fails or no page can be determined, and 2 when the
        // page has no condition.
        int result;
        // What DLG_OK holds afterwards. It is written only if a condition was evaluated; in the
        // other rows "unchanged" survives, which tells a failed condition from a missing page
        // although both return 0.
        const char* variable;
    };
    const Case cases[] = {
        {"page without a condition", 0, -1, 1, 2, "unchanged"},
        {"condition holds", 1, -1, 1, 1, "1"},
        {"condition fails", 1, -1, 0, 0, "0"},
        {"sub-dialog's condition", 2, 0, 0, 0, "0"},
        {"dialog with sub-dialogs but none current", 2, -1, 1, 0, "unchanged"},
        {"no current dialog", -1, -1, 1, 0, "unchanged"},
    };
    for (const Case& c : cases) {
        Steps steps;
        bool holds = c.holds != 0;
        steps.engine.dialogs().append(Page("Plain"));
        steps.engine.dialogs().append(Page("Gate"));
        DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
        tasks.subDialogs.append(Page("Sub"));
        steps.engine.dialogs().append(tasks);
        steps.engine.dialogs()[1].dlgCondition.attach(new SwitchCondition(holds));
        steps.engine.dialogs()[2].subDialogs[0].dlgCondition.attach(new SwitchCondition(holds));
        steps.engine.SetVariable("DLG_OK", "unchanged");
        // Sets the position directly instead of entering the page, because a dialog step would
        // reset DLG_OK to "0" and wipe out the marker.
        steps.engine.setCurrentPage(c.current, c.currentSub);

        EXPECT_EQ(steps.engine.EvaluateDialogCondition(&steps.ui), c.result) << c.what;
        EXPECT_EQ(steps.engine.value("DLG_OK"), c.variable) << c.what;
    }
}

}  // namespace
}  // namespace dialog_steps_test
