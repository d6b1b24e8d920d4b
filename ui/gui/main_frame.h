#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/bitmap.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/panel.h>
#include <wx/timer.h>

#include "engine/records.h"
#include "ui/gui/dialog_field.h"
#include "ui/gui/resample.h"
#include "utility/array.h"
#include "utility/ref_buffer.h"

class Installer;
class WxGUI;
class wxHtmlWindow;
class wxListCtrl;
class wxRichTextCtrl;
class wxTextCtrl;
struct ElementDesc;

// Window ids of the main window and its pages.
enum MainFrameId : int {
    kDialogButtonIds = 100,
    kSubDialogButtonIds = 150,
    kFieldControlIds = 200,
    kSubFieldControlIds = 1200,
    kDialogElementIds = 300,
    kSubDialogElementIds = 350,
    kEnterCommandId = 400,
    kAltCommandId = 401,
    kRefreshTimerId = 403,
    kStartCommandId = 405,
};

// One element of a page, with the record fields it needs.
struct PageItem {
    wxBitmap bitmap;
    int32_t id = 0;
    int32_t type = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    wxWindow* control = nullptr;
    char name[kNameSize] = {};
    char condition[kTextSize] = {};
    int32_t hAlign = 0;
    int32_t vAlign = 0;
};

// One button of a page.
struct ButtonItem {
    int32_t id = 0;
    wxWindow* control = nullptr;
    int32_t flags = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t hAlign = 0;
    int32_t vAlign = 0;
    char label[kNameSize] = {};
    char condition[kTextSize] = {};
    char action[kTextSize] = {};
    int32_t shift = 0;
};

// One row of the task list.
struct TaskRow {
    char name[kNameSize] = {};
    char label[kTextSize] = {};
    int32_t state = 0;
};

// The field that handles the commands of one control.
struct FieldCommand {
    int32_t controlId = 0;
    DialogField* field = nullptr;
};

// The five task-state pictures, by state.
struct TaskIcons {
    wxImage images[5];
};

// The page size remembered for the whole program, so that a window without
// a client size yet still lays out by the last good one.
struct PageSizeMemory {
    bool set = false;
    int width = 0;
    int height = 0;
};

// The page size from the window's client size: the client size when either
// side is positive, else the remembered size when both its sides are, else
// the dialog's size. The first call ever remembers the client size whatever
// it is.
wxSize ChoosePageSize(const wxSize& client, const wxSize& dialogSize, PageSizeMemory& memory);

// Where a picture of size fits in box, by the vertical and horizontal
// alignment; the box's top-left when it does not fit.
wxPoint AlignInRect(const wxRect& box, const wxSize& size, int vertical, int horizontal);

// The slide show's program-wide memory and its random source.
struct SlideShowMemory {
    int lastIndex = -1;
    bool seeded = false;
    // Draws a number; empty: the C generator, seeded once from the time.
    std::function<int()> random;
};

// The program-wide stopwatch that spaces the idle refreshes of every main
// window. Its clock gives milliseconds; empty, it is the system's steady
// clock.
struct ReevaluationStopwatch {
    std::function<long long()> clock;
    bool started = false;
    long long startedAt = 0;

    // Starts the stopwatch on its first call. True, and started anew, once
    // more than period milliseconds have passed.
    bool Due(long long period);
};

// Whether a page control can act: it is shown and enabled.
inline bool CanAct(const wxWindow* control) { return control && control->IsShown() && control->IsEnabled(); }

// The installer's one top-level window; it shows one page at a time.
class MainFrame : public wxFrame {
    friend class WxGUI;

public:
    static constexpr int kListStep = 100;
    static constexpr char kLineHeightText[] = "The quick brown fox jumps over the lazy dog";
    static const char* const kTaskIconNames[5];

    // clientSize: the page size in pixels.
    MainFrame(WxGUI* frontEnd, const wxString& title, const wxSize& clientSize);
    ~MainFrame() override;

    // The text's size in the page font; (0, 0) for a null text.
    wxSize GetTextExtent(const char* text) const;
    // The page size in pixels.
    void GetPageSize(int& width, int& height) const;
    // Reads the five task-state pictures; a missing one leaves none at all.
    void LoadTaskIcons();

    // The image at the front end's scale, through the window's weight cache.
    wxImage ScaleToFontScale(const wxImage& image, int wantedWidth, int wantedHeight);
    // The task icons as a list for the task list; null without icons.
    std::unique_ptr<wxImageList> BuildTaskImageList(const wxColour& background, int width, int height);

    static PageSizeMemory& RememberedPageSize();
    static SlideShowMemory& SlideShow();
    static ReevaluationStopwatch& RefreshStopwatch();

    // Page building.
    void CreateButton(ButtonItem& item, const ButtonDesc& record, int& counter);
    void LayOutElement(const ElementDesc& record, PageItem& item);
    void LayOutFields(FieldList& list);
    void CreateElementControl(PageItem& item, const ElementDesc& record, int& counter);
    void CreateBitmapControl(PageItem& item);
    // The control of the first element with that name, any letter case.
    wxWindow* FindElementControl(const char* name) const;
    void FocusDefault(bool force);

    // The window's events.
    // The start command: the default focus, and the window counts as started.
    void SetDefaultFocus(wxCommandEvent& event);
    void OnTimer(wxTimerEvent& event);
    // Refreshes the page at most once a second, program-wide; destroys the
    // window once the engine has finished or was cancelled.
    void OnIdle(wxIdleEvent& event);
    // A button's click or accelerator, or Enter: runs the button's action,
    // then its dialog shift. A press that arrives inside a pump is kept and
    // taken up once the pump is over.
    void OnButton(wxCommandEvent& event);
    void OnAltKey(wxCommandEvent& event);
    ButtonItem* FindButtonItem(int id);
    void OnNavigationKey(wxNavigationKeyEvent& event);
    void OnActivate(wxActivateEvent& event);
    void OnClose(wxCloseEvent& event);
    // Enter, Alt and the shown buttons' mnemonics, for the owner-drawn
    // buttons; made again whenever the buttons' conditions are.
    void BuildAccelerators();
    // Whether every shown folder of the page can be installed to; the first
    // that cannot is named in a box, with the reason, and takes the focus.
    bool FoldersAllowMovingOn();
    // Records which field handles the commands of a control.
    void RegisterFieldCommand(int controlId, DialogField* field);
    // Hands a field control's command to the field that registered it.
    void OnFieldCommand(wxCommandEvent& event);

    // Small operations on the page.
    void SetLastPressed(wxWindow* window) { lastPressedButton_ = window; }
    void SetEnterNavigates(bool flag) { enterNavigates_ = flag ? 1 : 0; }
    void SetPageColours(const ColourPair& colours);
    void ResetPageState();
    // Writes "1" or "0" into each field's validation variable; true when
    // any field is invalid.
    bool ValidateFieldList(FieldList& list);
    int ValidationState();
    static wxWindow* FindItemControl(const char* name, const PArray<PageItem>& list);
    bool FocusFirstButton(const PArray<ButtonItem>& list, bool defaultsOnly);
    void ShowOverlapping(wxWindow* window, bool show);

    int GetDefaultButtonId() const { return defaultButtonId_; }
    bool GetNavigateForward() const { return navigateForward_ != 0; }
    bool GetAltFlag() const { return altFlag_ != 0; }
    wxWindow* GetLastPressed() const { return lastPressedButton_; }
    const PArray<PageItem>& GetElements(bool sub) const { return sub ? subDialogElements_ : dialogElements_; }
    const PArray<PageItem>& GetRetainedElements() const { return retainedElements_; }
    const PArray<ButtonItem>& GetButtons(bool sub) const { return sub ? subDialogButtons_ : dialogButtons_; }
    const FieldList& GetFields(bool sub) const { return sub ? subDialogFields_ : dialogFields_; }
    const PArray<FieldCommand>& GetFieldCommands(bool sub) const { return sub ? subFieldCommands_ : fieldCommands_; }

    wxPanel* GetPagePanel() const { return panel_; }
    const wxIcon* GetWindowIcon() const { return icon_.get(); }
    const TaskIcons* GetTaskIcons() const { return taskIcons_.get(); }
    int GetLineHeight() const { return lineHeight_; }
    WxGUI* GetFrontEnd() const { return frontEnd_; }

    // The text panes and the task list of a page, children of the page
    // panel; null where the element gets no control.
    wxRichTextCtrl* CreateRichTextPane(const ElementDesc& record, int id, const wxPoint& position, const wxSize& size);
    wxHtmlWindow* CreateHtmlPane(const ElementDesc& record, int id, const wxPoint& position, const wxSize& size);
    wxTextCtrl* CreatePlainTextPane(const ElementDesc& record, int id, const wxPoint& position, const wxSize& size);
    // The list only shows progress: it never takes the focus, a click or the
    // wheel.
    wxListCtrl* CreateTaskList(const ElementDesc& record, int id, const wxPoint& position, const wxSize& size);
    // The rows of the current dialog's shown tasks; their number.
    int BuildTaskRows();
    // Updates every row of the task name (in any case) in the list.
    void UpdateTaskRows(wxListCtrl& list, const char* name, const char* label, int state);
    void OnTaskListFocus(wxFocusEvent& event);
    void IgnoreEvent(wxEvent& event);

private:
    friend class MainFramePageProbe;  // tests put page items in place

    // A picture's bytes: when uninstalling from the installed file of its
    // alias, else from the payload; length receives their count. Empty when
    // there is none.
    RefBuffer<> ReadPicture(const char* name, int& length) const;
    void LoadWindowIcon();
    void ApplyThemeColours();
    // The prepared picture of an image or slide-show element.
    wxBitmap PreparePicture(const char* payloadName, const PageItem& item, int background);
    void ChooseSlide(PageItem& item, const ElementDesc& record);
    bool Themed() const;
    // The handlers of the window's own events, and the refresh timer.
    void ConnectHandlers();
    // Connects one button's command to OnButton, once however often its page
    // is built.
    void ConnectButtonCommand(const wxEventTypeTag<wxCommandEvent>& type, int id);
    void NoteTabDirection(wxKeyEvent& event);
    // Presses the button of that id as it is now, if it can act.
    void PressButton(int id);
    void TakeUpDeferredPresses();
    // The page's buttons are going: presses kept for them go too.
    void DropDeferredPresses() { deferredPresses_.clear(); }
    // Which level's field commands a field being created registers in.
    bool buildingSubFields_ = false;

    // A heap block the window frees when it goes.
    struct OwnedBlock {
        std::unique_ptr<char[]> data;
        std::unique_ptr<OwnedBlock> next;
    };

    int32_t defaultButtonId_ = kDialogButtonIds;
    int32_t lineHeight_ = 0;
    uint8_t navigateForward_ = 1;
    uint8_t altFlag_ = 0;
    uint8_t enterNavigates_ = 0;
    wxWindow* lastPressedButton_ = nullptr;
    // The ids of the buttons pressed while another handler was pumping
    // events, in their order, each at most once.
    std::vector<int32_t> deferredPresses_;
    WxGUI* frontEnd_;
    Installer* engine_;
    std::unique_ptr<wxIcon> icon_;
    wxPanel* panel_ = nullptr;
    std::unique_ptr<TaskIcons> taskIcons_;
    wxTimer timer_;
    PArray<TaskRow> taskRows_{kListStep};
    FieldList dialogFields_;
    FieldList subDialogFields_;
    PArray<FieldCommand> fieldCommands_{kListStep};
    PArray<FieldCommand> subFieldCommands_{kListStep};
    PArray<PageItem> dialogElements_{kListStep};
    PArray<PageItem> subDialogElements_{kListStep};
    PArray<PageItem> retainedElements_{kListStep};
    PArray<ButtonItem> dialogButtons_{kListStep};
    PArray<ButtonItem> subDialogButtons_{kListStep};
    std::unique_ptr<OwnedBlock> ownedBlocks_;
    ResampleWeightCache weightCache_;
};
