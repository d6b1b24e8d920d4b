/*
 * Turns markdown text into a tree of nodes and walks that tree for a translator. Parse copies the
 * text into classified lines; ParseBlocks groups them into paragraphs, lists, headings and quotes,
 * and is called again for what lies inside a list item or quote. ParseInline then splits the
 * nodes' texts into bold and italic pieces. FindBlockEnd settles, by kind and indentation, where a
 * block stops. The lines live only during Parse, while the tree stays for Translate until the next
 * parse replaces it. Block parsing shares workBuffer_ as scratch space, so each text is copied out
 * before the next is joined.
 */
#include "ui/markup/ovm_parser.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "ui/markup/char_classes.h"
#include "ui/markup/ovm_translator.h"
#include "platform/utf16.h"
#include "utility/text.h"

namespace {

using markup::isBlankOrTab;
using markup::isDigit;

using Kind = OVMTokenKind;

// Lists and quotes inside one another up to this depth become nodes.
constexpr int kMaxNesting = 64;
// Emphasis inside emphasis up to this depth is split; deeper, its text stays
// as written. A star may close where another opened within it, so without a
// bound a run of stars would nest the tree as deep as it is long.
constexpr int kMaxEmphasisNesting = 4;

// Indexed by the number of the token kind, so the order has to follow the enum.
const char* const kKindNames[] = {"NONE", "BLNK", "DOC ", "PLN ", "PAR ", "BOLD", "ITAL", "UNLI", "OLNU", "OLAL",
                                  " LI ", " H1 ", " H2 ", " H3 ", " H4 ", " H5 ", " H6 ", "BLKQ", "CMPS"};

// Either character may mark a span, but the one that opened it must also close it. The number is
// the length of the run: one for italic, two for bold.
const EmphasisRule kItalicRule{'*', '_', 1, Kind::ITAL};
const EmphasisRule kBoldRule{'*', '_', 2, Kind::BOLD};

const char kUnescapeSet[] = "\\*_#+-.";

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The terminator is no white space, so the loop stops at the end of the text.
const char* skipWhiteSpace(const char* text) {
    while (isWhiteSpace(*text)) ++text;
    return text;
}

bool isListKind(Kind kind) { return kind == Kind::UNLI || kind == Kind::OLNU || kind == Kind::OLAL; }

bool isHeading(Kind kind) { return kind >= Kind::H1 && kind <= Kind::H6; }

// Relies on the six heading kinds having consecutive numbers; level 1 gives H1.
Kind headingOfLevel(int level) { return static_cast<Kind>(static_cast<int>(Kind::H1) + level - 1); }

// Numbers against letters do not count as such a pair.
bool isBulletAndOrdered(Kind a, Kind b) {
    return (a == Kind::UNLI && (b == Kind::OLNU || b == Kind::OLAL)) ||
           (b == Kind::UNLI && (a == Kind::OLNU || a == Kind::OLAL));
}

// Letters and digits of every script, as the C library's Unicode tables class
// them; without those tables every character beyond ASCII counts as one. An
// accent written after its letter belongs to it.
bool isLetterOrDigit(uint32_t code) {
    if (code < 0x80) {
        const char c = static_cast<char>(code);
        return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    const bool combiningMark = (code >= 0x300 && code < 0x370) || (code >= 0x1AB0 && code < 0x1B00) ||
                               (code >= 0x1DC0 && code < 0x1E00) || (code >= 0x20D0 && code < 0x2100) ||
                               (code >= 0xFE20 && code < 0xFE30);
    if (combiningMark) return true;
    // Created at the first call and kept, as building a locale for each character would be slow.
    static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return unicode == nullptr || ::iswalnum_l(static_cast<wint_t>(code), unicode) != 0;
}

// Whether the character before the run of underscores that at is in, within
// the text that begins at start, is a letter or digit. A byte that begins no
// UTF-8 character is most likely a letter of another code page.
bool isWordBeforeUnderscores(const char* start, const char* at) {
    while (at > start && at[-1] == '_') --at;
    // The run begins the text, so no word stands before it.
    if (at == start) return false;
    // Steps back over continuation bytes, four bytes at most, to where the character should begin.
    // For an accented letter of two bytes, lead ends on the first of them and length is 2.
    const char* lead = at - 1;
    while (lead > start && at - lead < 4 && (static_cast<unsigned char>(*lead) & 0xC0) == 0x80) --lead;
    char32_t code = 0;
    const auto length = static_cast<size_t>(at - lead);
    size_t read = 0;
    // The bytes have to form exactly one character; anything else counts as a letter.
    if (!plat::decodeUtf8(std::string_view(lead, length), read, code) || read != length) return true;
    return isLetterOrDigit(code);
}

// Whether the character at at is a letter or digit; the end of the text is not.
bool isWordAt(const char* at) {
    // Four bytes are the longest UTF-8 character. Counting stops at the terminator, so nothing
    // beyond the text is read.
    size_t available = 0;
    while (available < 4 && at[available] != '\0') ++available;
    if (available == 0) return false;
    char32_t code = 0;
    size_t read = 0;
    if (!plat::decodeUtf8(std::string_view(at, available), read, code)) return true;
    return isLetterOrDigit(code);
}

// The tests the emphasis matching makes of a run of emphasis characters c,
// which starts at run and ends before end, in the text that begins at start.
// A star run opens only before a character other than a blank and closes
// only after one; an underscore run within a word is part of the word: it
// opens only without a letter or digit before it and closes only without one
// after it.
bool opensEmphasis(const char* start, const char* run, const char* end) {
    if (*end == '\0') return false;
    // In "snake_case" the underscore does not open, because of the 'e' before it, nor close,
    // because of the 'c' after it. The star in "2 * 3" has blanks on both sides and does neither.
    return *run == '_' ? !isWordBeforeUnderscores(start, run) : !isWhiteSpace(*end);
}

bool closesEmphasis(const char* start, const char* run, const char* end) {
    if (run == start) return false;
    return *run == '_' ? !isWordAt(end) : !isWhiteSpace(run[-1]);
}

// Calls visit(run, end) for each run of c that no backslash hides.
template <typename Visit>
void forEachRun(const char* text, char c, Visit visit) {
    for (const char* p = text; *p != '\0'; ++p) {
        // A backslash hides the character after it, and both are stepped over. One that ends the
        // text hides nothing; without that test the loop would run past the terminator.
        if (*p == '\\' && p[1] != '\0') {
            ++p;
            continue;
        }
        if (*p != c) continue;
        const char* run = p;
        while (p[1] == c) ++p;
        // The visitor gets the end one past the run, while p stays on its last character for the
        // loop to move on.
        visit(run, p + 1);
    }
}

// The stars that can open or close emphasis.
int countEmphasisStars(const char* text) {
    int count = 0;
    forEachRun(text, '*', [&](const char* run, const char* end) {
        // Characters are counted, not runs: "**a**" gives 4. ParseInline looks for more than one,
        // as a lone star can pair with nothing.
        if (opensEmphasis(text, run, end) || closesEmphasis(text, run, end)) count += static_cast<int>(end - run);
    });
    return count;
}

// The underscores that can pair: those of a run that can open with one that
// can close after it, and of a run that can close with one that can open
// before it. An underscore beside a word on one side only, as in
// "<NAME>_FLAGS", opens nothing that could ever close.
int countEmphasisUnderscores(const char* text) {
    // The first pass finds the earliest run that can open and the last that can close; the second
    // counts the runs with a partner on the proper side. In "_a_" the run at 0 opens and the run
    // at 2 closes, which gives 2.
    const char* firstOpening = nullptr;
    const char* lastClosing = nullptr;
    forEachRun(text, '_', [&](const char* run, const char* end) {
        if (!firstOpening && opensEmphasis(text, run, end)) firstOpening = run;
        if (closesEmphasis(text, run, end)) lastClosing = run;
    });
    int count = 0;
    forEachRun(text, '_', [&](const char* run, const char* end) {
        const bool opens = opensEmphasis(text, run, end) && lastClosing && run < lastClosing;
        const bool closes = closesEmphasis(text, run, end) && firstOpening && run > firstOpening;
        if (opens || closes) count += static_cast<int>(end - run);
    });
    return count;
}

// Whether text starts with n characters c that are not followed by another c.
bool isExactRun(const char* text, char c, int n) {
    // Nothing before text is looked at, so the last star of a longer run passes as a run of one:
    // of the two positions in "**", the first fails for n = 1 and the second passes. A terminator
    // within the n characters ends the test.
    for (int i = 0; i < n; ++i) {
        if (text[i] != c) return false;
    }
    return text[n] != c;
}

}  // namespace

const char* OVMTokenKindName(OVMTokenKind kind) {
    // As an unsigned number a negative kind is too large as well, so one comparison covers both
    // ends.
    const auto index = static_cast<unsigned>(kind);
    return index < sizeof(kKindNames) / sizeof(kKindNames[0]) ? kKindNames[index] : "????";
}

// --- nodes and results -------------------------------------------------------------

OVMNode::~OVMNode() {
    // A node owns its children, so deleting the root frees the whole tree.
    if (!children) return;
    for (OVMNode*& child : *children) FreeTree(child);
    delete children;
}

void OVMNode::AddChild(OVMNode* child) {
    // Doubles as it grows: a paragraph may hold many thousands of pieces.
    if (!children) children = new PArray<OVMNode*>();
    children->append(child);
}

// Takes the pointer by reference and sets it to null, so that the owner cannot free the node
// again. A null node is fine.
void OVMNode::FreeTree(OVMNode*& node) {
    delete node;
    node = nullptr;
}

// Flags add up, and of the error lines the lowest is kept, so the result names the earliest place
// of trouble.
void OVMParseResult::Merge(const OVMParseResult& other) {
    flags |= other.flags;
    SetLine(other.errorLine);
}

void OVMParseResult::SetLine(unsigned line) {
    if (line < errorLine) errorLine = line;
}

// --- parser ------------------------------------------------------------------------

OVMParser::OVMParser(const OVMParseOptions& options) : options_(options) {}

OVMParser::~OVMParser() { OVMNode::FreeTree(root_); }

OVMParseResult OVMParser::Parse(const char* text) {
    OVMParseResult result;
    // The early returns for missing, empty and overlong text come before anything is changed, so
    // the tree of an earlier parse remains and Translate would still walk it.
    if (!text) {
        result.flags |= OVMParseResult::kNoText;
        return result;
    }
    const size_t length = std::strlen(text);
    if (length == 0) {
        result.flags |= OVMParseResult::kEmptyText;
        return result;
    }

    // Lines are counted in ints, and so are the offsets into the copy.
    if (length >= static_cast<size_t>(INT_MAX)) {
        result.flags |= OVMParseResult::kTooLong;
        return result;
    }
    SplitLines(text, length);
    if (options_.debugBuffer) WriteLineTable(0, lines_.getCount() - 1);

    workBuffer_.release();
    // Translate reads this size back as its hint, so it has to stay set after the parse.
    workBuffer_.setBlockSize(static_cast<int64_t>(length) + 1);
    OVMNode::FreeTree(root_);
    root_ = new OVMNode(Kind::DOC);

    // The last line is given as one past the end here; the loops that take it also stop at the
    // number of lines.
    result = ParseBlocks(root_, 0, lines_.getCount());
    if (options_.debugBuffer) WriteTree("\n\n============ Topology Tree: ============\n\n");

    const bool keepGoing = options_.flags & OVMParseOptions::kKeepGoing;
    // After an error in the blocks the inline pass is left out, unless the options say to keep
    // going.
    if (result.flags == 0 || keepGoing) result.Merge(ParseInline(root_));
    if (options_.debugBuffer) WriteTree("\n\n============ Finalized Tree: ============\n\n");
    // The lines are offsets into source_, so the two go together. The nodes carry their own texts.
    lines_.clear();
    source_.reset();
    return result;
}

void OVMParser::WriteLineTable(int first, int last) const {
    PStrBuf& out = *options_.debugBuffer;
    for (int i = first; i <= last; ++i) {
        const OVMLine& line = lines_[i];
        // The number in brackets is the last line of the block that would begin at this line. The
        // callers make sure that there is a debug buffer.
        char head[64];
        KUtils::formatText(head, sizeof(head), "%4d : [%s] (%4d)", i, OVMTokenKindName(line.kind),
                           FindBlockEnd(i, last));
        out.append(head);
        if (*LineText(line) != '\0') out.appendChar(' ').append(LineText(line));
        out.appendChar('\n');
    }
}

void OVMParser::WriteTree(const char* title) const {
    PStrBuf& out = *options_.debugBuffer;
    out.append(title);
    DumpTree(root_, out, 0);
    out.append("\n\n");
}

void OVMParser::SplitLines(const char* text, size_t length) {
    // A line ends at LF, at CR LF and at a lone CR, as classic Mac texts end theirs.
    const auto endsLine = [&](size_t i) {
        return text[i] == '\n' || (text[i] == '\r' && (i + 1 == length || text[i + 1] != '\n'));
    };
    // Both passes use the same test for a line end, so the count made here is exactly the number
    // of entries filled below.
    int lineCount = 1;
    for (size_t i = 0; i < length; ++i) {
        if (endsLine(i)) ++lineCount;
    }
    source_ = std::make_unique<char[]>(length + 1);
    char* out = source_.get();
    int used = 0;
    lines_.clear();
    lines_.resize(lineCount, true);
    int count = 0;
    lines_[count++].rawStart = 0;
    // Line ends become terminators and the CR of a CR LF is dropped. "a\r\nb\n" gives three lines
    // that start at offsets 0, 2 and 4; the last is empty, as it is for any text that ends with a
    // line end.
    for (size_t i = 0; i < length; ++i) {
        if (endsLine(i)) {
            out[used++] = '\0';
            lines_[count++].rawStart = used;
        } else if (text[i] != '\r') {
            out[used++] = text[i];
        }
    }
    out[used] = '\0';
    for (OVMLine& line : lines_) ClassifyLine(line);
}

void OVMParser::ClassifyLine(OVMLine& line) const {
    // rawStart keeps the line with its blanks and marker, textStart skips both: in "  - one" the
    // text starts 4 past the raw line. MakeParagraph needs the raw form to put a marker back into
    // the text.
    const char* raw = RawLine(line);
    const char* start = skipWhiteSpace(raw);
    Kind kind = Kind::BLNK;
    if (*start != '\0') start += MarkerLength(start, kind);
    line.kind = kind;
    line.textStart = line.rawStart + static_cast<int>(start - raw);
    const int levels = kind == Kind::BLNK ? 0 : CountIndentLevels(raw, options_.indentWidth);
    line.indentLevel = std::min(levels, OVMLine::kMaxIndentLevel);
}

// Returns how many characters the marker and the blanks after it take up, or 0 for a plain line.
// "12. x" gives 4 and a numbered item, while "12.x" stays plain.
int OVMParser::MarkerLength(const char* line, OVMTokenKind& kind) const {
    const char c = line[0];
    kind = Kind::PLN;
    if ((options_.flags & OVMParseOptions::kLetteredLists) && c >= 'a' && c <= 'z' && line[1] == '.' &&
        (line[2] == '\0' || isBlankOrTab(line[2]))) {
        kind = Kind::OLAL;
        return static_cast<int>(skipWhiteSpace(line + 2) - line);
    }
    if (c == '#') {
        // At most six signs count, so a seventh stays in the heading's text. No blank is needed
        // after them: "## Two" and "##Two" are both level 2.
        int more = 0;
        while (more < 5 && line[1 + more] == '#') ++more;
        kind = headingOfLevel(1 + more);
        return static_cast<int>(skipWhiteSpace(line + 1 + more) - line);
    }
    // Without the blank the character belongs to the text, as in "*word*" or "-5".
    if ((c == '*' || c == '+' || c == '-') && isBlankOrTab(line[1])) {
        kind = Kind::UNLI;
        return static_cast<int>(skipWhiteSpace(line + 1) - line);
    }
    if (isDigit(c)) {
        int dot = 1;
        while (isDigit(line[dot])) ++dot;
        if (line[dot] != '.' || !isBlankOrTab(line[dot + 1])) return 0;
        kind = Kind::OLNU;
        return static_cast<int>(skipWhiteSpace(line + dot + 1) - line);
    }
    if (c == '>') {
        // The character right after the '>' is dropped, whatever it is.
        kind = Kind::BLKQ;
        return line[1] == '\0' ? 1 : 2;
    }
    return 0;
}

// A tab is one level and drops the blanks counted before it; width blanks are one level too.
// Blanks left over count only when no level was reached: at a width of 4, two blanks give 1, six
// give 1 and eight give 2.
int OVMParser::CountIndentLevels(const char* line, int width) {
    if (!line) return 0;
    int levels = 0;
    int blanks = 0;
    for (const char* p = line; isWhiteSpace(*p); ++p) {
        if (*p == '\t') {
            ++levels;
            blanks = 0;
        } else if (*p == ' ' && ++blanks >= width) {
            ++levels;
            blanks = 0;
        }
    }
    return levels == 0 && blanks > 0 ? 1 : levels;
}

int OVMParser::FindBlockEnd(int start, int limit) const {
    enum class State { Item, Blank, Deeper, Lazy, End };

    const int count = lines_.getCount();
    const Kind K = lines_[start].kind;
    const int I = lines_[start].indentLevel;
    // Blank lines and headings are blocks of one line, whatever follows.
    if (K == Kind::BLNK || isHeading(K) || start + 1 >= count) return start;

    const bool listsContinue = options_.flags & OVMParseOptions::kListsContinueParagraphs;
    bool blankSeen = false;
    State state = State::Item;
    for (int j = start + 1; j < count; ++j) {
        if (j > limit) return limit;
        const Kind k = lines_[j].kind;
        const int i = lines_[j].indentLevel;
        // A combination that no branch below names ends the block.
        State next = State::End;
        if (k == Kind::BLNK) {
            next = State::Blank;
        } else if (state == State::Item) {
            if (k == Kind::PLN) {
                next = State::Lazy;
            } else if (i < I) {
                next = State::End;
            } else if (K == Kind::PLN && (k == Kind::BLKQ || (isListKind(k) && !listsContinue))) {
                // A quote cuts a plain paragraph short, and so does a list, unless the options let
                // lists continue paragraphs.
                next = State::End;
            } else {
                next = i > I ? State::Deeper : State::Item;
            }
        } else if (state == State::Blank) {
            // After a blank, only a deeper line or a further item of the same kind carries on. A
            // plain paragraph therefore ends at the blank unless the next line is indented deeper.
            if (i > I) {
                next = State::Deeper;
            } else if (i == I && k == K && K != Kind::PLN) {
                next = State::Item;
            }
        } else if (state == State::Deeper) {
            // Even at the block's own level a line of any kind stays in; ParseList later tells the
            // items apart by level and kind.
            if (i >= I) {
                next = State::Deeper;
            } else if (k == Kind::PLN) {
                next = State::Lazy;
            }
        } else {  // Lazy
            if (k == Kind::PLN) {
                next = State::Lazy;
            } else if (K == Kind::PLN && k == Kind::BLKQ) {
                next = State::End;
            } else if (i > I) {
                next = State::Deeper;
            } else if (i == I && k == K) {
                next = State::Item;
            } else if (i == I && !blankSeen && isBulletAndOrdered(k, K)) {
                // Bullets and ordered markers may mix in one list until the first blank line.
                // ParseList picks items by the same rule, and the two have to agree.
                next = State::Item;
            } else if (i == I && K == Kind::PLN && listsContinue && !blankSeen && isListKind(k)) {
                next = State::Lazy;
            }
        }
        if (next == State::End) return j - 1;
        if (next == State::Blank) blankSeen = true;
        state = next;
    }
    // A block that runs to the end of the text leaves out the final blank line: "one", "two",
    // blank returns 1.
    return state == State::Blank ? count - 2 : count - 1;
}

int OVMParser::CountBlankLines(int first, int last) const {
    int blanks = 0;
    for (int j = first; j <= last && j < lines_.getCount(); ++j) {
        if (lines_[j].kind == Kind::BLNK) ++blanks;
    }
    return blanks;
}

// Adds one node to parent for each block from first to last, both included. A range that is empty
// from the start is reported as an error.
OVMParseResult OVMParser::ParseBlocks(OVMNode* parent, int first, int last) {
    OVMParseResult result;
    if (last < first) {
        result.flags |= OVMParseResult::kEmptyText;
        result.SetLine(static_cast<unsigned>(first));
        return result;
    }
    const bool keepGoing = options_.flags & OVMParseOptions::kKeepGoing;
    int r = first;
    while (r <= last && r < lines_.getCount()) {
        const Kind kind = lines_[r].kind;
        if (kind == Kind::BLNK) {
            ++r;
            continue;
        }
        const bool container = isListKind(kind) || kind == Kind::BLKQ;
        std::unique_ptr<OVMNode> node;
        int end = r;
        // Past the nesting limit a list or quote becomes a paragraph with its markers kept as
        // text, which bounds the recursion.
        if (kind == Kind::PLN || (container && nesting_ >= kMaxNesting)) {
            end = FindBlockEnd(r, last);
            node.reset(MakeParagraph(r, end));
        } else if (isListKind(kind)) {
            end = FindBlockEnd(r, last);
            node = std::make_unique<OVMNode>(kind);
            result.Merge(ParseList(node.get(), r, end));
        } else if (isHeading(kind)) {
            node = std::make_unique<OVMNode>(LineText(lines_[r]), kind);
        } else if (kind == Kind::BLKQ) {
            end = FindBlockEnd(r, last);
            node = std::make_unique<OVMNode>(Kind::BLKQ);
            result.Merge(ParseQuote(node.get(), r, end));
        } else {
            // With kKeepGoing this line is skipped, as end still equals r.
            result.flags |= OVMParseResult::kUnexpectedLine;
            result.SetLine(static_cast<unsigned>(r));
        }
        if (node) parent->AddChild(node.release());
        // The block that raised the error is already in the tree at this point; only the ones
        // after it are left out.
        if (result.flags != 0 && !keepGoing) break;
        r = end + 1;
    }
    return result;
}

OVMNode* OVMParser::MakeParagraph(int first, int last) {
    // The first line may be a list or quote line kept as text: it then starts at its marker.
    const OVMLine& head = lines_[first];
    // Joins the lines into one text and leaves out the empty ones. A list line that continues a
    // paragraph goes in raw, marker included.
    workBuffer_.clear();
    workBuffer_.append(head.kind == Kind::PLN ? LineText(head) : skipWhiteSpace(RawLine(head)));
    for (int j = first + 1; j <= last; ++j) {
        const OVMLine& line = lines_[j];
        if (*LineText(line) == '\0') continue;
        workBuffer_.appendChar(options_.joinChar);
        workBuffer_.append(line.kind == Kind::PLN ? LineText(line) : RawLine(line));
    }
    CharString text;
    workBuffer_.toCharString(text);
    // A blank line within the range makes it a paragraph. "one", blank, "two" gives a PAR for
    // "one", as FindBlockEnd counts the blank to it, but a PLN for "two", which nothing follows.
    return new OVMNode(text, CountBlankLines(first, last) > 0 ? Kind::PAR : Kind::PLN);
}

OVMParseResult OVMParser::ParseList(OVMNode* list, int first, int last) {
    OVMParseResult result;
    const int level = lines_[first].indentLevel;
    const Kind listKind = list->kind;

    PArray<int> items;
    bool blankPassed = false;
    for (int j = first; j <= last && j < lines_.getCount(); ++j) {
        const OVMLine& line = lines_[j];
        // Items stand at the level of the list's first line. Other list kinds count as items only
        // until the first blank line; deeper lines belong to the item above them.
        if (line.indentLevel == level && (line.kind == listKind || (!blankPassed && isListKind(line.kind)))) {
            items.append(j);
        }
        if (line.kind == Kind::BLNK) blankPassed = true;
    }
    if (items.getCount() == 0) {
        result.flags |= OVMParseResult::kUnexpectedLine;
        result.SetLine(static_cast<unsigned>(first));
        return result;
    }
    // A list with at least as many blank lines as items is set loosely, in paragraphs: two items
    // with a single blank between them stay plain, two blanks make them PAR.
    const Kind itemKind = CountBlankLines(first, last) >= items.getCount() ? Kind::PAR : Kind::PLN;
    const bool keepGoing = options_.flags & OVMParseOptions::kKeepGoing;

    for (int n = 0; n < items.getCount(); ++n) {
        const int itemLine = items[n];
        const int itemEnd = n + 1 < items.getCount() ? items[n + 1] - 1 : last;
        int used = 0;
        const CharString text = JoinItemLines(itemLine, itemEnd, used);
        auto item = std::make_unique<OVMNode>(Kind::LI);
        item->AddChild(new OVMNode(text, itemKind));
        if (itemLine + used <= itemEnd) {
            ++nesting_;
            result.Merge(ParseBlocks(item.get(), itemLine + used, itemEnd));
            --nesting_;
        }
        // After an error without kKeepGoing the item is not added, and its unique_ptr frees it
        // with its children.
        if (result.flags == 0 || keepGoing) list->AddChild(item.release());
    }
    return result;
}

CharString OVMParser::JoinItemLines(int first, int last, int& used) {
    // Takes the item's own line and the plain lines directly after it; a blank line or any marker
    // stops it. used counts the lines taken and is at least 1.
    workBuffer_.clear();
    workBuffer_.append(LineText(lines_[first]));
    used = 1;
    for (int j = first + 1; j <= last && j < lines_.getCount() && lines_[j].kind == Kind::PLN; ++j) {
        workBuffer_.appendChar(options_.joinChar);
        workBuffer_.append(LineText(lines_[j]));
        ++used;
    }
    CharString text;
    workBuffer_.toCharString(text);
    return text;
}

OVMParseResult OVMParser::ParseQuote(OVMNode* quote, int first, int last) {
    // The block's lines become what they quote. No later block reads them, and
    // rewriting them costs no memory, where a copy for each level would cost
    // the depth of the quotes.
    const OVMParseOptions outerOptions = options_;
    options_.flags &= static_cast<uint8_t>(~OVMParseOptions::kListsContinueParagraphs);
    options_.indentWidth = 2;
    const int end = std::min(last, lines_.getCount() - 1);
    for (int j = first; j <= end; ++j) {
        // The raw line now begins after the marker, and classifying it again finds the next layer:
        // "> > x" is read as "> x", still a quote line, which the inner ParseBlocks hands to
        // ParseQuote once more.
        lines_[j].rawStart = lines_[j].textStart;
        ClassifyLine(lines_[j]);
    }
    if (options_.debugBuffer) WriteLineTable(first, end);

    // The blocks gather in a local node and move to the quote by a swap. After an error without
    // kKeepGoing they stay in body, whose destructor frees them.
    OVMNode body(Kind::BLKQ);
    ++nesting_;
    const OVMParseResult result = ParseBlocks(&body, first, end);
    --nesting_;
    options_ = outerOptions;
    if (result.flags == 0 || (options_.flags & OVMParseOptions::kKeepGoing)) std::swap(quote->children, body.children);
    return result;
}

// --- inline pass -------------------------------------------------------------------

OVMParseResult OVMParser::ParseInline(OVMNode* node, int level) {
    // Splits the node's own text, then goes on to the children, those just made included; that is
    // how emphasis within emphasis is found. In a PLN node, "a **b** c" becomes a CMPS with the
    // pieces "a ", "b" in bold and " c".
    OVMParseResult result;
    const char* text = node->text.c_str();
    // The children made here lie one level deeper in emphasis.
    int childLevel = level;
    if (text && *text != '\0') {
        // Text that no emphasis splits is shown as it reads, its escapes taken.
        bool plainText = true;
        // Fewer than two characters that could pair means there is nothing to split, which spares
        // most of the work for ordinary text.
        if (level < kMaxEmphasisNesting && (countEmphasisStars(text) > 1 || countEmphasisUnderscores(text) > 1)) {
            childLevel = level + 1;
            plainText = false;
            PieceList pieces;
            const OVMParseResult split = SplitEmphasis(text, pieces);
            const bool keepGoing = options_.flags & OVMParseOptions::kKeepGoing;
            // A split that failed leaves the text whole, and it is then treated like text without
            // emphasis.
            if ((split.flags != 0 && !keepGoing) || pieces.getCount() == 0) {
                result.flags |= OVMParseResult::kInlineUnchanged;
                plainText = true;
            } else if (pieces.getCount() == 1) {
                const Piece& piece = pieces[0];
                // One piece equal to the whole text means that no span was found, as when an
                // opener has no closer.
                if (piece.text.equals(text) || !std::strstr(text, piece.text.c_str())) {
                    result.flags |= OVMParseResult::kInlineUnchanged;
                    plainText = true;
                } else if (node->kind == Kind::PLN) {
                    // The span covers the whole text, so a plain node simply takes on its kind:
                    // "*x*" becomes an ITAL node with the text "x". Other kinds must stay what
                    // they are and get a child instead.
                    node->kind = piece.kind;
                    node->text = piece.text;
                } else {
                    node->AddChild(new OVMNode(piece.text, piece.kind));
                    node->text.release();
                }
            } else {
                for (const Piece& piece : pieces) node->AddChild(new OVMNode(piece.text, piece.kind));
                // The text now lives in the children; left here as well, it would be written
                // twice.
                node->text.release();
                if (node->kind == Kind::PLN) node->kind = Kind::CMPS;
            }
        }
        // Where the node gave up its text, text may no longer be valid; plainText is false then,
        // so it is not read.
        if (plainText && std::strchr(text, '\\')) KUtils::unescape(node->text.getBuffer(), '\\', kUnescapeSet);
    }
    for (int i = 0; i < node->GetChildCount(); ++i) result.Merge(ParseInline(node->GetChild(i), childLevel));
    return result;
}

OVMParseResult OVMParser::SplitEmphasis(const char* text, PieceList& pieces) {
    OVMParseResult result;
    if (!text) {
        result.flags |= OVMParseResult::kNoText;
        return result;
    }
    // plain collects the characters outside any span. MatchEmphasis moves them into a piece of
    // their own before it adds a span, which keeps the pieces in the order of the text.
    pieces.clear();
    PStrBuf plain(256, 2.0f);
    // By character and run length: closers never depend on their opener, so
    // where one opener finds none, no later one does.
    bool noCloser[2][2] = {};
    const char* p = text;
    while (*p != '\0') {
        if (*p == '\\' && p[1] != '\0') {
            // The backslash stays in the piece, since ParseInline takes escapes out later.
            // Dropping it here would let the hidden character act as emphasis in the next round.
            plain.appendChars(p, 2);
            p += 2;
            continue;
        }
        int consumed = 0;
        const bool underscore = *p == '_';
        // Each rule wants a run of exactly its length, so the italic rule turns down "**" and the
        // bold rule gets its turn.
        if (MatchEmphasis(text, p, pieces, plain, kItalicRule, consumed, noCloser[underscore][0]) ||
            MatchEmphasis(text, p, pieces, plain, kBoldRule, consumed, noCloser[underscore][1])) {
            p += consumed;
            if (*p == '\0') break;
            // The character after a span is taken as it is, unexamined.
            plain.appendChar(*p++);
            continue;
        }
        plain.appendChar(*p++);
    }
    // Whatever follows the last span, or the whole text if there was none, becomes the final
    // piece.
    if (plain.getLength() > 0) {
        Piece* piece = pieces.appendSlot();
        plain.toCharString(piece->text);
        piece->kind = Kind::PLN;
    }
    return result;
}

bool OVMParser::MatchEmphasis(const char* start, const char* text, PieceList& pieces, PStrBuf& plain,
                              const EmphasisRule& rule, int& consumed, bool& noCloser) {
    // Returns false, with nothing changed, when no span can open here. True means that consumed
    // characters are dealt with: either a whole span went into pieces, or an opener without a
    // closer went into plain as ordinary text.
    const char c = text[0];
    const int n = rule.runLength;
    if (c != rule.first && c != rule.second) return false;
    for (int i = 1; i < n; ++i) {
        if (text[i] != c) return false;
    }
    if (text[n] == c || !opensEmphasis(start, text, text + n)) return false;

    const char* inner = text + n;
    const char* p = inner;
    bool closed = false;
    while (!noCloser && *p != '\0') {
        // Moves on before testing, so a span holds at least one character, and passes an escaped
        // character together with its backslash. With noCloser set the search is skipped;
        // otherwise many unmatched openers would each scan the rest of the text.
        p += (*p == '\\' && p[1] != '\0') ? 2 : 1;
        if (isExactRun(p, c, n) && closesEmphasis(start, p, p + n)) {
            closed = true;
            break;
        }
    }
    if (!closed) {
        noCloser = true;
        plain.appendChars(text, n);
        consumed = n;
        return true;
    }
    if (plain.getLength() > 0) {
        Piece* piece = pieces.appendSlot();
        plain.toCharString(piece->text);
        piece->kind = Kind::PLN;
        plain.clear();
    }
    Piece* piece = pieces.appendSlot();
    piece->text = CharString::fromChars(inner, static_cast<int>(p - inner));
    piece->kind = rule.kind;
    // Counts both markers: for "*ab* c" the closer is 3 past the opener and consumed is 4.
    consumed = static_cast<int>(p - text) + n;
    return true;
}

// --- dump and walk -----------------------------------------------------------------

void OVMParser::DumpTree(const OVMNode* node, PStrBuf& buffer, int depth) {
    if (!node) return;
    for (int i = 0; i < depth; ++i) buffer.append("|     ");
    buffer.append("+[").append(OVMTokenKindName(node->kind)).appendChar(']');
    if (!node->text.isEmpty()) buffer.append(" : ").appendString(node->text);
    buffer.appendChar('\n');
    for (int i = 0; i < node->GetChildCount(); ++i) DumpTree(node->GetChild(i), buffer, depth + 1);
}

namespace {

void visit(const OVMNode* node, OVMTranslator& translator) {
    const Kind kind = node->kind;
    // The kinds' numbers serve directly: H1 is 11 and gives level 1. For other kinds the value
    // means nothing and is not used.
    const int level = static_cast<int>(kind) - 10;
    // UNLI, OLNU and OLAL become 0, 1 and 2, the list kinds that the translators know.
    const int listKind = static_cast<int>(kind) - static_cast<int>(Kind::UNLI);
    switch (kind) {
        case Kind::DOC:
            translator.BeginDocument();
            break;
        case Kind::PAR:
            translator.BeginParagraph();
            break;
        case Kind::BOLD:
            translator.BeginBold();
            break;
        case Kind::ITAL:
            translator.BeginItalic();
            break;
        case Kind::UNLI:
        case Kind::OLNU:
        case Kind::OLAL:
            translator.BeginList(listKind);
            break;
        case Kind::LI:
            translator.BeginItem();
            break;
        case Kind::BLKQ:
            translator.BeginQuote();
            break;
        case Kind::CMPS:
            translator.BeginComposite();
            break;
        default:
            if (isHeading(kind)) translator.BeginHeading(level);
            break;
    }
    // A node's own text comes before its children. Plain nodes make no begin or end call, so this
    // text is all they write.
    if (!node->text.isEmpty()) translator.Text(node->text.c_str());
    for (int i = 0; i < node->GetChildCount(); ++i) visit(node->GetChild(i), translator);
    // Has to name the same kinds as the switch above, or a translator would see a begin without
    // its end.
    switch (kind) {
        case Kind::DOC:
            translator.EndDocument();
            break;
        case Kind::PAR:
            translator.EndParagraph();
            break;
        case Kind::BOLD:
            translator.EndBold();
            break;
        case Kind::ITAL:
            translator.EndItalic();
            break;
        case Kind::UNLI:
        case Kind::OLNU:
        case Kind::OLAL:
            translator.EndList(listKind);
            break;
        case Kind::LI:
            translator.EndItem();
            break;
        case Kind::BLKQ:
            translator.EndQuote();
            break;
        case Kind::CMPS:
            translator.EndComposite();
            break;
        default:
            if (isHeading(kind)) translator.EndHeading(level);
            break;
    }
}

}  // namespace

void OVMParser::Translate(OVMTranslator& translator) const {
    // Without a tree, before any parse got as far as making one, the translator gets no calls at
    // all.
    if (!root_) return;
    const int64_t hint = workBuffer_.getBlockSize();
    // The block size was set to the text's length plus one, so 100 characters hint 101. It is held
    // in 64 bits and cut to what an int can carry.
    translator.SizeHint(hint > INT_MAX ? INT_MAX : static_cast<int>(hint));
    visit(root_, translator);
}
