#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "utility/array.h"
#include "utility/list.h"

class PStream;

// An XML document held as one flat array of element records in document
// order; each record knows its parent by index (-1 for a top-level element)
// and a parent always comes before its children. The parser reads a tolerant
// subset of XML and never reports a syntax error:
// - everything before the first '<' is ignored, and so is everything after
//   the first top-level element closes;
// - "<?...?>" is skipped and "<!--...-->" too (a comment ends only at "-->"
//   after two dashes of its own, so "--->" does not end one); any other
//   "<!..." (a document type, a CDATA section) is an element named "!...";
// - a tag runs to the first '>'; a closing tag closes the open element
//   whatever its name, and one before any element ends the parse;
// - only an element without child elements gets a text: the character data
//   before its end tag and after the last comment or "<?...?>" in it, cut of
//   blanks, tabs, CR and LF, with the five entities of the escape table
//   decoded (no others). A self-closed element gets "", an element that
//   never closes none;
// - an attribute's name runs to blank, tab, CR, LF or '='; its value is what
//   stands between the next quote (either kind) and the same quote again, so
//   a value without quotes takes the next quoted one. A name without a value
//   drops the rest of the tag.
// Element names and paths are compared with case, attribute names without
// regard to ASCII case. Node indices stay valid for the life of a document;
// node pointers do not survive the next added node.

namespace KUtils {

// Copies inLength chars of in, decoding "&amp;", "&lt;", "&apos;", "&quot;"
// and "&gt;" (an '&' that starts none of them stays), into a buffer of
// outSize bytes: at most outSize - 1 chars and a NUL. Returns the length
// written; nothing for outSize <= 0.
int xmlUnescape(char* out, int outSize, const char* in, int inLength);
// Writes count chars of in with '&', '<', '\'', '"' and '>' replaced by their
// entities, each entity whole or not at all, into a buffer of outSize bytes,
// and a NUL. Returns the length written; nothing for outSize <= 0.
int xmlEscape(char* out, int outSize, const char* in, int count);

}  // namespace KUtils

// Texts of one attribute table, kept in shared blocks that grow with the
// table, from one that holds the first texts to 256 bytes, so that an element
// of a few attributes costs about what they hold; a text too long for a block
// gets one of its own. Nothing is freed before the pool, and nothing moves.
class PXMLStringPool {
public:
    PXMLStringPool() = default;
    PXMLStringPool(const PXMLStringPool&) = delete;
    PXMLStringPool& operator=(const PXMLStringPool&) = delete;

    // Makes the next bytes stored go into one block that holds them exactly.
    void reserve(int bytes);
    // A copy of n chars of text and a NUL; null for a null text.
    char* store(const char* text, int n);
    char* store(const char* text);

private:
    char* allocate(int need);

    // The block being filled, the last one; 0 while there is none.
    int capacity_ = 0;
    int used_ = 0;
    PArray<std::unique_ptr<char[]>> blocks_;
};

// One attribute; its texts live in the pool of the table that holds it.
struct PXMLAttribute {
    char* name = nullptr;
    char* value = nullptr;  // may be null
    PXMLStringPool* pool = nullptr;

    // Forgets both texts; the pool keeps their bytes.
    void clear() { name = value = nullptr; }
};

// The attributes of one element in the order they were added; a name may
// occur more than once, and lookups take the last.
class PXMLAttributes {
public:
    PXMLAttributes() = default;
    // Copies every row into a pool of its own.
    PXMLAttributes(const PXMLAttributes& other);
    PXMLAttributes& operator=(const PXMLAttributes&) = delete;

    // Makes room for rows more rows whose texts take textBytes with their
    // NULs, so that a table filled at once holds no more than it needs.
    void reserve(int rows, int textBytes);
    void add(const char* name, const char* value);
    void add(const char* name, int nameLength, const char* value, int valueLength);
    // The value of the last row of that name, names compared without regard
    // to ASCII case; null when there is none (or its value is null).
    const char* find(const char* name) const;
    // Gives the last row of that name a copy of value (null stores null), or
    // appends a row.
    void set(const char* name, const char* value);

    int getCount() const { return rows_.getCount(); }
    const PXMLAttribute& getRow(int i) const { return rows_[i]; }

private:
    int findRow(const char* name) const;

    // Grows by doubling from the first row, as most elements have a few.
    PArray<PXMLAttribute> rows_;
    PXMLStringPool pool_;
};

// One element. Copies are deep: name, text and the whole attribute table.
class PXMLNode {
public:
    PXMLNode() = default;
    PXMLNode(const PXMLNode& other);
    PXMLNode& operator=(const PXMLNode& other);
    PXMLNode(PXMLNode&&) noexcept = default;
    PXMLNode& operator=(PXMLNode&&) noexcept = default;
    ~PXMLNode() = default;

    const char* getName() const { return name_.get(); }
    // Null when the element has none.
    const char* getText() const { return text_.get(); }
    int getIndex() const { return index_; }
    // -1 for a top-level element.
    int getParent() const { return parent_; }
    // The length the parser or PXML::setText recorded for the text.
    int getTextLength() const { return textLength_; }
    // Every node that the parser or PXML::setText made has a table.
    PXMLAttributes* getAttributes() { return attributes_.get(); }
    const PXMLAttributes* getAttributes() const { return attributes_.get(); }

    void setName(const char* text);
    // Null stores none; the recorded length stays.
    void setText(const char* text);
    // Replaces the table with a copy of table.
    void setAttributes(const PXMLAttributes& table);

private:
    friend class PXML;

    std::unique_ptr<PXMLAttributes> attributes_;
    std::unique_ptr<char[]> text_;
    std::unique_ptr<char[]> name_;
    int index_ = 0;
    int parent_ = -1;
    int textLength_ = 0;
};

// Scratch text of the parser: bytes without a terminator.
class PDynBuf {
public:
    PDynBuf() = default;
    PDynBuf(const PDynBuf&) = delete;
    PDynBuf& operator=(const PDynBuf&) = delete;
    virtual ~PDynBuf() = default;

    // Appends n bytes, growing by n + 2048 when full; returns the new length.
    int append(const char* data, int n);
    void clear() { length_ = 0; }
    const char* getData() const { return data_.get(); }
    int getLength() const { return length_; }

private:
    std::unique_ptr<char[]> data_;
    int capacity_ = 0;
    int length_ = 0;
};

class PXML {
public:
    PXML() = default;
    PXML(const PXML&) = delete;
    PXML& operator=(const PXML&) = delete;
    virtual ~PXML() = default;

    // Appends the elements of the text (see above); always 0.
    int parse(const char* text);
    // Reads a file: the Win32 error when it cannot be opened, else as
    // loadStream.
    [[nodiscard]] int load(const char* path);
    // Opens the stream unless it is open (1 when that fails), reads its
    // getSize() bytes and parses them, then closes it in every case. 0, the
    // stream's read error, -3 when fewer bytes came, or -1 when the size is
    // unknown or above INT_MAX - 2, or no buffer can be had for it. Nothing
    // is parsed on failure.
    [[nodiscard]] int loadStream(PStream* stream);
    // Writes every top-level element, indented, to a file in text mode, so
    // that each line ends in CR LF; no declaration. -1 when the file cannot be
    // created, 1 when a write or closing the file fails (the file keeps what
    // was written), else 0.
    [[nodiscard]] int save(const char* path);
    // The same into a stream, with LF line ends; it is opened unless open and
    // closed at the end. 0, or 1 when opening, a write or the close fails.
    [[nodiscard]] int saveStream(PStream* stream);
    // Writes one element and everything below it, indented by depth blanks,
    // to the file or else the stream: the start tag with every attribute
    // (escaped, a null value as ""), then either "\n", the children one level
    // deeper and the indent, or the escaped text; then the end tag and "\n".
    // 0, or 1 at the first failed write.
    [[nodiscard]] int writeNode(int node, FILE* file, PStream* stream, int depth);

    int getNodeCount() const { return nodes_.getCount(); }
    // No range check.
    PXMLNode* getNode(int i) { return nodes_.getItem(i); }
    const PXMLNode* getNode(int i) const { return nodes_.getItem(i); }

    // Follows a '/'-separated path (one leading '/' skipped). With after -1
    // the first segment is looked for among the top-level elements, else
    // among the siblings of node after; every segment only at indices above
    // after. A segment that matches nothing leaves the search where it was,
    // so the next one is looked for among the same children; the result is
    // the last segment's match or -1. Each match is appended to list (may be
    // null). Calling again with after = the previous match steps through
    // repeated elements.
    int find(const char* path, int after, PList<int>* list);
    // Descends from parent (-1: the top level) along the path, each segment
    // the first child of that name; -1 as soon as one has none.
    int findPath(int parent, const char* path);
    // The first node above index after, anywhere, with that name; -1 when none.
    int findNext(const char* name, int after);
    // The first node above index after with that parent and name; -1 when none.
    int findChild(int parent, const char* name, int after);
    // Appends the children of parent (-1: the top-level elements) in index
    // order; 0.
    int getChildren(int parent, PList<int>* list);
    // Null for an index outside the document or a missing attribute.
    const char* getAttribute(int node, const char* name);
    // The names of the listed nodes joined with '/' into a buffer of size
    // bytes; -2 when they do not fit (the names that fit are written), -1 for
    // an index outside the document, else 0.
    int getNodePath(PList<int>* list, char* buffer, int size);
    // When a node named gate exists and a node named name too, value is the
    // first such node's text as a decimal number (0 without text) and the
    // result 1; else 0 with value untouched.
    int getElementInt(const char* name, const char* gate, int* value);
    int getElementInt64(const char* name, const char* gate, int64_t* value);
    // The same with the text, at most size - 1 chars into a zero-filled buffer.
    int getElementText(const char* name, const char* gate, char* buffer, int size);
    // Visits node and everything below it depth-first, a parent before its
    // children, children in index order: appends each to list (may be null)
    // and calls visit. The first nonzero visit ends the walk and is returned;
    // else 0 (also for a node outside the document).
    int walk(int node, int userData, PList<int>* list);
    // Called by walk for each node; root is the node the walk started at.
    virtual int visit(int root, int node, int userData, PList<int>* list);

    // Walks the path from parent (-1: the top level; one leading '/'
    // skipped), taking the first child of each segment's name and creating
    // what is missing; with createLast the last segment is always created.
    // Created nodes get an empty attribute table and the text "", the last
    // one the given text (null stays null); an existing last node gets the
    // text. The index of the last node, or -1 for a null or empty path or a
    // parent outside the document.
    int setText(int parent, const char* path, const char* text, bool createLast);
    // Sets the value of the node's attribute of that name (found without
    // regard to case) or appends one; null stores null. -1 for an index
    // outside the document or a null name, else 0.
    int setAttribute(int node, const char* name, const char* value);

    // The first and last index of the text's chars that are not blank, tab,
    // CR or LF; 0 and -1 when there is none.
    static void trimSpan(const char* text, int length, int& first, int& last);
    // Writes formatted text to the file, or else to the stream (without a
    // terminator). 0, or nonzero when the write fails or comes out short.
    static int writeFormatted(FILE* file, PStream* stream, const char* format, ...)
        __attribute__((format(printf, 3, 4)));
    static int writeIndent(FILE* file, PStream* stream, int count);
    // Reads a start tag's content into the node's name and the table's rows;
    // 0, or -1 when an attribute without a value dropped the rest.
    static int parseTag(const char* content, int length, PXMLNode& node, PXMLAttributes& table);

private:
    struct ChildTable;

    bool validIndex(int i) const { return i >= 0 && i < nodes_.getCount(); }
    int findChild(int parent, const char* name, int nameLength, int after) const;
    int appendNode(const char* name, int nameLength, int parent, const char* text, int textLength);
    int writeTree(int node, FILE* file, PStream* stream, int depth, const ChildTable& children);
    int writeTopLevel(FILE* file, PStream* stream);

    PArray<PXMLNode> nodes_{-1};
};
