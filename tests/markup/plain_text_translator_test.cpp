/*
 * Checks the plain text that markdown turns into: its line breaks, indentation, list markers and
 * optional terminal escapes. Each test hands markdown and a set of options to one helper, which
 * parses it, runs the translator over the result and returns the text as a string. The first tests
 * compare short inputs with exact output. The later ones build deep lists or random documents and
 * check rules that must hold whatever the words are: lines stay within the width, and words come
 * out complete and in order. For that, the generators record each word as they write it into the
 * markdown.
 */
#include "ui/markup/plain_text_translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/markup/markup_test_support.h"
#include "ui/markup/ovm_parser.h"

namespace plain_text_translator_test {
namespace {

using markup_test::frontEndOptions;
using markup_test::wordsOf;

// What the console passes for a window of wrapWidth + 2 columns.
PlainTextOptions consoleOptions(int wrapWidth, int indentWidth = 2) {
    PlainTextOptions options;
    // Escapes stay off here, so expected texts hold visible characters only; a test that needs
    // other flags changes its own copy.
    options.flags = PlainTextOptions::kIndentItems | PlainTextOptions::kWrap | PlainTextOptions::kCollectSpans;
    options.indentChar = ' ';
    options.indentWidth = indentWidth;
    options.wrapWidth = wrapWidth;
    return options;
}

// Parses with a fresh parser and translator on each call, so no state passes from one case to the
// next. A failed parse is reported with its markdown but does not stop the call, and a null result
// becomes an empty string. The text is copied into the returned string while the translator still
// exists.
std::string plainText(const std::string& markdown, const PlainTextOptions& options) {
    OVMParser parser(frontEndOptions());
    EXPECT_TRUE(parser.Parse(markdown.c_str()).IsShowable()) << markdown;
    InstallerPlainTextTranslator translator(options);
    parser.Translate(translator);
    return translator.GetText() ? translator.GetText() : "";
}

// Gaps are spread only on lines that wrap. With width 10, "aa bb cc" takes 8 columns and " dddd"
// would make 13, so the line breaks there; one extra blank goes into the first gap, giving 9
// columns, and the last line "dddd" stays as it is.
TEST(InstallerPlainTextTranslator, WritesTheConsoleForm) {
    struct Case {
        const char* name;
        const char* markdown;
        int wrapWidth;
        const char* text;
    };
    const Case cases[] = {
        {"heading, paragraph and tight items", "# T\n\nSome *text* here.\n\n- one\n- two\n", 78,
         "T\n\n\nSome text here.\n\n- one\n\n- two\n\n"},
        {"bold inside a text is one piece", "A **b** c", 78, "A b c\n"},
        {"emphasis inside a heading is one line", "# Terms of *use* and **more** words", 20,
         "Terms  of  use  and\nmore words\n\n\n"},
        {"bold inside a paragraph is one piece", "Read **this** now.\n\nx", 78, "Read this now.\n\nx\n"},
        {"quotes are plain text", "> quoted", 78, "quoted\n"},
        {"a paragraph item", "1. a\n\n- b", 78, "1. a\n\n\n- b\n\n"},
        {"extra blanks go to the first gaps", "aa bb cc dddd", 10, "aa  bb cc\ndddd\n"},
        {"continuation lines start under the text", "- one two three four five six seven", 20,
         "- one   two  three\n  four   five  six\n  seven\n\n"},
        {"deeper items are indented by their depth", "- a\n    - one two three four five", 14,
         "- a\n  - one  two\n    three\n    four five\n\n\n"},
        {"a long word stands alone, first", "abcdefghijklmno pq rs", 10, "abcdefghijklmno\npq rs\n"},
        {"a long word stands alone, inside", "ab cdefghijklmnop qr", 10, "ab\ncdefghijklmnop\nqr\n"},
        // No room after the indentation: one word per line.
        {"no room left by the marker", "- aa bb", 2, "- aa\n  bb\n\n"},
        {"no room at all", "aa bb", 0, "aa\nbb\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(plainText(c.markdown, consoleOptions(c.wrapWidth)), c.text) << c.name;
}

// "9. " takes three columns and "10. " four, so the lines below start at three and four blanks.
// "9. aaaa bbbb" would be exactly 12 columns and is still broken at width 12.
TEST(InstallerPlainTextTranslator, NumberMarkersWidenTheContinuationIndent) {
    std::string markdown;
    for (int i = 0; i < 10; ++i) markdown += std::to_string(i + 1) + ". aaaa bbbb cccc\n";
    const std::string text = plainText(markdown, consoleOptions(12));
    EXPECT_NE(text.find("\n9. aaaa\n   bbbb\n   cccc\n\n10. aaaa\n    bbbb\n    cccc\n\n"), std::string::npos) << text;
}

// Bold and italic share the same escape. A heading's reset comes after its line feed, whereas the
// reset of a span within a line follows its last letter directly.
TEST(InstallerPlainTextTranslator, AnsiEscapesMarkHeadingsBoldAndItalic) {
    PlainTextOptions options = consoleOptions(78);
    options.flags |= PlainTextOptions::kAnsiBold;
    EXPECT_EQ(plainText("# T", options), "\033[1mT\n\033[0m\n\n");
    EXPECT_EQ(plainText("# T *u*", options), "\033[1mT \033[1mu\033[0m\n\033[0m\n\n");
    EXPECT_EQ(plainText("Some **bold** and *it*.\n\nx", options),
              "Some \033[1mbold\033[0m and \033[1mit\033[0m.\n\nx\n");
}

TEST(InstallerPlainTextTranslator, WithoutCollectingEachPieceIsWrappedOnItsOwn) {
    PlainTextOptions options = consoleOptions(78);
    // The complement is computed in a wider integer type, so the cast brings it back to eight bits
    // before it is applied.
    options.flags &= static_cast<uint8_t>(~PlainTextOptions::kCollectSpans);
    EXPECT_EQ(plainText("A **b** c", options), "A \nb\n c\n");
}

// Unwrapped text leaves its line open; an inner item still starts a line of
// its own.
TEST(InstallerPlainTextTranslator, DefaultOptionsWriteUnwrappedTextWithTabs) {
    EXPECT_EQ(plainText("- a\n    - b", PlainTextOptions()), "- a\n\t- b\n\n");
    EXPECT_EQ(plainText("long text that is never wrapped", PlainTextOptions()), "long text that is never wrapped");
}

// The list has 27 items: the first sets the letter style and the 26 dashes carry it on. Item 27
// gets 'a' + 26, which is '{' in ASCII.
TEST(InstallerPlainTextTranslator, LettersContinuePastZ) {
    std::string markdown = "a. x\n";
    for (int i = 0; i < 26; ++i) markdown += "- x\n";
    const std::string text = plainText(markdown, consoleOptions(78));
    EXPECT_EQ(text.substr(0, 10), "a. x\n\nb. x");
    EXPECT_NE(text.find("z. x\n\n{. x\n\n"), std::string::npos);
}

// Items deeper than half the width line up there, so that their words keep
// room; past the parser's nesting limit the lines stay text with their
// indentation, which takes room in proportion to it too.
TEST(InstallerPlainTextTranslator, DeepListsStopIndentingAtHalfTheWidth) {
    // Depth 30 stays within the nesting limit and has its line widths checked; depth 200 goes past
    // it and is checked only for lost items and for size.
    for (const int depth : {30, 200}) {
        std::string markdown;
        for (int level = 0; level < depth; ++level)
            markdown +=
                std::string(4 * static_cast<size_t>(level), ' ') + "- item " + std::to_string(level) + " here\n";
        const std::string text = plainText(markdown, consoleOptions(78));
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const size_t indent = line.find_first_not_of(' ');
            // Lines past the nesting limit begin with the text's own blanks.
            if (indent == std::string::npos || depth > 64) continue;
            // 39 is half of the width 78; the other two columns are the "- " marker, which
            // continuation lines are indented past.
            EXPECT_LE(indent, 39u + 2u) << depth << ": \"" << line << "\"";
            EXPECT_LE(line.size(), 78u) << depth << ": \"" << line << "\"";
        }
        std::vector<std::string> items = wordsOf(text);
        EXPECT_EQ(std::count(items.begin(), items.end(), "item"), depth);
        // Four blanks per level already make the input grow with the square of the depth, 79,600
        // blanks at depth 200, so the output is bounded against the input's size and not its item
        // count.
        EXPECT_LE(text.size(), 3 * markdown.size()) << depth;
    }
}

// --- wrapping invariants on generated texts ------------------------------------

bool isMarker(const std::string& word) {
    if (word == "-") return true;
    if (word.size() < 2 || word.back() != '.') return false;
    // The first non-digit must be the final dot: in "10." it is at index 2, which is size - 1,
    // while "a." fails at index 0.
    return word.find_first_not_of("0123456789") == word.size() - 1;
}

// Only lowercase letters, so a word can't be taken for a list marker or markdown syntax. About one
// in twenty has 15 to 44 letters, the others 1 to 10.
std::string randomWord(std::mt19937& rng) {
    std::uniform_int_distribution<int> letter('a', 'z');
    const bool longWord = rng() % 20 == 0;
    const int length = longWord ? 15 + static_cast<int>(rng() % 30) : 1 + static_cast<int>(rng() % 10);
    std::string word;
    for (int i = 0; i < length; ++i) word += static_cast<char>(letter(rng));
    return word;
}

// Appends to the caller's list without clearing it, so successive calls build up the word order of
// the whole document.
std::string randomText(std::mt19937& rng, std::vector<std::string>& words) {
    std::string text;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
        words.push_back(randomWord(rng));
        text += (i ? " " : "") + words.back();
    }
    return text;
}

// Paragraphs, bullet items, a numbered list past item 10 and nested items.
std::string randomDocument(std::mt19937& rng, std::vector<std::string>& words) {
    std::string markdown = randomText(rng, words) + "\n\n";
    for (int i = 0; i < 3; ++i) markdown += "- " + randomText(rng, words) + "\n";
    markdown += "\n";
    for (int i = 1; i <= 12; ++i) markdown += std::to_string(i) + ". " + randomText(rng, words) + "\n";
    // One text after the other: the words are listed in the order they are made.
    for (const char* marker : {"\n- ", "\n    - ", "\n        - ", "\n\n"}) markdown += marker + randomText(rng, words);
    return markdown + "\n";
}

TEST(InstallerPlainTextTranslator, LinesFitTheWidthUnlessOneLongWordStandsAlone) {
    // The fixed seed repeats the same documents on each run, though another standard library may
    // map the letter distribution differently; the checks therefore depend on no particular text.
    std::mt19937 rng(20240613);
    for (int round = 0; round < 300; ++round) {
        // Widths run from 8 to 67, so long words overflow in many rounds and fit in others.
        const int wrapWidth = 8 + static_cast<int>(rng() % 60);
        const int indentWidth = round % 3 == 0 ? 0 : 2;
        std::vector<std::string> words;
        const std::string markdown = randomDocument(rng, words);
        const std::string text = plainText(markdown, consoleOptions(wrapWidth, indentWidth));

        std::vector<std::string> written;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> lineWords = wordsOf(line);
            // Markers are not in the recorded words, so one is dropped from the front of its line
            // before comparing.
            if (!lineWords.empty() && isMarker(lineWords.front())) lineWords.erase(lineWords.begin());
            if (static_cast<int>(line.size()) > wrapWidth) {
                EXPECT_EQ(lineWords.size(), 1u) << "width " << wrapWidth << ": \"" << line << "\"";
            }
            written.insert(written.end(), lineWords.begin(), lineWords.end());
        }
        // Comparing the whole sequence catches lost, repeated, split and reordered words at once.
        // A mismatch ends the test and prints the markdown that caused it.
        ASSERT_EQ(written, words) << markdown;
    }
}

}  // namespace
}  // namespace plain_text_translator_test
