#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "utility/char_string.h"

// Path texts. Both '\' and '/' are separators; the canonical form uses '\'
// only. Nothing here reaches the disk. Fixed buffers come as (buffer, size)
// with size counting the NUL, and stay terminated.

namespace KUtils {

constexpr bool isPathSeparator(char c) { return c == '\\' || c == '/'; }

// 1 when the path starts with "\\" or "//" or has ':' as its second char (a
// path starting with one separator is not absolute), else 0.
int isAbsolutePath(const char* path);
int isRelativePath(const char* path);
// 1 when the path starts with a drive letter, ':' and a separator ("C:\x"),
// the only paths that name one place whatever the current folders are;
// else 0 ("C:x", "\\server\share", "\x", "x").
int isDriveAbsolutePath(const char* path);

// The names between the path's separators, in order; empty ones (between
// two separators, or at either end) are left out.
std::vector<std::string_view> pathLevels(std::string_view path);
// Whether one of the path's names between separators is name.
bool holdsPathLevel(std::string_view path, std::string_view name);

// Appends part in place with one '\' between unless the path is empty or ends
// in a separator; a leading separator of part is dropped. Nothing happens
// when the buffer holds no NUL. Returns the bytes of part appended.
int joinPath(char* path, const char* part, int size);
// Appends '\' when the path is not empty, does not end in a separator and a
// byte is left.
void appendSeparator(char* path, int size);
// In place, shrinks every run of separators to its last char, except that a
// leading run keeps its last two ("\\server\share") and a run of '/' right
// after a URL scheme of two or more chars stays ("https://host").
void collapseSeparators(char* path);
void collapseSeparators(std::string& path);
// Removes trailing separators but never the first char ("C:\" gives "C:", a
// lone "\" stays); returns the new length, or size when the buffer holds no NUL.
int stripTrailingSeparators(char* path, int size);
// output = path with suffix before its extension, the part from the last '.'
// after the last separator (a '.' that is the path's first char starts no
// extension), with a '.' before the suffix when dotFlag is set and the char
// before the extension is not one; without an extension the suffix is
// appended.
void insertBeforeExtension(const char* path, const char* suffix, char* output, int size, bool dotFlag);

// The canonical form: a leading run of two or more separators becomes "\\",
// every other run one '\', then resolveDots. A null handle for a null or
// empty path.
CharString canonicalPath(const char* path);
// In place: ".\" components go; "x\..\" removes itself with x when a
// separator precedes x and x is not ".."; when x is the first component only
// "\.." goes ("b\..\c" gives "b\c"); ".." components stay while the path
// before them is only dots and separators; finally, in a path longer than 3
// chars, a trailing "\." or "\.." is cut.
void resolveDots(CharString& path);
// 1 when both canonical forms are equal without regard to ASCII case; two
// empty paths, or two null ones, are equal; a null path equals no text.
int pathsEqual(const char* a, const char* b);
// The canonical path after its last '\' (all of it without one).
CharString getFileName(const char* path);
// The file name after its last '.'; a null handle without one.
CharString getExtension(const char* path);
// The canonical path before its last '\'; a null handle without one.
CharString parentDirectory(const char* path);
// The index after the last '\', or 0.
int lastSeparatorPos(const CharString& path);
// relative resolved against base, canonical: relative alone when base is null
// or empty or relative is absolute; base alone when relative is null or empty.
CharString joinPaths(const char* base, const char* relative);

}  // namespace KUtils
