/*
 * Implements the folder, check box and radio button fields, plus the factory that picks a field
 * class by type code. CreateControls builds the widgets from the record and the engine's variable,
 * and records a height that LayOut later reuses to stack the fields. A user's action reaches
 * OnControl, or OnTextChanged for typed text, which stores the value and may ask for a page
 * refresh. LoadValue and StoreValue copy between widget and variable without asking for one, and
 * do nothing while the field is hidden.
 */
#include "ui/gui/dialog_fields.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/colour_theme.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "platform/path_map.h"
#include "platform/root.h"
#include "ui/gui/colour_ops.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/install_parameter_field.h"
#include "ui/gui/labelled_controls.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/text_fitting.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

constexpr char kChooserMessage[] = "Select a directory";
// Room for a folder longer than a path, which is refused as such, not cut.
constexpr int kFolderTextChars = kPathSize;

// A colour of -1 means the record sets none, and the window keeps the one it has.
void SetOwnColours(wxWindow* window, int foreground, int background) {
    if (foreground != -1) window->SetOwnForegroundColour(RecordColour(foreground));
    if (background != -1) window->SetOwnBackgroundColour(RecordColour(background));
}

// The UTF-8 text, whole, normalised as a path.
std::string NormalizedPath(const wxString& text) {
    std::string value = text.utf8_string();
    // A NUL would end the text early: such a text is judged whole, and refused.
    if (value.find('\0') != std::string::npos) return value;
    // NormalizePath edits the string's buffer in place and can shorten the text, so the size is
    // then cut back to the terminator. Otherwise stale characters would count in later length
    // checks.
    NormalizePath(value.data());
    value.resize(strlen(value.c_str()));
    return value;
}

// Where the folder chooser opens, as a Linux path: the deepest folder of
// the text that exists when the text names a place on a drive, else the
// folder of the text's drive, else drive C's.
std::string ChooserStart(const std::string& text) {
    std::string start;
    if (plat::isOnDrive(text.c_str())) start = DeepestExistingDirectory(text + "\\");
    if (start.empty()) {
        // Only a colon as second character names a drive: "D:\Games" gives "D:\", while "Games"
        // gives no drive and so falls back to C.
        const std::string drive = text.size() >= 2 && text[1] == ':' ? text.substr(0, 2) + "\\" : "";
        start = plat::isOnDrive(drive.c_str()) ? drive : "C:\\";
    }
    std::string linuxPath;
    // An unmapped folder gives an empty path, for which the standard dialog is opened without a
    // preset folder.
    if (plat::mapPath(start.c_str(), linuxPath) != 0) return {};
    while (linuxPath.size() > 1 && linuxPath.back() == '/') linuxPath.pop_back();
    return linuxPath;
}

// Why the engine's check refuses the folder as the variable's value.
std::string FolderProblem(Installer* engine, const char* variable, const std::string& folder) {
    // Without an engine there is no variable to judge by, so the general folder check alone
    // decides.
    return engine ? engine->DirectoryAnswerProblem(variable, folder) : FolderAnswerProblem(folder);
}

// Why a folder the chooser gave cannot be taken; empty when it can.
std::string ChosenFolderProblem(const std::string& path, Installer* engine, const char* variable) {
    // A folder on a drive has its letter and colon in front. A path such as "/home/me" has no
    // colon in second place and is refused here, before the engine's check sees it. The message
    // names the drives' folder by its full path when the platform root can be found, and in words
    // otherwise.
    if (path.size() < 2 || path[1] != ':') {
        std::string root;
        const std::string drives = plat::platformRoot(root) == 0 ? root + "/drives" : "the drives' folder";
        return "The folder \"" + path + "\" is on none of the installer's drives; choose one in \"" + drives + "\".";
    }
    return FolderProblem(engine, variable, path);
}

// Cancelling yields nullopt rather than an empty path, so the caller can leave the field untouched
// without showing a warning.
std::optional<wxString> ChooseWithDirDialog(wxWindow* parent, const wxString& message, const wxString& startPath) {
    wxDirDialog dialog(parent, message, wxString(), wxDD_DEFAULT_STYLE);
    if (!startPath.empty()) dialog.SetPath(startPath);
    if (dialog.ShowModal() != wxID_OK) return std::nullopt;
    return dialog.GetPath();
}

FolderChooser& CurrentFolderChooser() {
    static FolderChooser chooser = ChooseWithDirDialog;
    return chooser;
}

}  // namespace

// For "a;;b;" the loop adds "a" with start 0, an empty piece with start 2 and "b" with start 3.
// Start is then 5, the text's length, so the loop ends without a fourth piece.
wxArrayString SplitWxString(const wxString& text, wxChar separator) {
    wxArrayString pieces;
    size_t start = 0;
    while (start < text.length()) {
        const size_t end = text.find(separator, start);
        if (end == wxString::npos) {
            pieces.Add(text.Mid(start));
            break;
        }
        pieces.Add(text.Mid(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// The object is allocated here and handed over as a plain pointer; CreateDialogField puts it
// straight into a unique_ptr. A new field class needs its case here to be created by the standard
// maker.
DialogField* MakeDialogField(const FieldDesc& record, int spacing, int index) {
    switch (record.type) {
        case kFieldDirectory:
            return new DirectoryField(record, spacing, index);
        case kFieldCheckBox:
            return new CheckBoxField(record, spacing, index);
        case kFieldRadioButtons:
            return new RadioButtonsField(record, spacing, index);
        case kFieldInstallParameter:
            return new InstallParameterField(record, spacing, index);
        default:
            return nullptr;
    }
}

void SetFolderChooser(FolderChooser chooser) {
    CurrentFolderChooser() = chooser ? std::move(chooser) : FolderChooser(ChooseWithDirDialog);
}

// ---- DirectoryField

void DirectoryField::CreateControls(int& x, int& y, int& nextId, bool isShown) {
    if (!mainFrame) return;
    shown = isShown;
    Installer* engine = Engine();
    char value[kFolderTextChars + 1] = {};
    if (engine) engine->GetVariable(desc.variable, value, sizeof value);
    NormalizePath(value);

    // With a width of 600, spacing 10 and a button of 50, the label takes 200 and the text box 400
    // - 20 - 50 = 330. The box then runs from 210 to 540 and the button from 550 to 600, one
    // spacing apart.
    const int labelWidth = desc.w / 3;
    const int buttonWidth = DialogUnits(30);
    const int textWidth = (2 * desc.w) / 3 - 2 * spacing - buttonWidth;
    wxPanel* panel = mainFrame->GetPagePanel();

    // The value goes in through the constructor, before wxEVT_TEXT is bound below, so filling the
    // new box neither stores the variable nor asks for a refresh.
    text_ = new wxTextCtrl(panel, nextId++, TextFromUtf8(value), wxPoint(x + labelWidth + spacing, y),
                           wxSize(textWidth, -1), 0, wxDefaultValidator, "text");
    text_->Bind(wxEVT_TEXT, &DirectoryField::OnTextChanged, this);
    text_->Bind(wxEVT_SET_FOCUS, &DirectoryField::OnSetFocus, this);
    text_->Bind(wxEVT_KILL_FOCUS, &DirectoryField::OnKillFocus, this);
    text_->Show(shown);
    const int textHeight = text_->GetSize().y;
    const int lineHeight = mainFrame->GetLineHeight();

    // Half the difference in height centres the label's first line on the text box: a box 34 high
    // and a line of 18 move it down by 8. LayOut repeats this sum, so change both together.
    label_ = new wxStaticText(panel, nextId++, TextFromUtf8(desc.label),
                              wxPoint(x, y + std::max(textHeight - lineHeight, 0) / 2), wxSize(labelWidth, -1), 0,
                              "staticText");
    // The label keeps its third of the width and grows downwards, so that no
    // word of a long label is cut off at the text box.
    label_->SetLabel(WrapToWidth(TextFromUtf8(desc.label), labelWidth,
                                 [this](const wxString& line) { return label_->GetTextExtent(line).x; }));
    label_->SetSize(wxSize(labelWidth, label_->GetBestSize().y));
    if (desc.description[0]) label_->SetToolTip(TextFromUtf8(desc.description));
    label_->Show(shown);

    const wxPoint buttonAt(x + desc.w - buttonWidth, y);
    const wxSize buttonSize(buttonWidth, textHeight);
    // Themed() is true only when there is an engine, which is why the themed branch uses the
    // pointer without a test of its own.
    const bool themed = Themed();
    if (themed) {
        const int active[2] = {engine->GetThemeColour(kThemeActiveButtonsBackground),
                               engine->GetThemeColour(kThemeActiveButtonsText)};
        button_ = new wxDialogButton(panel, nextId++, "...", buttonAt, buttonSize,
                                     engine->GetThemeColour(kThemeInactiveText), active, wxTAB_TRAVERSAL);
    } else {
        button_ = new wxButton(panel, nextId++, "...", buttonAt, buttonSize, 0, wxDefaultValidator, "button");
    }
    button_->Show(shown);

    if (themed) {
        SetOwnColours(button_, desc.buttonFgColour, desc.buttonBkgColour);
        SetOwnColours(label_, desc.labelColour, -1);
        SetOwnColours(text_, desc.inputFgColour, desc.inputBkgColour);
        // This must follow the normal input colours, since it replaces them. A hidden field counts
        // as valid and is not marked here; LayOut colours it once it is shown.
        if (!Validate()) SetOwnColours(text_, desc.invalidFgColour, desc.invalidBkgColour);
    }
    // The taller of label and box sets the height, plus one and a half spacings: a wrapped label
    // of 60 beside a box of 34 gives 75 with spacing 10. A hidden field keeps this height for
    // later but does not advance y now.
    height = std::max(label_->GetSize().y, textHeight) + spacing * 3 / 2;
    if (shown) y += height;
    // Only the button goes through the main window to OnControl. The text box has its own
    // handlers, bound directly above.
    RegisterCommand(button_, wxEVT_BUTTON);
}

void DirectoryField::ApplyInputColours() {
    if (!Validate()) {
        SetOwnColours(text_, desc.invalidFgColour, desc.invalidBkgColour);
    } else {
        // An input colour the theme leaves unset is the box's own, not the
        // invalid one it may have shown before.
        text_->SetOwnForegroundColour(desc.inputFgColour != -1 ? RecordColour(desc.inputFgColour) : wxColour());
        text_->SetOwnBackgroundColour(desc.inputBkgColour != -1 ? RecordColour(desc.inputBkgColour) : wxColour());
    }
    // Setting colours alone may not redraw what is already on screen, so a repaint is requested.
    text_->Refresh();
}

// Nothing changes unless the chosen folder passes the check: a cancelled chooser returns silently,
// a refused folder shows its reason, and both leave the text box and the variable as they were.
void DirectoryField::OnControl(int) {
    if (!mainFrame || !text_) return;
    mainFrame->SetLastPressed(button_);
    // The chooser shows the machine's Linux folders: it opens in the drive's
    // folder, and only a folder on a drive comes back, in the system's form.
    const std::string start = ChooserStart(NormalizedPath(text_->GetValue()));
    const std::optional<wxString> chosen =
        CurrentFolderChooser()(mainFrame->GetPagePanel(), kChooserMessage, wxString::FromUTF8(start));
    if (!chosen) return;
    const std::string path = plat::reportedPath(chosen->utf8_string());
    const std::string problem = ChosenFolderProblem(path, Engine(), desc.variable);
    if (!problem.empty()) {
        wxMessageBox(TextFromUtf8(problem.c_str()), kChooserMessage, wxOK | wxICON_WARNING, mainFrame);
        return;
    }
    // The variable is set directly because StoreValue skips a box the user has not edited, and
    // SetValue marks the box as unmodified. SetValue also raises wxEVT_TEXT, so OnTextChanged runs
    // and asks for the page refresh.
    if (Installer* engine = Engine()) engine->SetVariable(desc.variable, path.c_str());
    text_->SetValue(TextFromUtf8(path.c_str()));
}

void DirectoryField::OnTextChanged(wxCommandEvent& event) {
    event.Skip();
    Installer* engine = Engine();
    if (!engine || !shown) return;
    // The flag is cleared as soon as RequestRefresh returns, so it holds off just the LoadValue
    // calls made during that refresh. Without it, a normalised or older value could replace the
    // text while the user is still typing.
    storing = true;
    StoreWhole(*engine);
    RequestRefresh(3, 0);
    storing = false;
}

void DirectoryField::StoreWhole(Installer& engine) {
    // A variable holds a path at most, and no NUL: a text it could not hold
    // whole, which the field refuses, leaves the last one that fitted
    // rather than a cut one.
    const std::string folder = NormalizedPath(text_->GetValue());
    // The length is counted in UTF-8 bytes after normalising, not in characters. A folder of
    // exactly kMaxPathChars bytes is stored; one byte more leaves the variable alone.
    if (folder.size() <= static_cast<size_t>(kMaxPathChars) && folder.find('\0') == std::string::npos)
        engine.SetVariable(desc.variable, folder.c_str());
}

// The setting belongs to the main window, not to this box, so OnKillFocus has to take it back.
// Skip passes the event on, which the native control needs to handle its focus properly.
void DirectoryField::OnSetFocus(wxFocusEvent& event) {
    if (mainFrame) mainFrame->SetEnterNavigates(true);
    event.Skip();
}

void DirectoryField::OnKillFocus(wxFocusEvent& event) {
    if (mainFrame) mainFrame->SetEnterNavigates(false);
    event.Skip();
}

void DirectoryField::LoadValue() {
    Installer* engine = Engine();
    if (!engine || !shown || storing || !text_) return;
    char value[kFolderTextChars + 1] = {};
    // A negative result means there is no value to show, so the present text stays instead of
    // being blanked.
    if (engine->GetVariable(desc.variable, value, sizeof value) < 0) return;
    NormalizePath(value);
    // ChangeValue, unlike SetValue, raises no wxEVT_TEXT. With SetValue, loading would run
    // OnTextChanged, which stores and requests a refresh that could load again.
    text_->ChangeValue(TextFromUtf8(value));
}

void DirectoryField::StoreValue() {
    Installer* engine = Engine();
    // IsModified holds only after an edit by the user, so a box that was merely filled by the
    // program does not write its text back over the variable.
    if (!engine || !shown || !text_ || !text_->IsModified()) return;
    StoreWhole(*engine);
}

// Moves the controls vertically and keeps their x. A hidden field returns before y is advanced, so
// the next field closes the gap.
void DirectoryField::LayOut(int& y) {
    if (!text_) return;
    int y0 = 0;
    if (!PlaceByCondition(y, y0)) {
        label_->Hide();
        text_->Hide();
        button_->Hide();
        return;
    }
    const int textHeight = text_->GetSize().y;
    label_->Move(label_->GetPosition().x, y0 + std::max(textHeight - mainFrame->GetLineHeight(), 0) / 2);
    button_->Move(button_->GetPosition().x, y0);
    text_->Move(text_->GetPosition().x, y0);
    label_->Show();
    text_->Show();
    button_->Show();
    // Validate depends on shown, which PlaceByCondition has just updated, so colouring has to wait
    // until here.
    if (Themed()) ApplyInputColours();
    // The running y grows from its own value, not from y0. With y at 100, a record that fixes the
    // top at 300 and a height of 75, the controls stand at 300 and the next field starts at 175.
    y += height;
}

// A hidden field is valid, so a folder the user cannot see is not held against the page. A shown
// field without its text box is invalid; the explicit test is needed because Problem() returns an
// empty text in that case.
bool DirectoryField::Validate() {
    if (!shown) return true;
    return text_ && Problem().empty();
}

std::string DirectoryField::Problem() const {
    return text_ ? FolderProblem(Engine(), desc.variable, NormalizedPath(text_->GetValue())) : std::string();
}

// This class leaves the base's control null and owns three windows, so the base version would
// destroy none of them. The pointers are cleared because LoadValue, StoreValue, LayOut and
// OnControl test text_ before they use it.
void DirectoryField::DestroyControls() {
    UnregisterCommands();
    if (label_) label_->Destroy();
    if (text_) text_->Destroy();
    if (button_) {
        button_->Hide();
        button_->Destroy();
    }
    label_ = nullptr;
    text_ = nullptr;
    button_ = nullptr;
}

void DirectoryField::Enable(bool on) {
    // The casts give the list one element type, as button_ is already a plain wxWindow pointer.
    // Each window is tested because the controls may not have been created or may be gone.
    for (wxWindow* window : {static_cast<wxWindow*>(label_), static_cast<wxWindow*>(text_), button_})
        if (window) window->Enable(on);
}

void DirectoryField::Raise() {
    if (!shown) return;
    for (wxWindow* window : {static_cast<wxWindow*>(label_), static_cast<wxWindow*>(text_), button_})
        if (window) window->Raise();
}

// ---- CheckBoxField

void CheckBoxField::CreateControls(int& x, int& y, int& nextId, bool isShown) {
    if (!mainFrame) return;
    shown = isShown;
    // CreateDialogField has already scaled these sizes. A size of 0 or less becomes -1, which lets
    // the toolkit choose.
    const wxSize size(desc.w > 0 ? desc.w : -1, desc.h > 0 ? desc.h : -1);
    auto* box = new wxCheckBox(mainFrame->GetPagePanel(), nextId++, TextFromUtf8(desc.label), wxPoint(x, y), size, 0,
                               wxDefaultValidator, "check");
    if (desc.description[0]) box->SetToolTip(TextFromUtf8(desc.description));
    box->Show(shown);
    if (Themed()) SetOwnColours(box, desc.labelColour, desc.fieldBackground);
    // The base's Enable, Raise and DestroyControls work through this pointer, so the class needs
    // no versions of its own.
    control = box;
    char value[5] = {};
    if (Installer* engine = Engine()) engine->GetVariable(desc.variable, value, sizeof value);
    box->SetValue(value[0] == '1');
    // With spacing 10 and a box 20 high this gives 15 + 20 = 35, which LayOut adds again on each
    // pass.
    height = spacing * 3 / 2 + box->GetSize().y;
    if (shown) y += height;
    RegisterCommand(box, wxEVT_CHECKBOX);
}

void CheckBoxField::OnControl(int) {
    Installer* engine = Engine();
    auto* box = dynamic_cast<wxCheckBox*>(control);
    if (!engine || !box) return;
    const char* text = box->GetValue() ? "1" : "0";
    char value[5] = {};
    // An unknown variable or an unchanged value ends here, which avoids a needless page refresh.
    if (engine->GetVariable(desc.variable, value, sizeof value) < 0 || KUtils::compareTextNoCase(value, text) == 0)
        return;
    // The new value must be in the engine before the refresh, so that conditions evaluated during
    // it see the user's choice.
    engine->SetVariable(desc.variable, text);
    // The usage mask for the current page decides what follows: zero means no refresh, and any
    // other value is passed on as the refresh steps.
    const int mask = engine->GetVariableUsage(desc.variable, engine->GetCurrentDialog(), engine->GetCurrentSubDialog());
    if (mask == 0) return;
    mainFrame->SetLastPressed(box);
    RequestRefresh(mask, 1);
}

void CheckBoxField::LoadValue() {
    Installer* engine = Engine();
    auto* box = dynamic_cast<wxCheckBox*>(control);
    if (!engine || !shown || !box) return;
    char value[16] = {};
    engine->GetVariable(desc.variable, value, sizeof value);
    box->SetValue(KUtils::compareTextNoCase(value, "0") != 0);
}

void CheckBoxField::StoreValue() {
    Installer* engine = Engine();
    auto* box = dynamic_cast<wxCheckBox*>(control);
    // Writes the state even if it equals the stored one, and does not ask for a refresh as
    // OnControl does.
    if (engine && shown && box) engine->SetVariable(desc.variable, box->GetValue() ? "1" : "0");
}

void CheckBoxField::LayOut(int& y) {
    if (!control) return;
    int y0 = 0;
    if (!PlaceByCondition(y, y0)) {
        control->Hide();
        return;
    }
    control->Move(control->GetPosition().x, y0);
    control->Show();
    y += height;
}

// ---- RadioButtonsField

void RadioButtonsField::CreateControls(int& x, int& y, int& nextId, bool isShown) {
    if (!mainFrame) return;
    shown = isShown;
    Installer* engine = Engine();
    const bool themed = Themed();
    wxPanel* panel = mainFrame->GetPagePanel();

    const wxArrayString texts = SplitWxString(TextFromUtf8(desc.content), ';');
    wxArrayString tips;
    if (desc.description[0]) {
        tips = SplitWxString(TextFromUtf8(desc.description), ';');
        hasTips = true;
    }
    // The option arrays have kMaxOptions places, so the count is capped: a Content of 25 pieces
    // shows the first 20. Loops over the options rely on this count to stay inside the arrays.
    optionCount_ = std::min<int>(texts.size(), kMaxOptions);

    int yy = y + spacing;
    caption_ =
        new wxStaticText(panel, nextId++, TextFromUtf8(desc.label), wxPoint(x, yy), wxDefaultSize, 0, "staticText");
    caption_->Show(shown);
    if (themed) SetOwnColours(caption_, desc.labelColour, -1);
    yy += caption_->GetSize().y + spacing;

    // wxRB_GROUP starts a new group, and the options created after it without that style join it.
    // It therefore has to be created before them. Using wxID_ANY leaves nextId free for the
    // visible options.
    noOption_ = new wxRadioButton(panel, wxID_ANY, wxString(), wxPoint(x + spacing, yy), wxDefaultSize, wxRB_GROUP,
                                  wxDefaultValidator, "radioButton");
    noOption_->Hide();
    for (int i = 0; i < optionCount_; ++i) {
        const wxPoint at(x + spacing, yy);
        wxRadioButton* option = nullptr;
        if (themed) {
            const wxColour textColour = desc.labelColour != -1 ? RecordColour(desc.labelColour) : wxColour();
            auto* custom =
                new wxCustomRadioButton(mainFrame, panel, nextId++, texts[i], at, wxDefaultSize, 0, textColour);
            const int inactive = engine->GetThemeColour(kThemeInactiveText);
            if (inactive != -1) custom->SetInactiveColour(RecordColour(inactive));
            option = custom;
        } else {
            option =
                new wxRadioButton(panel, nextId++, texts[i], at, wxDefaultSize, 0, wxDefaultValidator, "radioButton");
        }
        option->Show(shown);
        if (themed) SetOwnColours(option, desc.labelColour, desc.fieldBackground);
        yy += option->GetSize().y + spacing;
        options_[i] = option;
        RegisterCommand(option, wxEVT_RADIOBUTTON);
        // There may be fewer tips than options; those past the last tip get none.
        if (hasTips && i < static_cast<int>(tips.size())) {
            if (auto* custom = dynamic_cast<wxCustomRadioButton*>(option))
                custom->SetTip(tips[i]);
            else
                option->SetToolTip(tips[i]);
        }
        // This records whether the option's own condition allows it, apart from the widget's
        // state, so that Enable(true) can later restore only the allowed ones.
        optionEnabled[i] = true;
    }
    yy += spacing;

    if (desc.enable[0] && engine) {
        // Conditions match options by position. With two conditions and five options, the last
        // three are not tested and stay enabled.
        const wxArrayString conditions = SplitWxString(TextFromUtf8(desc.enable), '|');
        for (int j = 0; j < std::min<int>(conditions.size(), optionCount_); ++j) {
            if (engine->EvaluateCondition(conditions[j].utf8_string().c_str()) != 0) continue;
            options_[j]->Disable();
            optionEnabled[j] = false;
        }
    }

    // Starting from the hidden button makes SelectedOption return -1 if every option turns out to
    // be disabled.
    noOption_->SetValue(true);
    char value[16] = {};
    const int found = engine ? engine->GetVariable(desc.variable, value, sizeof value) : -1;
    int n = -1;
    // The stored index counts only if it is a number, in range and enabled. With three options,
    // "1" selects the second, while "7" fails the range test and the first enabled option is taken
    // instead.
    if (found != -1 && sscanf(value, "%d", &n) == 1 && n >= 0 && n < optionCount_ && optionEnabled[n]) {
        options_[n]->SetValue(true);
    } else {
        for (int i = 0; i < optionCount_; ++i)
            if (optionEnabled[i]) {
                options_[i]->SetValue(true);
                break;
            }
        // The fallback differs from what the variable holds, so it is passed through OnControl as
        // if the user had picked it. The argument is ignored; the selection is read from the
        // buttons.
        OnControl(0);
    }
    // Take y 100, spacing 10, a caption of 20 and three options of 25. The caption starts at 110,
    // the options at 140, 175 and 210, and yy ends at 255, which makes the height 155.
    height = yy - y;
    if (shown) y += height;
}

// The hidden button is not looked at, so a selection resting on it comes out as -1. Should two
// options both report being selected, the higher index wins.
int RadioButtonsField::SelectedOption() const {
    for (int i = optionCount_ - 1; i >= 0; --i)
        if (options_[i] && options_[i]->GetValue()) return i;
    return -1;
}

void RadioButtonsField::OnControl(int) {
    Installer* engine = Engine();
    if (!mainFrame || !engine) return;
    const int selected = SelectedOption();
    const std::string text = selected >= 0 ? std::to_string(selected) : std::string();
    char value[16] = {};
    // Compared as text, so choosing the option that is already stored does nothing further. An
    // unknown variable is not written either.
    if (engine->GetVariable(desc.variable, value, sizeof value) < 0 ||
        KUtils::compareTextNoCase(value, text.c_str()) == 0)
        return;
    engine->SetVariable(desc.variable, text.c_str());
    const int mask = engine->GetVariableUsage(desc.variable, engine->GetCurrentDialog(), engine->GetCurrentSubDialog());
    if (mask == 0) return;
    // SelectedOption can be -1, which must not be used as an index into options_.
    if (selected >= 0) mainFrame->SetLastPressed(options_[selected]);
    RequestRefresh(mask, 1);
}

void RadioButtonsField::StoreValue() {
    Installer* engine = Engine();
    if (engine && shown) engine->SetVariable(desc.variable, std::to_string(SelectedOption()).c_str());
}

void RadioButtonsField::LoadValue() {
    Installer* engine = Engine();
    if (!engine || !shown) return;
    char value[5] = {};
    engine->GetVariable(desc.variable, value, sizeof value);
    // An empty variable names no option, so the present selection is kept.
    if (!value[0]) return;
    const long n = strtol(value, nullptr, 10);
    // optionCount_ is the limit, not the array's size, because the places beyond it hold null
    // pointers.
    if (n >= 0 && n < optionCount_) options_[n]->SetValue(true);
}

// The hidden button is left out, since it is never displayed and takes no room.
void RadioButtonsField::LayOut(int& y) {
    if (!caption_) return;
    int y0 = 0;
    if (!PlaceByCondition(y, y0)) {
        caption_->Hide();
        for (int i = 0; i < optionCount_; ++i) options_[i]->Hide();
        return;
    }
    wxWindow* previous = caption_;
    caption_->Move(caption_->GetPosition().x, y0 + spacing);
    caption_->Show();
    for (int i = 0; i < optionCount_; ++i) {
        // Each option is placed below the one before it, starting from the caption, with the same
        // gap as in CreateControls. Using the actual sizes lets options of different heights stack
        // without overlapping.
        options_[i]->Move(options_[i]->GetPosition().x, previous->GetPosition().y + previous->GetSize().y + spacing);
        options_[i]->Show();
        previous = options_[i];
    }
    y += height;
}

void RadioButtonsField::Enable(bool on) {
    if (caption_) caption_->Enable(on);
    // Enabling the whole field must not bring back an option whose own condition failed when the
    // controls were created.
    for (int i = 0; i < optionCount_; ++i) options_[i]->Enable(on && optionEnabled[i]);
}

void RadioButtonsField::Raise() {
    if (!shown || !caption_) return;
    caption_->Raise();
    for (int i = 0; i < optionCount_; ++i) options_[i]->Raise();
}

// The bindings go before the windows whose ids they use.
void RadioButtonsField::DestroyControls() {
    UnregisterCommands();
    for (int i = 0; i < optionCount_; ++i) {
        if (options_[i]) options_[i]->Destroy();
        options_[i] = nullptr;
    }
    // With the count at zero the loops in Enable, Raise and SelectedOption touch no destroyed
    // button. It must not be reset before the loop above has run.
    optionCount_ = 0;
    // The hidden button is not in options_, so it is destroyed here along with the caption. A null
    // caption_ then tells LayOut and Raise that there are no controls.
    for (wxWindow* window : {static_cast<wxWindow*>(caption_), static_cast<wxWindow*>(noOption_)})
        if (window) window->Destroy();
    caption_ = nullptr;
    noOption_ = nullptr;
}
