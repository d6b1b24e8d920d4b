#include "ui/gui/dialog_field.h"

#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

DialogFieldMaker& FieldMaker()
{
    static DialogFieldMaker maker;
    return maker;
}

}  // namespace

DialogField::DialogField(const FieldDesc& record, int spacing, int index) : spacing(spacing), index(index)
{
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

void DialogField::DestroyControls()
{
    if (!control)
        return;
    control->Destroy();
    control = nullptr;
}

void DialogField::Enable(bool on)
{
    if (control)
        control->Enable(on);
}

void DialogField::Raise()
{
    if (control && shown)
        control->Raise();
}

void SetDialogFieldMaker(DialogFieldMaker maker) { FieldMaker() = std::move(maker); }

DialogField* CreateDialogField(MainFrame* frame, FieldDesc& record, int x, int& y, int& nextId, int index,
                               bool shown)
{
    int width = 0;
    int height = 0;
    frame->GetPageSize(width, height);
    if (record.w < -1)
        record.w = width - x + DialogUnits(record.w);
    else if (record.w <= 0)
        record.w = width - x - DialogUnits(16);
    else
        record.w = DialogUnits(record.w);
    if (record.h > 0)
        record.h = DialogUnits(record.h);
    if (!FieldMaker())
        return nullptr;
    DialogField* field = FieldMaker()(record, DialogUnits(8), index);
    if (!field)
        return nullptr;
    field->mainFrame = frame;
    field->CreateControls(x, y, nextId, shown);
    field->Raise();
    return field;
}
