/*
 * Exercises radio buttons and check boxes whose label is a static text of its own beside the
 * indicator, together with their native wxWidgets counterparts. The fixture builds a frame with
 * one panel, the tests put controls on that panel, and the frame's handlers log the ids of the
 * radio and check events that climb up to it. Layout, moving, hiding and tips are checked straight
 * on the objects. Click tests show the frame first, send real mouse input and then pump the event
 * loop, because input arrives later than the call that sends it. The two logs are the shared
 * state: they keep arrival order and duplicates, so an option that reports one click twice is
 * caught.
 */
#include <algorithm>

#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "tests/gui/window_harness.h"
#include "tests/support/suite_labels.h"
#include "ui/gui/labelled_controls.h"

namespace labelled_controls_test {
namespace {

// A page panel in a shown window, with the owner counting what reaches it.
class LabelledControls : public guitest::FrameWindowTest {
protected:
    // The handlers are bound before a test creates its controls, so no event of theirs is missed.
    // A fatal failure in the base SetUp only leaves that function, hence the check before anything
    // is built on it.
    void SetUp() override {
        guitest::FrameWindowTest::SetUp();
        if (HasFatalFailure()) return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "options", wxPoint(80, 80), wxDefaultSize);
        panel_ = new wxPanel(frame_);
        frame_->SetClientSize(400, 200);
        frame_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& event) { radioEvents_.push_back(event.GetId()); });
        frame_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { checkEvents_.push_back(event.GetId()); });
    }
    // Measures with the panel's font, so the layout expectations hold only while the labels are
    // drawn in that same font.
    wxSize TextExtent(const wxString& text) const {
        wxClientDC dc(panel_);
        dc.SetFont(panel_->GetFont());
        return dc.GetTextExtent(text);
    }
    // Only frame_ and the controls' own events count: the click itself goes
    // to the text, which forwards it.
    void ClickOn(wxWindow* window) {
        // Aims at the middle of the window. The call returns before the event has been handled, so
        // callers pump until the log changes.
        const wxSize size = window->GetSize();
        simulator_->MouseMove(window->ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
        simulator_->MouseClick();
    }

    wxPanel* panel_ = nullptr;
    // Ids in order of arrival. A click reported twice leaves two entries, which is why the tests
    // compare the whole list or its size.
    std::vector<int> radioEvents_;
    std::vector<int> checkEvents_;
};

KAVO_SUITE_LABEL(LabelledControls, display);

TEST_F(LabelledControls, DefaultSizeHoldsIndicatorTextAndMargins) {
    const wxString label = "Install the examples";
    // The text is measured apart from the controls, so the expected sizes don't come from the code
    // under test.
    const wxSize text = TextExtent(label);
    auto* radio = new wxCustomRadioButton(frame_, panel_, 201, label, wxPoint(10, 20), wxDefaultSize, wxRB_GROUP,
                                          wxColour(200, 0, 0));
    auto* check = new wxCustomCheckBox(frame_, panel_, 202, label, wxPoint(10, 60), wxDefaultSize, 0, wxColour());
    for (auto [control, indicator, textControl] :
         {std::tuple<wxWindow*, wxSize, wxStaticText*>{radio, radio->GetIndicatorSize(), radio->GetText()},
          {check, check->GetIndicatorSize(), check->GetText()}}) {
        EXPECT_GE(indicator.x, 10);
        EXPECT_GE(indicator.y, 10);
        // Six pixels go to the margins in width and four in height. With an indicator of 16 by 16
        // and a text of 120 by 17 the control is 142 wide (16 + 120 + 6) and 21 high, the larger
        // of 16 and 17 + 4.
        EXPECT_EQ(control->GetSize(), wxSize(indicator.x + text.x + 6, std::max(indicator.y, text.y + 4)));
        // The text is centred on the taller of indicator and control. In the same example that is
        // the larger of (16 - 17) / 2 = 0 and (21 - 17) / 2 = 2, so a control at (10, 20) has its
        // text at (29, 22).
        const int textY = std::max((indicator.y - text.y) / 2, (control->GetSize().y - text.y) / 2);
        EXPECT_EQ(textControl->GetPosition(), control->GetPosition() + wxPoint(3 + indicator.x, textY));
        // The text is a sibling of the control, not its child. Both positions are therefore in the
        // panel's coordinates, and the toolkit alone would not move, hide or destroy the text with
        // the control.
        EXPECT_EQ(textControl->GetParent(), panel_);
        EXPECT_EQ(textControl->GetId(), control->GetId());
        EXPECT_EQ(textControl->GetLabel(), label);
    }
    EXPECT_EQ(radio->GetText()->GetForegroundColour(), wxColour(200, 0, 0));

    // A given size is kept as given.
    auto* sized = new wxCustomCheckBox(frame_, panel_, 203, "x", wxPoint(10, 100), wxSize(150, 40), 0, wxColour());
    EXPECT_EQ(sized->GetSize(), wxSize(150, 40));
}

TEST_F(LabelledControls, TextMovesShowsEnablesAndGoesWithTheControl) {
    auto* check =
        new wxCustomCheckBox(frame_, panel_, 201, "Desktop icon", wxPoint(10, 10), wxDefaultSize, 0, wxColour());
    wxStaticText* text = check->GetText();
    // Taken before the first move; the text must keep this distance through both changes of
    // position below.
    const wxPoint offset = text->GetPosition() - check->GetPosition();
    const wxSize size = check->GetSize();
    check->Move(50, 70);
    EXPECT_EQ(check->GetPosition(), wxPoint(50, 70));
    EXPECT_EQ(text->GetPosition(), wxPoint(50, 70) + offset);
    EXPECT_EQ(check->GetSize(), size);
    // Resizing keeps the text's offset from creation: at a height of 50 the text is not centred
    // anew.
    check->SetSize(60, 80, 300, 50);
    EXPECT_EQ(check->GetSize(), wxSize(300, 50));
    EXPECT_EQ(text->GetPosition(), wxPoint(60, 80) + offset);

    // Show tells whether the state changed, so hiding a second time returns false, while the text
    // follows in both directions.
    EXPECT_TRUE(check->Show(false));
    EXPECT_FALSE(text->IsShown());
    EXPECT_FALSE(check->Show(false));
    check->Show();
    EXPECT_TRUE(text->IsShown());
    check->Enable(false);
    EXPECT_FALSE(text->IsEnabled());
    check->Enable();
    EXPECT_TRUE(text->IsEnabled());

    // One Destroy has to take two children off the panel, the control and its text; a text left
    // behind would make the difference 1.
    const size_t children = panel_->GetChildren().size();
    check->Destroy();
    EXPECT_EQ(panel_->GetChildren().size(), children - 2);

    // A text destroyed first leaves the control without one.
    auto* radio =
        new wxCustomRadioButton(frame_, panel_, 202, "Typical", wxPoint(10, 10), wxDefaultSize, 0, wxColour());
    radio->GetText()->Destroy();
    EXPECT_EQ(radio->GetText(), nullptr);
    // These calls concern the text as well while there is one. With the text gone they have to do
    // without it instead of following a dangling pointer.
    radio->Move(20, 20);
    radio->SetTip("tip");
    radio->Destroy();
}

TEST_F(LabelledControls, TipsReachControlAndText) {
    auto* radio = new wxCustomRadioButton(frame_, panel_, 201, "a", wxPoint(10, 10), wxDefaultSize, 0, wxColour());
    auto* check = new wxCustomCheckBox(frame_, panel_, 202, "b", wxPoint(10, 50), wxDefaultSize, 0, wxColour());
    // The pointer over the label is over another window than the control, so a tip set on the
    // control alone would not show there.
    radio->SetTip("radio tip");
    check->SetTip("check tip");
    EXPECT_EQ(radio->GetToolTipText(), "radio tip");
    EXPECT_EQ(radio->GetText()->GetToolTipText(), "radio tip");
    EXPECT_EQ(check->GetToolTipText(), "check tip");
    EXPECT_EQ(check->GetText()->GetToolTipText(), "check tip");
}

TEST_F(LabelledControls, ClickOnTheTextReachesTheOwnerOnce) {
    // wxRB_GROUP starts a group and the next radio button, without the flag, joins it. That is why
    // the first is selected from the start and loses its value when the second is clicked.
    auto* typical = new wxCustomRadioButton(frame_, panel_, 201, "Typical installation", wxPoint(10, 10), wxDefaultSize,
                                            wxRB_GROUP, wxColour());
    auto* custom = new wxCustomRadioButton(frame_, panel_, 202, "Custom installation", wxPoint(10, 50), wxDefaultSize,
                                           0, wxColour());
    auto* icons =
        new wxCustomCheckBox(frame_, panel_, 203, "Desktop icons", wxPoint(10, 90), wxDefaultSize, 0, wxColour());
    ASSERT_NO_FATAL_FAILURE(ShowFrame());
    ASSERT_TRUE(typical->GetValue());

    ClickOn(custom->GetText());
    ASSERT_TRUE(guitest::PumpUntil([this] { return !radioEvents_.empty(); }));
    // Pumping once more after the first event gives a duplicate the time to arrive; without it the
    // comparison could pass too early.
    guitest::PumpPending();
    EXPECT_EQ(radioEvents_, std::vector<int>{202});
    EXPECT_TRUE(custom->GetValue());
    EXPECT_FALSE(typical->GetValue());

    ClickOn(icons->GetText());
    ASSERT_TRUE(guitest::PumpUntil([this] { return !checkEvents_.empty(); }));
    guitest::PumpPending();
    EXPECT_EQ(checkEvents_, std::vector<int>{203});
    EXPECT_TRUE(icons->GetValue());
    ClickOn(icons->GetText());
    // The log is not cleared between the clicks, so the second click on the box shows as a size of
    // 2 and turns the value back off.
    ASSERT_TRUE(guitest::PumpUntil([this] { return checkEvents_.size() == 2; }));
    EXPECT_FALSE(icons->GetValue());
    EXPECT_EQ(radioEvents_.size(), 1u);
}

}  // namespace
}  // namespace labelled_controls_test

namespace labelled_controls_test {
namespace {

// A disabled option, themed or native, clicked where a user would.
struct DisabledClick {
    const char* name;
    // True for the control with a separate text and colours, false for the plain toolkit control.
    bool themed;
    bool radio;
    // Whether the click goes to the label instead of the indicator.
    bool onText;
};

TEST_F(LabelledControls, DisabledOptionIgnoresClicksAndLooksInactive) {
    const wxColour textColour(200, 0, 0);
    const wxColour inactive(0x90, 0x90, 0x90);
    // A click on it shows that the clicks before it were handled.
    auto* sentinel = new wxCheckBox(panel_, 299, "sentinel", wxPoint(250, 10));
    ASSERT_NO_FATAL_FAILURE(ShowFrame());

    // The eight rows are the combinations of the three flags: themed or native, radio or check,
    // text or box.
    const DisabledClick cases[] = {
        {"themed radio, box", true, true, false},   {"themed radio, text", true, true, true},
        {"themed check, box", true, false, false},  {"themed check, text", true, false, true},
        {"native radio, box", false, true, false},  {"native radio, text", false, true, true},
        {"native check, box", false, false, false}, {"native check, text", false, false, true},
    };
    for (const DisabledClick& row : cases) {
        SCOPED_TRACE(row.name);
        radioEvents_.clear();
        checkEvents_.clear();
        const wxPoint at(10, 50);
        const wxString label = "Repair the earlier installation";
        wxRadioButton* chosen = nullptr;
        wxWindow* target = nullptr;
        wxStaticText* text = nullptr;
        // The target joins the group this button starts. With "Keep" selected the target begins
        // unselected, and a click that got through would show as a moved selection.
        if (row.radio) {
            chosen = new wxRadioButton(panel_, 200, "Keep", wxPoint(10, 10), wxDefaultSize, wxRB_GROUP);
            chosen->SetValue(true);
        }
        if (row.themed && row.radio) {
            auto* radio = new wxCustomRadioButton(frame_, panel_, 201, label, at, wxDefaultSize, 0, textColour);
            radio->SetInactiveColour(inactive);
            target = radio;
            text = radio->GetText();
        } else if (row.themed) {
            auto* check = new wxCustomCheckBox(frame_, panel_, 201, label, at, wxDefaultSize, 0, textColour);
            check->SetInactiveColour(inactive);
            target = check;
            text = check->GetText();
        } else if (row.radio) {
            target = new wxRadioButton(panel_, 201, label, at);
        } else {
            target = new wxCheckBox(panel_, 201, label, at);
        }
        // The casts fit because row.radio also decided above which kind of control target points
        // to.
        const auto value = [&] {
            if (row.radio) return static_cast<wxRadioButton*>(target)->GetValue();
            return static_cast<wxCheckBox*>(target)->GetValue();
        };
        const auto& events = row.radio ? radioEvents_ : checkEvents_;
        target->Disable();
        if (text) {
            EXPECT_EQ(text->GetForegroundColour(), inactive);
        }

        // The box is the native part's left end; the text is its own
        // window when themed, the native part's right end when not.
        const wxSize size = target->GetSize();
        // Six pixels in from the left edge at half height lies on the indicator.
        wxPoint click = target->ClientToScreen(wxPoint(6, size.y / 2));
        if (row.onText)
            click = text ? text->ClientToScreen(wxPoint(text->GetSize().x / 2, text->GetSize().y / 2))
                         : target->ClientToScreen(wxPoint(size.x - 10, size.y / 2));
        simulator_->MouseMove(click);
        simulator_->MouseClick();
        simulator_->MouseMove(sentinel->ClientToScreen(wxPoint(6, sentinel->GetSize().y / 2)));
        simulator_->MouseClick();
        // Input is handled in the order it was sent, so the sentinel's event proves that the click
        // on the disabled option is over. The count is by id because check rows log 201 and 299 in
        // the same list.
        ASSERT_TRUE(guitest::PumpUntil([&] { return std::count(checkEvents_.begin(), checkEvents_.end(), 299) == 1; }));
        guitest::PumpPending();
        EXPECT_EQ(std::count(events.begin(), events.end(), 201), 0);
        EXPECT_FALSE(value());
        if (chosen) {
            EXPECT_TRUE(chosen->GetValue());
        }

        // The same click on the enabled option counts, so the one above
        // reached the option.
        target->Enable();
        if (text) {
            EXPECT_EQ(text->GetForegroundColour(), textColour);
        }
        // The point worked out while the option was disabled is still right, since enabling does
        // not move it.
        simulator_->MouseMove(click);
        simulator_->MouseClick();
        ASSERT_TRUE(guitest::PumpUntil([&] { return std::count(events.begin(), events.end(), 201) >= 1; }));
        guitest::PumpPending();
        EXPECT_EQ(std::count(events.begin(), events.end(), 201), 1);
        EXPECT_TRUE(value());

        // The next row creates controls with the same ids in the same place, so this row's must be
        // gone first.
        target->Destroy();
        if (chosen) chosen->Destroy();
        guitest::PumpPending();
    }
}

// Without a colour of its own the disabled text takes the system's grey.
TEST_F(LabelledControls, DisabledTextDefaultsToSystemGrey) {
    // An invalid wxColour stands for "none given", and SetInactiveColour is not called, so the
    // fallback is what shows.
    auto* check = new wxCustomCheckBox(frame_, panel_, 201, "a", wxPoint(10, 10), wxDefaultSize, 0, wxColour());
    check->Disable();
    EXPECT_EQ(check->GetText()->GetForegroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
}

}  // namespace
}  // namespace labelled_controls_test
