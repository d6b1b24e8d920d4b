/*
 * Checks the HTML that the translators write for parsed Markdown, down to tabs and line ends. The
 * helpers parse with the front ends' options, let a translator walk the tree and return its text,
 * which the tests compare with the expected head, body and tail. The installer variant puts a font
 * element around the same body when its flags ask for one.
 */
#include "ui/markup/html_translator.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/markup/markup_test_support.h"
#include "ui/markup/ovm_parser.h"

namespace html_translator_test {
namespace {

using markup_test::frontEndOptions;

const std::string kHead = "<!DOCTYPE html>\n<html>\n<head>\n<title>EULA</title>\n</head>\n<body>\n";
const std::string kTail = "</body>\n</html>\n";

// The translator comes from the caller, so both classes share this path. A null GetText becomes an
// empty string, since a std::string cannot be built from null.
std::string translate(const char* markdown, BasicHTMLTranslator& translator) {
    OVMParser parser(frontEndOptions());
    EXPECT_TRUE(parser.Parse(markdown).IsShowable()) << markdown;
    parser.Translate(translator);
    return translator.GetText() ? translator.GetText() : "";
}

std::string basicHtml(const char* markdown, int options = HTMLOptions().Pack()) {
    BasicHTMLTranslator translator(options);
    return translate(markdown, translator);
}

// A closing tag gets its indent even when it follows text on the same line, hence the tab between
// the item's text and the end of the item.
TEST(BasicHTMLTranslator, WritesTheTreeWithIndentedBlockTags) {
    struct Case {
        const char* markdown;
        std::string body;
    };
    const Case cases[] = {
        {"- a\n- b", "<ul>\n\t<li>a\t</li>\n\t<li>b\t</li>\n</ul>\n"},
        {"# T\n\nSome *text* here.\n\n- one\n- two\n",
         "<h1>T</h1>\n<p>Some <em>text</em> here.</p>\n<ul>\n\t<li>one\t</li>\n\t<li>two\t</li>\n</ul>\n"},
        {"- a\n    - b\n- c", "<ul>\n\t<li>a\t<ul>\n\t\t<li>b\t\t</li>\n\t</ul>\n\t</li>\n\t<li>c\t</li>\n</ul>\n"},
        // Plain text at the top level has no tags.
        {"a\n\nb", "<p>a</p>\nb"},
        {"1. x\n2. **y**", "<ol>\n\t<li>x\t</li>\n\t<li><strong>y</strong>\t</li>\n</ol>\n"},
        {"a. x", "<ol type=\"a\">\n\t<li>x\t</li>\n</ol>\n"},
        // Paragraphs and texts are not indented.
        {"> q\n\n###### six", "<blockquote>\n<p>q</p>\n</blockquote>\n<h6>six</h6>\n"},
        {"> > q", "<blockquote>\n\t<blockquote>\nq\t</blockquote>\n</blockquote>\n"},
        // Texts are written as they are: authors may write HTML.
        {"<b>&amp;</b>", "<b>&amp;</b>"},
    };
    for (const Case& c : cases) EXPECT_EQ(basicHtml(c.markdown), kHead + c.body + kTail) << c.markdown;
}

TEST(BasicHTMLTranslator, OptionsLeaveOutHeadTailIndentAndLineEnds) {
    HTMLOptions options;
    // With no flags the tags stand back to back, whatever indent and line end the options still
    // hold.
    options.flags = 0;
    EXPECT_EQ(basicHtml("- a\n- b", options.Pack()), "<ul><li>a</li><li>b</li></ul>");

    options.flags = HTMLOptions::kIndent | HTMLOptions::kLineEnd;
    // The nested item sits two levels deep and is indented by four blanks; CR takes the place of
    // the line feed.
    options.indentWidth = 2;
    options.indentChar = ' ';
    options.lineEndChar = '\r';
    EXPECT_EQ(basicHtml("- a\n    - b", options.Pack()),
              "<ul>\r  <li>a  <ul>\r    <li>b    </li>\r  </ul>\r  </li>\r</ul>\r");

    options.flags = HTMLOptions::kTail;
    EXPECT_EQ(basicHtml("# x", options.Pack()), "<h1>x</h1></body></html>");
}

TEST(BasicHTMLTranslator, PacksItsOptionsIntoOneInt) {
    // From the top byte down: line end character 0A, indent character 09, indent width 01, flags
    // 0F. In the same way 0D20030C unpacks to CR, a blank, 3 and 0C.
    EXPECT_EQ(HTMLOptions().Pack(), 0x0A09010F);
    const HTMLOptions unpacked = HTMLOptions::Unpack(static_cast<int>(0x0D20030Cu));
    EXPECT_EQ(unpacked.flags, 0x0C);
    EXPECT_EQ(unpacked.indentWidth, 3);
    EXPECT_EQ(unpacked.indentChar, ' ');
    EXPECT_EQ(unpacked.lineEndChar, '\r');
}

TEST(BasicHTMLTranslator, ANewWalkStartsAFreshOutput) {
    OVMParser parser(frontEndOptions());
    BasicHTMLTranslator translator;
    ASSERT_EQ(parser.Parse("- a").flags, 0);
    parser.Translate(translator);
    ASSERT_EQ(parser.Parse("b").flags, 0);
    // The second walk must discard the list written by the first, or it would still stand before
    // the b.
    parser.Translate(translator);
    EXPECT_EQ(std::string(translator.GetResult().c_str()), kHead + "b" + kTail);
}

TEST(BasicHTMLTranslator, NothingIsWrittenWithoutATree) {
    OVMParser parser;
    BasicHTMLTranslator translator;
    // No parse came before, so there is no tree, and the text is null rather than a bare head and
    // tail.
    parser.Translate(translator);
    EXPECT_EQ(translator.GetText(), nullptr);
    EXPECT_TRUE(translator.GetResult().isNull());
}

// Size 12 comes out as 2 while 3 stays 3. An attribute whose flag is missing is left out, even
// though the options hold a value for it.
TEST(InstallerHTMLTranslator, WrapsTheDocumentInAFontElement) {
    struct Case {
        uint8_t fontFlags;
        int colour;
        uint8_t size;
        const char* open;
    };
    const Case cases[] = {
        {InstallerHTMLOptions::kSize, 0, 12, "<font size=\"2\">\n"},
        {InstallerHTMLOptions::kColour, 255, 12, "<font color=\"#ff0000\">\n"},
        {InstallerHTMLOptions::kColour | InstallerHTMLOptions::kSize, 0x563412, 3,
         "<font color=\"#123456\" size=\"3\">\n"},
    };
    for (const Case& c : cases) {
        InstallerHTMLOptions options;
        options.fontFlags = c.fontFlags;
        options.colour = c.colour;
        options.fontSize = c.size;
        InstallerHTMLTranslator translator(options);
        // The font element lies inside the body: it opens after the head and closes before the
        // tail.
        EXPECT_EQ(translate("x", translator), kHead + c.open + "x\n</font>" + kTail) << c.open;
    }
}

TEST(InstallerHTMLTranslator, WithoutFontFlagsItIsTheBasicTranslator) {
    InstallerHTMLTranslator translator;
    EXPECT_EQ(translate("- a\n- b", translator), basicHtml("- a\n- b"));
}

// The lowest byte is red: 0xABCDEF holds EF, CD and AB from the bottom up and gives #efcdab. Zero
// bytes keep both digits.
TEST(InstallerHTMLTranslator, FormatsSystemColoursRedFirst) {
    EXPECT_STREQ(InstallerHTMLTranslator::FormatHtmlColour(0x0000FF).c_str(), "#ff0000");
    EXPECT_STREQ(InstallerHTMLTranslator::FormatHtmlColour(0x00FF00).c_str(), "#00ff00");
    EXPECT_STREQ(InstallerHTMLTranslator::FormatHtmlColour(0xABCDEF).c_str(), "#efcdab");
    EXPECT_STREQ(InstallerHTMLTranslator::FormatHtmlColour(0).c_str(), "#000000");
}

}  // namespace
}  // namespace html_translator_test
