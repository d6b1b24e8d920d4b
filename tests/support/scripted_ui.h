/*
 * Lets a test drive the engine without a real front end and compare afterwards what the engine
 * told it. Run takes one command at a time and hands it to perform, which calls the engine; the
 * engine is given this object, and what it calls back lands in the overrides, which append to
 * journal before the next command is taken. Commands are journalled with a leading "> ", so the
 * lines between two of them are the calls the first one caused. A test fills script and answers
 * before Run and reads journal after it, whole or through callsTo.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "engine/generic_ui.h"
#include "engine/installer.h"

// A front end for tests. It writes every call it receives into a journal,
// one line each ("EnterDialog 2", "AddDetailLine \"text\" 1",
// "ShowMessageBox \"text\" 2 -> 1"), answers questions from a queue, and
// its Run walks the engine by a script of commands:
//   "next", "back", "next N", "back N"   Next or Back by N pages (default 1)
//   "cancel"                              Cancel
//   "set NAME VALUE"                      SetVariable (VALUE may hold blanks)
//   "button ACTION"                       RunButtonAction
// When the script is used up it keeps pressing Next. Run stops when the
// engine is finished or cancelled, or after stepLimit commands.
class ScriptedUI : public GenericUI {
public:
    explicit ScriptedUI(int uninstall = 0, int ignoreErrors = 0) : GenericUI(uninstall, ignoreErrors) {}

    std::vector<std::string> journal;
    std::deque<std::string> script;
    // Answers of ConfirmCancel and ShowMessageBox, in order; defaultAnswer
    // once they are used up.
    std::deque<int> answers;
    int defaultAnswer = 1;
    // What IsGraphical returns; that is the one override that leaves no line in the journal.
    int graphical = 0;
    // Needed because an empty script yields "next" without end: an engine that neither finishes
    // nor is cancelled would keep Run looping. With 100, the commands of steps 0 to 99 are
    // performed and the next round stops.
    int stepLimit = 100;
    // Tells a stop at the limit from the other -1 of Run, the one for a missing engine. Run
    // doesn't clear it, so it stays true for a later Run of the same object.
    bool stepLimitReached = false;

    // The journal lines that start with the operation's name.
    std::vector<std::string> callsTo(const std::string& operation) const {
        std::vector<std::string> found;
        for (const std::string& line : journal) {
            // The name must be followed by a blank or the end of the line, so "KeepAlive" doesn't
            // also find "KeepAliveQuiet". An operation longer than the line compares unequal,
            // which keeps the index below in range.
            if (line.compare(0, operation.size(), operation) == 0 &&
                (line.size() == operation.size() || line[operation.size()] == ' ')) {
                found.push_back(line);
            }
        }
        return found;
    }

    int Run() override {
        record("Run");
        if (!engine_) return -1;
        // Comes before the first command, so calls the engine makes here stand ahead of the first
        // "> " line in the journal.
        engine_->SetDialog(engine_->GetCurrentDialog(), this);
        for (int steps = 0;; ++steps) {
            // Tested ahead of the limit, so a run whose last permitted command finishes the engine
            // still returns 0: with stepLimit 3, the command of step 2 may finish it and step 3
            // returns here.
            if (engine_->IsFinished() || engine_->IsCancelled()) return 0;
            if (steps >= stepLimit) {
                stepLimitReached = true;
                record("StepLimit");
                return -1;
            }
            std::string command = "next";
            if (!script.empty()) {
                command = script.front();
                script.pop_front();
            }
            perform(command);
        }
    }

    int End() override { return record("End"); }
    int EnterDialog(int d) override { return record("EnterDialog " + std::to_string(d)); }
    int ShowDialog(int d, int sub) override { return record("ShowDialog " + pair(d, sub)); }
    int UpdateNavigation(int d, int sub) override { return record("UpdateNavigation " + pair(d, sub)); }
    int RefreshDialog(int d, int sub, int flags, int value) override {
        return record("RefreshDialog " + pair(d, sub) + " " + std::to_string(flags) + " " + std::to_string(value));
    }
    int ReloadFields(int page) override { return record("ReloadFields " + std::to_string(page)); }
    int ReevaluateConditions() override { return record("ReevaluateConditions"); }
    int EnableControls(int d, int sub, int on) override {
        return record("EnableControls " + pair(d, sub) + " " + std::to_string(on));
    }
    int LeaveDialog(int d) override { return record("LeaveDialog " + std::to_string(d)); }
    int LeaveSubDialog(int d, int sub) override { return record("LeaveSubDialog " + pair(d, sub)); }
    int StoreDialogValues(int d) override { return record("StoreDialogValues " + std::to_string(d)); }
    int StoreSubDialogValues(int d, int sub) override { return record("StoreSubDialogValues " + pair(d, sub)); }
    int ClearTaskList() override { return record("ClearTaskList"); }
    int DestroyDialogControls() override { return record("DestroyDialogControls"); }
    int RetainControl(const char* elementName) override { return record("RetainControl " + quoted(elementName)); }
    int ConfirmCancel() override {
        // Taken from the same queue as the answers of ShowMessageBox, so answers must follow the
        // order of both kinds of question together: with {1, 0}, a message box followed by a
        // cancel question gets 1, then 0.
        const int answer = nextAnswer();
        record("ConfirmCancel -> " + std::to_string(answer));
        return answer;
    }
    int EnableDisableableButtons(int on) override { return record("EnableDisableableButtons " + std::to_string(on)); }
    int KeepAlive() override { return record("KeepAlive"); }
    int SetProgress(int percent) override { return record("SetProgress " + std::to_string(percent)); }
    int SetSecondProgress(int percent) override { return record("SetSecondProgress " + std::to_string(percent)); }
    int SetStatusText(const char* text) override { return record("SetStatusText " + quoted(text)); }
    int KeepAliveQuiet() override { return record("KeepAliveQuiet"); }
    int AddDetailLine(const char* text, int flush) override {
        return record("AddDetailLine " + quoted(text) + " " + std::to_string(flush));
    }
    int ClearDetails() override { return record("ClearDetails"); }
    int ShowMessageBox(const char* text, int kind) override {
        const int answer = nextAnswer();
        record("ShowMessageBox " + quoted(text) + " " + std::to_string(kind) + " -> " + std::to_string(answer));
        return answer;
    }
    int BeginProgressPhase() override { return record("BeginProgressPhase"); }
    int EndProgressPhase() override { return record("EndProgressPhase"); }
    int IsGraphical() override { return graphical; }
    int SetTaskItem(const char* itemName, const char* label, int state) override {
        return record("SetTaskItem " + quoted(itemName) + " " + quoted(label) + " " + std::to_string(state));
    }
    int ShowHelp() override { return record("ShowHelp"); }
    int SetStartupError(const char* text, const char* title) override {
        return record("SetStartupError " + quoted(text) + " " + quoted(title));
    }
    int ShowStartupError() override { return record("ShowStartupError"); }

private:
    // Returns 0 whatever the line, so an override can log and return in one expression.
    int record(const std::string& line) {
        journal.push_back(line);
        return 0;
    }

    int nextAnswer() {
        if (answers.empty()) return defaultAnswer;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }

    static std::string pair(int d, int sub) { return std::to_string(d) + " " + std::to_string(sub); }

    // A null pointer becomes the bare word null, which keeps it apart from an empty text, written
    // as two quotes. Quotes and line breaks inside the text aren't escaped.
    static std::string quoted(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

    void perform(const std::string& command) {
        // Written before the engine is called, so that the calls the command causes follow it.
        record("> " + command);
        const size_t blank = command.find(' ');
        const std::string verb = command.substr(0, blank);
        const std::string rest = blank == std::string::npos ? "" : command.substr(blank + 1);
        // Only "next" and "back" use the count; a word that isn't a number gives 0, not the
        // default 1.
        const int count = rest.empty() ? 1 : std::atoi(rest.c_str());
        if (verb == "next") {
            engine_->Next(this, count);
        } else if (verb == "back") {
            engine_->Back(this, count);
        } else if (verb == "cancel") {
            engine_->Cancel(this);
        } else if (verb == "button") {
            engine_->RunButtonAction(this, rest.c_str());
        } else if (verb == "set") {
            // Only the first blank splits: "set NAME a b" has the rest "NAME a b", hence the name
            // NAME and the value "a b". With no second blank the value is empty.
            const size_t split = rest.find(' ');
            const std::string name = rest.substr(0, split);
            const std::string value = split == std::string::npos ? "" : rest.substr(split + 1);
            engine_->SetVariable(name.c_str(), value.c_str());
        } else {
            // Marks the test as failed but doesn't end the run: Run goes on to the next command,
            // and this one counts towards stepLimit.
            ADD_FAILURE() << "unknown script command: " << command;
        }
    }
};
