/*
 * Holds 8-bit text behind a single pointer to its first character, with capacity, length and the
 * UTF-16 copy in a header just before it. Changes that may need room go through growFor, which
 * swaps in a larger block and hands back the old one. The caller copies first and frees that block
 * afterwards, so a source may be part of the string being changed. Each edit also leaves a
 * terminator at the length, which the C string calls here rely on. Formatting and unequal-length
 * replacement build their result in a second string before assigning it.
 */
#include "cacheloader/istring.h"

#include <sys/types.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>

#include "cacheloader/capacity.h"
#include "utility/encoding.h"
#include "utility/files.h"

namespace {

// The growth rule stated in the header gives the same capacity for an empty text: 0 + (0 + 17) / 8
// = 2.
constexpr int32_t kEmptyCapacity = 2;
// Read grows the string by at most this much per step, so a length field
// larger than the file never allocates ahead of the data.
constexpr int32_t kReadChunk = 1 << 20;

// The extra byte holds the terminator, which capacity leaves out: capacity 2 takes 16 + 2 + 1 = 19
// bytes. The wide pointer starts as null so that releaseBlock can delete it even if ToWide was
// never called.
char* newBlock(int32_t capacity) {
    void* block = ::operator new(sizeof(iStringHeader) + static_cast<size_t>(capacity) + 1);
    auto* header = static_cast<iStringHeader*>(block);
    header->capacity = capacity;
    header->length = 0;
    header->wide = nullptr;
    char* text = reinterpret_cast<char*>(header + 1);
    text[0] = '\0';
    return text;
}

// Text lengths beyond int32 cannot be held; they count as exhaustion.
int32_t textLength(const char* text) {
    const size_t length = std::strlen(text);
    if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
    return static_cast<int32_t>(length);
}

}  // namespace

iString::iString() : text_(newBlock(kEmptyCapacity)) {}

// Copies the terminator along with the text. The new block keeps its own null wide pointer, so the
// two strings never own the same UTF-16 copy.
iString::iString(const iString& other) : text_(newBlock(CacheCapacity::growString(other.Length()))) {
    std::memcpy(text_, other.text_, static_cast<size_t>(other.Length()) + 1);
    header()->length = other.Length();
}

// Delegating first makes the object complete, so its destructor frees the block if Assign throws.
iString::iString(const char* text) : iString() { Assign(text); }

iString::~iString() { releaseBlock(header()); }

void iString::releaseBlock(void* block) {
    auto* header = static_cast<iStringHeader*>(block);
    delete[] header->wide;
    ::operator delete(block);
}

// A request equal to the capacity also grows. The new block is allocated before text_ changes, so
// a failed allocation leaves the string as it was.
void* iString::growFor(int64_t n) {
    if (n < Capacity()) return nullptr;
    iStringHeader* old = header();
    text_ = newBlock(CacheCapacity::growString(n));
    header()->length = old->length;
    // Both headers now point to the same UTF-16 copy. The old block must therefore be freed with
    // plain operator delete; releaseBlock would delete the copy still in use.
    header()->wide = old->wide;
    std::memcpy(text_, old + 1, static_cast<size_t>(old->length) + 1);
    return old;
}

void iString::appendBytes(const char* bytes, int64_t count) {
    if (count <= 0) return;
    const int64_t length = Length() + count;
    void* old = growFor(length);
    // Length() is still the old length here, so the bytes land on the old terminator. When a
    // string is appended to itself, bytes points into the old block, which has to live until this
    // copy is done.
    std::memmove(text_ + Length(), bytes, static_cast<size_t>(count));
    text_[length] = '\0';
    header()->length = static_cast<int32_t>(length);
    if (old) ::operator delete(old);  // its UTF-16 copy travelled with the header
}

void iString::Assign(const char* text) {
    if (!text) {
        Clear();
        return;
    }
    const int32_t length = textLength(text);
    void* old = growFor(length);
    // The source may be a later part of this same text, so the ranges can overlap when no growth
    // took place.
    std::memmove(text_, text, static_cast<size_t>(length));
    text_[length] = '\0';
    header()->length = length;
    if (old) ::operator delete(old);
}

void iString::Assign(const iString& other) {
    if (&other != this) Assign(other.text_);
}

void iString::Append(const char* text) {
    if (text) appendBytes(text, textLength(text));
}

void iString::Append(const iString& other) { appendBytes(other.text_, other.Length()); }

void iString::AppendChar(char c) { appendBytes(&c, 1); }

iString iString::Concat(const char* text) const {
    iString result(*this);
    result.Append(text);
    return result;
}

void iString::Clear() {
    text_[0] = '\0';
    header()->length = 0;
}

void iString::SetLength(int32_t n) {
    // Meant for use after writing through Buffer(). The search stops at the capacity, so a missing
    // terminator gives the full capacity as length, and the block still has a byte for the
    // terminator there.
    if (n == -1) n = static_cast<int32_t>(strnlen(text_, static_cast<size_t>(Capacity())));
    assert(n >= 0 && n <= Capacity());
    text_[n] = '\0';
    header()->length = n;
}

void iString::Truncate(int32_t n) {
    if (n >= Length()) return;
    SetLength(n < 1 ? 0 : n);
}

void iString::Reserve(int32_t n) {
    if (void* old = growFor(n)) ::operator delete(old);
}

bool iString::Equals(const char* text) const {
    if (!text) return IsEmpty();
    return std::strcmp(text_, text) == 0;
}

bool iString::Equals(const iString& other) const { return Equals(other.text_); }

int32_t iString::FindChar(char c, int32_t start) const {
    start = std::max(start, 0);
    // The terminator lies outside the searched range, so looking for a zero character does not
    // report it.
    if (start >= Length()) return -1;
    const void* found = std::memchr(text_ + start, c, static_cast<size_t>(Length() - start));
    return found ? static_cast<int32_t>(static_cast<const char*>(found) - text_) : -1;
}

int32_t iString::Find(const char* text, int32_t start) const {
    start = std::max(start, 0);
    // A start equal to the length is allowed: strstr then looks at the terminator, where an empty
    // text is found.
    if (!text || start > Length()) return -1;
    const char* found = std::strstr(text_ + start, text);
    return found ? static_cast<int32_t>(found - text_) : -1;
}

iString iString::Mid(int32_t start, int32_t count) const {
    start = std::max(start, 0);
    iString result;
    if (start >= Length() || count <= 0) return result;
    // The count is cut to what remains: from "abcdef", start 4 and count 10 give "ef".
    result.appendBytes(text_ + start, std::min<int64_t>(count, Length() - start));
    return result;
}

int32_t iString::ReplaceAll(const char* from, const char* to) {
    if (!from || !*from || !to) return 0;
    const int64_t fromLength = textLength(from);
    const int64_t toLength = textLength(to);
    const int64_t length = Length();

    // Equal lengths allow overwriting in place without a new block. The scan resumes behind each
    // replacement, so inserted text is not searched again.
    if (fromLength == toLength) {
        int32_t replaced = 0;
        for (int64_t i = 0; i + fromLength <= length;) {
            if (std::memcmp(text_ + i, from, static_cast<size_t>(fromLength)) == 0) {
                std::memcpy(text_ + i, to, static_cast<size_t>(toLength));
                ++replaced;
                i += fromLength;
            } else {
                ++i;
            }
        }
        return replaced;
    }

    // Counting first gives the exact final size. Matches do not overlap: "aaa" holds "aa" once.
    int32_t occurrences = 0;
    for (int64_t i = 0; i + fromLength <= length;) {
        if (std::memcmp(text_ + i, from, static_cast<size_t>(fromLength)) == 0) {
            ++occurrences;
            i += fromLength;
        } else {
            ++i;
        }
    }
    if (occurrences == 0) return 0;

    iString result;
    // Replacing "." by "::" in "a.b.c" needs 5 + (2 - 1) * 2 = 7 characters. Reserving them here
    // spares the appends below from growing the block.
    if (void* unused = result.growFor(length + (toLength - fromLength) * occurrences)) ::operator delete(unused);
    int64_t copiedUpTo = 0;
    for (int64_t i = 0; i + fromLength <= length;) {
        if (std::memcmp(text_ + i, from, static_cast<size_t>(fromLength)) == 0) {
            result.appendBytes(text_ + copiedUpTo, i - copiedUpTo);
            result.appendBytes(to, toLength);
            i += fromLength;
            copiedUpTo = i;
        } else {
            ++i;
        }
    }
    result.appendBytes(text_ + copiedUpTo, length - copiedUpTo);
    Assign(result);
    return occurrences;
}

void iString::ToLower() {
    for (int32_t i = 0; i < Length(); ++i) {
        // Changes ASCII letters only; bytes of multi-byte characters stay as they are.
        if (text_[i] >= 'A' && text_[i] <= 'Z') text_[i] = static_cast<char>(text_[i] - 'A' + 'a');
    }
}

int32_t iString::TrimLeft() {
    int32_t first = 0;
    while (first < Length() && IsBlank(text_[first])) ++first;
    if (first > 0) {
        const int32_t length = Length() - first;
        // The extra byte moves the terminator too: "  ab" shifts 3 bytes and ends with length 2.
        std::memmove(text_, text_ + first, static_cast<size_t>(length) + 1);
        header()->length = length;
    }
    return Length();
}

void iString::TrimRight() {
    int32_t end = Length();
    while (end > 0 && IsBlank(text_[end - 1])) --end;
    SetLength(end);
}

const char* iString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
    return text_;
}

const char* iString::FormatV(const char* format, va_list args) {
    va_list measure;
    // The measuring call uses up its argument list, so it works on a copy and args stays fresh for
    // the second call.
    va_copy(measure, args);
    const int needed = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (needed < 0) {
        Clear();
        return text_;
    }
    // Formatted apart, because an argument may be this string's own text.
    iString formatted;
    formatted.Reserve(needed);
    std::vsnprintf(formatted.text_, static_cast<size_t>(needed) + 1, format, args);
    formatted.header()->length = needed;
    Assign(formatted);
    return text_;
}

const char16_t* iString::ToWide() {
    iStringHeader* head = header();
    delete[] head->wide;
    // Cleared before the allocation: if new throws, the destructor must not delete the old copy
    // again.
    head->wide = nullptr;
    // Bytes that are not UTF-8 take two units each, so the need is measured, not guessed.
    const int units = KUtils::utf8ToWide(text_, nullptr, 0) + 1;
    head->wide = new char16_t[static_cast<size_t>(units)];
    KUtils::utf8ToWide(text_, head->wide, units);
    return head->wide;
}

bool iString::Write(FILE* file) const {
    const int32_t length = Length();
    if (std::fwrite(&length, sizeof length, 1, file) != 1) return false;
    // An empty text needs its own case, because fwrite returns 0 for items of size 0 and that
    // would look like a failure.
    return length == 0 || std::fwrite(text_, static_cast<size_t>(length), 1, file) == 1;
}

bool iString::Read(FILE* file) {
    Clear();
    int32_t length = 0;
    if (std::fread(&length, sizeof length, 1, file) != 1 || length < 0) return false;
    while (Length() < length) {
        const int32_t chunk = std::min(length - Length(), kReadChunk);
        // Keeps what earlier steps read. A length of 2,500,000 arrives in steps of 1,048,576,
        // 1,048,576 and 402,848.
        Reserve(Length() + chunk);
        const size_t got = std::fread(text_ + Length(), 1, static_cast<size_t>(chunk), file);
        // Set before the check for a short read, so the characters that did arrive stay as
        // terminated text.
        SetLength(Length() + static_cast<int32_t>(got));
        if (got < static_cast<size_t>(chunk)) return false;
    }
    return true;
}

bool iString::LoadFile(const char* path) {
    FILE* file = KUtils::fopenUtf8(path, "rb");
    if (!file) return false;
    bool loaded = false;
    if (fseeko(file, 0, SEEK_END) == 0) {
        const off_t size = ftello(file);
        if (size >= 0 && size < std::numeric_limits<int32_t>::max() && fseeko(file, 0, SEEK_SET) == 0) {
            // Emptying first means growth has no old text to carry over. A file that cannot be
            // opened or measured leaves the previous text untouched.
            Clear();
            Reserve(static_cast<int32_t>(size));
            const size_t got = std::fread(text_, 1, static_cast<size_t>(size), file);
            SetLength(static_cast<int32_t>(got));
            loaded = got == static_cast<size_t>(size);
        }
    }
    std::fclose(file);
    return loaded;
}
