/*
 * Feeds RTF into a rich text control through the callback and checks the text and formatting that
 * arrive there. Most tests use Convert, which joins a fresh callback to a fresh reader; some call
 * the callback directly to control how bytes and font sizes reach it. The reader's own text serves
 * as the second witness: for the fixture files it must match what the control shows, apart from
 * empty lines.
 */
#include "ui/gui/rtf_callback.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include <wx/richtext/richtextctrl.h>

#include "tests/gui/rich_text_readback.h"
#include "tests/support/fixtures.h"
#include "ui/gui/utf8_text.h"
#include "ui/markup/rtf_reader.h"

namespace rtf_callback_test {
namespace {

using guitest::FindParagraph;
using guitest::RichParagraph;
using guitest::RichRun;
using guitest::TextsWith;

class RtfIntoRichText : public guitest::RichTextPaneTest {
protected:
    // As the rich pane converts: the callback reset on the fresh control, the
    // reader in callback mode without re-wrapping. The reader's own text,
    // also when it ended early.
    std::string Convert(const std::string& rtf, const wxColour* theme = nullptr) {
        wxRTFCallback callback(control_);
        // The theme colour is handed over before Reset and before any text, so that the first run
        // has it too.
        if (theme) callback.SetTextColour(*theme);
        callback.Reset();
        RtfReader reader;
        reader.SetCallback(&callback);
        // A null result means that the reader ended early. The text it had gathered by then can
        // still be fetched, which is why the outcome is kept apart in converted_.
        converted_ = reader.Convert(rtf.c_str(), RtfReader::kCallbackMode, 0) != nullptr;
        // GetText may be null, and a std::string must not be built from a null pointer.
        return reader.GetText() ? reader.GetText() : "";
    }

    bool converted_ = false;
};

TEST_F(RtfIntoRichText, StylesCoverTheirText) {
    // One blank after a control word only ends that word: "\i0  and" has two so that the second
    // remains as text.
    Convert("{\\rtf1 Hello \\b World\\b0 , \\i slanted\\i0  and \\ul underlined\\ulnone  text.\\par}");
    const auto paragraphs = Paragraphs();
    EXPECT_EQ(Shown(), "Hello World, slanted and underlined text.");
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::bold), std::vector<std::string>{"World"});
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::italic), std::vector<std::string>{"slanted"});
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::underline), std::vector<std::string>{"underlined"});
}

TEST_F(RtfIntoRichText, ParagraphsTakeTheirAlignmentAndIndentation) {
    // 1440 twips are an inch: 254 tenths of a millimetre.
    Convert(
        "{\\rtf1\\pard\\qc Title\\par\\pard\\li1440 Indented\\par\\pard\\qr Right\\par"
        "\\pard\\qj Justified\\par\\pard Plain\\par}");
    const auto paragraphs = Paragraphs();
    // Each \pard drops the settings of the paragraph before, so "Right" has no indent after
    // "Indented", and "Plain" is left-aligned after "Justified".
    const struct {
        const char* text;
        int alignment;
        int indent;
    } expected[] = {{"Title", wxTEXT_ALIGNMENT_CENTRE, 0},
                    {"Indented", wxTEXT_ALIGNMENT_LEFT, 254},
                    {"Right", wxTEXT_ALIGNMENT_RIGHT, 0},
                    {"Justified", wxTEXT_ALIGNMENT_JUSTIFIED, 0},
                    {"Plain", wxTEXT_ALIGNMENT_LEFT, 0}};
    EXPECT_EQ(Shown(), "Title\nIndented\nRight\nJustified\nPlain");
    for (const auto& item : expected) {
        const RichParagraph* found = FindParagraph(paragraphs, item.text);
        ASSERT_NE(found, nullptr) << item.text;
        EXPECT_EQ(found->alignment, item.alignment) << item.text;
        EXPECT_EQ(found->leftIndent, item.indent) << item.text;
    }
}

TEST_F(RtfIntoRichText, StylesSwitchedInAnyOrderEndWhereTheTextSaysSo) {
    // Ends that find no begun style, begins repeated by a colour table, a
    // style ended after an alignment began: each style ends with its own end.
    Convert(
        "{\\rtf1{\\colortbl;\\red0\\green0\\blue255;\\red0\\green0\\blue0;}\\pard\\b0\\i0 plain "
        "\\b bold \\qc \\i both\\b0  italic\\i0  none\\par}");
    const auto paragraphs = Paragraphs();
    EXPECT_EQ(Shown(), "plain bold both italic none");
    // "bold " and "both" are separate runs, since italic begins between them, but they count as
    // one stretch: neither \qc nor \i may end the bold.
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::bold), std::vector<std::string>{"bold both"});
    EXPECT_EQ(TextsWith(paragraphs, &RichRun::italic), std::vector<std::string>{"both italic"});
}

TEST_F(RtfIntoRichText, ThemeColourHoldsThroughEveryStyleChange) {
    // The lowest byte is red: this is red 0xC0, green 0x40, blue 0x20.
    const wxColour theme(0x2040C0);
    Convert("{\\rtf1\\pard\\b0 First \\b bold\\b0\\par\\pard\\qc\\ul Second\\ulnone\\par\\pard\\li720 Third\\par}",
            &theme);
    const auto paragraphs = Paragraphs();
    EXPECT_EQ(Shown(), "First bold\nSecond\nThird");
    for (const RichParagraph& paragraph : paragraphs) {
        // The text crosses bold, underline, centring and an indent, and each of them could drop
        // the colour when it begins or ends.
        for (const RichRun& run : paragraph.runs) EXPECT_EQ(run.colour, theme) << run.text;
    }
}

TEST_F(RtfIntoRichText, EmptyParagraphsStayAndNoneIsAddedAtTheEnd) {
    // The reader's text keeps a line end for the last \par, while the control must not show an
    // empty paragraph for it.
    EXPECT_EQ(Convert("{\\rtf1 One\\par\\par\\par Two\\par}"), "One\n\n\nTwo\n");
    EXPECT_EQ(Shown(), "One\n\n\nTwo");
}

TEST_F(RtfIntoRichText, CharacterArrivingByteByByteIsDecodedWhole) {
    // A stray byte becomes U+FFFD and the text goes on.
    wxRTFCallback callback(control_);
    callback.Reset();
    // The byte c3 is only the first half of a character and has to be held until a9 arrives;
    // decoded singly, both would turn into replacement characters.
    for (const char* piece : {"Caf", "\xc3", "\xa9", " \xff", " ok"}) callback.AppendText(piece);
    // Flush writes out text that the callback may still hold, so it comes before the reading.
    callback.Flush();
    EXPECT_EQ(Shown(), "Caf\xc3\xa9 \xef\xbf\xbd ok");
}

TEST_F(RtfIntoRichText, RawBytesAndTableCellsReachTheControlAsText) {
    // The raw bytes e9 and 80 are read as Windows-1252, where they are é and €. Cells are parted
    // by a tab, and the row's end gives a line end without a tab before it.
    Convert("{\\rtf1 Caf\xe9 \x80\\par\\intbl Name\\cell Value\\cell\\row End}");
    EXPECT_EQ(Shown(), "Caf\xc3\xa9 \xe2\x82\xac\nName\tValue\nEnd");
}

TEST_F(RtfIntoRichText, FontSizeIsTheControlsAndZeroRestoresResetsSize) {
    wxFont font = control_->GetFont();
    // The size is set before Reset, which remembers it as the one to return to.
    font.SetPointSize(11);
    control_->SetFont(font);
    wxRTFCallback callback(control_);
    callback.Reset();
    callback.SetFontSize(17);
    EXPECT_EQ(control_->GetFont().GetPointSize(), 17);
    callback.SetFontSize(0);
    EXPECT_EQ(control_->GetFont().GetPointSize(), 11);
    callback.SetFontSize(20);
    // Starting a paragraph afresh gives up the size 20 as well, without a call with zero.
    callback.ResetParagraph();
    EXPECT_EQ(control_->GetFont().GetPointSize(), 11);
}

std::string ReadRtfFixture(const std::string& name) {
    // Binary mode keeps each byte as stored. A file that can't be opened yields an empty string,
    // which the caller has to check.
    std::ifstream in(testsupport::fixturesFolder() / "rtf" / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

TEST_F(RtfIntoRichText, FixturesShowTheReadersText) {
    // Paragraph ends inside hidden groups (a page header's) reach the
    // callback too, so the control may hold more empty paragraphs.
    for (const char* name : {"licence_cutoff.rtf", "licence_richedit.rtf", "licence_word.rtf", "licence_writer.rtf",
                             "notes_cocoa.rtf", "notes_textedit.rtf", "readme_grouped.rtf"}) {
        // The control is the same for all the files, so each starts from an empty one.
        control_->Clear();
        const std::string rtf = ReadRtfFixture(name);
        ASSERT_FALSE(rtf.empty()) << name;
        const std::string text = Convert(rtf);
        // The cut-off file alone is expected to end early; its text up to that point is compared
        // all the same. The std::string makes this a comparison of characters, not of pointers.
        EXPECT_EQ(converted_, name != std::string("licence_cutoff.rtf")) << name;
        // Both sides pass through the same lenient decoding, so a broken byte can't make them
        // differ by itself.
        EXPECT_EQ(NonEmptyLines(Shown()), NonEmptyLines(LenientFromUtf8(text.c_str()).utf8_string())) << name;
        EXPECT_FALSE(control_->GetBuffer().IsDirty()) << name << " is not laid out";
    }
}

TEST_F(RtfIntoRichText, RichEditLicenceKeepsItsFormatting) {
    Convert(ReadRtfFixture("licence_richedit.rtf"));
    const auto paragraphs = Paragraphs();
    // The reads of paragraphs[0] below need at least one paragraph.
    ASSERT_FALSE(paragraphs.empty());
    EXPECT_EQ(paragraphs[0].text, "END USER LICENCE AGREEMENT");
    EXPECT_EQ(paragraphs[0].alignment, wxTEXT_ALIGNMENT_CENTRE);
    const auto bold = TextsWith(paragraphs, &RichRun::bold);
    ASSERT_FALSE(bold.empty());
    // TextsWith merges neighbouring runs, so the title is one entry even if the control stores it
    // in pieces.
    EXPECT_EQ(bold[0], "END USER LICENCE AGREEMENT");
    const RichParagraph* copyright =
        FindParagraph(paragraphs, "Copyright (c) 2024 Example Software Ltd. All rights reserved.");
    ASSERT_NE(copyright, nullptr) << Shown();
    EXPECT_EQ(copyright->alignment, wxTEXT_ALIGNMENT_JUSTIFIED);
}

}  // namespace
}  // namespace rtf_callback_test
