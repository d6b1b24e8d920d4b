#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "utility/text.h"

// The header that precedes the characters of an iString in the same block.
// Import plug-ins are built separately and read it, so its layout is fixed.
struct iStringHeader {
    int32_t capacity;  // characters that fit, the terminator not counted
    int32_t length;
    char16_t* wide;  // UTF-16 copy made by ToWide, or null
};

static_assert(sizeof(iStringHeader) == 16, "plug-ins find the header 16 bytes before the characters");
static_assert(offsetof(iStringHeader, capacity) == 0 && offsetof(iStringHeader, length) == 4 &&
                  offsetof(iStringHeader, wide) == 8,
              "plug-ins read the header fields at these offsets");

// The cache loader's 8-bit string. The handle is one pointer to the first
// character; the block is never null, never shared, and never shrinks.
// Growing to n characters (whenever n >= capacity) gives capacity
// n + (n + 17) / 8. Bytes up to 32 and from 0x80 on count as blanks.
class iString {
public:
    iString();
    iString(const iString& other);
    // Null gives the empty string.
    explicit iString(const char* text);
    ~iString();
    iString& operator=(const iString& other) {
        Assign(other);
        return *this;
    }

    const char* Text() const { return text_; }
    // For writing characters in place up to the capacity; SetLength then fixes the length.
    char* Buffer() { return text_; }
    int32_t Length() const { return header()->length; }
    int32_t Capacity() const { return header()->capacity; }
    bool IsEmpty() const { return Length() <= 0; }

    // Null empties the string.
    void Assign(const char* text);
    void Assign(const iString& other);
    void Append(const char* text);
    void Append(const iString& other);
    void AppendChar(char c);
    iString Concat(const char* text) const;

    // Length 0; the block is kept.
    void Clear();
    // Terminates at n (0..capacity); -1 measures up to the first zero character.
    void SetLength(int32_t n);
    // Cuts to n characters when n is below the length (to 0 when n < 1).
    void Truncate(int32_t n);
    // Room for n characters by the growth rule; the text is kept.
    void Reserve(int32_t n);

    // Equal up to and including the terminators; null equals the empty string.
    bool Equals(const char* text) const;
    bool Equals(const iString& other) const;
    // First index at or after start, -1 when none. An empty text is found at start.
    int32_t FindChar(char c, int32_t start = 0) const;
    int32_t Find(const char* text, int32_t start = 0) const;
    // The characters from start (a negative start counts as 0), count cut to what remains.
    iString Mid(int32_t start, int32_t count) const;
    // Replaces every non-overlapping occurrence from left to right; returns
    // their number. Nothing happens for a null or empty from or a null to.
    int32_t ReplaceAll(const char* from, const char* to);
    void ToLower();
    // Both remove blanks; TrimLeft returns the new length.
    int32_t TrimLeft();
    void TrimRight();

    // Replaces the text by the formatted one (empty when it cannot be formatted).
    const char* Format(const char* format, ...) KUTILS_PRINTF(2, 3);
    const char* FormatV(const char* format, va_list args) KUTILS_PRINTF(2, 0);

    // A UTF-16 copy of the text, valid until the next call or destruction. It
    // is not refreshed when the text changes.
    const char16_t* ToWide();

    // The file form: int32 length, then the characters without terminator.
    [[nodiscard]] bool Write(FILE* file) const;
    // False, with whatever was read, when the length is missing or negative or
    // the characters end early. Storage grows only as characters arrive, so a
    // lying length costs no allocation.
    [[nodiscard]] bool Read(FILE* file);
    // The whole file becomes the text; false when it cannot be opened or read
    // whole, or is 2 GiB or larger.
    [[nodiscard]] bool LoadFile(const char* path);

    static bool IsBlank(char c) { return static_cast<signed char>(c) <= 32; }

private:
    iStringHeader* header() const { return reinterpret_cast<iStringHeader*>(text_) - 1; }
    // Moves the text into a block with room for n characters by the growth
    // rule, when n >= capacity. Returns the old block, which the caller frees
    // once it no longer reads from it (a source may lie inside it).
    void* growFor(int64_t n);
    static void releaseBlock(void* block);
    void appendBytes(const char* bytes, int64_t count);

    char* text_;
};

static_assert(sizeof(iString) == 8, "an iString is one pointer in the records plug-ins share");
