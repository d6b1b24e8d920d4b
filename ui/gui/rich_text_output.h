#pragma once

#include <wx/richtext/richtextctrl.h>

// The rich-text writers write into the control's buffer, in the style begun on
// its style stack, and lay the text out once when they are done. The
// control's own AddParagraph and WriteText lay out the whole text at every
// call, which makes a licence of a few hundred paragraphs take seconds; its
// AppendText would also take the style of the text at the end instead of
// the begun one.

inline void AddParagraphInCurrentStyle(wxRichTextCtrl& control, const wxString& text) {
    control.GetBuffer().AddParagraph(text);
}

// Into the last paragraph.
inline void AppendInCurrentStyle(wxRichTextCtrl& control, const wxString& text) {
    wxRichTextBuffer& buffer = control.GetBuffer();
    buffer.BeginSuppressUndo();
    buffer.InsertTextWithUndo(buffer.GetOwnRange().GetEnd(), text, nullptr);
    buffer.EndSuppressUndo();
}

inline void LayOutWrittenText(wxRichTextCtrl& control) {
    control.GetBuffer().Invalidate(wxRICHTEXT_ALL);
    control.LayoutContent();
    control.Refresh(false);
}
