#pragma once

// Reference-counted, copy-on-write 8-bit text. A null handle is "no text at
// all" (c_str() gives a null pointer); a handle holding "" is empty but not
// null. Counts are plain ints: a handle and its copies stay on one thread.

class CharString;

namespace KUtils {

class CharStringBuf final {
public:
    // Count 1; data holds size uninitialised bytes (none for size 0).
    explicit CharStringBuf(int size);
    CharStringBuf(const CharStringBuf&) = delete;
    CharStringBuf& operator=(const CharStringBuf&) = delete;

    // Reallocates data to exactly size bytes; 0 frees it. Returns the new data.
    virtual char* grow(int size);
    virtual void destroy();

    // Drops one reference; the last one destroys the buffer.
    void release();

    // A handle owning n spaces; an empty handle for n <= 0.
    static CharString allocate(int n);

    char* data = nullptr;
    int refCount = 1;

private:
    ~CharStringBuf();
};

}  // namespace KUtils

class CharString {
public:
    CharString() = default;
    // A null text gives a null handle; "" gives a non-null empty one.
    CharString(const char* text);  // NOLINT(google-explicit-constructor): texts convert freely
    CharString(const CharString& other);
    CharString(CharString&& other) noexcept;
    CharString& operator=(const CharString& other);
    CharString& operator=(CharString&& other) noexcept;
    ~CharString() { release(); }

    // A copy of at most n chars of text; null when text is null or n is 0.
    static CharString fromChars(const char* text, int n);

    void initEmpty() { buf_ = nullptr; }
    void release();

    // Shares other's buffer.
    void copy(const CharString& other);
    void assign(const CharString& other);
    void assignText(const char* text);
    void assignChars(const char* text, int n);

    void append(const char* text);
    void appendString(const CharString& other);
    void appendChars(const char* text, int n);

    // Makes the buffer the handle's own with exactly size + 1 bytes. With keep,
    // a shared text is carried over (cut to size); otherwise the content is for
    // the caller to write. Returns the writable data.
    char* reserve(int size, bool keep);
    // Below 1: null handle. Longer: filled with fill (a NUL fill only reserves
    // room and keeps the text's length). Shorter: cut.
    void resize(int size, char fill);
    void makeUnique();

    // The handle's own writable text; null for a null handle.
    char* getBuffer();
    const char* c_str() const { return buf_ ? buf_->data : nullptr; }
    int length() const;
    bool isNull() const { return buf_ == nullptr; }
    bool isEmpty() const;
    // equals(nullptr) holds for a null handle; a non-null text never equals one.
    bool equals(const char* text) const;

    // For tests of sharing: the number of handles on this buffer (0 when null).
    int shareCount() const { return buf_ ? buf_->refCount : 0; }

private:
    friend class KUtils::CharStringBuf;
    struct Adopt {};
    CharString(KUtils::CharStringBuf* buf, Adopt) : buf_(buf) {}
    // Copies at most n chars of text behind the first `offset` bytes and ends the text.
    void writeChars(int offset, const char* text, int n);

    KUtils::CharStringBuf* buf_ = nullptr;
};
