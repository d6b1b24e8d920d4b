#pragma once

#include <wx/html/htmlwin.h>

// The HTML pane's window. A link never loads inside the pane: http, https
// and mailto links open in the browser, any other link does nothing.
class HtmlPaneWindow : public wxHtmlWindow {
public:
    using wxHtmlWindow::wxHtmlWindow;

    void OnLinkClicked(const wxHtmlLinkInfo& link) override;
};

// Hands an http, https or mailto address (scheme in any case) to the browser
// launcher; true when the browser started. Any other address is refused.
bool OpenLinkOutside(const wxString& href);
