/*
 * Checks the path from a payload file to what a text pane shows. OpenPaneText turns bytes and an
 * element's details into a PaneText, which is native, Markdown, unformatted or unreadable, and
 * ReadPaneTheme collects the colours. BuildHtmlPage, BuildPlainPaneText and WriteRichTextPane then
 * turn that text into an HTML page, plain text or the content of a rich text control. A fake
 * engine supplies files, condition results and colours, so most tests open a text through it and
 * compare the exact output. The last tests write into a real control and read its paragraphs and
 * runs back.
 */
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
    // Holds the raw result for a condition: 0 is false and -1 is one that cannot be read.
    std::map<std::string, int> conditions;  // others are true
    bool themed = false;
    // Colours are 0x00BBGGRR, so 0x00336699 has red 0x99, green 0x66 and blue 0x33 and appears as
    // #996633 in a page.
    int activeText = 0x00336699;
    // -1 means that the theme sets no colour, which is also what GetThemeColour answers for an
    // index it does not know.
    int linkButtons = -1;

    // A name that is not in the map gives an empty buffer and leaves size untouched, while a file
    // of no bytes reports size 0. The two cases lead to different reasons in the pane.
    RefBuffer<> GetPayloadFile(const char* name, int* size) override {
        const auto file = payload.find(name);
        if (file == payload.end()) return RefBuffer<>();
        // Without the NUL the engine puts behind the bytes.
        RefBuffer<> bytes;
        std::memcpy(bytes.allocate(static_cast<int>(file->second.size())), file->second.data(), file->second.size());
        if (size) *size = static_cast<int>(file->second.size());
        return bytes;
    }
    int HasPayloadFile(const char* name) override { return payload.count(name) != 0 ? 1 : 0; }
    int EvaluateCondition(const char* condition) override {
        const auto found = conditions.find(condition);
        return found == conditions.end() ? 1 : found->second;
    }
    int HasColourTheme() override { return themed ? 1 : 0; }
    int GetThemeColour(int index) override {
        return index == kThemeActiveText ? activeText : index == kThemeLinkButtons ? linkButtons : -1;
    }
};

// The file name goes where the element keeps its text, and a null one stands for an element that
// names no file. The default fgColour of -1 means the element has no colour of its own, so the
// theme's colour applies.
ElementDesc ContentPaneElement(const char* file, const char* details = "", const char* condition = "",
                               int fgColour = -1) {
    return ElementDesc("pane", 13, 0, 0, 200, 100, condition, details, file, kAlignNone, kAlignNone, -1, fgColour);
}

// The format is replaced only after opening, so a test can hand the page builders an Unformatted
// text without needing a file that opens as one. The details stay empty, so the file itself is
// opened as Native.
PaneText PaneTextOf(const std::string& bytes, PaneTextFormat format = PaneTextFormat::Native) {
    PaneTextEngine engine;
    engine.payload["text"] = bytes;
    std::optional<PaneText> text = OpenPaneText(engine, ContentPaneElement("text"), PaneKind::Rich);
    EXPECT_TRUE(text.has_value());
    text->format = format;
    return std::move(*text);
}

// The details make this Markdown; the .md ending of the name plays no part in it.
PaneText MarkdownPaneText(const std::string& markdown) {
    PaneTextEngine engine;
    engine.payload["text.md"] = markdown;
    std::optional<PaneText> text = OpenPaneText(engine, ContentPaneElement("text.md", "OrvikMarkdown"), PaneKind::Rich);
    EXPECT_TRUE(text.has_value());
    EXPECT_EQ(text->format, PaneTextFormat::Markdown) << markdown;
    return std::move(*text);
}

// With elementColour left at -1 the Markdown colour falls back to activeText. The link colour
// keeps its default unless the test sets it.
PaneTheme ThemedPane(int activeText, int elementColour = -1) {
    PaneTheme theme;
    theme.themed = true;
    theme.activeText = activeText;
    theme.elementColour = elementColour;
    return theme;
}

std::string Utf8(const wxString& text) { return text.utf8_string(); }

// Only the whole word counts, in any case: a trailing semicolon already makes the text Native. The
// parsed markdown exists for the Markdown format alone, while text keeps the source unchanged in
// both formats.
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
        const std::optional<PaneText> text =
            OpenPaneText(engine, ContentPaneElement("eula", item.details), PaneKind::Rich);
        ASSERT_TRUE(text.has_value()) << item.details;
        EXPECT_EQ(text->format, item.format) << item.details;
        EXPECT_EQ(text->markdown != nullptr, item.format == PaneTextFormat::Markdown) << item.details;
        EXPECT_EQ(text->text, "# Terms\n\nText\n");
    }
}

TEST(PaneTextOpening, FalseConditionOrNoFileNameGivesNoPane) {
    PaneTextEngine engine;
    engine.payload["eula"] = "text";
    // The two results differ on purpose: 0 hides the pane, but -1 must still show it, so a test
    // for "not 1" would be wrong in the code that opens panes.
    engine.conditions["false"] = 0;
    engine.conditions["broken"] = -1;
    EXPECT_FALSE(OpenPaneText(engine, ContentPaneElement("eula", "", "false"), PaneKind::Rich).has_value());
    EXPECT_FALSE(OpenPaneText(engine, ContentPaneElement(nullptr), PaneKind::Rich).has_value());
    // Only a false condition hides the pane; one that cannot be read does not.
    EXPECT_TRUE(OpenPaneText(engine, ContentPaneElement("eula", "", "broken"), PaneKind::Rich).has_value());
    EXPECT_TRUE(OpenPaneText(engine, ContentPaneElement("eula"), PaneKind::Rich).has_value());
}

// A file that cannot be shown gives a pane that says why, never an empty one.
TEST(PaneTextOpening, AFileThatCannotBeShownGivesItsReason) {
    PaneTextEngine engine;
    engine.payload["empty"] = "";
    // The group opened by the first brace is never closed, so the braces do not pair.
    engine.payload["cut.rtf"] = "{\\rtf1 Terms";
    // The braces pair here, but the only content is a font table, whose font name is not text to
    // show.
    engine.payload["tables.rtf"] = "{\\rtf1{\\fonttbl{\\f0 Arial;}}}";
    // Blanks, line ends and a tab count as no text, although the file is not empty.
    engine.payload["blank.md"] = " \r\n\t\n";
    const struct {
        const char* file;
        const char* details;
        const char* text;
    } cases[] = {
        {"missing", "", "The text \"missing\" cannot be shown: the setup holds no file of that name."},
        {"empty", "", "The text \"empty\" cannot be shown: the file is empty."},
        {"cut.rtf", "", "The text \"cut.rtf\" cannot be shown: its RTF is cut off or its braces do not pair."},
        {"tables.rtf", "", "The text \"tables.rtf\" cannot be shown: it holds no text to show."},
        {"blank.md", "OrvikMarkdown", "The text \"blank.md\" cannot be shown: it holds no text to show."},
    };
    for (const auto& item : cases) {
        const std::optional<PaneText> text =
            OpenPaneText(engine, ContentPaneElement(item.file, item.details), PaneKind::Rich);
        ASSERT_TRUE(text.has_value()) << item.file;
        EXPECT_EQ(text->format, PaneTextFormat::Unreadable) << item.file;
        EXPECT_EQ(text->text, item.text);
        EXPECT_EQ(text->markdown, nullptr);
        // The plain builder passes the reason through as it is, so a pane without formatting shows
        // the same sentence.
        EXPECT_EQ(Utf8(BuildPlainPaneText(*text)), item.text);
    }
}

TEST(PaneTextOpening, TextFilesAreReadByTheirBytes) {
    PaneTextEngine engine;
    // UTF-16 little endian: two bytes of byte order mark and eight characters of two bytes make
    // 18. The length must be given because the literal holds NULs, at which a plain conversion to
    // std::string would stop.
    engine.payload["utf16.md"] = std::string("\xFF\xFE#\0 \0T\0\xE9\0r\0m\0s\0\n\0", 18);
    // Each NUL becomes a blank, the leading one too, so the text does not end at the first byte
    // and keeps its length of 16.
    engine.payload["nul.md"] = std::string("\0Terms and\0more\n", 16);
    for (const char* file : {"utf16.md", "nul.md"}) {
        const std::optional<PaneText> text =
            OpenPaneText(engine, ContentPaneElement(file, "OrvikMarkdown"), PaneKind::Rich);
        ASSERT_TRUE(text.has_value()) << file;
        EXPECT_EQ(text->format, PaneTextFormat::Markdown) << file;
    }
    EXPECT_EQ(OpenPaneText(engine, ContentPaneElement("utf16.md", "OrvikMarkdown"), PaneKind::Rich)->text,
              "# T\u00e9rms\n");
    EXPECT_EQ(OpenPaneText(engine, ContentPaneElement("nul.md", "OrvikMarkdown"), PaneKind::Rich)->text,
              " Terms and more\n");
    // A plain pane's text is read by its bytes too; RTF keeps its bytes, binary data and all.
    engine.payload["notes.txt"] = std::string("a\0b\x1b[2J\r\n", 9);
    // The NUL and the escape byte each turn into a blank, while the carriage return and line feed
    // stay. Carriage returns go later, in BuildPlainPaneText.
    EXPECT_EQ(OpenPaneText(engine, ContentPaneElement("notes.txt"), PaneKind::Plain)->text, "a b [2J\r\n");
    // \bin1 announces one raw byte, here the NUL, so replacing it with a blank as in other text
    // would change the picture's data.
    engine.payload["picture.rtf"] = std::string("{\\rtf1 a{\\pict\\bin1 \0}b}", 24);
    EXPECT_EQ(OpenPaneText(engine, ContentPaneElement("picture.rtf"), PaneKind::Rich)->text,
              engine.payload["picture.rtf"]);
}

// Two asterisks that never close do not push the text out of the Markdown format.
TEST(PaneTextOpening, UnpairedEmphasisIsShownFormatted) {
    EXPECT_EQ(MarkdownPaneText("**Note: read this\n").format, PaneTextFormat::Markdown);
}

TEST(PaneTextOpening, ThemeGivesActiveTextAndTheElementsColour) {
    PaneTextEngine engine;
    const ElementDesc element = ContentPaneElement("eula", "", "", 0x00112233);
    // The element has its own colour, yet the result is not themed until the engine reports a
    // theme.
    EXPECT_FALSE(ReadPaneTheme(engine, element).themed);
    engine.themed = true;
    const PaneTheme theme = ReadPaneTheme(engine, element);
    EXPECT_TRUE(theme.themed);
    EXPECT_EQ(theme.activeText, 0x00336699);
    // The element's colour wins over ActiveText; the next check, with an element that has none,
    // gets ActiveText.
    EXPECT_EQ(theme.MarkdownColour(), 0x00112233);
    EXPECT_EQ(ReadPaneTheme(engine, ContentPaneElement("eula")).MarkdownColour(), 0x00336699);
    // Links take LinkButtons, or ActiveText while that is unset.
    EXPECT_EQ(theme.linkColour, 0x00336699);
    engine.linkButtons = 0x00FFC080;
    EXPECT_EQ(ReadPaneTheme(engine, element).linkColour, 0x00FFC080);
}

TEST(HtmlPanePage, ThemedPagesGiveTheirLinksTheLinkColour) {
    PaneTheme theme = ThemedPane(0x00336699);
    theme.linkColour = 0x00FFC080;
    // 0x00FFC080 is blue FF, green C0 and red 80, hence #80c0ff. The link colour sits on the body
    // tag, because the font tag inside it colours only the ordinary text.
    EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf("<html><body><a href=\"https://x.test\">x</a></body></html>"), theme)),
              "<html><body link=\"#80c0ff\"><font color=\"#996633\"><a href=\"https://x.test\">x</a></font></body>"
              "</html>");
    EXPECT_NE(Utf8(BuildHtmlPage(MarkdownPaneText("See <a href=\"https://x.test\">x</a>\n"), theme))
                  .find("<body link=\"#80c0ff\">"),
              std::string::npos);
    // rfind with position 0 can match only at the start, so this checks that the page begins with
    // the body tag.
    EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf("<a href=\"x\">x</a>", PaneTextFormat::Unformatted), theme))
                  .rfind("<html><body link=\"#80c0ff\">", 0),
              0u);
    // Without a theme the toolkit's own link colour stays.
    EXPECT_EQ(Utf8(BuildHtmlPage(MarkdownPaneText("x\n"), PaneTheme())).find("link="), std::string::npos);
}

// A bare body tag in any case is rewritten in lower case with a font tag behind it, so <BODY>
// comes out as <body>. A body tag with attributes keeps its own colours and stays as written, and
// a page without a body is left alone.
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
        // Without a theme the page must come out exactly as it went in, including the case of its
        // tags.
        EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf(item.html), PaneTheme())), item.html);
    }
}

// Tabs and line feeds must be gone from the generated page, so the list item is looked for as one
// unbroken piece. With a theme, colour and size share one font tag; 0x000000ff is pure red and
// becomes #ff0000, taking the place of the theme's 0x00336699.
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

// Markdown passes HTML in the source on as markup, but unformatted text must show every character,
// so <, > and & are escaped. The pre tag keeps its line breaks, and \r\n is reduced to \n.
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

// The byte 0xE9 would start a sequence of three bytes, but a blank follows, so it alone becomes
// U+FFFD, written EF BF BD in UTF-8. A strict conversion would lose the whole page over that one
// byte.
TEST(HtmlPanePage, InvalidUtf8ByteKeepsTheRestOfThePage) {
    EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf("<p>caf\xe9 ok</p>"), PaneTheme())), "<p>caf\xef\xbf\xbd ok</p>");
    // An active text colour of 0 is black and is written as #000000; only -1 counts as unset.
    EXPECT_EQ(Utf8(BuildHtmlPage(PaneTextOf("<body>\xff ok</body>"), ThemedPane(0))),
              "<body><font color=\"#000000\">\xef\xbf\xbd ok</font></body>");
    EXPECT_NE(Utf8(BuildHtmlPage(MarkdownPaneText("caf\xe9 ok\n"), PaneTheme())).find("caf\xef\xbf\xbd ok"),
              std::string::npos);
}

TEST(PlainPaneText, CarriageReturnsGoAndMarkdownIsIndentedByTwoBlanks) {
    // Every carriage return is dropped, wherever it stands: the doubled one before a line feed
    // adds no line, and the one at the end leaves nothing behind.
    EXPECT_EQ(Utf8(BuildPlainPaneText(PaneTextOf("one\r\ntwo\r\r\nthree\r"))), "one\ntwo\nthree");
    EXPECT_EQ(Utf8(BuildPlainPaneText(PaneTextOf("raw **text\r\n", PaneTextFormat::Unformatted))), "raw **text\n");
    // An inner item keeps a line of its own, after its indentation, as on the console.
    EXPECT_EQ(Utf8(BuildPlainPaneText(MarkdownPaneText("Items:\r\n\r\n- one\r\n    - two\r\n- three\r\n"))),
              "Items:\n- one\n  - two\n\n- three\n");
    // 0xC3 announces a second byte, but a blank follows, so only 0xC3 is replaced and the blank
    // survives.
    EXPECT_EQ(Utf8(BuildPlainPaneText(PaneTextOf("bad \xc3 byte"))), "bad \xef\xbf\xbd byte");
}

class RichTextPaneWriting : public guitest::RichTextPaneTest {};

TEST_F(RichTextPaneWriting, RtfTakesTheThemesTextColour) {
    // The blank after \b and \b0 ends the control word and is not text, so the words join as
    // "Hello bold." with only "bold" in bold. The final \par adds no empty line to what is read
    // back.
    WriteRichTextPane(*control_, PaneTextOf("{\\rtf1 Hello \\b bold\\b0 .\\par}"), ThemedPane(0x000000ff));
    EXPECT_EQ(Shown(), "Hello bold.");
    const auto paragraphs = Paragraphs();
    EXPECT_EQ(guitest::TextsWith(paragraphs, &guitest::RichRun::bold), std::vector<std::string>{"bold"});
    for (const auto& paragraph : paragraphs)
        for (const auto& run : paragraph.runs) EXPECT_EQ(run.colour, wxColour(255, 0, 0)) << run.text;
}

// 0x00ff0000 is blue in this byte order and must win over the red ActiveText in every run, the
// heading and the bold word included.
TEST_F(RichTextPaneWriting, MarkdownTakesTheElementsColour) {
    WriteRichTextPane(*control_, MarkdownPaneText("# Terms\n\nRead **all** of it\n"),
                      ThemedPane(0x000000ff, 0x00ff0000));
    const auto paragraphs = Paragraphs();
    ASSERT_NE(guitest::FindParagraph(paragraphs, "Terms"), nullptr) << Shown();
    ASSERT_NE(guitest::FindParagraph(paragraphs, "Read all of it"), nullptr) << Shown();
    for (const auto& paragraph : paragraphs)
        for (const auto& run : paragraph.runs) EXPECT_EQ(run.colour, wxColour(0, 0, 255)) << run.text;
}

TEST_F(RichTextPaneWriting, RtfWithBinaryDataIsShownWhole) {
    // \bin2 covers the NUL and the first closing brace, so only the second brace ends the picture.
    // A reader that counted both would close the document there and lose " after.". The length of
    // 40 keeps the NUL from cutting the literal short.
    WriteRichTextPane(*control_, PaneTextOf(std::string("{\\rtf1 Before{\\pict\\bin2 \0}} after.\\par}", 40)),
                      PaneTheme());
    EXPECT_EQ(Shown(), "Before after.");
}

// The asterisks and the empty line must survive, since nothing is parsed here. The colour is
// ActiveText because the element sets none.
TEST_F(RichTextPaneWriting, UnformattedTextIsShownWholeInTheMarkdownColour) {
    WriteRichTextPane(*control_, PaneTextOf("first **line\r\n\r\nlast \xff line", PaneTextFormat::Unformatted),
                      ThemedPane(0x000000ff));
    EXPECT_EQ(Shown(), "first **line\n\nlast \xef\xbf\xbd line");
    for (const auto& paragraph : Paragraphs())
        for (const auto& run : paragraph.runs) EXPECT_EQ(run.colour, wxColour(255, 0, 0)) << run.text;
}

}  // namespace
}  // namespace text_pane_content_test
