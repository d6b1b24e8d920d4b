#pragma once

#include <cstdint>

#include "ui/markup/list_state.h"
#include "ui/markup/ovm_translator.h"
#include "utility/str_buf.h"

class wxRichTextCtrl;

struct RichEditOptions {
    static constexpr uint8_t kTextColour = 1;   // the text written in the colour below
    static constexpr uint8_t kIndentItems = 2;  // each list item a paragraph of its own, indented by its depth

    uint8_t flags = kIndentItems;
    int indentStep = 120;  // tenths of a millimetre per list level
    int colour = 0;        // 0x00BBGGRR
};

// Writes a markdown tree straight into a rich text control through the
// control's style stack. Text is held back and written at the next flushing
// operation, so a paragraph reaches the control in as few pieces as possible;
// a paragraph's text that no flushing operation follows before a heading goes
// into the heading's paragraph.
//
// The text is laid out once, at the end of the document. The control keeps
// the styles left begun at the end (the text colour, the left alignment after
// a heading, the indentation of top-level items) as its current style.
class WxRichEditTranslator : public OVMTranslator {
public:
    // The control is not owned; it must outlive the translator.
    WxRichEditTranslator(wxRichTextCtrl* control, const RichEditOptions& options = RichEditOptions());
    virtual ~WxRichEditTranslator() = default;
    WxRichEditTranslator(const WxRichEditTranslator&) = delete;
    WxRichEditTranslator& operator=(const WxRichEditTranslator&) = delete;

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
    void BeginParagraph() override;
    void EndParagraph() override;
    void Text(const char* text) override;
    void SizeHint(int size) override;

    // Writes the held-back text, as a new paragraph or at the end of the last one.
    void FlushPending(bool asParagraph);

private:
    bool IndentsItems() const { return options_.flags & RichEditOptions::kIndentItems; }
    void EndIndent();

    ListState lists_{'-'};
    wxRichTextCtrl* control_;
    RichEditOptions options_;
    PStrBuf pending_{32768, 0};
    bool paragraphPending_ = false;  // the next text starts a new paragraph
    int currentIndent_ = 0;          // of the open list item, 0 when none
    bool indentBegun_ = false;       // the open item's indentation is on the style stack
};
