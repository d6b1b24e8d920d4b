/*
 * Checks the tree and the result flags that the parser gives for a Markdown text. A table holds
 * short inputs, and compactTree turns each tree into one line that is compared as a string.
 * Separate tests cover null and empty input, default options, reuse of a parser, merging of
 * results, indent counting and the debug dump. The last group builds deeply nested text and checks
 * that nesting stops at 64 levels, that flags still come out from inside, and that quotes within
 * items do not multiply the nodes.
 */
#include "ui/markup/ovm_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/markup/markup_test_support.h"

namespace ovm_parser_test {
namespace {

using markup_test::compactTree;
using markup_test::frontEndOptions;

// Option bits 1 and 2 together; the next two constants each leave one of them out.
constexpr uint8_t kDefaultFlags = 3;
// Without bit 1 a bullet line right after a text starts a list; with it the line is joined to the
// text, bullet and all.
constexpr uint8_t kNoListContinuation = 2;
// Without bit 2 a line such as "a. x" is plain text rather than a lettered item.
constexpr uint8_t kNoLetters = 1;
// Expected where a marker opens emphasis and finds no partner. The text then keeps its markers.
constexpr uint8_t kUnchanged = OVMParseResult::kInlineUnchanged;

struct TreeCase {
    const char* name;
    // Blank lines between items are weighed against the number of items. Two bullets with one
    // blank line between them stay one tight list of PLN items, but a number and a bullet with a
    // blank line between them become two lists, and the first item turns into a PAR.
    const char* input;
    uint8_t optionFlags;
    // At the top level PAR is a text closed by a blank line and PLN one that is not, so "a", a
    // blank line and "b" give PAR and PLN. CMPS holds the pieces of a PLN split by emphasis, while
    // a paragraph, heading or list item takes the pieces as its own children.
    const char* tree;
    // 0 does not mean that emphasis was found: a double star between blanks opens nothing and also
    // gives 0.
    uint8_t resultFlags;
};

// Lines are joined with a blank, as the front ends join them.
const TreeCase kTreeCases[] = {
    // Paragraphs
    {"two lines are one text", "a\nb", kDefaultFlags, R"(DOC[PLN "a b"])", 0},
    {"a final line feed changes nothing", "a\nb\n", kDefaultFlags, R"(DOC[PLN "a b"])", 0},
    {"carriage returns are dropped", "a\r\nb\r\n", kDefaultFlags, R"(DOC[PLN "a b"])", 0},
    // Classic Mac texts end their lines with a lone CR.
    {"a lone carriage return ends a line", "One\rTwo\rThree\r", kDefaultFlags, R"(DOC[PLN "One Two Three"])", 0},
    {"a Mac licence keeps its blocks",
     "Licence\r\rYou may use this\rsoftware freely.\r\r- no_warranty\r- keep notices\r", kDefaultFlags,
     R"(DOC[PAR "Licence", PAR "You may use this software freely.", UNLI[LI[PLN "no_warranty"], LI[PLN "keep notices"]]])",
     0},
    {"mixed line ends", "a\r\nb\rc\n\rd\r\r\ne", kDefaultFlags, R"(DOC[PAR "a b c", PAR "d", PLN "e"])", 0},
    {"a blank line ends a paragraph", "a\n\nb", kDefaultFlags, R"(DOC[PAR "a", PLN "b"])", 0},
    {"trailing blank lines make a paragraph", "a\n\n\n", kDefaultFlags, R"(DOC[PAR "a"])", 0},
    {"white space only is a blank line", "a\n \t \nb", kDefaultFlags, R"(DOC[PAR "a", PLN "b"])", 0},
    {"a heading line continues a paragraph", "Text\n# H", kDefaultFlags, R"(DOC[PLN "Text # H"])", 0},
    {"a heading after a blank line", "Text\n\n# H", kDefaultFlags, R"(DOC[PAR "Text", H1 "H"])", 0},
    {"a bullet line continues a paragraph", "Text\n- item", kDefaultFlags, R"(DOC[PLN "Text - item"])", 0},
    {"without option 1 the bullet starts a list", "Text\n- item", kNoListContinuation,
     R"(DOC[PLN "Text", UNLI[LI[PLN "item"]]])", 0},
    {"a quote line ends a paragraph", "Text\n> q", kDefaultFlags, R"(DOC[PLN "Text", BLKQ[PLN "q"]])", 0},
    // Line kinds
    {"heading without a blank", "#Title", kDefaultFlags, R"(DOC[H1 "Title"])", 0},
    {"six hashes", "###### T", kDefaultFlags, R"(DOC[H6 "T"])", 0},
    {"seven hashes keep the seventh", "####### T", kDefaultFlags, R"(DOC[H6 "# T"])", 0},
    {"a lettered item", "a. x", kDefaultFlags, R"(DOC[OLAL[LI[PLN "x"]]])", 0},
    {"without option 2 letters are text", "a. x", kNoLetters, R"(DOC[PLN "a. x"])", 0},
    {"a letter and a dot before text is text", "e.g. x", kDefaultFlags, R"(DOC[PLN "e.g. x"])", 0},
    {"a marker needs a blank or tab after it", "-x\n*y", kDefaultFlags, R"(DOC[PLN "-x *y"])", 0},
    {"a tab after the marker", "-\tx", kDefaultFlags, R"(DOC[UNLI[LI[PLN "x"]]])", 0},
    {"a number at the line's end is text", "1.", kDefaultFlags, R"(DOC[PLN "1."])", 0},
    {"a year is a numbered item", "2024. A year", kDefaultFlags, R"(DOC[OLNU[LI[PLN "A year"]]])", 0},
    // Lists
    {"two bullets", "- a\n- b", kDefaultFlags, R"(DOC[UNLI[LI[PLN "a"], LI[PLN "b"]]])", 0},
    {"two bullets and a line feed", "- a\n- b\n", kDefaultFlags, R"(DOC[UNLI[LI[PLN "a"], LI[PLN "b"]]])", 0},
    {"a bullet then a number is one list", "- a\n1. b", kDefaultFlags, R"(DOC[UNLI[LI[PLN "a"], LI[PLN "b"]]])", 0},
    {"a blank line between them makes two lists", "1. a\n\n- b", kDefaultFlags,
     R"(DOC[OLNU[LI[PAR "a"]], UNLI[LI[PLN "b"]]])", 0},
    {"an indented line joins the item", "1. a\n   b\n2. c", kDefaultFlags, R"(DOC[OLNU[LI[PLN "a b"], LI[PLN "c"]]])",
     0},
    {"a lazy line joins the item", "- a\nb", kDefaultFlags, R"(DOC[UNLI[LI[PLN "a b"]]])", 0},
    {"a deeper list inside an item", "- a\n    - b\n- c", kDefaultFlags,
     R"(DOC[UNLI[LI[PLN "a", UNLI[LI[PLN "b"]]], LI[PLN "c"]]])", 0},
    {"lettered items", "a. one\nb. two", kDefaultFlags, R"(DOC[OLAL[LI[PLN "one"], LI[PLN "two"]]])", 0},
    {"fewer blank lines than items keep the items tight", "- a\n\n- b", kDefaultFlags,
     R"(DOC[UNLI[LI[PLN "a"], LI[PLN "b"]]])", 0},
    // A quote inside an item ends with the item: the next item is not read into it.
    {"a quote at the list's level stays in its item", "1. a\n> x\n2. b\n> y", kDefaultFlags,
     R"(DOC[OLNU[LI[PLN "a", BLKQ[PLN "x"]], LI[PLN "b", BLKQ[PLN "y"]]]])", 0},
    // Quotes
    {"two quote lines", "> a\n> b", kDefaultFlags, R"(DOC[BLKQ[PLN "a b"]])", 0},
    {"one quote line", "> a", kDefaultFlags, R"(DOC[BLKQ[PLN "a"]])", 0},
    {"the character after '>' is dropped", ">x", kDefaultFlags, "DOC[BLKQ]", 0},
    {"only the first character is dropped", ">quote", kDefaultFlags, R"(DOC[BLKQ[PLN "uote"]])", 0},
    {"the blank line belongs to the quote", "> a\n> b\n\nx", kDefaultFlags, R"(DOC[BLKQ[PAR "a b"], PLN "x"])", 0},
    {"a quote inside a quote", "> > a", kDefaultFlags, R"(DOC[BLKQ[BLKQ[PLN "a"]]])", 0},
    // Inline
    {"one italic span", "*abc*", kDefaultFlags, R"(DOC[ITAL "abc"])", 0},
    {"bold between texts", "x **b** y", kDefaultFlags, R"(DOC[CMPS[PLN "x ", BOLD "b", PLN " y"]])", 0},
    {"a single star inside bold", "**a*b**", kDefaultFlags, R"(DOC[BOLD "a*b"])", 0},
    {"underscores", "_it_ and __bold__", kDefaultFlags, R"(DOC[CMPS[ITAL "it", PLN " and ", BOLD "bold"]])", 0},
    // An underscore within a word is part of it; one beside anything else
    // opens or closes emphasis, as a star does anywhere.
    {"a name's underscores in text", "A snake_case_name here", kDefaultFlags, R"(DOC[PLN "A snake_case_name here"])",
     0},
    {"a name's underscores in emphasis", "*snake_case_name* and _snake_case_name_", kDefaultFlags,
     R"(DOC[CMPS[ITAL "snake_case_name", PLN " and ", ITAL "snake_case_name"]])", 0},
    {"a name's underscores in a code span", "# Title with `snake_case_name` inside", kDefaultFlags,
     R"(DOC[H1 "Title with `snake_case_name` inside"])", 0},
    {"doubled underscores within words", "x__bold__y and a__b_ _c_", kDefaultFlags,
     R"(DOC[CMPS[PLN "x__bold__y and a__b_ ", ITAL "c"]])", 0},
    {"underscores beside punctuation", "(_a_), \u201c_b_\u201d", kDefaultFlags,
     "DOC[CMPS[PLN \"(\", ITAL \"a\", PLN \"), \u201c\", ITAL \"b\", PLN \"\u201d\"]]", 0},
    {"letters beyond ASCII are letters", "caf\u00e9_au_lait cafe\u0301_au_lait \u0436_\u0436_ _\u00e9_", kDefaultFlags,
     "DOC[CMPS[PLN \"caf\u00e9_au_lait cafe\u0301_au_lait \u0436_\u0436_ \", ITAL \"\u00e9\"]]", 0},
    {"a byte of another code page counts as a letter", "caf\xe9_x_ y", kDefaultFlags, "DOC[PLN \"caf\xe9_x_ y\"]", 0},
    {"emphasis closes where a word ends", "_a_b c_ d", kDefaultFlags, R"(DOC[CMPS[ITAL "a_b c", PLN " d"]])", 0},
    {"a name's underscores let escapes go", "snake_case_name \\*", kDefaultFlags, R"(DOC[PLN "snake_case_name *"])", 0},
    {"escaped stars lose their backslashes", "\\*a\\* \\_b\\_", kDefaultFlags, R"(DOC[PLN "*a* _b_"])", 0},
    {"escapes of the markers", "\\# not a heading \\\\ \\q", kDefaultFlags, R"(DOC[PLN "# not a heading \ \q"])", 0},
    {"a split text keeps its backslashes", "**a\\*b**", kDefaultFlags, R"(DOC[BOLD "a\*b"])", 0},
    {"the character after a span is not examined", "*a**b*", kDefaultFlags, R"(DOC[CMPS[ITAL "a*", PLN "b*"]])", 0},
    {"pieces made by the pass are split too", "x **a *b* c**", kDefaultFlags,
     R"(DOC[CMPS[PLN "x ", BOLD[PLN "a ", ITAL "b", PLN " c"]]])", 0},
    {"a heading gets its pieces as children", "# **B** t", kDefaultFlags, R"(DOC[H1[BOLD "B", PLN " t"]])", 0},
    {"an item gets its pieces", "- *i*", kDefaultFlags, R"(DOC[UNLI[LI[ITAL "i"]]])", 0},
    // A star run with a blank where it would open or close is a star.
    {"stars between blanks", "a * b * c", kDefaultFlags, R"(DOC[PLN "a * b * c"])", 0},
    {"stars within words", "2*3*4 and foo*bar*baz", kDefaultFlags,
     R"(DOC[CMPS[PLN "2", ITAL "3", PLN "4 and foo", ITAL "bar", PLN "baz"]])", 0},
    {"a blank star inside emphasis", "a *b * c* and **d ** e**", kDefaultFlags,
     R"(DOC[CMPS[PLN "a ", ITAL "b * c", PLN " and ", BOLD "d ** e"]])", 0},
    {"a star after a blank closes nothing", "*a *", kDefaultFlags, R"(DOC[PLN "*a *"])", 0},
    // An underscore beside a word on one side only can never pair.
    {"names in code spans", "Use `<PACKAGE>_CFLAGS` and `<PACKAGE>_LDFLAGS` here \\*.", kDefaultFlags,
     R"(DOC[PLN "Use `<PACKAGE>_CFLAGS` and `<PACKAGE>_LDFLAGS` here *."])", 0},
    {"an unpaired run leaves later emphasis", "`<P>_C` and *this*", kDefaultFlags,
     R"(DOC[CMPS[PLN "`<P>_C` and ", ITAL "this"]])", 0},
    {"emphasis nests four deep and no deeper", "x **a **b **c **d **e f**********", kDefaultFlags,
     R"(DOC[CMPS[PLN "x ", BOLD[PLN "a ", BOLD[PLN "b ", BOLD[PLN "c ", BOLD "d **e f**"]]]]])", 0},
    {"a paragraph keeps its kind", "a *b* c\n\nd", kDefaultFlags, R"(DOC[PAR[PLN "a ", ITAL "b", PLN " c"], PLN "d"])",
     0},
    {"three stars and a letter stay", "***a", kDefaultFlags, R"(DOC[PLN "***a"])", kUnchanged},
    {"a lone double star stays", "a ** b", kDefaultFlags, R"(DOC[PLN "a ** b"])", 0},
    {"an unclosed bold stays", "**Note: read this", kDefaultFlags, R"(DOC[PLN "**Note: read this"])", kUnchanged},
    {"an unclosed bold lets escapes go", "\\*Note\\*: **read \\_this", kDefaultFlags,
     R"(DOC[PLN "*Note*: **read _this"])", kUnchanged},
    {"option 4 changes nothing for unpaired emphasis", "a **b", kDefaultFlags | OVMParseOptions::kKeepGoing,
     R"(DOC[PLN "a **b"])", kUnchanged},
    {"unpaired emphasis elsewhere leaves the rest split", "*a*\n\nb **c", kDefaultFlags,
     R"(DOC[PAR[ITAL "a"], PLN "b **c"])", kUnchanged},
};

// A quote level removes the > and the one character after it, whatever it is, so ">quote" leaves
// "uote" and ">x" an empty quote. Headings stop at six hashes: a seventh stays in the text of the
// H6.
TEST(OVMParser, ParsesEachCaseToItsTree) {
    for (const TreeCase& c : kTreeCases) {
        OVMParser parser(frontEndOptions(c.optionFlags));
        // Emphasis is split from the outside in, four levels deep. In the case with five nested
        // pairs of double stars, the pairs opened before a, b, c and d become BOLD nodes, and the
        // pair before e stays in the innermost text with its stars.
        const OVMParseResult result = parser.Parse(c.input);
        // Backslashes depend on splitting: a text left whole loses those before markers, while one
        // that emphasis has split keeps them in its pieces.
        EXPECT_EQ(compactTree(parser.GetRoot()), c.tree) << c.name;
        EXPECT_EQ(result.flags, c.resultFlags) << c.name;
        // Unpaired emphasis sets a flag but names no line, so this holds for the whole table.
        EXPECT_EQ(result.errorLine, OVMParseResult::kNoLine) << c.name;
    }
}

// Null and the empty string are told apart by their flags, but neither leaves a tree, so a caller
// has to allow for a null GetRoot.
TEST(OVMParser, NullAndEmptyTextsGiveTheirFlagsAndNoTree) {
    OVMParser parser;
    OVMParseResult result = parser.Parse(nullptr);
    EXPECT_EQ(result.flags, OVMParseResult::kNoText);
    EXPECT_EQ(parser.GetRoot(), nullptr);

    result = parser.Parse("");
    EXPECT_EQ(result.flags, OVMParseResult::kEmptyText);
    EXPECT_EQ(parser.GetRoot(), nullptr);
    EXPECT_FALSE(result.IsShowable());
}

TEST(OVMParser, DefaultOptionsJoinLinesWithALineFeed) {
    OVMParser parser;
    ASSERT_EQ(parser.Parse("a\nb\n- c\n  d").flags, 0);
    // The line feeds that join the four lines stay visible in a single PLN. The bullet line
    // carries on the paragraph, as the default flags allow, and the indented d loses its two
    // blanks.
    EXPECT_EQ(compactTree(parser.GetRoot()), "DOC[PLN \"a\nb\n- c\nd\"]");
}

TEST(OVMParser, ANewParseReplacesTheTree) {
    OVMParser parser(frontEndOptions());
    ASSERT_EQ(parser.Parse("- a").flags, 0);
    // Same parser, second text: the list from the first parse must not remain beside the heading.
    ASSERT_EQ(parser.Parse("# b").flags, 0);
    EXPECT_EQ(compactTree(parser.GetRoot()), R"(DOC[H1 "b"])");
}

// A result with kInlineUnchanged can still be shown, since the text is merely left with its
// markers. A second bit such as kUnexpectedLine rules it out.
TEST(OVMParser, OnlyUnpairedEmphasisIsShowable) {
    OVMParseResult result;
    EXPECT_TRUE(result.IsShowable());
    result.flags = OVMParseResult::kInlineUnchanged;
    EXPECT_TRUE(result.IsShowable());
    result.flags = OVMParseResult::kInlineUnchanged | OVMParseResult::kUnexpectedLine;
    EXPECT_FALSE(result.IsShowable());
}

TEST(OVMParseResult, MergeOrsFlagsAndKeepsTheSmallerLine) {
    OVMParseResult a;
    OVMParseResult b;
    b.flags = OVMParseResult::kUnexpectedLine;
    b.SetLine(7);
    a.Merge(b);
    EXPECT_EQ(a.flags, OVMParseResult::kUnexpectedLine);
    EXPECT_EQ(a.errorLine, 7u);

    OVMParseResult c;
    c.flags = OVMParseResult::kInlineUnchanged;
    c.SetLine(3);
    // A larger line does not displace the 3, so the merge weighs 3 against the 7 already in a and
    // keeps the 3.
    c.SetLine(9);
    a.Merge(c);
    EXPECT_EQ(a.flags, OVMParseResult::kUnexpectedLine | OVMParseResult::kInlineUnchanged);
    EXPECT_EQ(a.errorLine, 3u);
}

// At width 4 a tab is one level, and so are four blanks. Blanks left over count only when no full
// level stands before them: two give 1, but six give 1 as well, not 2. A tab swallows a short run
// of blanks before it, so two blanks and a tab give 1. Width 0 acts like width 1, where three
// blanks give 3. Vertical tab and form feed are no indent.
TEST(OVMParser, CountsIndentLevels) {
    struct Case {
        const char* line;
        int width;
        int levels;
    };
    const Case cases[] = {
        {"x", 4, 0},    {"\tx", 4, 1},   {"        x", 4, 2},   {"  x", 4, 1},   {"      x", 4, 1},
        {"   x", 4, 1}, {"\t  x", 4, 1}, {"  \tx", 4, 1},       {"\t\tx", 4, 2}, {"   x", 1, 3},
        {"   x", 0, 3}, {"\v\fx", 4, 0}, {"    \t    x", 4, 3}, {"", 4, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVMParser::CountIndentLevels(c.line, c.width), c.levels) << '"' << c.line << "\" " << c.width;
    }
}

// The text has no inline markers, so the tree is the same before and after the inline pass and one
// string serves for both dumps. The blank line keeps a row of its own in the line table.
TEST(OVMParser, DebugBufferGetsTheLineTableAndBothTrees) {
    PStrBuf debug(32768, 0);
    OVMParseOptions options = frontEndOptions();
    // The options hold a bare pointer: the buffer belongs to the caller and is declared before the
    // parser, so it outlives it.
    options.debugBuffer = &debug;
    OVMParser parser(options);
    ASSERT_EQ(parser.Parse("a\n\nb").flags, 0);

    const std::string tree =
        "+[DOC ]\n"
        "|     +[PAR ] : a\n"
        "|     +[PLN ] : b\n";
    EXPECT_EQ(std::string(debug.getText()),
              "   0 : [PLN ] (   1) a\n"
              "   1 : [BLNK] (   1)\n"
              "   2 : [PLN ] (   2) b\n"
              "\n\n============ Topology Tree: ============\n\n" +
                  tree + "\n\n" + "\n\n============ Finalized Tree: ============\n\n" + tree + "\n\n");
}

// In the first tree the line is still one PLN with its stars. The inline pass then turns that node
// into a CMPS with a PLN and an ITAL below it, which is why the second tree is one level deeper.
TEST(OVMParser, DumpShowsTheInlinePiecesInTheFinalTreeOnly) {
    PStrBuf debug(32768, 0);
    OVMParseOptions options = frontEndOptions();
    options.debugBuffer = &debug;
    OVMParser parser(options);
    ASSERT_EQ(parser.Parse("x *y*").flags, 0);
    const std::string text = debug.getText();
    EXPECT_NE(text.find("Topology Tree: ============\n\n+[DOC ]\n|     +[PLN ] : x *y*\n"), std::string::npos);
    EXPECT_NE(text.find("Finalized Tree: ============\n\n+[DOC ]\n|     +[CMPS]\n|     |     +[PLN ] : x \n"
                        "|     |     +[ITAL] : y\n"),
              std::string::npos);
}

// Counts nodes of the given kind along the path that holds the largest number of them. Other kinds
// add nothing, so the LI between two nested UNLI does not disturb the count.
int depthOf(const OVMNode* node, OVMTokenKind kind) {
    int deepest = 0;
    for (int i = 0; i < node->GetChildCount(); ++i) deepest = std::max(deepest, depthOf(node->GetChild(i), kind));
    return deepest + (node->kind == kind ? 1 : 0);
}

// Follows the last child down; a node without children is returned itself. Where each level holds
// the next, this reaches the innermost text.
const OVMNode* lastLeaf(const OVMNode* node) {
    while (node->GetChildCount() > 0) node = node->GetChild(node->GetChildCount() - 1);
    return node;
}

// Of the 70 markers 64 become quotes, and the other six stay as characters at the start of the
// innermost text.
TEST(OVMParser, QuotesDeeperThan64LevelsStayText) {
    std::string text;
    for (int i = 0; i < 70; ++i) text += "> ";
    text += "deep";
    OVMParser parser(frontEndOptions());
    const OVMParseResult result = parser.Parse(text.c_str());

    EXPECT_EQ(result.flags, 0);
    EXPECT_EQ(depthOf(parser.GetRoot(), OVMTokenKind::BLKQ), 64);
    const OVMNode* leaf = lastLeaf(parser.GetRoot());
    EXPECT_EQ(leaf->kind, OVMTokenKind::PLN);
    EXPECT_STREQ(leaf->text.c_str(), "> > > > > > deep");
}

// Item i is indented by i tabs, so it opens a list inside the item before. Items 0 to 63 fill the
// 64 allowed levels, and items 64 to 69 run together into a single text.
TEST(OVMParser, ListsDeeperThan64LevelsStayText) {
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += std::string(static_cast<size_t>(i), '\t') + "- item " + std::to_string(i) + "\n";
    OVMParser parser(frontEndOptions());
    const OVMParseResult result = parser.Parse(text.c_str());

    EXPECT_EQ(result.flags, 0);
    EXPECT_EQ(depthOf(parser.GetRoot(), OVMTokenKind::UNLI), 64);
    const OVMNode* leaf = lastLeaf(parser.GetRoot());
    EXPECT_EQ(leaf->kind, OVMTokenKind::PLN);
    const std::string flattened = leaf->text.c_str();
    // rfind with position 0 tests for a prefix. The blank after 64 comes from joining the next
    // line, so the match also shows that the text goes on.
    EXPECT_EQ(flattened.rfind("- item 64 ", 0), 0u) << flattened;
    EXPECT_NE(flattened.find("- item 69"), std::string::npos);
}

// The unpaired stars lie behind 80 quote markers, 16 past the limit, and their flag must still
// reach the result of Parse.
TEST(OVMParser, DeepNestingKeepsTheFlagsOfWhatIsInside) {
    std::string text;
    for (int i = 0; i < 80; ++i) text += "> ";
    text += "a **b";
    OVMParser parser(frontEndOptions());
    EXPECT_EQ(parser.Parse(text.c_str()).flags, kUnchanged);
}

int countNodes(const OVMNode* node) {
    int count = 1;
    for (int i = 0; i < node->GetChildCount(); ++i) count += countNodes(node->GetChild(i));
    return count;
}

// Declared ahead because the two builders call each other.
std::string nestedItem(int depth);
// Quote and item markers alternate, one for each step of depth: nestedQuote(2) is "> 1. x" and
// nestedItem(2) is "1. > a".
std::string nestedQuote(int depth) { return depth == 0 ? "x" : "> " + nestedItem(depth - 1); }
std::string nestedItem(int depth) { return depth == 0 ? "a" : "1. " + nestedQuote(depth - 1); }

// Items whose quotes would reach into the items after them, repeated inside
// each quote: read twice at every level, they would multiply the tree.
TEST(OVMParser, QuotesInsideItemsDoNotMultiplyTheTree) {
    std::string text;
    // Sixty lines with 30 markers each, starting in turn with an item and a quote.
    for (int i = 0; i < 30; ++i) text += nestedItem(30) + "\n" + nestedQuote(30) + "\n";
    OVMParser parser(frontEndOptions());
    ASSERT_EQ(parser.Parse(text.c_str()).flags, 0);
    // The limit is 240 nodes, four for each of the 60 lines. Doubling the work at each of 30
    // levels would lead towards 2 to the power of 30, over a billion.
    EXPECT_LT(countNodes(parser.GetRoot()), 4 * 30 * 2);
}

}  // namespace
}  // namespace ovm_parser_test
