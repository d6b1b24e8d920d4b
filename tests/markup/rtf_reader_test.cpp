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

namespace {

const std::filesystem::path kRtfFixtures = markup_test::kFixtures / "rtf";

constexpr int kAnsi = 0;
constexpr int kCallback = 1;
constexpr int kConsole = 2;

// A heap copy of exactly the text and its NUL, so that the sanitizer build
// catches any read past the end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// Null as "(null)", so that a failed conversion reads clearly in a message.
std::string convert(const std::string& rtf, int mode, int width = 0, RichTextCallback* callback = nullptr) {
    const auto text = exactCopy(rtf);
    RtfReader reader;
    reader.SetCallback(callback);
    const char* result = reader.Convert(text.get(), mode, width);
    return result ? result : "(null)";
}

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
    for (const char* rtf : {"}{", "{a", "{a}}", "a}", "{{a}", "{\\}"}) EXPECT_EQ(convert(rtf, kConsole), "(null)") << rtf;
    RtfReader reader;
    EXPECT_EQ(reader.Convert(nullptr, kConsole, 0), nullptr);
}

TEST(RtfReader, TurnsEscapesAndSomeControlWordsIntoText) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"{a\\~b\\_c}", "a b-c"},
        {"{\\\\\\{\\}}", "\\{}"},
        {"{x\\*y\\- z\\:w}", "xyzw"},
        {"{\\endash x}", "-x"},
        {"{\\rquote\\ldblquote\\rdblquote}", "'\"\""},
        {"{\\tab x\\tabx y\\tx720 z}", "\tx\tyz"},
        {"{\\'a9 \\'ae \\'e9 \\'A9\\'AE}", "(c) (r)  (c)(r)"},
        {"{\\'zz\\'g9x}", "x"},
        {"{a\r\n\tb}", "ab"},
        {"{\\rtf1 a{b{c}}d}", "ad"},
        {"{a\\par{\\par}b}", "a\nb"},
        {"{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red1;}text}", "text"},
        {"{\\unknown1 \\fs24 x}", "x"},
        {"{a}\\", "a"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole), c.text) << c.rtf;
}

TEST(RtfReader, WritesAnsiEscapesForStyles) {
    struct Case {
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"{\\b x\\b0 \\i y\\i0 \\ul z\\ulnone }", "\033[1mx\033[0m\033[1my\033[0m\033[4mz\033[0m\033[0m"},
        // "ul0" begins with "ul", not with "ulnone".
        {"{\\ul0 x}", "\033[4mx\033[0m"},
        // A colour table's "blue" begins bold, but in a deep group no text is written.
        {"{{\\colortbl;\\blue255;}x}", "x\033[0m"},
        {"{\\blue255 x}", "\033[1mx\033[0m"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kAnsi), c.text) << c.rtf;
}

TEST(RtfReader, ReportsFormattingToTheCallback) {
    RecordingCallback callback;
    const std::string text = convert(
        "{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}\\pard\\qc\\li1440 Hi\\par\\pard\\line x\\ul0 y\\ulnone"
        "\\qj\\qr\\ql \\'a9\\endash}",
        kCallback, 0, &callback);
    EXPECT_EQ(text, "Hi\nxy(c)-");
    EXPECT_EQ(callback.Journal(),
              "style:0,1 | reset | align:1 | indent:254 | text:H | text:i | par | reset | indent:0 | text:x | "
              "style:2,1 | text:y | style:2,0 | align:3 | align:2 | align:0 | text:(c) | text:- | reset | flush");
}

TEST(RtfReader, StyleWordsActInDeepGroupsButTextDoesNot) {
    RecordingCallback callback;
    EXPECT_EQ(convert("{{{\\i x\\par}}}", kCallback, 0, &callback), "");
    EXPECT_EQ(callback.Journal(), "style:1,1 | par | reset | flush");
}

TEST(RtfReader, CutsOverlongControlWordsAndSkipsTheirRest) {
    const std::string longTab = "{\\tab" + std::string(200, 'x') + " visible}";
    EXPECT_EQ(convert(longTab, kConsole), "\tvisible");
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
        // Every line of the first pass ends with a line feed, the empty last one too.
        {"{aa\\par bb}", 20, "aa\nbb\n"},
        {"{aa\\par}", 20, "aa\n\n"},
        {"{\\par}", 5, "\n\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(c.rtf, kConsole, c.width), c.text) << c.rtf;
}

int columns(const std::string& line) {
    return static_cast<int>(line.size()) + 7 * static_cast<int>(std::count(line.begin(), line.end(), '\t'));
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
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

TEST(RtfReader, ReadsALicenceInTheRichEditStyle) {
    const std::string rtf = fixture("licence_richedit.rtf");
    EXPECT_EQ(convert(rtf, kConsole),
              "END USER LICENCE AGREEMENT\n"
              "Copyright (c) 2024 Example Software Ltd. All rights reserved.\n"
              "Example(r) is a registered trademark. Caf text loses its accent.\n"
              "1.\tGrant. The licensor grants you a licence to use the software on one computer.\n"
              "Bullet item one\n"
              "Bullet item two\n"
              "You may not \"reverse engineer\" the software; that's final.\n"
              "Italic closing words.\n");
    EXPECT_EQ(convert(rtf, kAnsi),
              "\033[1mEND USER LICENCE AGREEMENT\033[0m\n"
              "Copyright (c) 2024 Example Software Ltd. All rights reserved.\n"
              "Example(r) is a registered trademark. Caf text loses its accent.\n"
              "\033[1m1.\tGrant.\033[0m The licensor grants you a licence to use the software on one computer.\n"
              "Bullet item one\n"
              "Bullet item two\n"
              "You may not \"reverse engineer\" the software; that's final.\n"
              "\033[1mItalic closing words\033[0m.\n"
              "\033[0m");
}

TEST(RtfReader, ReadsTheLicenceAtTheConsoleWidth) {
    EXPECT_EQ(convert(fixture("licence_richedit.rtf"), kConsole, 38),
              "END USER LICENCE AGREEMENT\n"
              "Copyright (c)  2024  Example  Software\n"
              "Ltd. All rights reserved.\n"
              "Example(r) is a registered  trademark.\n"
              "Caf text loses its accent.\n"
              "1.\tGrant. The  licensor  grants\n"
              "you a licence to  use the software  on\n"
              "one computer.\n"
              "Bullet item one\n"
              "Bullet item two\n"
              "You may  not  \"reverse  engineer\"  the\n"
              "software; that's final.\n"
              "Italic closing words.\n"
              "\n");
}

TEST(RtfReader, ReadsATextEditDocument) {
    // Line breaks written as a backslash before the line feed are skipped with it.
    EXPECT_EQ(convert(fixture("notes_cocoa.rtf"), kConsole),
              "\nRelease notesVersion 2.1- Faster start-up.- Fixed a crash when the folder name ends in \\."
              "Prices in  stay the same {see list}.");
}

TEST(RtfReader, DropsParagraphsWrittenInGroupsOfTheirOwn) {
    EXPECT_EQ(convert(fixture("readme_grouped.rtf"), kConsole), "Top-level text stays.\n");
}

TEST(RtfReader, ACutOffFileGivesNullWithoutReadingPastItsEnd) {
    EXPECT_EQ(convert(fixture("licence_cutoff.rtf"), kConsole), "(null)");
    const std::string rtf = fixture("licence_richedit.rtf");
    const size_t end = rtf.rfind('}');
    for (size_t length = 0; length <= end; ++length) {
        const std::string prefix = rtf.substr(0, length);
        const std::string text = convert(prefix, length == 0 ? kConsole : static_cast<int>(length % 3));
        EXPECT_EQ(text, length == 0 ? "" : "(null)") << length;
    }
}

}  // namespace
