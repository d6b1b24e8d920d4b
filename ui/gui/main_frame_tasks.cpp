/*
 * Builds and updates the task list, a display-only list with one row per visible task of the
 * current dialog. BuildTaskRows collects those tasks in taskRows_, and CreateTaskList inserts them
 * in the same order, so an index into taskRows_ is also the row number in the control. SetTaskItem
 * relies on this: it finds the list by its element name and lets UpdateTaskRows change both sides
 * together.
 */
#include <wx/listctrl.h>

#include "engine/installer.h"
#include "engine/records.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/task_list_style.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

// On GTK the list is the generic one, whose inner window gets the mouse and
// the focus, so the handlers go to the list's children too.
template <typename Event, typename Handled>
void BindOnListAndChildren(wxListCtrl& list, const wxEventTypeTag<Event>& type, MainFrame* frame,
                           void (MainFrame::*handler)(Handled&)) {
    list.Bind(type, handler, frame);
    for (wxWindow* child : list.GetChildren()) child->Bind(type, handler, frame);
}

}  // namespace

wxListCtrl* MainFrame::CreateTaskList(const ElementDesc& record, int id, const wxPoint& position, const wxSize& size) {
    auto* list =
        new wxListCtrl(panel_, id, position, size, wxLC_REPORT | wxLC_ALIGN_LEFT | wxLC_NO_HEADER | wxBORDER_NONE,
                       wxDefaultValidator, "listCtrl");
    BindOnListAndChildren(*list, wxEVT_SET_FOCUS, this, &MainFrame::OnTaskListFocus);
    // These events end in IgnoreEvent, so clicks, dragging and the wheel do not reach the list's
    // own handling and cannot select or scroll rows.
    for (const wxEventTypeTag<wxMouseEvent>& type :
         {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP, wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP,
          wxEVT_MOTION, wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_DCLICK, wxEVT_MIDDLE_DCLICK,
          wxEVT_RIGHT_DCLICK, wxEVT_MOUSEWHEEL})
        BindOnListAndChildren(*list, type, this, &MainFrame::IgnoreEvent);
    if (record.bkgColour != -1) list->SetBackgroundColour(wxColour(static_cast<unsigned long>(record.bkgColour)));
    BuildTaskRows();

    const TaskIconSize iconSize = ParseTaskIconSize(record.details);
    const bool themed = engine_ && engine_->HasColourTheme();
    const wxColour iconBackground = themed && record.bkgColour != -1
                                        ? wxColour(static_cast<unsigned long>(record.bkgColour))
                                        : panel_->GetBackgroundColour();
    std::unique_ptr<wxImageList> images = BuildTaskImageList(iconBackground, iconSize.width, iconSize.height);
    // Noted before release() empties the pointer. AssignImageList makes the control the owner of
    // the images, so they must not be deleted here as well.
    const bool withImages = images != nullptr;
    if (images) list->AssignImageList(images.release(), wxIMAGE_LIST_SMALL);

    const int rowWidth = size.x - 1;
    list->InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, rowWidth);
    for (int i = 0; i < taskRows_.getCount(); ++i) {
        const TaskRow& row = taskRows_[i];
        wxListItem item;
        item.SetId(i);
        item.SetWidth(rowWidth);
        item.SetImage(withImages ? row.state : -1);
        item.SetText(TextFromUtf8(row.label));
        if (engine_) item.SetTextColour(TaskRowColour(*engine_, row.state));
        list->InsertItem(item);
    }
    list->Show();
    list->Update();
    list->Refresh();
    return list;
}

// Tasks whose showCondition evaluates to 0 get no row, so row numbers can differ from task
// numbers: if task 1 of 0, 1 and 2 is hidden, rows 0 and 1 stand for tasks 0 and 2.
int MainFrame::BuildTaskRows() {
    taskRows_.clear();
    if (!engine_) return 0;
    const int d = engine_->GetCurrentDialog();
    for (int i = 0; i < engine_->GetTaskCount(d); ++i) {
        const TaskItemDesc* task = engine_->GetTask(d, i);
        if (!task || engine_->EvaluateCondition(task->showCondition) == 0) continue;
        TaskRow* row = taskRows_.appendSlot();
        KUtils::copyText(row->name, task->name, sizeof row->name);
        KUtils::copyText(row->label, task->unreachedLabel[0] ? task->unreachedLabel : task->currentLabel,
                         sizeof row->label);
        // The state doubles as the image index in CreateTaskList, so a task whose enableCondition
        // fails also shows the unreached image.
        row->state = engine_->EvaluateCondition(task->enableCondition) != 0 ? task->state : kTaskUnreached;
    }
    return taskRows_.getCount();
}

// There is no early exit, so rows that share a name all change. The new state is kept in
// taskRows_, but the new label goes only to the control.
void MainFrame::UpdateTaskRows(wxListCtrl& list, const char* name, const char* label, int state) {
    const bool withImages = list.GetImageList(wxIMAGE_LIST_SMALL) != nullptr;
    for (int i = 0; i < taskRows_.getCount() && i < list.GetItemCount(); ++i) {
        TaskRow& row = taskRows_[i];
        if (KUtils::compareTextNoCase(row.name, name) != 0) continue;
        row.state = state;
        if (withImages) list.SetItemImage(i, state);
        list.SetItemText(i, TextFromUtf8(label));
        if (engine_) list.SetItemTextColour(i, TaskRowColour(*engine_, state));
    }
}

void MainFrame::OnTaskListFocus(wxFocusEvent& event) {
    // The generic list's inner window cannot pass the focus on itself.
    auto* window = dynamic_cast<wxWindow*>(event.GetEventObject());
    while (window && !dynamic_cast<wxListCtrl*>(window)) window = window->GetParent();
    // The direction follows navigateForward_, so keyboard travel passes over the list either way
    // instead of being sent back to where it came from.
    if (window) window->Navigate(navigateForward_ ? wxNavigationKeyEvent::IsForward : wxNavigationKeyEvent::IsBackward);
}

// Without a call to Skip, event handling stops here, which is what keeps the bound mouse events
// from the list.
void MainFrame::IgnoreEvent(wxEvent&) {}

// The result is 0 in every case, so it does not tell the caller whether a row was found.
int WxGUI::SetTaskItem(const char* name, const char* label, int state) {
    if (!frame_) return 0;
    if (auto* list = dynamic_cast<wxListCtrl*>(frame_->FindElementControl("TaskList")))
        frame_->UpdateTaskRows(*list, name, label, state);
    return 0;
}
