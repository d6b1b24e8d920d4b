#pragma once

#include <wx/stopwatch.h>
#include <wx/string.h>

#include "engine/generic_ui.h"
#include "ui/gui/dialog_field.h"
#include "utility/array.h"
#include "utility/str_buf.h"

struct ButtonItem;
class MainFrame;
struct PageItem;
class wxCustomProgressBar;
class wxGauge;
class wxStaticText;
class wxTextCtrl;

// The window front end: every dialog of the engine becomes a page of one
// main window, which runs in the toolkit's event loop. All its operations run
// on the one GUI thread, which is also the engine's.
class WxGUI : public GenericUI {
public:
    static constexpr int kStartupTextSize = 512;

    // The page controls that the engine's progress, status and detail
    // output goes to; of each progress pair at most one is set.
    struct BoundTargets {
        wxTextCtrl* details = nullptr;
        wxStaticText* status = nullptr;
        wxGauge* secondGauge = nullptr;
        wxCustomProgressBar* secondBar = nullptr;
        wxGauge* overallGauge = nullptr;
        wxCustomProgressBar* overallBar = nullptr;
    };

    explicit WxGUI(int uninstall);
    ~WxGUI() override;
    WxGUI(const WxGUI&) = delete;
    WxGUI& operator=(const WxGUI&) = delete;

    // Runs the toolkit until the main window closes: wxEntry's result, or -1
    // when the engine ends with an error or a failed install or uninstall run.
    int Run() override;
    int End() override { return 0; }
    // The page operations: -1 without an engine where noted, else 0.
    int EnterDialog(int d) override;
    int ShowDialog(int d, int sub) override;
    int UpdateNavigation(int d, int sub) override;
    // Asked for while a page is being built, it runs once the build ends,
    // with every flag asked for meanwhile.
    int RefreshDialog(int d, int sub, int flags, int refocus) override;
    // The interface passes one index: the sub-dialog's, or < 0 for the dialog.
    int ReloadFields(int sub) override;
    int ReevaluateConditions() override;
    int EnableControls(int d, int sub, int on) override;
    int LeaveDialog(int d) override;
    int LeaveSubDialog(int d, int sub) override;
    int StoreDialogValues(int d) override;
    int StoreSubDialogValues(int d, int sub) override;
    int ClearTaskList() override;
    int DestroyDialogControls() override;
    int RetainControl(const char* name) override;
    // 1 when the user confirms; never while the engine installs or is busy.
    int ConfirmCancel() override;
    int EnableDisableableButtons(int on) override;
    // Lets the toolkit handle what is queued, at most once every 64 ms:
    // the milliseconds since the last time while it is too early, else
    // whether the yield ran. Nothing happens (0) outside a running event
    // loop or inside a yield.
    int KeepAlive() override;
    int SetProgress(int percent) override;
    int SetSecondProgress(int percent) override;
    int SetStatusText(const char* text) override;
    int KeepAliveQuiet() override;
    // Lines gather until a flush hands them to the details box at once.
    int AddDetailLine(const char* text, int flush) override;
    int ClearDetails() override;
    // kind 0 OK/Cancel, 1 OK, 2 Yes/No; any other kind shows OK and gives 0.
    int ShowMessageBox(const char* text, int kind) override;
    int BeginProgressPhase() override { return 0; }
    int EndProgressPhase() override { return 0; }
    int IsGraphical() override { return 1; }
    int IgnoresErrors() override { return 0; }
    // Updates the rows of the name in the page's "TaskList"; returns 0.
    int SetTaskItem(const char* name, const char* label, int state) override;
    // Opens the product's help address through the browser launcher.
    int ShowHelp() override;
    // The first error kept wins; its box shows the error icon.
    int SetStartupError(const char* text, const char* title) override;
    // As above, with the box's icon (wxICON_ERROR, wxICON_WARNING, ...).
    int SetStartupError(const char* text, const char* title, long icon);
    // Shows a kept error in a toolkit run of its own: wxEntry's result, or 0
    // when none is kept.
    int ShowStartupError() override;

    // Creates the main window for the current dialog and enters that dialog;
    // without an engine, the window there already is (or null).
    MainFrame* CreateMainFrame();
    MainFrame* GetMainFrame() const { return frame_; }
    // The main window is going away: nothing may reach its controls again.
    void MainFrameDestroyed(MainFrame* frame);

    // Page building: sub < 0 builds the dialog level.
    void BuildButtons(int d, int sub, PArray<ButtonItem>& list);
    void BuildElements(int d, int sub, PArray<PageItem>& list);
    void BuildFields(int d, int sub, FieldList& list);
    void BindNamedElements();
    void ApplyButtonConditions();
    bool IsBuildingPage() const { return buildDepth_ > 0; }

    void BindTargets(const BoundTargets& targets) { targets_ = targets; }
    const BoundTargets& GetBoundTargets() const { return targets_; }

    bool HasStartupError() const { return startupMessage_[0] != 0; }
    const char* GetStartupMessage() const { return startupMessage_; }
    const char* GetStartupTitle() const { return startupTitle_; }
    long GetStartupIcon() const { return startupIcon_; }
    int GetUninstallFlag() const { return uninstallFlag_; }

protected:
    // Starts the toolkit with the program's own path as its only argument.
    int RunToolkit();
    bool RunFailed() const;
    wxStopWatch& KeepAliveStopwatch() { return keepAliveStopwatch_; }

private:
    // Builds one level's buttons, elements and fields, then validates and
    // updates the navigation; a refresh asked for meanwhile runs at the end.
    void BuildPage(int d, int sub);
    // Logs a warning when a level's ids ran past the end of their range.
    void WarnPastRange(const char* what, int nextId, int end) const;
    void StoreFieldValues(FieldList& list);
    void LeaveLevel(bool sub);

    int buildDepth_ = 0;
    int deferredRefreshFlags_ = 0;
    int deferredRefocus_ = 0;
    bool refreshDeferred_ = false;
    wxStopWatch keepAliveStopwatch_;
    uint8_t uninstallFlag_;
    MainFrame* frame_ = nullptr;
    PStrBuf details_{32768, 0};
    BoundTargets targets_;
    char startupTitle_[kStartupTextSize] = {};
    char startupMessage_[kStartupTextSize] = {};
    long startupIcon_ = 0;
};

// The one front end of the window run; the application object reaches it
// only through this.
extern WxGUI* ActiveWxGUI;
// Every dialog unit of the window front end is multiplied by this; 1.0 until
// the application object measures the font.
extern double FontScale;
// A length in dialog units, in pixels at the font's scale.
inline int DialogUnits(int value) { return static_cast<int>(value * FontScale); }
// Set once the main window has handled its start command.
extern uint8_t WindowStarted;

// A toolkit string from UTF-8; an invalid byte keeps the rest of the text
// readable instead of emptying it.
wxString TextFromUtf8(const char* text);

// Puts every process-wide value of the window front end back to its start.
void ResetWindowFrontEnd();

// Whether a handler is yielding to the toolkit further up the stack: a yield
// cannot nest, so work started here could not keep the window alive.
bool InsideEventPump();
