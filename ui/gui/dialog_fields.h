#pragma once

#include <functional>
#include <optional>
#include <string>

#include <wx/arrstr.h>
#include <wx/string.h>

#include "ui/gui/dialog_field.h"

class Installer;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;

// The pieces of text between the separators: empty pieces count, nothing
// after a final separator does, and an empty text has none.
wxArrayString SplitWxString(const wxString& text, wxChar separator);

// Makes the field of a record's type code; null for a code that has none.
DialogField* MakeDialogField(const FieldDesc& record, int spacing, int index);

// Asks the user for a folder: the chosen Linux path, or nothing when the
// user cancelled. startPath is a Linux path, empty for the chooser's default.
using FolderChooser =
    std::function<std::optional<wxString>(wxWindow* parent, const wxString& message, const wxString& startPath)>;

// The chooser the folder fields open; an empty one puts back the toolkit's
// folder dialog.
void SetFolderChooser(FolderChooser chooser);

// A folder: a label, a text box and a "..." button that opens the folder
// chooser. Typing stores the text at once; it is valid only as a folder that
// the engine's check (Installer::DirectoryAnswerProblem) accepts.
class DirectoryField : public DialogField {
public:
    using DialogField::DialogField;

    void OnControl(int controlId) override;
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override;
    void DestroyControls() override;
    void Enable(bool on) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override;
    void LayOut(int& y) override;
    bool Validate() override;
    // Why the folder in the text box cannot be installed to; empty when it can.
    std::string Problem() const;

    wxStaticText* GetLabel() const { return label_; }
    wxTextCtrl* GetTextBox() const { return text_; }
    wxWindow* GetBrowseButton() const { return button_; }

private:
    // Stores the text box's folder unless it is longer than a path.
    void StoreWhole(Installer& engine);
    void OnTextChanged(wxCommandEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void ApplyInputColours();

    wxStaticText* label_ = nullptr;
    wxTextCtrl* text_ = nullptr;
    wxWindow* button_ = nullptr;
    // Set while the field stores what was typed, so that the refresh it asks
    // for does not put the text back into the box.
    bool storing = false;
};

// One check box carrying the label; it is the base's control.
class CheckBoxField : public DialogField {
public:
    using DialogField::DialogField;

    void OnControl(int controlId) override;
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override;
    void LoadValue() override;
    void StoreValue() override;
    void LayOut(int& y) override;
    bool Validate() override { return true; }
};

// A caption and one radio option per piece of the Content (at most 20); the
// variable holds the selected option's index.
class RadioButtonsField : public DialogField {
public:
    static constexpr int kMaxOptions = 20;

    using DialogField::DialogField;

    void OnControl(int controlId) override;
    void CreateControls(int& x, int& y, int& nextId, bool isShown) override;
    void DestroyControls() override;
    void Enable(bool on) override;
    void Raise() override;
    void LoadValue() override;
    void StoreValue() override;
    void LayOut(int& y) override;
    bool Validate() override { return true; }

    int GetOptionCount() const { return optionCount_; }
    wxRadioButton* GetOption(int i) const { return options_[i]; }
    wxStaticText* GetCaption() const { return caption_; }
    // The index of the selected option, -1 when none is.
    int SelectedOption() const;

private:
    wxStaticText* caption_ = nullptr;
    // Selected when no option is: GTK always keeps one button of a group
    // selected, so this one stands for "none". It takes no id.
    wxRadioButton* noOption_ = nullptr;
    wxRadioButton* options_[kMaxOptions] = {};
    bool hasTips = false;
    bool optionEnabled[kMaxOptions] = {};
    int optionCount_ = 0;
};
