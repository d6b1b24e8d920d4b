/*
 * Creates a page's input fields and holds the behaviour they share. CreateDialogField scales the
 * record's size to page pixels, has the current maker build the field, attaches the main window
 * and only then creates the controls. Later layouts go through PlaceByCondition, which asks the
 * engine whether the field shows and where it starts. Commands are bound on the main window by
 * control id, so they must be undone before the controls go.
 */
#include "ui/gui/dialog_field.h"

#include <algorithm>

#include "engine/installer.h"
#include "ui/gui/dialog_fields.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

// A static inside a function is built on first use, so the maker exists however early another
// file's initialiser asks for it.
DialogFieldMaker& FieldMaker() {
    static DialogFieldMaker maker = MakeDialogField;
    return maker;
}

}  // namespace

DialogField::DialogField(const FieldDesc& record, int spacing, int index) : spacing(spacing), index(index) {
    KUtils::copyText(desc.label, record.label, sizeof desc.label);
    KUtils::copyText(desc.variable, record.variable, sizeof desc.variable);
    KUtils::copyText(desc.content, record.content, sizeof desc.content);
    KUtils::copyText(desc.condition, record.condition, sizeof desc.condition);
    KUtils::copyText(desc.description, record.description, sizeof desc.description);
    KUtils::copyText(desc.enable, record.enable, sizeof desc.enable);
    KUtils::copyText(desc.validationVariable, record.validationVariable, sizeof desc.validationVariable);
    desc.type = record.type;
    desc.x = record.x;
    desc.y = record.y;
    desc.w = record.w;
    desc.h = record.h;
    desc.hAlign = record.hAlign;
    desc.vAlign = record.vAlign;
    desc.fieldBackground = record.fieldBackground;
    desc.labelColour = record.labelColour;
    desc.inputBkgColour = record.inputBkgColour;
    desc.inputFgColour = record.inputFgColour;
    desc.buttonBkgColour = record.buttonBkgColour;
    desc.buttonFgColour = record.buttonFgColour;
    desc.invalidBkgColour = record.invalidBkgColour;
    desc.invalidFgColour = record.invalidFgColour;
}

// Unbinding comes first, while the recorded ids still belong to this field. Clearing the pointer
// makes a second call harmless and turns Enable and Raise into no-ops.
void DialogField::DestroyControls() {
    UnregisterCommands();
    if (!control) return;
    control->Destroy();
    control = nullptr;
}

void DialogField::Enable(bool on) {
    if (control) control->Enable(on);
}

void DialogField::Raise() {
    if (control && shown) control->Raise();
}

void DialogField::ComputePosition(int& x, int& y) const {
    int width = 0;
    int height = 0;
    mainFrame->GetPageSize(width, height);
    // With right alignment x counts from the right edge: on a page 600 wide, an offset that scales
    // to 150 gives 450.
    if (desc.x > 0) x = desc.hAlign == kAlignRight ? width - DialogUnits(desc.x) : DialogUnits(desc.x);
    if (desc.y > 0) y = desc.vAlign == kAlignBottom ? height - DialogUnits(desc.y) : DialogUnits(desc.y);
}

Installer* DialogField::Engine() const {
    return mainFrame && mainFrame->GetFrontEnd() ? mainFrame->GetFrontEnd()->GetEngine() : nullptr;
}

bool DialogField::Themed() const {
    Installer* engine = Engine();
    return engine && engine->HasColourTheme();
}

// Without an engine the field counts as shown. The x that ComputePosition fills in is dropped,
// because a layout moves fields only vertically.
bool DialogField::PlaceByCondition(int runningY, int& top) {
    Installer* engine = Engine();
    shown = !engine || engine->EvaluateCondition(desc.condition) != 0;
    top = runningY;
    if (shown && desc.y > 0) {
        int x = 0;
        ComputePosition(x, top);
    }
    return shown;
}

void DialogField::RequestRefresh(int steps, int refocus) const {
    Installer* engine = Engine();
    if (engine)
        mainFrame->GetFrontEnd()->RefreshDialog(engine->GetCurrentDialog(), engine->GetCurrentSubDialog(), steps,
                                                refocus);
}

void DialogField::RegisterCommand(wxWindow* control, const wxEventTypeTag<wxCommandEvent>& type) {
    const int id = control->GetId();
    mainFrame->Bind(type, &MainFrame::OnFieldCommand, mainFrame, id);
    mainFrame->RegisterFieldCommand(id, this);
    boundCommands_.push_back({id, type});
}

void DialogField::UnregisterCommands() {
    // The bindings live on the main window, which outlives the page's ids.
    if (mainFrame)
        for (const BoundCommand& command : boundCommands_)
            mainFrame->Unbind(command.type, &MainFrame::OnFieldCommand, mainFrame, command.id);
    boundCommands_.clear();
}

void SetDialogFieldMaker(DialogFieldMaker maker) {
    FieldMaker() = maker ? std::move(maker) : DialogFieldMaker(MakeDialogField);
}

std::unique_ptr<DialogField> CreateDialogField(MainFrame* frame, FieldDesc& record, int x, int& y, int& nextId,
                                               int index, bool shown) {
    int width = 0;
    int height = 0;
    frame->GetPageSize(width, height);
    // Below -1 the width is what remains right of x, less the scaled amount: page 600, x 40 and a
    // scaled -30 give 530. For -1 and 0 a fixed margin is taken off instead.
    if (record.w < -1)
        record.w = width - x + DialogUnits(record.w);
    else if (record.w <= 0)
        record.w = width - x - DialogUnits(16);
    else
        // Never past the page's edge, where its controls could not be seen.
        record.w = std::min(DialogUnits(record.w), std::max(width - x - DialogUnits(16), 0));
    if (record.h > 0) record.h = DialogUnits(record.h);
    if (!FieldMaker()) return nullptr;
    std::unique_ptr<DialogField> field(FieldMaker()(record, DialogUnits(8), index));
    if (!field) return nullptr;
    // CreateControls needs the main window for its panel, and the field classes return without
    // creating anything while it is null.
    field->mainFrame = frame;
    field->CreateControls(x, y, nextId, shown);
    field->Raise();
    return field;
}
