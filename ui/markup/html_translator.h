#pragma once

#include <cstdint>

#include "ui/markup/ovm_translator.h"
#include "utility/char_string.h"
#include "utility/str_buf.h"

// Writes a markdown tree as HTML. Texts go out as written, without escaping:
// authors may use inline HTML.

struct HTMLOptions {
    static constexpr uint8_t kHead = 1;     // the document head
    static constexpr uint8_t kTail = 2;     // the document tail
    static constexpr uint8_t kIndent = 4;   // block tags indented by depth
    static constexpr uint8_t kLineEnd = 8;  // the line-end character after block tags

    uint8_t flags = kHead | kTail | kIndent | kLineEnd;
    uint8_t indentWidth = 1;
    char indentChar = '\t';
    char lineEndChar = '\n';

    // One int, flags in the low byte, then indent width, indent and line-end characters.
    int Pack() const;
    static HTMLOptions Unpack(int packed);
};

class BasicHTMLTranslator : public OVMTranslator {
public:
    explicit BasicHTMLTranslator(int options = HTMLOptions().Pack());
    virtual ~BasicHTMLTranslator() = default;

    void BeginDocument() override;
    void EndDocument() override;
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
    void EndQuote() override;
    void BeginParagraph() override;
    void EndParagraph() override;
    void Text(const char* text) override;
    void SizeHint(int size) override;

    virtual CharString GetResult() const;
    // Owned by the translator; null before anything was written.
    virtual const char* GetText() const { return output_.getText(); }

protected:
    void WriteIndent();
    void WriteLineEnd();

    HTMLOptions options_;
    int depth_ = 0;  // lists and quotes open
    PStrBuf output_{32768, 0};
};

struct InstallerHTMLOptions {
    static constexpr uint8_t kColour = 1;
    static constexpr uint8_t kSize = 2;

    uint8_t fontFlags = 0;
    int colour = 0;  // 0x00BBGGRR
    uint8_t fontSize = 12;
    HTMLOptions html;
};

// The window's HTML pane: the document inside a font element that sets its
// colour and size.
class InstallerHTMLTranslator : public BasicHTMLTranslator {
public:
    explicit InstallerHTMLTranslator(const InstallerHTMLOptions& options = InstallerHTMLOptions());

    void BeginDocument() override;
    void EndDocument() override;

    // "#rrggbb" in lower case, red from the low byte.
    static CharString FormatHtmlColour(int colour);

private:
    uint8_t fontFlags_;
    int colour_;
    uint8_t fontSize_;
    bool fontOpen_ = false;
};
