/*
 * Turns short Markdown texts into styled paragraphs in a real rich text control and reads them
 * back to check text, alignment, indentation, style and colour. Translate parses the text and lets
 * the parser drive a translator that writes into the fixture's control; Paragraphs and Shown then
 * report what the control holds. The tests therefore see the combined effect of parser, translator
 * and control, with the control as the state between the steps.
 */
#include "ui/gui/rich_edit_translator.h"

#include <wx/richtext/richtextctrl.h>

#include "tests/gui/rich_text_readback.h"
#include "ui/markup/ovm_parser.h"

namespace rich_edit_translator_test {
namespace {

using guitest::FindParagraph;
using guitest::RichParagraph;
using guitest::RichRun;
using guitest::TextsWith;

class RichEditTranslation : public guitest::RichTextPaneTest {
protected:
    // Parsed as the rich pane parses: the default options, lines joined by a blank.
    void Translate(const char* markdown, const RichEditOptions& options = RichEditOptions()) {
        OVMParseOptions parseOptions;
        parseOptions.joinChar = ' ';
        OVMParser parser(parseOptions);
        // A failed ASSERT leaves this helper only; the calling test goes on with whatever the
        // control held before.
        ASSERT_TRUE(parser.Parse(markdown).IsShowable()) << markdown;
        WxRichEditTranslator translator(control_, options);
        parser.Translate(translator);
    }

    static RichEditOptions Coloured(int colour) {
        RichEditOptions options;
        // The flag is added to the default ones, so list items stay indented in the coloured tests
        // too.
        options.flags |= RichEditOptions::kTextColour;
        options.colour = colour;
        return options;
    }
};

// A paragraph without an alignment of its own reads back as the default, which is shown
// left-aligned just like an explicit left.
bool ShownLeftAligned(const RichParagraph& paragraph) {
    return paragraph.alignment == wxTEXT_ALIGNMENT_LEFT || paragraph.alignment == wxTEXT_ALIGNMENT_DEFAULT;
}

TEST_F(RichEditTranslation, HeadingIsACentredBoldParagraphAndAnEmptyOne) {
    Translate("# Licence\n\nRead this first.\n\nThe end\n");
    const auto paragraphs = Paragraphs();
    const RichParagraph* heading = FindParagraph(paragraphs, "Licence");
    ASSERT_NE(heading, nullptr) << Shown();
    EXPECT_EQ(heading->alignment, wxTEXT_ALIGNMENT_CENTRE);
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::bold), std::vector<std::string>{"Licence"});
    // FindParagraph points into the vector, so the next paragraph is one step on; this check keeps
    // heading[1] inside the vector.
    ASSERT_LT(heading + 1, paragraphs.data() + paragraphs.size());
    EXPECT_EQ(heading[1].text, "");
    for (const char* text : {"Read this first.", "The end"}) {
        const RichParagraph* body = FindParagraph(paragraphs, text);
        ASSERT_NE(body, nullptr) << Shown();
        EXPECT_TRUE(ShownLeftAligned(*body)) << text << ": " << body->alignment;
    }
}

TEST_F(RichEditTranslation, ListItemsAreParagraphsIndentedByTheirDepth) {
    Translate("- one\n- two\n    - inner\n- three\n\n1. first\n2. second\n\na. alpha\nb. beta\n");
    const auto paragraphs = Paragraphs();
    // Indents are in tenths of a millimetre: the nested item sits 12 mm in, while items of each
    // top-level list start at 0, whatever their marker.
    const struct {
        const char* text;
        int indent;
    } expected[] = {{"- one", 0},    {"- two", 0},     {"- inner", 120}, {"- three", 0},
                    {"1. first", 0}, {"2. second", 0}, {"a. alpha", 0},  {"b. beta", 0}};
    for (const auto& item : expected) {
        const RichParagraph* found = FindParagraph(paragraphs, item.text);
        ASSERT_NE(found, nullptr) << item.text << " in\n" << Shown();
        EXPECT_EQ(found->leftIndent, item.indent) << item.text;
    }
}

TEST_F(RichEditTranslation, WithoutItemIndentationItemsStayInTheListsParagraph) {
    RichEditOptions options;
    // Clearing the flags switches off the item indentation that the default options contain.
    options.flags = 0;
    Translate("- one\n- two\n", options);
    const auto paragraphs = Paragraphs();
    EXPECT_EQ(FindParagraph(paragraphs, "- one"), nullptr) << Shown();
    // With no paragraph begun for an item, the second marker follows the first item's text
    // directly.
    EXPECT_NE(Shown().find("- one- two"), std::string::npos) << Shown();
    for (const RichParagraph& paragraph : paragraphs) EXPECT_EQ(paragraph.leftIndent, 0) << paragraph.text;
}

TEST_F(RichEditTranslation, BoldAndItalicSpansKeepTheirOwnStyle) {
    Translate("Some **strong** words and *slanted* ones.\n");
    const auto paragraphs = Paragraphs();
    EXPECT_NE(FindParagraph(paragraphs, "Some strong words and slanted ones."), nullptr) << Shown();
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::bold), std::vector<std::string>{"strong"});
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::italic), std::vector<std::string>{"slanted"});
}

TEST_F(RichEditTranslation, ParagraphRightBeforeAHeadingGoesIntoTheHeading) {
    // Inside a list item a heading line starts no new block: the item's text
    // is still held back when the heading begins.
    Translate("- item words\n# Title\n");
    const auto paragraphs = Paragraphs();
    const RichParagraph* heading = FindParagraph(paragraphs, "- item wordsTitle");
    ASSERT_NE(heading, nullptr) << Shown();
    EXPECT_EQ(heading->alignment, wxTEXT_ALIGNMENT_CENTRE);
    // TextsWith joins neighbouring bold runs, so one entry means that the held-back item text
    // became bold together with the title.
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::bold), std::vector<std::string>{"- item wordsTitle"});
}

TEST_F(RichEditTranslation, DocumentEndingInAPlainLineShowsIt) {
    // No block follows the last line, so its text has to be written out when the document ends.
    Translate("First paragraph.\n\nlast line\n");
    EXPECT_NE(Shown().find("last line"), std::string::npos) << Shown();
    // A buffer still marked dirty would have text that is stored but not yet arranged for drawing.
    EXPECT_FALSE(control_->GetBuffer().IsDirty()) << "not laid out";
}

TEST_F(RichEditTranslation, TextColourCoversTheWholeDocument) {
    // A top-level list, and an item holding two lists, end only the
    // indentation they are inside of, never the text colour.
    const wxColour red(0x0000FF);
    Translate("# Terms\n\n- top **item**\n    - inner\n\n    1. numbered\n- next\n\nAfter the list.\n",
              Coloured(0x0000FF));
    const auto paragraphs = Paragraphs();
    ASSERT_NE(FindParagraph(paragraphs, "After the list."), nullptr) << Shown();
    for (const RichParagraph& paragraph : paragraphs) {
        // The runs include the item markers as well as the bold word, so a colour that ended with
        // a nested list or a style would show up here.
        for (const RichRun& run : paragraph.runs) EXPECT_EQ(run.colour, red) << run.text;
    }
    // The indentation, unlike the colour, must be gone once the list has ended.
    EXPECT_EQ(FindParagraph(paragraphs, "After the list.")->leftIndent, 0);
}

TEST_F(RichEditTranslation, InvalidUtf8ByteLeavesTheRestOfTheText) {
    Translate("Caf\xc3\xa9 \xff ok\n");
    // The byte 0xFF can't occur in UTF-8 and becomes U+FFFD, written here as ef bf bd. The vector
    // is a temporary, so the pointer into it may be used only within this statement.
    EXPECT_NE(FindParagraph(Paragraphs(), "Caf\xc3\xa9 \xef\xbf\xbd ok"), nullptr) << Shown();
}

TEST_F(RichEditTranslation, DocumentReplacesWhatTheControlHeld) {
    // The text is put in first so that a translator that merely appends would fail the test.
    control_->AppendText("old text");
    Translate("new text\n");
    EXPECT_EQ(Shown().find("old text"), std::string::npos) << Shown();
    EXPECT_NE(Shown().find("new text"), std::string::npos) << Shown();
}

}  // namespace
}  // namespace rich_edit_translator_test
