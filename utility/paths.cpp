/*
 * Joins, splits, compares and normalises path texts. joinPath, appendSeparator and
 * stripTrailingSeparators edit a caller's buffer in place and measure it with terminatedLength
 * first, so one without a NUL stays untouched. canonicalPath builds a new text instead: it unifies
 * the separators, then has resolveDots remove the dot components. Comparing, splitting off a name
 * or parent, and joinPaths all start from that canonical form, because lastSeparatorPos looks for
 * '\' alone.
 */
#include "utility/paths.h"

#include <cstring>
#include <string>

#include "utility/text.h"

namespace KUtils {

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeChar(char c) { return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The length of the text within size, or -1 when it holds no NUL there.
int terminatedLength(const char* text, int size) {
    if (text == nullptr || size <= 0) return -1;
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(size));
    return nul != nullptr ? static_cast<int>(static_cast<const char*>(nul) - text) : -1;
}

// Whether text[0, end) ends in a URL scheme and its ':' ("https:"): a letter,
// then scheme chars, two or more in all, not preceded by a scheme char.
bool endsInUrlScheme(const char* text, size_t end) {
    // The shortest match is two chars and the ':', so a drive such as "C:" is not taken for a
    // scheme.
    if (end < 3 || text[end - 1] != ':') return false;
    size_t start = end - 1;
    while (start > 0 && isSchemeChar(text[start - 1])) --start;
    while (start < end - 1 && !isLetter(text[start])) ++start;
    return end - 1 - start >= 2;
}

bool onlyDotsAndSeparators(const std::string& text) {
    for (const char c : text) {
        if (c != '.' && !isPathSeparator(c)) return false;
    }
    return true;
}

bool endsWith(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// Gives visit the names between the path's separators in order, empty ones
// left out, until it returns true: whether it did.
template <typename Visit>
bool visitPathLevels(std::string_view path, Visit visit) {
    for (size_t start = 0; start < path.size();) {
        size_t end = start;
        while (end < path.size() && !isPathSeparator(path[end])) ++end;
        if (end > start && visit(path.substr(start, end - start))) return true;
        // At the last name end equals the size, so start becomes size + 1 and the loop condition
        // ends the walk.
        start = end + 1;
    }
    return false;
}

}  // namespace

int isAbsolutePath(const char* path) {
    // A path of one char is never absolute, and the order of these tests keeps path[1] from being
    // read past the NUL.
    if (path == nullptr || path[0] == '\0' || path[1] == '\0') return 0;
    if (path[0] == '\\' && path[1] == '\\') return 1;
    if (path[0] == '/' && path[1] == '/') return 1;
    return path[1] == ':' ? 1 : 0;
}

// Null, empty and one-char paths count as relative, since isAbsolutePath answers 0 for them.
int isRelativePath(const char* path) { return isAbsolutePath(path) ? 0 : 1; }

int isDriveAbsolutePath(const char* path) {
    if (path == nullptr || !isLetter(path[0]) || path[1] != ':') return 0;
    return isPathSeparator(path[2]) ? 1 : 0;
}

// The views point into the caller's text and are good only as long as it is.
std::vector<std::string_view> pathLevels(std::string_view path) {
    std::vector<std::string_view> levels;
    visitPathLevels(path, [&](std::string_view level) {
        levels.push_back(level);
        return false;
    });
    return levels;
}

bool holdsPathLevel(std::string_view path, std::string_view name) {
    // Names are compared exactly, case included, unlike in pathsEqual.
    return visitPathLevels(path, [&](std::string_view level) { return level == name; });
}

int joinPath(char* path, const char* part, int size) {
    int length = terminatedLength(path, size);
    if (length < 0) return 0;
    if (part == nullptr) part = "";
    // The separator needs one byte besides the NUL. In a full buffer it is left out, and size -
    // length is then 1, which leaves room for the NUL alone, so part cannot end up glued to the
    // path without a separator.
    if (length > 0 && !isPathSeparator(path[length - 1]) && part[0] != '\0' && length < size - 1) {
        path[length++] = '\\';
        path[length] = '\0';
    }
    if (isPathSeparator(part[0])) ++part;
    return copyText(path + length, part, size - length) - 1;
}

void appendSeparator(char* path, int size) {
    const int length = terminatedLength(path, size);
    // A length of 0 is an empty path and -1 a buffer without a NUL; both are left alone.
    if (length <= 0 || isPathSeparator(path[length - 1]) || length >= size - 1) return;
    path[length] = '\\';
    path[length + 1] = '\0';
}

// Works with a read and a write index over the same chars. write never gets ahead of read, so no
// char is overwritten before it has been read.
void collapseSeparators(char* path) {
    if (path == nullptr) return;
    size_t read = 0;
    size_t write = 0;
    while (isPathSeparator(path[read])) ++read;
    // For "///server" read is 3, so the second and third chars move to the front and writing goes
    // on at 2. A single leading separator is not special: read goes back to 0 and the main loop
    // copies it.
    if (read >= 2) {
        path[0] = path[read - 2];
        path[1] = path[read - 1];
        write = 2;
    } else {
        read = 0;
    }
    while (path[read] != '\0') {
        if (!isPathSeparator(path[read])) {
            path[write++] = path[read++];
            continue;
        }
        size_t end = read;
        bool slashesOnly = true;
        for (; isPathSeparator(path[end]); ++end) {
            if (path[end] != '/') slashesOnly = false;
        }
        if (slashesOnly && end - read >= 2 && endsInUrlScheme(path, write)) {
            while (read < end) path[write++] = path[read++];
            continue;
        }
        path[write++] = path[end - 1];
        read = end;
    }
    path[write] = '\0';
}

void collapseSeparators(std::string& path) {
    collapseSeparators(path.data());
    // The char version only moves the NUL, so the string's size has to be brought in line with it.
    path.resize(std::strlen(path.c_str()));
}

int stripTrailingSeparators(char* path, int size) {
    int length = terminatedLength(path, size);
    if (length < 0) return path == nullptr ? 0 : size;
    while (length > 1 && isPathSeparator(path[length - 1])) --length;
    path[length] = '\0';
    return length;
}

// With suffix "_1", "dir\a.txt" gives "dir\a_1.txt", or "dir\a._1.txt" when dotFlag is set. path
// is read again after output has been written, so the two must not overlap.
void insertBeforeExtension(const char* path, const char* suffix, char* output, int size, bool dotFlag) {
    if (output == nullptr || size <= 0) return;
    if (path == nullptr) path = "";
    if (suffix == nullptr) suffix = "";
    int dot = static_cast<int>(std::strlen(path)) - 1;
    while (dot >= 0 && path[dot] != '.' && !isPathSeparator(path[dot])) --dot;
    // The scan ends at -1 with nothing found, at 0 on a first char, or on a separator. "a.b\c"
    // stops at the '\', so the dot in the folder name does not count as an extension.
    if (dot < 1 || path[dot] != '.') {
        copyText(output, path, size);
        appendText(output, suffix, size);
        return;
    }
    // The size passed counts the NUL, so dot + 1 copies exactly the dot chars before the
    // extension.
    copyText(output, path, dot + 1 < size ? dot + 1 : size);
    if (dotFlag && path[dot - 1] != '.') appendText(output, ".", size);
    appendText(output, suffix, size);
    appendText(output, path + dot, size);
}

CharString canonicalPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return CharString();
    std::string canonical;
    size_t i = 0;
    if (isPathSeparator(path[0]) && isPathSeparator(path[1])) {
        canonical = "\\\\";
        while (isPathSeparator(path[i])) ++i;
    }
    while (path[i] != '\0') {
        if (isPathSeparator(path[i])) {
            canonical += '\\';
            while (isPathSeparator(path[i])) ++i;
        } else {
            canonical += path[i++];
        }
    }
    CharString result(canonical.c_str());
    resolveDots(result);
    return result;
}

void resolveDots(CharString& path) {
    if (path.isNull()) return;
    const std::string in = path.c_str();
    std::string out;
    size_t i = 0;
    while (i < in.size() && isPathSeparator(in[i])) out += in[i++];
    while (i < in.size()) {
        size_t end = i;
        while (end < in.size() && !isPathSeparator(in[end])) ++end;
        const std::string component = in.substr(i, end - i);
        const bool separated = end < in.size();
        if (separated && component == ".") {
            i = end + 1;
            continue;
        }
        // A ".." with nothing but dots and separators before it has no name to cancel and is kept
        // below, so "..\..\a" stays whole. A final ".." has no separator after it and is left to
        // the last step.
        if (separated && component == ".." && !onlyDotsAndSeparators(out)) {
            // out ends in the separator after the component before this one.
            size_t previous = out.size() - 1;
            while (previous > 0 && !isPathSeparator(out[previous - 1])) --previous;
            const bool previousIsDots = out.compare(previous, out.size() - 1 - previous, "..") == 0;
            // With out "C:\a\b\", previous is 5 and the cut leaves "C:\a\". When previous is 0 the
            // name is the first component and stays, so "C:\..\x" gives "C:\x" and keeps its
            // drive.
            if (previousIsDots) {
                out += in.substr(i, end + 1 - i);
            } else if (previous > 0) {
                out.resize(previous);
            }
            i = end + 1;
            continue;
        }
        out += in.substr(i, separated ? end + 1 - i : end - i);
        i = separated ? end + 1 : end;
    }
    // Only the dots and their separator are cut here, not the name before them: "C:\a\.." gives
    // "C:\a". A text as short as "a\." stays.
    if (out.size() > 3) {
        const size_t n = out.size();
        if (endsWith(out, "..") && isPathSeparator(out[n - 3])) {
            out.resize(n - 3);
        } else if (out[n - 1] == '.' && isPathSeparator(out[n - 2])) {
            out.resize(n - 2);
        }
    }
    path = CharString(out.c_str());
}

int pathsEqual(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    // Settling empty texts here keeps the null handles that canonicalPath gives for them out of
    // the comparison.
    if (a[0] == '\0' || b[0] == '\0') return a[0] == b[0] ? 1 : 0;
    const CharString canonicalA = canonicalPath(a);
    const CharString canonicalB = canonicalPath(b);
    // A trailing separator survives canonicalPath, so "a\" and "a" are different paths here.
    return compareTextNoCase(canonicalA.c_str(), canonicalB.c_str()) == 0 ? 1 : 0;
}

CharString getFileName(const char* path) {
    const CharString canonical = canonicalPath(path);
    if (canonical.isNull()) return canonical;
    // For "C:\dir\a.txt" the position is 7, the start of "a.txt". A path that ends in a separator
    // gives an empty text.
    return CharString(canonical.c_str() + lastSeparatorPos(canonical));
}

CharString getExtension(const char* path) {
    const CharString name = getFileName(path);
    if (name.isNull()) return name;
    // Searching only the file name keeps dots in folder names out. A leading dot does count here:
    // ".cfg" gives "cfg".
    const char* dot = std::strrchr(name.c_str(), '.');
    return dot != nullptr ? CharString(dot + 1) : CharString();
}

CharString parentDirectory(const char* path) {
    const CharString canonical = canonicalPath(path);
    const int after = lastSeparatorPos(canonical);
    // The position is 0 both for a null handle and for a path without a separator. Otherwise it
    // lies one past the '\', so after - 1 chars leave that out: "C:\a" gives "C:".
    if (after == 0) return CharString();
    return CharString::fromChars(canonical.c_str(), after - 1);
}

int lastSeparatorPos(const CharString& path) {
    if (path.isNull()) return 0;
    const char* last = std::strrchr(path.c_str(), '\\');
    return last != nullptr ? static_cast<int>(last - path.c_str()) + 1 : 0;
}

CharString joinPaths(const char* base, const char* relative) {
    // An absolute relative replaces base. "D:x" counts as absolute, but "\x" does not and is
    // appended to base.
    if (base == nullptr || base[0] == '\0' || isAbsolutePath(relative)) return canonicalPath(relative);
    if (relative == nullptr || relative[0] == '\0') return canonicalPath(base);
    std::string joined = canonicalPath(base).c_str();
    const CharString canonicalRelative = canonicalPath(relative);
    const char* rest = canonicalRelative.c_str();
    // One separator between the two, whichever of them brings it.
    if (joined.back() != '\\') joined += '\\';
    if (rest[0] == '\\') ++rest;
    CharString result((joined + rest).c_str());
    // A leading ".." in relative can cancel a name only once base stands before it: "C:\a\b" with
    // "..\c" joins to "C:\a\b\..\c" and resolves to "C:\a\c".
    resolveDots(result);
    return result;
}

}  // namespace KUtils
