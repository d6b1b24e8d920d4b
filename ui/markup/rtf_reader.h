#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "utility/text.h"

// Receives the formatting that RtfReader finds, in reading order.
class RichTextCallback {
public:
    virtual ~RichTextCallback() = default;

    virtual void AppendText(const char* text) = 0;
    virtual void EndParagraph() = 0;
    // kind: 0 bold, 1 italic, 2 underline; on: 1 or 0.
    virtual void SetStyle(int kind, int on) = 0;
    // 0 for the default size.
    virtual void SetFontSize(int points) = 0;
    // 0 left, 1 centre, 2 right, 3 justified.
    virtual void SetAlignment(int kind) = 0;
    virtual void ResetParagraph() = 0;
    virtual void SetLeftIndent(int tenthsOfMillimetre) = 0;
    virtual void Flush() = 0;
};

// Reads the subset of RTF that agreement texts use, in one pass: the visible
// text of every group but destinations (font and colour tables, document
// information, headers, pictures, field instructions and the like, and any
// group that starts with "\*" but a shape's instructions, which hold a text
// box's words), a few control words turned into text (a tab between table
// cells, nested ones too, a line end after a row), list numbers as their
// writers give them for readers that do not number lists, characters written
// as bytes or "\'hh" (through the code page of the current font's character
// set, else the document's) or "\uN" given as UTF-8, and formatting reported
// to an optional callback. Hidden text ("\v") is left out; of a "\upr"
// group only its Unicode half counts. A control word is its letters and its
// optional number, matched whole; the data after "\binN" is skipped,
// whatever its bytes.
//
// Code pages: the document's is the last one that "\ansicpgN", "\mac"
// (10000), "\pc" (437) or "\pca" (850) names; a font's character set or
// "\cpgN" holds over it. 1252, the default, has its own table; any other is
// read as the system's converters know it, a double-byte one a lead byte and
// its trail byte at a time (raw or escaped, each), 65001 as UTF-8; one the
// system does not know is read as Latin-1. A document whose raw bytes are all
// UTF-8 has them read as UTF-8, whatever it declares.
class RtfReader {
public:
    static constexpr int kAnsiMode = 0;      // ANSI escapes for bold, italic and underline in the text
    static constexpr int kCallbackMode = 1;  // formatting to the callback (2 means the same)
    // A control word with its blank; longer words are cut.
    static constexpr int kMaxControlWord = 103;
    // Left indentations beyond this many twips either way are taken as this.
    static constexpr int kMaxIndentTwips = 1000000;
    static constexpr int kDefaultCodePage = 1252;

    RtfReader() = default;
    ~RtfReader() { Free(); }
    RtfReader(const RtfReader&) = delete;
    RtfReader& operator=(const RtfReader&) = delete;

    // Frees any output and forgets the callback.
    void Init();
    // Not owned; null for none.
    void SetCallback(RichTextCallback* callback) { callback_ = callback; }
    void Free();

    // The visible text of the length bytes at text (any byte among them),
    // owned by the reader until Free or the next Convert; width > 0 re-wraps
    // it to that many columns, justified. Null for a null text, for
    // unbalanced braces and when the output cannot grow.
    const char* Convert(const char* text, size_t length, int mode, int width);
    // The text up to its NUL.
    const char* Convert(const char* text, int mode, int width);

    // Acts on one control word (with its blank, if any); false only when the
    // output cannot grow.
    [[nodiscard]] bool HandleControlWord(const char* word, bool ansi);
    // Appends the formatted text (cut at 2048 bytes) unless inside a
    // destination; the callback gets it in one piece. False when the output
    // cannot grow.
    [[nodiscard]] bool AppendFormatted(const char* format, ...) KUTILS_PRINTF(2, 3);
    // Appends one character unless inside a destination; silent keeps it
    // from the callback. False when the output cannot grow.
    [[nodiscard]] bool AppendChar(char c, bool silent);
    // The escape that starts with the backslash at text[pos] of the length
    // bytes at text; the position after it, or -1 when the output cannot
    // grow. Never reads past the length.
    [[nodiscard]] int HandleSymbol(const char* text, int length, int pos, bool ansi);
    // The "\'hh" escape at text[pos]: that byte of the text in its code page
    // (with the bytes before it when they begin a character of several),
    // "(c)" and "(r)" for the copyright and registered signs, nothing for a
    // control character or a byte the code page leaves undefined. A digit
    // that is not hexadecimal counts as 0; an escape that the end of the
    // text cuts off gives nothing. The position after it, or -1 when the
    // output cannot grow.
    [[nodiscard]] int HandleHexChar(const char* text, int length, int pos);
    // Lays out one line (without its line feed) at the given width and ends
    // it with a line feed; false when the output cannot grow.
    [[nodiscard]] bool WrapLine(const char* line, int length, int width);

    const char* GetText() const { return data_; }
    int GetLength() const { return length_; }
    int GetDepth() const { return depth_; }

private:
    // The font of text without a "\fN" of its own: the "\deffN" one.
    static constexpr int kDefaultFont = -1;

    struct Group {
        bool destination = false;  // its text is not shown
        bool hidden = false;       // "\v": hidden text, not shown
        bool fontTable = false;    // "\fN" defines a font instead of choosing one
        bool upr = false;          // "\upr": only its "\*\ud" group is shown
        int fallbackLength = 1;    // the characters after "\uN" that stand in for it ("\ucN")
        int font = kDefaultFont;
    };
    // 0 where the font table names none.
    struct FontCodePage {
        int charsetCodePage = 0;  // of "\fcharsetN"
        int codePage = 0;         // "\cpgN"
    };

    [[nodiscard]] bool Allocate(int64_t capacity);
    [[nodiscard]] bool Grow(int64_t needed);
    [[nodiscard]] bool AppendRun(const char* text, int length, int blanks);
    [[nodiscard]] bool AppendCodePoint(uint32_t codePoint);
    [[nodiscard]] bool AppendUnicode(int number);
    // A first half of a character that no second half followed shows as
    // U+FFFD, once anything else comes or the text ends.
    [[nodiscard]] bool ForgetHighSurrogate();
    // A byte of text, raw or escaped, through its code page: with the bytes
    // before it that begin a character, or waiting for those that end one.
    [[nodiscard]] bool AppendByte(unsigned char value, bool raw);
    [[nodiscard]] bool DecodePendingBytes();
    // Bytes that began a character and were cut off by anything but more
    // bytes stand for nothing.
    void DropPendingBytes() { pendingCount_ = 0; }
    // Font table entries and font changes; false for any other word.
    bool HandleFontWord(std::string_view name, int number);
    int TextCodePage() const;
    [[nodiscard]] bool EndParagraph();
    [[nodiscard]] bool Rewrap(int width);
    // The innermost group's first control word (empty for anything else)
    // decides whether it is a destination.
    void StartGroupWith(std::string_view word);
    void OpenGroup();
    // False for a '}' without its '{'.
    [[nodiscard]] bool CloseGroup();
    bool ShowsText() const { return groups_.empty() || (!groups_.back().destination && !groups_.back().hidden); }

    int sourceLength_ = 0;
    int length_ = 0;
    int capacity_ = 0;
    int depth_ = 0;
    char* data_ = nullptr;
    RichTextCallback* callback_ = nullptr;
    // Outside any group first, then one entry per open group.
    std::vector<Group> groups_;
    // Nothing has been read yet in the innermost group: its first control
    // word decides whether it is a destination.
    bool groupStarting_ = false;
    // The innermost group started with "\*".
    bool starred_ = false;
    // Fallback characters of the last "\uN" still to be skipped.
    int skipCount_ = 0;
    // A table cell ended and no text followed yet.
    bool cellEnded_ = false;
    int codePage_ = kDefaultCodePage;  // the document's
    std::map<int, FontCodePage> fontCodePages_;
    int defaultFont_ = kDefaultFont;
    // The font the font table entry being read defines.
    int definedFont_ = kDefaultFont;
    // The first half of a character written as two "\uN", 0 when none waits;
    // only the second half may follow it.
    uint32_t highSurrogate_ = 0;
    // Raw bytes are read as UTF-8, whatever the code page.
    bool rawUtf8_ = false;
    // The bytes of a character not yet complete, and their code page.
    unsigned char pending_[4] = {};
    int pendingCount_ = 0;
    int pendingCodePage_ = kDefaultCodePage;
};
