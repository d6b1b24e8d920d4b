#pragma once

#include <functional>

#include <wx/string.h>

// Fitting texts into the room a page gives them, measured by the caller.

// The width of a text in pixels.
using TextWidth = std::function<int(const wxString& text)>;

// The text broken into lines no wider than width: at blanks where it can,
// between any two characters of a script written without blanks (Chinese,
// Japanese, Korean), a closing mark kept with the character before it, and
// inside a word only when the word alone is wider than the width. The
// text's own line ends stay; only the blanks where a line breaks go. A width
// of 0 or less leaves the text as it is.
wxString WrapToWidth(const wxString& text, int width, const TextWidth& measure);

// The text with its middle replaced by "..." so that it is no wider than
// width, keeping as many characters as fit, one more at its head than at
// its tail; "..." alone when nothing else fits. A text that fits stays
// whole.
wxString ShortenInMiddle(const wxString& text, int width, const TextWidth& measure);
