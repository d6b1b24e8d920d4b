#pragma once

#include <climits>
#include <cstdint>
#include <memory>

#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/str_buf.h"

class OVMTranslator;

// The installer's markdown dialect ("OrvikMarkdown"): a text becomes a tree of
// OVMNode records in a block pass (lines grouped into paragraphs, headings,
// lists and quotes) and an inline pass (texts split into plain, bold and
// italic pieces); a translator then walks the tree.

// Line kinds and node kinds share one numbering.
enum class OVMTokenKind : uint8_t {
    NONE = 0,
    BLNK = 1,  // blank line
    DOC = 2,   // document root
    PLN = 3,   // text without a blank line inside or after it
    PAR = 4,   // text whose block includes a blank line
    BOLD = 5,
    ITAL = 6,
    UNLI = 7,  // bulleted list or line
    OLNU = 8,  // numbered list or line
    OLAL = 9,  // lettered list or line
    LI = 10,
    H1 = 11,
    H2 = 12,
    H3 = 13,
    H4 = 14,
    H5 = 15,
    H6 = 16,
    BLKQ = 17,
    CMPS = 18,  // text split into several pieces
};

// The kind's name as the dumps print it, four characters ("DOC ", " LI ");
// "????" for a value outside the numbering.
const char* OVMTokenKindName(OVMTokenKind kind);

struct OVMParseOptions {
    // A list line right after paragraph text continues the paragraph.
    static constexpr uint8_t kListsContinueParagraphs = 1;
    // "a." starts a lettered list item.
    static constexpr uint8_t kLetteredLists = 2;
    // The passes go on after an error.
    static constexpr uint8_t kKeepGoing = 4;

    uint8_t flags = kListsContinueParagraphs | kLetteredLists;
    int indentWidth = 4;   // blanks per nesting level
    char joinChar = '\n';  // put between lines joined into one text
    // When set, a parse writes its line table and trees here; not owned.
    PStrBuf* debugBuffer = nullptr;
};

// One line of the parser's copy of the text: offsets into it, where each
// line ends with a NUL. Small, as a text may be nothing but line ends.
struct OVMLine {
    static constexpr int kMaxIndentLevel = (1 << 23) - 1;  // deeper lines count as this deep

    int rawStart = 0;   // the whole line
    int textStart = 0;  // after the line's marker; the line's end for blank lines
    int indentLevel : 24;
    OVMTokenKind kind : 8;

    OVMLine() : indentLevel(0), kind(OVMTokenKind::NONE) {}
};

// A node owns its children.
struct OVMNode {
    explicit OVMNode(OVMTokenKind kind) : kind(kind) {}
    OVMNode(const CharString& text, OVMTokenKind kind) : kind(kind), text(text) {}
    ~OVMNode();
    OVMNode(const OVMNode&) = delete;
    OVMNode& operator=(const OVMNode&) = delete;

    void AddChild(OVMNode* child);
    int GetChildCount() const { return children ? children->getCount() : 0; }
    OVMNode* GetChild(int i) const { return (*children)[i]; }

    // Frees the node with all its descendants and clears the pointer.
    static void FreeTree(OVMNode*& node);

    OVMTokenKind kind;
    CharString text;
    PArray<OVMNode*>* children = nullptr;  // made with the first child
};

struct OVMParseResult {
    static constexpr uint8_t kNoText = 1;              // the text was null
    static constexpr uint8_t kEmptyText = 2;           // empty text or line range
    static constexpr uint8_t kTooLong = 4;             // more bytes than the parser can count
    static constexpr uint8_t kUnexpectedLine = 8;      // a line that cannot start a block, or a list without items
    static constexpr uint8_t kInlineUnchanged = 0x10;  // emphasis characters that did not pair up
    static constexpr unsigned kNoLine = UINT_MAX;

    // ORs the flags and keeps the smaller error line.
    void Merge(const OVMParseResult& other);
    void SetLine(unsigned line);
    // Whether a front end shows the document. Unpaired emphasis leaves its
    // text as written, which is harmless, so a document is not hidden for it.
    bool IsShowable() const { return (flags & ~kInlineUnchanged) == 0; }

    uint8_t flags = 0;
    unsigned errorLine = kNoLine;
};

// The two emphasis characters, the run length and the kind of node a run makes.
struct EmphasisRule {
    char first;
    char second;
    int runLength;
    OVMTokenKind kind;
};

class OVMParser {
public:
    explicit OVMParser(const OVMParseOptions& options = OVMParseOptions());
    ~OVMParser();
    OVMParser(const OVMParser&) = delete;
    OVMParser& operator=(const OVMParser&) = delete;

    // Builds the tree of text, replacing any earlier one; the text is only read.
    OVMParseResult Parse(const char* text);
    // Walks the tree with the translator; nothing happens before a parse.
    void Translate(OVMTranslator& translator) const;
    // Null until a parse that got a text.
    const OVMNode* GetRoot() const { return root_; }

    // One line per node: "|     " per depth, "+[", the kind's name, "]",
    // " : " and the text when there is one.
    static void DumpTree(const OVMNode* node, PStrBuf& buffer, int depth);
    // Leading white space in levels: a tab is one level, so are width blanks;
    // leftover blanks count only when they are all there is (then level 1).
    static int CountIndentLevels(const char* line, int width);

private:
    struct Piece {
        CharString text;
        OVMTokenKind kind = OVMTokenKind::NONE;
    };
    using PieceList = PArray<Piece>;

    // Copies the text one NUL-ended line after another; LF, CR LF and a lone CR
    // each end a line.
    void SplitLines(const char* text, size_t length);
    // Sets the line's kind, text and level from its raw line.
    void ClassifyLine(OVMLine& line) const;
    // The marker's length: the text of the line starts this far into it.
    int MarkerLength(const char* line, OVMTokenKind& kind) const;
    const char* RawLine(const OVMLine& line) const { return source_.get() + line.rawStart; }
    const char* LineText(const OVMLine& line) const { return source_.get() + line.textStart; }
    // The last line of the block that starts at line start, but no later
    // than limit: the lines after a range belong to its caller, and a block
    // that reached into them would have them parsed twice.
    int FindBlockEnd(int start, int limit = INT_MAX) const;
    int CountBlankLines(int first, int last) const;
    OVMParseResult ParseBlocks(OVMNode* parent, int first, int last);
    OVMParseResult ParseList(OVMNode* list, int first, int last);
    // Parses the quote's lines as the text they quote, in place.
    OVMParseResult ParseQuote(OVMNode* quote, int first, int last);
    OVMNode* MakeParagraph(int first, int last);
    CharString JoinItemLines(int first, int last, int& used);
    // level: how deep in emphasis the node's text lies.
    OVMParseResult ParseInline(OVMNode* node, int level = 0);
    void WriteLineTable(int first, int last) const;
    void WriteTree(const char* title) const;

    static OVMParseResult SplitEmphasis(const char* text, PieceList& pieces);
    // The emphasis run at text, which lies in the text that begins at start.
    // A run that opens but finds nothing to close it is text, and so is every
    // later one of the rule once noCloser is set.
    static bool MatchEmphasis(const char* start, const char* text, PieceList& pieces, PStrBuf& plain,
                              const EmphasisRule& rule, int& consumed, bool& noCloser);

    // A quote's lines are parsed with the quote's options.
    OVMParseOptions options_;
    PStrBuf workBuffer_{32768, 0};
    OVMNode* root_ = nullptr;
    // The lines during a parse, and the copy of the text they point into.
    PArray<OVMLine> lines_;
    std::unique_ptr<char[]> source_;
    // Lists and quotes around the lines being parsed; past the limit their
    // lines stay text, so hostile nesting cannot exhaust the stack.
    int nesting_ = 0;
};
