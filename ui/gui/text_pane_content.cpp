/*
 * Turns the payload file that a pane names into what its control shows: an HTML page, a plain
 * string, or text written into a rich text control. OpenPaneText reads and checks the file and
 * records the outcome in a PaneText, whose format then decides how BuildHtmlPage,
 * BuildPlainPaneText and WriteRichTextPane treat it. A file that cannot be shown travels the same
 * way, as a message in place of its text. ReadPaneTheme gathers the colours separately, and the
 * caller hands them to the HTML and rich text functions.
 */
#include "ui/gui/text_pane_content.h"

#include <algorithm>
#include <string>

#include <wx/colour.h>
#include <wx/richtext/richtextctrl.h>

#include "engine/colour_theme.h"
#include "engine/exchange_info.h"
#include "engine/records.h"
#include "ui/gui/rich_edit_translator.h"
#include "ui/gui/rich_text_output.h"
#include "ui/gui/rtf_callback.h"
#include "ui/gui/utf8_text.h"
#include "ui/markup/html_translator.h"
#include "ui/markup/pane_text.h"
#include "ui/markup/plain_text_translator.h"
#include "ui/markup/rtf_reader.h"
#include "utility/text.h"

namespace {

// The text without carriage returns, decoded.
wxString UnformattedText(const PaneText& text) {
    std::string bytes = text.text;
    // Removing the byte before decoding is harmless to other characters: 0x0D never occurs inside
    // a multi-byte UTF-8 sequence.
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return LenientFromUtf8(bytes.data(), bytes.size());
}

std::string HtmlColour(int colour) { return InstallerHTMLTranslator::FormatHtmlColour(colour).c_str(); }

// A themed page's body tag, which gives its links their colour: the toolkit
// shows them blue on any background otherwise.
std::string ThemedBodyTag(const PaneTheme& theme) {
    return theme.linkColour == -1 ? "<body>" : "<body link=\"" + HtmlColour(theme.linkColour) + "\">";
}

wxString ThemedHtmlPage(const PaneText& text, const PaneTheme& theme) {
    // The font element opens inside the body and closes before it ends, so the replaced tags stay
    // properly nested. A body tag with attributes matches none of the four patterns and keeps its
    // own colours.
    const CharString open = (ThemedBodyTag(theme) + "<font color=\"" + HtmlColour(theme.activeText) + "\">").c_str();
    const CharString close = "</font></body>";
    KUtils::ReplacementList replacements;
    replacements.append(PPair<CharString, CharString>("<BODY>", open));
    replacements.append(PPair<CharString, CharString>("<body>", open));
    replacements.append(PPair<CharString, CharString>("</BODY>", close));
    replacements.append(PPair<CharString, CharString>("</body>", close));
    const CharString page = KUtils::replaceAll(text.Text(), replacements);
    return LenientFromUtf8(page.c_str(), page.length());
}

wxString MarkdownHtmlPage(const OVMParser& markdown, const PaneTheme& theme) {
    InstallerHTMLOptions options;
    options.html.flags &= ~(HTMLOptions::kIndent | HTMLOptions::kLineEnd);
    // Assigned rather than added, so size is the one font attribute written unless a theme adds
    // the colour below.
    options.fontFlags = InstallerHTMLOptions::kSize;
    options.fontSize = 2;
    if (theme.themed) {
        options.fontFlags |= InstallerHTMLOptions::kColour;
        options.colour = theme.MarkdownColour();
    }
    InstallerHTMLTranslator translator(options);
    markdown.Translate(translator);
    // GetText may give null, which a std::string must not be built from.
    std::string page = translator.GetText() ? translator.GetText() : "";
    const size_t body = page.find("<body>");
    // Replaces the first tag alone, the page's own, since a later "<body>" could come from the
    // markdown's unescaped texts.
    if (theme.themed && body != std::string::npos) page.replace(body, std::strlen("<body>"), ThemedBodyTag(theme));
    return LenientFromUtf8(page.data(), page.size());
}

wxString PreformattedHtmlPage(const PaneText& text, const PaneTheme& theme) {
    std::string page = "<html>" + (theme.themed ? ThemedBodyTag(theme) : std::string("<body>"));
    if (theme.themed) page += "<font color=\"" + HtmlColour(theme.MarkdownColour()) + "\">";
    page += "<pre>";
    // Working byte by byte is enough, because the characters handled here are ASCII and never part
    // of a longer UTF-8 sequence. "a<b\r\n" becomes "a&lt;b\n".
    for (const char c : text.text) {
        switch (c) {
            case '&':
                page += "&amp;";
                break;
            case '<':
                page += "&lt;";
                break;
            case '>':
                page += "&gt;";
                break;
            case '\r':
                break;
            default:
                page += c;
        }
    }
    page += "</pre>";
    if (theme.themed) page += "</font>";
    page += "</body></html>";
    return LenientFromUtf8(page.data(), page.size());
}

// Why the pane's file cannot be shown, or null when pane holds its text.
const char* ReadPaneFile(InstallExchangeInfo& engine, const ElementDesc& element, PaneKind kind, PaneText& pane) {
    int size = 0;
    const RefBuffer<> payload = engine.GetPayloadFile(element.text, &size);
    if (!payload.data) {
        // Without data, the engine is asked whether it knows the file at all, so that the message
        // can tell a file not extracted from one not in the setup.
        return engine.HasPayloadFile(element.text) ? PaneTextProblem::kNotExtracted : PaneTextProblem::kNotInSetup;
    }
    if (size <= 0) return PaneTextProblem::kEmpty;
    const bool markdown = IsMarkdownDetails(element.details);
    if (kind == PaneKind::Rich && !markdown) {
        // RTF keeps its raw bytes for the reader. This conversion is a trial without a callback:
        // it finds broken or blank RTF now, and WriteRichTextPane converts the same bytes again
        // into the control.
        pane.text.assign(reinterpret_cast<const char*>(payload.data), static_cast<size_t>(size));
        RtfReader reader;
        const char* shown = reader.Convert(pane.text.data(), pane.text.size(), RtfReader::kCallbackMode, 0);
        if (!shown) return PaneTextProblem::kBrokenRtf;
        return ShowsAnything(shown, static_cast<size_t>(reader.GetLength())) ? nullptr : PaneTextProblem::kNoText;
    }
    pane.text = DecodePaneText(payload.data, static_cast<size_t>(size));
    if (!ShowsAnything(pane.text.data(), pane.text.size())) return PaneTextProblem::kNoText;
    // Plain text and HTML are done here and keep the default format, Native.
    if (!markdown) return nullptr;
    OVMParseOptions options;
    options.joinChar = ' ';
    auto parser = std::make_unique<OVMParser>(options);
    if (parser->Parse(pane.Text()).IsShowable()) {
        pane.format = PaneTextFormat::Markdown;
        // Format and parser are set together; the functions that write markdown dereference the
        // parser on the strength of the format alone.
        pane.markdown = std::move(parser);
    } else {
        pane.format = PaneTextFormat::Unformatted;
    }
    return nullptr;
}

}  // namespace

bool IsMarkdownDetails(const char* details) { return KUtils::compareTextNoCase(details, "OrvikMarkdown") == 0; }

std::optional<PaneText> OpenPaneText(InstallExchangeInfo& engine, const ElementDesc& element, PaneKind kind) {
    if (engine.EvaluateCondition(element.condition) == 0 || !element.text) return std::nullopt;
    PaneText pane;
    if (const char* problem = ReadPaneFile(engine, element, kind, pane)) {
        // Overwrites whatever ReadPaneFile left behind, such as the bytes of a broken RTF file, so
        // that the message is the pane's whole text.
        pane.format = PaneTextFormat::Unreadable;
        pane.text = UnreadablePaneTextMessage(element.text, problem);
        pane.markdown.reset();
    }
    return pane;
}

PaneTheme ReadPaneTheme(InstallExchangeInfo& engine, const ElementDesc& element) {
    PaneTheme theme;
    theme.themed = engine.HasColourTheme() != 0;
    // Without a theme the defaults stay, and the link colour of -1 means a plain body tag.
    if (theme.themed) {
        theme.activeText = engine.GetThemeColour(kThemeActiveText);
        theme.elementColour = element.fgColour;
        const int linkButtons = engine.GetThemeColour(kThemeLinkButtons);
        // Needs activeText, which is why that is read first. If both colours are -1, links get no
        // colour of their own.
        theme.linkColour = linkButtons != -1 ? linkButtons : theme.activeText;
    }
    return theme;
}

wxString BuildHtmlPage(const PaneText& text, const PaneTheme& theme) {
    switch (text.format) {
        case PaneTextFormat::Markdown:
            return MarkdownHtmlPage(*text.markdown, theme);
        case PaneTextFormat::Unformatted:
        case PaneTextFormat::Unreadable:
            return PreformattedHtmlPage(text, theme);
        case PaneTextFormat::Native:
            break;
    }
    // Reached by Native alone; every other format has returned from the switch.
    return theme.themed ? ThemedHtmlPage(text, theme) : LenientFromUtf8(text.text.data(), text.text.size());
}

wxString BuildPlainPaneText(const PaneText& text) {
    if (text.format != PaneTextFormat::Markdown) return UnformattedText(text);
    PlainTextOptions options;
    options.indentChar = ' ';
    options.indentWidth = 2;
    InstallerPlainTextTranslator translator(options);
    text.markdown->Translate(translator);
    return LenientFromUtf8(translator.GetText());
}

void WriteRichTextPane(wxRichTextCtrl& control, const PaneText& text, const PaneTheme& theme) {
    if (text.format == PaneTextFormat::Native) {
        wxRTFCallback callback(&control);
        // The unsigned long constructor of wxColour reads 0x00BBGGRR, the layout of the theme's
        // colours: 0x000000FF is pure red.
        if (theme.themed) callback.SetTextColour(wxColour(static_cast<unsigned long>(theme.activeText)));
        callback.Reset();
        RtfReader reader;
        reader.SetCallback(&callback);
        reader.Convert(text.text.data(), text.text.size(), RtfReader::kCallbackMode, 0);
        return;
    }
    if (text.format == PaneTextFormat::Markdown) {
        RichEditOptions options;
        if (theme.themed) {
            options.flags |= RichEditOptions::kTextColour;
            options.colour = theme.MarkdownColour();
        }
        WxRichEditTranslator translator(&control, options);
        text.markdown->Translate(translator);
        return;
    }
    // Unformatted markdown and the message for an unreadable file both come here. Begin and end
    // must stay under the same condition, as the control keeps its styles on a stack.
    if (theme.themed) control.BeginTextColour(wxColour(static_cast<unsigned long>(theme.MarkdownColour())));
    AppendInCurrentStyle(control, UnformattedText(text));
    if (theme.themed) control.EndTextColour();
    LayOutWrittenText(control);
}
