/*
 * Moves the engine between the pages of its dialogs and keeps triggers, page conditions and the
 * task list in step. ShiftDialog turns a signed count into Next or Back; both walk with local
 * indices, pass over a page whose condition evaluates to 0 and hand the page they choose to
 * SetDialog or SetSubDialog. Those two change currentDialog_ and currentSubDialog_, with the end
 * triggers run before the change and the start triggers after it. A walk off either end goes
 * through NavigationError, which finishes the run as failed.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "utility/text.h"

namespace {

// A dialog walks its sub-dialogs only when it is flagged for them and at
// least one was read: a flagged dialog without any is an ordinary page.
bool HasSubPages(const DialogDesc& dialog) { return dialog.HasSubDialogs() && dialog.subDialogs.getCount() > 0; }

// Takes null so that AtFinishPage can pass on what FindPage returns without a check of its own.
bool IsFinishPage(const DialogDesc* page) { return page && (page->flags & kDialogFinish) != 0; }

// A page whose dialog step could not run moves nothing on.
int StepsGained(int stepResult) { return std::max(0, stepResult); }

// Steps still to go, never past INT_MAX: the walk ends at the last page long
// before such a count runs out.
int AddSteps(int steps, int more) { return steps > INT_MAX - more ? INT_MAX : steps + more; }

}  // namespace

// Front ends only read the records; navigation also changes them.
DialogDesc* Installer::FindPage(int d, int sub) { return const_cast<DialogDesc*>(Installer::GetDialog(d, sub)); }

// Only a sub-page leads to a task. The -1 for anything else makes SetTaskState do nothing, and
// RefreshTaskList raises it to 0 to begin at the first task.
int Installer::TaskIndexOf(int d, int sub) {
    const DialogDesc* page = sub >= 0 ? FindPage(d, sub) : nullptr;
    return page ? page->taskIndex : -1;
}

// A page without a dlgCondition never fails. The condition is evaluated anew on each call, so the
// answer may change once the page has been set again, which StaysOnCurrentPage counts on.
bool Installer::PageConditionFails(DialogDesc& page, InstallerUI* ui) {
    DlgCondition* condition = page.dlgCondition.get();
    return condition && !condition->Evaluate(this, ui);
}

// Where a dialog walks its sub-pages, only the current sub-page's condition is asked, not the
// dialog's own; with no sub-page current the answer is 0, the same as for a condition that does
// not hold.
int Installer::EvaluateDialogCondition(InstallerUI* ui) {
    DialogDesc* page = FindPage(currentDialog_, -1);
    if (page && HasSubPages(*page))
        page = currentSubDialog_ >= 0 ? FindPage(currentDialog_, currentSubDialog_) : nullptr;
    if (!page) return 0;
    DlgCondition* condition = page->dlgCondition.get();
    // The 2 sets a page without a condition apart from one whose condition holds (1), and the
    // control variable keeps its former value.
    if (!condition) return 2;
    const int holds = condition->Evaluate(this, ui) ? 1 : 0;
    SetVariable(controlVariables_.Get(kRoleDlgCondition), holds ? "1" : "0");
    return holds;
}

// Returns 0 like a normal move, so the failure shows only in status_; Next and Back hand this
// result straight to their callers.
int Installer::NavigationError(const char* direction) {
    Log("ERROR: Bad dialog %s shifting. Current dialog: %d, current subdialog: %d", direction, currentDialog_,
        currentSubDialog_);
    status_.error = 1;
    status_.finished = 1;
    return 0;
}

// A bad index or a null ui gives -1 with nothing changed. Otherwise the result is that of the
// dialog's step, which Next adds to its step count when it is positive.
int Installer::SetDialog(int d, InstallerUI* ui) {
    if (d < 0 || d >= dialogs_.getCount() || !ui) return -1;
    // The names to retain must reach the front end before DestroyDialogControls below, while the
    // controls of the page being left still exist.
    if (const DialogDesc* leaving = FindPage(currentDialog_, currentSubDialog_)) {
        for (const CharString& name : leaving->retain) ui->RetainControl(name.c_str());
    }
    // Values are stored while the controls exist and before the end triggers run, so that trigger
    // conditions and actions can work with what the user entered.
    ui->StoreDialogValues(currentDialog_);
    ui->ClearTaskList();
    ui->DestroyDialogControls();
    RunTriggers(kTriggerOnEnd, currentDialog_, currentSubDialog_, ui);
    currentDialog_ = d;
    // The dialog itself is current until SetSubDialog is called, so Next and Back call that second
    // for a dialog with sub-pages.
    currentSubDialog_ = -1;
    RunTriggers(kTriggerOnStart, d, -1, ui);
    // A hold belongs to the page being left. It is cleared before the front end is called, so that
    // a hold placed while the new page is being entered stays in force.
    pageHold_.clear();
    ui->LeaveDialog(d);
    ui->EnterDialog(d);
    return RunDialogStep(d, -1, ui, dialogs_[d]);
}

// Unlike SetDialog, this leaves the task list and the dialog's controls standing, since the
// sub-page belongs to a dialog already entered. Both indices are checked first, so on -1 nothing
// has changed.
int Installer::SetSubDialog(int d, int sub, InstallerUI* ui) {
    if (d < 0 || d >= dialogs_.getCount() || sub < 0 || sub >= dialogs_[d].subDialogs.getCount() || !ui) return -1;
    if (const DialogDesc* leaving = FindPage(currentDialog_, currentSubDialog_)) {
        for (const CharString& name : leaving->retain) ui->RetainControl(name.c_str());
    }
    ui->StoreSubDialogValues(currentDialog_, currentSubDialog_);
    RunTriggers(kTriggerOnEnd, currentDialog_, currentSubDialog_, ui);
    currentDialog_ = d;
    currentSubDialog_ = sub;
    RunTriggers(kTriggerOnStart, d, sub, ui);
    // Follows the change of position and the start triggers; the task of the page being left was
    // already marked by Next or Back.
    SetTaskState(ui, d, TaskIndexOf(d, sub), kTaskCurrent);
    pageHold_.clear();
    ui->LeaveSubDialog(d, sub);
    ui->ShowDialog(d, sub);
    return RunDialogStep(d, sub, ui, dialogs_[d].subDialogs[sub]);
}

void Installer::ShiftDialog(InstallerUI* ui, int shift) {
    if (shift > 0) {
        Next(ui, shift);
    } else if (shift < 0) {
        // Negating INT_MIN would overflow an int, so INT_MAX stands in for it. A shift of -2
        // becomes Back with 2 steps.
        Back(ui, shift == INT_MIN ? INT_MAX : -shift);
    }
}

// A finish flag on the dialog counts for whichever of its sub-pages is current; without it the
// current sub-page's own flag decides.
bool Installer::AtFinishPage() {
    const DialogDesc* dialog = FindPage(currentDialog_, -1);
    if (!dialog) return false;
    if (IsFinishPage(dialog)) return true;
    return HasSubPages(*dialog) && currentSubDialog_ >= 0 && IsFinishPage(FindPage(currentDialog_, currentSubDialog_));
}

// True when a condition still fails after the page was set a second time, which gives its triggers
// and step one more chance. Pages flagged kDialogWeakCondition are not asked and so never keep the
// user back here.
bool Installer::StaysOnCurrentPage(InstallerUI* ui) {
    DialogDesc* dialog = FindPage(currentDialog_, -1);
    if (!dialog) return false;
    const bool walksSubPages = HasSubPages(*dialog);
    if (!(dialog->flags & kDialogWeakCondition) && PageConditionFails(*dialog, ui)) {
        SetDialog(currentDialog_, ui);
        if (PageConditionFails(*dialog, ui)) return true;
    }
    // Looked up after the SetDialog above, which puts currentSubDialog_ back to -1; after such a
    // restart there is no sub-page to check.
    DialogDesc* subPage =
        walksSubPages && currentSubDialog_ >= 0 ? FindPage(currentDialog_, currentSubDialog_) : nullptr;
    if (!subPage || (subPage->flags & kDialogWeakCondition) || !PageConditionFails(*subPage, ui)) return false;
    SetSubDialog(currentDialog_, currentSubDialog_, ui);
    return PageConditionFails(*subPage, ui);
}

// Gives -1 when the page holds the user or ui is null. A walk that finishes, stops early or fails
// gives 0, so callers have to look at status_ as well.
int Installer::Next(InstallerUI* ui, int steps) {
    if (!ui) return -1;
    if (!pageHold_.empty()) {
        Log("The page cannot be passed: %s", pageHold_.c_str());
        return -1;
    }
    // Comes before the condition check and the step count: on a finish page even a call with 0
    // steps finishes the run.
    if (AtFinishPage()) {
        status_.finished = 1;
        return 0;
    }
    if (StaysOnCurrentPage(ui)) return -1;
    if (steps < 1) return 0;

    const int count = dialogs_.getCount();
    // These two run ahead of currentDialog_ and currentSubDialog_ while pages are passed over;
    // only SetDialog and SetSubDialog bring the members up to them.
    int j = currentDialog_;
    int s = currentSubDialog_;
    while (steps > 0) {
        // Asked on every round, because a page set in the round before may have finished the run
        // through its triggers or step.
        if (status_.finished) return 0;
        if (j >= count || (j >= 0 && HasSubPages(dialogs_[j]) && s >= dialogs_[j].subDialogs.getCount()))
            return NavigationError("next");
        if (AtFinishPage()) {
            status_.finished = 1;
            return 0;
        }
        if (j >= 0 && HasSubPages(dialogs_[j]) && s < dialogs_[j].subDialogs.getCount() - 1) {
            ++s;
            // The continue skips the decrement at the end of the loop, so a page that is passed
            // over costs no step.
            if (EvaluateCondition(dialogs_[j].subDialogs[s].condition) == 0) continue;
            // Marks the task of the page being left, so it has to run before SetSubDialog changes
            // the current indices.
            SetTaskState(ui, currentDialog_, TaskIndexOf(currentDialog_, currentSubDialog_),
                         status_.error ? kTaskFailed : kTaskFinished);
            steps = AddSteps(steps, StepsGained(SetSubDialog(j, s, ui)));
        } else {
            ++j;
            s = 0;
            if (j >= count) return NavigationError("next");
            if (EvaluateCondition(dialogs_[j].condition) == 0) continue;
            steps = AddSteps(steps, StepsGained(SetDialog(j, ui)));
            if (HasSubPages(dialogs_[j])) steps = AddSteps(steps, StepsGained(SetSubDialog(j, 0, ui)));
        }
        DialogDesc& reached = dialogs_[j];
        // A failing condition stops the walk here and leaves the page to the user. One that holds
        // adds the step that the loop then takes off: with 1 step left, 1 + 1 - 1 leaves 1 and the
        // walk goes on, while a page without conditions ends it at 0.
        if (reached.dlgCondition.get()) {
            if (PageConditionFails(reached, ui)) return 0;
            steps = AddSteps(steps, 1);
        }
        if (HasSubPages(reached) && reached.subDialogs[s].dlgCondition.get()) {
            if (PageConditionFails(reached.subDialogs[s], ui)) return 0;
            steps = AddSteps(steps, 1);
        }
        --steps;
    }
    return 0;
}

// Holds the current page, so that Next refuses to leave it, if it or its dialog has a check box or
// radio buttons. Returns 1 when the hold was placed and 0 when no such field exists.
int Installer::HoldPage(const char* reason) {
    // A sub-page shows its dialog's fields beside its own.
    for (const int sub : {currentSubDialog_, -1}) {
        for (int i = 0; i < GetFieldCount(currentDialog_, sub); ++i) {
            const FieldDesc* field = GetField(currentDialog_, i, sub);
            if (!field || (field->type != kFieldCheckBox && field->type != kFieldRadioButtons)) continue;
            // An empty pageHold_ means no hold, so a missing or empty reason needs a text of its
            // own.
            pageHold_ = reason && *reason ? reason : "a text of the page cannot be shown";
            return 1;
        }
        // When no sub-page is current, the first round already looked at the dialog itself.
        if (sub < 0) break;
    }
    return 0;
}

// Looks neither at pageHold_ nor at dlgCondition, so a page that blocks Next can still be left
// this way. Pages between start and goal are only counted: their triggers and steps do not run.
int Installer::Back(InstallerUI* ui, int steps) {
    if (!ui) return -1;
    if (steps < 1) return 0;
    int j = currentDialog_;
    int s = currentSubDialog_;
    if (j < 0 || j >= dialogs_.getCount()) return NavigationError("back");
    for (;;) {
        if (HasSubPages(dialogs_[j])) {
            if (s < 0) return NavigationError("back");
            if (s > 0) {
                // Each sub-page walked back from shows as not started again, including those
                // passed over on the way.
                SetTaskState(ui, j, TaskIndexOf(j, s), kTaskNotStarted);
                --s;
                if (EvaluateCondition(dialogs_[j].subDialogs[s].condition) == 0) continue;
                if (--steps > 0) continue;
                SetSubDialog(j, s, ui);
                return 0;
            }
        }
        if (--j < 0) return NavigationError("back");
        const DialogDesc& dialog = dialogs_[j];
        s = dialog.subDialogs.getCount() - 1;
        if (EvaluateCondition(dialog.condition) == 0) continue;
        // If the last sub-page is ruled out, the loop goes on with the ones before it: of 3
        // sub-pages, s starts at 2 and the next round tries 1.
        if (HasSubPages(dialog) && EvaluateCondition(dialog.subDialogs[s].condition) == 0) continue;
        if (--steps > 0) continue;
        SetDialog(j, ui);
        if (HasSubPages(dialogs_[j])) SetSubDialog(j, s, ui);
        return 0;
    }
}

// Returns 0 whether or not the user agrees; only status_.cancelled tells.
int Installer::Cancel(InstallerUI* ui) {
    if (!ui) return -1;
    if (ui->ConfirmCancel()) status_.cancelled = 1;
    return 0;
}

// Cancel and Help are matched as prefixes without regard to case, so an assignment that begins
// with either word would be taken for the command. Anything else is one assignment or several
// split at semicolons; in "a;;b" the empty piece is dropped.
void Installer::RunButtonAction(InstallerUI* ui, const char* action) {
    if (!action) return;
    if (StartsWithNoCase(action, "Cancel")) {
        Cancel(ui);
        return;
    }
    if (StartsWithNoCase(action, "Help")) {
        ShowHelpPage(ui);
        return;
    }
    if (!std::strchr(action, ';')) {
        ExecuteAssignment(action);
        return;
    }
    KUtils::TextList pieces;
    KUtils::split(action, ';', pieces);
    for (const CharString& piece : pieces) {
        if (!piece.isEmpty()) ExecuteAssignment(piece.c_str());
    }
}

// If the description gives no address, the buffer holds an empty text and the log line shows empty
// quotes.
int Installer::ShowHelpPage(InstallerUI*) {
    char address[kPathSize] = {};
    GetInstallHelpURL(address, sizeof address);
    Log("No browser to show the help page \"%s\"", address);
    return 0;
}

void Installer::RunTriggers(int eventMask, int d, int sub) { RunTriggers(eventMask, d, sub, nullptr); }

// Triggers run in list order, and each condition is evaluated only when its turn comes, so one
// trigger can depend on a variable that an earlier one has set.
void Installer::RunTriggers(int eventMask, int d, int sub, InstallerUI* ui) {
    const DialogDesc* page = FindPage(d, sub);
    if (!page) return;
    for (int i = 0; i < page->triggers.getCount(); ++i) {
        const TriggerDesc& trigger = page->triggers[i];
        if (!(trigger.events & eventMask)) continue;
        if (EvaluateCondition(trigger.condition) == 0) continue;
        switch (trigger.type) {
            case kTriggerVarChange: {
                char value[kLongTextSize];
                ExpandVariables(trigger.value, value, sizeof value);
                SetVariable(trigger.variable, value);
                break;
            }
            case kTriggerRunActions: {
                // Taken before the actions run, so that FailPageActions can tell the errors they
                // add from those already in the list.
                const int firstError = errorList_->GetCount();
                if (RunActions(ui, trigger.value) != 0) FailPageActions(ui, trigger.value, firstError);
                break;
            }
            case kTriggerVarReset:
                if (ResetVariable(trigger.variable, 1) != 0)
                    Log("WARNING: Trying to reset non-existent variable: %s", trigger.variable);
                break;
            case kTriggerVarRecalculation:
                // Whatever negative code GetVariable gives, RecalculateVariables receives -1.
                RecalculateVariables(std::max(-1, GetVariable(trigger.variable, nullptr, 0)));
                break;
            default:
                Log("WARNING: Unrecognized trigger type (%d)", trigger.type);
                break;
        }
    }
}

// An item outside the list is no error but gives 0, because pages without a task come here with
// -1. Only a missing ui or a bad dialog index gives -1.
int Installer::SetTaskState(InstallerUI* ui, int d, int item, int state) {
    if (!ui || d < 0 || d >= dialogs_.getCount()) return -1;
    PArray<TaskItemDesc>& tasks = dialogs_[d].tasks;
    if (item < 0 || item >= tasks.getCount()) return 0;
    TaskItemDesc& task = tasks[item];
    // The unreached state is shown but not stored, so that RefreshTaskList can bring back the
    // task's real state once its enableCondition holds again.
    if (state != kTaskUnreached) task.state = state;
    const char* label = "";
    switch (state) {
        case kTaskNotStarted:
        case kTaskUnreached:
            label = task.unreachedLabel;
            break;
        case kTaskCurrent:
            label = task.currentLabel;
            break;
        case kTaskFinished:
        case kTaskFailed:
            label = task.finishLabel;
            break;
        default:
            break;
    }
    const bool knownState = state >= kTaskNotStarted && state <= kTaskUnreached;
    // A known state without a label of its own shows the current label; an unknown state keeps the
    // empty one. The range test needs the state constants to stay consecutive.
    if (knownState && !*label) label = task.currentLabel;
    char shown[kTextSize];
    CopyField(shown, label);
    ui->SetTaskItem(task.name, shown, state);
    return 0;
}

// Begins at the current sub-page's task, so the display of earlier tasks stays as it is. Tasks
// without an enableCondition are left alone.
int Installer::RefreshTaskList(InstallerUI* ui) {
    if (currentDialog_ < 0 || currentDialog_ >= dialogs_.getCount()) return 0;
    const PArray<TaskItemDesc>& tasks = dialogs_[currentDialog_].tasks;
    for (int i = std::max(TaskIndexOf(currentDialog_, currentSubDialog_), 0); i < tasks.getCount(); ++i) {
        const TaskItemDesc& task = tasks[i];
        if (!task.enableCondition[0]) continue;
        const int state = EvaluateCondition(task.enableCondition) != 0 ? task.state : kTaskUnreached;
        SetTaskState(ui, currentDialog_, i, state);
    }
    return 0;
}

// Returns a sum of bits that tells where the page's conditions mention the variable: 1 elements, 2
// fields, 4 tasks, 8 buttons. A name found in a field's and a button's condition gives 10. The
// search is for a substring, so a name contained in a longer one counts too.
int Installer::GetVariableUsage(const char* name, int d, int sub) {
    if (!name || d < 0 || d >= dialogs_.getCount()) return 0;
    DialogDesc& dialog = dialogs_[d];
    const bool subPage = sub >= 0 && dialog.HasSubDialogs() && sub < dialog.subDialogs.getCount();
    const DialogDesc& page = subPage ? dialog.subDialogs[sub] : dialog;

    int usage = 0;
    PArray<const char*> validationVariables(16);
    for (const FieldDesc& field : page.fields) {
        if (std::strstr(field.condition, name)) usage |= 2;
        if (field.validationVariable[0]) validationVariables.append(field.validationVariable);
    }
    for (const ElementDesc& element : page.elements) {
        if (!element.condition[0]) continue;
        bool mentions = std::strstr(element.condition, name) != nullptr;
        // An element also counts when it depends on the validation variable of any field on the
        // page, even if name itself does not occur in its condition.
        for (const char* variable : validationVariables)
            mentions = mentions || std::strstr(element.condition, variable) != nullptr;
        if (mentions) {
            usage |= 1;
            break;
        }
    }
    for (const TaskItemDesc& task : dialog.tasks) {
        if (std::strstr(task.enableCondition, name)) {
            usage |= 4;
            break;
        }
    }
    // A button that shows only once the user has given an answer, such as a
    // licence's Next, must follow the field at once, not at the next click.
    const auto buttonsMention = [name](const DialogDesc& record) {
        for (const ButtonDesc& button : record.buttons)
            if (button.condition[0] && std::strstr(button.condition, name)) return true;
        return false;
    };
    if (buttonsMention(dialog) || (subPage && buttonsMention(page))) usage |= 8;
    return usage;
}

int Installer::FindFirstDialog() {
    for (int d = 0; d < dialogs_.getCount(); ++d)
        if (!(dialogs_[d].flags & kDialogBadFinish)) return d;
    return -1;
}

int Installer::FindLastDialog() {
    for (int d = dialogs_.getCount() - 1; d >= 0; --d)
        if (!(dialogs_[d].flags & kDialogBadFinish)) return d;
    return -1;
}

// Looks only inside the dialog that FindLastDialog picks; -1 also when that dialog has no
// sub-pages.
int Installer::FindLastSubDialog() {
    const int d = FindLastDialog();
    if (d < 0 || !HasSubPages(dialogs_[d])) return -1;
    const PArray<DialogDesc>& subDialogs = dialogs_[d].subDialogs;
    for (int sub = subDialogs.getCount() - 1; sub >= 0; --sub)
        if (!(subDialogs[sub].flags & kDialogBadFinish)) return sub;
    return -1;
}

int Installer::RunPreUninstall(InstallerUI* ui) {
    if (done_.preUninstall) return 0;
    // Set before the actions run, so that they run at most once even if they fail or lead back
    // here.
    done_.preUninstall = 1;
    RunActions(ui, "PreUninstall");
    return 0;
}
