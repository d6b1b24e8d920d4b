/*
 * Turns mouse, focus and key events into a few state flags and leaves the looks to Draw in the
 * derived classes. A handler changes its flag first and then calls Redraw, which paints at once
 * through OnPaint and Draw, so a flag set after Redraw would not show. Clicks from the mouse and
 * from the space key both leave through PostClick. The Alt state is shared by all the buttons, so
 * a change of it repaints the parent and not just the button with the focus.
 */
#include "ui/gui/custom_button.h"

#include <algorithm>

#include <wx/dcbuffer.h>
#include <wx/settings.h>

bool wxCustomButton::AltDown = false;

namespace {

// The invalid colour made for -1 fails IsOk, which is how the colour getters know to use their
// fallback.
wxColour ColourFromInt(int colour) { return colour == -1 ? wxColour() : wxColour(static_cast<unsigned long>(colour)); }

}  // namespace

// Draw lays the button out from size_, so size has to be the real size in pixels, not a default.
// The base is built before id_, so GetId() already gives the real id when wxID_ANY was passed.
wxCustomButton::wxCustomButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                               const wxSize& size, int disabledTextColour, const int* activeColours, long style)
    : wxPanel(parent, id, position, size, style, "panel"),
      origin_(position),
      size_(size),
      disabledTextColour_(ColourFromInt(disabledTextColour)),
      parent_(parent),
      id_(GetId()) {
    if (activeColours) {
        activeColour_ = ColourFromInt(activeColours[0]);
        activeTextColour_ = ColourFromInt(activeColours[1]);
    }
    // wxAutoBufferedPaintDC in OnPaint needs this style; Draw must therefore paint the whole area
    // itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Bind(wxEVT_PAINT, &wxCustomButton::OnPaint, this);
    Bind(wxEVT_SET_FOCUS, &wxCustomButton::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &wxCustomButton::OnKillFocus, this);
    Bind(wxEVT_ENTER_WINDOW, &wxCustomButton::OnEnterWindow, this);
    Bind(wxEVT_LEAVE_WINDOW, &wxCustomButton::OnLeaveWindow, this);
    Bind(wxEVT_KEY_DOWN, &wxCustomButton::OnKeyDown, this);
    // Ends the handling of key releases here, as nothing calls Skip. AltDown is not touched, so it
    // keeps its value until another key goes down.
    Bind(wxEVT_KEY_UP, [](wxKeyEvent&) {});
    Bind(wxEVT_LEFT_DOWN, &wxCustomButton::OnLeftDown, this, id_);
    Bind(wxEVT_LEFT_UP, &wxCustomButton::OnLeftUp, this, id_);
    label_ = SplitLabel(label);
    // Shared state: making a button also clears the Alt state for those that already exist.
    AltDown = false;
}

wxCustomButton::~wxCustomButton() = default;

// "Save &As" gives before "Save ", mnemonic "A", after "s" and shown "Save As". Only the first '&'
// is special, so "A&&B" has the mnemonic "&" and shows "A&B". A '&' at the very end leaves
// mnemonic and after empty, though hasMnemonic is set.
wxCustomButton::LabelParts wxCustomButton::SplitLabel(const wxString& label) {
    LabelParts parts;
    const size_t amp = label.find('&');
    if (amp == wxString::npos) {
        parts.shown = label;
        return parts;
    }
    parts.hasMnemonic = true;
    parts.before = label.substr(0, amp);
    if (amp + 1 < label.length()) {
        parts.mnemonic = label.substr(amp + 1, 1);
        parts.after = label.substr(amp + 2);
    }
    parts.shown = parts.before + parts.mnemonic + parts.after;
    return parts;
}

void wxCustomButton::SetLabel(const wxString& label) {
    label_ = SplitLabel(label);
    Redraw();
}

// Sets enabled_ before the repaint, because Draw and TextColour read it and not the window's own
// state.
bool wxCustomButton::Enable(bool on) {
    enabled_ = on ? 1 : 0;
    wxPanel::Enable(on);
    Redraw();
    return enabled_ != 0;
}

// Refresh only marks the window as dirty; Update makes the paint happen before this returns.
void wxCustomButton::Redraw() {
    Refresh(true);
    Update();
}

void wxCustomButton::PostClick(int id) {
    if (!parent_) return;
    // QueueEvent takes ownership of the event, so it must be on the heap and is not deleted here.
    // The parent's handler runs later, once the current mouse or key handler has returned.
    auto* click = new wxCommandEvent(wxEVT_BUTTON, id);
    click->SetEventObject(this);
    parent_->GetEventHandler()->QueueEvent(click);
}

wxColour wxCustomButton::DisabledTextColour() const {
    return disabledTextColour_.IsOk() ? disabledTextColour_ : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
}

wxColour wxCustomButton::ActiveColour() const {
    return activeColour_.IsOk() ? activeColour_ : wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
}

wxColour wxCustomButton::ActiveTextColour() const {
    return activeTextColour_.IsOk() ? activeTextColour_ : GetForegroundColour();
}

wxColour wxCustomButton::TextColour(bool highlighted) const {
    if (!enabled_) return DisabledTextColour();
    return highlighted ? ActiveTextColour() : GetForegroundColour();
}

wxFont wxCustomButton::DrawingFont() const {
    return parent_ ? parent_->GetFont() : wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
}

void wxCustomButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    Draw(dc);
}

void wxCustomButton::OnSetFocus(wxFocusEvent&) {
    focused_ = true;
    Redraw();
}

void wxCustomButton::OnKillFocus(wxFocusEvent&) {
    focused_ = false;
    Redraw();
}

void wxCustomButton::OnEnterWindow(wxMouseEvent& event) {
    hovered_ = true;
    // Dragging out and back in with the button held shows it pressed again, which OnLeaveWindow
    // had cleared.
    pressed_ = event.LeftIsDown();
    Redraw();
}

void wxCustomButton::OnLeaveWindow(wxMouseEvent&) {
    hovered_ = false;
    pressed_ = false;
    Redraw();
}

void wxCustomButton::OnLeftDown(wxMouseEvent&) {
    if (pressed_) return;
    pressed_ = true;
    Redraw();
}

void wxCustomButton::OnLeftUp(wxMouseEvent& event) {
    pressed_ = false;
    // The display hands a release to the window the press was on, also when
    // the pointer has left it since: only a release over the button clicks.
    if (wxRect(GetClientSize()).Contains(event.GetPosition())) PostClick(event.GetId());
    Redraw();
}

void wxCustomButton::OnKeyDown(wxKeyEvent& event) {
    if (event.AltDown() != AltDown) {
        AltDown = event.AltDown();
        // The underlines of the sibling buttons depend on the same flag, so the parent is
        // refreshed and not just this button.
        if (GetParent()) GetParent()->Refresh(true);
    }
    switch (event.GetKeyCode()) {
        case WXK_LEFT:
        case WXK_UP:
            Navigate(wxNavigationKeyEvent::IsBackward);
            break;
        case WXK_RIGHT:
        case WXK_DOWN:
            Navigate(wxNavigationKeyEvent::IsForward);
            break;
        case WXK_SPACE:
            PostClick(id_);
            break;
        default:
            event.Skip();
            // Key events stop at their own window by default; with this the parents get to see
            // keys the button has no use for.
            event.ResumePropagation(wxEVENT_PROPAGATE_MAX);
            break;
    }
}

wxDialogButton::~wxDialogButton() = default;

void wxDialogButton::Draw(wxDC& dc) {
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const bool framed = enabled_ && (focused_ || pressed_);
    // Pressed wins over focused. A pressed 100 × 30 button has inset 5 / 2 = 2 and an outline of
    // 96 × 26 at (2, 2).
    const int penWidth = pressed_ ? 5 : 3;
    if (framed)
        dc.SetPen(wxPen(ActiveColour(), penWidth, wxPENSTYLE_SOLID));
    else
        dc.SetPen(*wxTRANSPARENT_PEN);
    const bool filled = enabled_ && hovered_ && !pressed_;
    dc.SetBrush(wxBrush(filled ? ActiveColour() : GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    // The pen is centred on the outline: inset by half its width so that the
    // whole border shows inside the button.
    const int inset = framed ? penWidth / 2 : 0;
    dc.DrawRectangle(inset, inset, size_.x - 2 * inset, size_.y - 2 * inset);

    dc.SetFont(DrawingFont());
    dc.SetTextForeground(TextColour(hovered_));

    if (!(label_.hasMnemonic && AltDown)) {
        const wxSize text = dc.GetTextExtent(label_.shown);
        dc.DrawText(label_.shown, (size_.x - text.x) / 2, (size_.y - text.y) / 2);
        return;
    }
    const wxSize whole = dc.GetTextExtent(label_.shown);
    const wxSize before = dc.GetTextExtent(label_.before);
    const wxSize mnemonic = dc.GetTextExtent(label_.mnemonic);
    const wxSize after = dc.GetTextExtent(label_.after);
    // Counts the gaps beside the mnemonic: one when it starts or ends the label, otherwise two.
    // With a whole width of 60 and parts of 20, 10 and 33, gap is -3 / 2 = -1 and total is 61.
    // With no text on either side, both gaps below are 0.
    const int parts = label_.before.empty() || label_.after.empty() ? 1 : 2;
    // The plain text's kerning, spread over the gaps, keeps the mnemonic
    // where it stands in the plain text.
    const int gap = (whole.x - before.x - mnemonic.x - after.x) / parts;
    const int gapBefore = label_.before.empty() ? 0 : gap;
    const int gapAfter = label_.after.empty() ? 0 : gap;
    const int total = before.x + mnemonic.x + after.x + gapBefore + gapAfter;
    int x = (size_.x - total) / 2;
    const int y = (size_.y - std::max({before.y, mnemonic.y, after.y})) / 2;
    dc.DrawText(label_.before, x, y);
    x += before.x + gapBefore;
    wxFont underlined = dc.GetFont();
    underlined.SetUnderlined(true);
    dc.SetFont(underlined);
    dc.DrawText(label_.mnemonic, x, y);
    x += mnemonic.x + gapAfter;
    // Takes the underline off again before the rest of the label is drawn.
    dc.SetFont(DrawingFont());
    dc.DrawText(label_.after, x, y);
}

wxLinkStyledButton::~wxLinkStyledButton() = default;

// The whole label is underlined, so the mnemonic is not set apart and AltDown plays no part.
void wxLinkStyledButton::Draw(wxDC& dc) {
    const wxColour background =
        parent_ ? parent_->GetBackgroundColour() : wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT);
    dc.SetBackground(wxBrush(background));
    dc.Clear();
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(background, wxBRUSHSTYLE_SOLID));
    dc.DrawRectangle(0, 0, size_.x, size_.y);
    wxFont font = DrawingFont();
    font.SetUnderlined(true);
    dc.SetFont(font);
    dc.SetTextForeground(TextColour(focused_));
    const wxSize text = dc.GetTextExtent(label_.shown);
    dc.DrawText(label_.shown, (size_.x - text.x) / 2, (size_.y - text.y) / 2);
}
