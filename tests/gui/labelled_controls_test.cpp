#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/panel.h>

#include "tests/gui/window_harness.h"
#include "tests/support/suite_labels.h"
#include "ui/gui/labelled_controls.h"

namespace {

// A page panel in a shown window, with the owner counting what reaches it.
class LabelledControls : public guitest::FrameWindowTest {
protected:
    void SetUp() override
    {
        guitest::FrameWindowTest::SetUp();
        if (HasFatalFailure())
            return;
        frame_ = new wxFrame(nullptr, wxID_ANY, "options", wxPoint(80, 80), wxDefaultSize);
        panel_ = new wxPanel(frame_);
        frame_->SetClientSize(400, 200);
        frame_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent& event) { radioEvents_.push_back(event.GetId()); });
        frame_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { checkEvents_.push_back(event.GetId()); });
    }
    wxSize TextExtent(const wxString& text) const
    {
        wxClientDC dc(panel_);
        dc.SetFont(panel_->GetFont());
        return dc.GetTextExtent(text);
    }
    // Only frame_ and the controls' own events count: the click itself goes
    // to the text, which forwards it.
    void ClickOn(wxWindow* window)
    {
        const wxSize size = window->GetSize();
        simulator_->MouseMove(window->ClientToScreen(wxPoint(size.x / 2, size.y / 2)));
        simulator_->MouseClick();
    }

    wxPanel* panel_ = nullptr;
    std::vector<int> radioEvents_;
    std::vector<int> checkEvents_;
};

KAVO_SUITE_LABEL(LabelledControls, display);

TEST_F(LabelledControls, DefaultSizeHoldsIndicatorTextAndMargins)
{
    const wxString label = "Install the examples";
    const wxSize text = TextExtent(label);
    auto* radio = new wxCustomRadioButton(frame_, panel_, 201, label, wxPoint(10, 20), wxDefaultSize, wxRB_GROUP,
                                          wxColour(200, 0, 0));
    auto* check = new wxCustomCheckBox(frame_, panel_, 202, label, wxPoint(10, 60), wxDefaultSize, 0, wxColour());
    for (auto [control, indicator, textControl] :
         {std::tuple<wxWindow*, wxSize, wxStaticText*>{radio, radio->GetIndicatorSize(), radio->GetText()},
          {check, check->GetIndicatorSize(), check->GetText()}}) {
        EXPECT_GE(indicator.x, 10);
        EXPECT_GE(indicator.y, 10);
        EXPECT_EQ(control->GetSize(), wxSize(indicator.x + text.x + 6, std::max(indicator.y, text.y + 4)));
        const int textY = std::max((indicator.y - text.y) / 2, (control->GetSize().y - text.y) / 2);
        EXPECT_EQ(textControl->GetPosition(), control->GetPosition() + wxPoint(3 + indicator.x, textY));
        EXPECT_EQ(textControl->GetParent(), panel_);
        EXPECT_EQ(textControl->GetId(), control->GetId());
        EXPECT_EQ(textControl->GetLabel(), label);
    }
    EXPECT_EQ(radio->GetText()->GetForegroundColour(), wxColour(200, 0, 0));

    // A given size is kept as given.
    auto* sized = new wxCustomCheckBox(frame_, panel_, 203, "x", wxPoint(10, 100), wxSize(150, 40), 0, wxColour());
    EXPECT_EQ(sized->GetSize(), wxSize(150, 40));
}

TEST_F(LabelledControls, TextMovesShowsEnablesAndGoesWithTheControl)
{
    auto* check = new wxCustomCheckBox(frame_, panel_, 201, "Desktop icon", wxPoint(10, 10), wxDefaultSize, 0,
                                       wxColour());
    wxStaticText* text = check->GetText();
    const wxPoint offset = text->GetPosition() - check->GetPosition();
    const wxSize size = check->GetSize();
    check->Move(50, 70);
    EXPECT_EQ(check->GetPosition(), wxPoint(50, 70));
    EXPECT_EQ(text->GetPosition(), wxPoint(50, 70) + offset);
    EXPECT_EQ(check->GetSize(), size);
    check->SetSize(60, 80, 300, 50);
    EXPECT_EQ(check->GetSize(), wxSize(300, 50));
    EXPECT_EQ(text->GetPosition(), wxPoint(60, 80) + offset);

    EXPECT_TRUE(check->Show(false));
    EXPECT_FALSE(text->IsShown());
    EXPECT_FALSE(check->Show(false));
    check->Show();
    EXPECT_TRUE(text->IsShown());
    check->Enable(false);
    EXPECT_FALSE(text->IsEnabled());
    check->Enable();
    EXPECT_TRUE(text->IsEnabled());

    const size_t children = panel_->GetChildren().size();
    check->Destroy();
    EXPECT_EQ(panel_->GetChildren().size(), children - 2);

    // A text destroyed first leaves the control without one.
    auto* radio = new wxCustomRadioButton(frame_, panel_, 202, "Typical", wxPoint(10, 10), wxDefaultSize, 0,
                                          wxColour());
    radio->GetText()->Destroy();
    EXPECT_EQ(radio->GetText(), nullptr);
    radio->Move(20, 20);
    radio->SetTip("tip");
    radio->Destroy();
}

TEST_F(LabelledControls, TipsReachControlAndText)
{
    auto* radio = new wxCustomRadioButton(frame_, panel_, 201, "a", wxPoint(10, 10), wxDefaultSize, 0, wxColour());
    auto* check = new wxCustomCheckBox(frame_, panel_, 202, "b", wxPoint(10, 50), wxDefaultSize, 0, wxColour());
    radio->SetTip("radio tip");
    check->SetTip("check tip");
    EXPECT_EQ(radio->GetToolTipText(), "radio tip");
    EXPECT_EQ(radio->GetText()->GetToolTipText(), "radio tip");
    EXPECT_EQ(check->GetToolTipText(), "check tip");
    EXPECT_EQ(check->GetText()->GetToolTipText(), "check tip");
}

TEST_F(LabelledControls, ClickOnTheTextReachesTheOwnerOnce)
{
    auto* typical = new wxCustomRadioButton(frame_, panel_, 201, "Typical installation", wxPoint(10, 10),
                                            wxDefaultSize, wxRB_GROUP, wxColour());
    auto* custom = new wxCustomRadioButton(frame_, panel_, 202, "Custom installation", wxPoint(10, 50),
                                           wxDefaultSize, 0, wxColour());
    auto* icons = new wxCustomCheckBox(frame_, panel_, 203, "Desktop icons", wxPoint(10, 90), wxDefaultSize, 0,
                                       wxColour());
    ASSERT_NO_FATAL_FAILURE(ShowFrame());
    ASSERT_TRUE(typical->GetValue());

    ClickOn(custom->GetText());
    ASSERT_TRUE(guitest::PumpUntil([this] { return !radioEvents_.empty(); }));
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
    ASSERT_TRUE(guitest::PumpUntil([this] { return checkEvents_.size() == 2; }));
    EXPECT_FALSE(icons->GetValue());
    EXPECT_EQ(radioEvents_.size(), 1u);
}

}  // namespace
