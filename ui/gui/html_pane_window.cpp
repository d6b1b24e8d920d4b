#include "ui/gui/html_pane_window.h"

#include "ui/gui/browser_launcher.h"

bool OpenLinkOutside(const wxString& href) {
    const wxString link = href.Strip(wxString::both);
    const wxString scheme = link.BeforeFirst(':').Lower();
    if (scheme.length() == link.length() || (scheme != "http" && scheme != "https" && scheme != "mailto")) return false;
    return LaunchBrowser(link);
}

void HtmlPaneWindow::OnLinkClicked(const wxHtmlLinkInfo& link) { OpenLinkOutside(link.GetHref()); }
