/*
 * Feeds the Markdown files of the hostile fixture folder to the parser and checks that tree depth
 * and node count stay bounded. Each file is parsed under several option sets, and the resulting
 * trees go through the HTML and plain text translators; a last parse writes a debug dump. One file
 * of overflowing items gets a node limit of its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/markup/markup_test_support.h"
#include "tests/support/test_files.h"
#include "ui/markup/html_translator.h"
#include "ui/markup/ovm_parser.h"
#include "ui/markup/plain_text_translator.h"

namespace hostile_corpus_test {
namespace {

namespace fs = std::filesystem;

// Directory order is unspecified, so sorting keeps the order of the run the same between machines.
std::vector<fs::path> corpusFiles() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(markup_test::kFixtures / "markup" / "hostile")) {
        if (entry.path().extension() == ".md") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A leaf has depth 1, and any other node one more than its deepest child.
int treeDepth(const OVMNode* node) {
    int deepest = 0;
    for (int i = 0; i < node->GetChildCount(); ++i) deepest = std::max(deepest, treeDepth(node->GetChild(i)));
    return deepest + 1;
}

int nodeCount(const OVMNode* node) {
    int count = 1;
    for (int i = 0; i < node->GetChildCount(); ++i) count += nodeCount(node->GetChild(i));
    return count;
}

// Every translator the front ends use, in the settings they use.
void translateEveryWay(const OVMParser& parser) {
    BasicHTMLTranslator basic;
    parser.Translate(basic);
    InstallerHTMLOptions htmlOptions;
    htmlOptions.fontFlags = InstallerHTMLOptions::kColour | InstallerHTMLOptions::kSize;
    htmlOptions.fontSize = 2;
    InstallerHTMLTranslator html(htmlOptions);
    parser.Translate(html);

    for (const int wrapWidth : {78, 8, 0}) {
        PlainTextOptions console;
        console.flags = PlainTextOptions::kIndentItems | PlainTextOptions::kWrap | PlainTextOptions::kCollectSpans |
                        PlainTextOptions::kAnsiBold;
        console.indentChar = ' ';
        console.indentWidth = 2;
        console.wrapWidth = wrapWidth;
        InstallerPlainTextTranslator text(console);
        parser.Translate(text);
        // A failed ASSERT returns from this helper alone; the calling test goes on with its next
        // combination.
        ASSERT_NE(text.GetText(), nullptr);
    }
    PlainTextOptions pane;
    pane.indentChar = ' ';
    pane.indentWidth = 2;
    InstallerPlainTextTranslator paneText(pane);
    parser.Translate(paneText);
}

TEST(HostileMarkdown, EveryFileParsesAndTranslatesWithinBounds) {
    const std::vector<fs::path> files = corpusFiles();
    // Without a minimum, an empty folder would let the loop pass with nothing checked.
    ASSERT_GE(files.size(), 7u);
    for (const fs::path& file : files) {
        const std::string text = readFile(file.string());
        ASSERT_FALSE(text.empty()) << file;
        // Six parses for each file: three flag sets, each with lines joined by a blank and by a
        // line feed.
        for (const uint8_t flags : {0, 3, 7}) {
            for (const char join : {' ', '\n'}) {
                OVMParseOptions options;
                options.flags = flags;
                options.joinChar = join;
                OVMParser parser(options);
                parser.Parse(text.c_str());
                ASSERT_NE(parser.GetRoot(), nullptr) << file;
                // 64 lists of two levels each, the root, a text and its inline pieces.
                EXPECT_LE(treeDepth(parser.GetRoot()), 2 * 64 + 8) << file;
                // No part of the text is parsed twice.
                EXPECT_LE(static_cast<size_t>(nodeCount(parser.GetRoot())), text.size()) << file;
                translateEveryWay(parser);
            }
        }
        // Nested quotes each write their own tables: the dump is large, so it grows geometrically.
        PStrBuf debug(32768, 2.0f);
        OVMParseOptions options;
        // The parser writes into this buffer through a pointer; it is declared before the parser
        // and so outlives it.
        options.debugBuffer = &debug;
        OVMParser parser(options);
        parser.Parse(text.c_str());
        EXPECT_GT(debug.getLength(), 0) << file;
    }
}

TEST(HostileMarkdown, OverflowingItemsMakeATreeOfTheirOwnSize) {
    const std::string text =
        readFile((markup_test::kFixtures / "markup" / "hostile" / "overflowing_items.md").string());
    OVMParser parser(markup_test::frontEndOptions());
    EXPECT_EQ(parser.Parse(text.c_str()).flags, 0);
    // The limit is absolute, unlike the one above that grows with the text, so nodes made by
    // reading items repeatedly show up sooner.
    EXPECT_LT(nodeCount(parser.GetRoot()), 400);
}

}  // namespace
}  // namespace hostile_corpus_test
