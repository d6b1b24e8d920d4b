/*
 * Gives the two labelled controls their constructors, tooltips and text clicks. CreateLabelled
 * builds indicator and text under one id, so a click on the text carries the id of the control,
 * and PostToOwner passes it on to the owner.
 */
#include "ui/gui/labelled_controls.h"

wxCustomRadioButton::wxCustomRadioButton(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                                         const wxPoint& position, const wxSize& size, long style,
                                         const wxColour& textColour) {
    CreateLabelled(owner, parent, id, label, position, size, style, textColour, "radioButton");
}

wxCustomRadioButton::~wxCustomRadioButton() = default;

void wxCustomRadioButton::SetTip(const wxString& tip) {
    if (text_) text_->SetToolTip(tip);
    SetToolTip(tip);
}

void wxCustomRadioButton::OnTextClick(wxMouseEvent& event) {
    if (!AcceptsTextClick()) return;
    // SetValue raises no event by itself, so the owner is told separately. It comes first because
    // PostToOwner reads the value to send.
    SetValue(true);
    PostToOwner(wxEVT_RADIOBUTTON, event.GetId());
}

wxCustomCheckBox::wxCustomCheckBox(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                                   const wxPoint& position, const wxSize& size, long style,
                                   const wxColour& textColour) {
    CreateLabelled(owner, parent, id, label, position, size, style, textColour, "check");
}

wxCustomCheckBox::~wxCustomCheckBox() = default;

void wxCustomCheckBox::SetTip(const wxString& tip) {
    SetToolTip(tip);
    if (text_) text_->SetToolTip(tip);
}

void wxCustomCheckBox::OnTextClick(wxMouseEvent& event) {
    if (!AcceptsTextClick()) return;
    // A click on a ticked box clears it, and the owner then receives 0.
    SetValue(!GetValue());
    PostToOwner(wxEVT_CHECKBOX, event.GetId());
}
