/*
 * Tests the scripted front end that other engine tests rely on: how it plays its script, what it
 * writes to its journal, how it answers questions and when it gives up. A small engine with pages
 * in a line receives the scripted moves and calls back into the front end, so that one journal
 * shows commands and callbacks in their real order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fake_installer.h"
#include "tests/support/scripted_ui.h"

namespace scripted_ui_test {
namespace {

// Walks `pages` pages in a line and reports every move to the front end; a
// page listed in `stuck` refuses Next.
class LineOfPages : public FakeInstaller {
public:
    int pages = 3;
    int stuck = -1;
    std::vector<std::string> assignments;

    int GetCurrentDialog() override { return current_; }
    int IsFinished() override { return status_.finished; }
    int IsCancelled() override { return status_.cancelled; }
    int SetDialog(int d, InstallerUI* ui) override {
        // There is no page to leave before the first one has been entered.
        if (entered_) ui->LeaveDialog(current_);
        entered_ = true;
        current_ = d;
        ui->EnterDialog(d);
        return 0;
    }
    int Next(InstallerUI* ui, int steps) override {
        if (current_ == stuck) return -1;
        // With three pages, two steps from page 0 lead to page 2, and one more step would reach 3
        // and finishes instead. Finishing sends no LeaveDialog.
        if (current_ + steps >= pages) {
            status_.finished = 1;
            return 0;
        }
        return SetDialog(current_ + steps, ui);
    }
    int Back(InstallerUI* ui, int steps) override { return SetDialog(current_ - steps, ui); }
    int Cancel(InstallerUI* ui) override {
        // The front end's answer decides; a refused cancel leaves the walk where it was.
        if (ui->ConfirmCancel()) status_.cancelled = 1;
        return 0;
    }
    int SetVariable(const char* name, const char* value) override {
        assignments.push_back(std::string(name) + "=" + value);
        return 0;
    }
    void RunButtonAction(InstallerUI* ui, const char* action) override {
        if (ui->ShowMessageBox(action, 2)) assignments.push_back(action);
    }

private:
    int current_ = 0;
    bool entered_ = false;
};

TEST(ScriptedUI, JournalsAScriptedWalk) {
    LineOfPages engine;
    ScriptedUI ui;
    ui.SetEngine(&engine);
    ui.script = {"next", "set INSTALLDIR C:\\Program Files\\App", "button [EXTRA]'1'", "back", "cancel", "next 2"};
    // Answers are used up in the order of the questions: 1 accepts the message box, 0 refuses the
    // cancel.
    ui.answers = {1, 0};

    EXPECT_EQ(ui.Run(), 0);
    // The script has six commands, but the walk is not finished after them, so the front end goes
    // on with a "next" of its own.
    const std::vector<std::string> expected = {
        "Run",
        "EnterDialog 0",
        "> next",
        "LeaveDialog 0",
        "EnterDialog 1",
        "> set INSTALLDIR C:\\Program Files\\App",
        "> button [EXTRA]'1'",
        "ShowMessageBox \"[EXTRA]'1'\" 2 -> 1",
        "> back",
        "LeaveDialog 1",
        "EnterDialog 0",
        "> cancel",
        "ConfirmCancel -> 0",
        "> next 2",
        "LeaveDialog 0",
        "EnterDialog 2",
        "> next",
    };
    EXPECT_EQ(ui.journal, expected);
    EXPECT_EQ(engine.assignments, (std::vector<std::string>{"INSTALLDIR=C:\\Program Files\\App", "[EXTRA]'1'"}));
    EXPECT_TRUE(engine.IsFinished());
    EXPECT_FALSE(ui.stepLimitReached);
}

TEST(ScriptedUI, StopsAtTheStepLimit) {
    LineOfPages engine;
    // The first step moves to page 1, which refuses the other four, so the limit of five is used
    // up there.
    engine.stuck = 1;
    ScriptedUI ui;
    ui.SetEngine(&engine);
    ui.stepLimit = 5;
    EXPECT_EQ(ui.Run(), -1);
    EXPECT_TRUE(ui.stepLimitReached);
    EXPECT_EQ(ui.callsTo(">").size(), 5u);
    EXPECT_EQ(ui.journal.back(), "StepLimit");
}

TEST(ScriptedUI, AnswersAndFlags) {
    ScriptedUI ui(1, 1);
    // Without an engine there is nothing to drive, and Run fails at once.
    EXPECT_EQ(ui.Run(), -1);
    EXPECT_EQ(ui.IgnoresErrors(), 1);
    EXPECT_EQ(ui.IsUninstall(), 1);
    EXPECT_EQ(ui.IsGraphical(), 0);
    ui.defaultAnswer = 0;
    // No answers are queued, so the default answer is given.
    EXPECT_EQ(ui.ConfirmCancel(), 0);
    int automatic = 0;
    EXPECT_EQ(ui.SetInput("autoInstall", &automatic), 1);
    // SetInput reports success but leaves the caller's value as it was.
    EXPECT_EQ(automatic, 0);
    ui.AddDetailLine(nullptr, 1);
    ui.SetTaskItem("License", "License accepted", 2);
    EXPECT_EQ(ui.callsTo("SetTaskItem"), std::vector<std::string>{"SetTaskItem \"License\" \"License accepted\" 2"});
    // A null text is written without quotes, which keeps it apart from the text "null".
    EXPECT_EQ(ui.callsTo("AddDetailLine"), std::vector<std::string>{"AddDetailLine null 1"});
}

}  // namespace
}  // namespace scripted_ui_test
