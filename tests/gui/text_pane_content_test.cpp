#include "ui/gui/text_pane_content.h"

#include <cstring>
#include <map>
#include <string>

#include <wx/richtext/richtextctrl.h>

#include "engine/colour_theme.h"
#include "engine/exchange_info.h"
#include "engine/records.h"
#include "tests/gui/rich_text_readback.h"

namespace text_pane_content_test {
namespace {

// Payload files, condition results and a colour theme, as a pane asks for them.
class PaneTextEngine : public InstallExchangeInfo {
public:
    std::map<std::string, std::string> payload;
    std::map<std::string, int> conditions;  // others are true
    bool themed = false;
    int activeText = 0x00336699;

    RefBuffer<> GetPayloadFile(const char* name, int* size) override {
        const auto file = payload.find(name);
        if (file == payload.end()) return RefBuffer<>();
        // Without the NUL the engine puts behind the bytes.
        RefBuffer<> bytes;
        std::memcpy(bytes.allocate(static_cast<int>(file->second.size())), file->second.data(), file->second.size());
        if (size) *size = static_cast<int>(file->second.size());
        return bytes;
    }
    int EvaluateCondition(const char* condition) override {
        const auto found = conditions.find(condition);
        return found == conditions.end() ? 1 : found->second;
    }
    int HasColourTheme() override { return themed ? 1 : 0; }
    int GetThemeColour(int index) override { return index == kThemeActiveText ? activeText : -1; }
};

ElementDesc ContentPaneElement(const char* file, const char* details = "", const char* condition = "",
                               int fgColour = -1) {
    return ElementDesc("pane", 13, 0, 0, 200, 100, condition, details, file, kAlignNone, kAlignNone, -1, fgColour);
}

PaneText PaneTextOf(const std::string& bytes, PaneTextFormat format = PaneTextFormat::Native) {
    PaneTextEngine engine;
    engine.payload["text"] = bytes;
    std::optional<PaneText> text = OpenPaneText(engine, ContentPaneElement("text"));
    EXPECT_TRUE(text.has_value());
    text->format = format;
    return std::move(*text);
}

PaneText MarkdownPaneText(const std::string& markdown) {
    PaneTextEngine engine;
    engine.payload["text.md"] = markdown;
    std::optional<PaneText> text = OpenPaneText(engine, ContentPaneElement("text.md", "OrvikMarkdown"));
    EXPECT_TRUE(text.has_value());
    EXPECT_EQ(text->format, PaneTextFormat::Markdown) << markdown;
    return std::move(*text);
}

PaneTheme ThemedPane(int activeText, int elementColour = -1) {
    PaneTheme theme;
    theme.themed = true;
    theme.activeText = activeText;
    theme.elementColour = elementColour;
    return theme;
}

std::string Utf8(const wxString& text) { return text.utf8_string(); }

TEST(PaneTextOpening, FormatFollowsDetailsInAnyCase) {
    PaneTextEngine engine;
    engine.payload["eula"] = "# Terms\n\nText\n";
    const struct {
        const char* details;
        PaneTextFormat format;
    } cases[] = {
        {"OrvikMarkdown", PaneTextFormat::Markdown}, {"orvikmarkdown", PaneTextFormat::Markdown},
        {"ORVIKMARKDOWN", PaneTextFormat::Markdown}, {"", PaneTextFormat::Native},
        {"OrvikMarkdown;", PaneTextFormat::Native},  {"Markdown", PaneTextFormat::Native},
    };
    for (const auto& item : cases) {
        const std::optional<PaneText> text = OpenPaneText(engine, ContentPaneElement("eula", item.details));
        ASSERT_TRUE(text.has_value()) << item.details;
        EXPECT_EQ(text->format, item.format) << item.details;
        EXPECT_EQ(text->markdown != nullptr, item.format == PaneTextFormat::Markdown) << item.details;
        EXPECT_EQ(std::string(text->Text(), text->size), "# Terms\n\nText\n");
    }
}

TEST(PaneTextOpening, FalseConditionOrMissingFileGivesNoPane) {
    PaneTextEngine engine;
    engine.payload["eula"] = "text";
    engine.payload["empty"] = "";
    engine.conditions["false"] = 0;
    engine.conditions["broken"] = -1;
    EXPECT_FALSE(OpenPaneText(engine, ContentPaneElement("eula", "", "false")).has_value());
    EXPECT_FALSE(OpenPaneText(engine, ContentPaneElement("missing")).has_value());
    EXPECT_FALSE(OpenPaneText(engine, ContentPaneElement("empty")).has_value());
    EXPECT_FALSE(OpenPaneText(engine, ContentPaneElement(nullptr)).has_value());
    // Only a false condition hides the pane; one that cannot be read does not.
    EXPECT_TRUE(OpenPaneText(engine, ContentPaneElement("eula", "", "broken")).has_value());
    EXPECT_TRUE(OpenPaneText(engine, ContentPaneElement("eula")).has_value());
}

TEST(PaneTextOpening, UnpairedEmphasisIsShownAndUnparsableMarkdownStaysReadable) {
    EXPECT_EQ(MarkdownPaneText("**Note: read this\n").format, PaneTextFormat::Markdown);
    // A text that the parser finds empty is still shown, as written.
    PaneTextEngine engine;
    engine.payload["eula"] = std::string("\0Terms", 6);
    const std::optional<PaneText> text = OpenPaneText(engine, ContentPaneElement("eula", "OrvikMarkdown"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->format, PaneTextFormat::Unformatted);
    EXPECT_EQ(text->markdown, nullptr);
}

TEST(PaneTextOpening, ThemeGivesActiveTextAndTheElementsColour) {
    PaneTextEngine engine;
    const ElementDesc element = ContentPaneElement("eula", "", "", 0x00112233);
    EXPECT_FALSE(ReadPaneTheme(engine, element).themed);
    engine.themed = true;
    const PaneTheme theme = ReadPaneTheme(engine, element);
    EXPECT_TRUE(theme.themed);
    EXPECT_EQ(theme.activeText, 0x00336699);
    EXPECT_EQ(theme.MarkdownColour(), 0x00112233);
    EXPECT_EQ(ReadPaneTheme(engine, ContentPaneElement("eula")).MarkdownColour(), 0x00336699);
}

TEST(HtmlPanePage, ThemeColoursOnlyPlainBodyTags) {
    const PaneTheme theme = ThemedPane(0x00336699);
    const struct {
        const char* html;
        const char* page;
    } cases[] = {
        {"<html><body>Hi</body></html>", "<html><body><font color=\"#996633\">Hi</font></body></html>"},
        {"<HTML><BODY>Hi</BODY></HTML>", "<HTML><body><font color=\"#996633\">Hi</font></body></HTML>"},
        {"<html><body bgcolor=\"#fff\">Hi</body></html>", "<html><body bgcolor=\"#fff\">Hi</font></body></html>"},
        {"<p>Hi</p>", "<p>Hi</p>"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf(item.html), theme)), item.page) << item.html;
        EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf(item.html), PaneTheme())), item.html);
    }
}

TEST(HtmlPanePage, MarkdownPageHasHeadNoIndentationAndFontSize2) {
    const PaneText text = MarkdownPaneText("# Terms\n\n- one\n- two\n");
    const std::string page = Utf8(BuildHtmlPage(text, PaneTheme()));
    EXPECT_NE(page.find("<title>EULA</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<font size=\"2\">"), std::string::npos) << page;
    EXPECT_EQ(page.find('\t'), std::string::npos) << page;
    EXPECT_EQ(page.find('\n'), std::string::npos) << page;
    EXPECT_NE(page.find("<li>one</li>"), std::string::npos) << page;

    EXPECT_NE(Utf8(BuildHtmlPage(text, ThemedPane(0x00336699))).find("<font color=\"#996633\" size=\"2\">"),
              std::string::npos);
    EXPECT_NE(Utf8(BuildHtmlPage(text, ThemedPane(0x00336699, 0x000000ff))).find("<font color=\"#ff0000\" size=\"2\">"),
              std::string::npos);
}

TEST(HtmlPanePage, MarkdownKeepsInlineHtmlAndUnformattedTextIsEscaped) {
    EXPECT_NE(Utf8(BuildHtmlPage(MarkdownPaneText("See <a href=\"https://x.test\">x</a>\n"), PaneTheme()))
                  .find("<a href=\"https://x.test\">x</a>"),
              std::string::npos);
    const PaneText raw = PaneTextOf("a < b & c\r\n<b>d</b>\n", PaneTextFormat::Unformatted);
    EXPECT_EQ(Utf8(BuildHtmlPage(raw, PaneTheme())),
              "<html><body><pre>a &lt; b &amp; c\n&lt;b&gt;d&lt;/b&gt;\n</pre></body></html>");
    EXPECT_EQ(Utf8(BuildHtmlPage(raw, ThemedPane(0x00336699))),
              "<html><body><font color=\"#996633\"><pre>a &lt; b &amp; c\n&lt;b&gt;d&lt;/b&gt;\n</pre></font>"
              "</body></html>");
}

TEST(HtmlPanePage, InvalidUtf8ByteKeepsTheRestOfThePage) {
    EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf("<p>caf\xe9 ok</p>"), PaneTheme())), "<p>caf\xef\xbf\xbd ok</p>");
    EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf("<body>\xff ok</body>"), ThemedPane(0))),
              "<body><font color=\"#000000\">\xef\xbf\xbd ok</font></body>");
    EXPECT_NE(Utf8(BuildHtmlPage(MarkdownPaneText("caf\xe9 ok\n"), PaneTheme())).find("caf\xef\xbf\xbd ok"),
              std::string::npos);
}

TEST(PlainPaneText, CarriageReturnsGoAndMarkdownIsIndentedByTwoBlanks) {
    EXPECT_EQ(Utf8(BuildPlainPaneText(PaneTextOf("one\r\ntwo\r\r\nthree\r"))), "one\ntwo\nthree");
    EXPECT_EQ(Utf8(BuildPlainPaneText(PaneTextOf("raw **text\r\n", PaneTextFormat::Unformatted))), "raw **text\n");
    // Unwrapped, an inner item follows its outer one on the line, after its indentation.
    EXPECT_EQ(Utf8(BuildPlainPaneText(MarkdownPaneText("Items:\r\n\r\n- one\r\n    - two\r\n"))),
              "Items:\n- one  - two\n\n");
    EXPECT_EQ(Utf8(BuildPlainPaneText(PaneTextOf("bad \xc3 byte"))), "bad \xef\xbf\xbd byte");
}

class RichTextPaneWriting : public guitest::RichTextPaneTest {};

TEST_F(RichTextPaneWriting, RtfTakesTheThemesTextColour) {
    WriteRichTextPane(*control_, PaneTextOf("{\\rtf1 Hello \\b bold\\b0 .\\par}"), ThemedPane(0x000000ff));
    EXPECT_EQ(Shown(), "Hello bold.");
    const auto paragraphs = Paragraphs();
    EXPECT_EQ(guitest::TextsWith(paragraphs, &guitest::RichRun::bold), std::vector<std::string>{"bold"});
    for (const auto& paragraph : paragraphs)
        for (const auto& run : paragraph.runs) EXPECT_EQ(run.colour, wxColour(255, 0, 0)) << run.text;
}

TEST_F(RichTextPaneWriting, MarkdownTakesTheElementsColour) {
    WriteRichTextPane(*control_, MarkdownPaneText("# Terms\n\nRead **all** of it\n"),
                      ThemedPane(0x000000ff, 0x00ff0000));
    const auto paragraphs = Paragraphs();
    ASSERT_NE(guitest::FindParagraph(paragraphs, "Terms"), nullptr) << Shown();
    ASSERT_NE(guitest::FindParagraph(paragraphs, "Read all of it"), nullptr) << Shown();
    for (const auto& paragraph : paragraphs)
        for (const auto& run : paragraph.runs) EXPECT_EQ(run.colour, wxColour(0, 0, 255)) << run.text;
}

TEST_F(RichTextPaneWriting, UnformattedTextIsShownWholeInTheMarkdownColour) {
    WriteRichTextPane(*control_, PaneTextOf("first **line\r\n\r\nlast \xff line", PaneTextFormat::Unformatted),
                      ThemedPane(0x000000ff));
    EXPECT_EQ(Shown(), "first **line\n\nlast \xef\xbf\xbd line");
    for (const auto& paragraph : Paragraphs())
        for (const auto& run : paragraph.runs) EXPECT_EQ(run.colour, wxColour(255, 0, 0)) << run.text;
}

}  // namespace
}  // namespace text_pane_content_test
