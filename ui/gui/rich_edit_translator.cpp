/*
 * Turns the begin, end and text calls of a document walk into paragraphs and styles of a rich text
 * control. Text collects in pending_, and FlushPending writes it under the styles then on the
 * control's stack, so most style changes flush first. paragraphPending_ puts off a new paragraph
 * until text arrives. BeginDocument must come first, as it clears the control, and EndDocument
 * last, as it writes the remaining text and lays everything out.
 */
#include "ui/gui/rich_edit_translator.h"

#include <wx/colour.h>
#include <wx/richtext/richtextctrl.h>

#include "ui/gui/rich_text_output.h"
#include "ui/gui/utf8_text.h"

WxRichEditTranslator::WxRichEditTranslator(wxRichTextCtrl* control, const RichEditOptions& options)
    : control_(control), options_(options) {}

void WxRichEditTranslator::FlushPending(bool asParagraph) {
    if (pending_.getLength() == 0) return;
    const wxString text = LenientFromUtf8(pending_.getText(), static_cast<size_t>(pending_.getLength()));
    if (asParagraph)
        AddParagraphInCurrentStyle(*control_, text);
    else
        AppendInCurrentStyle(*control_, text);
    pending_.clear();
}

void WxRichEditTranslator::BeginDocument() {
    control_->Clear();
    if (options_.flags & RichEditOptions::kTextColour)
        control_->BeginTextColour(wxColour(static_cast<unsigned long>(options_.colour)));
}

void WxRichEditTranslator::EndDocument() {
    FlushPending(false);
    LayOutWrittenText(*control_);
}

void WxRichEditTranslator::BeginHeading(int) {
    control_->BeginAlignment(wxTEXT_ALIGNMENT_CENTRE);
    control_->BeginBold();
}

void WxRichEditTranslator::EndHeading(int) {
    // Written while centring and bold are still on the stack; the two EndStyle calls then take off
    // the two styles BeginHeading put there. A heading without text adds no paragraph of its own
    // here.
    FlushPending(true);
    control_->EndStyle();
    control_->EndStyle();
    AddParagraphInCurrentStyle(*control_, wxEmptyString);
    control_->BeginAlignment(wxTEXT_ALIGNMENT_LEFT);
}

void WxRichEditTranslator::BeginList(int kind) {
    const bool nested = lists_.GetDepth() > 0;
    if (!nested) paragraphPending_ = true;
    lists_.Push(kind);
    if (IndentsItems()) {
        // Only the enclosing item's indentation is ended: without one (a
        // top-level list, or a second list in one item) the style on top is
        // the document's colour, a heading's alignment or an outer item's.
        if (nested && indentBegun_) EndIndent();
        paragraphPending_ = true;
        currentIndent_ = 0;
    }
}

void WxRichEditTranslator::EndList(int) {
    lists_.Pop();
    paragraphPending_ = true;
}

void WxRichEditTranslator::BeginItem() {
    FlushPending(false);
    lists_.AppendMarker(pending_);
    if (!IndentsItems()) return;
    // With a step of 120, depth 1 gives 0, depth 2 gives 120 and depth 3 gives 240. Outside any
    // list the result is negative and no indentation is begun.
    const int indent = (lists_.GetDepth() - 1) * options_.indentStep;
    if (currentIndent_ > 0) {
        EndIndent();
        paragraphPending_ = true;
    }
    if (indent >= 0) {
        control_->BeginLeftIndent(indent, 0);
        indentBegun_ = true;
        AddParagraphInCurrentStyle(*control_, wxEmptyString);
        // The item's paragraph exists already, so its first text must join the marker there rather
        // than start another one.
        paragraphPending_ = false;
        currentIndent_ = indent;
    }
}

void WxRichEditTranslator::EndItem() {
    FlushPending(false);
    if (IndentsItems()) {
        if (currentIndent_ > 0) EndIndent();
        currentIndent_ = 0;
    }
}

void WxRichEditTranslator::EndIndent() {
    control_->EndStyle();
    indentBegun_ = false;
}

// Text held so far came before the bold and is written without it; EndBold likewise flushes while
// bold is still on. EndStyle takes off whatever is on top, so begin and end calls must nest.
void WxRichEditTranslator::BeginBold() {
    FlushPending(false);
    control_->BeginBold();
}

void WxRichEditTranslator::EndBold() {
    FlushPending(false);
    control_->EndStyle();
}

void WxRichEditTranslator::BeginItalic() {
    FlushPending(false);
    control_->BeginItalic();
}

void WxRichEditTranslator::EndItalic() {
    FlushPending(false);
    control_->EndStyle();
}

void WxRichEditTranslator::BeginParagraph() { AddParagraphInCurrentStyle(*control_, wxEmptyString); }

void WxRichEditTranslator::EndParagraph() {
    FlushPending(false);
    paragraphPending_ = true;
}

void WxRichEditTranslator::Text(const char* text) {
    if (paragraphPending_) {
        // Text still held, such as the marker of an item that is not indented, is flushed later
        // and so lands in this new paragraph too.
        AddParagraphInCurrentStyle(*control_, wxEmptyString);
        paragraphPending_ = false;
    }
    pending_.append(text);
}

void WxRichEditTranslator::SizeHint(int size) { pending_.setBlockSize(size); }
