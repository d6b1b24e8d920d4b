/*
 * Builds the read-only rich, HTML and plain text panes of a page. Each builder gets its text from
 * OpenPane, creates its control on panel_ and fills it, using the theme read for the same record.
 * A null result means there was no text to open, and CreateElementControl then leaves the element
 * without a control.
 */
#include <wx/html/htmlwin.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/textctrl.h>

#include "engine/installer.h"
#include "engine/records.h"
#include "ui/gui/html_pane_window.h"
#include "ui/gui/main_frame.h"
#include "ui/gui/text_pane_content.h"
#include "ui/markup/pane_text.h"

namespace {

constexpr long kPaneTextStyle = wxTE_MULTILINE | wxTE_READONLY | wxBORDER_STATIC | wxVSCROLL;

// A page that asks about a text it cannot show cannot be passed, and says so.
std::optional<PaneText> OpenPane(Installer* engine, const ElementDesc& record, PaneKind kind) {
    // With no engine the result is empty, so a builder that holds a text may dereference engine_.
    if (!engine) return std::nullopt;
    std::optional<PaneText> text = OpenPaneText(*engine, record, kind);
    if (!text || text->format != PaneTextFormat::Unreadable) return text;
    const DialogDesc* page = engine->GetDialog(engine->GetCurrentDialog(), engine->GetCurrentSubDialog());
    // The notice is added only when HoldPage reports success, so the pane does not claim a hold
    // that was not made.
    if (engine->HoldPage(HeldPageReason(page ? page->name : "").c_str())) text->text += "\nThis page cannot be passed.";
    return text;
}

}  // namespace

wxRichTextCtrl* MainFrame::CreateRichTextPane(const ElementDesc& record, int id, const wxPoint& position,
                                              const wxSize& size) {
    const std::optional<PaneText> text = OpenPane(engine_, record, PaneKind::Rich);
    if (!text) return nullptr;
    auto* control =
        new wxRichTextCtrl(panel_, id, wxEmptyString, position, size, kPaneTextStyle, wxDefaultValidator, "text");
    // The pane stays hidden while its text is written and is shown once complete.
    control->Hide();
    WriteRichTextPane(*control, *text, ReadPaneTheme(*engine_, record));
    control->Show();
    return control;
}

wxHtmlWindow* MainFrame::CreateHtmlPane(const ElementDesc& record, int id, const wxPoint& position,
                                        const wxSize& size) {
    const std::optional<PaneText> text = OpenPane(engine_, record, PaneKind::Html);
    if (!text) return nullptr;
    auto* window = new HtmlPaneWindow(panel_, id, position, size, wxHW_SCROLLBAR_AUTO, "htmlWindow");
    window->SetPage(BuildHtmlPage(*text, ReadPaneTheme(*engine_, record)));
    return window;
}

wxTextCtrl* MainFrame::CreatePlainTextPane(const ElementDesc& record, int id, const wxPoint& position,
                                           const wxSize& size) {
    const std::optional<PaneText> text = OpenPane(engine_, record, PaneKind::Plain);
    if (!text) return nullptr;
    auto* control =
        new wxTextCtrl(panel_, id, wxEmptyString, position, size, kPaneTextStyle, wxDefaultValidator, "text");
    control->Hide();
    control->AppendText(BuildPlainPaneText(*text));
    const PaneTheme theme = ReadPaneTheme(*engine_, record);
    // The cast selects wxColour's packed constructor, which reads red from the lowest byte. An
    // unthemed pane keeps the toolkit's text colour.
    if (theme.themed) control->SetForegroundColour(wxColour(static_cast<unsigned long>(theme.activeText)));
    return control;
}
