/*
 * Pins down what a lenient XML document class accepts, finds, changes, saves and loads. Nodes are
 * known by their index in order of creation and point to their parent by index, with -1 for the
 * top, so many expectations are plain index numbers or the one-line text that dump makes of a
 * document. The file tests build one document by path, save it, and compare it with a stored
 * fixture or load it again. Stub streams supply read errors and count output, while xmllint and
 * python3 serve as outside judges where they are installed.
 */
#include "utility/xml.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/system_call.h"
#include "tests/support/fixtures.h"
#include "tests/support/heap_in_use.h"
#include "tests/support/temp_platform_root.h"
#include "utility/file_stream.h"
#include "utility/list.h"
#include "utility/mem_stream.h"
#include "utility/stream.h"

namespace xml_test {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = testsupport::fixturesFolder() / "xml";

// Every node as parent:name{attributes}"text", or null for no text.
std::string dump(const PXML& doc) {
    std::string out;
    for (int i = 0; i < doc.getNodeCount(); ++i) {
        const PXMLNode* node = doc.getNode(i);
        if (i > 0) out += ' ';
        // For example, <a x='1'><b>t</b></a> becomes -1:a{x=1}null 0:b{}"t". The parent index
        // alone shows the nesting, so the expected strings also fix the order of the nodes.
        out += std::to_string(node->getParent()) + ":" + node->getName() + "{";
        const PXMLAttributes* table = node->getAttributes();
        for (int row = 0; table != nullptr && row < table->getCount(); ++row) {
            if (row > 0) out += ',';
            const PXMLAttribute& attribute = table->getRow(row);
            // A null value gets its own mark, since appending a null pointer to a std::string is
            // undefined and an empty value must look different.
            out += std::string(attribute.name) + "=" + (attribute.value != nullptr ? attribute.value : "(null)");
        }
        out += "}";
        // Null and empty text are distinct results: an element with children has null, while
        // <a></a> has "".
        out += node->getText() != nullptr ? "\"" + std::string(node->getText()) + "\"" : "null";
    }
    return out;
}

// Malformed markup must return 0 as well, so a test learns what the parser made of its input from
// the nodes and not from the result code.
std::string parsed(const std::string& text) {
    PXML doc;
    EXPECT_EQ(doc.parse(text.c_str()), 0);
    return dump(doc);
}

// Returns what the command writes to its standard output; error output is included only if the
// command redirects it. The status is the raw one from pclose, where 0 means a normal exit with
// code 0. It stays untouched when the pipe can't be opened, which is why callers start it at -1.
std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int result = ::pclose(pipe);
    if (status != nullptr) *status = result;
    return output;
}

bool haveCommand(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A stream that claims a size and fails or shortens its reads.
class ClaimingStream : public PBufStream {
public:
    // size is what getSize claims, readCount what a read really delivers, and readResult the code
    // it returns. They are independent, so a row can claim 10 bytes and deliver 4 without an
    // error.
    ClaimingStream(int64_t size, int readResult, int readCount)
        : size_(size), readResult_(readResult), readCount_(readCount) {}
    int64_t getSize() override { return size_; }
    int read(void* buffer, int, int* read) override {
        // The requested length is ignored. A row must therefore keep readCount within both the
        // claimed size and the ten characters of this literal.
        std::memcpy(buffer, "<a>t</a>  ", static_cast<size_t>(readCount_));
        *read = readCount_;
        return readResult_;
    }
    int open() override { return openResult; }
    int close() override {
        // Counted so that a test can tell a stream closed once from one left open or closed twice.
        ++closes;
        return 0;
    }
    int openResult = 0;
    int closes = 0;

private:
    int64_t size_;
    int readResult_;
    int readCount_;
};

TEST(XmlParser, IsTolerant) {
    // Each row gives a rule, the markup and the dump expected from it. Text is recorded when an
    // element closes and only for an element without children, so in "<a><b>text" both nodes keep
    // a null text.
    const struct {
        const char* rule;
        const char* text;
        const char* nodes;
    } rows[] = {
        {"self-closed, both quote kinds", "<a x='1' y=\"2\"/>", R"(-1:a{x=1,y=2}"")"},
        {"blank before the slash", "<a />", R"(-1:a{}"")"},
        {"only leaves get text", "<a>lead<b>t</b>trail</a>", R"(-1:a{}null 0:b{}"t")"},
        {"trimmed, then five entities decoded", "<a> &lt;x&gt; &#65; &amp;amp; &bogus; </a>",
         R"(-1:a{}"<x> &#65; &amp; &bogus;")"},
        {"blanks of every kind trimmed", "<a>\r\n\t x y \r\n</a>", R"(-1:a{}"x y")"},
        {"text after the last comment", "<a>x<!-- c -->y</a>", R"(-1:a{}"y")"},
        {"text after an instruction", "<a>x<?pi data?>y</a>", R"(-1:a{}"y")"},
        {"declaration, byte-order mark and junk skipped", "\xEF\xBB\xBFjunk<?xml version=\"1.0\"?>\n<r/>",
         R"(-1:r{}"")"},
        {"stray text around the element", "before <a>t</a> after", R"(-1:a{}"t")"},
        {"only the first top-level element", "<a/><b/>", R"(-1:a{}"")"},
        {"three dashes do not end a comment", "<a><!-- x --->y-->z</a>", R"(-1:a{}"z")"},
        {"comment that never ends", "<a>t<!-- open", R"(-1:a{}null)"},
        {"instruction that never ends", "<a>t<?pi", R"(-1:a{}null)"},
        {"tag that never ends", "<a>t</a", R"(-1:a{}null)"},
        {"unclosed elements keep no text", "<a><b>text", R"(-1:a{}null 0:b{}null)"},
        {"closing names are not compared", "<a><b>t</c></d><e/>", R"(-1:a{}null 0:b{}"t")"},
        {"stray closing tag ends the parse", "</x><a>t</a>", ""},
        {"a value without quotes takes the next quoted one", "<a b=1 c='2'/>", R"(-1:a{b=2}"")"},
        {"a name without a value drops the rest", "<a disabled>t</a>", R"(-1:a{}"t")"},
        {"attribute values are decoded", "<a v=\"&lt;&quot;&apos;\"/>", R"(-1:a{v=<"'}"")"},
        {"quotes of the other kind inside a value", "<a v=\"it's\" w='say \"hi\"'/>", R"(-1:a{v=it's,w=say "hi"}"")"},
        {"a '>' inside a value ends the tag", "<a b='x>y'>t</a>", R"(-1:a{}"y'>t")"},
        {"duplicates stay", "<a b='1' B='2'/>", R"(-1:a{b=1,B=2}"")"},
        {"a document type is an element", "<!DOCTYPE r SYSTEM 'r.dtd'><r>t</r>",
         R"(-1:!DOCTYPE{r=r.dtd}null 0:r{}"t")"},
        {"nested elements", "<a><b><c>1</c><c>2</c></b><d/></a>", R"(-1:a{}null 0:b{}null 1:c{}"1" 1:c{}"2" 0:d{}"")"},
        {"an empty element has an empty text", "<a></a>", R"(-1:a{}"")"},
        {"nothing to parse", "no markup at all", ""},
    };
    // Two rows look odd until traced. In <a b=1 c='2'/> the search for the value of b runs on to
    // the next quote and takes 2, using up c. In <a b='x>y'>t</a> the tag ends at the first '>',
    // so b has no closing quote and is dropped, and y'>t becomes the text.
    for (const auto& row : rows) EXPECT_EQ(parsed(row.text), row.nodes) << row.rule;
}

TEST(XmlParser, ASecondParseAppendsAnotherTree) {
    PXML doc;
    EXPECT_EQ(doc.parse("<a><b/></a>"), 0);
    // The stray closing tag ends this parse before <c> is reached, so nothing is added, yet the
    // result is still 0. The next tree then gets index 2.
    EXPECT_EQ(doc.parse("</stray><c>t</c>"), 0);
    EXPECT_EQ(doc.parse("<d>u</d>"), 0);
    EXPECT_EQ(dump(doc), R"(-1:a{}null 0:b{}"" -1:d{}"u")");
    EXPECT_EQ(doc.getNode(2)->getIndex(), 2);
    EXPECT_EQ(doc.getNode(2)->getTextLength(), 1);
    EXPECT_EQ(doc.parse(nullptr), 0);
}

TEST(XmlParser, AttributesAreFoundWithoutRegardToCase) {
    PXML doc;
    doc.parse("<a b='1' b='2' Name='n'/>");
    // With duplicates the later row wins, although the table keeps both.
    EXPECT_STREQ(doc.getAttribute(0, "b"), "2");
    EXPECT_STREQ(doc.getAttribute(0, "B"), "2");
    EXPECT_STREQ(doc.getAttribute(0, "NAME"), "n");
    EXPECT_EQ(doc.getAttribute(0, "missing"), nullptr);
    EXPECT_EQ(doc.getAttribute(0, nullptr), nullptr);
    // The document has only node 0, so 1 is just past the end. An index out of range gives null,
    // as a missing name does.
    EXPECT_EQ(doc.getAttribute(1, "b"), nullptr);
    EXPECT_EQ(doc.getAttribute(-1, "b"), nullptr);
}

class XmlLookups : public ::testing::Test {
protected:
    void SetUp() override {
        // The numbers at the right are node indexes, given in the order of the start tags. Title,
        // ProductDesc and LegacyApplication each occur twice, so that a lookup has to choose
        // between places.
        doc_.parse(
            "<OrvikGroupInstallation>"                                       // 0
            "<ProductDesc><Title>T</Title>"                                  // 1, 2
            "<LegacyApplication>L1</LegacyApplication>"                      // 3
            "<Other/>"                                                       // 4
            "<LegacyApplication>L2</LegacyApplication></ProductDesc>"        // 5
            "<Desc><ProductDesc><Title>Nested</Title></ProductDesc></Desc>"  // 6, 7, 8
            "<Count>42</Count><Big>-9000000000</Big>"                        // 9, 10
            "</OrvikGroupInstallation>");
        // The tests of this fixture name nodes by number, so a different count would make their
        // expectations meaningless.
        ASSERT_EQ(doc_.getNodeCount(), 11);
    }

    std::vector<int> listed(PList<int>& list) {
        return std::vector<int>(list.getItems(), list.getItems() + list.getCount());
    }

    PXML doc_;
};

TEST_F(XmlLookups, FindFollowsPaths) {
    PList<int> list;
    // The list receives the node matched by each segment, from the top down: 0 for the root, then
    // 6, 7 and 8. The ProductDesc at index 1 is not taken, because it lies outside Desc.
    EXPECT_EQ(doc_.find("OrvikGroupInstallation/Desc/ProductDesc/Title", -1, &list), 8);
    EXPECT_EQ(listed(list), (std::vector<int>{0, 6, 7, 8}));
    EXPECT_EQ(doc_.find("/OrvikGroupInstallation/ProductDesc/Title", -1, nullptr), 2);
    // A segment that matches nothing leaves the search among the same children.
    EXPECT_EQ(doc_.find("OrvikGroupInstallation/Missing/ProductDesc", -1, nullptr), 1);
    // findPath is strict where find is lenient: the unmatched segment in the middle ends the
    // search here, while the same path gave 1 above.
    EXPECT_EQ(doc_.findPath(-1, "OrvikGroupInstallation/Missing/ProductDesc"), -1);
    // Leniency does not extend to the last segment; if that one matches nothing, the result is -1.
    EXPECT_EQ(doc_.find("OrvikGroupInstallation/ProductDesc/Missing", -1, nullptr), -1);
    EXPECT_EQ(doc_.find("orvikgroupinstallation", -1, nullptr), -1);  // names keep their case
    EXPECT_EQ(doc_.find("OrvikGroupInstallation/Product", -1, nullptr), -1);
    EXPECT_EQ(doc_.find(nullptr, -1, nullptr), -1);
    // There are 11 nodes, 0 to 10, so 11 is no valid place to start from.
    EXPECT_EQ(doc_.find("OrvikGroupInstallation", 11, nullptr), -1);
}

TEST_F(XmlLookups, FindStepsThroughRepeatedElements) {
    std::vector<int> found;
    // Passing the last hit as the second argument moves the search on to the next match: -1 gives
    // 3, 3 gives 5, and 5 gives -1, which ends the loop.
    for (int index = doc_.find("/OrvikGroupInstallation/ProductDesc/LegacyApplication", -1, nullptr); index >= 0;
         index = doc_.find("/OrvikGroupInstallation/ProductDesc/LegacyApplication", index, nullptr)) {
        found.push_back(index);
    }
    EXPECT_EQ(found, (std::vector<int>{3, 5}));
}

TEST_F(XmlLookups, FindPathNextAndChild) {
    EXPECT_EQ(doc_.findPath(-1, "/OrvikGroupInstallation/Desc/ProductDesc/Title"), 8);
    // The path is relative to the children of the given node, so it starts with ProductDesc and
    // not with Desc, which is node 6 itself.
    EXPECT_EQ(doc_.findPath(6, "ProductDesc/Title"), 8);
    EXPECT_EQ(doc_.findPath(12, "Title"), -1);
    // findNext goes through the nodes by index, whatever their depth, and starts after the given
    // one. Thus 2 leads to the nested Title at 8, and starting from the last node, 10, finds
    // nothing.
    EXPECT_EQ(doc_.findNext("Title", -1), 2);
    EXPECT_EQ(doc_.findNext("Title", 2), 8);
    EXPECT_EQ(doc_.findNext("Title", 8), -1);
    EXPECT_EQ(doc_.findNext("Title", 10), -1);
    EXPECT_EQ(doc_.findChild(1, "LegacyApplication", -1), 3);
    EXPECT_EQ(doc_.findChild(1, "LegacyApplication", 3), 5);
    // Only direct children count: both LegacyApplication elements are grandchildren of node 0.
    EXPECT_EQ(doc_.findChild(0, "LegacyApplication", -1), -1);

    PList<int> children;
    EXPECT_EQ(doc_.getChildren(1, &children), 0);
    EXPECT_EQ(listed(children), (std::vector<int>{2, 3, 4, 5}));
    PList<int> top;
    // The parent -1 stands for the top level, which holds just the root element.
    doc_.getChildren(-1, &top);
    EXPECT_EQ(listed(top), (std::vector<int>{0}));
}

TEST_F(XmlLookups, NodePathsFitTheBuffer) {
    PList<int> list;
    doc_.find("OrvikGroupInstallation/Desc/ProductDesc/Title", -1, &list);
    const std::string whole = "OrvikGroupInstallation/Desc/ProductDesc/Title";
    char buffer[64];
    EXPECT_EQ(doc_.getNodePath(&list, buffer, sizeof buffer), 0);
    EXPECT_EQ(buffer, whole);
    // The path has 45 characters, so 46 bytes are exactly enough with the NUL. With 45 the result
    // is -2, and the buffer keeps the segments that fit whole, without a trailing slash.
    EXPECT_EQ(doc_.getNodePath(&list, buffer, static_cast<int>(whole.size()) + 1), 0);
    EXPECT_EQ(doc_.getNodePath(&list, buffer, static_cast<int>(whole.size())), -2);
    EXPECT_STREQ(buffer, "OrvikGroupInstallation/Desc/ProductDesc");
    // An empty list is a valid path of no segments and needs only the byte for the NUL.
    PList<int> empty;
    EXPECT_EQ(doc_.getNodePath(&empty, buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    PList<int> outside;
    // No node has index 99, which is reported as -1 and so kept apart from the -2 for a short
    // buffer.
    outside.append(99);
    EXPECT_EQ(doc_.getNodePath(&outside, buffer, sizeof buffer), -1);
}

TEST_F(XmlLookups, ElementValuesNeedTheGate) {
    int value = -1;
    // The second name is a gate: an element of that name must exist somewhere in the document. It
    // need not enclose the value, as Count lies outside Desc.
    EXPECT_EQ(doc_.getElementInt("Count", "Desc", &value), 1);
    EXPECT_EQ(value, 42);
    value = -1;
    // A closed gate gives 0 and leaves the caller's value alone, so a default set beforehand
    // survives.
    EXPECT_EQ(doc_.getElementInt("Count", "NoSuchGate", &value), 0);
    EXPECT_EQ(value, -1);
    EXPECT_EQ(doc_.getElementInt("Other", "Desc", &value), 1);  // a text that is no number
    EXPECT_EQ(value, 0);
    // The value lies beyond the range of a 32-bit int, so any narrowing on the way would show.
    int64_t big = 0;
    EXPECT_EQ(doc_.getElementInt64("Big", "Desc", &big), 1);
    EXPECT_EQ(big, -9000000000LL);
    char text[4];
    EXPECT_EQ(doc_.getElementText("Title", "Count", text, sizeof text), 1);
    EXPECT_STREQ(text, "T");
    // Two bytes hold one character and the NUL. L1 is cut to L, and the result is still 1, so a
    // caller can't detect the cut from it.
    EXPECT_EQ(doc_.getElementText("LegacyApplication", "Count", text, 2), 1);
    EXPECT_STREQ(text, "L");
    EXPECT_EQ(doc_.getElementText("Missing", "Count", text, sizeof text), 0);
}

// Records each visit as root>node. At the node stopAt it returns the caller's userData, and a
// nonzero result ends the walk, so userData must not be 0 if the walk is to stop. The default of
// -1 matches no node.
class CollectingXml : public PXML {
public:
    int visit(int root, int node, int userData, PList<int>*) override {
        visits.push_back(std::to_string(root) + ">" + std::to_string(node));
        return node == stopAt ? userData : 0;
    }
    std::vector<std::string> visits;
    int stopAt = -1;
};

TEST(XmlWalk, VisitsParentsBeforeChildrenAndStopsOnDemand) {
    CollectingXml doc;
    doc.parse("<a><b><c/><d/></b><e/></a>");
    doc.setText(1, "f", "late", true);  // a child added after its siblings' subtrees
    PList<int> list;
    // The nodes are a 0, b 1, c 2, d 3, e 4 and the late f 5. Node 5 comes before 4 because the
    // walk finishes the children of b before it goes on to e; following the indexes would give the
    // wrong order.
    EXPECT_EQ(doc.walk(0, 7, &list), 0);
    EXPECT_EQ(doc.visits, (std::vector<std::string>{"0>0", "0>1", "0>2", "0>3", "0>5", "0>4"}));
    EXPECT_EQ(std::vector<int>(list.getItems(), list.getItems() + list.getCount()),
              (std::vector<int>{0, 1, 2, 3, 5, 4}));

    doc.visits.clear();
    doc.stopAt = 3;
    // The walk ends at node 3 and hands back the 7 from visit. Node 5, also a child of b, is no
    // longer reached.
    EXPECT_EQ(doc.walk(1, 7, nullptr), 7);
    EXPECT_EQ(doc.visits, (std::vector<std::string>{"1>1", "1>2", "1>3"}));
    // A root that does not exist gives 0, the same result as a completed walk.
    EXPECT_EQ(doc.walk(99, 7, nullptr), 0);
}

TEST(XmlChanges, SetTextCreatesAlongThePath) {
    PXML doc;
    const int root = doc.setText(-1, "DefValues", nullptr, false);
    EXPECT_EQ(root, 0);
    // With the last argument false an existing element is reused, so the call gives the same index
    // again and can be repeated freely.
    EXPECT_EQ(doc.setText(-1, "DefValues", nullptr, false), root);
    // With true a new element is added even though the name exists. Without it the second call
    // would overwrite the first value.
    const int first = doc.setText(root, "Value", "1", true);
    const int second = doc.setText(root, "Value", "2", true);
    EXPECT_NE(first, second);
    EXPECT_EQ(doc.setText(root, "Value", "changed", false), first);
    // Starting from -1, the path reuses DefValues and creates Group as node 3 and Leaf as node 4.
    // The element made on the way gets an empty text, not a null one.
    EXPECT_EQ(doc.setText(-1, "/DefValues/Group/Leaf", "deep", false), 4);
    EXPECT_EQ(dump(doc), R"(-1:DefValues{}null 0:Value{}"changed" 0:Value{}"2" 0:Group{}"" 3:Leaf{}"deep")");
    EXPECT_EQ(doc.getNode(first)->getTextLength(), 1);  // the recorded length stays
    EXPECT_EQ(doc.setText(root, "Value", nullptr, false), first);
    EXPECT_EQ(doc.getNode(first)->getText(), nullptr);
    EXPECT_EQ(doc.setText(root, "", "x", false), -1);
    EXPECT_EQ(doc.setText(root, nullptr, "x", false), -1);
    // The nodes run from 0 to 4, so 5 is no valid parent and nothing is added.
    EXPECT_EQ(doc.setText(5, "x", "x", false), -1);
}

TEST(XmlChanges, SetAttributeReplacesOrAppends) {
    PXML doc;
    doc.parse("<a/>");
    EXPECT_EQ(doc.setAttribute(0, "Name", "one"), 0);
    // Names match without regard to case. The row keeps its first spelling, so the dump shows
    // Name=two and not NAME=two.
    EXPECT_EQ(doc.setAttribute(0, "NAME", "two"), 0);
    EXPECT_EQ(doc.setAttribute(0, "Other", nullptr), 0);
    EXPECT_EQ(dump(doc), R"(-1:a{Name=two,Other=(null)}"")");
    EXPECT_EQ(doc.setAttribute(1, "x", "y"), -1);
    EXPECT_EQ(doc.setAttribute(0, nullptr, "y"), -1);
    // Values longer than a pool block, and many of them, stay intact.
    auto valueOf = [](int i) { return std::string(static_cast<size_t>(i * 20), static_cast<char>('a' + i % 26)); };
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(doc.setAttribute(0, ("k" + std::to_string(i)).c_str(), valueOf(i).c_str()), 0);
    }
    // Looked up with a capital K though stored with a small one, and only after the last
    // insertion, so damage done to an early value by a later one would show.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(doc.getAttribute(0, ("K" + std::to_string(i)).c_str()), valueOf(i)) << i;
}

// A table sized for the parsed tag grows past it without moving a text:
// a value found before stays readable while rows are added and changed.
TEST(XmlChanges, FoundValuesStayPutAsTheTableGrows) {
    PXML doc;
    const std::string text = "<a x='1' Long='" + std::string(300, 'l') + "' y='two'/>";
    doc.parse(text.c_str());
    // These two pointers are kept across 40 additions and 40 replacements. Growing may move the
    // rows, but not the characters they point to.
    const char* x = doc.getAttribute(0, "x");
    const char* longValue = doc.getAttribute(0, "long");
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(doc.setAttribute(0, ("k" + std::to_string(i)).c_str(), std::string(i * 15, 'z').c_str()), 0);
        ASSERT_EQ(doc.setAttribute(0, "y", std::to_string(i).c_str()), 0);
    }
    // Compares the addresses, not the texts: the value must still be in the same place.
    EXPECT_EQ(doc.getAttribute(0, "x"), x);
    EXPECT_STREQ(x, "1");
    EXPECT_EQ(longValue, std::string(300, 'l'));
    EXPECT_STREQ(doc.getAttribute(0, "y"), "39");
    EXPECT_EQ(doc.getAttribute(0, "k39"), std::string(39 * 15, 'z'));
    // Three rows were parsed and 40 added. Replacing y over and over adds none, since the name
    // exists.
    EXPECT_EQ(doc.getNode(0)->getAttributes()->getCount(), 43);
}

TEST(XmlChanges, NodesCopyDeeply) {
    PXML doc;
    doc.parse("<a x='1'>t</a>");
    // The copy has to own its text and its attributes. If it shared them, the two changes below
    // would show through it.
    PXMLNode copy = *doc.getNode(0);
    doc.getNode(0)->setText("changed");
    doc.setAttribute(0, "x", "2");
    EXPECT_STREQ(copy.getText(), "t");
    EXPECT_STREQ(copy.getAttributes()->find("x"), "1");
    copy.setName("b");
    // The table comes from the changed node, so the copy now finds 2, while renaming the copy
    // leaves the original's name alone.
    copy.setAttributes(*doc.getNode(0)->getAttributes());
    EXPECT_STREQ(copy.getAttributes()->find("X"), "2");
    EXPECT_STREQ(doc.getNode(0)->getName(), "a");
}

TEST(XmlText, EscapeAndUnescapeStayWithinTheirBuffers) {
    char out[32];
    // The lengths add up as 1 + 4 + 1 + 5 + 6 + 6 + 4 = 27; the returned count leaves out the NUL.
    EXPECT_EQ(KUtils::xmlEscape(out, sizeof out, "a<b&'\">", 7), 27);
    EXPECT_STREQ(out, "a&lt;b&amp;&apos;&quot;&gt;");
    // "a&lt;" with its NUL would need 6 bytes. With 5 the output ends before the entity, since a
    // part of one would be broken markup.
    EXPECT_EQ(KUtils::xmlEscape(out, 5, "a<b", 3), 1);  // an entity goes whole or not at all
    EXPECT_STREQ(out, "a");
    EXPECT_EQ(KUtils::xmlEscape(out, 0, "a", 1), 0);
    // Entities are decoded once: &amp;lt; becomes &lt; and is not turned into '<'. The unknown &x;
    // and the lone '&' pass through as they are.
    EXPECT_EQ(KUtils::xmlUnescape(out, sizeof out, "&lt;&amp;lt;&x;&", 16), 9);
    EXPECT_STREQ(out, "<&lt;&x;&");
    EXPECT_EQ(KUtils::xmlUnescape(out, 3, "&gt;abc", 7), 2);
    EXPECT_STREQ(out, ">a");

    int first = -1;
    int last = -1;
    // Both ends are inclusive indexes: 3 is the x and 5 the y, with the inner blank kept. The
    // length is last - first + 1.
    PXML::trimSpan(" \t x y\r\n", 8, first, last);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(last, 5);
    // A span of blanks gives 0 and -1, which makes that same formula yield a length of 0.
    PXML::trimSpan(" \r\n", 3, first, last);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(last, -1);

    PDynBuf scratch;
    EXPECT_EQ(scratch.append("abc", 3), 3);
    // append returns the total length so far, 3 + 5000. The check below reads across the seam to
    // show that the earlier bytes survived the growth.
    EXPECT_EQ(scratch.append(std::string(5000, 'x').c_str(), 5000), 5003);
    EXPECT_EQ(std::string(scratch.getData(), 4), "abcx");
}

class XmlFiles : public TempPlatformRoot {
protected:
    std::string at(const std::string& name) const { return work() + "/" + name; }

    // A document as the configuration writer builds one.
    static void build(PXML& doc) {
        // Used by several tests and matched to a stored fixture, so a change to the elements,
        // their order or their texts needs a new fixture and a new dump.
        const int root = doc.setText(-1, "DefValues", nullptr, false);
        const struct {
            const char* name;
            const char* text;
        } values[] = {
            {"InstallDir", "C:\\Program Files\\Orvik"},
            {"Quote<&>\"'", "a < b && \"c\" 'd' > e"},
            {"Größe", "12 €"},
        };
        for (const auto& value : values) {
            // The last argument must be true: these elements share the name Value, and with false
            // each pass would overwrite the first one.
            const int node = doc.setText(root, "Value", value.text, true);
            ASSERT_EQ(doc.setAttribute(node, "Name", value.name), 0);
            ASSERT_EQ(doc.setAttribute(node, "DataType", "value"), 0);
        }
        const int empty = doc.setText(root, "Value", "", true);
        ASSERT_EQ(doc.setAttribute(empty, "Name", "Empty"), 0);
        // A null value is saved as an empty one, so after loading the attribute reads Note= and no
        // longer differs from an empty string.
        ASSERT_EQ(doc.setAttribute(empty, "Note", nullptr), 0);
        doc.setText(root, "Group/Sub/Leaf", "x", false);
        // Only the last segment is created anew. Group and Sub are reused, so the two leaves
        // become siblings under one Sub.
        doc.setText(root, "Group/Sub/Leaf", "y", true);
    }
};

TEST_F(XmlFiles, ABuiltDocumentIsSavedByteForByte) {
    PXML doc;
    build(doc);
    ASSERT_EQ(doc.save(at("config.xml").c_str()), 0);
    EXPECT_EQ(readFile(at("config.xml")), readFile((kFixtures / "built_by_path.xml").string()));

    // The skip comes after the byte comparison, so that check runs even on a machine without
    // xmllint.
    if (!haveCommand("xmllint")) GTEST_SKIP() << "xmllint is not installed";
    int status = -1;
    const std::string complaints = runCommand("xmllint --noout '" + at("config.xml") + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << complaints;
    EXPECT_EQ(complaints, "");
}

TEST_F(XmlFiles, SavedDocumentsLoadAsTheyWere) {
    PXML doc;
    build(doc);
    ASSERT_EQ(doc.save(at("config.xml").c_str()), 0);
    PXML again;
    ASSERT_EQ(again.load(at("config.xml").c_str()), 0);
    EXPECT_EQ(dump(again), R"(-1:DefValues{}null 0:Value{Name=InstallDir,DataType=value}"C:\Program Files\Orvik" )"
                           R"(0:Value{Name=Quote<&>"',DataType=value}"a < b && "c" 'd' > e" )"
                           R"(0:Value{Name=Größe,DataType=value}"12 €" 0:Value{Name=Empty,Note=}"" )"
                           R"(0:Group{}null 5:Sub{}null 6:Leaf{}"x" 6:Leaf{}"y")");
}

TEST_F(XmlFiles, SaveStreamWritesPlainLineEnds) {
    PXML doc;
    build(doc);
    // Memory stands in for a file here, so the written bytes can be read back directly and
    // compared.
    PMemStream stream(64);
    ASSERT_EQ(doc.saveStream(&stream), 0);
    EXPECT_EQ(stream.getOpenCount(), 0);  // opened and closed again
    std::string expected = readFile((kFixtures / "built_by_path.xml").string());
    // save ends lines with CR LF and saveStream with LF alone, so the fixture is compared without
    // its CRs. Erasing moves the next character to position cr, so the search goes on from there.
    for (size_t cr = expected.find('\r'); cr != std::string::npos; cr = expected.find('\r', cr)) expected.erase(cr, 1);
    std::string written(static_cast<size_t>(stream.getSize()), '\0');
    int count = 0;
    ASSERT_EQ(stream.seek(0), 0);
    ASSERT_EQ(stream.read(written.data(), static_cast<int>(written.size()), &count), 0);
    EXPECT_EQ(written, expected);

    // A block too small for the document: the short write is a failure.
    PBufStream tooSmall;
    // The built document is longer than 100 bytes, so the block fills up in the middle of saving.
    ASSERT_EQ(tooSmall.allocate(100), 0);
    EXPECT_EQ(doc.saveStream(&tooSmall), 1);
}

TEST_F(XmlFiles, LongValuesAreEscapedWhole) {
    PXML doc;
    // Each '<' grows to four characters, so the 2003 characters become 8003 when escaped, once in
    // the attribute and once in the text.
    const std::string value = std::string(2000, '<') + "end";
    const int node = doc.setText(-1, "a", value.c_str(), false);
    ASSERT_EQ(doc.setAttribute(node, "v", value.c_str()), 0);
    PMemStream stream(1000);
    ASSERT_EQ(doc.saveStream(&stream), 0);
    std::string lt;
    for (int i = 0; i < 2000; ++i) lt += "&lt;";
    const std::string expected = "<a v=\"" + lt + "end\">" + lt + "end</a>\n";
    std::string written(static_cast<size_t>(stream.getSize()), '\0');
    int count = 0;
    ASSERT_EQ(stream.seek(0), 0);
    ASSERT_EQ(stream.read(written.data(), static_cast<int>(written.size()), &count), 0);
    EXPECT_EQ(written, expected);
}

// Counts what is written to it and keeps nothing.
class CountingSink : public PBufStream {
public:
    int write(const void*, int length, int* written) override {
        // Reporting the full length matters, because a short count would be taken as a failed
        // write.
        if (written != nullptr) *written = length;
        total += length;
        return 0;
    }
    int64_t total = 0;
};

TEST(XmlDepth, DeepDocumentsNeedNoDeepStack) {
    // Every unclosed tag nests, so a hostile file nests as deep as it likes.
    constexpr int kDepth = 10000;
    std::string text;
    for (int i = 0; i < kDepth; ++i) text += "<n>";
    PXML doc;
    // None of the tags is closed, so each becomes the child of the one before and the result is a
    // single chain of 10000 nodes.
    doc.parse(text.c_str());
    ASSERT_EQ(doc.getNodeCount(), kDepth);

    struct Work {
        PXML* doc;
        int saved = -1;
        int walked = -1;
        int64_t bytes = 0;
        int visited = 0;
    } work{&doc};
    // Captures nothing, so it converts to the plain function pointer that pthread_create takes;
    // its data comes in through the void pointer instead.
    auto run = [](void* argument) -> void* {
        auto& work = *static_cast<Work*>(argument);
        CountingSink sink;
        work.saved = work.doc->saveStream(&sink);
        work.bytes = sink.total;
        PList<int> list;
        work.walked = work.doc->walk(0, 0, &list);
        work.visited = list.getCount();
        return nullptr;
    };
    // A stack far smaller than one frame per level would need.
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    // 128 KiB over 10000 levels leaves about 13 bytes per level, too little for a recursive call
    // at each one. Saving and walking must therefore keep their place outside the call stack.
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 128 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    // The results are read only after the join. It makes the thread's writes visible here and
    // keeps work, a local variable, alive for as long as the thread uses it.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attributes);

    EXPECT_EQ(work.saved, 0);
    // Each level: its indent twice, "<n>", "\n", "</n>" and "\n"; the leaf has
    // one indent and no "\n" after its start tag.
    const int64_t indents = static_cast<int64_t>(kDepth) * (kDepth - 1);
    EXPECT_EQ(work.bytes, indents - (kDepth - 1) + static_cast<int64_t>(kDepth) * 9 - 1);
    EXPECT_EQ(work.walked, 0);
    EXPECT_EQ(work.visited, kDepth);
}

TEST_F(XmlFiles, SaveReportsFailures) {
    PXML doc;
    build(doc);
    // A file that can't be created gives -1, while a failure after the opening gives 1, as in the
    // two blocks below.
    EXPECT_EQ(doc.save(at("no/folder/config.xml").c_str()), -1);
    {
        // The text is buffered, so the disk-full error comes with the close.
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_EQ(doc.save(at("full.xml").c_str()), 1);
        // Without this check the test could not show that the result came from the injected error.
        EXPECT_TRUE(fault.fired());
    }
    {
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "close");
        EXPECT_EQ(doc.save(at("close.xml").c_str()), 1);
        EXPECT_TRUE(fault.fired());
    }
    // The document must come through the failed attempts unharmed and still be saved.
    EXPECT_EQ(doc.save(at("fine.xml").c_str()), 0);
}

TEST_F(XmlFiles, LoadReportsFailuresAndParsesNothing) {
    PXML doc;
    EXPECT_EQ(doc.load(at("missing.xml").c_str()), plat::kErrorFileNotFound);

    const struct {
        const char* what;
        int64_t size;
        int readResult;
        int readCount;
        int openResult;
        int result;
    } rows[] = {
        {"open fails", 10, 0, 10, 5, 1},
        {"read error", 10, 30, 0, 0, 30},
        {"short read", 10, 0, 4, 0, -3},
        {"unknown size", -1, 0, 0, 0, -1},
        {"size too large", static_cast<int64_t>(INT_MAX) - 1, 0, 0, 0, -1},
        {"fine", 10, 0, 10, 0, 0},
    };
    // One document serves the whole table, so the row that succeeds has to stay last: its node
    // would otherwise still be there when a later row expects a count of 0.
    for (const auto& row : rows) {
        ClaimingStream stream(row.size, row.readResult, row.readCount);
        stream.openResult = row.openResult;
        EXPECT_EQ(doc.loadStream(&stream), row.result) << row.what;
        // A stream that was opened is closed exactly once, even when the size or the read is bad.
        // One that failed to open must not be closed at all.
        EXPECT_EQ(stream.closes, row.openResult == 0 ? 1 : 0) << row.what;
        EXPECT_EQ(doc.getNodeCount(), row.result == 0 ? 1 : 0) << row.what;
    }
}

TEST_F(XmlFiles, LoadStreamKeepsAnOpenStreamAndClosesItAfter) {
    char text[] = "<a>t</a>";
    PBufStream stream;
    ASSERT_EQ(stream.attach(text, 8), 0);
    // The caller opens the stream first. loadStream can still read it, and afterwards the open
    // count is 0, so the caller has nothing left to close.
    ASSERT_EQ(stream.open(), 0);
    PXML doc;
    EXPECT_EQ(doc.loadStream(&stream), 0);
    EXPECT_EQ(dump(doc), R"(-1:a{}"t")");
    EXPECT_EQ(stream.getOpenCount(), 0);
}

// An outside witness: python3's expat reads a real-world document the same way.
TEST_F(XmlFiles, ReadsARealDocumentAsExpatDoes) {
    if (!haveCommand("python3")) GTEST_SKIP() << "python3 is not installed";
    // A feed with namespaces, both quote styles, entities escaped once and
    // twice, comments and instructions, mixed content, deep nesting and text
    // in many scripts. It holds no document type, CDATA section or character
    // reference: this parser reads those otherwise.
    const std::string path = (kFixtures / "release_feed.xml").string();

    PXML doc;
    ASSERT_EQ(doc.load(path.c_str()), 0);
    // Filled in a pass of its own, because a node comes before its children and the lines below
    // must know at once whether it has any.
    std::vector<bool> hasChildren(static_cast<size_t>(doc.getNodeCount()), false);
    for (int i = 0; i < doc.getNodeCount(); ++i) {
        if (doc.getNode(i)->getParent() >= 0) hasChildren[static_cast<size_t>(doc.getNode(i)->getParent())] = true;
    }
    // Tabs separate the fields and newlines the elements, so both are escaped inside a value. The
    // backslash is escaped too, or a real tab and the two characters \t would look alike.
    auto field = [](const std::string& value) {
        std::string out;
        for (char c : value) {
            switch (c) {
                case '\\':
                    out += "\\\\";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                default:
                    out += c;
            }
        }
        return out;
    };
    std::vector<std::string> ours;
    for (int i = 0; i < doc.getNodeCount(); ++i) {
        const PXMLNode* node = doc.getNode(i);
        std::string line = std::to_string(node->getParent()) + "\t" + field(node->getName());
        for (int row = 0; row < node->getAttributes()->getCount(); ++row) {
            const PXMLAttribute& attribute = node->getAttributes()->getRow(row);
            line += "\t" + field(std::string(attribute.name) + "=" + attribute.value);
        }
        if (hasChildren[static_cast<size_t>(i)]) {
            // An element with children must have a null text. Any other outcome puts a phrase in
            // the line that makes the comparison fail and says why.
            line += node->getText() == nullptr ? "\t-" : "\t(a text on an element with children)";
        } else {
            line += "\t" + field(node->getText() != nullptr ? node->getText() : "(no text)");
        }
        ours.push_back(line);
    }

    int status = -1;
    const std::string script = (kFixtures / "expat_dump.py").string();
    std::istringstream lines(runCommand("python3 '" + script + "' '" + path + "'", &status));
    ASSERT_EQ(status, 0);
    std::vector<std::string> theirs;
    for (std::string line; std::getline(lines, line);) theirs.push_back(line);

    // Guards against a script that succeeds but prints little or nothing; the loop below stops at
    // the shorter list and would then compare almost nothing.
    ASSERT_GT(theirs.size(), 250u);
    EXPECT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i) {
        // Stops at the first difference, since one missing or extra element shifts the lines after
        // it.
        ASSERT_EQ(ours[i], theirs[i]) << "element " << i;
    }
}

// An element costs its texts and a bookkeeping of a few hundred bytes, not the
// room of a table of many rows; a document of many elements is no larger.
TEST(XmlMemory, AnElementCostsAboutWhatItHolds) {
    constexpr int kElements = 4000;
    constexpr int64_t kBookkeepingBytes = 320;
    // Short, medium and long values show that the bookkeeping does not grow with the texts. At 12
    // characters the texts take 5 + 6 + 26 + 10 = 47 bytes, so the limit is 367 per element.
    for (const size_t valueLength : {size_t{12}, size_t{40}, size_t{1500}}) {
        const std::string value(valueLength, 'v');
        std::string text = "<FileSet>";
        for (int i = 0; i < kElements; ++i)
            text += "<FN Dest='" + value + "' Alias='" + value + "'>file" + std::to_string(10000 + i) + "</FN>";
        text += "</FileSet>";
        // Each text with its NUL: two names, two values and the element's own.
        const auto texts = static_cast<int64_t>(sizeof "Dest" + sizeof "Alias" + 2 * (valueLength + 1) + 10);

        // Taken after the input string is built and before the document exists, so that only the
        // document's memory counts. The document must still be alive when perItem is called.
        const testsupport::HeapGrowth growth;
        if (!growth.measurable()) GTEST_SKIP() << "the C library's heaps are not the ones in use";
        PXML doc;
        doc.parse(text.c_str());
        // The additional node is the enclosing FileSet.
        ASSERT_EQ(doc.getNodeCount(), kElements + 1);
        EXPECT_LE(growth.perItem(kElements), kBookkeepingBytes + texts) << valueLength;
    }
}

}  // namespace
}  // namespace xml_test
