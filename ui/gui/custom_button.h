#pragma once

#include <wx/colour.h>
#include <wx/dc.h>
#include <wx/panel.h>

// An owner-drawn button that takes the colour theme's colours. Clicks reach
// the parent as queued button events carrying the button's id; its looks
// differ only in Draw.
class wxCustomButton : public wxPanel {
public:
    // The label split at its first '&'; without one, only `shown` is set.
    struct LabelParts {
        bool hasMnemonic = false;
        wxString shown;
        wxString before;
        wxString mnemonic;
        wxString after;
    };

    // disabledTextColour is 0x00BBGGRR (-1: none); activeColours, when
    // given, is {active colour, active text colour} in the same form.
    wxCustomButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position, const wxSize& size,
                   int disabledTextColour, const int* activeColours, long style);
    ~wxCustomButton() override;

    void SetLabel(const wxString& label) override;
    // Returns the new enabled state, not whether it changed.
    bool Enable(bool on = true) override;
    virtual void Draw(wxDC& dc) = 0;

    static LabelParts SplitLabel(const wxString& label);

    // The Alt state of the last key-down that reached any custom button:
    // mnemonics are underlined only while it is set.
    static bool AltDown;

    bool IsFocused() const { return focused_; }
    bool IsHovered() const { return hovered_; }
    bool IsPressed() const { return pressed_; }
    const LabelParts& GetLabelParts() const { return label_; }

protected:
    void Redraw();
    void PostClick(int id);
    // The constructor's colours, or the system's nearest ones where it gave
    // none, so that no look draws with an invalid colour.
    wxColour DisabledTextColour() const;
    wxColour ActiveColour() const;
    wxColour ActiveTextColour() const;
    // The disabled colour, else the active text colour when highlighted,
    // else the foreground colour.
    wxColour TextColour(bool highlighted) const;
    // The parent's font, or the default GUI font without a parent.
    wxFont DrawingFont() const;

    bool focused_ = false;
    bool hovered_ = false;
    bool pressed_ = false;
    wxPoint origin_;
    wxSize size_;
    LabelParts label_;
    int enabled_ = 1;
    wxColour disabledTextColour_;
    wxColour activeColour_;
    wxColour activeTextColour_;
    wxWindow* parent_;
    int id_;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnEnterWindow(wxMouseEvent& event);
    void OnLeaveWindow(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
};

// Bordered while focused or pressed, filled with the active colour while
// hovered.
class wxDialogButton : public wxCustomButton {
public:
    using wxCustomButton::wxCustomButton;
    ~wxDialogButton() override;
    void Draw(wxDC& dc) override;
};

// Underlined text on the parent's background; focus changes its colour,
// hovering does not.
class wxLinkStyledButton : public wxCustomButton {
public:
    using wxCustomButton::wxCustomButton;
    ~wxLinkStyledButton() override;
    void Draw(wxDC& dc) override;
};
