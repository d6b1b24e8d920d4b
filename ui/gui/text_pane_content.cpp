#include "ui/gui/text_pane_content.h"

#include <algorithm>
#include <cstring>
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
#include "ui/markup/plain_text_translator.h"
#include "ui/markup/rtf_reader.h"
#include "utility/text.h"

namespace {

// The payload's bytes without carriage returns, decoded.
wxString UnformattedText(const PaneText& text) {
    std::string bytes(text.Text(), text.size);
    bytes.erase(std::remove(bytes.begin(), bytes.end(), '\r'), bytes.end());
    return LenientFromUtf8(bytes.data(), bytes.size());
}

std::string HtmlColour(int colour) { return InstallerHTMLTranslator::FormatHtmlColour(colour).c_str(); }

wxString ThemedHtmlPage(const PaneText& text, int colour) {
    const CharString open = ("<body><font color=\"" + HtmlColour(colour) + "\">").c_str();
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
    options.fontFlags = InstallerHTMLOptions::kSize;
    options.fontSize = 2;
    if (theme.themed) {
        options.fontFlags |= InstallerHTMLOptions::kColour;
        options.colour = theme.MarkdownColour();
    }
    InstallerHTMLTranslator translator(options);
    markdown.Translate(translator);
    return LenientFromUtf8(translator.GetText());
}

wxString PreformattedHtmlPage(const PaneText& text, const PaneTheme& theme) {
    std::string page = "<html><body>";
    if (theme.themed) page += "<font color=\"" + HtmlColour(theme.MarkdownColour()) + "\">";
    page += "<pre>";
    for (int i = 0; i < text.size; ++i) {
        const char c = text.Text()[i];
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

}  // namespace

bool IsMarkdownDetails(const char* details) { return KUtils::compareTextNoCase(details, "OrvikMarkdown") == 0; }

std::optional<PaneText> OpenPaneText(InstallExchangeInfo& engine, const ElementDesc& element) {
    if (engine.EvaluateCondition(element.condition) == 0 || !element.text) return std::nullopt;
    int size = 0;
    const RefBuffer<> payload = engine.GetPayloadFile(element.text, &size);
    if (!payload.data || size <= 0) return std::nullopt;
    // A copy of its own, so that the text surely ends in a NUL for the readers.
    PaneText pane;
    pane.size = size;
    unsigned char* copy = pane.bytes.allocate(size + 1);
    std::memcpy(copy, payload.data, static_cast<size_t>(size));
    copy[size] = 0;
    if (!IsMarkdownDetails(element.details)) return pane;
    OVMParseOptions options;
    options.joinChar = ' ';
    auto parser = std::make_unique<OVMParser>(options);
    if (parser->Parse(pane.Text()).IsShowable()) {
        pane.format = PaneTextFormat::Markdown;
        pane.markdown = std::move(parser);
    } else {
        pane.format = PaneTextFormat::Unformatted;
    }
    return pane;
}

PaneTheme ReadPaneTheme(InstallExchangeInfo& engine, const ElementDesc& element) {
    PaneTheme theme;
    theme.themed = engine.HasColourTheme() != 0;
    if (theme.themed) {
        theme.activeText = engine.GetThemeColour(kThemeActiveText);
        theme.elementColour = element.fgColour;
    }
    return theme;
}

wxString BuildHtmlPage(const PaneText& text, const PaneTheme& theme) {
    switch (text.format) {
        case PaneTextFormat::Markdown:
            return MarkdownHtmlPage(*text.markdown, theme);
        case PaneTextFormat::Unformatted:
            return PreformattedHtmlPage(text, theme);
        case PaneTextFormat::Native:
            break;
    }
    return theme.themed ? ThemedHtmlPage(text, theme.activeText) : LenientFromUtf8(text.Text(), text.size);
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
        if (theme.themed) callback.SetTextColour(wxColour(static_cast<unsigned long>(theme.activeText)));
        callback.Reset();
        RtfReader reader;
        reader.SetCallback(&callback);
        reader.Convert(text.Text(), RtfReader::kCallbackMode, 0);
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
    if (theme.themed) control.BeginTextColour(wxColour(static_cast<unsigned long>(theme.MarkdownColour())));
    AppendInCurrentStyle(control, UnformattedText(text));
    if (theme.themed) control.EndTextColour();
    LayOutWrittenText(control);
}
