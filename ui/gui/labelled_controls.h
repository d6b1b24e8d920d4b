#pragma once

#include <algorithm>

#include <wx/checkbox.h>
#include <wx/dcclient.h>
#include <wx/radiobut.h>
#include <wx/settings.h>
#include <wx/stattext.h>

// A native radio button or check box whose text is a static text of its own,
// so that it can carry the theme's text colour. GTK cannot hold a child in a
// native control, so the text is a sibling on the same parent that moves,
// shows, enables and dies with the control. The native widget covers only its
// indicator, so that a click on the text reaches the text; to the rest of the
// window the control reports the size of indicator and text together.
template <typename Native>
class LabelledControl : public Native {
public:
    static constexpr int kTextGap = 3;     // beside the indicator and after the text
    static constexpr int kTextMargin = 4;  // above and below the text

    ~LabelledControl() override {
        if (text_) text_->Destroy();
    }

    wxStaticText* GetText() const { return text_; }
    wxPoint GetTextOffset() const { return offset_; }
    // The native indicator's size, which the text is placed beside.
    wxSize GetIndicatorSize() const { return indicator_; }

    bool Show(bool show = true) override {
        if (text_) text_->Show(show);
        return Native::Show(show);
    }

    // A text with a colour of its own keeps it when disabled, so the
    // disabled look is given explicitly.
    bool Enable(bool enable = true) override {
        if (text_) {
            text_->Enable(enable);
            text_->SetForegroundColour(enable ? textColour_ : InactiveColour());
        }
        return Native::Enable(enable);
    }

    // The text colour while disabled; the system's grey text when not set.
    void SetInactiveColour(const wxColour& colour) {
        inactiveColour_ = colour;
        if (text_ && !Native::IsEnabled()) text_->SetForegroundColour(InactiveColour());
    }
    wxColour InactiveColour() const {
        return inactiveColour_.IsOk() ? inactiveColour_ : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    }

protected:
    LabelledControl() = default;

    // Creates the native control and its text; owner receives the events a
    // click on the text makes.
    void CreateLabelled(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                        const wxPoint& position, const wxSize& size, long style, const wxColour& textColour,
                        const char* name) {
        owner_ = owner;
        textColour_ = textColour;
        Native::Create(parent, id, wxString(), position, wxDefaultSize, style, wxDefaultValidator, name);
        wxClientDC dc(parent);
        dc.SetFont(parent->GetFont());
        const wxSize text = dc.GetTextExtent(label);
        // The native size with an empty label: the indicator alone.
        indicator_ = Native::GetBestSize();
        const int width = size.x < 0 ? indicator_.x + text.x + 2 * kTextGap : size.x;
        const int height = size.y < 0 ? std::max(indicator_.y, text.y + kTextMargin) : size.y;
        offset_ = wxPoint(kTextGap + indicator_.x, std::max((indicator_.y - text.y) / 2, (height - text.y) / 2));
        reported_ = wxSize(width, height);
        Native::SetSize(position.x, position.y, width, height, wxSIZE_AUTO);
        text_ = new wxStaticText(parent, id, label, Native::GetPosition() + offset_, wxDefaultSize, 0, "staticText");
        if (textColour.IsOk()) text_->SetForegroundColour(textColour);
        text_->Bind(wxEVT_DESTROY, [this](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == text_) text_ = nullptr;
            event.Skip();
        });
        text_->Bind(wxEVT_LEFT_UP, &LabelledControl::OnTextClick, this, id);
    }

    virtual void OnTextClick(wxMouseEvent& event) = 0;

    // The text can still take a click while the control is disabled.
    bool AcceptsTextClick() const { return Native::IsEnabled(); }

    void PostToOwner(wxEventType type, int id) {
        if (!owner_) return;
        auto* forwarded = new wxCommandEvent(type, id);
        forwarded->SetEventObject(this);
        forwarded->SetInt(Native::GetValue() ? 1 : 0);
        owner_->GetEventHandler()->QueueEvent(forwarded);
    }

    void DoSetSize(int x, int y, int width, int height, int sizeFlags) override {
        // The native control sizes itself while it is created, before the
        // indicator is known.
        if (indicator_ == wxSize()) {
            Native::DoSetSize(x, y, width, height, sizeFlags);
            return;
        }
        const bool keepWidth = width == wxDefaultCoord && !(sizeFlags & wxSIZE_ALLOW_MINUS_ONE);
        const bool keepHeight = height == wxDefaultCoord && !(sizeFlags & wxSIZE_ALLOW_MINUS_ONE);
        if (!keepWidth) reported_.x = width;
        if (!keepHeight) reported_.y = height;
        Native::DoSetSize(x, y, indicator_.x, reported_.y, sizeFlags & ~wxSIZE_AUTO);
        PlaceText(sizeFlags);
    }

    void DoMoveWindow(int x, int y, int width, int height) override {
        Native::DoMoveWindow(x, y, indicator_ == wxSize() ? width : indicator_.x, height);
        PlaceText(wxSIZE_AUTO);
    }

    void DoGetSize(int* width, int* height) const override {
        if (width) *width = reported_.x;
        if (height) *height = reported_.y;
    }

    wxWindow* owner_ = nullptr;
    wxStaticText* text_ = nullptr;

private:
    void PlaceText(int sizeFlags) {
        if (!text_) return;
        const wxSize size = text_->GetSize();
        const wxPoint at = Native::GetPosition() + offset_;
        text_->SetSize(at.x, at.y, size.x, size.y, sizeFlags);
    }

    wxPoint offset_;
    wxColour textColour_;
    wxColour inactiveColour_;
    wxSize indicator_;
    wxSize reported_;
};

// A radio option of a themed page.
class wxCustomRadioButton : public LabelledControl<wxRadioButton> {
public:
    wxCustomRadioButton(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label,
                        const wxPoint& position, const wxSize& size, long style, const wxColour& textColour);
    ~wxCustomRadioButton() override;
    // The tooltip of the text, when there is one, then of the control.
    virtual void SetTip(const wxString& tip);

protected:
    // Selects the option and tells the owner, as a click on the indicator would.
    void OnTextClick(wxMouseEvent& event) override;
};

// A check box of a themed page.
class wxCustomCheckBox : public LabelledControl<wxCheckBox> {
public:
    wxCustomCheckBox(wxWindow* owner, wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                     const wxSize& size, long style, const wxColour& textColour);
    ~wxCustomCheckBox() override;
    // The tooltip of the control, then of the text.
    virtual void SetTip(const wxString& tip);

protected:
    // Toggles the box and tells the owner.
    void OnTextClick(wxMouseEvent& event) override;
};
