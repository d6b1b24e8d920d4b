#pragma once

#include <functional>

#include <wx/string.h>

#include "ui/gui/dialog_field.h"

class wxStaticText;

// Shows an installation parameter read-only: a label and the parameter's
// value as text, formatted by what the parameter is and shortened with "..."
// to the room beside the label. It never writes its variable.
class InstallParameterField : public DialogField {
public:
    // What the shown parameter is, from the record's Content.
    enum Kind : int {
        kKindUnknown = 0,
        kKindDirectory = 30,
        kKindCheckBox = 31,
        kKindRadioButtons = 32,
        kKindInfo = 35,
    };
    // Room for a whole path: a text is shortened for the eye only.
    static constexpr int kTextChars = kPathSize - 1;

    // The width of a text in pixels.
    using TextMeasurer = std::function<int(const wxString& text)>;

    InstallParameterField(const FieldDesc& record, int spacing, int index);

    void OnControl(int) override {}
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override;
    void DestroyControls() override;
    void Enable(bool on) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override {}
    void LayOut(int& y) override;
    bool Validate() override;

    // Makes the full and the shown text of a variable's value; nothing for a
    // null value.
    void FormatValue(const char* value);
    // Shortens the shown text to the room beside the label, and within the
    // page; true when it was shortened. A path loses its middle, at its
    // separators where that is enough, else at characters.
    bool FitText();

    // Measures through measurer from now on; an empty one measures in the
    // page panel's font.
    void SetTextMeasurer(TextMeasurer measurer) { measurer_ = std::move(measurer); }

    wxStaticText* GetLabel() const { return label_; }
    wxStaticText* GetValueText() const { return valueText_; }

    char fullText[kTextChars + 1] = {};
    char displayText[kTextChars + 1] = {};
    bool shortened = false;
    int kind = kKindUnknown;

private:
    int TextWidth(const wxString& text) const;
    // The shown text to the value text, with the full text as its tooltip
    // when shortened.
    void ShowDisplayText();
    void ApplyTextColour();

    wxStaticText* label_ = nullptr;
    wxStaticText* valueText_ = nullptr;
    // Where the value text starts on the page, once its place is known.
    int valueLeft_ = -1;
    TextMeasurer measurer_;
};
