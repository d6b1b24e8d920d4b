/*
 * Routes addresses through a launcher held in a function-local static, built empty on first use,
 * so they go to wxLaunchDefaultBrowser until one is set.
 */
#include "ui/gui/browser_launcher.h"

#include <utility>

#include <wx/utils.h>

namespace {

BrowserLauncher& CurrentLauncher() {
    static BrowserLauncher launcher;
    return launcher;
}

}  // namespace

bool LaunchBrowser(const wxString& url) {
    const BrowserLauncher& launcher = CurrentLauncher();
    return launcher ? launcher(url) : wxLaunchDefaultBrowser(url);
}

BrowserLauncher SetBrowserLauncher(BrowserLauncher launcher) {
    return std::exchange(CurrentLauncher(), std::move(launcher));
}
