#include <algorithm>
#include <chrono>
#include <vector>

#include <wx/accel.h>
#include <wx/app.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "engine/installer.h"
#include "engine/text_operations.h"
#include "ui/gui/dialog_fields.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace {

constexpr int kTimerPeriod = 1000;
constexpr long long kRefreshPeriod = 1000;
constexpr int kRefreshAll = 31;

// Engine calls that OnButton has started and that have not returned yet. The
// engine pumps events from inside them, so a press can arrive meanwhile.
int ButtonCallsRunning = 0;

class RunningButtonCall {
public:
    RunningButtonCall() { ++ButtonCallsRunning; }
    ~RunningButtonCall() { --ButtonCallsRunning; }
    RunningButtonCall(const RunningButtonCall&) = delete;
    RunningButtonCall& operator=(const RunningButtonCall&) = delete;
};

// Cancel must still be able to say that the work cannot stop, and Help to
// open the help, while the engine works; every other press would re-enter it.
bool AnswersWhileBusy(const ButtonItem& item) {
    return (item.flags & kButtonAction) &&
           (StartsWithNoCase(item.action, "Cancel") || StartsWithNoCase(item.action, "Help"));
}

bool IsFinishPage(const DialogDesc* page) { return page && (page->flags & kDialogFinish) != 0; }

// The run is over once its Finish page shows (as the dialog or as its current
// sub-dialog): closing then only leaves it, so there is nothing to cancel.
bool RunEnded(Installer& engine) {
    if (engine.IsFinished() || engine.IsCancelled()) return true;
    const int d = engine.GetCurrentDialog();
    const DialogDesc* dialog = engine.GetDialog(d, -1);
    if (IsFinishPage(dialog)) return true;
    const int sub = engine.GetCurrentSubDialog();
    return dialog && dialog->HasSubDialogs() && sub >= 0 && IsFinishPage(engine.GetDialog(d, sub));
}

long long SteadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool ReevaluationStopwatch::Due(long long period) {
    const long long now = clock ? clock() : SteadyMilliseconds();
    if (!started) {
        started = true;
        startedAt = now;
        return false;
    }
    if (now - startedAt <= period) return false;
    startedAt = now;
    return true;
}

ReevaluationStopwatch& MainFrame::RefreshStopwatch() {
    static ReevaluationStopwatch stopwatch;
    return stopwatch;
}

void MainFrame::ConnectHandlers() {
    Bind(wxEVT_MENU, &MainFrame::SetDefaultFocus, this, kStartCommandId);
    Bind(wxEVT_TIMER, &MainFrame::OnTimer, this, kRefreshTimerId);
    Bind(wxEVT_ACTIVATE, &MainFrame::OnActivate, this);
    Bind(wxEVT_IDLE, &MainFrame::OnIdle, this);
    Bind(wxEVT_BUTTON, &MainFrame::OnButton, this, kEnterCommandId);
    Bind(wxEVT_MENU, &MainFrame::OnButton, this, kEnterCommandId);
    Bind(wxEVT_MENU, &MainFrame::OnAltKey, this, kAltCommandId);
    Bind(wxEVT_CLOSE_WINDOW, &MainFrame::OnClose, this);
    Bind(wxEVT_NAVIGATION_KEY, &MainFrame::OnNavigationKey, this);
    panel_->Bind(wxEVT_NAVIGATION_KEY, &MainFrame::OnNavigationKey, this);
    Bind(wxEVT_CHAR_HOOK, &MainFrame::NoteTabDirection, this);
    timer_.Start(kTimerPeriod);
    if (Themed()) {
        wxAcceleratorEntry enter(wxACCEL_NORMAL, WXK_RETURN, kEnterCommandId);
        SetAcceleratorTable(wxAcceleratorTable(1, &enter));
    }
}

void MainFrame::ConnectButtonCommand(const wxEventTypeTag<wxCommandEvent>& type, int id) {
    Unbind(type, &MainFrame::OnButton, this, id);
    Bind(type, &MainFrame::OnButton, this, id);
}

void MainFrame::SetDefaultFocus(wxCommandEvent&) {
    FocusDefault(true);
    WindowStarted = 1;
}

void MainFrame::OnIdle(wxIdleEvent& event) {
    event.Skip();
    if (!engine_) return;
    if (!deferredPresses_.empty()) {
        // A pump sends idle events too. Outside one the presses are taken up
        // from the event queue, where the window may be deleted by the work
        // they start: the idle pass still walks it afterwards.
        if (InsideEventPump())
            wxWakeUpIdle();
        else
            CallAfter(&MainFrame::TakeUpDeferredPresses);
    }
    if (!engine_->IsCancelled() && !engine_->IsFinished()) {
        if (RefreshStopwatch().Due(kRefreshPeriod))
            frontEnd_->RefreshDialog(engine_->GetCurrentDialog(), engine_->GetCurrentSubDialog(), 1, 0);
        return;
    }
    // An engine call still on the stack returns into this window first; the
    // next idle event or tick after it ends the window.
    if (ButtonCallsRunning == 0) Destroy();
}

void MainFrame::OnTimer(wxTimerEvent&) {
    wxIdleEvent idle;
    OnIdle(idle);
    // A running installation pumps the events itself; and a window on its
    // way out must not be deleted by the pumping while this handler runs.
    if (!engine_ || wxTheApp->IsScheduledForDestruction(this) || engine_->GetState() == kStateInstalling) return;
    frontEnd_->KeepAlive();
}

ButtonItem* MainFrame::FindButtonItem(int id) {
    for (PArray<ButtonItem>* list : {&dialogButtons_, &subDialogButtons_})
        for (ButtonItem& item : *list)
            if (item.id == id) return &item;
    return nullptr;
}

void MainFrame::OnButton(wxCommandEvent& event) {
    const int id = event.GetId();
    if (id == kEnterCommandId && enterNavigates_) {
        if (engine_ && !engine_->IsCancelled())
            if (wxWindow* focus = FindFocus()) focus->Navigate(wxNavigationKeyEvent::IsForward);
        return;
    }
    PressButton(id == kEnterCommandId ? defaultButtonId_ : id);
}

void MainFrame::PressButton(int id) {
    // Once a cancel is confirmed the run is over, whatever input was queued.
    if (!engine_ || engine_->IsCancelled()) return;
    // A button its condition hides or that is disabled cannot be pressed,
    // neither by Enter, its mnemonic nor a queued event.
    const ButtonItem* found = FindButtonItem(id);
    if (!found || !CanAct(found->control)) return;
    // The engine rebuilds the page's lists when it moves.
    const ButtonItem pressed = *found;
    const int state = engine_->GetState();
    const bool engineBusy = ButtonCallsRunning > 0 || state == kStateInstalling || state == kStateBusy;
    if (engineBusy && !AnswersWhileBusy(pressed)) return;
    // Work started inside another handler's pump (a tick's keep-alive) could
    // not pump in turn: the window would neither draw nor take input, Cancel
    // included, until the work ended. The press waits until the pump is over.
    if (!engineBusy && InsideEventPump()) {
        if (std::find(deferredPresses_.begin(), deferredPresses_.end(), id) == deferredPresses_.end())
            deferredPresses_.push_back(id);
        wxWakeUpIdle();
        return;
    }
    const bool movesOn = (pressed.flags & kButtonDialogShift) && pressed.shift > 0;
    if (movesOn && !engineBusy && !FoldersAllowMovingOn()) return;
    // The window can be closed for good while the engine pumps events.
    const wxWeakRef<MainFrame> alive(this);
    const RunningButtonCall running;
    if (pressed.flags & kButtonAction) {
        engine_->RunButtonAction(frontEnd_, pressed.action);
        if (!alive || engineBusy || engine_->IsCancelled()) return;
        if (!(pressed.flags & kButtonDialogShift)) {
            lastPressedButton_ = pressed.control;
            frontEnd_->RefreshDialog(engine_->GetCurrentDialog(), engine_->GetCurrentSubDialog(), kRefreshAll, 1);
            if (!alive) return;
            FocusDefault(false);
        }
    }
    if ((pressed.flags & kButtonDialogShift) && !engineBusy) engine_->ShiftDialog(frontEnd_, pressed.shift);
}

void MainFrame::TakeUpDeferredPresses() {
    // This call can itself be run by a pump; then the next idle event after
    // it tries again.
    if (InsideEventPump()) {
        if (!deferredPresses_.empty()) wxWakeUpIdle();
        return;
    }
    // A window on its way out takes nothing up.
    if (wxTheApp->IsScheduledForDestruction(this)) return;
    const wxWeakRef<MainFrame> alive(this);
    while (alive && !deferredPresses_.empty()) {
        const int id = deferredPresses_.front();
        deferredPresses_.erase(deferredPresses_.begin());
        PressButton(id);
    }
}

void MainFrame::OnAltKey(wxCommandEvent&) {
    altFlag_ = altFlag_ ? 0 : 1;
    const ButtonItem* item = FindButtonItem(defaultButtonId_);
    if (!item || !item->control) return;
    // The owner-drawn buttons underline their mnemonics by the Alt state of
    // the key-downs they see.
    auto* key = new wxKeyEvent(wxEVT_KEY_DOWN);
    key->SetAltDown(altFlag_ != 0);
    key->SetId(item->control->GetId());
    key->SetEventObject(item->control);
    item->control->GetEventHandler()->QueueEvent(key);
}

void MainFrame::OnNavigationKey(wxNavigationKeyEvent& event) {
    navigateForward_ = event.GetDirection() ? 1 : 0;
    event.Skip();
}

void MainFrame::NoteTabDirection(wxKeyEvent& event) {
    // GTK moves the focus on Tab itself and raises no navigation event for it.
    if (event.GetKeyCode() == WXK_TAB) navigateForward_ = event.ShiftDown() ? 0 : 1;
    event.Skip();
}

void MainFrame::OnActivate(wxActivateEvent& event) {
    event.Skip();
    if (!event.GetActive()) return;
    panel_->SetFocus();
    Refresh(true);
    Update();
}

void MainFrame::OnClose(wxCloseEvent& event) {
    const bool ended = engine_ && RunEnded(*engine_);
    if (event.CanVeto() && frontEnd_ && !ended && frontEnd_->ConfirmCancel() == 0) {
        event.Veto();
        return;
    }
    Destroy();
}

bool MainFrame::FoldersAllowMovingOn() {
    for (const FieldList* list : {&dialogFields_, &subDialogFields_}) {
        for (const std::unique_ptr<DialogField>& field : *list) {
            auto* folder = dynamic_cast<DirectoryField*>(field.get());
            if (!folder || !folder->shown) continue;
            const std::string problem = folder->Problem();
            if (problem.empty()) continue;
            wxMessageBox(TextFromUtf8(problem.c_str()), "Installation", wxOK | wxICON_WARNING, this);
            if (CanAct(folder->GetTextBox())) folder->GetTextBox()->SetFocus();
            return false;
        }
    }
    return true;
}

void MainFrame::BuildAccelerators() {
    std::vector<wxAcceleratorEntry> entries;
    for (const PArray<ButtonItem>* list : {&dialogButtons_, &subDialogButtons_}) {
        for (const ButtonItem& item : *list) {
            // A hidden button's mnemonic would shadow a shown one's.
            if (!item.control || !item.control->IsShown()) continue;
            const wxString label = TextFromUtf8(item.label);
            const size_t amp = label.find('&');
            if (amp == wxString::npos || amp + 1 >= label.length()) continue;
            // Letter keys arrive in upper case, whatever the label wrote.
            const int key = static_cast<int>(wxToupper(static_cast<wxChar>(label[amp + 1].GetValue())));
            entries.emplace_back(wxACCEL_ALT, key, item.id);
            ConnectButtonCommand(wxEVT_MENU, item.id);
        }
    }
    entries.emplace_back(wxACCEL_NORMAL, WXK_RETURN, kEnterCommandId);
    entries.emplace_back(wxACCEL_ALT, WXK_ALT, kAltCommandId);
    const wxAcceleratorTable table(static_cast<int>(entries.size()), entries.data());
    if (table.IsOk()) SetAcceleratorTable(table);
}
