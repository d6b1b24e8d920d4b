#include "ui/markup/rtf_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/markup/markup_test_support.h"
#include "tests/support/test_files.h"

namespace rtf_reader_test {
namespace {

using markup_test::wordsOf;

const std::filesystem::path kRtfFixtures = markup_test::kFixtures / "rtf";

constexpr int kAnsi = 0;
constexpr int kCallback = 1;
constexpr int kConsole = 2;

// A heap copy of exactly the bytes, without a NUL after them, so that the
// sanitizer build catches any read past the end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size());
    std::memcpy(copy.get(), text.data(), text.size());
    return copy;
}

// Null as "(null)", so that a failed conversion reads clearly in a message.
std::string convert(const std::string& rtf, int mode, int width = 0, RichTextCallback* callback = nullptr) {
    const auto text = exactCopy(rtf);
    RtfReader reader;
    reader.SetCallback(callback);
    const char* result = reader.Convert(text.get(), rtf.size(), mode, width);
    return result ? result : "(null)";
}

// An RTF text and what a conversion makes of it.
struct Case {
    const char* rtf;
    const char* text;
};

class RecordingCallback : public RichTextCallback {
public:
    void AppendText(const char* text) override { calls.push_back(std::string("text:") + text); }
    void EndParagraph() override { calls.push_back("par"); }
    void SetStyle(int kind, int on) override {
        calls.push_back("style:" + std::to_string(kind) + "," + std::to_string(on));
    }
    void SetFontSize(int points) override { calls.push_back("size:" + std::to_string(points)); }
    void SetAlignment(int kind) override { calls.push_back("align:" + std::to_string(kind)); }
    void ResetParagraph() override { calls.push_back("reset"); }
    void SetLeftIndent(int value) override { calls.push_back("indent:" + std::to_string(value)); }
    void Flush() override { calls.push_back("flush"); }

    std::string Journal() const {
        std::string out;
        for (const std::string& call : calls) out += (out.empty() ? "" : " | ") + call;
        return out;
    }

    std::vector<std::string> calls;
};

TEST(RtfReader, ReadsAHelloWorldDocumentInEveryMode) {
    const std::string rtf = "{\\rtf1 Hello \\b World\\b0\\par}";
    EXPECT_EQ(convert(rtf, kCallback), "Hello World\n");
    EXPECT_EQ(convert(rtf, kConsole), "Hello World\n");
    EXPECT_EQ(convert(rtf, kAnsi), "Hello \033[1mWorld\033[0m\n\033[0m");
}

TEST(RtfReader, UnbalancedBracesAndNullTextGiveNull) {
    for (const char* rtf : {"}{", "{a", "{a}}", "a}", "{{a}", "{\\}"})
        EXPECT_EQ(convert(rtf, kConsole), "(null)") << rtf;
    RtfReader reader;
    EXPECT_EQ(reader.Convert(nullptr, kConsole, 0), nullptr);
    EXPECT_EQ(reader.Convert(nullptr, 3, kConsole, 0), nullptr);
    // A text without its length ends at its NUL.
    EXPECT_STREQ(reader.Convert("{a}\0}", kConsole, 0), "a");
}

TEST(RtfReader, TurnsEscapesAndSomeControlWordsIntoText) {
    const Case cases[] = {
        {"{a\\~b\\_c}", "a b-c"},
        {"{\\\\\\{\\}}", "\\{}"},
        {"{x\\*y\\- z\\:w}", "xyzw"},
        // Only the whole word counts: "tabx" is no tab.
        {"{\\tab x\\tabx y\\tx720 z}", "\txyz"},
        {"{\\'a9 \\'ae \\'e9 \\'A9\\'AE}", "(c) (r) \u00e9 (c)(r)"},
        {"{\\'zz\\'g9x}", "x"},
        {"{a\r\n\tb}", "ab"},
        {"{\\rtf1 a{b{c}}d}", "abcd"},
        {"{a\\par{\\par}b}", "a\n\nb"},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red1;}text}", "text"},
        {"{\\unknown1 \\fs24 x}", "x"},
        {"{a}\\", "a"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole), c.text) << c.rtf;
}

TEST(RtfReader, WritesAnsiEscapesForStyles) {
    const Case cases[] = {
        {"{\\b x\\b0 \\i y\\i0 \\ul z\\ulnone }", "\033[1mx\033[0m\033[1my\033[0m\033[4mz\033[0m\033[0m"},
        {"{\\b1 x\\ul0 y}", "\033[1mx\033[0my\033[0m"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kAnsi), c.text) << c.rtf;
}

TEST(RtfReader, ReportsFormattingToTheCallback) {
    RecordingCallback callback;
    const std::string text = convert(
        "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\pard\\qc\\li1440 Hi\\par\\pard\\li0 x\\ul0 y\\ulnone"
        "\\qj\\qr\\ql \\'a9\\endash\\'e9}",
        kCallback, 0, &callback);
    EXPECT_EQ(text, "Hi\nxy(c)\u2013\u00e9");
    EXPECT_EQ(callback.Journal(),
              "reset | align:1 | indent:254 | text:H | text:i | par | reset | indent:0 | text:x | "
              "style:2,0 | text:y | style:2,0 | align:3 | align:2 | align:0 | text:(c) | text:\u2013 | text:\u00e9 | "
              "reset | flush");
}

TEST(RtfReader, StyleWordsActInDestinationsButTextDoesNot) {
    RecordingCallback callback;
    EXPECT_EQ(convert("{{\\*\\mine{\\i x\\par}}}", kCallback, 0, &callback), "");
    EXPECT_EQ(callback.Journal(), "style:1,1 | par | reset | flush");
}

TEST(RtfReader, KeepsTheTextOfNestedGroupsButNotOfDestinations) {
    const Case cases[] = {
        {"{\\rtf1{\\b bold}{\\i {\\ul deep}} plain}", "bolddeep plain"},
        {"{{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title {\\b T}}}x}", "x"},
        {"{a{\\*\\generator Writer;}{\\*\\unknown {nested} text}b}", "ab"},
        {"{a{\\pict\\wmetafile8 0123abcd}{\\object\\objemb{\\result shown}}b}", "ab"},
        {"{{\\header h}{\\headerl h}{\\headerr h}{\\headerf h}{\\footer f}{\\footerl f}{\\footerr f}{\\footerf f}x}",
         "x"},
        {"{{\\field{\\*\\fldinst HYPERLINK \"https://example.invalid\"}{\\fldrslt link}}}", "link"},
        // List numbers are the writer's text for readers without lists; their templates are not.
        {"{{\\listtext 1.\\tab}{\\pntext \\'b7\\tab}item}", "1.\t\u00b7\titem"},
        {"{{\\*\\pn\\pnlvlblt{\\pntxtb x}}{\\pn{\\pntxta .}}{\\*\\listtable{\\list y}}{\\*\\listoverridetable z}item}",
         "item"},
        // Only what a group starts with makes it a destination.
        {"{{x\\fonttbl y}{\\b\\info z}{w\\*v}}", "xyzwv"},
        {"{{\\headery708 h}{\\infotext i}}", "hi"},
        // A table is a group of rows, not a destination: its cells keep their text.
        {"{\\rtf1{\\trowd\\cellx100\\cellx200\\intbl a\\cell b\\cell\\row}}", "a\tb\n"},
        // Nested cells and rows as the outer ones; the fallback for readers without them goes.
        {"{\\intbl Deep one\\nestcell Deep two\\nestcell\\nestrow After}", "Deep one\tDeep two\nAfter"},
        {"{\\intbl a\\nestcell{\\*\\nesttableprops\\trowd\\nestrow}{\\nonesttables\\par}b}", "a\nb"},
        // A shape's text box once, not its picture for older readers nor its properties.
        {"{{\\shp{\\*\\shpinst{\\sp{\\sn t}{\\sv 1}}{\\shptxt box}}{\\shprslt box}}}", "box"},
        {"{{\\*\\shpgrp{\\shp{\\*\\shpinst{\\shptxt one}}}}}", "one"},
        // Hidden text until its end, its group's end or "\\plain".
        {"{a\\v b\\v0 c{\\v d}e\\v1 f\\plain g}", "aceg"},
        {"{a\\v b\\par c\\v0\\par d}", "a\nd"},
        // Of "\\upr" only the Unicode half, as its surroundings show it.
        {"{x{\\upr{a??}{\\*\\ud{\\u1488?\\u1489?}}}y}", "x\u05d0\u05d1y"},
        {"{{\\info{\\upr{a}{\\*\\ud{b}}}}{\\*\\ud c}{\\upr d}x}", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole), c.text) << c.rtf;
    // Styles still flow into nested groups and out of them.
    EXPECT_EQ(convert("{{\\b x}y{\\colortbl;\\blue255;}}", kAnsi), "\033[1mxy\033[0m");
}

TEST(RtfReader, BreaksLinesAtLineAndAtABackslashBeforeALineEnd) {
    const Case cases[] = {
        {"{copy\\line of}", "copy\nof"},
        {"{copy\\line\\line of}", "copy\n\nof"},
        {"{copy\\\nof}", "copy\nof"},
        {"{copy\\\r\nof}", "copy\nof"},
        {"{copy\\\rof}", "copy\nof"},
        {"{copy\\\n\\\nof}", "copy\n\nof"},
        // Words that only begin with "line" break nothing.
        {"{\\linex0\\linemod5 a}", "a"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole), c.text) << c.rtf;
    RecordingCallback callback;
    EXPECT_EQ(convert("{a\\line b\\\nc}", kCallback, 0, &callback), "a\nb\nc");
    EXPECT_EQ(callback.Journal(), "text:a | par | text:b | par | text:c | reset | flush");
}

TEST(RtfReader, DecodesCharactersThroughTheCodePageAndUnicode) {
    const Case cases[] = {
        {"{caf\\'e9 \\'C0}", "caf\u00e9 \u00c0"},
        {"{\\'93q\\'94 \\'91s\\'92 a\\'a0b \\'80\\'96\\'97\\'85\\'99}",
         "\u201cq\u201d \u2018s\u2019 a\u00a0b \u20ac\u2013\u2014\u2026\u2122"},
        // Undefined in code page 1252, and control characters.
        {"{a\\'81\\'8d\\'8f\\'90\\'9d\\'00\\'1b\\'7f\\'0d\\'09b}", "ab"},
        // Other code pages as they define their bytes, an unknown one as Latin-1.
        {"{\\ansi\\ansicpg1250 \\'e9\\'f1\\'80\\'8a}", "\u00e9\u0144\u20ac\u0160"},
        {"{\\ansi\\ansicpg1251 \\'cf\\'f0\\'e0\\'e2\\'e0\\'98}", "\u041f\u0440\u0430\u0432\u0430"},
        {"{\\ansi\\ansicpg4242 \\'e9\\'f1}", "\u00e9\u00f1"},
        // The old Mac and DOS character sets name their code pages; a later
        // "\ansicpg" or a font's character set holds over them.
        {"{\\rtf1\\mac Caf\x8e \xd2quoted\xd3 \xa5 na\x95ve \xaesop \\'8e\\u233?}",
         "Caf\u00e9 \u201cquoted\u201d \u2022 na\u00efve \u00c6sop \u00e9\u00e9"},
        {"{\\rtf1\\pc Caf\x82 na\x8bve \\'ab\\'c9}", "Caf\u00e9 na\u00efve \u00bd\u2554"},
        {"{\\rtf1\\pca \x92sop \x9d\\'d5\\'b8}", "\u00c6sop \u00d8\u0131(c)"},
        {"{\\rtf1\\mac\\ansicpg1252 \xae\\'8e}", "(r)\u017d"},
        {"{\\rtf1\\pc{\\fonttbl{\\f0\\fcharset204 A;}{\\f1 B;}}\\f0 \\'cf\\f1 \\'cf}", "\u041f\u2567"},
        // Letters that the converter would hold back for a combining mark.
        {"{\\ansi\\ansicpg1255 \\'f9\\'ec\\'e5\\'ed}", "\u05e9\u05dc\u05d5\u05dd"},
        {"{\\ansi\\ansicpg1258 a\\'ecb\\'ea\\'f2}", "a\u0301b\u00ea\u0323"},
        // Double-byte code pages: a lead byte with its trail byte, each raw or
        // escaped; a lead that anything but a byte cuts off stands for nothing.
        {"{\\ansicpg932 \\'82\\'a0\\'82\xa0\x82\\'a0\x95\\\\x}", "\u3042\u3042\u3042\u8868x"},
        {"{\\ansicpg932 {\\'82}A\\'82\\par B\\'82\\b C}", "A\nBC"},
        {"{\\ansicpg936 \\'d6\\'d0\\ansicpg949 \\'c7\\'d1\\ansicpg950 \\'a4\\'a4}", "\u4e2d\ud55c\u4e2d"},
        {"{\\ansicpg932\\uc2\\u12354\\'82\\'a0x}", "\u3042x"},
        // UTF-8 declared: escapes of several bytes make one character.
        {"{\\ansicpg65001 \\'e2\\'82\\'ac \\'e2\\'82 x\\'ff}", "\u20ac  x"},
        {"{\\u8364?}", "\u20ac"},
        {"{\\u8364 ?x}", "\u20acx"},
        {"{\\u-3913?}", "\uf0b7"},
        {"{\\u169?\\u174?}", "(c)(r)"},
        // Fallback characters: a plain one, an escape or a control word each count one.
        {"{\\uc2\\u8220\\'81\\'93x}", "\u201cx"},
        {"{\\uc0\\u8220 x}", "\u201cx"},
        {"{\\u8220\\ldblquote x}", "\u201cx"},
        {"{\\uc2\\u8220\\{\\}x}", "\u201cx"},
        // "\uc" holds for its group; a group's end ends the skipping.
        {"{{\\uc3}\\u8220 abc}", "\u201cbc"},
        {"{x{\\uc3\\u8220 a}b}", "x\u201cb"},
        // Characters beyond the first plane come as two halves.
        {"{\\u-10179?\\u-8694?}", "\U0001F60A"},
        {"{\\uc2\\u55357\\'3f\\'3f\\u56842\\'3f\\'3f!}", "\U0001F60A!"},
        // A half without its other half is forgotten once anything else comes.
        {"{a\\u-10179?b}", "a\uFFFDb"},
        {"{a\\u-8694?b}", "a\uFFFDb"},
        {"{\\u-10179?\\u65?}", "\uFFFDA"},
        {"{X\\u55357?abc\\u56832?Y}", "X\uFFFDabc\uFFFDY"},
        {"{\\u55357?\\u55357?\\u56832?\\par\\u55357?}", "\uFFFD\U0001F600\n\uFFFD"},
        // Halves apart in a table's cells, or one of them in text that is not shown.
        {"{a\\u55357?\\cell\\u56832?b}", "a\uFFFD\t\uFFFDb"},
        {"{{\\fonttbl{\\f0 A\\u55357?;}}a\\u56832?b}", "a\uFFFDb"},
        {"{a\\u55357?{\\v \\u56832?}b}", "a\uFFFDb"},
        {"{a{\\*\\x \\u55357?}\\u56832?b}", "a\uFFFDb"},
        {"{\\u99999999999?x\\u27?[1m}", "x[1m"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole), c.text) << c.rtf;
    RecordingCallback callback;
    EXPECT_EQ(convert("{\\'e9\\u8364?}", kCallback, 0, &callback), "\u00e9\u20ac");
    EXPECT_EQ(callback.Journal(), "text:\u00e9 | text:\u20ac | reset | flush");
}

// What licences from many writers hold around their text, each row one kind:
// tables, binary data, raw bytes, words that only begin like style words,
// fonts of other character sets and symbol words.
TEST(RtfReader, ReadsWhatWordProcessorsWriteAroundTheText) {
    struct Case {
        std::string rtf;
        int mode;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {"{\\trowd\\cellx1\\cellx2 Name\\cell Value\\cell\\row End of terms.\\par}", kConsole, 0,
         "Name\tValue\nEnd of terms.\n"},
        {"{\\intbl a\\cell\\cell c\\cell\\row{\\*\\tbl x\\cell}}", kConsole, 0, "a\t\tc\n"},
        {"{\\intbl a\\cell b\\cell}", kConsole, 20, "a\tb\n"},
        {"{a{\\pict\\bin6 }{\\}\\b}b}", kConsole, 0, "ab"},
        {"{a\\bin3 {{{b}", kConsole, 0, "ab"},
        {"{\\u8220\\bin2 }}x}", kConsole, 0, "\u201cx"},
        {"{a\\bin99 }", kConsole, 0, "(null)"},
        {std::string("{a\\bin4 \0}\0{b}", 14), kConsole, 0, "ab"},
        // Control bytes are no text, raw or escaped.
        {std::string("{a\x1b[1mb\0c\x7f\\'1bd}", 16), kConsole, 0, "a[1mbcd"},
        {"{caf\xe9 \x93q\x94\x81}", kConsole, 0, "caf\u00e9 \u201cq\u201d"},
        {"{caf\xe9 caf\xe9 caf\xe9 x}", kConsole, 12, "caf\u00e9    caf\u00e9\ncaf\u00e9 x\n"},
        {"{\\insrsid1\\brdrs\\bkmkcoll\\blue0\\ulc1\\ilvl0 x}", kAnsi, 0, "x\033[0m"},
        {"{\\b1 x\\b0\\ul y\\ul0 z\\i w}", kAnsi, 0, "\033[1mx\033[0m\033[4my\033[0mz\033[1mw\033[0m"},
        {"{{\\fonttbl{\\f0\\fcharset0 Arial;}{\\f1\\fcharset204 Times;}}\\f1 \\'cf\\'f0\\'e8 \xe2\\f0 \\'e9}", kConsole,
         0, "\u041f\u0440\u0438 \u0432\u00e9"},
        {"{\\ansicpg1251\\deff1{\\fonttbl{\\f1\\fcharset238 A;}{\\f2\\fcharset204\\cpg1253 "
         "B;}}\\'f1{\\f2\\'e1}\\plain\\'f1}",
         kConsole, 0, "\u0144\u03b1\u0144"},
        {"{\\ansicpg1251{\\fonttbl{\\f1\\fcharset0 A;}}\\f1\\'cf{\\f7\\'cf}}", kConsole, 0, "\u041f\u041f"},
        {"{a\\emspace b\\enspace c\\page d\\sect e\\column f}", kConsole, 0, "a b c\nd\ne\nf"},
        {"{\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}", kConsole, 0,
         "\u2014\u2013\u2022\u2018\u2019\u201c\u201d"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, c.mode, c.width), c.text) << c.rtf;

    RecordingCallback callback;
    EXPECT_EQ(convert("{a\\cell b\\cell\\row}", kCallback, 0, &callback), "a\tb\n");
    EXPECT_EQ(callback.Journal(), "text:a | text:\t | text:b | par | reset | flush");
}

TEST(RtfReader, CutsOverlongControlWordsAndSkipsTheirRest) {
    const std::string longTab = "{\\tab" + std::string(200, 'x') + " visible}";
    EXPECT_EQ(convert(longTab, kConsole), "visible");
    const std::string longUnknown = "{\\" + std::string(300, 'z') + "1234 visible}";
    EXPECT_EQ(convert(longUnknown, kConsole), "visible");
    // Exactly at the limit, the blank is cut off but still skipped.
    const std::string atLimit = "{\\" + std::string(RtfReader::kMaxControlWord, 'q') + " v}";
    EXPECT_EQ(convert(atLimit, kConsole), "v");
}

TEST(RtfReader, ClampsLeftIndentations) {
    RecordingCallback callback;
    convert("{\\li99999999999999999999 a\\li-99999999999999 b\\li720 c}", kCallback, 0, &callback);
    std::vector<std::string> indents;
    for (const std::string& call : callback.calls) {
        if (call.rfind("indent:", 0) == 0) indents.push_back(call);
    }
    EXPECT_EQ(indents, (std::vector<std::string>{"indent:176388", "indent:-176388", "indent:127"}));
}

TEST(RtfReader, AHexEscapeCutOffByTheEndReadsNothingPastIt) {
    EXPECT_EQ(convert("{a}\\'", kConsole), "a");
    EXPECT_EQ(convert("{a}\\'a", kConsole), "a");
    EXPECT_EQ(convert("{a}\\'4", kConsole), "a");
    EXPECT_EQ(convert("\\'a9", kConsole), "(c)");
    EXPECT_EQ(convert("{a\\'", kConsole), "(null)");
}

TEST(RtfReader, JustifiesToTheWidth) {
    struct Case {
        const char* rtf;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {"{aaa bbb ccc ddd eee fff ggg}", 20, "aaa bbb ccc ddd  eee\nfff ggg\n"},
        {"{aaaaaaaaaaaaaaaaaaaaaaaaa bb}", 20, "aaaaaaaaaaaaaaaaaaaaaaaaa\nbb\n"},
        // A long last word takes a line of its own and leaves no empty one behind.
        {"{aa bbbbbbbbbbbbbbbbbbbbbbbbb}", 20, "aa\nbbbbbbbbbbbbbbbbbbbbbbbbb\n"},
        // A blank before a run that does not fit leaves no empty line either.
        {"{ bbbbbbbbbbbbbbbbbbbb}", 20, "bbbbbbbbbbbbbbbbbbbb\n"},
        // Tabs and runs of blanks get nothing added.
        {"{aaaa\\tab bbbb cccc dddd eeee}", 20, "aaaa\tbbbb\ncccc dddd eeee\n"},
        {"{aaa  bbb ccc ddd eeee fff}", 20, "aaa  bbb   ccc   ddd\neeee fff\n"},
        // A character that UTF-8 writes in several bytes takes one column.
        {"{caf\\'e9 caf\\'e9 caf\\'e9 x}", 12, "caf\u00e9    caf\u00e9\ncaf\u00e9 x\n"},
        // Every line of the first pass ends with a line feed, the empty last one too.
        {"{aa\\par bb}", 20, "aa\nbb\n"},
        {"{aa\\par}", 20, "aa\n\n"},
        {"{\\par}", 5, "\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole, c.width), c.text) << c.rtf;
}

TEST(RtfReader, JustifiesLinesWiderThanAnIntCanSpread) {
    // 40,000 one-letter words, then one that overflows: 39,999 gaps share
    // 60,001 blanks, and the running total passes 2^31.
    constexpr int kWidth = 140000;
    std::string paragraph;
    for (int i = 0; i < 40000; ++i) paragraph += "a ";
    paragraph += std::string(100000, 'b');
    const std::string text = convert("{" + paragraph + "}", kConsole, kWidth);
    const size_t firstEnd = text.find('\n');
    ASSERT_NE(firstEnd, std::string::npos);
    EXPECT_EQ(firstEnd, static_cast<size_t>(kWidth));
    EXPECT_EQ(text.compare(0, 2, "a "), 0);
    EXPECT_EQ(text.substr(firstEnd - 2, 3), " a\n");
    EXPECT_EQ(text.substr(firstEnd + 1), std::string(100000, 'b') + "\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 40000);
}

int columns(const std::string& line) {
    return static_cast<int>(line.size()) + 7 * static_cast<int>(std::count(line.begin(), line.end(), '\t'));
}

// Generated paragraphs, half of them with single blanks only, half with tabs
// and runs of blanks too. Every line of the first kind but the last that has
// a gap is exactly the width; no line of either kind is wider unless it is
// one run; no word is lost.
TEST(RtfReader, JustifiedLinesAreExactlyTheWidth) {
    std::mt19937 rng(1031);
    int justified = 0;
    for (int round = 0; round < 400; ++round) {
        const int width = 10 + static_cast<int>(rng() % 60);
        const bool singleBlanks = round % 2 == 0;
        std::string paragraph;
        std::vector<std::string> words;
        const int count = 1 + static_cast<int>(rng() % 60);
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                const unsigned gap = singleBlanks ? 2 : rng() % 4;
                paragraph += gap == 0 ? "  " : gap == 1 ? "\\tab " : " ";
            }
            const bool longWord = rng() % 15 == 0;
            const int length = longWord ? width + 1 + static_cast<int>(rng() % 10) : 1 + static_cast<int>(rng() % 12);
            words.emplace_back(static_cast<size_t>(length), static_cast<char>('a' + rng() % 26));
            paragraph += words.back();
        }
        const std::string text = convert("{" + paragraph + "}", kConsole, width);
        ASSERT_EQ(wordsOf(text), words) << paragraph;

        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            if (line.find_first_of(" \t") == std::string::npos) continue;
            EXPECT_LE(columns(line), width) << "\"" << line << "\"";
            if (!singleBlanks || i + 1 == lines.size()) continue;
            EXPECT_EQ(columns(line), width) << "\"" << line << "\" in \"" << paragraph << "\"";
            ++justified;
        }
    }
    EXPECT_GT(justified, 300);
}

// --- files written by other programs -------------------------------------------

std::string fixture(const char* name) { return readFile((kRtfFixtures / name).string()); }

// One file for each way of writing that licences come in, and what a reader
// makes of it: the program that wrote it is the first part of its name.
TEST(RtfReader, ReadsTheFilesOfEveryWriter) {
    struct Case {
        const char* file;
        int mode;
        int width;
        const char* text;
    };
    const Case cases[] = {
        // Flat runs, a bullet list numbered in "\pntext" groups, escapes of code page 1252.
        {"licence_richedit.rtf", kConsole, 0,
         "END USER LICENCE AGREEMENT\n"
         "Copyright (c) 2024 Example Software Ltd. All rights reserved.\n"
         "Example(r) is a registered trademark. Caf\u00e9 text keeps its accent.\n"
         "1.\tGrant. The licensor grants you a licence to use the software on one computer.\n"
         "\u00b7\tBullet item one\n"
         "\u00b7\tBullet item two\n"
         "You may not \u201creverse engineer\u201d the software; that\u2019s final.\n"
         "Italic closing words.\n"},
        {"licence_richedit.rtf", kAnsi, 0,
         "\033[1mEND USER LICENCE AGREEMENT\033[0m\n"
         "Copyright (c) 2024 Example Software Ltd. All rights reserved.\n"
         "Example(r) is a registered trademark. Caf\u00e9 text keeps its accent.\n"
         "\033[1m1.\tGrant.\033[0m The licensor grants you a licence to use the software on one computer.\n"
         "\u00b7\tBullet item one\n"
         "\u00b7\tBullet item two\n"
         "You may not \u201creverse engineer\u201d the software; that\u2019s final.\n"
         "\033[1mItalic closing words\033[0m.\n"
         "\033[0m"},
        {"licence_richedit.rtf", kConsole, 38,
         "END USER LICENCE AGREEMENT\n"
         "Copyright (c)  2024  Example  Software\n"
         "Ltd. All rights reserved.\n"
         "Example(r) is a registered  trademark.\n"
         "Caf\u00e9 text keeps its accent.\n"
         "1.\tGrant. The  licensor  grants\n"
         "you a licence to  use the software  on\n"
         "one computer.\n"
         "\u00b7\tBullet item one\n"
         "\u00b7\tBullet item two\n"
         "You may  not  \u201creverse  engineer\u201d  the\n"
         "software; that\u2019s final.\n"
         "Italic closing words.\n"
         "\n"},
        {"licence_richedit_numbers.rtf", kConsole, 0, "Terms:\n1.\tKeep this notice.\n2.\tDo not remove it.\n"},
        // The letters of code page 1255, one with a point, none held back.
        {"licence_richedit_hebrew.rtf", kConsole, 0,
         "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, \u05e8\u05d9\u05e9\u05d9\u05d5\u05df\n"
         "\u05d1\u05b8\u05e8\u05d5\u05da \u05d4\u05d1\u05d0 1.0\n"},
        // Runs in groups of their own, tables, headers, fields and list
        // numbers, characters as escapes of code page 1252 and as "\uN".
        {"licence_word.rtf", kConsole, 0,
         "SOFTWARE LICENCE\n"
         "Copyright (c) 2024 Example Caf\u00e9 Ltd. Read the \u201cterms\u201d before you install\u2026 "
         "See the website.\n"
         "\u00b7\tUse on one computer\u2014no more.\n"
         "\u00b7\tPrice: \u20ac\u00a010, Stra\u00dfe\n"
         "Signed:\n"
         "Example Caf\u00e9 Ltd.\n"},
        {"licence_word_clauses.rtf", kConsole, 0,
         "4.\tRestrictions. You may not:\na.\tsell the software;\nb.\tlend it, except as Section 4(a) allows.\n"},
        // Code page 1258 writes marks after their letters.
        {"licence_word_vietnamese.rtf", kConsole, 0, "Ti\u00ea\u0301ng Vi\u00ea\u0323t: gi\u00e2\u0301y ph\u00e9p\n"},
        // Escaped pairs, then raw ones: one trail byte a backslash, one pair
        // split by a line end.
        {"licence_word_japanese.rtf", kConsole, 0,
         "\u30bd\u30d5\u30c8\u30a6\u30a7\u30a2\u4f7f\u7528\u8a31\u8afe\u5951\u7d04\u66f8\n"
         "\u8868\u793a\u306b\u540c\u610f\u3057\u307e\u3059\u3002 (1)\n"},
        {"licence_word_picture.rtf", kConsole, 0, "Logo:  Example Ltd.\n"},
        {"licence_word_nested_table.rtf", kConsole, 0, "Outer\tDeep one\tDeep two\n\nAfter the table.\n"},
        {"licence_word_text_box.rtf", kConsole, 0, "Before the box.Boxed notice.\n After the box.\n"},
        {"licence_word_hidden.rtf", kConsole, 0, "The term is one year.\nSigned, dated.\n"},
        {"licence_word97_upr.rtf", kConsole, 0, "Licensor: \u041b\u0438\u0446\u0435\u043d\u0437\u0438.\n"},
        // Runs and list numbers in groups, two "\uN" fallbacks, a character
        // beyond the first plane, a line break and a table of one row.
        {"licence_writer.rtf", kConsole, 0,
         "Terms of Use\n"
         "These terms apply to every copy. Na\u00efve users write \u3042 and \U0001F60A smiles.\n"
         "1.\tFirst rule\n"
         "2.\tSecond rule,\n"
         "on two lines\n"
         "Name\tValue\n"
         "End of terms.\n"},
        // Line breaks written as a backslash before the line feed.
        {"notes_cocoa.rtf", kConsole, 0,
         "Release notes\n\nVersion 2.1\n- Faster start-up.\n- Fixed a crash when the folder name ends in \\.\n"
         "Prices in \u20ac stay the same {see list}."},
        {"notes_textedit.rtf", kConsole, 0,
         "Read me\n"
         "Make a copy\n"
         "of the file, then start it.\n"
         "\n"
         "It\u2019s free for\u00a0everyone \u2013 enjoy the caf\u00e9\u2019s \u201cquotes\u201d.\n"
         "Visit us\n"},
        // Code page 65001 declared: raw and escaped UTF-8.
        {"notes_generated_utf8.rtf", kConsole, 0,
         "Caf\u00e9 \u2014 na\u00efve \u20ac 5\n\U0001F60A \u201csmile\u201d\n"},
        // Raw UTF-8 with no code page declared.
        {"licence_script_utf8.rtf", kConsole, 0,
         "EUPL (c) the European Union 2007, 2016\nLicensed under the \u2018EUPL\u2019 v1.2 \u2013 see \u00a75.\n"},
        {"readme_grouped.rtf", kConsole, 0,
         "Readme\nThis text sits in a group of its own and is kept.\nTop-level text stays.\n"},
    };
    for (const Case& c : cases) {
        const std::string rtf = fixture(c.file);
        ASSERT_FALSE(rtf.empty()) << c.file << " not found";
        EXPECT_EQ(convert(rtf, c.mode, c.width), c.text) << c.file << ", mode " << c.mode << ", width " << c.width;
    }
}

TEST(RtfReader, ACutOffFileGivesNullWithoutReadingPastItsEnd) {
    EXPECT_EQ(convert(fixture("licence_cutoff.rtf"), kConsole), "(null)");
    const std::string rtf = fixture("licence_richedit.rtf");
    const size_t end = rtf.rfind('}');
    ASSERT_NE(end, std::string::npos) << "fixture not found";
    for (size_t length = 0; length <= end; ++length) {
        const std::string prefix = rtf.substr(0, length);
        const std::string text = convert(prefix, length == 0 ? kConsole : static_cast<int>(length % 3));
        EXPECT_EQ(text, length == 0 ? "" : "(null)") << length;
    }
}

}  // namespace
}  // namespace rtf_reader_test
