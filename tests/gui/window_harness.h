#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/dcmemory.h>
#include <wx/eventfilter.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/frame.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>

#include "tests/gui/capture/screen_capture.h"
#include "tests/gui/gui_toolkit.h"
#include "tests/support/run_program.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace guitest {

// Answers every modal message box with the next scripted answer (wxID_OK
// once the script runs out) and keeps what each box showed; any other
// dialog shows, for real input.
class ScriptedMessageBoxes : public wxModalDialogHook {
public:
    struct Shown {
        std::string text;
        std::string caption;
        long style = 0;
    };

    explicit ScriptedMessageBoxes(std::vector<int> answers = {}) : answers_(std::move(answers)) { Register(); }
    ~ScriptedMessageBoxes() override { Unregister(); }

    std::vector<Shown> shown;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (!box) return wxID_NONE;
        shown.push_back({box->GetMessage().utf8_string(), box->GetTitle().utf8_string(), box->GetMessageDialogStyle()});
        if (next_ >= answers_.size()) return wxID_OK;
        return answers_[next_++];
    }
    void Exit(wxDialog*) override {}

private:
    std::vector<int> answers_;
    size_t next_ = 0;
};

// Lets the toolkit handle its events until condition holds; false when it
// never does within eventually's generous limit. The events are handled as
// the main loop handles them, not inside a yield, where the window holds a
// press back until the yield is over. Outside a running event loop one is
// activated for the time.
inline bool PumpUntil(const std::function<bool()>& condition) {
    std::unique_ptr<wxEventLoop> ownLoop;
    std::unique_ptr<wxEventLoopActivator> activator;
    if (!wxEventLoopBase::GetActive()) {
        ownLoop = std::make_unique<wxEventLoop>();
        activator = std::make_unique<wxEventLoopActivator>(ownLoop.get());
    }
    wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    return eventually([&] {
        while (loop->Pending()) loop->Dispatch();
        // What handlers queued, then the idle events, as when the loop idles.
        wxTheApp->ProcessPendingEvents();
        loop->ProcessIdle();
        return condition();
    });
}

// Handles what is pending now, for events that a test only queued.
inline void PumpPending() {
    PumpUntil([] { return true; });
}

// Counts the paint events of the windows of one top-level window.
class TopLevelPaintCounter : public wxEventFilter {
public:
    explicit TopLevelPaintCounter(wxWindow* topLevel) : topLevel_(topLevel) { wxEvtHandler::AddFilter(this); }
    ~TopLevelPaintCounter() override { wxEvtHandler::RemoveFilter(this); }
    TopLevelPaintCounter(const TopLevelPaintCounter&) = delete;
    TopLevelPaintCounter& operator=(const TopLevelPaintCounter&) = delete;

    int FilterEvent(wxEvent& event) override {
        if (event.GetEventType() == wxEVT_PAINT) {
            auto* window = wxDynamicCast(event.GetEventObject(), wxWindow);
            if (window && wxGetTopLevelParent(window) == topLevel_) ++painted;
        }
        return Event_Skip;
    }

    int painted = 0;

private:
    wxWindow* topLevel_;
};

// Raises the window's top-level window, invalidates it and lets the toolkit
// run until it has painted again, so that the display shows the window as it
// is now; false when the window is not on the screen or never paints.
inline bool RepaintOnTop(wxWindow& window) {
    if (!window.IsShownOnScreen()) return false;
    wxWindow* topLevel = wxGetTopLevelParent(&window);
    TopLevelPaintCounter paints(topLevel);
    topLevel->Raise();
    topLevel->Refresh();
    return PumpUntil([&paints] { return paints.painted > 0; });
}

// Saves a screenshot as <folder>/<name>.png; false when it cannot.
inline bool SavePicture(const wxImage& shot, const std::string& folder, const std::string& name) {
    if (!shot.IsOk()) return false;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // A failure must not become a log box that waits for an answer.
    wxLogNull quiet;
    return shot.SaveFile(folder + "/" + name + ".png", wxBITMAP_TYPE_PNG);
}

// Saves what the display shows of the window's client area as <name>.png
// into the folder that KAVO_SCREENSHOT_DIR names, for people to look at;
// nothing without it. The toolkit paints on its own clock, so the window is
// repainted on top before its pixels are read from the screen. False when
// nothing was written; a screenshot never decides a test.
inline bool SaveScreenshot(wxWindow& window, const std::string& name) {
    const char* folder = getenv("KAVO_SCREENSHOT_DIR");
    if (!folder || !*folder || !RepaintOnTop(window)) return false;
    return SavePicture(ReadScreenArea(wxRect(window.ClientToScreen(wxPoint(0, 0)), window.GetClientSize())), folder,
                       name);
}

// Saves the whole display as it is now, for the report of a failed test:
// into the folder that KAVO_SCREENSHOT_DIR names, else the temporary folder.
// The picture's path, or a text that says why there is none.
inline std::string SaveDisplayForReport(const std::string& name) {
    const char* setting = getenv("KAVO_SCREENSHOT_DIR");
    const std::string folder =
        setting && *setting ? std::string(setting) : std::filesystem::temp_directory_path().string();
    if (!SavePicture(ReadScreenArea(wxRect(wxPoint(0, 0), wxGetDisplaySize())), folder, name))
        return "(the display could not be read)";
    return folder + "/" + name + ".png";
}

// Runs one test of this program's child suites ("<Name>Child") in a child
// process of its own, for what must start the toolkit through wxEntry: once a
// process has started the toolkit, wxEntry cannot start it again. The child
// inherits the display; one that outlives the limit fails the test and is
// ended.
inline ProgramRun RunTestInChild(const std::string& fullTestName, std::chrono::milliseconds limit = kProgramLimit) {
    char scratch[] = "/tmp/kavo_gui_child_XXXXXX";
    if (!mkdtemp(scratch)) return ProgramRun();
    ProgramRun run =
        runProgram({"/proc/self/exe", "--child_entry_points", "--gtest_filter=" + fullTestName}, scratch, limit);
    std::filesystem::remove_all(scratch);
    return run;
}

// Whether a child's run ran its test and passed.
inline bool ChildPassed(const ProgramRun& run) {
    return run.exitCode == 0 && run.out.find("[  PASSED  ] 1 test.") != std::string::npos;
}

// A custom button whose states the test sets, as its events would, to
// draw each look.
template <typename Look>
class ButtonLookProbe : public Look {
public:
    using Look::Look;
    void SetStates(bool focused, bool hovered, bool pressed) {
        this->focused_ = focused;
        this->hovered_ = hovered;
        this->pressed_ = pressed;
    }
    wxImage Drawn() {
        wxBitmap target(this->size_.x, this->size_.y, 24);
        {
            wxMemoryDC dc(target);
            this->Draw(dc);
        }
        return target.ConvertToImage();
    }
};

// Points the platform at a fresh root of its own while it lives, for the
// drive folders that paths name.
class ScopedPlatformRoot {
public:
    ScopedPlatformRoot() {
        char pattern[] = "/tmp/kavo_window_root_XXXXXX";
        folder_ = mkdtemp(pattern) ? pattern : "";
        if (const char* previous = getenv("KAVO_PLATFORM_ROOT")) previous_ = previous;
        setenv("KAVO_PLATFORM_ROOT", (folder_ + "/root").c_str(), 1);
    }
    ~ScopedPlatformRoot() {
        if (previous_.empty())
            unsetenv("KAVO_PLATFORM_ROOT");
        else
            setenv("KAVO_PLATFORM_ROOT", previous_.c_str(), 1);
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
    ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

private:
    std::string folder_;
    std::string previous_;
};

// Window tests on the running toolkit; every process-wide value of the
// window front end starts fresh in each test, on a platform root of its own.
class WindowFrontEndTest : public WxWindowTest {
protected:
    void SetUp() override {
        WxWindowTest::SetUp();
        ResetWindowFrontEnd();
        wxCustomButton::AltDown = false;
        platformRoot_ = std::make_unique<ScopedPlatformRoot>();
    }
    void TearDown() override {
        ResetWindowFrontEnd();
        platformRoot_.reset();
    }

private:
    std::unique_ptr<ScopedPlatformRoot> platformRoot_;
};

// Window tests around the main window of a front end of the test's own,
// destroyed afterwards.
class MainWindowTest : public WindowFrontEndTest {
protected:
    void TearDown() override {
        if (MainFrame* frame = gui_.GetMainFrame()) frame->Destroy();
        PumpPending();
        WindowFrontEndTest::TearDown();
    }

    WxGUI gui_{0};
};

// Window tests around one frame of the test's own, destroyed afterwards,
// with real input at hand.
class FrameWindowTest : public WindowFrontEndTest {
protected:
    void SetUp() override {
        WindowFrontEndTest::SetUp();
        // Made before the toolkit runs, a simulator has no display to send to.
        if (!HasFatalFailure()) simulator_ = std::make_unique<wxUIActionSimulator>();
    }
    void TearDown() override {
        if (frame_) frame_->Destroy();
        PumpPending();
        WindowFrontEndTest::TearDown();
    }
    // Shows the frame on top and waits until the display has it.
    void ShowFrame() {
        frame_->Show();
        frame_->Raise();
        ASSERT_TRUE(PumpUntil([this] { return frame_->IsShownOnScreen(); }));
    }

    wxFrame* frame_ = nullptr;
    std::unique_ptr<wxUIActionSimulator> simulator_;
};

}  // namespace guitest
