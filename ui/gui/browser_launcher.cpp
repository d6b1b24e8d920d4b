#include "ui/gui/browser_launcher.h"

#include <wx/utils.h>

namespace {

bool LaunchDefaultBrowser(const wxString& url) { return wxLaunchDefaultBrowser(url); }

BrowserLauncher& CurrentLauncher()
{
    static BrowserLauncher launcher = LaunchDefaultBrowser;
    return launcher;
}

}  // namespace

bool LaunchBrowser(const wxString& url) { return CurrentLauncher()(url); }

void SetBrowserLauncher(BrowserLauncher launcher)
{
    CurrentLauncher() = launcher ? std::move(launcher) : BrowserLauncher(LaunchDefaultBrowser);
}
