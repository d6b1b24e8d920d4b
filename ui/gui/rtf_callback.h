#pragma once

#include <string>

#include <wx/colour.h>
#include <wx/textctrl.h>

#include "ui/markup/rtf_reader.h"

class wxRichTextCtrl;

// Rebuilds the formatting that RtfReader reports in a rich text control.
//
// The formatting is kept as one state (bold, italic, underline, alignment,
// left indentation, colour) and the control holds it as a single style on its
// style stack, replaced whenever the state changes. RTF switches styles on
// and off in any order, and a style stack ended out of that order would end
// the wrong style: a "\b0" without a "\b" would end the text colour.
//
// A paragraph is added when its first text arrives, so it takes the alignment
// and indentation set before that text. The text is laid out at Flush, which
// ends the reader's conversion; a conversion that ends early (a text cut off
// inside a group) is flushed when the callback goes, so it still shows
// everything it read.
class wxRTFCallback : public RichTextCallback {
public:
    // The control is not owned; it must outlive the callback.
    explicit wxRTFCallback(wxRichTextCtrl* control) : control_(control) {}
    ~wxRTFCallback() override { Flush(); }
    wxRTFCallback(const wxRTFCallback&) = delete;
    wxRTFCallback& operator=(const wxRTFCallback&) = delete;

    void AppendText(const char* text) override;
    void EndParagraph() override;
    void SetStyle(int kind, int on) override;
    // Sets the control's whole font; 0 for the size that Reset took.
    void SetFontSize(int points) override;
    void SetAlignment(int kind) override;
    // Back to a left-aligned paragraph without indentation or styles, in the
    // text colour and the default size.
    void ResetParagraph() override;
    void SetLeftIndent(int tenthsOfMillimetre) override;
    void Flush() override;

    // All text from now on; before Reset or between conversions.
    virtual void SetTextColour(const wxColour& colour);

    // Starts a conversion into the control as it is now: no styles or
    // alignment, its current font size as the default one, the text colour
    // when one is set, the next text into the control's last paragraph.
    void Reset();

private:
    static constexpr int kBold = 1;
    static constexpr int kItalic = 2;
    static constexpr int kUnderline = 4;

    // Writes the text held back, in the style it arrived in.
    void FlushText();
    void AddParagraph();
    // Replaces the style this callback keeps on the control's stack by one of
    // the current state.
    void Restyle();
    void StyleFirstParagraph();

    std::string pendingText_;  // UTF-8: a character may arrive byte by byte
    wxColour colour_;
    bool colourSet_ = false;
    bool alignmentActive_ = false;
    wxTextAttrAlignment alignment_ = wxTEXT_ALIGNMENT_LEFT;
    int styles_ = 0;
    int defaultFontSize_ = 0;
    bool indentActive_ = false;
    int leftIndent_ = 0;
    int pendingParagraphs_ = 0;
    // No text or paragraph end yet: the first text goes into the control's
    // last paragraph, which then takes the paragraph style.
    bool atFirstParagraph_ = true;
    bool styleBegun_ = false;
    bool written_ = false;  // since the last layout
    wxRichTextCtrl* control_;
};
