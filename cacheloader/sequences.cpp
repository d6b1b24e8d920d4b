/*
 * Expands frame patterns into file names, reads frame numbers back out of names, and runs visitors
 * over the files a pattern lists. scanToken reads the pattern syntax: IsPattern asks it for a
 * number token, and MakeFrameName replaces such tokens in the file name by a number or a text.
 * EnumSequence puts "*" there to get a wildcard, lists it and hands the names to a visitor.
 * Membership is tested by the way back: take the number from the name, expand the pattern with it
 * and compare.
 */
#include "cacheloader/sequences.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native_files.h"
#include "utility/file_list.h"

namespace SolvaneEnum {

namespace {

// Caps the padding width; since readWidth clamps at every digit, a long run of digits cannot
// overflow its sum either.
constexpr int32_t kMaxWidth = 12;
constexpr size_t kMaxReplacementText = 15;
// Longest path CreateDirectories takes: the rest would have been cut off.
constexpr size_t kMaxDirectoryPath = 1023;

enum class TokenKind { text, signedNumber, unsignedNumber };

// One step of the pattern scan: a token, or characters copied as they are.
struct Token {
    TokenKind kind;
    // Characters of the pattern this step takes; at least 1, or the scanning loops would not
    // advance.
    size_t length;
    int32_t width;
    bool zeroPad;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional '0' and a run of digits; returns the characters taken.
size_t readWidth(const char* at, int32_t& width, bool& zeroPad) {
    // For "04d" the '0' sets zeroPad, the 4 becomes the width and 2 is returned; the letter is
    // left to the caller.
    size_t n = 0;
    zeroPad = at[0] == '0';
    if (zeroPad) ++n;
    width = 0;
    for (; isDigit(at[n]); ++n) width = std::min(kMaxWidth, width * 10 + (at[n] - '0'));
    return n;
}

Token percentToken(const char* at) {
    // Taking both characters keeps the second '%' from starting a token: %%d is text.
    if (at[1] == '%') return {TokenKind::text, 2, 0, false};
    Token token{TokenKind::signedNumber, 0, 0, false};
    const size_t end = 1 + readWidth(at + 1, token.width, token.zeroPad);
    const char letter = at[end];
    // strchr also finds the terminator, so the end of the pattern is tested first. Without a valid
    // letter only the '%' is text, and what follows it is scanned anew.
    if (letter == '\0' || std::strchr("dDiIuU", letter) == nullptr) return {TokenKind::text, 1, 0, false};
    if (letter == 'u' || letter == 'U') token.kind = TokenKind::unsignedNumber;
    token.length = end + 1;
    return token;
}

Token tagToken(const char* at) {
    // A '<' that opens no frame tag takes the next character with it, so the '#' in <#> is text;
    // at the end of the pattern there is none to take.
    if (std::strncmp(at + 1, "frame", 5) != 0) return {TokenKind::text, at[1] == '\0' ? 1u : 2u, 0, false};
    Token token{TokenKind::signedNumber, 0, 0, false};
    // In <frame04> 6 characters precede the width and 2 belong to it, so '>' is expected at 8 and
    // the length is 9.
    const size_t end = 6 + readWidth(at + 6, token.width, token.zeroPad);
    if (at[end] != '>') return {TokenKind::text, 1, 0, false};
    token.length = end + 1;
    return token;
}

Token hashToken(const char* at) {
    size_t n = 0;
    while (at[n] == '#') ++n;
    // The whole run is taken even when the width is capped: 14 '#'s are one token of width 12.
    return {TokenKind::signedNumber, n, static_cast<int32_t>(std::min<size_t>(n, kMaxWidth)), true};
}

Token scanToken(const char* at) {
    switch (*at) {
        case '%':
            return percentToken(at);
        case '<':
            return tagToken(at);
        case '#':
            return hashToken(at);
        default:
            return {TokenKind::text, 1, 0, false};
    }
}

size_t fileNameStart(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? 0 : static_cast<size_t>(slash - path) + 1;
}

const char* emptyText(char* buffer, int32_t size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    return buffer;
}

const char* formatDigits(bool negative, uint32_t magnitude, char* buffer, int32_t width, bool zeroPad, int32_t size) {
    if (buffer == nullptr || size <= 0) return buffer;
    // Ten digits hold the largest 32-bit number, 4294967295. They are gathered last digit first
    // and appended in reverse.
    char digits[10];
    int32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    // -7 in width 4 has one digit and a sign, so 2 places are padded: zeros go after the sign
    // (-007), spaces before it. The width is held to size - 1 to leave room for the terminator.
    const int32_t padding = std::max(0, std::min(width, size - 1) - count - (negative ? 1 : 0));
    std::string text;
    if (!zeroPad) text.append(static_cast<size_t>(padding), ' ');
    if (negative) text += '-';
    if (zeroPad) text.append(static_cast<size_t>(padding), '0');
    while (count > 0) text += digits[--count];
    const size_t kept = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.data(), kept);
    buffer[kept] = '\0';
    return buffer;
}

void appendReplacement(std::string& out, const Token& token, int32_t frame, const char* text) {
    // Without a frame the text takes the number's place, which is how a pattern becomes a wildcard
    // or an unpadded pattern.
    if (frame == kNoFrame) {
        out.append(text, std::min(std::strlen(text), kMaxReplacementText));
        return;
    }
    char number[16];
    if (token.kind == TokenKind::unsignedNumber) {
        out += FormatFrameNumberUnsigned(frame, number, token.width, token.zeroPad, sizeof number);
    } else {
        out += FormatFrameNumber(frame, number, token.width, token.zeroPad, sizeof number);
    }
}

// A name is a member of the sequence when the pattern, expanded for the
// frame the name carries, gives that name exactly.
bool reexpandsTo(const char* pattern, const char* name, int32_t frame) {
    // For a name without a number the tokens expand to nothing: a.#.mrv then matches only a..mrv.
    return MakeFrameName(pattern, frame, "").Equals(name);
}

// Cache files of the system's own format may also carry unpadded numbers.
bool triesUnpadded(const char* pattern) { return GetExtension(pattern).Equals("mrv"); }

// A single '#' has width 1, which adds no padding: a.####.mrv becomes a.#.mrv, and frame 12 then
// gives a.12.mrv.
iString unpaddedPattern(const char* pattern) { return MakeFrameName(pattern, kNoFrame, "#"); }

void visitMembers(EnumFiles& visitor, const PFileList& list, const char* pattern, bool strict) {
    for (int i = 0; i < list.getCount(); ++i) {
        const char* name = list.getItem(i);
        if (!strict || reexpandsTo(pattern, name, GetFrameNumber(name))) visitor.Visit(name);
    }
}

int64_t distance(int32_t a, int32_t b) { return std::llabs(int64_t{a} - int64_t{b}); }

// Whether a path without wildcards names an entry that a listing of its
// folder would give, found with one lookup instead of reading the folder.
// False leaves the answer to the listing, which also matches names in
// another case.
bool literalExists(const char* path) {
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    if (*name == '\0' || std::strpbrk(name, "*?") || std::strcmp(name, ".") == 0 || std::strncmp(name, "..", 2) == 0) {
        return false;
    }
    plat::FileInfo info;
    return plat::native::getInfo(path, info) == plat::kErrorSuccess;
}

}  // namespace

bool IsPattern(const char* path) {
    if (path == nullptr) return false;
    for (const char* at = path; *at != '\0';) {
        const Token token = scanToken(at);
        if (token.kind != TokenKind::text) return true;
        at += token.length;
    }
    return false;
}

// The directory part is copied unread, so a '#' in it stays: d#/a.%04d.mrv with frame 7 gives
// d#/a.0007.mrv.
iString MakeFrameName(const char* pattern, int32_t frame, const char* text) {
    if (pattern == nullptr) return iString();
    if (text == nullptr) text = "";
    const size_t start = fileNameStart(pattern);
    std::string out(pattern, start);
    for (const char* at = pattern + start; *at != '\0';) {
        const Token token = scanToken(at);
        if (token.kind == TokenKind::text) {
            out.append(at, token.length);
        } else {
            appendReplacement(out, token, frame, text);
        }
        at += token.length;
    }
    return iString(out.c_str());
}

const char* FormatFrameNumber(int32_t value, char* buffer, int32_t width, bool zeroPad, int32_t size) {
    if (value == INT32_MIN) return emptyText(buffer, size);
    // Negated as unsigned, so that no signed negation can overflow; -5 gives 5.
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return formatDigits(value < 0, magnitude, buffer, width, zeroPad, size);
}

const char* FormatFrameNumberUnsigned(int32_t value, char* buffer, int32_t width, bool zeroPad, int32_t size) {
    if (value == INT32_MIN) return emptyText(buffer, size);
    // The bits are read as unsigned: -1 prints as 4294967295.
    return formatDigits(false, static_cast<uint32_t>(value), buffer, width, zeroPad, size);
}

// Finds the last run of digits before the last '.' of the file name. Both positions are inclusive,
// and -1 when there is none: a.0012.mrv gives 2 and 5, and in shot2_v3.mrv the 3 is found, not the
// 2.
void LocateFrameDigits(const char* name, int32_t& start, int32_t& end) {
    start = -1;
    end = -1;
    if (name == nullptr) return;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr) return;
    // A '.' of the directory part leaves the file name without an extension.
    const char* slash = std::strrchr(name, '/');
    if (slash != nullptr && slash > dot) return;
    const char* last = dot;
    for (;;) {
        if (last == name) return;
        --last;
        if (*last == '/') return;
        if (isDigit(*last)) break;
    }
    const char* first = last;
    while (first > name && isDigit(first[-1])) --first;
    // A '-' right before the digits counts as a sign, so shot-0012.mrv carries frame -12.
    if (first > name && first[-1] == '-') --first;
    start = static_cast<int32_t>(first - name);
    end = static_cast<int32_t>(last - name);
}

int32_t GetFrameNumber(const char* name) {
    int32_t start = 0;
    int32_t end = 0;
    LocateFrameDigits(name, start, end);
    if (start < 0) return kNoFrame;
    int32_t frame = kNoFrame;
    const auto [rest, error] = std::from_chars(name + start, name + end + 1, frame);
    // A run too large for 32 bits, such as 99999999999, is an error of from_chars and counts as no
    // number.
    if (error != std::errc() || rest != name + end + 1) return kNoFrame;
    return frame;
}

iString SplitPath(const char* path, iString* fileName) {
    if (path == nullptr) path = "";
    const size_t start = fileNameStart(path);
    if (fileName != nullptr) fileName->Assign(path + start);
    return iString(std::string(path, start).c_str());
}

iString GetExtension(const char* path) {
    if (path == nullptr) return iString();
    const char* dot = std::strrchr(path, '.');
    iString extension(dot == nullptr ? path : dot + 1);
    for (char* c = extension.Buffer(); *c != '\0'; ++c) {
        if (*c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
    }
    return extension;
}

int32_t FindLastChar(const char* text, char c) {
    if (text == nullptr) return -1;
    const char* found = std::strrchr(text, c);
    return found == nullptr || c == '\0' ? -1 : static_cast<int32_t>(found - text);
}

void EnumFiles::Begin(const char*, bool) {}

// Keeps the best file so far: with exact set one at targetFrame, otherwise the nearest to it. Of
// equally near files the first visited stays: with target 10 and 8 taken, 12 is no closer.
int32_t EnumFiles::Visit(const char* name) {
    const int32_t frame = GetFrameNumber(name);
    if (frame == kNoFrame) return kNoFrame;
    bool take = false;
    if (exact) {
        take = frame == targetFrame && (bestPath.IsEmpty() || bestFrame != frame);
    } else {
        take = bestPath.IsEmpty() || distance(frame, targetFrame) < distance(bestFrame, targetFrame);
    }
    if (take) {
        bestFrame = frame;
        bestPath.Assign(name);
    }
    return frame;
}

// True means that something was found, not that the visitor accepted a file. Begin comes before
// the first Visit because DeleteFiles and MoveFiles test names against the pattern it stores.
bool EnumSequence(EnumFiles& visitor, const char* path, bool strict) {
    if (path == nullptr) return false;
    visitor.Begin(path, strict);
    PFileList list;
    if (!IsPattern(path)) {
        visitor.bestPath.Clear();
        if (!literalExists(path)) {
            list.fill(path);
            if (list.isEmpty()) return false;
        }
        visitor.bestPath.Assign(path);
        visitor.Visit(path);
        return true;
    }
    list.fill(MakeFrameName(path, kNoFrame, "*").Text());
    // Cleared so that a visitor used again does not measure new files against its last result; the
    // test after the first pass relies on it too.
    visitor.bestPath.Clear();
    if (list.isEmpty()) return false;
    visitMembers(visitor, list, path, strict);
    // A visitor that leaves bestPath empty gets the same list a second time, so its Visit must
    // bear repeated names: even when strict, a.1000.mrv fits both a.####.mrv and a.#.mrv.
    if (visitor.bestPath.IsEmpty() && triesUnpadded(path)) {
        visitMembers(visitor, list, unpaddedPattern(path).Text(), strict);
    }
    return true;
}

// a.12.mrv belongs to a.####.mrv by the second test only: frame 12 expands to a.0012.mrv first,
// then to a.12.mrv.
bool IsMember(const char* pattern, const char* name, int32_t frame) {
    return reexpandsTo(pattern, name, frame) ||
           (triesUnpadded(pattern) && reexpandsTo(unpaddedPattern(pattern).Text(), name, frame));
}

MoveFiles::MoveFiles(const char* target, bool copyFiles) : targetPattern(target), copy(copyFiles) {
    // A directory that cannot be made shows as failed moves, which go unchecked too.
    if (!IsDirectory(target)) static_cast<void>(CreateDirectories(target));
}

void MoveFiles::Begin(const char* path, bool) { sourcePattern_.Assign(path); }

int32_t MoveFiles::Visit(const char* name) {
    const int32_t frame = GetFrameNumber(name);
    if (frame == kNoFrame) return 0;
    if (!IsMember(sourcePattern_.Text(), name, frame)) return 0;
    // The target's own token lays the number out anew: a.12.mrv goes to b.0012.mrv under
    // b.####.mrv.
    const iString destination = MakeFrameName(targetPattern.Text(), frame, "");
    // Each file is tried once; a failure leaves it where it is.
    if (copy) {
        static_cast<void>(CopyFile(name, destination.Text()));
    } else {
        static_cast<void>(MoveFile(name, destination.Text()));
    }
    return 0;
}

bool IsDirectory(const char* path) {
    plat::FileInfo info;
    return path != nullptr && plat::native::getInfo(path, info) == plat::kErrorSuccess &&
           (info.attributes & plat::kAttributeDirectory) != 0;
}

bool CreateDirectories(const char* path) {
    if (path == nullptr) return false;
    const std::string full(path);
    if (full.size() > kMaxDirectoryPath) return false;
    // For a/b/c this makes a/ and then a/b/, parents first. The part after the last '/' is not
    // made, so MoveFiles can pass its file pattern as it is.
    for (size_t slash = full.find('/'); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        const int error = plat::native::createDirectory(full.substr(0, slash + 1));
        // Other errors do not stop the walk, so true does not prove that the directories exist.
        if (error == plat::kErrorFilenameTooLong || error == plat::kErrorInvalidParameter) return false;
    }
    return true;
}

bool CopyFile(const char* source, const char* destination) {
    return source != nullptr && destination != nullptr &&
           plat::native::copyFile(source, destination) == plat::kErrorSuccess;
}

bool MoveFile(const char* source, const char* destination) {
    return source != nullptr && destination != nullptr &&
           plat::native::moveFile(source, destination) == plat::kErrorSuccess;
}

}  // namespace SolvaneEnum
