/*
 * Hands the program entry its window operations as a table of function pointers, reached through
 * KavoProgramWindow. The message box and the front end share ActiveWxGUI, which must be cleared
 * before the object it points to goes away.
 */
#include "operations/program/program_window.h"

#include <wx/init.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "ui/gui/installer_app.h"
#include "ui/gui/wx_gui.h"

namespace {

bool WindowToolkitStarts() {
    RegisterInstallerApp();
    // The toolkit's complaint about the display would come before the
    // program's own line.
    wxLogNull quiet;
    int argc = 1;
    // A writable array, since wxEntryStart takes char** and not string literals.
    char name[] = "installer";
    char* argv[] = {name, nullptr};
    const bool started = wxEntryStart(argc, argv);
    wxEntryCleanup();
    return started;
}

void ShowProgramMessageBox(const char* text, ProgramMessageIcon icon) {
    WxGUI box(0);
    box.SetStartupError(text, "Orvik Software installer",
                        icon == ProgramMessageIcon::warning ? wxICON_WARNING : wxICON_ERROR);
    ActiveWxGUI = &box;
    box.ShowStartupError();
    // The box is a local, so the pointer would dangle after the return.
    ActiveWxGUI = nullptr;
}

GenericUI* OpenWindowFrontEnd(int uninstall) {
    auto* frontEnd = new WxGUI(uninstall);
    ActiveWxGUI = frontEnd;
    return frontEnd;
}

void ForgetWindowFrontEnd(const GenericUI* frontEnd) {
    // Forgetting a front end that is no longer the active one leaves the active one in place.
    if (ActiveWxGUI == frontEnd) ActiveWxGUI = nullptr;
}

constexpr ProgramWindow kProgramWindow = {WindowToolkitStarts, ShowProgramMessageBox, OpenWindowFrontEnd,
                                          ForgetWindowFrontEnd};

}  // namespace

extern "C" const ProgramWindow* KavoProgramWindow() { return &kProgramWindow; }
