/*
 * Drives the wxWidgets front end without a real installer and checks what the user would see. A
 * FakeInstaller supplies the state and the product description, ScriptedMessageBoxes answers boxes
 * and records their text, caption and style, and real controls in a frame show what the detail,
 * progress and status calls wrote once BindTargets has connected them. The keep-alive tests queue
 * a counting callback and read the count to learn whether events were pumped.
 */
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "tests/gui/window_harness.h"
#include "tests/support/fake_installer.h"
#include "ui/gui/browser_launcher.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/installer_app.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace wx_gui_test {
namespace {

// The Fullname turns up in the cancel question and the InstallHelpURL in the launched address, so
// a change here has to be repeated in those expectations.
constexpr char kGuiProductDescription[] =
    "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer 3</Fullname>"
    "<InstallHelpURL>https://help.example.invalid/viewer</InstallHelpURL></ProductDesc></OrvikGroupInstallation>";

// A front end whose keep-alive clock the test holds still.
class ClockedWxGUI : public WxGUI {
public:
    // KeepAliveStopwatch is made public below so that a test can start it at a chosen reading
    // instead of sleeping.
    ClockedWxGUI() : WxGUI(0) {}
    using WxGUI::KeepAliveStopwatch;
};

// Widths up to 237, 0 included, give exactly 1.0 and wider ones width / 237: 474 gives 2.0 and 293
// about 1.236.
TEST(FontScaleStep, ScalesOnlyAbove237Pixels) {
    const std::pair<int, double> cases[] = {{0, 1.0}, {200, 1.0}, {237, 1.0}, {474, 2.0}, {293, 293 / 237.0}};
    for (const auto& [width, scale] : cases) EXPECT_DOUBLE_EQ(FontScaleForWidth(width), scale) << width;
}

class WxGuiOutput : public guitest::FrameWindowTest {
protected:
    void SetUp() override {
        guitest::FrameWindowTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the frame would be built on a failed setup.
        if (HasFatalFailure()) return;
        engine_.description().parse(kGuiProductDescription);
        gui_.SetEngine(&engine_);
        frame_ = new wxFrame(nullptr, wxID_ANY, "page");
    }
    // Declared before gui_, which works on it through a pointer: members are destroyed in reverse
    // order, so the engine outlives the front end.
    FakeInstaller engine_;
    WxGUI gui_{0};
};

// Kind 0 offers OK and Cancel, kind 2 Yes and No; the affirmative button gives 1, the other 0.
// Kind 1 has a lone OK and gives 1 even when the box reports Cancel. Kinds 3 and -1 also show a
// lone OK but give 0.
TEST_F(WxGuiOutput, MessageBoxKindsGiveTheirAnswers) {
    struct Case {
        int kind;
        int answer;
        long buttons;
        int result;
    };
    const Case cases[] = {
        {0, wxID_OK, wxOK | wxCANCEL, 1},
        {0, wxID_CANCEL, wxOK | wxCANCEL, 0},
        {1, wxID_OK, wxOK, 1},
        {1, wxID_CANCEL, wxOK, 1},
        {2, wxID_YES, wxYES_NO, 1},
        {2, wxID_NO, wxYES_NO, 0},
        {3, wxID_OK, wxOK, 0},
        {-1, wxID_OK, wxOK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " answer " << c.answer);
        guitest::ScriptedMessageBoxes boxes({c.answer});
        // C3 A9 is é in UTF-8, so the case also proves that text outside ASCII reaches the box
        // unharmed.
        EXPECT_EQ(gui_.ShowMessageBox("Disk full: \xC3\xA9t\xC3\xA9", c.kind), c.result);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Disk full: \xC3\xA9t\xC3\xA9");
        EXPECT_EQ(boxes.shown[0].caption, "Installation");
        EXPECT_EQ(boxes.shown[0].style & (wxOK | wxCANCEL | wxYES_NO), c.buttons);
    }
}

// States 1 and 5 refuse with a notice, state 0 asks, and without an engine the cancel is granted
// with no box at all.
TEST_F(WxGuiOutput, ConfirmCancelAsksOnlyWhenCancelling) {
    for (const auto& [state, text] :
         {std::pair<int, const char*>{1, "The installation is running and can not be aborted!"},
          {5, "The installer is busy and cannot be interrupted"}}) {
        engine_.SetState(state);
        // The script answers Yes, yet the result must be 0: in these states the answer carries no
        // weight.
        guitest::ScriptedMessageBoxes boxes({wxID_YES});
        EXPECT_EQ(gui_.ConfirmCancel(), 0) << state;
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, text);
        EXPECT_EQ(boxes.shown[0].caption, "Cancel information");
    }

    engine_.SetState(0);
    for (const auto& [answer, result] : {std::pair<int, int>{wxID_YES, 1}, {wxID_NO, 0}}) {
        guitest::ScriptedMessageBoxes boxes({answer});
        EXPECT_EQ(gui_.ConfirmCancel(), result);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "This will cancel the installation of\nOrvik Viewer 3\nAre you sure?");
        EXPECT_EQ(boxes.shown[0].caption, "Cancel confirmation");
        EXPECT_TRUE(boxes.shown[0].style & wxYES_NO);
    }

    WxGUI withoutEngine(0);
    guitest::ScriptedMessageBoxes boxes;
    EXPECT_EQ(withoutEngine.ConfirmCancel(), 1);
    EXPECT_TRUE(boxes.shown.empty());
}

// The second argument decides whether gathered lines go to the box: 0 keeps them back, 1 writes
// them together with the new line.
TEST_F(WxGuiOutput, DetailLinesGatherUntilFlushed) {
    auto* details = new wxTextCtrl(frame_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    // Even with the flush flag set, a line that arrives before BindTargets is dropped rather than
    // kept for later.
    gui_.AddDetailLine("lost: no box yet", 1);
    gui_.BindTargets({details});
    gui_.AddDetailLine("Copying a.dll", 0);
    gui_.AddDetailLine("Copying b.dll", 0);
    EXPECT_EQ(details->GetValue(), "");
    gui_.AddDetailLine(nullptr, 1);
    EXPECT_EQ(details->GetValue(), "Copying a.dll\nCopying b.dll\n");
    // A second flush must add nothing, which shows that the first one emptied the gathered text.
    gui_.AddDetailLine(nullptr, 1);
    EXPECT_EQ(details->GetValue(), "Copying a.dll\nCopying b.dll\n");
    gui_.AddDetailLine("Done", 1);
    EXPECT_EQ(details->GetValue(), "Copying a.dll\nCopying b.dll\nDone\n");
    EXPECT_EQ(gui_.ClearDetails(), 0);
    EXPECT_EQ(details->GetValue(), "");
}

TEST_F(WxGuiOutput, ProgressStaysInsideTheRange) {
    auto* overall = new wxGauge(frame_, wxID_ANY, 100);
    auto* second = new wxCustomProgressBar(frame_, wxID_ANY, 100, wxPoint(0, 40), wxSize(200, 20), 0, 4);
    auto* status = new wxStaticText(frame_, wxID_ANY, "");
    WxGUI::BoundTargets targets;
    targets.overallGauge = overall;
    targets.secondBar = second;
    targets.status = status;
    gui_.BindTargets(targets);
    // Neighbouring results differ (50, 100, 0, 100, 0), so a call that left a bar untouched would
    // fail; 200 is cut to 100 and -5 raised to 0.
    const std::pair<int, int> cases[] = {{50, 50}, {200, 100}, {-5, 0}, {100, 100}, {0, 0}};
    for (const auto& [percent, shown] : cases) {
        EXPECT_EQ(gui_.SetProgress(percent), 0);
        EXPECT_EQ(gui_.SetSecondProgress(percent), 0);
        EXPECT_EQ(overall->GetValue(), shown) << percent;
        EXPECT_EQ(int(second->GetValue()), shown) << percent;
    }
    // wx reads a single & in a label as a mnemonic mark, and GetLabelText strips such marks, so
    // the ampersand has to be escaped on the way in to survive.
    gui_.SetStatusText("Copying A & B");
    EXPECT_EQ(status->GetLabelText(), "Copying A & B");
    // The byte FF cannot occur in UTF-8. The check fixes just the part before it and leaves open
    // what stands in for the bad byte.
    gui_.SetStatusText("bad \xFF byte");
    EXPECT_TRUE(status->GetLabelText().StartsWith("bad "));
}

TEST_F(WxGuiOutput, HelpGoesToTheLauncher) {
    std::vector<wxString> launched;
    bool launches = true;
    SetBrowserLauncher([&](const wxString& url) {
        launched.push_back(url);
        return launches;
    });
    {
        guitest::ScriptedMessageBoxes boxes;
        gui_.ShowHelp();
        EXPECT_EQ(launched, std::vector<wxString>{"https://help.example.invalid/viewer"});
        EXPECT_TRUE(boxes.shown.empty());
    }
    launches = false;
    {
        guitest::ScriptedMessageBoxes boxes;
        gui_.ShowHelp();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "The help WebPage could not be opened.");
        EXPECT_EQ(boxes.shown[0].caption, "Error");
        EXPECT_TRUE(boxes.shown[0].style & wxICON_ERROR);
    }
    for (const char* product : {"<ProductDesc/>", "<ProductDesc><InstallHelpURL></InstallHelpURL></ProductDesc>"}) {
        SCOPED_TRACE(product);
        FakeInstaller withoutHelp;
        withoutHelp.description().parse(
            (std::string("<OrvikGroupInstallation>") + product + "</OrvikGroupInstallation>").c_str());
        WxGUI gui(0);
        gui.SetEngine(&withoutHelp);
        guitest::ScriptedMessageBoxes boxes;
        gui.ShowHelp();
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].text, "Sorry, no help is available for this product");
        EXPECT_EQ(boxes.shown[0].caption, "Error");
        EXPECT_TRUE(boxes.shown[0].style & wxICON_INFORMATION);
        // Still the two launches from above: without a URL the launcher is not called.
        EXPECT_EQ(launched.size(), 2u);
    }
}

TEST_F(WxGuiOutput, FirstStartupErrorWins) {
    EXPECT_FALSE(gui_.HasStartupError());
    EXPECT_EQ(gui_.ShowStartupError(), 0);
    gui_.SetStartupError("The payload is damaged", "Setup error");
    // The earlier message, its title and the default wxICON_ERROR must survive this call.
    gui_.SetStartupError("Second error", "Second title", wxICON_WARNING);
    EXPECT_STREQ(gui_.GetStartupMessage(), "The payload is damaged");
    EXPECT_STREQ(gui_.GetStartupTitle(), "Setup error");
    EXPECT_EQ(gui_.GetStartupIcon(), wxICON_ERROR);
    const std::string longText(700, 'x');
    WxGUI other(0);
    other.SetStartupError(longText.c_str(), longText.c_str());
    // Of the 700 characters the first 511 are kept.
    EXPECT_EQ(std::string(other.GetStartupMessage()), longText.substr(0, 511));
}

TEST_F(WxGuiOutput, FixedAnswersAndPageSlotsWithoutAnEngine) {
    EXPECT_EQ(gui_.IsGraphical(), 1);
    EXPECT_EQ(gui_.IgnoresErrors(), 0);
    EXPECT_EQ(gui_.End(), 0);
    EXPECT_EQ(gui_.BeginProgressPhase(), 0);
    EXPECT_EQ(gui_.EndProgressPhase(), 0);
    EXPECT_EQ(gui_.EnterDialog(0), 0);
    // The constructor argument comes back from GetUninstallFlag, while IsUninstall gives 0 without
    // an engine.
    WxGUI withoutEngine(1);
    EXPECT_EQ(withoutEngine.GetUninstallFlag(), 1);
    EXPECT_EQ(withoutEngine.IsUninstall(), 0);
    EXPECT_EQ(withoutEngine.EnterDialog(0), -1);
    EXPECT_EQ(withoutEngine.ShowDialog(0, 1), -1);
    EXPECT_EQ(withoutEngine.LeaveDialog(0), -1);
    EXPECT_EQ(withoutEngine.StoreDialogValues(0), -1);
    EXPECT_EQ(withoutEngine.StoreSubDialogValues(0, -1), -1);
    EXPECT_EQ(withoutEngine.StoreSubDialogValues(0, 2), 0);
    EXPECT_EQ(withoutEngine.CreateMainFrame(), nullptr);
}

class KeepAlivePumping : public guitest::WindowFrontEndTest {
protected:
    // Goes up when queued calls are processed, so it tells whether events were dispatched.
    int pumped_ = 0;
    void QueueProbe() {
        wxTheApp->CallAfter([this] { ++pumped_; });
    }
};

TEST_F(KeepAlivePumping, PumpsAtMostOnceEvery64Milliseconds) {
    ClockedWxGUI gui;
    QueueProbe();
    EXPECT_EQ(gui.KeepAlive(), 0) << "no event loop runs";
    EXPECT_EQ(pumped_, 0);

    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    // The reading starts at 65 ms, past the 64 ms limit, so the next call pumps, returns 1 and
    // runs the probe queued earlier.
    gui.KeepAliveStopwatch().Start(65);
    EXPECT_EQ(gui.KeepAlive(), 1);
    // Restarted at 0 and paused, the stopwatch stays below the limit, so the second probe has to
    // wait.
    gui.KeepAliveStopwatch().Start(0);
    gui.KeepAliveStopwatch().Pause();
    EXPECT_EQ(pumped_, 1);
    QueueProbe();
    EXPECT_LE(gui.KeepAlive(), 64);
    EXPECT_EQ(gui.KeepAliveQuiet(), 0);
    EXPECT_EQ(pumped_, 1);

    // From inside a yield nothing happens, and the toolkit does not assert.
    gui.KeepAliveStopwatch().Start(65);
    // -1 tells a callback that did not run from one that got 0.
    int nested = -1;
    wxTheApp->CallAfter([&] { nested = gui.KeepAlive(); });
    wxTheApp->Yield(true);
    EXPECT_EQ(nested, 0);
    // The outer Yield ran the waiting second probe; the nested KeepAlive pumped nothing.
    EXPECT_EQ(pumped_, 2);
}

TEST_F(KeepAlivePumping, MeasuredFontScaleFollowsThePinnedFont) {
    const wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    EXPECT_EQ(font.GetFaceName(), "DejaVu Sans");
    EXPECT_EQ(font.GetPointSize(), 10);
    // DetectFontScale replaces this with the measured width, which the last check compares with a
    // separate measurement.
    int width = 237;
    const double scale = DetectFontScale(width);
    EXPECT_GT(width, 0);
    EXPECT_DOUBLE_EQ(scale, FontScaleForWidth(width));
    EXPECT_EQ(MeasureFontWidth(), width);
}

}  // namespace
}  // namespace wx_gui_test
