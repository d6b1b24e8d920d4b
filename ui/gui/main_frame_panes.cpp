#include <wx/html/htmlwin.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/textctrl.h>

#include "engine/installer.h"
#include "engine/records.h"
#include "ui/gui/html_pane_window.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/text_pane_content.h"

namespace {

constexpr long kPaneTextStyle = wxTE_MULTILINE | wxTE_READONLY | wxBORDER_STATIC | wxVSCROLL;

std::optional<PaneText> OpenPane(Installer* engine, const ElementDesc& record) {
    return engine ? OpenPaneText(*engine, record) : std::nullopt;
}

}  // namespace

wxRichTextCtrl* MainFrame::CreateRichTextPane(const ElementDesc& record, int id, const wxPoint& position,
                                              const wxSize& size) {
    const std::optional<PaneText> text = OpenPane(engine_, record);
    if (!text) return nullptr;
    auto* control =
        new wxRichTextCtrl(panel_, id, wxEmptyString, position, size, kPaneTextStyle, wxDefaultValidator, "text");
    control->Hide();
    WriteRichTextPane(*control, *text, ReadPaneTheme(*engine_, record));
    control->Show();
    return control;
}

wxHtmlWindow* MainFrame::CreateHtmlPane(const ElementDesc& record, int id, const wxPoint& position,
                                        const wxSize& size) {
    const std::optional<PaneText> text = OpenPane(engine_, record);
    if (!text) return nullptr;
    auto* window = new HtmlPaneWindow(panel_, id, position, size, wxHW_SCROLLBAR_AUTO, "htmlWindow");
    window->SetPage(BuildHtmlPage(*text, ReadPaneTheme(*engine_, record)));
    return window;
}

wxTextCtrl* MainFrame::CreatePlainTextPane(const ElementDesc& record, int id, const wxPoint& position,
                                           const wxSize& size) {
    const std::optional<PaneText> text = OpenPane(engine_, record);
    if (!text) return nullptr;
    auto* control =
        new wxTextCtrl(panel_, id, wxEmptyString, position, size, kPaneTextStyle, wxDefaultValidator, "text");
    control->Hide();
    control->AppendText(BuildPlainPaneText(*text));
    const PaneTheme theme = ReadPaneTheme(*engine_, record);
    if (theme.themed) control->SetForegroundColour(wxColour(static_cast<unsigned long>(theme.activeText)));
    return control;
}
