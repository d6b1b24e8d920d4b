#pragma once

#include <functional>

#include <wx/string.h>

// Opens addresses in the user's browser: the help page and the links of the
// HTML pane. Tests put a launcher of their own in place of the browser.
using BrowserLauncher = std::function<bool(const wxString& url)>;

// True when the browser was started.
bool LaunchBrowser(const wxString& url);

// An empty launcher stands for the default, wxLaunchDefaultBrowser. Returns
// the launcher replaced, so that it can be put back.
BrowserLauncher SetBrowserLauncher(BrowserLauncher launcher);
