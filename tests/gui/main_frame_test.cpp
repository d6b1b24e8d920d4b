/*
 * Checks the main window against a scripted engine: which size a page takes, and how title, size,
 * icons and theme colours come from the engine. FrameEngine supplies one dialog and a payload in
 * memory, and MainFrameShell hands that engine to the GUI object before the window is created.
 * Whatever a test changes in the engine or in FontScale before Create() therefore shapes the
 * window. The last test deletes the window and checks that the GUI object has let go of the
 * controls in it.
 */
#include <fstream>

#include <wx/gauge.h>
#include <wx/textctrl.h>

#include "tests/gui/image_codec_writers.h"
#include "tests/gui/window_harness.h"
#include "tests/support/memory_payload.h"
#include "tests/support/work_recording_installer.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"

namespace main_frame_test {
namespace {

TEST(PageSizeChoice, ClientSizeThenLastGoodSizeThenDialogSize) {
    struct Step {
        wxSize client;
        wxSize expected;
    };
    const wxSize dialog(760, 520);
    {
        SCOPED_TRACE("no client size yet");
        PageSizeMemory memory;
        // The steps share one memory, so their order matters. 800x600 is remembered and answers
        // the following 0x0 and -1x0. One positive side is enough for a client size to be taken,
        // so 0x300 comes back as it is, but it also displaces 800x600 and is no fallback itself:
        // the last 0x0 gets the dialog's 760x520.
        const Step steps[] = {{{0, 0}, dialog},      {{800, 600}, {800, 600}}, {{0, 0}, {800, 600}},
                              {{-1, 0}, {800, 600}}, {{0, 300}, {0, 300}},     {{0, 0}, dialog}};
        for (const Step& step : steps)
            EXPECT_EQ(ChoosePageSize(step.client, dialog, memory), step.expected)
                << step.client.x << "x" << step.client.y;
    }
    {
        SCOPED_TRACE("the first call remembers whatever it sees");
        PageSizeMemory memory;
        EXPECT_EQ(ChoosePageSize({640, 480}, dialog, memory), wxSize(640, 480));
        EXPECT_EQ(ChoosePageSize({0, 0}, dialog, memory), wxSize(640, 480));
    }
}

// An engine whose current dialog is a 500 x 300 page, with a payload of
// pictures and a colour theme when asked for.
class FrameEngine : public WorkRecordingInstaller {
public:
    FrameEngine() {
        description().parse(
            "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
            "<Title>Orvik Viewer Setup</Title></ProductDesc></OrvikGroupInstallation>");
        // The dialog has to be in the list before setCurrentPage names it by index 0; -1 selects
        // no sub-dialog.
        dialogs().append(DialogDesc("Welcome", -1, 500, 300, ColourPair{-1, -1}, 0, ""));
        setCurrentPage(0, -1);
        SetPayloadSource(&payload);
    }
    void setUninstalling() { runMode_ |= kRunUninstall; }

    MemoryPayload payload;
};

class MainFrameShell : public guitest::MainWindowTest {
protected:
    void AddPictures() {
        engine_.payload.files["AppIcon"] = guitest::PngFileText(32, 32);
        for (const char* name : MainFrame::kTaskIconNames) engine_.payload.files[name] = guitest::PngFileText(16, 16);
    }
    // The engine is set first because creating the window reads its description, dialog and
    // pictures.
    MainFrame* Create() {
        gui_.SetEngine(&engine_);
        return gui_.CreateMainFrame();
    }

    FrameEngine engine_;
};

TEST_F(MainFrameShell, TakesTitleSizeIconsAndThemeFromTheEngine) {
    AddPictures();
    engine_.setHasColourTheme(1);
    // Theme colours are 0x00BBGGRR: 0x00102030 has red 0x30, green 0x20 and blue 0x10, which is
    // the wxColour(0x30, 0x20, 0x10) expected of the panel below.
    engine_.theme().SetColour(0x00102030, kThemeDialogBackground, nullptr);
    engine_.theme().SetColour(0x000000FF, kThemeActiveText, nullptr);
    // The scale must be set before the window exists. The 500 x 300 dialog then becomes 500 * 1.25
    // = 625 by 300 * 1.25 = 375.
    FontScale = 1.25;
    MainFrame* frame = Create();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(gui_.GetMainFrame(), frame);
    EXPECT_EQ(frame->GetTitle(), "Orvik Viewer Setup");
    EXPECT_EQ(frame->GetClientSize(), wxSize(625, 375));
    int width = 0;
    int height = 0;
    frame->GetPageSize(width, height);
    EXPECT_EQ(wxSize(width, height), wxSize(625, 375));

    ASSERT_NE(frame->GetWindowIcon(), nullptr);
    EXPECT_EQ(frame->GetWindowIcon()->GetWidth(), 32);
    EXPECT_TRUE(frame->GetIcon().IsOk());
    ASSERT_NE(frame->GetTaskIcons(), nullptr);
    for (const wxImage& icon : frame->GetTaskIcons()->images) EXPECT_EQ(icon.GetSize(), wxSize(16, 16));
    const std::unique_ptr<wxImageList> list = frame->BuildTaskImageList(*wxWHITE, 0, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetImageCount(), 5);
    EXPECT_EQ(list->GetSize(), wxSize(16, 16));
    // Zero sizes above keep the pictures' own 16 x 16, while a requested size is multiplied by
    // FontScale: 16 * 1.25 = 20.
    EXPECT_EQ(frame->BuildTaskImageList(*wxWHITE, 16, 16)->GetSize(), wxSize(20, 20));

    EXPECT_EQ(frame->GetPagePanel()->GetBackgroundColour(), wxColour(0x30, 0x20, 0x10));
    EXPECT_EQ(frame->GetPagePanel()->GetForegroundColour(), wxColour(255, 0, 0));
    EXPECT_EQ(frame->GetPagePanel()->GetParent(), frame);
    EXPECT_EQ(frame->GetLineHeight(), frame->GetTextExtent(MainFrame::kLineHeightText).y);
    EXPECT_GT(frame->GetLineHeight(), 0);
    EXPECT_EQ(frame->GetTextExtent(nullptr), wxSize(0, 0));
    EXPECT_EQ(frame->ScaleToFontScale(wxImage(40, 40), 0, 0).GetSize(), wxSize(50, 50));
}

TEST_F(MainFrameShell, MissingPicturesLeaveNoIcons) {
    AddPictures();
    engine_.payload.files.erase("AppIcon");
    // One missing task picture is enough to drop the whole set, so there is no partly filled list
    // to index into. Putting it back and calling LoadTaskIcons again restores the set without a
    // new window.
    engine_.payload.files.erase("icon_bad_finish");
    MainFrame* frame = Create();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->GetWindowIcon(), nullptr);
    EXPECT_EQ(frame->GetTaskIcons(), nullptr);
    EXPECT_EQ(frame->BuildTaskImageList(*wxWHITE, 16, 16), nullptr);
    EXPECT_NE(frame->GetPagePanel()->GetBackgroundColour(), wxColour(0x30, 0x20, 0x10));

    engine_.payload.files["icon_bad_finish"] = guitest::PngFileText(16, 16);
    frame->LoadTaskIcons();
    EXPECT_NE(frame->GetTaskIcons(), nullptr);
}

TEST_F(MainFrameShell, UninstallingReadsTheInstalledPictures) {
    // mkdtemp writes the folder's final name over the X characters, so this must be a writable
    // array and not a pointer to a literal.
    char folder[] = "/tmp/kavo_frame_icons_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string fileSet = "<FileSet Name=\"Program\">";
    // Writes one picture to disk and adds the matching file entry, whose alias is the name the
    // window looks up. The entries pile up in fileSet, so the description can only be put together
    // after the last call.
    const auto install = [&](const std::string& alias, const std::string& file, int size) {
        std::ofstream(std::string(folder) + "/" + file, std::ios::binary) << guitest::PngFileText(size, size);
        fileSet += "<FN Dest=\"" + std::string(folder) + "\" Alias=\"" + alias + "\">" + file + "</FN>";
    };
    install("AppIcon", "app.png", 24);
    for (const char* name : MainFrame::kTaskIconNames) install(name, std::string(name) + ".png", 12);
    const std::string description =
        "<OrvikGroupInstallation><ProductDesc><Fullname>Orvik Viewer</Fullname>"
        "</ProductDesc>" +
        fileSet + "</FileSet></OrvikGroupInstallation>";
    engine_.description().parse(description.c_str());
    AddPictures();  // the payload's differ in size and must not be read
    engine_.setUninstalling();
    MainFrame* frame = Create();
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(frame->GetWindowIcon(), nullptr);
    EXPECT_EQ(frame->GetWindowIcon()->GetWidth(), 24);
    ASSERT_NE(frame->GetTaskIcons(), nullptr);
    EXPECT_EQ(frame->GetTaskIcons()->images[4].GetSize(), wxSize(12, 12));

    std::filesystem::remove(std::string(folder) + "/icon_current.png");
    frame->LoadTaskIcons();
    EXPECT_EQ(frame->GetTaskIcons(), nullptr);
    std::filesystem::remove_all(folder);
}

TEST_F(MainFrameShell, ClosedWindowUnbindsTheOutputs) {
    MainFrame* frame = Create();
    ASSERT_NE(frame, nullptr);
    WxGUI::BoundTargets targets;
    targets.details =
        new wxTextCtrl(frame->GetPagePanel(), wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE);
    targets.overallGauge = new wxGauge(frame->GetPagePanel(), wxID_ANY, 100);
    gui_.BindTargets(targets);
    // Deleting the frame destroys its child windows too, the text control and the gauge among
    // them. The bound pointers must be cleared by then, and later output calls return 0 instead of
    // reaching a destroyed control.
    delete frame;
    EXPECT_EQ(gui_.GetMainFrame(), nullptr);
    EXPECT_EQ(gui_.GetBoundTargets().details, nullptr);
    EXPECT_EQ(gui_.GetBoundTargets().overallGauge, nullptr);
    EXPECT_EQ(gui_.AddDetailLine("after the window", 1), 0);
    EXPECT_EQ(gui_.SetProgress(40), 0);
    EXPECT_EQ(gui_.SetStatusText("after"), 0);
}

}  // namespace
}  // namespace main_frame_test
