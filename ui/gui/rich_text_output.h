#pragma once

#include <wx/richtext/richtextctrl.h>

// Appends at the end of the control in the style begun on its style stack.
// wxRichTextCtrl::AppendText cannot: moving the insertion point takes the
// style of the text there as the current style.
inline void AppendInCurrentStyle(wxRichTextCtrl& control, const wxString& text)
{
    control.SetCaretPosition(control.GetLastPosition() - 1);
    control.WriteText(text);
}
