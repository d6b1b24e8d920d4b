/*
 * Turns the engine's page records into controls on panel_ and then looks after those controls. A
 * record's place and size are converted from dialog units to a pixel box, and the control is built
 * in that box. Pictures take two steps: CreateElementControl prepares the bitmap, and
 * CreateBitmapControl wraps it in a control. Other methods find controls by name, pass commands to
 * fields, place the focus and gather validity.
 */
#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/html/htmlwin.h>
#include <wx/listctrl.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/installer.h"
#include "ui/gui/colour_ops.h"
#include "ui/gui/custom_button.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/dialog_field.h"
#include "ui/gui/image_loader.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/text_fitting.h"
#include "ui/gui/utf8_text.h"
#include "ui/gui/wx_gui.h"
#include "utility/text.h"

namespace {

constexpr int kSlideCountChars = 127;

// A text element's text without carriage returns.
wxString ElementText(const char* text) {
    std::string kept;
    for (const char* c = text ? text : ""; *c; ++c)
        if (*c != '\r') kept += *c;
    return LenientFromUtf8(kept.c_str());
}

}  // namespace

// A box with a negative origin, or a size that reaches the box's width or height, gets the box's
// own corner, so one tight dimension switches off alignment in both. Right and bottom alignment
// stop one pixel short: in a box at x 10 and 100 wide, a width of 40 goes to 10 + 30 = 40 when
// centred and to 10 + 100 - 40 - 1 = 69 when right-aligned.
wxPoint AlignInRect(const wxRect& box, const wxSize& size, int vertical, int horizontal) {
    wxPoint at = box.GetTopLeft();
    if (box.x < 0 || box.y < 0 || size.x >= box.width || size.y >= box.height) return at;
    if (vertical == kAlignCenter)
        at.y += (box.height - size.y) / 2;
    else if (vertical == kAlignBottom)
        at.y += box.height - size.y - 1;
    if (horizontal == kAlignCenter)
        at.x += (box.width - size.x) / 2;
    else if (horizontal == kAlignRight)
        at.x += box.width - size.x - 1;
    return at;
}

// The memory is a function-local static, so the last slide drawn and the seeding flag outlast the
// page.
SlideShowMemory& MainFrame::SlideShow() {
    static SlideShowMemory memory;
    return memory;
}

bool MainFrame::Themed() const { return engine_ && engine_->HasColourTheme(); }

void MainFrame::CreateButton(ButtonItem& item, const ButtonDesc& record, int& counter) {
    KUtils::copyText(item.label, record.label, sizeof item.label);
    KUtils::copyText(item.condition, record.condition, sizeof item.condition);
    KUtils::copyText(item.action, record.action, sizeof item.action);
    item.flags = record.flags;
    int width = 0;
    int height = 0;
    GetPageSize(width, height);
    // A right-aligned offset runs from the page's right edge to the button's left edge: with a
    // page 400 pixels wide, a converted x of 90 gives 310.
    item.x = record.hAlign == kAlignRight ? width - DialogUnits(record.x) : DialogUnits(record.x);
    item.y = record.vAlign == kAlignBottom ? height - DialogUnits(record.y) : DialogUnits(record.y);
    // A negative width sets the right edge relative to the page's, so item.x must be known first.
    // With a page of 400, item.x 20 and a converted width of -30, the button is 400 - 30 - 20 =
    // 350 wide and ends 30 pixels before the edge.
    item.width = record.w < 0 ? width + DialogUnits(record.w) - item.x : DialogUnits(record.w);
    item.height = record.h < 0 ? height + DialogUnits(record.h) - item.y : DialogUnits(record.h);
    item.hAlign = record.hAlign;
    item.vAlign = record.vAlign;
    item.shift = record.shift;
    item.id = counter++;

    const wxString label = TextFromUtf8(item.label);
    const wxPoint position(item.x, item.y);
    const wxSize size(item.width, item.height);
    const bool themed = Themed();
    const int active[2] = {record.activeBkgColour, record.activeFgColour};
    const int disabledText = engine_ ? engine_->GetThemeColour(kThemeInactiveText) : -1;
    if (record.flags & kButtonLinkStyle)
        item.control =
            new wxLinkStyledButton(panel_, item.id, label, position, size, disabledText, active, wxTAB_TRAVERSAL);
    else if (themed)
        item.control =
            new wxDialogButton(panel_, item.id, label, position, size, disabledText, active, wxTAB_TRAVERSAL);
    else
        item.control = new wxButton(panel_, item.id, label, position, size, 0, wxDefaultValidator, "button");
    ConnectButtonCommand(wxEVT_BUTTON, item.id);
    if (themed) {
        if (record.fgColour != -1) item.control->SetOwnForegroundColour(RecordColour(record.fgColour));
        if (record.bkgColour != -1) item.control->SetOwnBackgroundColour(RecordColour(record.bkgColour));
    }
    if (record.flags & kButtonDisableable) item.control->Disable();
}

// Follows the edge and negative size rules of CreateButton. With a null item.control it only fills
// in the box; otherwise it also moves the existing control there.
void MainFrame::LayOutElement(const ElementDesc& record, PageItem& item) {
    int width = 0;
    int height = 0;
    GetPageSize(width, height);
    item.x = record.hAlign == kAlignRight ? width - DialogUnits(record.x) : DialogUnits(record.x);
    item.y = record.vAlign == kAlignBottom ? height - DialogUnits(record.y) : DialogUnits(record.y);
    item.width = DialogUnits(record.w) + (record.w < 0 ? width - item.x : 0);
    item.height = DialogUnits(record.h) + (record.h < 0 ? height - item.y : 0);
    item.hAlign = record.hAlign;
    item.vAlign = record.vAlign;
    if (item.control) item.control->SetSize(item.x, item.y, item.width, item.height, wxSIZE_AUTO);
}

void MainFrame::LayOutFields(FieldList& list) {
    int y = DialogUnits(60);
    if (!list.empty() && list[0]->desc.y >= 1) {
        int width = 0;
        int height = 0;
        GetPageSize(width, height);
        const DialogField& first = *list[0];
        y = first.desc.vAlign == kAlignBottom ? height - DialogUnits(first.desc.y) : DialogUnits(first.desc.y);
    }
    for (const std::unique_ptr<DialogField>& field : list) field->LayOut(y);
}

// Yields an empty bitmap when the engine, the payload or a decodable picture is lacking, so the
// result needs an IsOk test before use.
wxBitmap MainFrame::PreparePicture(const char* payloadName, const PageItem& item, int background) {
    int length = 0;
    const RefBuffer<> bytes = engine_ ? engine_->GetPayloadFile(payloadName, &length) : RefBuffer<>();
    if (!bytes.data || length <= 0) return wxBitmap();
    wxImage picture = LoadImageFromMemory(bytes.data, length);
    if (!picture.IsOk() || picture.GetWidth() <= 0 || picture.GetHeight() <= 0) return wxBitmap();
    // Scaling comes before flattening, so the alpha channel still exists while the picture is
    // resized. A background of -1 flattens onto white.
    picture = ScaleToFontScale(picture, item.width, item.height);
    if (picture.HasAlpha())
        FlattenAlpha(picture, background == -1 ? *wxWHITE : RecordColour(background));
    else
        ReplaceGrey240(picture);
    return wxBitmap(picture);
}

// The record's text holds the number of slides, and its name is the common start of their payload
// names, numbered from 0. With name pic and text 3, a draw of 2 loads pic2. A count below 1 leaves
// the item without a picture.
void MainFrame::ChooseSlide(PageItem& item, const ElementDesc& record) {
    if (!record.name[0] || !record.text || !record.text[0]) return;
    char countText[kSlideCountChars + 1] = {};
    KUtils::copyText(countText, record.text, sizeof countText);
    const long count = strtol(countText, nullptr, 10);
    if (count < 1) return;
    SlideShowMemory& memory = SlideShow();
    // A generator in memory.random replaces rand and needs no seeding here. It must not return
    // negative values, as the remainder goes into the payload name.
    if (!memory.random && !memory.seeded) {
        srand(static_cast<unsigned>(time(nullptr)));
        memory.seeded = true;
    }
    const auto draw = [&memory, count] { return static_cast<int>((memory.random ? memory.random() : rand()) % count); };
    // Draws again until the slide differs from the last one drawn. A single slide skips the loop,
    // which would never end once lastIndex is 0.
    int n = draw();
    while (count > 1 && n == memory.lastIndex) n = draw();
    memory.lastIndex = n;
    const std::string payloadName = std::string(record.name) + std::to_string(n);
    item.bitmap = PreparePicture(payloadName.c_str(), item, record.bkgColour);
}

// Fills item from the record and builds its control, which is hidden on return. The box is worked
// out before the switch because wrapping, picture scaling and the pane builders need it. Images
// and slide shows leave with a null control.
void MainFrame::CreateElementControl(PageItem& item, const ElementDesc& record, int& counter) {
    // Both are cleared before LayOutElement, which would otherwise resize whatever control a
    // reused item still points to.
    item.bitmap = wxBitmap();
    item.control = nullptr;
    KUtils::copyText(item.name, record.name, sizeof item.name);
    KUtils::copyText(item.condition, record.condition, sizeof item.condition);
    item.type = record.type;
    item.id = counter;
    LayOutElement(record, item);
    const wxPoint position(item.x, item.y);
    const wxSize size(item.width, item.height);
    const bool themed = Themed();
    switch (record.type) {
        case kElementText: {
            auto* holder = new wxPanel(panel_, item.id, position, size, wxTAB_TRAVERSAL | wxNO_BORDER, "panel");
            holder->Hide();
            auto* text = new wxStaticText(holder, wxID_ANY, wxString(), wxPoint(0, 0), wxDefaultSize, 0, "staticText");
            if (themed && record.fgColour != -1) text->SetOwnForegroundColour(RecordColour(record.fgColour));
            // The text wraps within its element, never past the page's edge,
            // and a text that needs more lines than its height gets them.
            int pageWidth = 0;
            int pageHeight = 0;
            GetPageSize(pageWidth, pageHeight);
            // On a page 400 wide, an element at x 300 with width 150 gets min(150, 400 - 300) =
            // 100 pixels. A width of 0 or less starts from the page width instead.
            const int room = std::min(item.width > 0 ? item.width : pageWidth, pageWidth - item.x);
            text->SetLabelText(WrapToWidth(ElementText(record.text), room,
                                           [text](const wxString& line) { return text->GetTextExtent(line).x; }));
            // Measured after the wrapped label is set, since the line count decides the height.
            // Only the holder grows; item.height keeps the record's value.
            const int needed = text->GetBestSize().y;
            if (item.width > 0 && needed > item.height) holder->SetSize(item.width, needed);
            item.control = holder;
            break;
        }
        case kElementImage:
            item.bitmap = PreparePicture(record.text ? record.text : "", item, record.bkgColour);
            break;
        case kElementHLine:
            item.control = new wxStaticLine(panel_, item.id, position, size, wxLI_HORIZONTAL, "staticLine");
            break;
        case kElementProgress:
            if (themed)
                item.control = new wxCustomProgressBar(panel_, item.id, 100, position, size, 0, DialogUnits(4));
            else
                item.control = new wxGauge(panel_, item.id, 100, position, size, wxGA_HORIZONTAL | wxGA_SMOOTH,
                                           wxDefaultValidator, "gauge");
            break;
        case kElementList: {
            auto* box = new wxTextCtrl(panel_, item.id, wxString(), position, size,
                                       wxTE_MULTILINE | wxTE_READONLY | wxBORDER_STATIC | wxVSCROLL, wxDefaultValidator,
                                       "text");
            box->Hide();
            wxFont font = box->GetFont();
            font.SetPointSize(font.GetPointSize() - 1);
            box->SetFont(font);
            item.control = box;
            break;
        }
        case kElementBorder:
            item.control = new wxStaticBox(panel_, item.id, wxString(), position, size, 0, "groupBox");
            break;
        case kElementSlideShow:
            ChooseSlide(item, record);
            break;
        case kElementRichEditText:
            item.control = CreateRichTextPane(record, item.id, position, size);
            break;
        case kElementTaskLB:
            item.control = CreateTaskList(record, item.id, position, size);
            break;
        case kElementHtmlEditText:
            item.control = CreateHtmlPane(record, item.id, position, size);
            break;
        case kElementPlainEditText:
            item.control = CreatePlainTextPane(record, item.id, position, size);
            break;
        default:
            break;
    }
    // The id is used up even when no control was made, so ids stay in step with the order of the
    // elements.
    ++counter;
    if (!item.control) return;
    // CreateRichTextPane and CreateTaskList hand back a shown control, so hiding has to come after
    // the switch.
    item.control->Hide();
    if (!themed) return;
    // The panes and the task list colour their text from the theme themselves.
    const bool colouredText = record.type == kElementRichEditText || record.type == kElementTaskLB ||
                              record.type == kElementHtmlEditText || record.type == kElementPlainEditText;
    if (record.fgColour != -1 && !colouredText) item.control->SetOwnForegroundColour(RecordColour(record.fgColour));
    // The toolkit draws a line in a faint tint of its text colour, which a
    // dark theme hides: the line's own colour paints it whole.
    if (record.type == kElementHLine && record.fgColour != -1 && record.bkgColour == -1)
        item.control->SetOwnBackgroundColour(RecordColour(record.fgColour));
    if (record.bkgColour != -1 && record.type != kElementTaskLB)
        item.control->SetOwnBackgroundColour(RecordColour(record.bkgColour));
}

// Needs an item already laid out by CreateElementControl, since the picture is aligned within its
// box. Without a valid bitmap, item.control is left as it was.
void MainFrame::CreateBitmapControl(PageItem& item) {
    if (!item.bitmap.IsOk()) return;
    const wxSize size(item.bitmap.GetWidth(), item.bitmap.GetHeight());
    const wxPoint at = AlignInRect(wxRect(item.x, item.y, item.width, item.height), size, item.vAlign, item.hAlign);
    item.control = new wxStaticBitmap(panel_, item.id, item.bitmap, at, size, 0, "staticBitmap");
}

// Searches the dialog's elements, then the sub-dialog's, then the retained ones. In the first two
// lists a match without a control only ends the search of that list; among the retained elements
// the first match is returned even when its control is null.
wxWindow* MainFrame::FindElementControl(const char* name) const {
    for (const PArray<PageItem>* list : {&dialogElements_, &subDialogElements_}) {
        for (const PageItem& item : *list) {
            if (KUtils::compareTextNoCase(item.name, name) != 0) continue;
            if (item.control) return item.control;
            break;
        }
    }
    for (const PageItem& item : retainedElements_)
        if (KUtils::compareTextNoCase(item.name, name) == 0) return item.control;
    return nullptr;
}

wxWindow* MainFrame::FindItemControl(const char* name, const PArray<PageItem>& list) {
    for (const PageItem& item : list)
        if (KUtils::compareTextNoCase(item.name, name) == 0) return item.control;
    return nullptr;
}

// The list is chosen by buildingSubFields_ here but by id in OnFieldCommand. A sub-dialog's field
// must therefore register with the flag set and an id of kSubFieldControlIds or above, or its
// commands do not reach it. The entry holds a plain pointer and does not own the field.
void MainFrame::RegisterFieldCommand(int controlId, DialogField* field) {
    (buildingSubFields_ ? subFieldCommands_ : fieldCommands_).append(FieldCommand{controlId, field});
}

void MainFrame::OnFieldCommand(wxCommandEvent& event) {
    const int id = event.GetId();
    // A hidden or disabled control takes no input, nor does a cancelled run.
    if ((engine_ && engine_->IsCancelled()) || !CanAct(panel_->FindWindow(id))) return;
    // The two levels number their controls from ranges of their own, so an
    // id found in the other level's list would be another field's.
    for (const FieldCommand& entry : id >= kSubFieldControlIds ? subFieldCommands_ : fieldCommands_)
        if (entry.controlId == id) {
            entry.field->OnControl(id);
            return;
        }
}

// Default buttons met on the way are stored in defaultButtonId_, even those that cannot act, so
// the last one visited is kept. False means that no button qualified for the focus.
bool MainFrame::FocusFirstButton(const PArray<ButtonItem>& list, bool defaultsOnly) {
    for (const ButtonItem& item : list) {
        const bool isDefault = (item.flags & kButtonDefault) != 0;
        if (defaultsOnly && !isDefault) continue;
        if (isDefault) defaultButtonId_ = item.id;
        if (CanAct(item.control)) {
            item.control->SetFocus();
            return true;
        }
    }
    return false;
}

// Tries the last pressed button, then the default buttons of the dialog and the sub-dialog, and
// only then other buttons that can act. Without force, an inactive window is left alone.
void MainFrame::FocusDefault(bool force) {
    if (!force && !IsActive()) return;
    if (CanAct(lastPressedButton_)) {
        lastPressedButton_->SetFocus();
        return;
    }
    if (FocusFirstButton(dialogButtons_, true) || FocusFirstButton(subDialogButtons_, true)) return;
    if (!FocusFirstButton(dialogButtons_, false)) FocusFirstButton(subDialogButtons_, false);
}

void MainFrame::SetPageColours(const ColourPair& colours) {
    if (colours.first != -1) panel_->SetBackgroundColour(RecordColour(colours.first));
    if (colours.second != -1) panel_->SetForegroundColour(RecordColour(colours.second));
}

void MainFrame::ResetPageState() {
    // Pending events run first because their handlers may still write the fields reset below; in
    // the other order, old values could reach the next page.
    if (wxTheApp) wxTheApp->ProcessPendingEvents();
    DropDeferredPresses();
    lastPressedButton_ = nullptr;
    enterNavigates_ = 0;
    altFlag_ = 0;
    defaultButtonId_ = kDialogButtonIds;
}

// Returns true when a field is invalid, not when all are valid. There is no early exit, so each
// named validation variable gets its 1 or 0 on the same pass.
bool MainFrame::ValidateFieldList(FieldList& list) {
    bool anyInvalid = false;
    for (const std::unique_ptr<DialogField>& field : list) {
        const bool valid = field->Validate();
        anyInvalid = anyInvalid || !valid;
        if (engine_ && field->desc.validationVariable[0])
            engine_->SetVariable(field->desc.validationVariable, valid ? "1" : "0");
    }
    return anyInvalid;
}

int MainFrame::ValidationState() {
    // Both lists are checked before the results are combined, as a short circuit would leave the
    // sub-dialog's variables out of date. Once the fields pass, an invalid-field state still held
    // by the engine is reported as 0.
    const bool dialogInvalid = ValidateFieldList(dialogFields_);
    const bool subInvalid = ValidateFieldList(subDialogFields_);
    if (dialogInvalid || subInvalid) return kStateInvalidField;
    const int state = engine_ ? engine_->GetState() : 0;
    return state == kStateInvalidField ? 0 : state;
}

// Window itself is left out. GetRect is relative to the parent, so window must share the elements'
// parent for the comparison to hold.
void MainFrame::ShowOverlapping(wxWindow* window, bool show) {
    const wxRect area = window->GetRect();
    for (PArray<PageItem>* list : {&dialogElements_, &subDialogElements_})
        for (PageItem& item : *list)
            if (item.control && item.control != window && item.control->GetRect().Intersects(area))
                item.control->Show(show);
}
