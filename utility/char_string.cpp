/*
 * Implements text handles that share one counted heap buffer. Copying a handle only raises the
 * count; changes go through reserve or makeUnique, which detach the handle first when the count is
 * 2 or more. No length is stored: it is found by scanning for the zero byte, so code that changes
 * the text must end it again.
 */
#include "utility/char_string.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace KUtils {

CharStringBuf::CharStringBuf(int size) { grow(size); }

CharStringBuf::~CharStringBuf() {
    std::free(data);
    data = nullptr;
    refCount = 0;
}

char* CharStringBuf::grow(int size) {
    // Handled apart because what realloc does for size 0 depends on the C library.
    if (size <= 0) {
        std::free(data);
        data = nullptr;
        return nullptr;
    }
    void* grown = std::realloc(data, static_cast<size_t>(size));
    // data is replaced only after this check, so the old block is still owned when the exception
    // leaves.
    if (!grown) throw std::bad_alloc();
    data = static_cast<char*>(grown);
    return data;
}

void CharStringBuf::destroy() { delete this; }

void CharStringBuf::release() {
    // The object may be gone after this call, so nothing may touch its members afterwards.
    if (--refCount <= 0) destroy();
}

CharString CharStringBuf::allocate(int n) {
    if (n <= 0) return CharString();
    auto* buf = new CharStringBuf(n + 1);
    std::memset(buf->data, ' ', static_cast<size_t>(n));
    buf->data[n] = '\0';
    // Adopt takes over the count of 1 set by the constructor; raising it here would keep the
    // buffer from ever being freed.
    return CharString(buf, CharString::Adopt{});
}

}  // namespace KUtils

namespace {

// Stops at n or at the zero byte, so text needs no terminator when it has at least n bytes.
int lengthWithin(const char* text, int n) {
    int len = 0;
    while (len < n && text[len] != '\0') ++len;
    return len;
}

}  // namespace

CharString::CharString(const char* text) { assignText(text); }

CharString::CharString(const CharString& other) { copy(other); }

CharString::CharString(CharString&& other) noexcept : buf_(other.buf_) { other.buf_ = nullptr; }

CharString& CharString::operator=(const CharString& other) {
    assign(other);
    return *this;
}

CharString& CharString::operator=(CharString&& other) noexcept {
    if (this != &other) {
        release();
        buf_ = other.buf_;
        other.buf_ = nullptr;
    }
    return *this;
}

CharString CharString::fromChars(const char* text, int n) {
    CharString result;
    result.assignChars(text, n);
    return result;
}

void CharString::release() {
    if (buf_) {
        KUtils::CharStringBuf* buf = buf_;
        // Cleared before the reference is dropped, so the handle does not point to a destroyed
        // buffer.
        buf_ = nullptr;
        buf->release();
    }
}

// Overwrites buf_ without releasing it, so the handle must hold nothing: a new one, or one just
// released as in assign.
void CharString::copy(const CharString& other) {
    buf_ = other.buf_;
    if (buf_) ++buf_->refCount;
}

void CharString::assign(const CharString& other) {
    // Also covers self-assignment, where releasing a sole reference would destroy the text about
    // to be shared.
    if (buf_ == other.buf_) return;
    release();
    copy(other);
}

// The buffer must be unshared and have room for offset + len + 1 bytes; callers get both from
// reserve.
void CharString::writeChars(int offset, const char* text, int n) {
    char* data = buf_->data;
    int len = lengthWithin(text, n);
    std::memmove(data + offset, text, static_cast<size_t>(len));
    data[offset + len] = '\0';
}

void CharString::assignText(const char* text) {
    if (!text) {
        release();
        return;
    }
    assignChars(text, static_cast<int>(std::strlen(text)));
    if (!buf_) reserve(0, false)[0] = '\0';  // "" stays a non-null handle
}

void CharString::assignChars(const char* text, int n) {
    if (!text || n <= 0) {
        release();
        return;
    }
    int len = lengthWithin(text, n);
    // reserve may move or shrink the block while text points into it, so such a source is copied
    // out first. The nested call then sees a foreign buffer and goes straight on.
    if (buf_ && text >= buf_->data && text <= buf_->data + length()) {
        CharString source = fromChars(text, len);  // text lives in our own buffer
        assignChars(source.c_str(), len);
        return;
    }
    reserve(len, false);
    writeChars(0, text, len);
}

void CharString::append(const char* text) {
    if (!text) return;
    appendChars(text, static_cast<int>(std::strlen(text)));
    if (!buf_) reserve(0, false)[0] = '\0';
}

void CharString::appendString(const CharString& other) {
    if (other.isNull() || !other.c_str()) return;
    append(other.c_str());
}

void CharString::appendChars(const char* text, int n) {
    if (!text) return;
    if (!buf_) {
        assignChars(text, n);
        return;
    }
    if (n <= 0) return;
    int own = length();
    int len = lengthWithin(text, n);
    if (text >= buf_->data && text <= buf_->data + own) {
        CharString source = fromChars(text, len);
        appendChars(source.c_str(), len);
        return;
    }
    // For "ab" and "cde" this reserves 6 bytes; the new text goes to offset 2 and the zero byte to
    // offset 5.
    reserve(own + len, true);
    writeChars(own, text, len);
}

char* CharString::reserve(int size, bool keep) {
    if (size < 0) size = 0;
    const int n = size + 1;
    if (!buf_) {
        buf_ = new KUtils::CharStringBuf(n);
    } else if (buf_->refCount < 2) {
        // realloc preserves the bytes whatever keep says, but a shrunk text loses its zero byte,
        // so the caller must end it.
        buf_->grow(n);
    } else {
        // The old buffer is released only after the new one exists, so a failed allocation leaves
        // the handle as it was.
        auto* fresh = new KUtils::CharStringBuf(n);
        if (keep) {
            int len = lengthWithin(buf_->data, size);
            std::memcpy(fresh->data, buf_->data, static_cast<size_t>(len));
            fresh->data[len] = '\0';
        }
        buf_->release();
        buf_ = fresh;
    }
    return buf_->data;
}

void CharString::resize(int size, char fill) {
    if (size < 1) {
        release();
        return;
    }
    const bool wasNull = buf_ == nullptr;
    const int old = length();
    // An equal size changes nothing, and a shared buffer stays shared.
    if (size == old) return;
    char* data = reserve(size, true);
    // A new buffer is uninitialised; without this zero byte a NUL fill would leave garbage in
    // front of the terminator.
    if (wasNull) data[0] = '\0';
    if (size > old && fill != '\0') std::memset(data + old, fill, static_cast<size_t>(size - old));
    // "abc" resized to 5 with '.' becomes "abc..", with a NUL fill it stays "abc" in 6 bytes, and
    // resized to 2 it becomes "ab".
    data[size] = '\0';
}

void CharString::makeUnique() {
    if (!buf_ || buf_->refCount < 2) return;
    const int len = length();
    auto* fresh = new KUtils::CharStringBuf(len + 2);
    if (buf_->data) std::memcpy(fresh->data, buf_->data, static_cast<size_t>(len));
    fresh->data[len] = '\0';
    buf_->release();
    buf_ = fresh;
}

char* CharString::getBuffer() {
    if (!buf_) return nullptr;
    // Detaches now, but a copy made later shares this buffer again, so writes through the pointer
    // must be finished before the handle is copied.
    makeUnique();
    return buf_->data;
}

int CharString::length() const {
    if (!buf_ || !buf_->data) return 0;
    return static_cast<int>(std::strlen(buf_->data));
}

bool CharString::isEmpty() const { return !buf_ || !buf_->data || buf_->data[0] == '\0'; }

bool CharString::equals(const char* text) const {
    if (!text) return !buf_ || !buf_->data;
    if (!buf_ || !buf_->data) return false;
    return std::strcmp(buf_->data, text) == 0;
}
