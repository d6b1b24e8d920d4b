/*
 * Walks hand-built pages through the engine's navigation and compares three things with what is
 * expected: the calls journalled by a scripted front end, the log text and the engine's own state.
 * A typical test appends its dialogs, places the engine with setCurrentPage, which leaves the
 * journal empty, and then issues a command such as Next, Back or SetDialog. A page is a pair of
 * dialog and sub-dialog index, where -1 as the second means the dialog itself. Skipping, automatic
 * steps, run-time conditions, tasks, triggers and holds build on that scheme.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dialog_records.h"
#include "tests/support/work_recording_installer.h"

namespace navigation_test {
namespace {

using Lines = std::vector<std::string>;

// Dialogs built by hand, walked by a scripted front end.
struct Walk : RecordedEngine {
    // The order of these calls fixes the page numbers: the first page added is dialog 0, the
    // second dialog 1, and the indexes in the journal lines refer to them.
    void add(const DialogDesc& page) { engine.dialogs().append(page); }
    // Returns a reference into the engine's own list, so a test can still change a page after
    // adding it, for example to attach a run-time condition, and can read back its task states.
    DialogDesc& dialog(int d) { return engine.dialogs()[d]; }
    // Journal lines written from now on.
    void clear() { ui.journal.clear(); }
    Lines calls(const std::string& operation) const { return ui.callsTo(operation); }
};

TEST(Navigation, SetDialogLeavesTheOldPageThenEntersTheNewOne) {
    Walk walk;
    DialogDesc first = Page("First");
    first.retain.append("Logo");
    first.retain.append("Banner");
    walk.add(first);
    walk.add(Page("Second"));
    walk.engine.setCurrentPage(0, -1);

    EXPECT_EQ(walk.engine.SetDialog(1, &walk.ui), 0);
    // The order matters: retained controls are named and the values of page 0 are stored before
    // DestroyDialogControls removes the controls. LeaveDialog already carries the number of the
    // page being entered, not of the one left, and EnterDialog follows before the controls are
    // enabled.
    const Lines expected = {"RetainControl \"Logo\"", "RetainControl \"Banner\"", "StoreDialogValues 0",
                            "ClearTaskList",          "DestroyDialogControls",    "LeaveDialog 1",
                            "EnterDialog 1",          "EnableControls 1 -1 1"};
    EXPECT_EQ(walk.ui.journal, expected);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 1);
    EXPECT_EQ(walk.engine.GetCurrentSubDialog(), -1);
    EXPECT_TRUE(walk.log.contains("Setting dialog \"Second\" (1, -1)"));
}

TEST(Navigation, SetSubDialogMarksItsTaskCurrentAndShowsThePage) {
    Walk walk;
    DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
    tasks.tasks.append(TaskItemDesc(0, "Prepare", "Preparing", "Prepared", "To prepare", "", ""));
    DialogDesc prepare = Page("Prepare");
    // Ties the sub-dialog to item 0 of the dialog's task list, which is how entering the page
    // finds the item to mark current.
    prepare.taskIndex = 0;
    tasks.subDialogs.append(prepare);
    walk.add(tasks);
    walk.engine.setCurrentPage(0, -1);

    EXPECT_EQ(walk.engine.SetSubDialog(0, 0, &walk.ui), 0);
    // The dialog stays open, so nothing is destroyed as it is when SetDialog changes pages. Values
    // are stored under -1, since the dialog itself was showing, and the task is sent with its
    // current label and state 1 before the sub-dialog is shown.
    const Lines expected = {"StoreSubDialogValues 0 -1", "SetTaskItem \"Prepare\" \"Preparing\" 1",
                            "LeaveSubDialog 0 0", "ShowDialog 0 0", "EnableControls 0 0 1"};
    EXPECT_EQ(walk.ui.journal, expected);
    EXPECT_EQ(walk.engine.GetCurrentSubDialog(), 0);
    EXPECT_EQ(walk.dialog(0).tasks[0].state, kTaskCurrent);
}

TEST(Navigation, PagesThatCannotBeEnteredAreRefused) {
    struct Case {
        const char* what;
        std::function<int(Installer&, InstallerUI*)> enter;
    };
    const Case cases[] = {
        {"negative dialog", [](Installer& e, InstallerUI* ui) { return e.SetDialog(-1, ui); }},
        {"dialog past the end", [](Installer& e, InstallerUI* ui) { return e.SetDialog(2, ui); }},
        {"dialog without a front end", [](Installer& e, InstallerUI*) { return e.SetDialog(0, nullptr); }},
        {"sub-dialog of a dialog without any", [](Installer& e, InstallerUI* ui) { return e.SetSubDialog(0, 0, ui); }},
        {"negative sub-dialog", [](Installer& e, InstallerUI* ui) { return e.SetSubDialog(1, -1, ui); }},
        {"sub-dialog past the end", [](Installer& e, InstallerUI* ui) { return e.SetSubDialog(1, 1, ui); }},
        {"sub-dialog without a front end", [](Installer& e, InstallerUI*) { return e.SetSubDialog(1, 0, nullptr); }},
        {"next without a front end", [](Installer& e, InstallerUI*) { return e.Next(nullptr, 1); }},
        {"back without a front end", [](Installer& e, InstallerUI*) { return e.Back(nullptr, 1); }},
        {"cancel without a front end", [](Installer& e, InstallerUI*) { return e.Cancel(nullptr); }},
    };
    // Dialog 0 has no sub-dialogs and dialog 1 has exactly one, so 2 is the first dialog index
    // past the end and (1, 1) the first such sub-dialog. A refusal has to happen before any work:
    // the answer is -1, the journal stays empty and the current page is still 0.
    for (const Case& c : cases) {
        Walk walk;
        walk.add(Page("Plain"));
        DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
        tasks.subDialogs.append(Page("Only"));
        walk.add(tasks);
        walk.engine.setCurrentPage(0, -1);
        EXPECT_EQ(c.enter(walk.engine, &walk.ui), -1) << c.what;
        EXPECT_TRUE(walk.ui.journal.empty()) << c.what;
        EXPECT_EQ(walk.engine.GetCurrentDialog(), 0) << c.what;
    }
}

TEST(Navigation, NextPassesOverPagesWhoseConditionIsFalse) {
    Walk walk;
    walk.add(Page("Start"));
    walk.add(Page("Never", 0, "1==2"));
    walk.add(Page("NotEither", 0, "'a'=='b'"));
    walk.add(Page("Target"));
    walk.add(Page("BadlyWritten", 0, "1=1"));
    walk.engine.setCurrentPage(0, -1);

    // One step from 0 lands on 3: pages 1 and 2 have false conditions and are neither entered nor
    // counted as steps.
    EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0);
    EXPECT_EQ(walk.calls("EnterDialog"), Lines{"EnterDialog 3"});
    // A condition that cannot be read shows the page.
    EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 4);
    EXPECT_FALSE(walk.engine.IsFinished());
}

TEST(Navigation, MovingPastEitherEndFinishesWithAnError) {
    struct Case {
        const char* direction;
        int start;
        const char* lastCondition;
        std::function<int(Installer&, InstallerUI*)> move;
        const char* message;
    };
    const auto next = [](Installer& e, InstallerUI* ui) { return e.Next(ui, 1); };
    const auto back = [](Installer& e, InstallerUI* ui) { return e.Back(ui, 1); };
    // ShiftDialog's result is not used here, so the lambda returns the 0 that the loop expects.
    // INT_MIN is the hard case, as its positive counterpart does not fit in an int and a plain
    // negation would overflow.
    const auto shiftBackMost = [](Installer& e, InstallerUI* ui) {
        e.ShiftDialog(ui, INT_MIN);
        return 0;
    };
    // The page number in each message is the page the move started from. In the second row Last is
    // skipped because its condition is 0, so the walk runs off the end while the engine still
    // stands on 0.
    const Case cases[] = {
        {"next", 1, "", next, "ERROR: Bad dialog next shifting. Current dialog: 1, current subdialog: -1"},
        {"next over a skipped last page", 0, "0", next,
         "ERROR: Bad dialog next shifting. Current dialog: 0, current subdialog: -1"},
        {"back", 0, "", back, "ERROR: Bad dialog back shifting. Current dialog: 0, current subdialog: -1"},
        {"back before the first page", -1, "", back,
         "ERROR: Bad dialog back shifting. Current dialog: -1, current subdialog: -1"},
        {"shift back by the most steps", 1, "", shiftBackMost,
         "ERROR: Bad dialog back shifting. Current dialog: 1, current subdialog: -1"},
    };
    for (const Case& c : cases) {
        Walk walk;
        walk.add(Page("First"));
        walk.add(Page("Last", 0, c.lastCondition));
        walk.engine.setCurrentPage(c.start, -1);
        // Next and Back return 0 even here; the failure shows in IsFinished, in GetResult being 1
        // and in the log.
        EXPECT_EQ(c.move(walk.engine, &walk.ui), 0) << c.direction;
        EXPECT_TRUE(walk.log.contains(c.message)) << c.direction << "\n" << walk.log.text();
        EXPECT_EQ(walk.engine.IsFinished(), 1) << c.direction;
        EXPECT_EQ(walk.engine.GetResult(), 1) << c.direction;
        EXPECT_TRUE(walk.calls("EnterDialog").empty()) << c.direction;
        // A finished walk goes nowhere.
        walk.engine.setCurrentPage(0, -1);
        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0) << c.direction;
        EXPECT_TRUE(walk.calls("EnterDialog").empty()) << c.direction;
    }
}

TEST(Navigation, NextOnAFinishPageFinishesWithoutMoving) {
    struct Case {
        const char* what;
        int dialogFlags;
        int subDialogFlags;
        int currentSub;
    };
    const Case cases[] = {
        {"finish dialog", kDialogFinish, 0, -1},
        {"finish sub-dialog", kDialogHasSubDialogs, kDialogFinish, 0},
    };
    for (const Case& c : cases) {
        Walk walk;
        DialogDesc end = Page("End", c.dialogFlags);
        end.subDialogs.append(Page("Last", c.subDialogFlags));
        walk.add(end);
        walk.add(Page("After"));
        walk.engine.setCurrentPage(0, c.currentSub);
        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0) << c.what;
        // Finishing here is the normal end, so the result is 0, in contrast to the 1 left by
        // walking off either end. The page named After would be entered if the flag were ignored.
        EXPECT_EQ(walk.engine.IsFinished(), 1) << c.what;
        EXPECT_EQ(walk.engine.GetResult(), 0) << c.what;
        EXPECT_TRUE(walk.ui.journal.empty()) << c.what;
    }
}

TEST(Navigation, PagesWhoseStepMovesOnArePassedInTheSameNext) {
    Walk walk;
    walk.add(Page("Start"));
    walk.add(Page("Auto", kDialogAutoNext));
    walk.add(Page("PostInstall"));
    walk.add(Page("Stop"));
    walk.engine.setCurrentPage(0, -1);

    // A single step enters three pages. Auto moves on because of its flag; PostInstall has no
    // flag, but its name selects a work step that moves on once it has run. Stop has neither, so
    // the walk rests there.
    EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0);
    EXPECT_EQ(walk.calls("EnterDialog"), (Lines{"EnterDialog 1", "EnterDialog 2", "EnterDialog 3"}));
    EXPECT_EQ(walk.engine.lines("work"), Lines{"work PostInstall"});
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 3);
}

TEST(Navigation, TheMostStepsEndPastTheLastPageWhateverThePagesAdd) {
    Walk walk;
    walk.add(Page("Start"));
    walk.add(Page("Auto", kDialogAutoNext));
    walk.add(Page("Stop"));
    walk.engine.setCurrentPage(0, -1);

    // Auto adds a step of its own to the count, and one more than INT_MAX does not fit in an int.
    // The walk must still enter pages 1 and 2 and then report that it ran past the end from 2.
    EXPECT_EQ(walk.engine.Next(&walk.ui, INT_MAX), 0);
    EXPECT_EQ(walk.calls("EnterDialog"), (Lines{"EnterDialog 1", "EnterDialog 2"}));
    EXPECT_TRUE(walk.log.contains("ERROR: Bad dialog next shifting. Current dialog: 2")) << walk.log.text();
}

// A dialog flagged for sub-dialogs of which none was read is an ordinary
// page: it neither uses up a step nor sends Back looking for a sub-dialog.
TEST(Navigation, FlaggedDialogWithoutSubDialogsIsAnOrdinaryPage) {
    Walk walk;
    walk.add(Page("Start"));
    DialogDesc flagged = Page("Flagged", kDialogHasSubDialogs);
    flagged.tasks.append(TaskItemDesc(0, "Missing", "", "", "", "", ""));
    walk.add(flagged);
    walk.add(Page("Stop"));
    walk.engine.setCurrentPage(0, -1);

    // Flagged counts as one page: from 0 the first step takes 1 and the second takes 2. Had the
    // empty sub-dialog list cost a step as well, the walk would have stopped short.
    EXPECT_EQ(walk.engine.Next(&walk.ui, 2), 0);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 2);
    EXPECT_EQ(walk.engine.Back(&walk.ui, 1), 0);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 1);
    EXPECT_EQ(walk.engine.GetCurrentSubDialog(), -1);
    EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 2);
    EXPECT_FALSE(walk.engine.IsFinished());
    EXPECT_TRUE(walk.calls("ShowDialog").empty());
}

TEST(Navigation, NextStaysOnAPageWhoseRunTimeConditionFails) {
    struct Case {
        int flags;
        int result;
        int current;
        Lines entered;
    };
    // Both rows start on Gate while its condition fails. Without the weak flag Next answers -1 and
    // stays; with it Next answers 0 and goes on to page 2.
    const Case cases[] = {
        // The page is entered again, its step included, and kept.
        {0, -1, 1, {"EnterDialog 1"}},
        {kDialogWeakCondition, 0, 2, {"EnterDialog 2"}},
    };
    for (const Case& c : cases) {
        Walk walk;
        bool holds = false;
        walk.add(Page("Start"));
        walk.add(Page("Gate", c.flags));
        walk.add(Page("After"));
        // The condition object follows the test's own variable, so the switch can be flipped later
        // without touching the page. Unlike the text condition given to Page, a failing one does
        // not skip the page; it holds Next on it.
        walk.dialog(1).dlgCondition.attach(new SwitchCondition(holds));
        walk.engine.setCurrentPage(1, -1);

        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), c.result) << c.flags;
        EXPECT_EQ(walk.engine.GetCurrentDialog(), c.current) << c.flags;
        EXPECT_EQ(walk.calls("EnterDialog"), c.entered) << c.flags;
        if (c.flags & kDialogWeakCondition) continue;

        // The condition is asked again at the next call: once it holds, the same Next that was
        // refused moves on to page 2.
        holds = true;
        walk.clear();
        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0);
        EXPECT_EQ(walk.calls("EnterDialog"), Lines{"EnterDialog 2"});
    }
}

TEST(Navigation, NextWalksThroughAPageWhoseRunTimeConditionHoldsAndStopsOnOneThatFails) {
    for (const bool holds : {true, false}) {
        Walk walk;
        walk.add(Page("Start"));
        walk.add(Page("Gate"));
        walk.add(Page("After"));
        walk.dialog(1).dlgCondition.attach(new SwitchCondition(holds));
        walk.engine.setCurrentPage(0, -1);

        // Here Gate is reached, not current at the start. Holding, it is passed within the same
        // Next and the walk rests on 2; failing, it stops the walk on 1. Both answers are 0,
        // unlike the -1 given when Next cannot leave the page it started on.
        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0) << holds;
        EXPECT_EQ(walk.engine.GetCurrentDialog(), holds ? 2 : 1) << holds;
    }
}

// A sub-dialog's run-time condition holds Next on it as a dialog's does,
// both on the current page and on a page the walk reaches.
TEST(Navigation, RunTimeConditionOfASubDialog) {
    struct Case {
        const char* what;
        int startSub;
        int gateFlags;
        bool holds;
        int result;
        int currentSub;
        Lines shown;
    };
    const Case cases[] = {
        {"current page fails: entered again and kept", 0, 0, false, -1, 0, {"ShowDialog 1 0"}},
        {"current weak page fails: left", 0, kDialogWeakCondition, false, 0, 1, {"ShowDialog 1 1"}},
        {"reached page fails: the walk stops on it", -1, 0, false, 0, 0, {"ShowDialog 1 0"}},
        {"reached page holds: passed on", -1, 0, true, 0, 1, {"ShowDialog 1 0", "ShowDialog 1 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk;
        bool holds = c.holds;
        walk.add(Page("Start"));
        DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
        tasks.subDialogs.append(Page("Gate", c.gateFlags));
        tasks.subDialogs.append(Page("After"));
        walk.add(tasks);
        walk.add(Page("Done"));
        walk.dialog(1).subDialogs[0].dlgCondition.attach(new SwitchCondition(holds));
        walk.engine.setCurrentPage(c.startSub < 0 ? 0 : 1, c.startSub);

        // The answer is -1 only where Next starts on Gate and cannot leave it. A Gate that was
        // reached and then stops the walk gives 0, since the walk did move.
        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), c.result);
        EXPECT_EQ(walk.engine.GetCurrentDialog(), 1);
        EXPECT_EQ(walk.engine.GetCurrentSubDialog(), c.currentSub);
        EXPECT_EQ(walk.calls("ShowDialog"), c.shown);
        EXPECT_FALSE(walk.engine.IsFinished());
    }
}

// The task list is longer than the sub-dialogs: "Download" has none, so
// the second sub-dialog is the third task.
struct TaskWalk : Walk {
    TaskWalk() {
        add(Page("Intro"));
        DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
        for (const char* name : {"Prepare", "Download", "Configure"}) {
            // The three label texts follow the name in the order current, finished, still to do,
            // so each expected line reveals which state's label was used.
            tasks.tasks.append(TaskItemDesc(0, name, (std::string("now ") + name).c_str(),
                                            (std::string("done ") + name).c_str(),
                                            (std::string("todo ") + name).c_str(), "", ""));
        }
        DialogDesc prepare = Page("Prepare");
        prepare.taskIndex = 0;
        DialogDesc configure = Page("Configure");
        // Index 2 passes over Download, so the sub-dialog's own number, 1, and its task number
        // differ. A mix-up of the two would mark the wrong item in the tests below.
        configure.taskIndex = 2;
        tasks.subDialogs.append(prepare);
        tasks.subDialogs.append(configure);
        add(tasks);
        add(Page("Done"));
        engine.setCurrentPage(0, -1);
    }
    // The task items shown by one command.
    Lines taskItemsShownBy(const std::function<void()>& command) {
        clear();
        command();
        return calls("SetTaskItem");
    }
    int state(int item) { return dialog(1).tasks[item].state; }
};

// Follows one engine through both sub-dialogs, out at the end, back again and forward once more
// with an error set. The steps build on each other: each starts on the page and with the task
// states the previous one left.
TEST(Navigation, TaskStatesFollowTheTaskItemOfEachSubDialog) {
    TaskWalk walk;
    InstallerUI* ui = &walk.ui;
    Installer& engine = walk.engine;

    EXPECT_EQ(walk.taskItemsShownBy([&] { engine.Next(ui, 1); }), Lines{"SetTaskItem \"Prepare\" \"now Prepare\" 1"});
    EXPECT_EQ(walk.taskItemsShownBy([&] { engine.Next(ui, 1); }),
              (Lines{"SetTaskItem \"Prepare\" \"done Prepare\" 2", "SetTaskItem \"Configure\" \"now Configure\" 1"}));
    // Leaving the dialog drops its task list without marking the last task.
    EXPECT_TRUE(walk.taskItemsShownBy([&] { engine.Next(ui, 1); }).empty());
    EXPECT_EQ(engine.GetCurrentDialog(), 2);
    EXPECT_EQ(walk.state(1), kTaskNotStarted);

    // Back into the dialog lands on its last sub-dialog.
    EXPECT_EQ(walk.taskItemsShownBy([&] { engine.Back(ui, 1); }),
              Lines{"SetTaskItem \"Configure\" \"now Configure\" 1"});
    EXPECT_EQ(engine.GetCurrentSubDialog(), 1);
    // Leaving a later sub-dialog backward marks its task not started.
    EXPECT_EQ(walk.taskItemsShownBy([&] { engine.Back(ui, 1); }),
              (Lines{"SetTaskItem \"Configure\" \"todo Configure\" 0", "SetTaskItem \"Prepare\" \"now Prepare\" 1"}));
    // From the first sub-dialog Back marks nothing.
    EXPECT_TRUE(walk.taskItemsShownBy([&] { engine.Back(ui, 1); }).empty());
    EXPECT_EQ(engine.GetCurrentDialog(), 0);
    EXPECT_EQ(walk.state(0), kTaskCurrent);
    EXPECT_EQ(walk.state(2), kTaskNotStarted);

    // Tasks left forward while the run has an error are marked failed.
    walk.engine.setResult(1);
    engine.Next(ui, 1);
    // A failed task reuses the finished label, so only the state 3 in place of 2 tells the front
    // end that it went wrong.
    EXPECT_EQ(walk.taskItemsShownBy([&] { engine.Next(ui, 1); }),
              (Lines{"SetTaskItem \"Prepare\" \"done Prepare\" 3", "SetTaskItem \"Configure\" \"now Configure\" 1"}));
}

TEST(Navigation, NextAndBackSkipSubDialogsWhoseConditionIsFalse) {
    TaskWalk walk;
    DialogDesc skipped = Page("Skipped", 0, "0");
    skipped.taskIndex = 1;
    // Insert the skipped page between the two sub-dialogs.
    PArray<DialogDesc>& subs = walk.dialog(1).subDialogs;
    // A copy has to be taken before slot 1 is overwritten, or Configure would be lost. Afterwards
    // the order is Prepare, Skipped, Configure.
    const DialogDesc last = subs[1];
    subs[1] = skipped;
    subs.append(last);
    walk.engine.setCurrentPage(1, 0);

    EXPECT_EQ(walk.engine.Next(&walk.ui, 1), 0);
    EXPECT_EQ(walk.engine.GetCurrentSubDialog(), 2);
    EXPECT_EQ(walk.engine.Back(&walk.ui, 1), 0);
    EXPECT_EQ(walk.engine.GetCurrentSubDialog(), 0);
    EXPECT_EQ(walk.calls("ShowDialog"), (Lines{"ShowDialog 1 2", "ShowDialog 1 0"}));
}

TEST(Navigation, TaskItemLabelFollowsTheState) {
    struct Case {
        int state;
        const char* label;
        int stored;
    };
    // Stored and sent state differ in one row: kTaskUnreached is sent as it is but not kept, so
    // the item still has the kTaskCurrent it was built with. An unknown state such as 9 gets an
    // empty label but is stored.
    const Case cases[] = {
        {kTaskNotStarted, "todo", kTaskNotStarted}, {kTaskCurrent, "now", kTaskCurrent},
        {kTaskFinished, "done", kTaskFinished},     {kTaskFailed, "done", kTaskFailed},
        {kTaskUnreached, "todo", kTaskCurrent},     {9, "", 9},
    };
    for (const Case& c : cases) {
        Walk walk;
        DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
        tasks.tasks.append(TaskItemDesc(kTaskCurrent, "Item", "now", "done", "todo", "", ""));
        tasks.tasks.append(TaskItemDesc(0, "Bare", "only now", "", "", "", ""));
        walk.add(tasks);
        EXPECT_EQ(walk.engine.SetTaskState(&walk.ui, 0, 0, c.state), 0);
        EXPECT_EQ(walk.ui.journal,
                  Lines{"SetTaskItem \"Item\" \"" + std::string(c.label) + "\" " + std::to_string(c.state)});
        EXPECT_EQ(walk.dialog(0).tasks[0].state, c.stored) << c.state;
    }

    Walk walk;
    DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
    tasks.tasks.append(TaskItemDesc(0, "Bare", "only now", "", "", "", ""));
    walk.add(tasks);
    // Empty labels fall back to the current one.
    walk.engine.SetTaskState(&walk.ui, 0, 0, kTaskFinished);
    walk.engine.SetTaskState(&walk.ui, 0, 0, kTaskUnreached);
    EXPECT_EQ(walk.ui.journal, (Lines{"SetTaskItem \"Bare\" \"only now\" 2", "SetTaskItem \"Bare\" \"only now\" 4"}));
    walk.clear();
    // A task index outside the list is ignored with 0, whereas a missing dialog or front end gives
    // -1; none of the four calls reaches the journal.
    EXPECT_EQ(walk.engine.SetTaskState(&walk.ui, 0, 1, kTaskCurrent), 0);
    EXPECT_EQ(walk.engine.SetTaskState(&walk.ui, 0, -1, kTaskCurrent), 0);
    EXPECT_EQ(walk.engine.SetTaskState(&walk.ui, 1, 0, kTaskCurrent), -1);
    EXPECT_EQ(walk.engine.SetTaskState(nullptr, 0, 0, kTaskCurrent), -1);
    EXPECT_TRUE(walk.ui.journal.empty());
}

TEST(Navigation, RefreshTaskListShowsDisabledItemsAsUnreachedFromTheCurrentTaskOn) {
    Walk walk;
    DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
    // Its condition is 0, yet it is left out of the refresh because it lies before the current
    // task, which is item 1.
    tasks.tasks.append(TaskItemDesc(kTaskFinished, "Before", "a", "b", "c", "", "0"));
    tasks.tasks.append(TaskItemDesc(kTaskCurrent, "Current", "now", "done", "todo", "", "1"));
    tasks.tasks.append(TaskItemDesc(0, "Unconditional", "now", "done", "todo", "", ""));
    tasks.tasks.append(TaskItemDesc(0, "Disabled", "now", "done", "todo", "", "'[FEATURE]'=='on'"));
    DialogDesc current = Page("Current");
    current.taskIndex = 1;
    tasks.subDialogs.append(current);
    walk.add(tasks);
    walk.engine.setCurrentPage(0, 0);

    EXPECT_EQ(walk.engine.RefreshTaskList(&walk.ui), 0);
    // From item 1 on, the item without a condition is passed over. Current has a condition that
    // holds and is sent with its own state. FEATURE is not set, so Disabled is sent as 4, while
    // its stored state stays at not started.
    EXPECT_EQ(walk.ui.journal, (Lines{"SetTaskItem \"Current\" \"now\" 1", "SetTaskItem \"Disabled\" \"todo\" 4"}));
    EXPECT_EQ(walk.dialog(0).tasks[3].state, kTaskNotStarted);

    walk.clear();
    walk.engine.SetVariable("FEATURE", "on");
    walk.engine.RefreshTaskList(&walk.ui);
    // With FEATURE on, the comparison holds and the item is sent with its stored state 0, which
    // the earlier refresh had not replaced with 4.
    EXPECT_EQ(walk.calls("SetTaskItem").back(), "SetTaskItem \"Disabled\" \"todo\" 0");
}

TEST(Navigation, TriggersRunOnTheEventsTheyAreFor) {
    Walk walk;
    walk.add(Page("Before"));
    DialogDesc page = Page("Page");
    // Each trigger adds its letter to LOG through [LOG], so the final text records which triggers
    // ran and in what order. The first has two event bits and takes part both on entering and on
    // leaving the page; the last does not fire, as 1==2 is false.
    page.triggers.append(TriggerDesc(kTriggerOnStart | kTriggerOnEnd, kTriggerVarChange, "LOG", "[LOG]B", ""));
    page.triggers.append(TriggerDesc(kTriggerOnStart, kTriggerVarChange, "LOG", "[LOG]S", ""));
    page.triggers.append(TriggerDesc(kTriggerOnEnd, kTriggerVarChange, "LOG", "[LOG]E", ""));
    page.triggers.append(TriggerDesc(kTriggerOnDynamic, kTriggerVarChange, "LOG", "[LOG]D", ""));
    page.triggers.append(TriggerDesc(kTriggerOnStart, kTriggerVarChange, "LOG", "[LOG]X", "1==2"));
    walk.add(page);
    walk.engine.SetVariable("LOG", "");
    walk.engine.setCurrentPage(0, -1);

    // Entering runs B and S in list order, giving BS. Leaving for page 0 runs B and E, giving
    // BSBE, and the dynamic trigger adds its D only when RunTriggers asks for that event.
    walk.engine.SetDialog(1, &walk.ui);
    EXPECT_EQ(walk.engine.value("LOG"), "BS");
    walk.engine.SetDialog(0, &walk.ui);
    EXPECT_EQ(walk.engine.value("LOG"), "BSBE");
    walk.engine.RunTriggers(kTriggerOnDynamic, 1, -1);
    EXPECT_EQ(walk.engine.value("LOG"), "BSBED");
}

TEST(Navigation, EachTriggerTypeDoesItsWork) {
    struct Case {
        const char* what;
        TriggerDesc trigger;
        std::function<void(Walk&)> check;
    };
    const Case cases[] = {
        {"run actions", TriggerDesc(kTriggerOnStart, kTriggerRunActions, "", "OnEnter", ""),
         [](Walk& w) { EXPECT_EQ(w.engine.lines("work"), Lines{"work RunActions OnEnter"}); }},
        {"reset", TriggerDesc(kTriggerOnStart, kTriggerVarReset, "PLAIN", "", ""),
         [](Walk& w) { EXPECT_EQ(w.engine.value("PLAIN"), ""); }},
        {"reset of an unknown variable", TriggerDesc(kTriggerOnStart, kTriggerVarReset, "NOPE", "", ""),
         [](Walk& w) { EXPECT_TRUE(w.log.contains("WARNING: Trying to reset non-existent variable: NOPE")); }},
        {"unknown type", TriggerDesc(kTriggerOnStart, 7, "PLAIN", "x", ""),
         [](Walk& w) {
             EXPECT_TRUE(w.log.contains("WARNING: Unrecognized trigger type (7)"));
             EXPECT_EQ(w.engine.value("PLAIN"), "kept");
         }},
        {"condition that does not hold", TriggerDesc(kTriggerOnStart, kTriggerVarChange, "PLAIN", "x", "0"),
         [](Walk& w) { EXPECT_EQ(w.engine.value("PLAIN"), "kept"); }},
        {"condition that cannot be read", TriggerDesc(kTriggerOnStart, kTriggerVarChange, "PLAIN", "x", "1=1"),
         [](Walk& w) { EXPECT_EQ(w.engine.value("PLAIN"), "x"); }},
        // The variable named is left as it is; the others follow.
        {"recalculation except the named", TriggerDesc(kTriggerOnStart, kTriggerVarRecalculation, "COPY", "", ""),
         [](Walk& w) {
             EXPECT_EQ(w.engine.value("COPY"), "old");
             EXPECT_EQ(w.engine.value("OTHER"), "new");
         }},
        {"recalculation of all", TriggerDesc(kTriggerOnStart, kTriggerVarRecalculation, "UNKNOWN", "", ""),
         [](Walk& w) { EXPECT_EQ(w.engine.value("COPY"), "new"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Walk walk;
        DialogDesc page = Page("Page");
        page.triggers.append(c.trigger);
        walk.add(page);
        walk.engine.SetVariable("PLAIN", "kept");
        walk.engine.SetVariable("SOURCE", "new");
        // Defined after their source, both are behind until recalculated.
        walk.engine.SetVariableDefinition("COPY", "old", "$SOURCE", 1, nullptr);
        // SOURCE is already new while both values are still old, so a changed value proves that
        // the definition was evaluated. UNKNOWN matches neither name, which is why the last row
        // recalculates COPY too.
        walk.engine.SetVariableDefinition("OTHER", "old", "$SOURCE", 1, nullptr);
        walk.engine.RunTriggers(kTriggerOnStart, 0, -1);
        c.check(walk);
    }
}

TEST(Navigation, ButtonActions) {
    struct Case {
        const char* action;
        Lines journal;
        int cancelled;
    };
    // A text that begins with cancel, whatever its case, asks the user. In an assignment text the
    // semicolons separate the pieces, empty pieces are dropped and the rest are reported in order;
    // a help text makes no call on the front end.
    const Case cases[] = {
        {"Cancel", {"ConfirmCancel -> 1"}, 1},
        {"cancelled by the user", {"ConfirmCancel -> 1"}, 1},
        {"[A]'1';[B]'2'", {"assign [A]'1'", "assign [B]'2'"}, 0},
        {";;", {}, 0},
        {"[A]'1';", {"assign [A]'1'"}, 0},
        {"[A]'1'", {"assign [A]'1'"}, 0},
        {"help me", {}, 0},
    };
    for (const Case& c : cases) {
        Walk walk;
        walk.engine.RunButtonAction(&walk.ui, c.action);
        EXPECT_EQ(walk.ui.journal, c.journal) << c.action;
        EXPECT_EQ(walk.engine.IsCancelled(), c.cancelled) << c.action;
    }

    Walk walk;
    walk.engine.RunButtonAction(&walk.ui, "[A]'1';[B]'2'");
    EXPECT_EQ(walk.engine.value("A"), "1");
    EXPECT_EQ(walk.engine.value("B"), "2");
    walk.engine.RunButtonAction(&walk.ui, "Help");
    EXPECT_TRUE(walk.log.contains("help page"));
    walk.engine.RunButtonAction(&walk.ui, nullptr);
    // Scripts a refusal for the next ConfirmCancel, which answers 1 in the table above; the engine
    // then must not count as cancelled.
    walk.ui.answers = {0};
    walk.engine.RunButtonAction(&walk.ui, "CANCEL");
    EXPECT_EQ(walk.engine.IsCancelled(), 0);
}

TEST(Navigation, ShiftDialogMovesByItsSign) {
    Walk walk;
    for (const char* name : {"A", "B", "C"}) walk.add(Page(name));
    walk.engine.setCurrentPage(0, -1);
    walk.engine.ShiftDialog(&walk.ui, 2);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 2);
    walk.engine.ShiftDialog(&walk.ui, 0);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 2);
    walk.engine.ShiftDialog(&walk.ui, -1);
    EXPECT_EQ(walk.engine.GetCurrentDialog(), 1);
}

// A page that shows a text it cannot and asks for a choice about it is held:
// Next, by any way in, stays on it until a page is entered again; Back still
// leaves it. A page that asks only for text or for nothing is not held.
TEST(Navigation, APageHeldForATextItCannotShowIsNotPassed) {
    struct Case {
        int fieldType;  // 0: none
        bool held;
    };
    const Case cases[] = {{kFieldCheckBox, true}, {kFieldRadioButtons, true}, {kFieldDirectory, false}, {0, false}};
    for (const Case& c : cases) {
        Walk walk;
        walk.add(Page("Welcome"));
        DialogDesc licence = Page("Licence");
        if (c.fieldType != 0) licence.fields.append(Field("ACCEPT", c.fieldType));
        walk.add(licence);
        walk.add(Page("Folder"));
        walk.engine.setCurrentPage(1, -1);
        const std::string type = std::to_string(c.fieldType);
        EXPECT_EQ(walk.engine.HoldPage("the licence cannot be shown"), c.held ? 1 : 0) << type;
        EXPECT_STREQ(walk.engine.GetPageHold(), c.held ? "the licence cannot be shown" : "") << type;
        walk.engine.ShiftDialog(&walk.ui, 1);
        EXPECT_EQ(walk.engine.GetCurrentDialog(), c.held ? 1 : 2) << type;
        if (!c.held) continue;
        EXPECT_EQ(walk.engine.Next(&walk.ui, 1), -1);
        EXPECT_TRUE(walk.log.contains("The page cannot be passed: the licence cannot be shown"));
        // Back enters Welcome, and entering a page clears the hold. The two steps that follow can
        // then pass over Licence and reach page 2.
        EXPECT_EQ(walk.engine.Back(&walk.ui, 1), 0);
        EXPECT_STREQ(walk.engine.GetPageHold(), "");
        EXPECT_EQ(walk.engine.Next(&walk.ui, 2), 0);
        EXPECT_EQ(walk.engine.GetCurrentDialog(), 2);
    }
    // A sub-page asks with its dialog's fields too.
    Walk walk;
    DialogDesc tasks = Page("Tasks", kDialogHasSubDialogs);
    tasks.fields.append(Field("ACCEPT", kFieldCheckBox));
    tasks.subDialogs.append(Page("Terms"));
    walk.add(tasks);
    walk.engine.setCurrentPage(0, 0);
    // Terms has no fields itself; the check box that makes the hold take effect belongs to Tasks.
    EXPECT_EQ(walk.engine.HoldPage("the terms cannot be shown"), 1);
}

// The mask has one bit per kind of record that mentions the variable in its condition: 1 for
// elements, 2 for fields, 4 for tasks, 8 for buttons.
TEST(Navigation, VariableUsageOfAPage) {
    Walk walk;
    DialogDesc options = Page("Options", kDialogHasSubDialogs);
    options.fields.append(Field("DIR", kFieldCheckBox, "'[SHOWDIR]'=='1'"));
    options.elements.append(Element(""));
    options.elements.append(Element("'[NOTE]'=='1'"));
    options.tasks.append(TaskItemDesc(0, "Item", "", "", "", "", "'[FEATURE]'=='1'"));
    options.buttons.append(ButtonDesc("Next", "'[ACCEPT]'=='1'", "", 1, kButtonDialogShift, 0, 0, 80, 24, kAlignNone,
                                      kAlignNone, -1, -1, -1, -1));
    DialogDesc sub = Page("Sub");
    sub.fields.append(Field("X", kFieldCheckBox, "'[SUBVAR]'=='1'"));
    sub.buttons.append(ButtonDesc("Go", "'[SUBNEXT]'=='1'", "", 1, kButtonDialogShift, 0, 0, 80, 24, kAlignNone,
                                  kAlignNone, -1, -1, -1, -1));
    options.subDialogs.append(sub);
    walk.add(options);
    // An element that mentions a field's validation variable counts for
    // every name.
    DialogDesc validated = Page("Validated");
    validated.fields.append(Field("DIR", kFieldDirectory, "", "DIR_OK"));
    validated.elements.append(Element("'[DIR_OK]'=='0'"));
    walk.add(validated);

    struct Case {
        const char* name;
        int d;
        int sub;
        int mask;
    };
    // On a sub-dialog the dialog's tasks and buttons still count, but its elements do not: FEATURE
    // gives 4 at (0, 0), and NOTE gives 0. A sub-dialog index that does not exist, such as 5,
    // answers for the dialog itself, and a missing dialog gives 0.
    const Case cases[] = {
        {"SHOWDIR", 0, -1, 2},
        {"NOTE", 0, -1, 1},
        {"FEATURE", 0, -1, 4},
        {"SUBVAR", 0, -1, 0},
        {"SUBVAR", 0, 0, 2},
        {"FEATURE", 0, 0, 4},
        {"NOTE", 0, 0, 0},
        {"SHOWDIR", 0, 5, 2},
        {"UNRELATED", 1, -1, 1},
        {"SHOWDIR", 2, -1, 0},
        // Buttons: the dialog's show on its sub-dialogs too, a sub-dialog's only there.
        {"ACCEPT", 0, -1, 8},
        {"ACCEPT", 0, 0, 8},
        {"SUBNEXT", 0, 0, 8},
        {"SUBNEXT", 0, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(walk.engine.GetVariableUsage(c.name, c.d, c.sub), c.mask) << c.name << " " << c.d << " " << c.sub;
    EXPECT_EQ(walk.engine.GetVariableUsage(nullptr, 0, -1), 0);
}

TEST(Navigation, FirstAndLastDialogsLeaveOutBadFinish) {
    struct Case {
        const char* what;
        std::vector<int> flags;
        int lastSubFlags;
        int first;
        int last;
        int lastSub;
    };
    // Bad finish pages are passed over from both ends: of four dialogs with the outer two flagged,
    // 1 is first and 2 is last. The same holds for the sub-dialogs of the last dialog, where a
    // flagged S2 leaves S1, index 1. An answer of -1 means that there is none.
    const Case cases[] = {
        {"none", {}, 0, -1, -1, -1},
        {"only bad finish", {kDialogBadFinish}, 0, -1, -1, -1},
        {"bad finish at both ends", {kDialogBadFinish, 0, 0, kDialogBadFinish}, 0, 1, 2, -1},
        {"last has sub-dialogs", {0, kDialogHasSubDialogs}, 0, 0, 1, 2},
        {"last sub-dialog is bad finish", {0, kDialogHasSubDialogs}, kDialogBadFinish, 0, 1, 1},
    };
    for (const Case& c : cases) {
        Walk walk;
        for (const int flags : c.flags) {
            DialogDesc dialog = Page("D", flags);
            if (flags & kDialogHasSubDialogs) {
                dialog.subDialogs.append(Page("S0"));
                dialog.subDialogs.append(Page("S1"));
                dialog.subDialogs.append(Page("S2", c.lastSubFlags));
            }
            walk.add(dialog);
        }
        EXPECT_EQ(walk.engine.FindFirstDialog(), c.first) << c.what;
        EXPECT_EQ(walk.engine.FindLastDialog(), c.last) << c.what;
        EXPECT_EQ(walk.engine.FindLastSubDialog(), c.lastSub) << c.what;
    }
}

// The second call also returns 0 but runs nothing, so callers may ask again; the engine remembers
// that the actions have run, and one work line is recorded for two calls.
TEST(Navigation, PreUninstallActionsRunOncePerRun) {
    Walk walk;
    EXPECT_EQ(walk.engine.RunPreUninstall(&walk.ui), 0);
    EXPECT_EQ(walk.engine.RunPreUninstall(&walk.ui), 0);
    EXPECT_EQ(walk.engine.lines("work"), Lines{"work RunActions PreUninstall"});
}

}  // namespace
}  // namespace navigation_test
