#pragma once

#include <string>

#include <cstdint>
#include <cstdlib>

#include "utility/char_string.h"

// Path and text edits of the engine, all in place on NUL-terminated texts.
// Both '\' and '/' are separators on input; the separator written is '\'.

// The separator the engine writes.
constexpr char PathSeparator() { return '\\'; }
// Whether c separates the elements of a path on input.
constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// Every '/' and '\' becomes separator ('\' for 0) and runs of separators
// shrink to one, except a leading run, which keeps two ("\\server\share").
// Returns the number of characters changed or removed; 0 for null.
int NormalizeSlashes(char* text, char separator);
// Trims white space at both ends, normalises the separators to '\' as
// NormalizeSlashes does, then removes the blanks and after them the tabs
// that stand directly before a '\'. Returns the number of changes.
int NormalizePath(char* text);
// Cuts the extension of the path's last element: scanning from the end, the
// first '.', '/' or '\' decides, and only a '.' that follows a character
// other than '.', '/' and '\' starts an extension. 1 when cut, else 0.
int StripExtension(char* path);
// Removes, after each occurrence of character, the run of follower
// characters directly after it (before it with fromEnd). A follower of 0
// means the character itself; a character of 0 shrinks every run of equal
// characters to one. Returns the number removed, -1 for a null text.
int CollapseCharRuns(char* text, char character, char follower, int fromEnd);
// Removes trailing white space (isspace).
void TrimTrailingSpace(char* text);
void TrimTrailingSpace(std::string& text);
// Whether text begins with prefix, ASCII case aside; false for a null text.
bool StartsWithNoCase(const char* text, const char* prefix);
// Moves the cursor past the next TAB and the TABs right after it; without a
// TAB, to the end of the text.
void SkipTabField(const char*& cursor);
void SkipTabField(char*& cursor);
// ASCII letters to lower case.
void LowerCaseInPlace(char* text);
// The text's length, at most maximum; 0 for null.
int BoundedStrLen(const char* text, int maximum);

constexpr int kBoundedTextSize = 1560;
constexpr int kAppendTruncated = 80;
constexpr int kAppendInvalid = 22;
// Appends at most count characters of addition (all for -1) to a text held
// in kBoundedTextSize bytes. 0, kAppendTruncated when the result was cut to
// fit, kAppendInvalid for a null text or addition.
int AppendBounded(char* text, const char* addition, int count);
void JoinTexts(CharString& out, const char* first, const char* second);
void JoinTexts(CharString& out, const char* first, const char* second, const char* third);
// Finds the strings one after another, each searched after the end of the
// previous one: the position of the last one's occurrence, or null when one
// is missing, an argument is null or count is 0.
const char* FindStringSequence(const char* text, const char* const* strings, int count);

struct NameTextPair {
    char name[64];
    char text[512];
};
// Sets the name (up to 63 characters) and the text (up to 511); null gives
// an empty field.
void InitNameTextPair(NameTextPair& record, const char* text, const char* name);

// The value of a hexadecimal digit of either case; other characters are not
// rejected.
int HexDigitValue(char c);
// Decodes up to count bytes, two digits each (first digit high). A text that
// ends between the digits of a pair: -1; one that ends on a pair boundary
// stops early with 0. -1 for a null buffer or text.
int HexDecode(uint8_t* buffer, int count, const char* text);
// Writes 2 x count lower-case digits and a NUL: 0, or -1 when buffer or bytes
// is null, size is not positive, count is negative or 2 x count is not below
// size.
int HexEncode(char* buffer, int size, const uint8_t* bytes, int count);

enum class RegistryRoot : int {
    none = -2,
    classesRoot = 0,
    currentUser = 1,
    localMachine = 2,
    users = 3,
};
// "HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE" and
// "HKEY_USERS" without regard to case; anything else is none.
RegistryRoot RegistryRootFromName(const char* name);

// Frees a block from malloc and clears the pointer.
template <typename T>
void FreeBuffer(T*& pointer) {
    std::free(pointer);
    pointer = nullptr;
}
