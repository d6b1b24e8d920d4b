#pragma once

#include <functional>

#include <wx/event.h>
#include <wx/window.h>

#include "engine/records.h"

class MainFrame;

// One input field of a page: owns its controls, shows its variable's value
// and writes the user's choice back through the engine.
class DialogField : public wxEvtHandler {
public:
    DialogField(const FieldDesc& record, int spacing, int index);
    ~DialogField() override = default;

    virtual void OnControl(int controlId) = 0;
    // Creates the controls at (x, y); y and nextId advance past them.
    virtual void CreateControls(int& x, int& y, int& nextId, bool shown) = 0;
    virtual void DestroyControls();
    virtual void Enable(bool on);
    virtual void Raise();
    virtual void LoadValue() = 0;
    virtual void StoreValue() = 0;
    virtual void LayOut(int& y) = 0;
    virtual bool Validate() = 0;

    int spacing;
    int index;
    bool shown = false;
    wxWindow* control = nullptr;
    int height = 0;
    MainFrame* mainFrame = nullptr;
    FieldDesc desc;
};

// Makes the field object of a record's type code; null for a code it does
// not know.
using DialogFieldMaker = std::function<DialogField*(const FieldDesc& record, int spacing, int index)>;

// The maker CreateDialogField uses; an empty one makes no field.
void SetDialogFieldMaker(DialogFieldMaker maker);

// Scales the record's width and height (record is the caller's copy), makes
// the field and creates its controls at (x, y); null for an unknown type.
DialogField* CreateDialogField(MainFrame* frame, FieldDesc& record, int x, int& y, int& nextId, int index,
                               bool shown);
