/*
 * Runs the whole window front end, from the engine's Run through wxEntry to the closed window, and
 * checks the result that comes back. wxEntry can start the toolkit only once in a process, so each
 * WindowRunChild test gets a child process, started by a WindowRun test that reads its exit code
 * and output. Inside a child, the engine queues a look at the main window when its dialog is set,
 * and the window is destroyed after it, which ends the event loop.
 */
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest-spi.h>

#include <wx/app.h>

#include "tests/gui/image_codec_writers.h"
#include "tests/gui/window_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/installer_app.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

// Runs through wxEntry happen in child processes (the WindowRunChild tests
// here, which the parent tests start); each child prints what it saw and fails
// through its own expectations.

namespace window_run_test {
namespace {

// Inspect expects these values again: 600 by 400 as the dialog size, 203040 as the panel's
// background in RRGGBB order, and 0000FF as its foreground, blue.
constexpr char kRunDescription[] =
    "<OrvikGroupInstallation>"
    "<ProductDesc><Fullname>Orvik Viewer</Fullname><Title>Orvik Viewer Setup</Title></ProductDesc>"
    "<ColourTheme><DialogBackground>203040</DialogBackground><ActiveText>0000FF</ActiveText></ColourTheme>"
    "<DefValues/><Dialogs><Welcome w=\"600\" h=\"400\"><Button x=\"10\" y=\"10\">&amp;Next</Button></Welcome><Finish "
    "Special=\"Finish\" w=\"600\" h=\"400\"/></Dialogs>"
    "</OrvikGroupInstallation>";

constexpr int kRunIconSide = 32;

// How the engine ends the run that the test closes.
enum class RunEnding { kSuccess, kError, kInstallFailed };

// Looks at the window once the event loop runs, then closes it.
class WindowRunEngine : public WorkRecordingInstaller {
public:
    explicit WindowRunEngine(RunEnding ending) : ending_(ending) {
        payload.files["install.xml"] = kRunDescription;
        guitest::PngPicture iconPicture;
        iconPicture.width = iconPicture.height = kRunIconSide;
        const guitest::Bytes icon = guitest::WritePng(iconPicture);
        payload.files["AppIcon"] = std::string(icon.begin(), icon.end());
        SetPayloadSource(&payload);
    }

    int SetDialog(int d, InstallerUI* ui) override {
        const int result = WorkRecordingInstaller::SetDialog(d, ui);
        // CallAfter only queues the call, so the window is inspected once the event loop handles
        // events and not in the middle of setting the dialog.
        wxTheApp->CallAfter([this] { InspectAndClose(); });
        return result;
    }

    MemoryPayload payload;

private:
    // Closes the window even when a check fails, so that the run ends.
    void InspectAndClose() {
        MainFrame* frame = ActiveWxGUI->GetMainFrame();
        if (!frame) {
            ADD_FAILURE() << "no main window";
            // There is no window whose destruction could end the loop, so it is left directly;
            // otherwise the child would run until its time limit.
            wxTheApp->ExitMainLoop();
            return;
        }
        // Inspect is a function of its own because a failed ASSERT returns from the function it
        // stands in; control still comes back here and reaches Destroy.
        Inspect(*frame);
        // The two failures take different ways, a result set directly and a failed install run
        // that is only recorded, but both must make Run return -1.
        if (ending_ == RunEnding::kError) setResult(-1);
        if (ending_ == RunEnding::kInstallFailed) failed_.installRun = 1;
        frame->Destroy();
    }

    void Inspect(MainFrame& frame) {
        ASSERT_EQ(wxSize(GetDialogWidth(0), GetDialogHeight(0)), wxSize(600, 400));
        // The client area is the dialog size times the font scale, cut to whole pixels in the same
        // way as here.
        EXPECT_EQ(frame.GetClientSize(), wxSize(int(600 * FontScale), int(400 * FontScale)));
        EXPECT_EQ(frame.GetTitle(), "Orvik Viewer Setup");
        EXPECT_TRUE(frame.GetIcon().IsOk());
        ASSERT_NE(frame.GetWindowIcon(), nullptr);
        EXPECT_EQ(frame.GetWindowIcon()->GetWidth(), kRunIconSide);
        EXPECT_EQ(frame.GetPagePanel()->GetBackgroundColour(), wxColour(0x20, 0x30, 0x40));
        EXPECT_EQ(frame.GetPagePanel()->GetForegroundColour(), wxColour(0, 0, 0xFF));
        EXPECT_EQ(wxTheApp->GetTopWindow(), &frame);
        EXPECT_NE(GetInstallerApp(), nullptr);
        // The parent test searches the child's output for this exact line, so its wording and six
        // decimals must match there.
        std::printf("font scale %.6f\n", FontScale);
    }

    RunEnding ending_;
};

// The children start the toolkit through wxEntry themselves; the parents
// need the display for them.
class WindowRun : public ::testing::Test {
protected:
    void SetUp() override { ResetWindowFrontEnd(); }
    void TearDown() override { ResetWindowFrontEnd(); }
};

class WindowRunChild : public WindowRun {};

int RunWindowEngine(RunEnding ending) {
    EXPECT_TRUE(guitest::Toolkit::PrepareDisplay());
    WindowRunEngine engine(ending);
    LogCapture log;
    engine.SetLog(&log);
    WxGUI gui(0);
    gui.SetEngine(&engine);
    // InspectAndClose reaches the window through this pointer, so it is set before Run and cleared
    // before gui goes out of scope.
    ActiveWxGUI = &gui;
    const int result = engine.Run(&gui, &log);
    ActiveWxGUI = nullptr;
    return result;
}

TEST_F(WindowRunChild, ClosesTheWindow) { EXPECT_EQ(RunWindowEngine(RunEnding::kSuccess), 0); }

TEST_F(WindowRunChild, EngineError) { EXPECT_EQ(RunWindowEngine(RunEnding::kError), -1); }

TEST_F(WindowRunChild, InstallFailed) { EXPECT_EQ(RunWindowEngine(RunEnding::kInstallFailed), -1); }

TEST_F(WindowRunChild, StartupErrorTwice) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    // Must exist before the first box opens; with no scripted answers it answers each one with
    // wxID_OK, so nothing waits for a user.
    guitest::ScriptedMessageBoxes boxes;
    WxGUI gui(0);
    gui.SetStartupError("The setup file is damaged.", "Orvik Setup");
    ActiveWxGUI = &gui;
    EXPECT_EQ(gui.Run(), -1);
    // Shows the same error a second time after Run has already shown it once, hence the two boxes
    // counted below.
    EXPECT_EQ(gui.ShowStartupError(), -1);
    ActiveWxGUI = nullptr;
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& box : boxes.shown) {
        EXPECT_EQ(box.text, "The setup file is damaged.");
        EXPECT_EQ(box.caption, "Orvik Setup");
        EXPECT_TRUE(box.style & wxICON_ERROR);
    }
}

TEST_F(WindowRunChild, WithoutFrontEnd) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    WxGUI gui(0);
    ActiveWxGUI = nullptr;
    EXPECT_EQ(gui.Run(), -1);
}

TEST_F(WindowRun, MainWindowOpensAndRunEndsWithTheEngine) {
    ASSERT_TRUE(guitest::Toolkit::Start());
    int width = 0;
    // Measured in this process to compare with what each child prints, which shows that both work
    // with the same font.
    const double scale = DetectFontScale(width);
    for (const char* name :
         {"WindowRunChild.ClosesTheWindow", "WindowRunChild.EngineError", "WindowRunChild.InstallFailed"}) {
        const ProgramRun run = guitest::RunTestInChild(name);
        EXPECT_TRUE(guitest::ChildPassed(run)) << name << "\n" << run.out << run.err;
        char expected[64];
        std::snprintf(expected, sizeof expected, "font scale %.6f", scale);
        EXPECT_NE(run.out.find(expected), std::string::npos) << "the same pinned font in every run";
    }
}

TEST_F(WindowRun, StartupErrorsAndAMissingFrontEndEndTheRun) {
    ASSERT_TRUE(guitest::Toolkit::Start());
    for (const char* name : {"WindowRunChild.StartupErrorTwice", "WindowRunChild.WithoutFrontEnd"}) {
        const ProgramRun run = guitest::RunTestInChild(name);
        EXPECT_TRUE(guitest::ChildPassed(run)) << name << "\n" << run.out << run.err;
    }
}

// Stands for a child whose run never ends.
TEST_F(WindowRunChild, NeverEnds) { std::this_thread::sleep_for(std::chrono::minutes(10)); }

// RunTestInChild reports a child that outlives its limit as a test failure. The reporter catches
// that failure in an array, so it can be checked here without failing this test.
TEST_F(WindowRun, AChildThatNeverEndsFailsTheTestAtItsLimit) {
    ::testing::TestPartResultArray failures;
    ProgramRun run;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // The child would sleep for ten minutes, so the limit of 1000 ms surely ends it, and the
        // message gives that limit as "1 s".
        run = guitest::RunTestInChild("WindowRunChild.NeverEnds", std::chrono::milliseconds(1000));
    }
    // The reporter's scope has ended by now, so from here on a failed check counts against this
    // test again.
    EXPECT_EQ(run.exitCode, kProgramTimedOut);
    ASSERT_EQ(failures.size(), 1);
    const std::string message = failures.GetTestPartResult(0).message();
    EXPECT_NE(message.find("--gtest_filter=WindowRunChild.NeverEnds) did not end within 1 s"), std::string::npos)
        << message;
}

}  // namespace
}  // namespace window_run_test
