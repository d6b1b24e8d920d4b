/*
 * Builds, refreshes and takes down the controls of a dialog page and of the sub-dialog shown
 * inside it; a negative sub stands for the dialog's own level. BuildPage makes buttons, elements
 * and fields from the engine's records, then sets the engine's state and looks up the controls
 * that show progress. RefreshDialog works on a page that already stands; while a build is running
 * it only notes what was asked, and the outermost BuildPage carries it out. The engine's state
 * links the steps: validation and conditions write it, and UpdateNavigation turns it into enabled
 * or disabled buttons.
 */
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/engine_log.h"
#include "engine/installer.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/dialog_field.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

// The windows go before the items that point to them. An item may have no control, such as a
// picture whose condition has not held yet.
void DestroyItemControls(PArray<PageItem>& list) {
    for (PageItem& item : list)
        if (item.control) item.control->Destroy();
    list.clear();
}

void DestroyButtonControls(PArray<ButtonItem>& list) {
    for (ButtonItem& item : list)
        if (item.control) item.control->Destroy();
    list.clear();
}

void DeleteFields(FieldList& list) {
    for (const std::unique_ptr<DialogField>& field : list) field->DestroyControls();
    list.clear();
}

// The first id past each level's range: beyond it ids run into the next
// range, or into the window's own commands.
constexpr int kDialogButtonEnd = 150;
constexpr int kSubDialogButtonEnd = 200;
constexpr int kDialogElementEnd = 350;
constexpr int kSubDialogElementEnd = 400;
constexpr int kDialogFieldEnd = 1200;
constexpr int kSubDialogFieldEnd = 2200;

// A Text element's control is the panel holding its label: the label is
// what the status text goes to.
wxStaticText* StatusLabel(wxWindow* control) {
    if (auto* label = dynamic_cast<wxStaticText*>(control)) return label;
    if (auto* holder = dynamic_cast<wxPanel*>(control)) {
        // A panel with several children gives no sign which one is the label, so it yields null,
        // as does a lone child that is not a static text.
        const wxWindowList& children = holder->GetChildren();
        if (children.size() == 1) return dynamic_cast<wxStaticText*>(children.front());
    }
    return nullptr;
}

// The two kinds whose control may be made late, once the condition of the element holds.
bool IsPicture(const PageItem& item) { return item.type == kElementImage || item.type == kElementSlideShow; }

}  // namespace

void WxGUI::BuildButtons(int d, int sub, PArray<ButtonItem>& list) {
    // Deferred presses go before the old buttons are destroyed, so that none is left waiting for a
    // button that no longer exists.
    frame_->DropDeferredPresses();
    DestroyButtonControls(list);
    // Each level has its own id range, since the controls of a dialog and its sub-dialog can stand
    // in the window together.
    int counter = sub < 0 ? kDialogButtonIds : kSubDialogButtonIds;
    const int count = engine_->GetButtonCount(d, sub);
    for (int i = 0; i < count; ++i) {
        const ButtonDesc* record = engine_->GetButton(d, i, sub);
        // A missing record leaves no gap in the list, so a position in the list is not always the
        // engine's index.
        if (!record) continue;
        ButtonItem item;
        frame_->CreateButton(item, *record, counter);
        if (item.condition[0]) item.control->Show(engine_->EvaluateCondition(item.condition) != 0);
        list.append(item);
    }
    WarnPastRange("buttons", counter, sub < 0 ? kDialogButtonEnd : kSubDialogButtonEnd);
    // The accelerators depend on the buttons that now stand; ApplyButtonConditions rebuilds them
    // for the same reason.
    if (engine_->HasColourTheme()) frame_->BuildAccelerators();
}

// nextId is the first id not yet used, so a value equal to end still fits. With an end of 150, a
// nextId of 150 means that 149 was the last id taken; 151 brings the warning, which names 149.
void WxGUI::WarnPastRange(const char* what, int nextId, int end) const {
    if (nextId > end)
        LogLine(engine_->GetLog(), "WARNING: The page has too many %s: their window ids run past %d", what, end - 1);
}

void WxGUI::BuildElements(int d, int sub, PArray<PageItem>& list) {
    DestroyItemControls(list);
    int counter = sub < 0 ? kDialogElementIds : kSubDialogElementIds;
    int retainedCount = 0;
    // A sub-dialog takes over the controls that RetainControl set aside. Their ids are still in
    // use, so new ones start above the highest of them. They are cleared from the frame without
    // being destroyed, as the list holds them from here on.
    if (sub >= 0) {
        for (const PageItem& item : frame_->retainedElements_) {
            list.append(item);
            if (item.control) counter = std::max(counter, item.control->GetId() + 1);
        }
        retainedCount = list.getCount();
        frame_->retainedElements_.clear();
    }
    const int count = engine_->GetElementCount(d, sub);
    for (int i = 0; i < count; ++i) {
        const ElementDesc* record = engine_->GetElement(d, i, sub);
        if (!record) continue;
        PageItem* reused = nullptr;
        // The search covers just the items taken over at the head of the list, so a record never
        // picks up a control made in this same build.
        for (int r = 0; r < retainedCount && !reused; ++r)
            if (KUtils::compareTextNoCase(list[r].name, record->name) == 0) reused = &list[r];
        // The kept control gets the new record's condition and layout. The pointer into the list
        // is used before the next append, which may move the items. A kept item that no record
        // names stays in the list and is destroyed with it.
        if (reused) {
            KUtils::copyText(reused->condition, record->condition, sizeof reused->condition);
            frame_->LayOutElement(*record, *reused);
            continue;
        }
        PageItem item;
        frame_->CreateElementControl(item, *record, counter);
        list.append(item);
    }
    WarnPastRange("elements", counter, sub < 0 ? kDialogElementEnd : kSubDialogElementEnd);
}

void WxGUI::BuildFields(int d, int sub, FieldList& list) {
    DeleteFields(list);
    const bool subLevel = sub >= 0;
    (subLevel ? frame_->subFieldCommands_ : frame_->fieldCommands_).clear();
    frame_->buildingSubFields_ = subLevel;
    // y lives outside the loop: a record whose y is -1 starts from the value standing there after
    // the records before it, at first 65 units. x starts again at 25 units for each record.
    int y = DialogUnits(65);
    int width = 0;
    int height = 0;
    frame_->GetPageSize(width, height);
    int nextId = subLevel ? kSubFieldControlIds : kFieldControlIds;
    const int count = engine_->GetFieldCount(d, sub);
    for (int i = 0; i < count; ++i) {
        const FieldDesc* record = engine_->GetField(d, i, sub);
        if (!record) continue;
        // Bottom and right alignment count back from the page's edge: on a page 400 high, an
        // offset that comes to 30 puts the field at 370.
        if (record->y != -1)
            y = record->vAlign == kAlignBottom ? height - DialogUnits(record->y) : DialogUnits(record->y);
        int x = DialogUnits(25);
        if (record->x != -1)
            x = record->hAlign == kAlignRight ? width - DialogUnits(record->x) : DialogUnits(record->x);
        const bool shown = engine_->EvaluateCondition(record->condition) != 0;
        // The field is made from a copy, which keeps the engine's record as it is. The index
        // passed along is the engine's, with skipped records counted.
        FieldDesc copy = *record;
        if (std::unique_ptr<DialogField> field = CreateDialogField(frame_, copy, x, y, nextId, i, shown))
            list.push_back(std::move(field));
    }
    WarnPastRange("field controls", nextId, subLevel ? kSubDialogFieldEnd : kDialogFieldEnd);
}

void WxGUI::BindNamedElements() {
    // The old pointers are dropped first, because the controls they name may have been destroyed
    // by the rebuild. Each cast gives null where the element is missing or of another class.
    targets_ = BoundTargets();
    if (!frame_) return;
    targets_.details = dynamic_cast<wxTextCtrl*>(frame_->FindElementControl("Destfilelist"));
    targets_.status = StatusLabel(frame_->FindElementControl("Destination"));
    wxWindow* current = frame_->FindElementControl("Current");
    wxWindow* overall = frame_->FindElementControl("Overall");
    // A colour theme draws its bars with the custom class, otherwise they are native gauges. One
    // pair is looked up and the other stays empty.
    if (engine_ && engine_->HasColourTheme()) {
        targets_.secondBar = dynamic_cast<wxCustomProgressBar*>(current);
        targets_.overallBar = dynamic_cast<wxCustomProgressBar*>(overall);
    } else {
        targets_.secondGauge = dynamic_cast<wxGauge*>(current);
        targets_.overallGauge = dynamic_cast<wxGauge*>(overall);
    }
}

void WxGUI::BuildPage(int d, int sub) {
    const bool subLevel = sub >= 0;
    ++buildDepth_;
    BuildButtons(d, sub, subLevel ? frame_->subDialogButtons_ : frame_->dialogButtons_);
    BuildElements(d, sub, subLevel ? frame_->subDialogElements_ : frame_->dialogElements_);
    BuildFields(d, sub, subLevel ? frame_->subDialogFields_ : frame_->dialogFields_);
    // The state must come from the fields just built before UpdateNavigation reads it to enable or
    // disable the buttons.
    engine_->SetState(frame_->ValidationState());
    UpdateNavigation(d, sub);
    BindNamedElements();
    // An inner build leaves the waiting refresh to the outermost one. The flags are copied and
    // cleared before the call, so that a build started by the refresh does not carry them out a
    // second time. The refresh goes to the page that is current by now, which need not be d and
    // sub.
    if (--buildDepth_ > 0 || !refreshDeferred_) return;
    refreshDeferred_ = false;
    const int flags = deferredRefreshFlags_;
    const int refocus = deferredRefocus_;
    deferredRefreshFlags_ = 0;
    deferredRefocus_ = 0;
    RefreshDialog(engine_->GetCurrentDialog(), engine_->GetCurrentSubDialog(), flags, refocus);
}

int WxGUI::EnterDialog(int d) {
    if (!engine_) return -1;
    if (!frame_) return 0;
    // The scaled size is cut to whole pixels: a width of 501 at a scale of 1.25 gives 626.
    frame_->SetClientSize(static_cast<int>(engine_->GetDialogWidth(d) * FontScale),
                          static_cast<int>(engine_->GetDialogHeight(d) * FontScale));
    // The button pressed last may be one of those that BuildPage is about to destroy.
    frame_->SetLastPressed(nullptr);
    // Elements kept for a sub-dialog belong to no dialog page: they wait
    // hidden until a sub-dialog takes them up.
    for (PageItem& item : frame_->retainedElements_)
        if (item.control) item.control->Hide();
    BuildPage(d, -1);
    return 0;
}

int WxGUI::ShowDialog(int d, int sub) {
    if (!engine_) return -1;
    if (frame_) BuildPage(d, sub);
    return 0;
}

int WxGUI::UpdateNavigation(int, int) {
    if (!engine_) return 0;
    int state = engine_->GetState();
    // A dialog condition that fails replaces whatever state the engine was in.
    if (engine_->EvaluateDialogCondition(this) == 0) {
        engine_->SetState(kStateConditionNotMet);
        state = kStateConditionNotMet;
    }
    // States named in neither branch leave the buttons as they are.
    if (state == kStateReady)
        EnableDisableableButtons(1);
    else if (state == kStateInstalling || state == kStateConditionNotMet || state == kStateInvalidField ||
             state == kStateBusy)
        EnableDisableableButtons(0);
    return 0;
}

// The bits of flags add up: 1 re-evaluates the elements' conditions, 2 stores, lays out and
// reloads the fields, 4 refreshes the task list and 8 applies the buttons' conditions. Any of them
// repaints the frame. Validation and navigation run whatever the flags are.
int WxGUI::RefreshDialog(int d, int sub, int flags, int refocus) {
    if (!engine_ || !frame_) return 0;
    // Requests made during a build are merged: flags 2 and then 8 wait as 10.
    if (buildDepth_ > 0) {
        refreshDeferred_ = true;
        deferredRefreshFlags_ |= flags;
        deferredRefocus_ |= refocus;
        return 0;
    }
    const int state = engine_->GetState();
    // The state starts again from ready, so that an earlier invalid field or failed condition does
    // not stick; a running installation or busy state is kept.
    if (state != kStateInstalling && state != kStateBusy) engine_->SetState(kStateReady);
    engine_->RunTriggers(kTriggerOnDynamic, d, sub);
    if (flags & 2) {
        // What the user has entered is stored before the reload, which would otherwise put the
        // older values back.
        StoreSubDialogValues(d, sub);
        frame_->LayOutFields(sub < 0 ? frame_->dialogFields_ : frame_->subDialogFields_);
        ReloadFields(sub);
    }
    // The dialog's result is taken first, so that the || below cannot skip the validation of
    // either list.
    const bool dialogInvalid = frame_->ValidateFieldList(frame_->dialogFields_);
    if (frame_->ValidateFieldList(frame_->subDialogFields_) || dialogInvalid) engine_->SetState(kStateInvalidField);
    if (flags & 4) engine_->RefreshTaskList(this);
    if (flags & 1) ReevaluateConditions();
    if (flags & 8) ApplyButtonConditions();
    UpdateNavigation(d, sub);
    if (refocus && frame_) frame_->FocusDefault(false);
    if (flags && frame_) frame_->Refresh(true);
    return 0;
}

void WxGUI::ApplyButtonConditions() {
    if (!engine_ || !frame_) return;
    for (PArray<ButtonItem>* list : {&frame_->dialogButtons_, &frame_->subDialogButtons_})
        for (ButtonItem& item : *list)
            if (item.condition[0] && item.control) item.control->Show(engine_->EvaluateCondition(item.condition) != 0);
    if (engine_->HasColourTheme()) frame_->BuildAccelerators();
}

int WxGUI::ReloadFields(int sub) {
    if (frame_)
        for (const std::unique_ptr<DialogField>& field : sub < 0 ? frame_->dialogFields_ : frame_->subDialogFields_)
            field->LoadValue();
    return 0;
}

int WxGUI::ReevaluateConditions() {
    if (!engine_ || !frame_) return 0;
    for (PArray<PageItem>* list : {&frame_->dialogElements_, &frame_->subDialogElements_}) {
        for (PageItem& item : *list) {
            if (!item.condition[0]) continue;
            const bool holds = engine_->EvaluateCondition(item.condition) != 0;
            // A picture gets its control the first time its condition holds; after that the
            // control is only shown or hidden.
            if (holds && !item.control && IsPicture(item)) frame_->CreateBitmapControl(item);
            if (item.control) item.control->Show(holds);
        }
    }
    return 0;
}

int WxGUI::EnableControls(int, int sub, int on) {
    if (!engine_ || !frame_) return 0;
    for (PageItem& item : sub < 0 ? frame_->dialogElements_ : frame_->subDialogElements_) {
        // With on at 0 no condition is evaluated, and the Show below hides every control in the
        // list.
        const bool visible = !item.condition[0] || (on && engine_->EvaluateCondition(item.condition) != 0);
        if (visible && !item.control && IsPicture(item)) frame_->CreateBitmapControl(item);
        if (item.control) item.control->Show(visible && on);
    }
    frame_->FocusDefault(false);
    frame_->Refresh(true);
    frame_->Update();
    return 0;
}

void WxGUI::StoreFieldValues(FieldList& list) {
    for (const std::unique_ptr<DialogField>& field : list) field->StoreValue();
}

void WxGUI::LeaveLevel(bool sub) {
    // Values are stored while the fields still stand; the next build deletes them.
    StoreFieldValues(sub ? frame_->subDialogFields_ : frame_->dialogFields_);
    (sub ? frame_->subFieldCommands_ : frame_->fieldCommands_).clear();
    frame_->ResetPageState();
}

int WxGUI::LeaveDialog(int) {
    if (!engine_) return -1;
    if (frame_) LeaveLevel(false);
    return 0;
}

int WxGUI::LeaveSubDialog(int, int) {
    if (frame_) LeaveLevel(true);
    return 0;
}

int WxGUI::StoreDialogValues(int) {
    if (!engine_) return -1;
    if (frame_) StoreFieldValues(frame_->dialogFields_);
    return 0;
}

int WxGUI::StoreSubDialogValues(int d, int sub) {
    if (sub < 0) return StoreDialogValues(d);
    if (frame_) StoreFieldValues(frame_->subDialogFields_);
    return 0;
}

int WxGUI::ClearTaskList() {
    if (frame_) frame_->taskRows_.clear();
    return 0;
}

int WxGUI::DestroyDialogControls() {
    if (!frame_) return 0;
    // Only the sub-dialog's level is taken down here. Controls set aside by RetainControl have
    // left these lists and live on.
    DestroyItemControls(frame_->subDialogElements_);
    frame_->DropDeferredPresses();
    DestroyButtonControls(frame_->subDialogButtons_);
    DeleteFields(frame_->subDialogFields_);
    frame_->subFieldCommands_.clear();
    return 0;
}

// Moves every sub-dialog element of this name, in any letter case, to the retained list, from
// which the next sub-dialog takes it. This has to happen before the lists are destroyed.
int WxGUI::RetainControl(const char* name) {
    if (!frame_ || !name) return 0;
    PArray<PageItem>& elements = frame_->subDialogElements_;
    for (int i = 0; i < elements.getCount();) {
        if (KUtils::compareTextNoCase(elements[i].name, name) != 0) {
            ++i;
            continue;
        }
        frame_->retainedElements_.append(elements[i]);
        const int last = elements.getCount() - 1;
        // The last item fills the gap and i stays, so the moved item is examined too: taking A out
        // of A, B, C leaves C, B and goes on with C. The order of the items is not kept.
        if (i != last) elements[i] = elements[last];
        elements[last] = PageItem();
        elements.resize(last);
    }
    return 0;
}

int WxGUI::EnableDisableableButtons(int on) {
    if (!frame_) return 0;
    for (PArray<ButtonItem>* list : {&frame_->dialogButtons_, &frame_->subDialogButtons_})
        for (ButtonItem& item : *list)
            if ((item.flags & kButtonDisableable) && item.control) item.control->Enable(on != 0);
    return 0;
}
