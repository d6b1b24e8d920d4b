#pragma once

#include <functional>

#include <wx/string.h>

// Opens addresses in the user's browser through one replaceable launcher.
using BrowserLauncher = std::function<bool(const wxString& url)>;

// Whether the launcher took the address.
bool LaunchBrowser(const wxString& url);
// An empty launcher puts back the toolkit's default browser.
void SetBrowserLauncher(BrowserLauncher launcher);
