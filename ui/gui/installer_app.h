#pragma once

#include <wx/app.h>

// The toolkit's application object of the window run: it opens the main
// window of ActiveWxGUI, or shows that front end's startup error.
class InstallerApp : public wxApp {
public:
    ~InstallerApp() override;
    // Starts the toolkit, with GLib's log sent to standard error first.
    bool Initialize(int& argc, wxChar** argv) override;
    // false ends the run without an event loop: after a startup error, and
    // when there is no front end or no window to wait for.
    bool OnInit() override;
};

// The test text's width in pixels in the default GUI font.
int MeasureFontWidth();
// The scale for a test-text width: width / 237 above 237 pixels, else 1.0.
double FontScaleForWidth(int width);
// Measures the default GUI font (width receives the test text's width) and
// gives its scale.
double DetectFontScale(int& width);

wxAppConsole* CreateInstallerApp();
// Makes the toolkit create an InstallerApp when it starts.
void RegisterInstallerApp();
// The running application object, or null when it is not an InstallerApp.
InstallerApp* GetInstallerApp();
