/*
 * Edits and examines NUL-terminated texts, mostly in the caller's own buffer, and converts between
 * bytes and hex digits. The normalizing and collapsing functions read with one pointer and write
 * with another that never overtakes it, so a text can only keep its length or shrink and needs no
 * extra room. NormalizePath is built from NormalizeSlashes and CollapseCharRuns, and the latter
 * gets its work from start or end done by a single forward pass. Case is folded for A to Z only.
 * No state is kept between calls.
 */
#include "engine/text_operations.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "utility/text.h"

namespace {

// Unlike tolower, this ignores the locale and leaves bytes outside A to Z as they are.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Forward pass of CollapseCharRuns.
int CollapseForward(char* text, char character, char follower) {
    // Works in two modes. With character '\0' each run of one repeated char shrinks to a single
    // one: "aabbb" becomes "ab" and 3 is returned. Otherwise the followers right after each
    // character are dropped: with ',' for both, "a,,,b" becomes "a,b" and 2 is returned.
    int removed = 0;
    char* out = text;
    for (const char* in = text; *in;) {
        const char c = *in++;
        if (character == '\0' && out > text && out[-1] == c) {
            ++removed;
            continue;
        }
        *out++ = c;
        if (character != '\0' && c == character) {
            while (*in == follower) {
                ++in;
                ++removed;
            }
        }
    }
    *out = '\0';
    return removed;
}

}  // namespace

// Each run of separators becomes one separator, but a run at the very start keeps up to two, so a
// "\\server" prefix survives. The result counts both replaced and dropped chars. If both slashes
// pass IsPathSeparator, "//srv//a" with '\' becomes "\\srv\a" and gives 4.
int NormalizeSlashes(char* text, char separator) {
    if (!text) return 0;
    if (separator == '\0') separator = PathSeparator();
    int changes = 0;
    char* out = text;
    for (const char* in = text; *in;) {
        if (!IsPathSeparator(*in)) {
            *out++ = *in++;
            continue;
        }
        const bool leading = in == text;
        int kept = 0;
        for (; IsPathSeparator(*in); ++in) {
            if (kept < (leading ? 2 : 1)) {
                if (*in != separator) ++changes;
                *out++ = separator;
                ++kept;
            } else {
                ++changes;
            }
        }
    }
    *out = '\0';
    return changes;
}

// The slashes are unified first because the collapsing passes look only for '\'. Those passes work
// from the end, so they remove blanks standing before a backslash: "C:/dir  /x" becomes
// "C:\dir\x", with 4 changes for two slashes and two spaces.
int NormalizePath(char* text) {
    if (!text) return 0;
    const size_t before = std::strlen(text);
    KUtils::trim(text);
    int changes = static_cast<int>(before - std::strlen(text));
    changes += NormalizeSlashes(text, '\\');
    changes += CollapseCharRuns(text, '\\', ' ', 1);
    changes += CollapseCharRuns(text, '\\', '\t', 1);
    return changes;
}

// Walks back to the last dot or separator and cuts only at a dot that has a name before it.
// "setup.tar.gz" becomes "setup.tar", while ".profile", "dir\.x", "a.b\c" and ".." stay whole and
// give 0.
int StripExtension(char* path) {
    if (!path || !*path) return 0;
    for (char* c = path + std::strlen(path) - 1; c >= path; --c) {
        if (*c != '.' && !IsPathSeparator(*c)) continue;
        if (*c != '.' || c == path || c[-1] == '.' || IsPathSeparator(c[-1])) return 0;
        *c = '\0';
        return 1;
    }
    return 0;
}

int CollapseCharRuns(char* text, char character, char follower, int fromEnd) {
    if (!text) return -1;
    // Also guards the inner loop of CollapseForward: when character is not '\0', follower cannot
    // be either, so that loop stops at the terminator.
    if (follower == '\0') follower = character;
    // Collapsing runs of any char gives the same text from either end, so that mode needs no
    // reversal.
    if (!fromEnd || character == '\0') return CollapseForward(text, character, follower);
    const size_t length = std::strlen(text);
    std::reverse(text, text + length);
    const int removed = CollapseForward(text, character, follower);
    // The length is measured again because the pass may have shortened the text.
    std::reverse(text, text + std::strlen(text));
    return removed;
}

// The cast to unsigned char is needed because isspace is undefined for negative char values. A
// text of nothing but white space becomes empty.
void TrimTrailingSpace(char* text) {
    if (!text) return;
    size_t length = std::strlen(text);
    while (length > 0 && std::isspace(static_cast<unsigned char>(text[length - 1]))) --length;
    text[length] = '\0';
}

void TrimTrailingSpace(std::string& text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
}

// A text shorter than the prefix fails at its NUL, so nothing beyond it is read. An empty prefix
// matches any text that is not null.
bool StartsWithNoCase(const char* text, const char* prefix) {
    if (!text || !prefix) return false;
    for (; *prefix; ++text, ++prefix) {
        if (AsciiLower(*text) != AsciiLower(*prefix)) return false;
    }
    return true;
}

// Moves to the next field that has content, because adjacent tabs count as one: from "a\t\tb" the
// cursor lands on "b". After the last field it rests on the NUL.
void SkipTabField(const char*& cursor) {
    if (!cursor) return;
    while (*cursor && *cursor != '\t') ++cursor;
    while (*cursor == '\t') ++cursor;
}

void SkipTabField(char*& cursor) {
    const char* position = cursor;
    SkipTabField(position);
    // Moving by the distance avoids casting const away from position.
    cursor += position - cursor;
}

void LowerCaseInPlace(char* text) {
    if (!text) return;
    for (; *text; ++text) *text = AsciiLower(*text);
}

// Gives maximum when no NUL lies within the first maximum chars, which AppendBounded takes as an
// unterminated text.
int BoundedStrLen(const char* text, int maximum) {
    if (!text || maximum <= 0) return 0;
    const void* nul = std::memchr(text, '\0', static_cast<size_t>(maximum));
    return nul ? static_cast<int>(static_cast<const char*>(nul) - text) : maximum;
}

// text must be a buffer of kBoundedTextSize chars; a negative count means the whole addition. One
// char is reserved for the NUL: with kBoundedTextSize - 3 chars present, room is 2, so adding
// "abc" stores "ab" and returns kAppendTruncated.
int AppendBounded(char* text, const char* addition, int count) {
    if (!text || !addition) return kAppendInvalid;
    const int own = BoundedStrLen(text, kBoundedTextSize);
    if (own >= kBoundedTextSize) return kAppendInvalid;
    const int wanted = count < 0 ? static_cast<int>(std::strlen(addition)) : BoundedStrLen(addition, count);
    const int room = kBoundedTextSize - 1 - own;
    const int n = std::min(wanted, room);
    std::memcpy(text + own, addition, static_cast<size_t>(n));
    text[own + n] = '\0';
    return n < wanted ? kAppendTruncated : 0;
}

// out is overwritten before second is read, so second must not point into out.
void JoinTexts(CharString& out, const char* first, const char* second) {
    out.assignText(first ? first : "");
    out.append(second);
}

void JoinTexts(CharString& out, const char* first, const char* second, const char* third) {
    JoinTexts(out, first, second);
    out.append(third);
}

// Each string is searched for after the end of the previous match, so matches keep their order and
// cannot overlap. The result points at the last one: "a=" then "b=" in "a=1;b=2" gives "b=2".
const char* FindStringSequence(const char* text, const char* const* strings, int count) {
    if (!text || !strings || count <= 0) return nullptr;
    const char* found = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!strings[i]) return nullptr;
        found = std::strstr(text, strings[i]);
        if (!found) return nullptr;
        text = found + std::strlen(strings[i]);
    }
    return found;
}

// The text comes before the name in the arguments. Both fields must stay arrays, or sizeof would
// no longer give their capacity.
void InitNameTextPair(NameTextPair& record, const char* text, const char* name) {
    KUtils::copyText(record.name, name, sizeof record.name);
    KUtils::copyText(record.text, text, sizeof record.text);
}

// Letters have bit 0x40 set, and adding 9 moves their low four bits to 10 to 15: 'A' is 0x41, plus
// 9 is 0x4A, giving 10. Callers must pass a hex digit, as other chars also yield a number.
int HexDigitValue(char c) { return ((c & 0x40) ? c + 9 : c) & 0xF; }

int HexDecode(uint8_t* buffer, int count, const char* text) {
    if (!buffer || !text) return -1;
    for (int i = 0; i < count; ++i) {
        // A text that ends early counts as success and leaves the rest of buffer untouched; a lone
        // last digit is an error, though the bytes before it are already written.
        if (text[0] == '\0') return 0;
        if (text[1] == '\0') return -1;
        buffer[i] = static_cast<uint8_t>(HexDigitValue(text[0]) << 4 | HexDigitValue(text[1]));
        text += 2;
    }
    return 0;
}

int HexEncode(char* buffer, int size, const uint8_t* bytes, int count) {
    // Two digits per byte and the NUL must fit, so 4 bytes need a size of at least 9. The product
    // is formed in 64 bits so that a large count cannot overflow.
    if (!buffer || !bytes || size <= 0 || count < 0 || static_cast<int64_t>(count) * 2 >= size) return -1;
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < count; ++i) {
        buffer[2 * i] = kDigits[bytes[i] >> 4];
        buffer[2 * i + 1] = kDigits[bytes[i] & 0xF];
    }
    buffer[2 * count] = '\0';
    return 0;
}

// Knows only these full names, in any letter case; a short form such as "HKLM" gives none, as null
// does.
RegistryRoot RegistryRootFromName(const char* name) {
    if (!name) return RegistryRoot::none;
    if (KUtils::compareTextNoCase(name, "HKEY_CLASSES_ROOT") == 0) return RegistryRoot::classesRoot;
    if (KUtils::compareTextNoCase(name, "HKEY_CURRENT_USER") == 0) return RegistryRoot::currentUser;
    if (KUtils::compareTextNoCase(name, "HKEY_LOCAL_MACHINE") == 0) return RegistryRoot::localMachine;
    if (KUtils::compareTextNoCase(name, "HKEY_USERS") == 0) return RegistryRoot::users;
    return RegistryRoot::none;
}
