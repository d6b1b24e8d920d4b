#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/event.h>
#include <wx/window.h>

#include "engine/records.h"

class Installer;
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

    // The record's position on the page, where it gives one; a coordinate it
    // leaves out (0 or less) is not changed.
    void ComputePosition(int& x, int& y) const;

    int spacing;
    int index;
    bool shown = false;
    wxWindow* control = nullptr;
    int height = 0;
    MainFrame* mainFrame = nullptr;
    FieldDesc desc;

protected:
    // The engine of the main window's front end; null without one.
    Installer* Engine() const;
    bool Themed() const;
    // Whether the Condition holds now; shown follows it. When it holds, top
    // is where the field starts: the running y, or the record's own y when
    // it gives one.
    bool PlaceByCondition(int runningY, int& top);
    // Asks the front end to refresh the engine's current page.
    void RequestRefresh(int steps, int refocus) const;
    // Sends the control's command of that type to the main window, which
    // hands it back to the field that registered it.
    void RegisterCommand(wxWindow* control, const wxEventTypeTag<wxCommandEvent>& type);
    void UnregisterCommands();

private:
    struct BoundCommand {
        int id;
        wxEventTypeTag<wxCommandEvent> type;
    };
    std::vector<BoundCommand> boundCommands_;
};

// The fields of a page, which the main window owns.
using FieldList = std::vector<std::unique_ptr<DialogField>>;

// Makes the field object of a record's type code, for the caller to own;
// null for a code it does not know.
using DialogFieldMaker = std::function<DialogField*(const FieldDesc& record, int spacing, int index)>;

// The maker CreateDialogField uses; an empty one puts back the standard
// maker, which makes the field classes by type code.
void SetDialogFieldMaker(DialogFieldMaker maker);

// Scales the record's width and height (record is the caller's copy), makes
// the field and creates its controls at (x, y); null for an unknown type.
std::unique_ptr<DialogField> CreateDialogField(MainFrame* frame, FieldDesc& record, int x, int& y, int& nextId,
                                               int index, bool shown);
