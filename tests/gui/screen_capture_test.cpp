/*
 * Takes two screenshots of one window, changing its colour in between, and checks that each
 * picture has the colour of its moment. The fixture points KAVO_SCREENSHOT_DIR to a scratch
 * folder, where SaveScreenshot puts its files and MiddleOf reads them.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <wx/panel.h>

#include "tests/gui/window_harness.h"
#include "tests/support/suite_labels.h"

namespace screen_capture_test {
namespace {

// Screenshots show what the window shows when they are taken, also when
// the same window changed since the last one.
class ScreenCapture : public guitest::FrameWindowTest {
protected:
    void SetUp() override {
        guitest::FrameWindowTest::SetUp();
        // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer
        // to a literal.
        char scratch[] = "/tmp/kavo_shots_XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        folder_ = scratch;
        const char* earlier = getenv("KAVO_SCREENSHOT_DIR");
        // The value is copied before setenv, which may make the pointer from getenv invalid.
        if (earlier) earlierFolder_ = earlier;
        // An empty variable and an unset one differ, and TearDown restores either as it was.
        hadFolder_ = earlier != nullptr;
        setenv("KAVO_SCREENSHOT_DIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        if (hadFolder_)
            setenv("KAVO_SCREENSHOT_DIR", earlierFolder_.c_str(), 1);
        else
            unsetenv("KAVO_SCREENSHOT_DIR");
        std::filesystem::remove_all(folder_);
        guitest::FrameWindowTest::TearDown();
    }
    // The colour in the middle of a written picture, as "rgb(r, g, b)".
    std::string MiddleOf(const std::string& name) const {
        wxImage shot;
        if (!shot.LoadFile((folder_ / (name + ".png")).string(), wxBITMAP_TYPE_PNG)) return "no picture";
        const int x = shot.GetWidth() / 2;
        const int y = shot.GetHeight() / 2;
        const wxColour middle(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
        return middle.GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
    }

    std::filesystem::path folder_;
    std::string earlierFolder_;
    bool hadFolder_ = false;
};

KAVO_SUITE_LABEL(ScreenCapture, display);

TEST_F(ScreenCapture, EachPictureShowsTheWindowAsItIsNow) {
    frame_ = new wxFrame(nullptr, wxID_ANY, "Capture", wxPoint(60, 60), wxDefaultSize);
    auto* page = new wxPanel(frame_);
    frame_->SetClientSize(120, 80);
    page->SetBackgroundColour(wxColour(200, 30, 30));
    ASSERT_NO_FATAL_FAILURE(ShowFrame());
    ASSERT_TRUE(guitest::SaveScreenshot(*frame_, "first"));
    page->SetBackgroundColour(wxColour(30, 30, 200));
    // The test itself runs no events after the change, so the repaint has to happen within
    // SaveScreenshot.
    ASSERT_TRUE(guitest::SaveScreenshot(*frame_, "second"));
    EXPECT_EQ(MiddleOf("first"), "rgb(200, 30, 30)");
    EXPECT_EQ(MiddleOf("second"), "rgb(30, 30, 200)");
}

}  // namespace
}  // namespace screen_capture_test
