#pragma once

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
// text of the document group and the groups directly inside it (deeper
// groups, such as font and colour tables, give no text), a few control words
// turned into text, and formatting reported to an optional callback.
class RtfReader {
public:
    static constexpr int kAnsiMode = 0;      // ANSI escapes for bold, italic and underline in the text
    static constexpr int kCallbackMode = 1;  // formatting to the callback (2 means the same)
    // A control word with its blank; longer words are cut and match by their start.
    static constexpr int kMaxControlWord = 103;
    // Left indentations beyond this many twips either way are taken as this.
    static constexpr int kMaxIndentTwips = 1000000;

    RtfReader() = default;
    ~RtfReader() { Free(); }
    RtfReader(const RtfReader&) = delete;
    RtfReader& operator=(const RtfReader&) = delete;

    // Frees any output and forgets the callback.
    void Init();
    // Not owned; null for none.
    void SetCallback(RichTextCallback* callback) { callback_ = callback; }
    void Free();

    // The visible text, owned by the reader until Free or the next Convert;
    // width > 0 re-wraps it to that many columns, justified. Null for a null
    // text, for unbalanced braces and when the output cannot grow.
    const char* Convert(const char* text, int mode, int width);

    // Acts on one control word (with its blank, if any); false only when the
    // output cannot grow.
    [[nodiscard]] bool HandleControlWord(const char* word, bool ansi);
    // Appends the formatted text (cut at 2048 bytes) unless the depth is 2 or
    // more; the callback gets it in one piece. False when the output cannot grow.
    [[nodiscard]] bool AppendFormatted(const char* format, ...) KUTILS_PRINTF(2, 3);
    // Appends one character unless the depth is 2 or more; silent keeps it
    // from the callback. False when the output cannot grow.
    [[nodiscard]] bool AppendChar(char c, bool silent);
    // The escape that starts with the backslash at text[pos]; the position
    // after it, or -1 when the output cannot grow. Never reads past the NUL.
    [[nodiscard]] int HandleSymbol(const char* text, int pos, bool ansi);
    // The "\'hh" escape at text[pos]: "(c)" for a9, "(r)" for ae, nothing
    // for any other value. A digit that is not hexadecimal counts as 0, and
    // so does one that the end of the text cuts off. The position after it,
    // or -1 when the output cannot grow.
    [[nodiscard]] int HandleHexChar(const char* text, int pos);
    // Lays out one line (without its line feed) at the given width and ends
    // it with a line feed; false when the output cannot grow.
    [[nodiscard]] bool WrapLine(const char* line, int length, int width);

    const char* GetText() const { return data_; }
    int GetLength() const { return length_; }
    int GetDepth() const { return depth_; }

private:
    [[nodiscard]] bool Allocate(int64_t capacity);
    [[nodiscard]] bool Grow(int64_t needed);
    [[nodiscard]] bool AppendRun(const char* text, int length, int blanks);
    [[nodiscard]] bool Rewrap(int width);

    int sourceLength_ = 0;
    int length_ = 0;
    int capacity_ = 0;
    int depth_ = 0;
    char* data_ = nullptr;
    RichTextCallback* callback_ = nullptr;
};
