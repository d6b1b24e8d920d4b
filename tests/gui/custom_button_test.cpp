/*
 * Checks custom-drawn buttons at three levels: how a label is split around its mnemonic, what
 * pixels each state produces, and how real keys and mouse actions turn into clicks and focus
 * changes. The drawing tests set the states by hand and read the resulting image, so their frame
 * is not shown. The input tests show a window and drive it with a simulator; since its events
 * arrive later, they wait for the visible effect of a step before taking the next. AltDown is
 * shared by all buttons, so a test that turns it on must leave it off.
 */
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "tests/gui/window_harness.h"
#include "tests/support/suite_labels.h"
#include "ui/gui/custom_button.h"

namespace custom_button_test {
namespace {

// The low byte is red: this value is red 0x80, green 0x40, blue 0x20. It differs from the button
// face and from black, so a matching pixel can only come from the active look.
constexpr int kButtonActive = 0x00204080;      // 0x00BBGGRR
constexpr int kButtonActiveText = 0x0000C000;  // green
constexpr int kButtonDisabledText = 0x00808080;

TEST(CustomButtonLabel, SplitsAtTheFirstAmpersand) {
    struct Case {
        const char* label;
        bool hasMnemonic;
        const char* shown;
        const char* before;
        const char* mnemonic;
        const char* after;
    };
    // The first ampersand marks the next character, even when that is another ampersand: "a&&b"
    // has "&" as its mnemonic. Only in the rest does a doubled ampersand become a single one, as
    // in "e && go" shown as "e & go" by the usual rule, though here SplitLabel keeps both. A
    // trailing ampersand counts as a mnemonic with an empty letter.
    const Case cases[] = {
        {"&Next", true, "Next", "", "N", "ext"},
        {"a&&b", true, "a&b", "a", "&", "b"},
        {"x&", true, "x", "x", "", ""},
        {"Back", false, "Back", "", "", ""},
        {"Sa&ve && go", true, "Save && go", "Sa", "v", "e && go"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const wxCustomButton::LabelParts parts = wxCustomButton::SplitLabel(c.label);
        EXPECT_EQ(parts.hasMnemonic, c.hasMnemonic);
        EXPECT_EQ(parts.shown, c.shown);
        EXPECT_EQ(parts.before, c.before);
        EXPECT_EQ(parts.mnemonic, c.mnemonic);
        EXPECT_EQ(parts.after, c.after);
    }
}

wxColour PixelAt(const wxImage& image, int x, int y) {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Only exact matches count. Smoothed letter edges are blends of two colours, so text is found
// through its solid inner pixels.
bool HoldsColour(const wxImage& image, const wxColour& colour) {
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            if (PixelAt(image, x, y) == colour) return true;
    return false;
}

// Pixels of the colour from the left edge inward along the middle row.
int BorderWidth(const wxImage& image, const wxColour& colour) {
    // The middle row avoids the top and bottom borders. A result of 0 means no border, and a
    // button filled with the colour would give its full width.
    const int y = image.GetHeight() / 2;
    int width = 0;
    while (width < image.GetWidth() && PixelAt(image, width, y) == colour) ++width;
    return width;
}

class CustomButtonLooks : public guitest::FrameWindowTest {
protected:
    void SetUp() override {
        guitest::FrameWindowTest::SetUp();
        // A fatal failure inside the base SetUp only returns from that function, so it has to be
        // checked here before any window is created.
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "looks");
        panel_ = new wxPanel(frame_);
        panel_->SetBackgroundColour(wxColour(230, 230, 230));
        panel_->SetForegroundColour(*wxBLACK);
    }
    template <typename Look>
    guitest::ButtonLookProbe<Look>* Make(const char* label) {
        const int active[] = {kButtonActive, kButtonActiveText};
        // The panel, as parent, owns the button and deletes it with itself; callers must not
        // delete the pointer.
        auto* button = new guitest::ButtonLookProbe<Look>(panel_, 100, label, wxPoint(0, 0), wxSize(120, 40),
                                                          kButtonDisabledText, active, wxTAB_TRAVERSAL);
        button->SetBackgroundColour(wxColour(230, 230, 230));
        button->SetForegroundColour(*wxBLACK);
        return button;
    }

    wxPanel* panel_ = nullptr;
};

// The cast selects the wxColour constructor that reads a number as 0x00BBGGRR, the same order as
// the constants above.
const wxColour kActive(static_cast<unsigned long>(kButtonActive));
const wxColour kActiveText(static_cast<unsigned long>(kButtonActiveText));
const wxColour kDisabledText(static_cast<unsigned long>(kButtonDisabledText));
const wxColour kButtonFace(230, 230, 230);

TEST_F(CustomButtonLooks, DialogButtonBorderFillAndTextFollowTheStates) {
    auto* button = Make<wxDialogButton>("HHHH");
    // The first flag is focus and the second hover; the third widens the focus border from 3 to 5
    // pixels, as the checks below show.
    button->SetStates(false, false, false);
    wxImage plain = button->Drawn();
    EXPECT_EQ(BorderWidth(plain, kActive), 0);
    // Column 60 is the middle of the 120-pixel width, and row 3 is the first one below a 3-pixel
    // border, so this pixel shows the fill.
    EXPECT_EQ(PixelAt(plain, 60, 3), kButtonFace);
    EXPECT_TRUE(HoldsColour(plain, *wxBLACK));

    button->SetStates(true, false, false);
    EXPECT_EQ(BorderWidth(button->Drawn(), kActive), 3);
    button->SetStates(true, false, true);
    EXPECT_EQ(BorderWidth(button->Drawn(), kActive), 5);

    button->SetStates(false, true, false);
    const wxImage hovered = button->Drawn();
    // Hovering fills the whole face with the active colour, and the text must change with it: no
    // black may remain.
    EXPECT_EQ(PixelAt(hovered, 60, 3), kActive);
    EXPECT_TRUE(HoldsColour(hovered, kActiveText));
    EXPECT_FALSE(HoldsColour(hovered, *wxBLACK));

    // Focus and hover stay set on purpose: being disabled has to override both, dropping the
    // border and the fill and using the disabled text colour.
    button->SetStates(true, true, false);
    button->Enable(false);
    const wxImage disabled = button->Drawn();
    EXPECT_EQ(BorderWidth(disabled, kActive), 0);
    EXPECT_EQ(PixelAt(disabled, 60, 3), kButtonFace);
    EXPECT_TRUE(HoldsColour(disabled, kDisabledText));
    EXPECT_FALSE(HoldsColour(disabled, kActiveText));
}

TEST_F(CustomButtonLooks, LinkButtonChangesColourOnFocusNotOnHover) {
    auto* button = Make<wxLinkStyledButton>("HHHH");
    // A link button has no active fill or border, so hovering leaves it as it was. Focus changes
    // the text colour alone, and the corner keeps the panel's background.
    button->SetStates(false, true, false);
    const wxImage hovered = button->Drawn();
    EXPECT_TRUE(HoldsColour(hovered, *wxBLACK));
    EXPECT_FALSE(HoldsColour(hovered, kActiveText));
    EXPECT_FALSE(HoldsColour(hovered, kActive));

    button->SetStates(true, false, false);
    const wxImage focused = button->Drawn();
    EXPECT_TRUE(HoldsColour(focused, kActiveText));
    EXPECT_FALSE(HoldsColour(focused, *wxBLACK));
    EXPECT_EQ(PixelAt(focused, 2, 2), panel_->GetBackgroundColour());
}

TEST_F(CustomButtonLooks, MnemonicIsUnderlinedOnlyWhileAltIsDown) {
    auto* withMnemonic = Make<wxDialogButton>("&Next");
    auto* without = Make<wxDialogButton>("Next");
    wxCustomButton::AltDown = false;
    const wxImage plain = withMnemonic->Drawn();
    EXPECT_TRUE(plain.IsOk());
    wxCustomButton::AltDown = true;
    const wxImage underlined = withMnemonic->Drawn();
    auto same = [](const wxImage& a, const wxImage& b) {
        // Compares three bytes per pixel over the size of a, so both images must have the same
        // size. The buttons from Make do, at 120 by 40.
        return memcmp(a.GetData(), b.GetData(), size_t(a.GetWidth()) * a.GetHeight() * 3) == 0;
    };
    EXPECT_FALSE(same(plain, underlined));
    // With Alt up, "&Next" must look exactly like "Next": the ampersand leaves neither a mark nor
    // a gap.
    EXPECT_TRUE(same(plain, without->Drawn()));
    // Shows that the underline goes away again and also resets the shared flag for the tests that
    // follow.
    wxCustomButton::AltDown = false;
    EXPECT_TRUE(same(plain, withMnemonic->Drawn()));
}

// Real keys and clicks on buttons in a shown window. The window must hold
// the keyboard focus, which belongs to the whole display.
class CustomButtonInput : public guitest::FrameWindowTest {
protected:
    void SetUp() override {
        guitest::FrameWindowTest::SetUp();
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "input", wxPoint(100, 100), wxDefaultSize);
        panel_ = new wxPanel(frame_, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
        const int active[] = {kButtonActive, kButtonActiveText};
        first_ = new wxDialogButton(panel_, 100, "&Next", wxPoint(10, 10), wxSize(100, 30), kButtonDisabledText, active,
                                    wxTAB_TRAVERSAL);
        second_ = new wxDialogButton(panel_, 101, "Back", wxPoint(120, 10), wxSize(100, 30), kButtonDisabledText,
                                     active, wxTAB_TRAVERSAL);
        panel_->Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { clicks_.push_back(event.GetId()); });
        // Key events, unlike button clicks, do not travel up to the parent by themselves. While a
        // button has the focus, an entry here means that the button passed the key on.
        panel_->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& event) { parentKeys_.push_back(event.GetKeyCode()); });
        frame_->SetClientSize(300, 120);
        ShowFrame();
    }
    // Without a window manager the display's keyboard focus follows the
    // pointer, so the pointer goes into the window first.
    void Focus(wxWindow* window) {
        // The buttons end at y 40, so this point lies on bare panel and does not make either of
        // them hovered.
        const wxPoint inside = panel_->ClientToScreen(wxPoint(150, 90));
        simulator_->MouseMove(inside);
        ASSERT_TRUE(guitest::PumpUntil([inside] { return wxGetMousePosition() == inside; }));
        frame_->Raise();
        window->SetFocus();
        // An assertion in a helper ends only the helper, which is why callers wrap Focus in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(guitest::PumpUntil([window] { return wxWindow::FindFocus() == window; }));
    }
    static wxPoint CentreOf(wxWindow* window) {
        return window->ClientToScreen(wxPoint(window->GetSize().x / 2, window->GetSize().y / 2));
    }

    wxPanel* panel_ = nullptr;
    wxDialogButton* first_ = nullptr;
    wxDialogButton* second_ = nullptr;
    std::vector<int> clicks_;
    std::vector<int> parentKeys_;
};

KAVO_SUITE_LABEL(CustomButtonInput, display);

TEST_F(CustomButtonInput, SpaceClicksEnterTravelsOnArrowsMoveTheFocus) {
    ASSERT_NO_FATAL_FAILURE(Focus(first_));
    EXPECT_TRUE(first_->IsFocused());

    simulator_->Char(WXK_SPACE);
    ASSERT_TRUE(guitest::PumpUntil([this] { return !clicks_.empty(); }));
    // The wait above ends at the first click; handling what is still queued lets a second,
    // unwanted one show up in the exact comparison.
    guitest::PumpPending();
    EXPECT_EQ(clicks_, std::vector<int>{100});

    // Enter is left to the parent and must not click, so the click count stays at 1 from the space
    // key.
    simulator_->Char(WXK_RETURN);
    ASSERT_TRUE(guitest::PumpUntil([this] { return !parentKeys_.empty(); }));
    EXPECT_EQ(parentKeys_, std::vector<int>{WXK_RETURN});
    EXPECT_EQ(clicks_.size(), 1u);

    // Right moves to the next button and Up to the previous one, so the focus ends where it began.
    simulator_->Char(WXK_RIGHT);
    ASSERT_TRUE(guitest::PumpUntil([this] { return wxWindow::FindFocus() == second_; }));
    EXPECT_TRUE(second_->IsFocused());
    EXPECT_FALSE(first_->IsFocused());
    simulator_->Char(WXK_UP);
    EXPECT_TRUE(guitest::PumpUntil([this] { return wxWindow::FindFocus() == first_; }));
}

TEST_F(CustomButtonInput, ReleaseOnTheButtonClicksWhereverThePressWas) {
    // Pressed on the button and released beside it: no click.
    simulator_->MouseMove(CentreOf(first_));
    // Each state is awaited before the next mouse action, so that the button has handled the steps
    // in order. The release beside it must still clear the pressed state.
    ASSERT_TRUE(guitest::PumpUntil([this] { return first_->IsHovered(); }));
    simulator_->MouseDown();
    ASSERT_TRUE(guitest::PumpUntil([this] { return first_->IsPressed(); }));
    simulator_->MouseMove(panel_->ClientToScreen(wxPoint(150, 90)));
    ASSERT_TRUE(guitest::PumpUntil([this] { return !first_->IsHovered(); }));
    simulator_->MouseUp();
    ASSERT_TRUE(guitest::PumpUntil([this] { return !first_->IsPressed(); }));
    // The absence of a click cannot be waited for, so everything pending is handled before the
    // list is checked.
    guitest::PumpPending();
    EXPECT_TRUE(clicks_.empty());

    // Pressed outside the window and released on the button: a click.
    simulator_->MouseMove(wxPoint(1200, 1000));
    simulator_->MouseDown();
    // second_ has seen no press at all, so the click reported for id 101 comes from the release
    // alone.
    simulator_->MouseMove(CentreOf(second_));
    ASSERT_TRUE(guitest::PumpUntil([this] { return second_->IsHovered(); }));
    simulator_->MouseUp();
    ASSERT_TRUE(guitest::PumpUntil([this] { return !clicks_.empty(); }));
    EXPECT_EQ(clicks_, std::vector<int>{101});
}

TEST_F(CustomButtonInput, AltKeyDownTurnsTheMnemonicsOn) {
    ASSERT_NO_FATAL_FAILURE(Focus(first_));
    EXPECT_FALSE(wxCustomButton::AltDown);
    // The flag is switched by key events that reach the button: one with Alt held turns it on, and
    // a plain key afterwards turns it off.
    simulator_->Char('x', wxMOD_ALT);
    ASSERT_TRUE(guitest::PumpUntil([] { return wxCustomButton::AltDown; }));
    simulator_->Char('x');
    EXPECT_TRUE(guitest::PumpUntil([] { return !wxCustomButton::AltDown; }));
}

}  // namespace
}  // namespace custom_button_test
