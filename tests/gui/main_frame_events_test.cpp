#include <wx/app.h>
#include <wx/weakref.h>

#include "tests/gui/window_harness.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace {

ButtonDesc EventsButton(const char* label, int flags, int x, const char* action = "", int shift = 0,
                        const char* condition = "")
{
    return ButtonDesc(label, condition, action, shift, flags, x, 40, 80, 28, kAlignNone, kAlignBottom, -1, -1, -1,
                      -1);
}

// An engine of pages that the test fills; it notes each button action, each
// dialog shift and each full refresh (the only one that refreshes the task
// list) in `presses`.
class EventsEngine : public WorkRecordingInstaller {
public:
    EventsEngine()
    {
        description().parse("<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
                            "</ProductDesc></OrvikGroupInstallation>");
        setCurrentPage(0, -1);
    }
    DialogDesc& AddPage(const char* name, int flags = 0)
    {
        dialogs().append(DialogDesc(name, -1, 460, 240, ColourPair{-1, -1}, flags, ""));
        return dialogs()[dialogs().getCount() - 1];
    }
    void RunButtonAction(InstallerUI* ui, const char* action) override
    {
        presses.push_back(std::string("action ") + action);
        WorkRecordingInstaller::RunButtonAction(ui, action);
    }
    void ShiftDialog(InstallerUI* ui, int shift) override
    {
        presses.push_back("shift " + std::to_string(shift));
        WorkRecordingInstaller::ShiftDialog(ui, shift);
    }
    int RefreshTaskList(InstallerUI* ui) override
    {
        presses.push_back("refresh");
        return WorkRecordingInstaller::RefreshTaskList(ui);
    }

    std::vector<std::string> presses;
};

// Counts the events of one type and id that reach the toolkit's handlers,
// whoever handles them then.
class EventsArrivalCounter : public wxEventFilter {
public:
    EventsArrivalCounter(wxEventType type, int id) : type_(type), id_(id) { wxEvtHandler::AddFilter(this); }
    ~EventsArrivalCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override
    {
        if (event.GetEventType() == type_ && (id_ == wxID_ANY || event.GetId() == id_))
            ++count;
        return Event_Skip;
    }
    int count = 0;

private:
    wxEventType type_;
    int id_;
};

class MainFrameEvents : public guitest::MainWindowTest {
protected:
    void SetUp() override
    {
        guitest::MainWindowTest::SetUp();
        if (!HasFatalFailure())
            simulator_ = std::make_unique<wxUIActionSimulator>();
    }
    // Builds the window on the first page and shows it with the pointer
    // inside: without a window manager the keyboard focus follows the pointer.
    MainFrame* Open(bool themed)
    {
        engine_.setHasColourTheme(themed ? 1 : 0);
        gui_.SetEngine(&engine_);
        MainFrame* frame = gui_.CreateMainFrame();
        if (!frame)
            return nullptr;
        frame->SetPosition(wxPoint(60, 60));
        frame->Show();
        frame->Raise();
        EXPECT_TRUE(guitest::PumpUntil([frame] { return frame->IsShownOnScreen(); }));
        MovePointer(frame->GetPagePanel()->ClientToScreen(wxPoint(4, 4)));
        return frame;
    }
    void MovePointer(const wxPoint& at)
    {
        simulator_->MouseMove(at);
        EXPECT_TRUE(guitest::PumpUntil([at] { return wxGetMousePosition() == at; }));
    }
    void Click(wxWindow* control)
    {
        MovePointer(control->ClientToScreen(wxPoint(control->GetSize().x / 2, control->GetSize().y / 2)));
        simulator_->MouseClick();
    }
    // Gives a control the keyboard focus and waits until it has it.
    void Focus(MainFrame* frame, wxWindow* control)
    {
        frame->Raise();
        control->SetFocus();
        EXPECT_TRUE(guitest::PumpUntil([control] { return wxWindow::FindFocus() == control; }));
    }
    bool PumpUntilPresses(size_t count)
    {
        return guitest::PumpUntil([this, count] { return engine_.presses.size() >= count; });
    }
    wxWindow* Button(MainFrame* frame, int index) { return frame->GetButtons(false)[index].control; }

    EventsEngine engine_;
    std::unique_ptr<wxUIActionSimulator> simulator_;
};

TEST_F(MainFrameEvents, StartCommandFocusesTheDefaultButtonAndMarksTheWindowStarted)
{
    DialogDesc& page = engine_.AddPage("Welcome");
    page.buttons.append(EventsButton("&Back", kButtonDialogShift, 10, "", -1));
    page.buttons.append(EventsButton("&Next", kButtonDialogShift | kButtonDefault, 100, "", 1));
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        WindowStarted = 0;
        MainFrame* frame = Open(themed);
        ASSERT_NE(frame, nullptr);
        Focus(frame, Button(frame, 0));
        frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, kStartCommandId));
        EXPECT_TRUE(guitest::PumpUntil([] { return WindowStarted == 1; }));
        EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 1); }));
        EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds + 1);
        frame->Destroy();
        guitest::PumpUntil([this] { return gui_.GetMainFrame() == nullptr; });
    }
}

TEST_F(MainFrameEvents, RealClicksRunTheActionThenTheShiftAndRefreshOnlyWithoutAShift)
{
    DialogDesc& first = engine_.AddPage("Welcome");
    first.buttons.append(EventsButton("&Apply", kButtonAction, 10, "[APPLIED]='1'"));
    first.buttons.append(EventsButton("&Custom", kButtonAction | kButtonDialogShift, 100, "CUSTOMIZE=1", 1));
    engine_.AddPage("Options").buttons.append(EventsButton("&Back", kButtonDialogShift, 10, "", -1));
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        engine_.setCurrentPage(0, -1);
        engine_.presses.clear();
        MainFrame* frame = Open(themed);
        ASSERT_NE(frame, nullptr);
        wxWindow* apply = Button(frame, 0);
        Click(apply);
        ASSERT_TRUE(PumpUntilPresses(2));
        EXPECT_EQ(engine_.presses, (std::vector<std::string>{"action [APPLIED]='1'", "refresh"}));
        EXPECT_EQ(frame->GetLastPressed(), apply);
        EXPECT_EQ(engine_.value("APPLIED"), "1");

        engine_.presses.clear();
        Click(Button(frame, 1));
        ASSERT_TRUE(PumpUntilPresses(2));
        guitest::PumpPending();
        EXPECT_EQ(engine_.presses, (std::vector<std::string>{"action CUSTOMIZE=1", "shift 1"}));
        EXPECT_EQ(engine_.GetCurrentDialog(), 1);
        EXPECT_EQ(frame->GetLastPressed(), nullptr) << "the page that was left took its last press along";
        frame->Destroy();
        guitest::PumpUntil([this] { return gui_.GetMainFrame() == nullptr; });
    }
}

}  // namespace
