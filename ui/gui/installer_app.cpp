/*
 * Ties the toolkit's start-up to the front end in ActiveWxGUI. RegisterInstallerApp has to run
 * before the toolkit starts, and ActiveWxGUI has to be set by the time OnInit reads it. OnInit
 * stores FontScale before it creates the main window, because MainFrame scales its pictures by
 * that value.
 */
#include "ui/gui/installer_app.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>

#include "ui/gui/glib_log.h"
#include "ui/gui/lost_display.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/wx_gui.h"
#include "utility/system.h"

namespace {

constexpr int kUnscaledFontWidth = 237;

}  // namespace

InstallerApp::~InstallerApp() = default;

bool InstallerApp::Initialize(int& argc, wxChar** argv) {
    SendGLibLogToStandardError();
    return wxApp::Initialize(argc, argv);
}

bool InstallerApp::OnInit() {
    KUtils::emptyHook();
    WxGUI* frontEnd = ActiveWxGUI;
    if (frontEnd && frontEnd->HasStartupError()) {
        wxMessageBox(TextFromUtf8(frontEnd->GetStartupMessage()), TextFromUtf8(frontEnd->GetStartupTitle()),
                     wxOK | frontEnd->GetStartupIcon());
        return false;
    }
    // Without a window the event loop would wait forever for one.
    if (!frontEnd) return false;
    EndTheRunWhenTheDisplayIsLost();
    int width = kUnscaledFontWidth;
    FontScale = DetectFontScale(width);
    MainFrame* frame = frontEnd->CreateMainFrame();
    if (!frame) return false;
    SetTopWindow(frame);
    frame->Show();
    frame->SetFocus();
    // Queued rather than handled here, so the default focus is set from the event queue. The queue
    // takes ownership of the event.
    frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, kStartCommandId));
    return true;
}

int MeasureFontWidth() {
    // A memory DC measures without a window, which does not exist yet, but it needs a bitmap
    // selected first.
    wxBitmap bitmap(512, 512, wxBITMAP_SCREEN_DEPTH);
    wxMemoryDC dc(bitmap);
    dc.SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    return dc.GetTextExtent(MainFrame::kLineHeightText).x;
}

// The scale never shrinks anything: 474 pixels give 2.0, while 200 give 1.0 rather than 0.84.
double FontScaleForWidth(int width) { return width > kUnscaledFontWidth ? width / double(kUnscaledFontWidth) : 1.0; }

double DetectFontScale(int& width) {
    width = MeasureFontWidth();
    return FontScaleForWidth(width);
}

wxAppConsole* CreateInstallerApp() { return new InstallerApp; }

void RegisterInstallerApp() { wxApp::SetInitializerFunction(CreateInstallerApp); }

InstallerApp* GetInstallerApp() { return dynamic_cast<InstallerApp*>(wxTheApp); }
