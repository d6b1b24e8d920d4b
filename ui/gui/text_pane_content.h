#pragma once

#include <memory>
#include <optional>
#include <string>

#include <wx/string.h>

#include "ui/markup/ovm_parser.h"

class InstallExchangeInfo;
class wxRichTextCtrl;
struct ElementDesc;

// What the rich, HTML and plain text panes show: the payload file that their
// element names, in the pane's own format (RTF, HTML or plain text) or in
// markdown, which each pane writes in its own way.

enum class PaneTextFormat {
    Native,       // the pane's own format
    Markdown,     // parsed, in the parser
    Unformatted,  // markdown that could not be parsed: shown as written
    Unreadable,   // a file that cannot be shown: the text says why
};

struct PaneText {
    PaneTextFormat format = PaneTextFormat::Native;
    // RTF as the file's bytes; any other text read by them (UTF-16 made
    // UTF-8, no NUL), or the line that says why the file cannot be shown.
    std::string text;
    std::unique_ptr<OVMParser> markdown;  // for Markdown only

    const char* Text() const { return text.c_str(); }
};

// The pane a text is opened for.
enum class PaneKind { Rich, Html, Plain };

// Details "OrvikMarkdown", in any case, marks a markdown text.
bool IsMarkdownDetails(const char* details);

// Nothing when the pane gets no control: its Condition is false, or it names
// no file. A file that is missing, empty, broken RTF or blank is never shown
// as an empty pane: the pane says why it cannot be shown. Markdown whose
// only fault is unpaired emphasis is shown formatted; any other fault leaves
// it unformatted, so that a licence is always readable in full.
std::optional<PaneText> OpenPaneText(InstallExchangeInfo& engine, const ElementDesc& element, PaneKind kind);

// The colours of a pane under a colour theme (0x00BBGGRR).
struct PaneTheme {
    bool themed = false;
    int activeText = 0;
    int elementColour = -1;  // the element's FgColour, -1 for none
    // Links of the HTML pane: LinkButtons, else ActiveText; -1 for none.
    int linkColour = -1;

    // Markdown takes the element's own colour, other texts the theme's.
    int MarkdownColour() const { return elementColour != -1 ? elementColour : activeText; }
};

PaneTheme ReadPaneTheme(InstallExchangeInfo& engine, const ElementDesc& element);

// The HTML pane's page. HTML is the payload itself; under a theme its plain
// body tags ("<body>", "<BODY>" and their ends) put the text into a font
// element of the theme's colour and give links the theme's link colour.
// Markdown becomes a page of its own (head, no indentation, font size 2,
// under a theme the markdown colour and the link colour), its texts
// unescaped; unformatted markdown and an unreadable file's line stand
// escaped in a <pre> block.
wxString BuildHtmlPage(const PaneText& text, const PaneTheme& theme);

// The plain pane's text, without carriage returns; markdown indented by two
// blanks per level. The pane itself takes the theme's text colour.
wxString BuildPlainPaneText(const PaneText& text);

// Writes the rich pane's text into its fresh control: RTF through the RTF
// reader, markdown through the rich edit translator, unformatted markdown as
// plain paragraphs; under a theme, RTF in the theme's text colour and
// markdown in the markdown colour.
void WriteRichTextPane(wxRichTextCtrl& control, const PaneText& text, const PaneTheme& theme);
