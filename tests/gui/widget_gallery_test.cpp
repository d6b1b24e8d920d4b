/*
 * Builds one frame with buttons in each look, a link, radio buttons, a check box and progress
 * bars, then shows it and saves a picture. The widgets are collected in one list so that the test
 * can wait until all of them are on the screen. The test checks only that they get there; how they
 * look is left to whoever views the picture.
 */
#include <wx/frame.h>
#include <wx/panel.h>

#include "tests/gui/window_harness.h"
#include "tests/support/suite_labels.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/labelled_controls.h"

namespace widget_gallery_test {
namespace {

// One themed page holding every kind of own widget, shown on the display
// and photographed for people to look at.
class WidgetGallery : public guitest::FrameWindowTest {};

KAVO_SUITE_LABEL(WidgetGallery, display);

TEST_F(WidgetGallery, EveryWidgetKindOnOnePage) {
    frame_ = new wxFrame(nullptr, wxID_ANY, "Widget gallery", wxPoint(40, 40), wxDefaultSize);
    auto* page = new wxPanel(frame_);
    page->SetBackgroundColour(wxColour(32, 40, 56));
    page->SetForegroundColour(wxColour(235, 235, 235));
    frame_->SetClientSize(560, 330);

    const int active[] = {0x00E0A040, 0x00FFFFFF};  // 0x00BBGGRR
    const int disabledText = 0x00707070;
    struct Look {
        const char* label;
        bool focused;
        bool hovered;
        bool pressed;
        bool enabled;
    };
    const Look looks[] = {{"&Next", false, false, false, true},
                          {"Focused", true, false, false, true},
                          {"Hovered", false, true, false, true},
                          {"Pressed", true, false, true, true},
                          {"Disabled", false, false, false, false}};
    std::vector<wxWindow*> widgets;
    int x = 10;
    int id = 100;
    // The probe sets the states directly, since no real focus or mouse event happens here. Each
    // button is 100 wide with a step of 108, so the fifth starts at 442 and ends at 542, inside
    // the client width of 560.
    for (const Look& look : looks) {
        auto* button = new guitest::ButtonLookProbe<wxDialogButton>(
            page, id++, look.label, wxPoint(x, 10), wxSize(100, 32), disabledText, active, wxTAB_TRAVERSAL);
        button->SetBackgroundColour(wxColour(60, 70, 90));
        button->SetForegroundColour(*wxWHITE);
        button->SetStates(look.focused, look.hovered, look.pressed);
        button->Enable(look.enabled);
        widgets.push_back(button);
        x += 108;
    }
    auto* link = new guitest::ButtonLookProbe<wxLinkStyledButton>(
        page, id++, "Read the licence online", wxPoint(10, 56), wxSize(200, 24), disabledText, active, wxTAB_TRAVERSAL);
    link->SetForegroundColour(wxColour(120, 180, 255));
    widgets.push_back(link);

    const wxColour text(235, 235, 235);
    // wxRB_GROUP starts a group at this button, and the next one passes no such flag and so
    // belongs to it.
    auto* typical = new wxCustomRadioButton(frame_, page, 200, "Typical installation", wxPoint(10, 96), wxDefaultSize,
                                            wxRB_GROUP, text);
    auto* custom =
        new wxCustomRadioButton(frame_, page, 201, "Custom installation", wxPoint(10, 126), wxDefaultSize, 0, text);
    auto* icons =
        new wxCustomCheckBox(frame_, page, 202, "Create desktop icons", wxPoint(10, 156), wxDefaultSize, 0, text);
    custom->SetValue(true);
    icons->SetValue(true);
    widgets.insert(widgets.end(), {typical, custom, icons});

    int y = 200;
    // With a range of 100 these are an empty, a half and a full bar. They start at 200, 240 and
    // 280, and the last ends at 304, within the height of 330.
    for (const unsigned value : {0u, 50u, 100u}) {
        auto* bar = new wxCustomProgressBar(page, wxID_ANY, 100, wxPoint(10, y), wxSize(400, 24), 0, 4);
        bar->SetBackgroundColour(wxColour(20, 24, 32));
        bar->SetForegroundColour(wxColour(64, 160, 224));
        bar->SetValue(value);
        widgets.push_back(bar);
        y += 40;
    }

    // A failed ASSERT inside ShowFrame leaves only that function, so the failure has to be passed
    // on here to end the test.
    ASSERT_NO_FATAL_FAILURE(ShowFrame());
    ASSERT_TRUE(guitest::PumpUntil(
        [&] { return std::all_of(widgets.begin(), widgets.end(), [](wxWindow* w) { return w->IsShownOnScreen(); }); }));
    frame_->Update();
    guitest::PumpPending();
    // The result is ignored, since no picture is written unless a folder is set.
    guitest::SaveScreenshot(*frame_, "widget_gallery");
}

}  // namespace
}  // namespace widget_gallery_test
