#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/markup/list_state.h"
#include "ui/markup/ovm_translator.h"
#include "utility/char_string.h"
#include "utility/str_buf.h"
#include "utility/text.h"

struct PlainTextOptions {
    static constexpr uint8_t kAnsiBold = 1;      // bold and italic between ANSI escapes
    static constexpr uint8_t kIndentItems = 2;   // list items indented by their depth
    static constexpr uint8_t kWrap = 4;          // texts wrapped at the wrap width
    static constexpr uint8_t kCollectSpans = 8;  // inline pieces joined before they are wrapped

    uint8_t flags = kIndentItems;
    char indentChar = '\t';
    char bulletChar = '-';
    int indentWidth = 1;
    int wrapWidth = 0;
};

// Writes a markdown tree as plain text for the console and the window's
// plain-text pane: list markers, indentation and wrapped, justified lines.
//
// List items are indented by their depth; with wrapping, never by more than
// half the wrap width: deeper items line up there, so that their words keep
// room and a deep list's text takes room in proportion to it. When even so
// a marker leaves no columns, every word stands on a line of its own, as a
// word longer than the room always does.
class InstallerPlainTextTranslator : public OVMTranslator {
public:
    explicit InstallerPlainTextTranslator(const PlainTextOptions& options = PlainTextOptions());
    virtual ~InstallerPlainTextTranslator() = default;

    void BeginDocument() override {}
    void EndDocument() override {}
    void BeginHeading(int level) override;
    void EndHeading(int level) override;
    void BeginList(int kind) override;
    void EndList(int kind) override;
    void BeginItem() override;
    void EndItem() override;
    void BeginBold() override;
    void EndBold() override;
    void BeginItalic() override;
    void EndItalic() override;
    void BeginQuote() override;
    void EndQuote() override {}
    void BeginParagraph() override;
    void EndParagraph() override;
    void BeginComposite() override;
    void EndComposite() override;
    void Text(const char* text) override;
    void SizeHint(int size) override;

    virtual CharString GetResult() const;
    // Owned by the translator; null before anything was written.
    virtual const char* GetText() const { return output_.getText(); }

private:
    bool IsSpanOpen() const { return headings_ || paragraphs_ || composites_ || bolds_ || italics_; }
    // Where span text and escapes go while a span collects.
    PStrBuf& SpanTarget() { return (options_.flags & PlainTextOptions::kCollectSpans) ? spanBuffer_ : output_; }
    void BeginSpan(uint8_t& counter);
    void EndSpan(uint8_t& counter);
    void FlushSpan();
    // The blanks before the innermost list's items.
    int ItemIndent() const;
    void WrapText(const char* text);
    void WriteLine(const std::vector<std::string_view>& words, int extra, int indent, bool first);

    uint8_t headings_ = 0;
    uint8_t paragraphs_ = 0;
    uint8_t composites_ = 0;
    uint8_t bolds_ = 0;
    uint8_t italics_ = 0;
    PlainTextOptions options_;
    ListState lists_;
    PStrBuf output_{32768, 0};
    PStrBuf spanBuffer_{32768, 0};
    bool afterMarker_ = false;  // the output is right after a list marker
    bool textWritten_ = false;  // a text came after the last marker
};
