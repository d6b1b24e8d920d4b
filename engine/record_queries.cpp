/*
 * Gives read access by index to the dialog records, and to the state of the run. Item lookups find
 * their page with PageOf and then go through ItemOf or CountOf, so an index outside the lists
 * yields null or a fixed number instead of a read past the end.
 */
#include "engine/installer.h"

namespace {

bool InRange(int index, int count) { return index >= 0 && index < count; }

// Dialog d, or its sub-dialog sub when sub >= 0; null outside them.
const DialogDesc* PageOf(const PArray<DialogDesc>& dialogs, int d, int sub) {
    if (!InRange(d, dialogs.getCount())) return nullptr;
    const DialogDesc& dialog = dialogs[d];
    if (sub < 0) return &dialog;
    return InRange(sub, dialog.subDialogs.getCount()) ? &dialog.subDialogs[sub] : nullptr;
}

// Item index of one of a page's lists; null outside the list or without a
// page.
template <typename T>
const T* ItemOf(const DialogDesc* page, RecordList<T> DialogDesc::*list, int index) {
    // The list is named by a pointer to member, so this one check serves elements, buttons, fields
    // and tasks alike.
    return page && InRange(index, (page->*list).getCount()) ? &(page->*list)[index] : nullptr;
}

// A missing page counts as empty, so a loop over its items, such as the one in HoldPage, simply
// does not run.
template <typename T>
int CountOf(const DialogDesc* page, RecordList<T> DialogDesc::*list) {
    return page ? (page->*list).getCount() : 0;
}

}  // namespace

int Installer::HasPreviousInstallation() { return earlier_.previousFound; }

// Tests a single bit, since runMode_ may carry others, and brings the answer down to 0 or 1.
int Installer::IsUninstallMode() { return (runMode_ & kRunUninstall) ? 1 : 0; }

int Installer::IsCancelled() { return status_.cancelled; }

int Installer::IsFinished() { return status_.finished; }

int Installer::GetResult() { return status_.error; }

int Installer::SetState(int state) {
    state_ = state;
    return 0;
}

int Installer::GetState() { return state_; }

int Installer::GetCurrentDialog() { return currentDialog_; }

int Installer::GetCurrentSubDialog() { return currentSubDialog_; }

// Points at the engine's own record, not at a copy. FindPage relies on this when it casts the
// const away to change a page.
const DialogDesc* Installer::GetDialog(int d, int sub) { return PageOf(dialogs_, d, sub); }

int Installer::GetDialogCount() { return dialogs_.getCount(); }

int Installer::GetDialogWidth(int d) { return InRange(d, dialogs_.getCount()) ? dialogs_[d].width : -1; }

int Installer::GetDialogHeight(int d) { return InRange(d, dialogs_.getCount()) ? dialogs_[d].height : -1; }

int Installer::GetSubDialogCount(int d) {
    return InRange(d, dialogs_.getCount()) ? dialogs_[d].subDialogs.getCount() : 0;
}

const ElementDesc* Installer::GetElement(int d, int index, int sub) {
    return ItemOf(PageOf(dialogs_, d, sub), &DialogDesc::elements, index);
}

int Installer::GetElementCount(int d, int sub) { return CountOf(PageOf(dialogs_, d, sub), &DialogDesc::elements); }

const ButtonDesc* Installer::GetButton(int d, int index, int sub) {
    return ItemOf(PageOf(dialogs_, d, sub), &DialogDesc::buttons, index);
}

int Installer::GetButtonCount(int d, int sub) { return CountOf(PageOf(dialogs_, d, sub), &DialogDesc::buttons); }

const FieldDesc* Installer::GetField(int d, int index, int sub) {
    return ItemOf(PageOf(dialogs_, d, sub), &DialogDesc::fields, index);
}

int Installer::GetFieldCount(int d, int sub) { return CountOf(PageOf(dialogs_, d, sub), &DialogDesc::fields); }

// A bad index gives -1 here, while the element, button and field counts give 0; callers that add
// counts up must tell the two apart.
int Installer::GetTaskCount(int d) { return InRange(d, dialogs_.getCount()) ? dialogs_[d].tasks.getCount() : -1; }

const TaskItemDesc* Installer::GetTask(int d, int index) {
    return ItemOf(PageOf(dialogs_, d, -1), &DialogDesc::tasks, index);
}
