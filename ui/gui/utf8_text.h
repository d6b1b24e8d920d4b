#pragma once

#include <cstddef>

#include <wx/string.h>

// Texts from the payload and the description reach the toolkit through these.
// Unlike wxString::FromUTF8, which gives an empty string for a text with one
// invalid byte, each byte that does not belong to a valid UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF included) becomes
// U+FFFD and the rest of the text is kept.
wxString LenientFromUtf8(const char* text, size_t length);
// A NUL-terminated text; null gives an empty string.
wxString LenientFromUtf8(const char* text);
