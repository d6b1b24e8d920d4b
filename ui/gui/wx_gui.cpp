/*
 * Runs the installer's window in the toolkit's event loop and carries the engine's questions,
 * progress, status and detail output to message boxes and page controls. Run starts the toolkit,
 * and CreateMainFrame makes the window and hands this object to the engine together with the
 * current dialog. Output goes through targets_, where a null pointer turns a call into nothing, so
 * clearing them in MainFrameDestroyed is enough to cut the engine off from a closed window.
 * KeepAlive lets queued events run during long work, but not from inside another yield.
 */
#include "ui/gui/wx_gui.h"

#include <algorithm>
#include <vector>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "ui/gui/browser_launcher.h"
#include "ui/gui/custom_progress_bar.h"
#include "ui/gui/installer_app.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/open_with.h"
#include "ui/gui/text_fitting.h"
#include "ui/gui/utf8_text.h"
#include "utility/text.h"

WxGUI* ActiveWxGUI = nullptr;
double FontScale = 1.0;
uint8_t WindowStarted = 0;

namespace {

constexpr long kKeepAliveInterval = 64;
constexpr int kFullNameSize = 200;
constexpr int kHelpUrlSize = 4096;

// The upper bound is raised to 0 because std::clamp needs its bounds in order. With a range of
// 100, 130 gives 100; with a range of -1, the result is 0.
int Percent(int percent, int range) { return std::clamp(percent, 0, std::max(range, 0)); }

// The gauge asserts on a value above its range, so both kinds get one inside it.
void ShowProgress(wxCustomProgressBar* bar, wxGauge* gauge, int percent) {
    if (bar)
        bar->SetValue(Percent(percent, bar->GetRange()));
    else if (gauge)
        gauge->SetValue(Percent(percent, gauge->GetRange()));
}

}  // namespace

wxString TextFromUtf8(const char* text) {
    // The toolkit's octal mapping of bad bytes would also double every '\'.
    return LenientFromUtf8(text);
}

void ResetWindowFrontEnd() {
    ActiveWxGUI = nullptr;
    FontScale = 1.0;
    WindowStarted = 0;
    MainFrame::RememberedPageSize() = PageSizeMemory();
    MainFrame::RefreshStopwatch() = ReevaluationStopwatch();
    SetBrowserLauncher(nullptr);
    SetOpenCommandLookup(nullptr);
    SetProgramStarter(nullptr);
}

WxGUI::WxGUI(int uninstall) : GenericUI(0, 0), uninstallFlag_(static_cast<uint8_t>(uninstall)) {
    keepAliveStopwatch_.Start();
}

WxGUI::~WxGUI() = default;

int WxGUI::RunToolkit() {
    RegisterInstallerApp();
    // wxChar is 32 bits wide here: the path goes to the toolkit as its own
    // string, not as the system's UTF-16.
    const wxString path = TextFromUtf8(GetModulePath());
    // The extra element copies the terminating null. The toolkit takes writable argument strings,
    // and name stays alive until wxEntry returns.
    std::vector<wxChar> name(path.wc_str(), path.wc_str() + path.length() + 1);
    wxChar* argv[] = {name.data(), nullptr};
    int argc = 1;
    return wxEntry(argc, argv);
}

bool WxGUI::RunFailed() const {
    // Without an engine there is nothing that could have failed, so the toolkit's own result
    // stands.
    return engine_ && (engine_->GetResult() != 0 || engine_->InstallRunFailed() || engine_->UninstallRunFailed());
}

int WxGUI::Run() {
    const int result = RunToolkit();
    // The engine is asked only after the toolkit has ended, when the outcome of the run is known.
    return RunFailed() ? -1 : result;
}

int WxGUI::ConfirmCancel() {
    // With no engine there is nothing to interrupt, so the cancel is granted without a question.
    if (!engine_) return 1;
    switch (engine_->GetState()) {
        case 1:
            wxMessageBox("The installation is running and can not be aborted!", "Cancel information", wxOK);
            return 0;
        case 5:
            wxMessageBox("The installer is busy and cannot be interrupted", "Cancel information", wxOK);
            return 0;
        default:
            break;
    }
    char fullName[kFullNameSize] = {};
    engine_->GetFullName(fullName, sizeof fullName);
    const wxString question = "This will cancel the installation of\n" + TextFromUtf8(fullName) + "\nAre you sure?";
    return wxMessageBox(question, "Cancel confirmation", wxYES_NO | wxICON_INFORMATION) == wxYES ? 1 : 0;
}

bool InsideEventPump() {
    const wxEventLoopBase* loop = wxEventLoopBase::GetActive();
    return loop && loop->IsYielding();
}

int WxGUI::KeepAlive() {
    // Yielding needs a running loop and must not nest: the toolkit asserts
    // on a nested yield.
    if (!wxTheApp || !wxEventLoopBase::GetActive() || InsideEventPump()) return 0;
    const long elapsed = keepAliveStopwatch_.Time();
    // At exactly 64 ms the time is still returned; from 65 ms on the yield runs.
    if (elapsed <= kKeepAliveInterval) return static_cast<int>(elapsed);
    // Restarted before the yield, so the time spent handling events counts towards the next
    // interval.
    keepAliveStopwatch_.Start(0);
    return wxTheApp->Yield(true) ? 1 : 0;
}

int WxGUI::KeepAliveQuiet() {
    KeepAlive();
    return 0;
}

int WxGUI::SetProgress(int percent) {
    ShowProgress(targets_.overallBar, targets_.overallGauge, percent);
    return 0;
}

int WxGUI::SetSecondProgress(int percent) {
    ShowProgress(targets_.secondBar, targets_.secondGauge, percent);
    return 0;
}

int WxGUI::SetStatusText(const char* text) {
    wxStaticText* label = targets_.status;
    if (!label) return 0;
    // A path longer than the line loses its middle rather than running past
    // the element's or the window's edge.
    const wxWindow* holder = label->GetParent();
    // From the label's left edge to the right edge of the window that holds it.
    int room = holder->GetClientSize().x - label->GetPosition().x;
    if (frame_ && holder != frame_->GetPagePanel()) {
        int pageWidth = 0;
        int pageHeight = 0;
        frame_->GetPageSize(pageWidth, pageHeight);
        room = std::min(room, pageWidth - holder->GetPosition().x);
    }
    const wxString status = TextFromUtf8(text);
    const auto measure = [label](const wxString& line) { return label->GetTextExtent(line).x; };
    // SetLabelText shows an '&' in a path as it is, where SetLabel would take it for a mnemonic.
    // Without a positive width to fit into, the text is set whole.
    label->SetLabelText(room > 0 ? ShortenInMiddle(status, room, measure) : status);
    return 0;
}

int WxGUI::AddDetailLine(const char* text, int flush) {
    // Without a details box the line is dropped, not kept for a later one.
    if (!targets_.details) return 0;
    // A null text adds no line, so null with flush set just writes out what has gathered.
    if (text) details_.append(text).appendChar('\n');
    if (flush && details_.getLength() > 0) {
        targets_.details->AppendText(TextFromUtf8(details_.getText()));
        details_.clear();
    }
    return 0;
}

int WxGUI::ClearDetails() {
    if (targets_.details) targets_.details->Clear();
    return 0;
}

int WxGUI::ShowMessageBox(const char* text, int kind) {
    const wxString message = TextFromUtf8(text);
    switch (kind) {
        case 0:
            // Closing the box counts as Cancel and gives 0.
            return wxMessageBox(message, "Installation", wxOK | wxCANCEL) == wxOK ? 1 : 0;
        case 1:
            wxMessageBox(message, "Installation", wxOK);
            return 1;
        case 2:
            return wxMessageBox(message, "Installation", wxYES_NO) == wxYES ? 1 : 0;
        default:
            // A box without buttons could be closed only with Escape.
            wxMessageBox(message, "Installation", wxOK);
            return 0;
    }
}

int WxGUI::ShowHelp() {
    // Zeroed so that the test for an empty address also holds when the engine writes nothing.
    char url[kHelpUrlSize] = {};
    // An empty address is no help either: the browser would only fail on it.
    if (!engine_ || engine_->GetInstallHelpURL(url, sizeof url) != 0 || !url[0]) {
        wxMessageBox("Sorry, no help is available for this product", "Error", wxOK | wxICON_INFORMATION);
        return 0;
    }
    if (!LaunchBrowser(TextFromUtf8(url)))
        wxMessageBox("The help WebPage could not be opened.", "Error", wxOK | wxICON_ERROR);
    return 0;
}

int WxGUI::SetStartupError(const char* text, const char* title) { return SetStartupError(text, title, wxICON_ERROR); }

int WxGUI::SetStartupError(const char* text, const char* title, long icon) {
    // An error counts as kept once its message is not empty. One with a null or empty text
    // therefore does not block a later one, which replaces its title and icon too.
    if (HasStartupError()) return 0;
    KUtils::copyText(startupMessage_, text ? text : "", sizeof startupMessage_);
    KUtils::copyText(startupTitle_, title ? title : "", sizeof startupTitle_);
    startupIcon_ = icon;
    return 0;
}

int WxGUI::ShowStartupError() {
    if (!HasStartupError()) return 0;
    return RunToolkit();
}

MainFrame* WxGUI::CreateMainFrame() {
    if (!engine_) return frame_;
    char title[400] = {};
    engine_->GetTitle(title, sizeof title);
    const int d = engine_->GetCurrentDialog();
    // The fraction is cut off: a width of 375 at a scale of 1.5 gives 562. FontScale has to be
    // measured before this point.
    const wxSize page(static_cast<int>(engine_->GetDialogWidth(d) * FontScale),
                      static_cast<int>(engine_->GetDialogHeight(d) * FontScale));
    // Stored before SetDialog, because entering the dialog calls back into this object, which
    // needs the frame. The toolkit deletes the window itself, so frame_ does not own it.
    frame_ = new MainFrame(this, TextFromUtf8(title), page);
    engine_->SetDialog(d, this);
    return frame_;
}

void WxGUI::MainFrameDestroyed(MainFrame* frame) {
    // The late end of an earlier window must not clear the frame and targets of the current one.
    if (frame != frame_) return;
    frame_ = nullptr;
    targets_ = BoundTargets();
}
