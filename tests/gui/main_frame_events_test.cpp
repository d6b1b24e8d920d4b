/*
 * Tests how the installer's main window turns clicks, Enter, mnemonics, Alt, Tab, idle events and
 * timer ticks into calls on the engine. Recording engines log the actions, shifts and refreshes
 * that reach them, and most tests compare that log with an exact list. Event filters count what
 * arrived, so an empty log can be told from input that got lost. The first tests pump events from
 * the test body; the tests of re-entry and of whole runs use scripted walks that wait for a
 * condition before they act, as the engine is working meanwhile. Whole runs go through child
 * processes, because they start the toolkit's entry themselves. The front-end pointer, the started
 * flag and the refresh stopwatch are shared by the program, so tests set or reset them before use.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest-spi.h>

#include <wx/app.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "tests/gui/input_walk.h"
#include "tests/gui/window_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/suite_labels.h"
#include "tests/support/test_files.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace main_frame_events_test {
namespace {

// Gives the tests' buttons one size and row, so only x differs: 80 wide, hence the tests' steps of
// 90 leave gaps of 10. The parameters come in another order than ButtonDesc's, with the condition
// last because few buttons have one.
ButtonDesc EventsButton(const char* label, int flags, int x, const char* action = "", int shift = 0,
                        const char* condition = "") {
    return ButtonDesc(label, condition, action, shift, flags, x, 40, 80, 28, kAlignNone, kAlignBottom, -1, -1, -1, -1);
}

// An engine of pages that the test fills; it notes each button action, each
// dialog shift and each full refresh (the only one that refreshes the task
// list) in `presses`.
class EventsEngine : public WorkRecordingInstaller {
public:
    // The parsed product name is what the cancel question quotes. No page exists yet; tests add
    // theirs before they build the window.
    EventsEngine() {
        description().parse(
            "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
            "</ProductDesc></OrvikGroupInstallation>");
        setCurrentPage(0, -1);
    }
    // Returns the element in the list, not the temporary that was appended, so buttons added
    // through the reference land on the page. Tests finish a page's buttons before they add the
    // next page, and so don't depend on the reference outliving another append.
    DialogDesc& AddPage(const char* name, int flags = 0) {
        dialogs().append(DialogDesc(name, -1, 460, 240, ColourPair{-1, -1}, flags, ""));
        return dialogs()[dialogs().getCount() - 1];
    }
    // Noted before the action runs, so a press handled while the action is still working is logged
    // after it: Work that lets a Cancel in gives "action Work", "action Cancel".
    void RunButtonAction(InstallerUI* ui, const char* action) override {
        presses.push_back(std::string("action ") + action);
        WorkRecordingInstaller::RunButtonAction(ui, action);
    }
    void ShiftDialog(InstallerUI* ui, int shift) override {
        presses.push_back("shift " + std::to_string(shift));
        WorkRecordingInstaller::ShiftDialog(ui, shift);
    }
    // Shows that a press without a page change ended in a refresh; a press that shifts the page
    // leaves no such entry.
    int RefreshTaskList(InstallerUI* ui) override {
        presses.push_back("refresh");
        return WorkRecordingInstaller::RefreshTaskList(ui);
    }
    // Back on the first page, neither finished nor cancelled.
    void Restart() {
        // Needed when one engine serves several windows: with either flag still set the next
        // window would end at its first idle event.
        status_.finished = 0;
        status_.cancelled = 0;
        setCurrentPage(0, -1);
    }

    std::vector<std::string> presses;
};

// Counts the events of one type and id that reach the toolkit's handlers,
// whoever handles them then.
class EventsArrivalCounter : public wxEventFilter {
public:
    // The filter sits in a list of the toolkit that holds plain pointers, so the destructor must
    // take it out again. With wxID_ANY as id, events of the type count whatever their id.
    EventsArrivalCounter(wxEventType type, int id) : type_(type), id_(id) { wxEvtHandler::AddFilter(this); }
    ~EventsArrivalCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == type_ && (id_ == wxID_ANY || event.GetId() == id_)) ++count;
        // Event_Skip lets the event go on to its handlers, so counting changes nothing about what
        // is tested.
        return Event_Skip;
    }
    int count = 0;

private:
    wxEventType type_;
    int id_;
};

// Builds the engine's window on its current page and shows it on top.
MainFrame* ShowFirstPage(WxGUI& gui, Installer& engine) {
    // The engine has to be set first, as the frame is built from its current page. Null is handed
    // back for the caller to assert on, since a function with a return value cannot use ASSERT
    // itself.
    gui.SetEngine(&engine);
    MainFrame* frame = gui.CreateMainFrame();
    if (!frame) return nullptr;
    frame->SetPosition(wxPoint(60, 60));
    frame->Show();
    frame->Raise();
    EXPECT_TRUE(guitest::PumpUntil([frame] { return frame->IsShownOnScreen(); }));
    return frame;
}

class MainFrameEvents : public guitest::MainWindowTest {
protected:
    void SetUp() override {
        guitest::MainWindowTest::SetUp();
        if (!HasFatalFailure()) simulator_ = std::make_unique<wxUIActionSimulator>();
    }
    // Builds the window on the first page and shows it with the pointer
    // inside: without a window manager the keyboard focus follows the pointer.
    MainFrame* Open(bool themed) {
        // The theme flag is read when the window is built, so it has to be set before and needs a
        // new window to change.
        engine_.setHasColourTheme(themed ? 1 : 0);
        MainFrame* frame = ShowFirstPage(gui_, engine_);
        if (!frame) return nullptr;
        // The point (4, 4) of the page is clear of the buttons, which start at x 10 and y 40, so
        // opening the window hovers over none of them.
        MovePointer(frame->GetPagePanel()->ClientToScreen(wxPoint(4, 4)));
        return frame;
    }
    void MovePointer(const wxPoint& at) {
        // The display moves the pointer some time after the call. Waiting for it keeps a click
        // that follows from landing at the old place.
        simulator_->MouseMove(at);
        EXPECT_TRUE(guitest::PumpUntil([at] { return wxGetMousePosition() == at; }));
    }
    void Click(wxWindow* control) {
        EXPECT_TRUE(guitest::PumpUntil([control] { return control->IsShownOnScreen(); }));
        // A control of a page built just now may not be on the display yet:
        // a click would reach the window beneath it.
        EXPECT_TRUE(guitest::RepaintOnTop(*control));
        MovePointer(control->ClientToScreen(wxPoint(control->GetSize().x / 2, control->GetSize().y / 2)));
        simulator_->MouseClick();
    }
    // Gives a control the keyboard focus and waits until it has it.
    void Focus(MainFrame* frame, wxWindow* control) {
        frame->Raise();
        control->SetFocus();
        EXPECT_TRUE(guitest::PumpUntil([control] { return wxWindow::FindFocus() == control; }));
    }
    // The first page, with a button for each name whose action notes the name.
    DialogDesc& PageOfActions(std::initializer_list<const char*> names) {
        // For {"First", "Second"} this makes "&First" at x 10 and "&Second" at x 100, with the
        // actions [PRESSED]='First' and [PRESSED]='Second'. The log then names the button that was
        // pressed.
        DialogDesc& page = engine_.AddPage("Welcome");
        int x = 10;
        for (const char* name : names) {
            const std::string action = std::string("[PRESSED]='") + name + "'";
            page.buttons.append(EventsButton((std::string("&") + name).c_str(), kButtonAction, x, action.c_str()));
            x += 90;
        }
        return page;
    }
    // A frame is deleted only once the event loop gets to it, so Destroy alone is not enough: a
    // test may build the next window when the front end has let go of this one.
    void CloseWindow(MainFrame* frame) {
        frame->Destroy();
        EXPECT_TRUE(guitest::PumpUntil([this] { return gui_.GetMainFrame() == nullptr; }));
    }
    // Waits for at least that many entries, so a surplus one does not make it time out; the
    // comparison of the whole list afterwards catches it.
    bool PumpUntilPresses(size_t count) {
        return guitest::PumpUntil([this, count] { return engine_.presses.size() >= count; });
    }
    // Looked up at each call, so after a page change the index means the new page's button. The
    // index must exist on the page, as nothing checks it here.
    wxWindow* Button(MainFrame* frame, int index) { return frame->GetButtons(false)[index].control; }

    EventsEngine engine_;
    std::unique_ptr<wxUIActionSimulator> simulator_;
};

KAVO_SUITE_LABEL(MainFrameEvents, display);

TEST_F(MainFrameEvents, StartCommandFocusesTheDefaultButtonAndMarksTheWindowStarted) {
    DialogDesc& page = engine_.AddPage("Welcome");
    page.buttons.append(EventsButton("&Back", kButtonDialogShift, 10, "", -1));
    page.buttons.append(EventsButton("&Next", kButtonDialogShift | kButtonDefault, 100, "", 1));
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        // The flag belongs to the program and would still be 1 from an earlier window.
        WindowStarted = 0;
        MainFrame* frame = Open(themed);
        ASSERT_NE(frame, nullptr);
        // The focus starts on Back, so that its move to Next can only come from the start command.
        Focus(frame, Button(frame, 0));
        frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, kStartCommandId));
        EXPECT_TRUE(guitest::PumpUntil([] { return WindowStarted == 1; }));
        EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 1); }));
        // A button's id is the base id plus its index on the page, so the second button has
        // kDialogButtonIds + 1.
        EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds + 1);
        CloseWindow(frame);
    }
}

TEST_F(MainFrameEvents, RealClicksRunTheActionThenTheShiftAndRefreshOnlyWithoutAShift) {
    DialogDesc& first = engine_.AddPage("Welcome");
    first.buttons.append(EventsButton("&Apply", kButtonAction, 10, "[APPLIED]='1'"));
    first.buttons.append(EventsButton("&Custom", kButtonAction | kButtonDialogShift, 100, "CUSTOMIZE=1", 1));
    engine_.AddPage("Options").buttons.append(EventsButton("&Back", kButtonDialogShift, 10, "", -1));
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        // The pass before ended on the second page, so the themed window has to be set back to the
        // first.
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
        // A refresh after the shift would come late; pumping first makes sure it would be in the
        // list that is compared.
        guitest::PumpPending();
        EXPECT_EQ(engine_.presses, (std::vector<std::string>{"action CUSTOMIZE=1", "shift 1"}));
        EXPECT_EQ(engine_.GetCurrentDialog(), 1);
        EXPECT_EQ(frame->GetLastPressed(), nullptr) << "the page that was left took its last press along";
        CloseWindow(frame);
    }
}

TEST_F(MainFrameEvents, ThemedEnterPressesTheDefaultButtonOnlyWhileItCanAct) {
    DialogDesc& page = PageOfActions({"First", "Second"});
    MainFrame* frame = Open(true);
    ASSERT_NE(frame, nullptr);
    // With the focus on the second button, the press of the first shows that Enter goes to the
    // window's target and not to the focused button.
    Focus(frame, Button(frame, 1));
    simulator_->Char(WXK_RETURN);
    ASSERT_TRUE(PumpUntilPresses(2));
    EXPECT_EQ(engine_.presses, (std::vector<std::string>{"action [PRESSED]='First'", "refresh"}))
        << "no Default button: Enter presses button 100";
    EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 0); }))
        << "the pressed button keeps the focus";
    // Now the same key moves the focus from the first button to the second, and the log stays at
    // the two entries of the earlier press.
    frame->SetEnterNavigates(true);
    simulator_->Char(WXK_RETURN);
    EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 1); }))
        << "a field that wants Enter to move on";
    EXPECT_EQ(engine_.presses.size(), 2u);
    CloseWindow(frame);

    // The condition "0" is false, which hides the button. It is added between two windows because
    // the frame makes its controls when it is built.
    page.buttons.append(EventsButton("&Hidden", kButtonAction | kButtonDefault, 190, "[PRESSED]='hidden'", 0, "0"));
    engine_.presses.clear();
    frame = Open(true);
    ASSERT_NE(frame, nullptr);
    // The hidden button cannot take the focus, so it falls to the first one, while the Enter
    // target below is still the hidden one.
    frame->FocusDefault(true);
    ASSERT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 0); }));
    EXPECT_FALSE(Button(frame, 2)->IsShown());
    EXPECT_EQ(frame->GetDefaultButtonId(), kDialogButtonIds + 2) << "a hidden Default button stays the Enter target";
    // Proves that the key arrived as the Enter command; otherwise an empty log could also mean
    // that it was lost.
    EventsArrivalCounter enters(wxEVT_MENU, kEnterCommandId);
    simulator_->Char(WXK_RETURN);
    ASSERT_TRUE(guitest::PumpUntil([&] { return enters.count == 1; }));
    guitest::PumpPending();
    EXPECT_TRUE(engine_.presses.empty()) << "but Enter presses nothing while it is hidden";
}

// A button its condition hides takes no click where it would be, no Enter,
// no mnemonic and no queued command; once shown, its mnemonic works.
TEST_F(MainFrameEvents, HiddenButtonCannotBePressedByAnyInput) {
    DialogDesc& page = engine_.AddPage("Welcome");
    page.buttons.append(EventsButton("&Other", kButtonAction, 10, "[PRESSED]='other'"));
    page.buttons.append(
        EventsButton("&Next", kButtonAction | kButtonDefault, 100, "[PRESSED]='next'", 0, "'[ACCEPT]'=='1'"));
    // The condition becomes '0'=='1', so Next starts hidden; setting the variable to 1 makes it
    // true.
    engine_.SetVariable("ACCEPT", "0");
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        engine_.presses.clear();
        MainFrame* frame = Open(themed);
        ASSERT_NE(frame, nullptr);
        frame->FocusDefault(true);
        wxWindow* next = Button(frame, 1);
        ASSERT_FALSE(next->IsShown());
        ASSERT_EQ(frame->GetDefaultButtonId(), next->GetId());
        // Worked out by hand because Click waits for the control to show, which this one doesn't.
        const wxPoint where = next->GetScreenPosition() + wxPoint(next->GetSize().x / 2, next->GetSize().y / 2);
        Focus(frame, Button(frame, 0));
        MovePointer(where);
        simulator_->MouseClick();
        // After the mouse click come the other ways to a press: the mnemonic, the Enter command,
        // whose target is this button, and the button's own id as a button event and as a menu
        // command.
        simulator_->Char('n', wxMOD_ALT);
        frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, kEnterCommandId));
        frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, next->GetId()));
        frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, next->GetId()));
        guitest::PumpPending();
        // The release must have been handled too, or the second half of the click could still come
        // after the button is shown.
        EXPECT_TRUE(guitest::PumpUntil([] { return wxGetMouseState().LeftIsDown() == false; }));
        guitest::PumpPending();
        EXPECT_TRUE(engine_.presses.empty());

        engine_.SetVariable("ACCEPT", "1");
        // Changing the variable alone does not show the button; the refresh evaluates its
        // condition again.
        gui_.RefreshDialog(0, -1, 8, 0);
        ASSERT_TRUE(next->IsShown());
        // The themed window has an accelerator for the mnemonic. The plain one leaves mnemonics to
        // its native buttons, so there the button event is sent directly.
        if (themed) {
            simulator_->Char('n', wxMOD_ALT);
        } else {
            frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, next->GetId()));
        }
        ASSERT_TRUE(PumpUntilPresses(1));
        EXPECT_EQ(engine_.presses[0], "action [PRESSED]='next'");
        // The themed pass needs the button hidden again when its window is built.
        engine_.SetVariable("ACCEPT", "0");
        CloseWindow(frame);
    }
}

// Once a cancel is confirmed, nothing queued behind it moves the run on.
TEST_F(MainFrameEvents, NoPressProceedsOnceACancelIsConfirmed) {
    DialogDesc& page = engine_.AddPage("Welcome");
    page.buttons.append(EventsButton("&Next", kButtonDialogShift | kButtonDefault, 100, "", 1));
    page.buttons.append(EventsButton("&Cancel", kButtonAction, 10, "Cancel"));
    engine_.AddPage("Options");
    // One answer, Yes, for the one question the cancel asks.
    guitest::ScriptedMessageBoxes boxes({wxID_YES});
    MainFrame* frame = Open(true);
    ASSERT_NE(frame, nullptr);
    // Turns null when the frame is deleted, so it can be asked about a window that may be gone.
    const wxWeakRef<MainFrame> window(frame);
    Focus(frame, Button(frame, 0));
    // These presses are all sent before the cancel is handled, so they wait behind it: Enter for
    // the default button, Next's mnemonic and a direct click event for Next.
    simulator_->Char('c', wxMOD_ALT);
    simulator_->Char(WXK_RETURN);
    simulator_->Char('n', wxMOD_ALT);
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, kDialogButtonIds));
    EXPECT_TRUE(guitest::PumpUntil([&] { return !window; })) << "the cancelled run's window closes";
    EXPECT_TRUE(engine_.IsCancelled());
    // The confirmed cancel leaves no "refresh" behind it either, unlike an action after which the
    // run goes on.
    EXPECT_EQ(engine_.presses, std::vector<std::string>{"action Cancel"});
    EXPECT_EQ(engine_.GetCurrentDialog(), 0);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(MainFrameEvents, DisabledButtonIgnoresClicksAndItsAccelerator) {
    PageOfActions({"Install", "Other"});
    MainFrame* frame = Open(true);
    ASSERT_NE(frame, nullptr);
    wxWindow* install = Button(frame, 0);
    install->Disable();
    Focus(frame, Button(frame, 1));
    // Counts the accelerator's command for Install. Its arrival shows that the window, not the
    // keyboard, refused the press.
    EventsArrivalCounter accelerators(wxEVT_MENU, kDialogButtonIds);
    Click(install);
    simulator_->Char('i', wxMOD_ALT);
    ASSERT_TRUE(guitest::PumpUntil([&] { return accelerators.count == 1; }));
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, kDialogButtonIds));
    guitest::PumpPending();
    EXPECT_TRUE(engine_.presses.empty());

    // The same key presses the button once it is enabled, so the empty log above was due to its
    // state.
    install->Enable();
    simulator_->Char('i', wxMOD_ALT);
    ASSERT_TRUE(PumpUntilPresses(1));
    EXPECT_EQ(engine_.presses[0], "action [PRESSED]='Install'");
}

TEST_F(MainFrameEvents, AltTogglesTheFlagAndShowsTheMnemonics) {
    DialogDesc& page = engine_.AddPage("Welcome");
    page.buttons.append(EventsButton("&Next", kButtonDialogShift, 10, "", 1));
    page.buttons.append(EventsButton("&back", kButtonAction, 100, "[PRESSED]='back'"));
    MainFrame* frame = Open(true);
    ASSERT_NE(frame, nullptr);
    wxWindow* next = Button(frame, 0);
    Focus(frame, Button(frame, 1));
    int keyDownsAtNext = 0;
    bool lastAltDown = false;
    // Bound to Next although Back has the focus: the frame has to hand the Alt key on to the
    // page's buttons. Skip leaves the event to the button's own handler as well.
    next->Bind(wxEVT_KEY_DOWN, [&keyDownsAtNext, &lastAltDown](wxKeyEvent& event) {
        ++keyDownsAtNext;
        lastAltDown = event.AltDown();
        event.Skip();
    });
    EventsArrivalCounter altCommands(wxEVT_MENU, kAltCommandId);
    EXPECT_FALSE(frame->GetAltFlag());
    simulator_->KeyDown(WXK_ALT);
    simulator_->KeyUp(WXK_ALT);
    ASSERT_TRUE(guitest::PumpUntil([&] { return keyDownsAtNext == 1; }));
    guitest::PumpPending();
    EXPECT_EQ(altCommands.count, 1);
    EXPECT_EQ(keyDownsAtNext, 1);
    EXPECT_TRUE(frame->GetAltFlag());
    // The event handed on carries the new state of the flag, not that of the key: at the second
    // press of Alt it says false.
    EXPECT_TRUE(lastAltDown);
    EXPECT_TRUE(wxCustomButton::AltDown) << "the buttons underline their mnemonics";
    guitest::SaveScreenshot(*frame, "alt_mnemonics");

    // Alt works as a toggle, so a second press and release undoes the first.
    simulator_->KeyDown(WXK_ALT);
    simulator_->KeyUp(WXK_ALT);
    ASSERT_TRUE(guitest::PumpUntil([&] { return keyDownsAtNext == 2; }));
    EXPECT_EQ(altCommands.count, 2);
    EXPECT_FALSE(frame->GetAltFlag()) << "pressed twice, the flag is back";
    EXPECT_FALSE(lastAltDown);

    simulator_->Char('b', wxMOD_ALT);
    ASSERT_TRUE(PumpUntilPresses(1));
    EXPECT_EQ(engine_.presses[0], "action [PRESSED]='back'") << "a mnemonic written in lower case";
}

TEST_F(MainFrameEvents, AcceleratorTableHoldsOnlyTheMnemonicsEnterAndAlt) {
    DialogDesc& page = engine_.AddPage("Welcome");
    page.buttons.append(EventsButton("&next", kButtonDialogShift, 10, "", 1));
    page.buttons.append(EventsButton("Plain", kButtonAction, 100, "[PRESSED]='plain'"));
    page.buttons.append(EventsButton("Last&", kButtonAction, 190, "[PRESSED]='last'"));
    // Looks a key up in the table without pressing it, so the test can ask for entries that no
    // real key would reach. The result is the entry's command id, or -1 when there is none.
    const auto command = [](MainFrame* frame, int key, int modifiers) {
        wxKeyEvent event(wxEVT_KEY_DOWN);
        event.m_keyCode = key;
        event.SetAltDown((modifiers & wxMOD_ALT) != 0);
        return frame->GetAcceleratorTable()->GetCommand(event);
    };
    MainFrame* frame = Open(false);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->GetAcceleratorTable()->IsOk()) << "native buttons take their keys themselves";
    CloseWindow(frame);

    frame = Open(true);
    ASSERT_NE(frame, nullptr);
    // "&next" is written in lower case but entered as the capital letter, the form in which key
    // codes arrive.
    EXPECT_EQ(command(frame, 'N', wxMOD_ALT), kDialogButtonIds);
    EXPECT_EQ(command(frame, WXK_RETURN, 0), kEnterCommandId);
    EXPECT_EQ(command(frame, WXK_ALT, wxMOD_ALT), kAltCommandId);
    // A button that wrongly got an entry for a missing mnemonic would have it under key 0: what
    // follows the '&' in "Last&" is the end of the string. Both forms are looked up, with Alt and
    // without.
    EXPECT_EQ(command(frame, 0, 0), -1) << "no entry for a button without a mnemonic";
    EXPECT_EQ(command(frame, 0, wxMOD_ALT), -1) << "nor for an '&' that ends the label";
}

TEST_F(MainFrameEvents, TabDirectionIsKeptAndActivationFocusesThePage) {
    PageOfActions({"One", "Two", "Three"});
    for (const bool themed : {false, true}) {
        SCOPED_TRACE(themed ? "themed" : "plain");
        MainFrame* frame = Open(themed);
        ASSERT_NE(frame, nullptr);
        // The middle button has a neighbour on both sides, so neither direction needs to wrap
        // around.
        Focus(frame, Button(frame, 1));
        simulator_->Char(WXK_TAB, wxMOD_SHIFT);
        EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 0); }));
        EXPECT_FALSE(frame->GetNavigateForward());
        simulator_->Char(WXK_TAB);
        EXPECT_TRUE(guitest::PumpUntil([&] { return wxWindow::FindFocus() == Button(frame, 1); }));
        EXPECT_TRUE(frame->GetNavigateForward());
        // Handed to the panel directly, so it tests the window's handling of the event apart from
        // the Tab key.
        wxNavigationKeyEvent backward;
        backward.SetDirection(false);
        backward.SetEventObject(frame->GetPagePanel());
        frame->GetPagePanel()->HandleWindowEvent(backward);
        EXPECT_FALSE(frame->GetNavigateForward()) << "a navigation event of the toolkit's own";

        // A control outside the page keeps the focus until the window is
        // activated again, by the display, once another window had it.
        auto* outside = new wxTextCtrl(frame, wxID_ANY, "", wxPoint(0, 0), wxSize(40, 20));
        Focus(frame, outside);
        EventsArrivalCounter activations(wxEVT_ACTIVATE, wxID_ANY);
        // Another top-level window takes the activation away, as the frame gets an activation
        // event only when it had lost it.
        auto* other = new wxFrame(nullptr, wxID_ANY, "other", wxPoint(700, 500), wxSize(100, 80));
        other->Show();
        other->Raise();
        EXPECT_TRUE(guitest::PumpUntil([frame] { return !frame->IsActive(); }));
        frame->Raise();
        EXPECT_TRUE(guitest::PumpUntil([frame] { return frame->IsActive(); }));
        other->Destroy();
        // Accepts the panel itself or a child of it, since the test asks that the focus returns to
        // the page and not to which control.
        EXPECT_TRUE(guitest::PumpUntil([frame] {
            wxWindow* focus = wxWindow::FindFocus();
            return focus && (focus == frame->GetPagePanel() || focus->GetParent() == frame->GetPagePanel());
        }));
        // At least the loss and the return of the activation are counted.
        EXPECT_GE(activations.count, 2);
        CloseWindow(frame);
    }
}

// A tick of the window's one-second timer, as the timer sends it.
void SendRefreshTick(MainFrame* frame) {
    // The timer is not started; it only lends its owner and id to the event. The event is
    // processed at once, so callers can check the effect on the next line.
    wxTimer timer(frame, kRefreshTimerId);
    wxTimerEvent tick(timer);
    frame->ProcessWindowEvent(tick);
}

// Delivered straight to the frame and handled before the call returns, so the time of an idle
// check is the test's to choose.
void SendIdle(MainFrame* frame) {
    wxIdleEvent idle;
    frame->ProcessWindowEvent(idle);
}

TEST_F(MainFrameEvents, IdleRefreshesAtMostOnceASecondWithOneStopwatchForTheProgram) {
    long long now = 0;
    // The test sets the time by hand, so nothing depends on how fast the machine runs.
    MainFrame::RefreshStopwatch().clock = [&now] { return now; };
    engine_.AddPage("Welcome").buttons.append(EventsButton("&Next", kButtonDialogShift, 10, "", 1));
    MainFrame* frame = Open(false);
    ASSERT_NE(frame, nullptr);
    // The count is kept as it was after the window was built; what the building itself recorded is
    // not taken for a refresh.
    const auto refreshed = [this, before = engine_.states.size()] { return engine_.states.size() - before; };
    struct Step {
        long long at;
        size_t refreshes;
    };
    // A refresh is due when more than 1000 ms have gone by since the last. At 1000 it is not yet,
    // at 1001 it is; from there 2001 is exactly 1000 later and too early, and 2002 is due.
    for (const Step& step : {Step{1000, 0}, Step{1001, 1}, Step{1500, 1}, Step{2001, 1}, Step{2002, 2}}) {
        now = step.at;
        SendIdle(frame);
        EXPECT_EQ(refreshed(), step.refreshes) << "at " << step.at << " ms";
    }
    // 498 ms after the refresh at 2002, so the tick finds nothing due.
    now = 2500;
    SendRefreshTick(frame);
    EXPECT_EQ(refreshed(), 2u) << "a tick runs the same check";

    CloseWindow(frame);
    frame = Open(false);
    ASSERT_NE(frame, nullptr);
    // A count of its own, as building the second window may record states too.
    const auto again = [this, before = engine_.states.size()] { return engine_.states.size() - before; };
    now = 2900;
    SendIdle(frame);
    EXPECT_EQ(again(), 0u) << "a second window does not restart the stopwatch";
    // 1001 ms after the refresh at 2002. Had the second window restarted the stopwatch at 2500,
    // only 503 ms would have gone by and nothing would refresh.
    now = 3003;
    SendIdle(frame);
    EXPECT_EQ(again(), 1u);
}

TEST_F(MainFrameEvents, TimerTickPumpsEventsExceptWhileInstalling) {
    // Time stands still, so no refresh is due and the ticks show nothing but their pumping.
    MainFrame::RefreshStopwatch().clock = [] { return 0LL; };
    engine_.AddPage("Welcome");
    MainFrame* frame = Open(false);
    ASSERT_NE(frame, nullptr);
    // The test body runs outside an event loop, and pumping needs an active one; the activator
    // makes this loop the active one until the end of the test.
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    bool firstRan = false;
    wxTheApp->CallAfter([&firstRan] { firstRan = true; });
    // Ticks are repeated because a single one may come too soon after an earlier pump and be
    // skipped.
    EXPECT_TRUE(eventually([&] {
        SendRefreshTick(frame);
        return firstRan;
    })) << "a tick lets the toolkit handle what is queued";

    engine_.SetState(kStateInstalling);
    bool secondRan = false;
    wxTheApp->CallAfter([&secondRan] { secondRan = true; });
    // The keep-alive pumps at most once every 64 ms: this tick would pump.
    const wxStopWatch since;
    ASSERT_TRUE(eventually([&since] { return since.Time() > 100; }));
    SendRefreshTick(frame);
    EXPECT_FALSE(secondRan) << "the installation pumps the events itself";
    // The call queued above is still waiting. That the next tick runs it shows that the state held
    // it back and not a lost call or the time limit.
    engine_.SetState(kStateReady);
    SendRefreshTick(frame);
    EXPECT_TRUE(secondRan);
}

// An engine whose "Work" action runs duringWork, then pumps through the
// keep-alive until what it queued after has been handled (at most 2 s),
// noting whether it was.
class QueuePumpingEngine : public EventsEngine {
public:
    // The action is logged before the work starts, so presses let in by the work come after it in
    // the list.
    void RunButtonAction(InstallerUI* ui, const char* action) override {
        EventsEngine::RunButtonAction(ui, action);
        if (std::string(action) != "Work") return;
        if (duringWork) duringWork();
        // Shared: when nothing pumps, the call outlives this frame.
        const auto queueHandled = std::make_shared<bool>(false);
        // Queued behind whatever duringWork queued, so once this call has run, those events have
        // been handled too.
        wxTheApp->CallAfter([queueHandled] { *queueHandled = true; });
        const wxStopWatch since;
        // The limit ends the work when the keep-alive does not pump; pumpedWhileWorking then stays
        // false and the test fails instead of hanging.
        while (!*queueHandled && since.Time() < 2000) {
            ui->KeepAlive();
            wxMilliSleep(2);
        }
        pumpedWhileWorking = *queueHandled;
    }

    // May be empty. When set it runs before the marker is queued; the other order would let the
    // work end with its events still waiting.
    std::function<void()> duringWork;
    bool pumpedWhileWorking = false;
};

// Counts the idle events that reach one window.
class IdleCounter : public wxEventFilter {
public:
    // Counts passes of the event loop as one window sees them, for tests that wait for something
    // not to happen and so have no log entry to wait for.
    explicit IdleCounter(wxWindow* window) : window_(window) { wxEvtHandler::AddFilter(this); }
    ~IdleCounter() override { wxEvtHandler::RemoveFilter(this); }
    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_IDLE && event.GetEventObject() == window_) ++count;
        return Event_Skip;
    }
    int count = 0;

private:
    wxWindow* window_;
};

class MainFramePumpedPress : public guitest::MainWindowTest {
protected:
    // The ids follow the order in which Open adds the buttons to the first page, so a change there
    // must be made here too.
    static constexpr int kWork = kDialogButtonIds;
    static constexpr int kOther = kDialogButtonIds + 1;
    static constexpr int kCancel = kDialogButtonIds + 2;

    // The window on a page of Work (the default button), Other, Cancel and
    // Next; the second page has a Work button of the same id.
    MainFrame* Open(bool themed) {
        // The pages are made once, as the tests open several windows on the same engine; flags,
        // log and current page are reset for each window.
        if (engine_.dialogs().getCount() == 0) {
            DialogDesc& first = engine_.AddPage("Welcome");
            first.buttons.append(EventsButton("&Work", kButtonAction, 10, "Work"));
            first.buttons.append(EventsButton("&Other", kButtonAction, 100, "Other"));
            first.buttons.append(EventsButton("&Cancel", kButtonAction, 190, "Cancel"));
            first.buttons.append(EventsButton("&Next", kButtonDialogShift, 280, "", 1));
            engine_.AddPage("Second").buttons.append(EventsButton("&Work", kButtonAction, 10, "Work"));
        }
        engine_.Restart();
        engine_.presses.clear();
        engine_.setHasColourTheme(themed ? 1 : 0);
        return ShowFirstPage(gui_, engine_);
    }
    // Hands the presses to the window inside a yield, as a handler that
    // pumps events would.
    static void PressInsideAPump(MainFrame* frame, const std::vector<wxCommandEvent>& presses) {
        // The queue takes ownership of what it is given, so it gets a copy and the caller's list
        // stays usable.
        for (const wxCommandEvent& press : presses) frame->GetEventHandler()->QueueEvent(press.Clone());
        // Needs an active event loop, which the calling test provides with an activator. The
        // presses are handled inside this yield, where the window has to keep them instead of
        // acting.
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    }
    void CloseWindow(MainFrame* frame) {
        frame->Destroy();
        EXPECT_TRUE(guitest::PumpUntil([this] { return gui_.GetMainFrame() == nullptr; }));
    }

    QueuePumpingEngine engine_;
};

KAVO_SUITE_LABEL(MainFramePumpedPress, display);

// A press that reaches the window while a tick pumps events would start its
// work inside that pump, where the work cannot pump: the window would freeze
// until it ended. The press waits for the pump to end, and its work pumps.
TEST_F(MainFramePumpedPress, WaitsUntilTheTicksPumpIsOver) {
    MainFrame::RefreshStopwatch().clock = [] { return 0LL; };
    MainFrame* frame = Open(false);
    ASSERT_NE(frame, nullptr);
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    // A click and Enter on the same button: one run.
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, kWork));
    // Enter stands for the page's default button, which is Work, so both events mean the same
    // press.
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, kEnterCommandId));
    // The keep-alive pumps at most once every 64 ms: this tick pumps.
    const wxStopWatch since;
    ASSERT_TRUE(eventually([&since] { return since.Time() > 100; }));
    SendRefreshTick(frame);
    EXPECT_TRUE(engine_.presses.empty()) << "the press ran inside the tick's pump";
    const std::vector<std::string> pressed{"action Work", "refresh"};
    ASSERT_TRUE(guitest::PumpUntil([this] { return engine_.presses.size() >= 2; }));
    // The second event had the same chance to start the work; after this pump a second run would
    // be in the log.
    guitest::PumpPending();
    EXPECT_EQ(engine_.presses, pressed) << "the press is taken up once";
    // True only if the work began outside the pump, where its own keep-alive is not refused.
    EXPECT_TRUE(engine_.pumpedWhileWorking);
}

TEST_F(MainFramePumpedPress, EveryKindOfPressWaitsForThePumpAndActsOnce) {
    struct Case {
        const char* name;
        wxEventType type;
        int id;
        std::vector<std::string> pressed;
    };
    // Other is not the default button, so its rows differ from Enter's: a press that lost its id
    // would show as "action Work".
    const std::vector<Case> cases{
        {"a click", wxEVT_BUTTON, kOther, {"action Other", "refresh"}},
        {"Enter on the page", wxEVT_MENU, kEnterCommandId, {"action Work", "refresh"}},
        {"a mnemonic", wxEVT_MENU, kOther, {"action Other", "refresh"}},
        {"Cancel", wxEVT_BUTTON, kCancel, {"action Cancel", "refresh"}},
    };
    MainFrame::RefreshStopwatch().clock = [] { return 0LL; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one question comes from the Cancel row. Answered with No the run goes on, which is
        // why that row expects a refresh like the others.
        guitest::ScriptedMessageBoxes answers({wxID_NO});
        MainFrame* frame = Open(true);
        ASSERT_NE(frame, nullptr);
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        const wxCommandEvent press(c.type, c.id);
        // The same press twice in one pump has to act once.
        PressInsideAPump(frame, {press, press});
        EXPECT_TRUE(engine_.presses.empty()) << "the press acted inside the pump";
        ASSERT_TRUE(guitest::PumpUntil([this] { return engine_.presses.size() >= 2; }));
        guitest::PumpPending();
        EXPECT_EQ(engine_.presses, c.pressed);
        CloseWindow(frame);
    }
}

TEST_F(MainFramePumpedPress, KeptPressActsOnlyWhileItsButtonCanActOnTheSamePage) {
    struct Case {
        const char* name;
        std::function<void(MainFrame*)> meanwhile;
        std::vector<std::string> pressed;
    };
    const auto work = [](MainFrame* frame) { return frame->GetButtons(false)[0].control; };
    // In the last row "shift 1" is the test's own page change. An "action Work" after it would
    // mean that the press was matched by id alone, without the page it was made on.
    const std::vector<Case> cases{
        {"nothing changes", [](MainFrame*) {}, {"action Work", "refresh"}},
        {"its button is hidden", [&work](MainFrame* frame) { work(frame)->Hide(); }, {}},
        {"its button is disabled", [&work](MainFrame* frame) { work(frame)->Disable(); }, {}},
        // The second page has a button of the same id.
        {"the page changes", [this](MainFrame*) { engine_.ShiftDialog(&gui_, 1); }, {"shift 1"}},
    };
    MainFrame::RefreshStopwatch().clock = [] { return 0LL; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainFrame* frame = Open(false);
        ASSERT_NE(frame, nullptr);
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        PressInsideAPump(frame, {wxCommandEvent(wxEVT_BUTTON, kWork)});
        // Runs between the keeping of the press and its taking up, so the button is judged at the
        // time it acts and not at the time it was pressed.
        c.meanwhile(frame);
        // The first idle pass outside the pump hands the press to the queue,
        // which the second pass has handled.
        IdleCounter idles(frame);
        ASSERT_TRUE(guitest::PumpUntil([&idles] { return idles.count >= 2; }));
        EXPECT_EQ(engine_.presses, c.pressed);
        CloseWindow(frame);
    }
}

TEST_F(MainFramePumpedPress, ClosingTheWindowDropsAKeptPress) {
    MainFrame* frame = Open(false);
    ASSERT_NE(frame, nullptr);
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    PressInsideAPump(frame, {wxCommandEvent(wxEVT_BUTTON, kWork)});
    // Outside the pump an idle event queues the press's taking up.
    SendIdle(frame);
    // The taking up is queued but has not run. It must not reach the frame once that is destroyed.
    CloseWindow(frame);
    guitest::PumpPending();
    EXPECT_TRUE(engine_.presses.empty());
}

// The work a kept press starts pumps events, so Cancel is answered while it
// runs.
TEST_F(MainFramePumpedPress, CancelIsAnsweredWhileTheKeptPressWorks) {
    MainFrame::RefreshStopwatch().clock = [] { return 0LL; };
    guitest::ScriptedMessageBoxes answers({wxID_NO});
    MainFrame* frame = Open(false);
    ASSERT_NE(frame, nullptr);
    // The Cancel press is queued when Work has already begun, so it can only be handled by the
    // pumping of Work itself.
    engine_.duringWork = [frame] { frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_BUTTON, kCancel)); };
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    PressInsideAPump(frame, {wxCommandEvent(wxEVT_BUTTON, kWork)});
    ASSERT_TRUE(guitest::PumpUntil([this] { return engine_.presses.size() >= 3; }));
    guitest::PumpPending();
    // Cancel comes before the refresh, hence while Work was still running. The two presses share
    // one refresh.
    EXPECT_EQ(engine_.presses, (std::vector<std::string>{"action Work", "action Cancel", "refresh"}));
    EXPECT_TRUE(engine_.pumpedWhileWorking);
    EXPECT_EQ(answers.shown.size(), 1u) << "Cancel asked while the work ran";
}

TEST_F(MainFrameEvents, FinishedOrCancelledEngineEndsTheWindowAtTheNextIdleOrTick) {
    // No refresh is ever due.
    MainFrame::RefreshStopwatch().clock = [] { return 0LL; };
    DialogDesc& welcome = engine_.AddPage("Welcome");
    welcome.buttons.append(EventsButton("&Next", kButtonDialogShift, 10, "", 1));
    welcome.buttons.append(EventsButton("&Cancel", kButtonAction, 100, "Cancel"));
    engine_.AddPage("Finish", kDialogFinish).buttons.append(EventsButton("&Finish", kButtonDialogShift, 10, "", 1));
    // Four passes: both kinds of window, each ended once by finishing and once by cancelling.
    for (const bool themed : {false, true}) {
        for (const bool cancel : {false, true}) {
            SCOPED_TRACE(std::string(themed ? "themed" : "plain") + (cancel ? ", cancelled" : ", finished"));
            engine_.Restart();
            // The answer is used in the cancelled passes; finishing asks nothing.
            guitest::ScriptedMessageBoxes answers({wxID_YES});
            MainFrame* frame = Open(themed);
            ASSERT_NE(frame, nullptr);
            const wxWeakRef<MainFrame> window(frame);
            if (cancel) {
                Click(Button(frame, 1));
            } else {
                Click(Button(frame, 0));
                // The second page's button has the same index as the first's, so a click before
                // the page changes would press Next again.
                ASSERT_TRUE(guitest::PumpUntil([this] { return engine_.GetCurrentDialog() == 1; }));
                ASSERT_TRUE(window);
                Click(Button(frame, 0));
            }
            // Nothing here closes the window: the frame finds the engine's flag at its next idle
            // event or tick.
            EXPECT_TRUE(guitest::PumpUntil([&window] { return !window; }));
            EXPECT_EQ(engine_.IsCancelled(), cancel ? 1 : 0);
            EXPECT_EQ(engine_.IsFinished(), cancel ? 0 : 1);
            EXPECT_EQ(gui_.GetMainFrame(), nullptr);
        }
    }

    // A tick alone, before any idle event.
    MainFrame* frame = gui_.CreateMainFrame();
    ASSERT_NE(frame, nullptr);
    SendRefreshTick(frame);
    // Deletion comes later, but the frame is listed for it as soon as the tick is handled, so this
    // can be checked without pumping.
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
}

// Runs through wxEntry happen in child processes (the MainFrameWalkChild
// tests below, which the parent tests start): the window opens as in the
// program, a script drives it with real input from a timer, also while the
// engine works, and the child checks what the engine went through once the
// run has ended.

constexpr char kCopyStepDescription[] =
    "<OrvikGroupInstallation>"
    "<ProductDesc><Fullname>Orvik Viewer</Fullname><Title>Orvik Viewer Setup</Title></ProductDesc>"
    "%s<DefValues><Value Name='TARGET' DataType='value'>C:\\Orvik</Value></DefValues>"
    "<Dialogs><Welcome/><Options/><CopyProgress/><Finish Special=\"Finish\"/></Dialogs>"
    "</OrvikGroupInstallation>";

// Fills the %s of the description above for the themed run; the plain run puts an empty string
// there.
constexpr char kCopyStepTheme[] =
    "<ColourTheme><DialogBackground>F0E0D0</DialogBackground><ActiveText>202020</ActiveText></ColourTheme>";

// Works as a long engine step does, keeping the window alive through the
// front end, until mayEnd is set (at most 30 s); working is set meanwhile.
void WorkWhilePumping(InstallerUI* ui, bool& working, const bool& mayEnd) {
    // Both flags are references, since they change during the loop: KeepAlive runs the script's
    // steps, and one of them sets mayEnd. The time limit lets a run whose script got stuck come to
    // its end.
    working = true;
    const wxStopWatch since;
    while (!mayEnd && since.Time() < 30000) {
        ui->KeepAlive();
        wxMilliSleep(2);
    }
    working = false;
}

// Reads the description above, every page with the default buttons Next
// (100), Cancel (101) and, after the first, Back; its copy step works until
// the script lets it end, pumping through the front end's keep-alive.
class CopyStepEngine : public EventsEngine {
public:
    // The engine gets its description through the payload, as in a real run. The buffer must hold
    // the description with the theme filled in, as snprintf would cut off a longer text.
    explicit CopyStepEngine(bool themed) {
        char text[1024];
        std::snprintf(text, sizeof text, kCopyStepDescription, themed ? kCopyStepTheme : "");
        payload.files["install.xml"] = text;
        SetPayloadSource(&payload);
        // The pages are to come from install.xml alone when the run reads it.
        dialogs().clear();
    }
    int Install(InstallerUI* ui) override {
        // The work comes before the base's Install, so the step is recorded as done only after the
        // script has let it end.
        WorkWhilePumping(ui, copying, copyMayEnd);
        return EventsEngine::Install(ui);
    }
    // The first dialog entered calls whenEntered once.
    int SetDialog(int d, InstallerUI* ui) override {
        const int result = EventsEngine::SetDialog(d, ui);
        if (whenEntered) {
            // Moved out and cleared before the call, so that entering another dialog from inside
            // it doesn't call it again. A moved-from function is not sure to be empty, hence the
            // explicit reset.
            const std::function<void()> call = std::move(whenEntered);
            whenEntered = nullptr;
            call();
        }
        return result;
    }

    std::function<void()> whenEntered;
    MemoryPayload payload;
    bool copying = false;
    // A test that has nothing to do during the copy step sets this before the run, and the step
    // then ends at once.
    bool copyMayEnd = false;
};

// The front end's state is the program's, so it is reset before a run as well as after it.
class MainFrameWalk : public ::testing::Test {
protected:
    void SetUp() override { ResetWindowFrontEnd(); }
    void TearDown() override { ResetWindowFrontEnd(); }
};

// A suite of its own, so the parent test can start its tests by name in separate processes.
class MainFrameWalkChild : public MainFrameWalk {};

// The default buttons' ids.
constexpr int kDefaultNext = kDialogButtonIds;
constexpr int kDefaultCancel = kDialogButtonIds + 1;

// Null before the window exists and after it is gone, which the script's conditions have to allow
// for.
MainFrame* ScriptedFrame() { return ActiveWxGUI ? ActiveWxGUI->GetMainFrame() : nullptr; }

// Looks the button up by id on the page of the moment, so a step kept from before a page change
// doesn't hold an old control.
wxWindow* ScriptedButton(int id) {
    MainFrame* frame = ScriptedFrame();
    const ButtonItem* item = frame ? frame->FindButtonItem(id) : nullptr;
    return item ? item->control : nullptr;
}

wxPoint CentreOnScreen(wxWindow* control) {
    return control->ClientToScreen(wxPoint(control->GetSize().x / 2, control->GetSize().y / 2));
}

// Adds the steps that click a button once dialog page is the current one and
// the display has drawn it since (a click on a page built just now can reach
// the window beneath): the pointer moves onto the button, then presses and
// releases.
void AddScriptedClick(guitest::InputWalk& script, wxUIActionSimulator& simulator, CopyStepEngine& engine, int page,
                      int id, const std::string& name) {
    // The steps run long after this function has returned, so they share the counter through a
    // pointer they each copy. It is made in the first step, read in the second and dropped there.
    auto paints = std::make_shared<std::unique_ptr<guitest::TopLevelPaintCounter>>();
    script.Add(
        "the page of " + name + " is up",
        [&engine, page, id] {
            return engine.GetCurrentDialog() == page && ScriptedButton(id) && ScriptedButton(id)->IsShownOnScreen();
        },
        [paints] {
            *paints = std::make_unique<guitest::TopLevelPaintCounter>(ScriptedFrame());
            // Asks for a new drawing after the counter is in place. A page drawn before that might
            // not be drawn again, and the next step would wait in vain.
            ScriptedFrame()->Refresh();
        });
    script.Add(
        "the display draws " + name, [paints] { return (*paints)->painted > 0; },
        [paints, &simulator, id] {
            paints->reset();
            simulator.MouseMove(CentreOnScreen(ScriptedButton(id)));
        });
    // The centre is worked out again at each check, so a button that moved in between is not
    // clicked at its old place.
    script.Add(
        "click " + name,
        [id] { return ScriptedButton(id) && wxGetMousePosition() == CentreOnScreen(ScriptedButton(id)); },
        [&simulator] { simulator.MouseClick(); });
}

// Runs the engine in the window; the script, the walk of that name, is made
// once the event loop runs, with the simulator it drives, and goes with the
// window.
int RunScripted(CopyStepEngine& engine, const std::string& name,
                const std::function<void(guitest::InputWalk&, wxUIActionSimulator&)>& write) {
    EXPECT_TRUE(guitest::Toolkit::PrepareDisplay());
    LogCapture log;
    engine.SetLog(&log);
    WxGUI gui(0);
    // Engine and global pointer are set before the run, because the script finds the window
    // through ActiveWxGUI.
    gui.SetEngine(&engine);
    ActiveWxGUI = &gui;
    std::unique_ptr<wxUIActionSimulator> simulator;
    std::unique_ptr<guitest::InputWalk> script;
    bool walked = false;
    // The first dialog is entered while the run is still being set up. CallAfter puts the script
    // off until the event loop handles queued calls, when the frame can be looked up.
    engine.whenEntered = [&] {
        wxTheApp->CallAfter([&] {
            MainFrame* frame = ScriptedFrame();
            if (!frame) {
                ADD_FAILURE() << "no main window";
                return;
            }
            frame->Bind(wxEVT_DESTROY, [&, frame](wxWindowDestroyEvent& event) {
                event.Skip();
                // Destroy events of child windows climb up to the frame too; without this check
                // the first control to go would end the script.
                if (event.GetEventObject() != frame) return;
                // Noted before the script is dropped. The script goes before the simulator because
                // its steps hold a reference to it.
                walked = script->Done();
                script.reset();
                simulator.reset();
            });
            simulator = std::make_unique<wxUIActionSimulator>();
            script = std::make_unique<guitest::InputWalk>(name);
            write(*script, *simulator);
            script->Begin();
        });
    };
    // Returns when the run is over. The handlers above refer to local variables, which is right
    // only because they run within this call.
    const int result = engine.Run(&gui, &log);
    // Also false when the window never opened or closed before the last step, so a run that ended
    // early doesn't pass.
    EXPECT_TRUE(walked) << log.text();
    // Both pointers lead to objects of this function and must be cleared before it returns.
    ActiveWxGUI = nullptr;
    engine.SetLog(nullptr);
    return result;
}

// Clicks Next through every page. While the copy step works (engine state
// 1), Enter, a click on Next, Next's accelerator (themed), Cancel and closing
// the window are tried; only Cancel reaches the engine, and both Cancel and
// closing are told that the installation cannot stop.
void WalkEveryPageByInput(bool themed) {
    CopyStepEngine engine(themed);
    guitest::ScriptedMessageBoxes boxes;
    // A themed page takes Enter through its accelerator; a native button
    // takes it itself, as a click.
    EventsArrivalCounter enters(wxEVT_MENU, kEnterCommandId);
    // On the themed page the mnemonic arrives as a menu command and a click as a button event, so
    // they are counted apart.
    EventsArrivalCounter nextClicks(wxEVT_BUTTON, kDefaultNext);
    EventsArrivalCounter nextAccelerators(wxEVT_MENU, kDefaultNext);
    const int result = RunScripted(
        engine, themed ? "themed-window" : "plain-window",
        [&](guitest::InputWalk& script, wxUIActionSimulator& simulator) {
            script.Add(
                "the window shows",
                [] { return WindowStarted && ScriptedFrame() && ScriptedFrame()->IsShownOnScreen(); },
                [&simulator] { simulator.MouseMove(ScriptedFrame()->GetPagePanel()->ClientToScreen(wxPoint(4, 4))); });
            // Has no action of its own; it holds the walk until the start command has had its
            // effect, so the first click doesn't interfere with it.
            script.Add(
                "the start command focuses Next", [] { return wxWindow::FindFocus() == ScriptedButton(kDefaultNext); },
                [] {});
            AddScriptedClick(script, simulator, engine, 0, kDefaultNext, "Next on the first page");
            AddScriptedClick(script, simulator, engine, 1, kDefaultNext, "Next on the second page");
            script.Add(
                "the copy step works",
                [&engine] {
                    return engine.copying && ScriptedButton(kDefaultNext) &&
                           ScriptedButton(kDefaultNext)->IsShownOnScreen();
                },
                [&] {
                    // The clicks on the first two pages were counted too. From here on the counts
                    // belong to the copy step.
                    enters.count = nextClicks.count = nextAccelerators.count = 0;
                    ScriptedButton(kDefaultNext)->SetFocus();
                });
            script.Add(
                "Next has the focus", [] { return wxWindow::FindFocus() == ScriptedButton(kDefaultNext); },
                [&simulator] { simulator.Char(WXK_RETURN); });
            // The pointer moves on the new page's Next before it clicks there.
            const auto besideCentre = [] { return CentreOnScreen(ScriptedButton(kDefaultNext)) + wxPoint(3, 0); };
            script.Add(
                "Enter arrives", [&] { return (themed ? enters.count : nextClicks.count) == 1; },
                [&] { simulator.MouseMove(besideCentre()); });
            script.Add(
                "the pointer is on Next", [&] { return wxGetMousePosition() == besideCentre(); },
                [&simulator] { simulator.MouseClick(); });
            // In the plain window Enter already arrived as a button event, so the click is the
            // second; in the themed one it is the first.
            script.Add(
                "the click on Next arrives", [&] { return nextClicks.count == (themed ? 1 : 2); },
                [&simulator, themed] {
                    if (themed) simulator.Char('n', wxMOD_ALT);
                });
            // The plain window was sent no accelerator, so for it this step is ready at once.
            script.Add(
                "Next's accelerator arrives", [&] { return !themed || nextAccelerators.count == 1; },
                [&simulator] { simulator.MouseMove(CentreOnScreen(ScriptedButton(kDefaultCancel))); });
            script.Add(
                "the pointer is on Cancel",
                [] { return wxGetMousePosition() == CentreOnScreen(ScriptedButton(kDefaultCancel)); },
                [&simulator] { simulator.MouseClick(); });
            // Close returns false when the window refuses it. The box this brings up is the
            // second, which the next step waits for.
            script.Add(
                "Cancel is answered", [&boxes] { return boxes.shown.size() == 1; },
                [] { EXPECT_FALSE(ScriptedFrame()->Close()) << "the close is refused"; });
            script.Add(
                "closing is answered", [&boxes] { return boxes.shown.size() == 2; },
                [&engine] { engine.copyMayEnd = true; });
            // The current dialog is still the copy page after its work, so this Next leads to the
            // finish page, and the one there ends the run.
            AddScriptedClick(script, simulator, engine, 2, kDefaultNext, "Next after the copy step");
            AddScriptedClick(script, simulator, engine, 3, kDefaultNext, "Next on the finish page");
        });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(engine.IsFinished(), 1);
    EXPECT_EQ(engine.lines("work "), std::vector<std::string>{"work Install"});
    // Two shifts lead to the copy page, Cancel falls into its work, and two more shifts lead to
    // the finish page and out. Enter, the click and the accelerator tried on Next during the work
    // left no entry.
    EXPECT_EQ(engine.presses, (std::vector<std::string>{"shift 1", "shift 1", "action Cancel", "shift 1", "shift 1"}));
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& box : boxes.shown) {
        EXPECT_EQ(box.text, "The installation is running and can not be aborted!");
        EXPECT_EQ(box.caption, "Cancel information");
    }
}

TEST_F(MainFrameWalkChild, WalksThePlainWindow) { WalkEveryPageByInput(false); }

TEST_F(MainFrameWalkChild, WalksTheThemedWindow) { WalkEveryPageByInput(true); }

// Closing on the first page asks; No keeps the window, Yes ends the run
// without the engine storing, moving or working.
TEST_F(MainFrameWalkChild, ClosesOnTheFirstPage) {
    CopyStepEngine engine(false);
    guitest::ScriptedMessageBoxes boxes({wxID_NO, wxID_YES});
    const int result =
        RunScripted(engine, "close-on-first-page", [&boxes](guitest::InputWalk& script, wxUIActionSimulator&) {
            script.Add(
                "the window shows",
                [] { return WindowStarted && ScriptedFrame() && ScriptedFrame()->IsShownOnScreen(); },
                [] { EXPECT_FALSE(ScriptedFrame()->Close()); });
            // The next close waits until the first question is answered and the window is seen to
            // stay, so the two answers are used in turn.
            script.Add(
                "No keeps the window",
                [&boxes] {
                    return boxes.shown.size() == 1 && ScriptedFrame() &&
                           !wxTheApp->IsScheduledForDestruction(ScriptedFrame());
                },
                [] { ScriptedFrame()->Close(); });
        });
    EXPECT_EQ(result, 0);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "This will cancel the installation of\nOrvik Viewer\nAre you sure?");
    EXPECT_EQ(boxes.shown[0].caption, "Cancel confirmation");
    // Still the default from the description, as the first page was not left.
    EXPECT_EQ(engine.value("TARGET"), "C:\\Orvik");
    EXPECT_TRUE(engine.lines("work ").empty());
    EXPECT_TRUE(engine.presses.empty());
    EXPECT_EQ(engine.IsFinished(), 0);
    EXPECT_EQ(engine.IsCancelled(), 0) << "closing does not cancel through the engine";
}

// Once the Finish page shows, the run is over: closing the window ends the
// program at once with the run's result, without asking.
TEST_F(MainFrameWalkChild, ClosesOnTheFinishPage) {
    CopyStepEngine engine(false);
    // The copy step has nothing to wait for here, so it may end as soon as it starts.
    engine.copyMayEnd = true;
    guitest::ScriptedMessageBoxes boxes;
    const int result =
        RunScripted(engine, "close-on-finish-page", [&](guitest::InputWalk& script, wxUIActionSimulator& simulator) {
            script.Add(
                "the window shows",
                [] { return WindowStarted && ScriptedFrame() && ScriptedFrame()->IsShownOnScreen(); }, [] {});
            AddScriptedClick(script, simulator, engine, 0, kDefaultNext, "Next on the first page");
            AddScriptedClick(script, simulator, engine, 1, kDefaultNext, "Next on the second page");
            AddScriptedClick(script, simulator, engine, 2, kDefaultNext, "Next after the copy step");
            script.Add(
                "the finish page is up",
                [&engine] {
                    return engine.GetCurrentDialog() == 3 && ScriptedButton(kDefaultNext) &&
                           ScriptedButton(kDefaultNext)->IsShownOnScreen();
                },
                [] {
                    MainFrame* frame = ScriptedFrame();
                    // Unlike the closes on the first page and during the copy step, this one is
                    // accepted without an answer from a box.
                    EXPECT_TRUE(frame->Close()) << "the close is not refused";
                    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
                });
        });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(boxes.shown.empty()) << "no question is asked";
    EXPECT_EQ(engine.lines("work "), std::vector<std::string>{"work Install"});
    // Three shifts bring the run to the finish page. Its own button is not pressed, so there is no
    // fourth.
    EXPECT_EQ(engine.presses, (std::vector<std::string>{"shift 1", "shift 1", "shift 1"}));
    EXPECT_EQ(engine.IsCancelled(), 0);
}

KAVO_SUITE_LABEL(MainFrameWalk, display);

TEST_F(MainFrameWalk, RealInputWalksTheWindowsOfARun) {
    ASSERT_TRUE(guitest::Toolkit::Start());
    // The names are plain strings: a child test that is renamed or added has to be changed here by
    // hand.
    for (const char* name : {"MainFrameWalkChild.WalksThePlainWindow", "MainFrameWalkChild.WalksTheThemedWindow",
                             "MainFrameWalkChild.ClosesOnTheFirstPage", "MainFrameWalkChild.ClosesOnTheFinishPage"}) {
        const ProgramRun run = guitest::RunTestInChild(name);
        EXPECT_TRUE(guitest::ChildPassed(run)) << name << "\n" << run.out << run.err;
    }
}

// An engine whose "Work" action pumps events, in state 0, until released.
class PumpingActionEngine : public EventsEngine {
public:
    void RunButtonAction(InstallerUI* ui, const char* action) override {
        EventsEngine::RunButtonAction(ui, action);
        if (std::string(action) == "Work") WorkWhilePumping(ui, working, released);
    }

    // Set while the work runs, so a script can wait for its start and its end.
    bool working = false;
    // Stays true after a run; a test that uses the engine again must set it back, or the work ends
    // at once.
    bool released = false;
};

class MainFrameReentry : public guitest::MainWindowTest {
protected:
    // Plays the script in a running event loop until the work has ended:
    // pumping is refused inside a yield. True when every step ran.
    bool PlayUntilTheWorkEnds(guitest::InputWalk& script) {
        wxEventLoop loop;
        // Has to be the last step: its condition also holds before the work has begun, so the
        // steps before it must have waited for the start.
        script.Add(
            "the work ends", [this] { return !engine_.working; }, [&loop] { loop.ScheduleExit(); });
        script.Begin();
        loop.Run();
        // The script must not act any more once the loop it ran in is over.
        script.Stop();
        return script.Done();
    }

    PumpingActionEngine engine_;
};

KAVO_SUITE_LABEL(MainFrameReentry, display);

TEST_F(MainFrameReentry, PressesDuringAButtonsEngineCallReachOnlyCancel) {
    // The second page looks the same, so that a press that got through
    // shows in the presses rather than stopping the script.
    for (const char* name : {"Welcome", "Second"}) {
        DialogDesc& page = engine_.AddPage(name);
        page.buttons.append(EventsButton("&Work", kButtonAction, 10, "Work"));
        page.buttons.append(EventsButton("&Other", kButtonAction | kButtonDialogShift, 100, "[PRESSED]='other'", 1));
        page.buttons.append(EventsButton("&Cancel", kButtonAction, 190, "Cancel"));
    }
    MainFrame* frame = ShowFirstPage(gui_, engine_);
    ASSERT_NE(frame, nullptr);
    // The one question, Cancel's, is answered with No, so the run goes on and the page is
    // refreshed at the end.
    guitest::ScriptedMessageBoxes boxes({wxID_NO});
    EventsArrivalCounter otherClicks(wxEVT_BUTTON, kDialogButtonIds + 1);
    wxUIActionSimulator simulator;
    const auto button = [frame](int index) { return frame->GetButtons(false)[index].control; };
    const auto pointAt = [&](int index) { return CentreOnScreen(button(index)); };
    guitest::InputWalk script("reentry-presses");
    // Adds two steps per click, as the pointer has to arrive before the button is pressed. The
    // index is captured by value because it is gone by the time the steps run.
    const auto clickOn = [&](int index, const std::string& name, std::function<bool()> ready) {
        script.Add("move onto " + name, ready, [&, index] { simulator.MouseMove(pointAt(index)); });
        script.Add(
            "click " + name, [&, index] { return wxGetMousePosition() == pointAt(index); },
            [&simulator] { simulator.MouseClick(); });
    };
    clickOn(0, "Work", [] { return true; });
    clickOn(1, "Other", [this] { return engine_.working; });
    // Waits until Other's click has reached the window, so that its absence from the log means it
    // was refused.
    clickOn(2, "Cancel", [&otherClicks] { return otherClicks.count == 1; });
    script.Add(
        "Cancel is asked", [&boxes] { return boxes.shown.size() == 1; }, [this] { engine_.released = true; });
    EXPECT_TRUE(PlayUntilTheWorkEnds(script));
    // Other would have added an action and a shift. Cancel got through while Work was running, and
    // one refresh follows.
    EXPECT_EQ(engine_.presses, (std::vector<std::string>{"action Work", "action Cancel", "refresh"}));
    EXPECT_EQ(engine_.GetCurrentDialog(), 0);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].caption, "Cancel confirmation");
    EXPECT_EQ(engine_.IsCancelled(), 0);
}

// While a button's engine call pumps events, the window stays until the call
// has returned when the run is cancelled meanwhile, and a close that cannot be
// refused takes the window at once without the call touching it afterwards.
TEST_F(MainFrameReentry, WindowEndsOnlyWhereTheRunningCallCanBearIt) {
    engine_.AddPage("Welcome").buttons.append(EventsButton("&Work", kButtonAction, 10, "Work"));
    engine_.dialogs()[0].buttons.append(EventsButton("&Cancel", kButtonAction, 100, "Cancel"));
    for (const bool forced : {false, true}) {
        SCOPED_TRACE(forced ? "closed for good" : "cancelled");
        engine_.Restart();
        // The pass before left this true, and Work would end before the script could do anything
        // meanwhile.
        engine_.released = false;
        engine_.presses.clear();
        MainFrame* frame = ShowFirstPage(gui_, engine_);
        ASSERT_NE(frame, nullptr);
        const wxWeakRef<MainFrame> window(frame);
        guitest::ScriptedMessageBoxes boxes({wxID_YES});
        wxUIActionSimulator simulator;
        guitest::InputWalk script(forced ? "reentry-closed" : "reentry-cancelled");
        // A stopwatch starts when it is made, so it is made in the step that sees the cancel
        // confirmed.
        std::unique_ptr<wxStopWatch> since;
        // Taken now, because in the forced pass the frame and its buttons are gone before the
        // script ends.
        const wxPoint work = CentreOnScreen(frame->GetButtons(false)[0].control);
        const wxPoint cancel = CentreOnScreen(frame->GetButtons(false)[1].control);
        script.Add(
            "move onto Work", [] { return true; }, [&] { simulator.MouseMove(work); });
        script.Add(
            "click Work", [&] { return wxGetMousePosition() == work; }, [&] { simulator.MouseClick(); });
        if (forced) {
            // Close(true) cannot be refused, so the window goes while Work is still on the stack.
            // The next step releases Work only when the window is gone.
            script.Add(
                "the work runs", [this] { return engine_.working; }, [&window] { window->Close(true); });
            script.Add(
                "the window is gone", [&window] { return !window; }, [this] { engine_.released = true; });
        } else {
            script.Add(
                "the work runs", [this] { return engine_.working; }, [&] { simulator.MouseMove(cancel); });
            script.Add(
                "click Cancel", [&] { return wxGetMousePosition() == cancel; }, [&] { simulator.MouseClick(); });
            // Idle events and ticks arrive meanwhile.
            script.Add(
                "Cancel is confirmed", [this] { return engine_.IsCancelled() == 1; },
                [&since] { since = std::make_unique<wxStopWatch>(); });
            // More than a second, so the window's one-second timer has had a tick in which it
            // could have closed the window too early.
            script.Add(
                "a second goes by", [&since] { return since->Time() > 1100; },
                [&] {
                    EXPECT_TRUE(window) << "the window outlives the call that is still working";
                    engine_.released = true;
                });
        }
        EXPECT_TRUE(PlayUntilTheWorkEnds(script));
        EXPECT_TRUE(guitest::PumpUntil([&window] { return !window; }));
        EXPECT_EQ(gui_.GetMainFrame(), nullptr);
        // Once the cancel is confirmed, the work's press does not refresh the page.
        const std::vector<std::string> cancelled{"action Work", "action Cancel"};
        const std::vector<std::string> closed{"action Work"};
        // With the window gone, Work returns without a refresh; the cancelled run leaves none
        // either, but for the confirmed cancel.
        EXPECT_EQ(engine_.presses, forced ? closed : cancelled) << "nothing reaches a window that is gone";
    }
}

// A walk that waits past its step limit, for a step's condition or for the
// window to close after its last step, fails naming the step, with a picture
// of the display, and closes the window so that the run ends.
class InputWalkLimit : public guitest::MainWindowTest {
protected:
    void SetUp() override {
        guitest::MainWindowTest::SetUp();
        // mkdtemp writes the folder's name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char folder[] = "/tmp/kavo-walk-shots-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        shots_ = folder;
        // The setting lasts as long as the optional holds it, which lets TearDown end it before
        // the folder is removed.
        shotsSetting_.emplace("KAVO_SCREENSHOT_DIR", shots_.c_str());
        engine_.AddPage("Welcome");
    }
    void TearDown() override {
        shotsSetting_.reset();
        std::filesystem::remove_all(shots_);
        // The test points this at the fixture's front end, so it is cleared before the base takes
        // that down.
        ActiveWxGUI = nullptr;
        guitest::MainWindowTest::TearDown();
    }

    EventsEngine engine_;
    std::string shots_;
    std::optional<ScopedEnvironment> shotsSetting_;
};

TEST_F(InputWalkLimit, AStalledWalkFailsNamingItsStepAndClosesTheWindow) {
    struct Case {
        // True when the walk has just the step that does nothing, so that it stalls waiting for
        // the window to close; false adds a step that can't become ready.
        bool lastStepTaken;
        const char* reported;
    };
    for (const Case& item : {Case{false, "the walk got stuck before the step \"never ready\" for 0.3 s"},
                             Case{true, "the window stayed open after the last step, \"click nothing\" for 0.3 s"}}) {
        SCOPED_TRACE(item.reported);
        MainFrame* frame = ShowFirstPage(gui_, engine_);
        ASSERT_NE(frame, nullptr);
        ActiveWxGUI = &gui_;
        const wxWeakRef<MainFrame> window(frame);
        guitest::InputWalk walk("limit");
        // 300 ms is the "0.3 s" of both expected messages, so the two have to be changed together.
        walk.SetStepLimit(300);
        walk.Add(
            "click nothing", [] { return true; }, [] {});
        if (!item.lastStepTaken)
            walk.Add(
                "never ready", [] { return false; }, [] {});
        ::testing::TestPartResultArray failures;
        {
            // The walk's failure is what the test wants, so it is collected in the array instead
            // of failing the test. The reporter ends with this block, and failures after it count
            // as usual.
            const ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            wxEventLoop loop;
            walk.Begin();
            // No step here ends the loop. It returns because the stalled walk brings the run to an
            // end.
            loop.Run();
        }
        ASSERT_EQ(failures.size(), 1);
        const std::string message = failures.GetTestPartResult(0).message();
        EXPECT_NE(message.find(item.reported), std::string::npos) << message;
        // The picture is named after the walk, "limit", in the folder that the fixture made.
        const std::string picture = shots_ + "/stalled-limit.png";
        EXPECT_NE(message.find("; the display then: " + picture), std::string::npos) << message;
        EXPECT_TRUE(std::filesystem::is_regular_file(picture));
        EXPECT_TRUE(guitest::PumpUntil([&window] { return !window; })) << "the stalled walk closes the window";
        // Both cases use the same file name; a picture left here would let the second case pass
        // without one of its own.
        std::filesystem::remove(picture);
    }
}

}  // namespace
}  // namespace main_frame_events_test
