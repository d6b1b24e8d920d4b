/*
 * Writes text and formatting reported by an RTF reader into a rich text control. Setters change
 * the state fields and Restyle turns these into one style on the control's stack, after writing
 * the text held under the previous one. Paragraph ends are put off until more text or another end
 * arrives. Reset must come before the first text, since it takes the default font size, and Flush
 * writes what is held and lays it out.
 */
#include "ui/gui/rtf_callback.h"

#include <wx/font.h>
#include <wx/richtext/richtextctrl.h>

#include "ui/gui/rich_text_output.h"
#include "ui/gui/utf8_text.h"

namespace {

wxTextAttrAlignment AlignmentOf(int kind) {
    switch (kind) {
        case 1:
            return wxTEXT_ALIGNMENT_CENTRE;
        case 2:
            return wxTEXT_ALIGNMENT_RIGHT;
        case 3:
            return wxTEXT_ALIGNMENT_JUSTIFIED;
        default:
            return wxTEXT_ALIGNMENT_LEFT;
    }
}

}  // namespace

void wxRTFCallback::Reset() {
    alignmentActive_ = false;
    styles_ = 0;
    defaultFontSize_ = control_->GetFont().GetPointSize();
    indentActive_ = false;
    pendingParagraphs_ = 0;
    atFirstParagraph_ = true;
    Restyle();
}

void wxRTFCallback::SetTextColour(const wxColour& colour) {
    colourSet_ = true;
    colour_ = colour;
    Restyle();
}

void wxRTFCallback::AppendText(const char* text) {
    for (; pendingParagraphs_ > 0; --pendingParagraphs_) AddParagraph();
    pendingText_ += text;
}

void wxRTFCallback::EndParagraph() {
    FlushText();
    atFirstParagraph_ = false;
    // One end is kept waiting, so a final paragraph end leaves no empty paragraph behind. For "a",
    // end, end, "b", the second end adds the empty paragraph and "b" adds its own.
    if (pendingParagraphs_ != 0) AddParagraph();
    pendingParagraphs_ = 1;
}

void wxRTFCallback::SetStyle(int kind, int on) {
    static const int kStyleOfKind[] = {kBold, kItalic, kUnderline};
    FlushText();
    if (kind < 0 || kind > 2 || (on != 0 && on != 1)) return;
    // Each kind has its own bit: with bold and italic on (3), turning bold off leaves 2, and
    // turning off a style that is not on changes nothing.
    const int changed = on ? styles_ | kStyleOfKind[kind] : styles_ & ~kStyleOfKind[kind];
    if (changed == styles_) return;
    styles_ = changed;
    Restyle();
}

void wxRTFCallback::SetFontSize(int points) {
    FlushText();
    wxFont font = control_->GetFont();
    const int size = points == 0 ? defaultFontSize_ : points;
    // Setting the control's font lays out the whole text again.
    if (size <= 0 || font.GetPointSize() == size) return;
    font.SetPointSize(size);
    control_->SetFont(font);
}

void wxRTFCallback::SetAlignment(int kind) {
    alignmentActive_ = true;
    alignment_ = AlignmentOf(kind);
    Restyle();
}

void wxRTFCallback::ResetParagraph() {
    alignmentActive_ = true;
    alignment_ = wxTEXT_ALIGNMENT_LEFT;
    indentActive_ = false;
    styles_ = 0;
    Restyle();
    SetFontSize(0);
}

void wxRTFCallback::SetLeftIndent(int tenthsOfMillimetre) {
    indentActive_ = true;
    leftIndent_ = tenthsOfMillimetre;
    Restyle();
}

void wxRTFCallback::Flush() {
    FlushText();
    // With nothing written since the last layout there is nothing to lay out, so the destructor's
    // Flush after a regular one costs little.
    if (!written_) return;
    LayOutWrittenText(*control_);
    written_ = false;
}

void wxRTFCallback::AddParagraph() {
    AddParagraphInCurrentStyle(*control_, wxEmptyString);
    written_ = true;
}

void wxRTFCallback::FlushText() {
    if (pendingText_.empty()) return;
    AppendInCurrentStyle(*control_, LenientFromUtf8(pendingText_.data(), pendingText_.size()));
    pendingText_.clear();
    written_ = true;
    if (atFirstParagraph_) {
        // Runs after the text is written, because it finds the paragraph through the control's
        // last position.
        StyleFirstParagraph();
        atFirstParagraph_ = false;
    }
}

void wxRTFCallback::Restyle() {
    FlushText();
    // Only a style begun here is ended; otherwise EndStyle would take off one that someone else
    // put on the stack.
    if (styleBegun_) control_->EndStyle();
    wxRichTextAttr style;
    if (colourSet_) style.SetTextColour(colour_);
    if (alignmentActive_) style.SetAlignment(alignment_);
    if (indentActive_) style.SetLeftIndent(leftIndent_, 0);
    if (styles_ & kBold) style.SetFontWeight(wxFONTWEIGHT_BOLD);
    if (styles_ & kItalic) style.SetFontStyle(wxFONTSTYLE_ITALIC);
    if (styles_ & kUnderline) style.SetFontUnderlined(true);
    // A state without any attribute begins no style, and the flag tells the next Restyle that
    // there is none to end.
    styleBegun_ = style.GetFlags() != 0;
    if (styleBegun_) control_->BeginStyle(style);
}

// The first text goes into a paragraph made before the conversion, in the
// style of its time; a paragraph added here takes the current one.
void wxRTFCallback::StyleFirstParagraph() {
    wxRichTextAttr paragraphStyle;
    if (alignmentActive_) paragraphStyle.SetAlignment(alignment_);
    if (indentActive_) paragraphStyle.SetLeftIndent(leftIndent_, 0);
    if (paragraphStyle.GetFlags() == 0) return;
    const long end = control_->GetLastPosition();
    control_->GetBuffer().SetStyle(wxRichTextRange(end, end), paragraphStyle, wxRICHTEXT_SETSTYLE_PARAGRAPHS_ONLY);
}
