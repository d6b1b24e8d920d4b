/*
 * Converts NUL-terminated texts between UTF-8 and UTF-16 and lets a holder serve either form of
 * one text. Both converters loop over characters and hand the encoded units to a small output
 * object, which either only counts them or writes them into a bounded buffer; the first refusal
 * ends the loop, and finish adds the NUL. DualString relies on that double role: it calls a
 * converter once to measure, allocates, then calls it again to fill. Converted buffers stay with
 * the holder until it is released or assigned to.
 */
#include "utility/encoding.h"

#include <cstdint>
#include <cstring>

namespace KUtils {

namespace {

// The largest value of each encoded length, by number of continuation bytes - 1.
constexpr uint64_t kLimits[] = {0x7F, 0x7FF, 0xFFFF, 0x1FFFFF, 0x3FFFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
// The surrogate pair of U+100000 + byte. Byte 0xE9 becomes 0xDBC0 0xDCE9, that is U+1000E9, and
// wideToUtf8 subtracts 0x100000 to get 0xE9 back.
constexpr char16_t kEscapeHigh = 0xDBC0;
constexpr char16_t kEscapeLow = 0xDC00;
// Code points that stand for single bytes; U+100000 is left alone, so that no
// conversion ever puts a NUL inside a text.
constexpr uint32_t kFirstEscape = 0x100001;
constexpr uint32_t kLastEscape = 0x1000FF;

// Counts units, or writes them while one is left for the NUL.
class WideOutput {
public:
    WideOutput(char16_t* output, int max) : output_(output), max_(max) {}

    bool put(char16_t unit) {
        if (output_ != nullptr) {
            // The last place is kept for finish: with max 4 the units go to 0..2, and the NUL to 3
            // at the latest.
            if (written_ + 1 > max_ - 1) return false;
            output_[written_] = unit;
        }
        ++written_;
        return true;
    }

    bool putPair(char16_t high, char16_t low) {
        if (output_ != nullptr) {
            if (written_ + 2 > max_ - 1) return false;
            output_[written_] = high;
            output_[written_ + 1] = low;
        }
        written_ += 2;
        return true;
    }

    int finish() {
        if (output_ != nullptr) output_[written_] = 0;
        return written_;
    }

private:
    char16_t* output_;
    int max_;
    int written_ = 0;
};

class Utf8Output {
public:
    Utf8Output(char* output, int max) : output_(output), max_(max) {}

    bool put(const unsigned char* bytes, int count) {
        if (output_ != nullptr) {
            if (written_ + count > max_ - 1) return false;
            std::memcpy(output_ + written_, bytes, static_cast<size_t>(count));
        }
        written_ += count;
        return true;
    }

    int finish() {
        if (output_ != nullptr) output_[written_] = '\0';
        return written_;
    }

private:
    char* output_;
    int max_;
    int written_ = 0;
};

// For a lead byte the number of ones is the length of its sequence: 0xE2 is 11100010, so three
// bytes. One means a continuation byte, zero means ASCII.
int leadingOnes(unsigned char byte) {
    int n = 0;
    while (n < 8 && (byte & (0x80 >> n)) != 0) ++n;
    return n;
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes the character at text: its code point, or -1 when its bytes are
// not valid UTF-8. length is the number of bytes it spans either way.
int64_t decode(const unsigned char* text, int& length) {
    // Callers pass a byte of 0x80 or more; for ASCII the shift by ones - 1 below would be
    // negative.
    const int ones = leadingOnes(text[0]);
    length = 1;
    if (ones == 1) return -1;
    uint64_t value = text[0] & (0x3F >> (ones - 1));
    for (int k = 1; k < ones; ++k) {
        // The NUL is not a continuation byte either, so a text that ends in mid-character is not
        // read past its end. In E2 82 41 the third byte stops the loop with length 2: two bytes
        // get escaped and 'A' is read afresh.
        if (!isContinuation(text[k])) return -1;
        value = (value << 6) | (text[k] & 0x3F);
        ++length;
    }
    // A value that would have fitted a shorter sequence is refused, because it would come back in
    // the short form: C1 81 gives 0x41, which is not above 0x7F.
    if (ones == 8 || value <= kLimits[ones - 2]) return -1;
    if (value >= 0x110000 || (value >= 0x100000 && value <= 0x1000FF)) return -1;
    return static_cast<int64_t>(value);
}

}  // namespace

int utf8ToWide(const char* text, char16_t* output, int max) {
    if (output != nullptr && max <= 0) return 0;
    WideOutput out(output, max);
    const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : "");
    while (*p != 0) {
        if (*p < 0x80) {
            if (!out.put(*p)) break;
            ++p;
            continue;
        }
        int length = 0;
        const int64_t value = decode(p, length);
        bool fitted = true;
        if (value < 0) {
            for (int k = 0; k < length && fitted; ++k)
                fitted = out.putPair(kEscapeHigh, static_cast<char16_t>(kEscapeLow + p[k]));
        } else if (value < 0x10000) {
            fitted = out.put(static_cast<char16_t>(value));
        } else {
            const auto offset = static_cast<uint32_t>(value - 0x10000);
            fitted = out.putPair(static_cast<char16_t>(0xD800 + (offset >> 10)),
                                 static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        }
        if (!fitted) break;
        p += length;
    }
    return out.finish();
}

int wideToUtf8(const char16_t* text, char* output, int max) {
    if (output != nullptr && max <= 0) return 0;
    Utf8Output out(output, max);
    const char16_t* p = text != nullptr ? text : u"";
    while (*p != 0) {
        uint32_t value = *p;
        int units = 1;
        // A surrogate without a partner falls through and is encoded alone in three bytes, a form
        // that decode accepts.
        if (value >= 0xD800 && value <= 0xDFFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (p[1] - 0xDC00u);
            units = 2;
        }
        unsigned char bytes[6];
        int count = 1;
        if (value >= kFirstEscape && value <= kLastEscape) {
            bytes[0] = static_cast<unsigned char>(value - 0x100000);
        } else if (value <= kLimits[0]) {
            bytes[0] = static_cast<unsigned char>(value);
        } else {
            // r is the number of continuation bytes. For U+20AC it stops at 2: the lead byte is
            // 0xE0 | 0x02, then the two lower groups of six bits give 0x82 and 0xAC.
            int r = 0;
            while (r < 5 && value > kLimits[r]) ++r;
            bytes[0] = static_cast<unsigned char>(((0xFF80 >> r) & 0xFF) | ((value >> (6 * r)) & (0x3Fu >> r)));
            for (int k = r - 1; k >= 0; --k)
                bytes[count++] = static_cast<unsigned char>(0x80 | ((value >> (6 * k)) & 0x3F));
        }
        if (!out.put(bytes, count)) break;
        p += units;
    }
    return out.finish();
}

}  // namespace KUtils

namespace {

int wideLength(const char16_t* text) {
    int n = 0;
    while (text[n] != 0) ++n;
    return n;
}

bool isSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }
bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Where to cut a UTF-8 text of length bytes to fit into limit bytes: before
// a character that would be split. Bytes that are no valid character are cut
// where they fall.
int utf8Cut(const char* text, int length, int limit) {
    if (length <= limit) return length;
    // The lead byte of a four-byte character lies at most three places back. In 61 E2 82 AC with
    // limit 3, the walk goes from AC over 82 to E2 at index 1; 1 + 3 exceeds 3, so the cut is 1.
    for (int cut = limit; cut >= 0 && limit - cut < 4; --cut) {
        const auto byte = static_cast<unsigned char>(text[cut]);
        if ((byte & 0xC0) == 0x80) continue;
        const bool splitsCharacter = byte >= 0xC0 && cut + KUtils::leadingOnes(byte) > limit;
        return splitsCharacter ? cut : limit;
    }
    return limit;
}

}  // namespace

DualString::DualString(const char* utf8)
    : utf8_(utf8), utf8Length_(utf8 != nullptr ? static_cast<int>(std::strlen(utf8)) + 1 : 0) {}

DualString DualString::fromWide(const char16_t* wide) {
    DualString holder;
    holder.wide_ = wide;
    holder.wideLength_ = wide != nullptr ? wideLength(wide) + 1 : 0;
    return holder;
}

DualString DualString::fromCharString(const CharString& text) { return DualString(text.c_str()); }

const char16_t* DualString::getWide() {
    if (wide_ != nullptr || utf8_ == nullptr) return wide_;
    // The measuring pass leaves out the NUL, hence the + 1; the second pass then fits exactly.
    const int needed = KUtils::utf8ToWide(utf8_, nullptr, 0) + 1;
    ownedWide_ = new char16_t[static_cast<size_t>(needed)];
    KUtils::utf8ToWide(utf8_, ownedWide_, needed);
    wide_ = ownedWide_;
    wideLength_ = needed;
    return wide_;
}

const char* DualString::getUtf8() {
    if (utf8_ != nullptr || wide_ == nullptr) return utf8_;
    const int needed = KUtils::wideToUtf8(wide_, nullptr, 0) + 1;
    ownedUtf8_ = new char[static_cast<size_t>(needed)];
    KUtils::wideToUtf8(wide_, ownedUtf8_, needed);
    utf8_ = ownedUtf8_;
    utf8Length_ = needed;
    return utf8_;
}

int DualString::getWideLength() {
    if (wide_ != nullptr) return wideLength_;
    return utf8_ != nullptr ? KUtils::utf8ToWide(utf8_, nullptr, 0) + 1 : 0;
}

int DualString::getUtf8Length() {
    if (utf8_ != nullptr) return utf8Length_;
    return wide_ != nullptr ? KUtils::wideToUtf8(wide_, nullptr, 0) + 1 : 0;
}

void DualString::copyUtf8(char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || (utf8_ == nullptr && wide_ == nullptr)) return;
    int written;
    if (utf8_ != nullptr) {
        written = utf8Cut(utf8_, utf8Length_ - 1, size - 1);
        std::memcpy(buffer, utf8_, static_cast<size_t>(written));
    } else {
        written = KUtils::wideToUtf8(wide_, buffer, size);
    }
    std::memset(buffer + written, 0, static_cast<size_t>(size - written));
}

void DualString::copyWide(char16_t* buffer, int size) {
    if (buffer == nullptr || size <= 0 || (utf8_ == nullptr && wide_ == nullptr)) return;
    int written;
    if (wide_ != nullptr) {
        written = wideLength_ - 1;
        if (written > size - 1) {
            written = size - 1;
            // The first unit is tested as any surrogate, the same rule by which wideToUtf8 joins
            // pairs. With size 3 and units 0041 D83D DE00, written drops from 2 to 1.
            if (written > 0 && isSurrogate(wide_[written - 1]) && isLowSurrogate(wide_[written])) --written;
        }
        std::memcpy(buffer, wide_, sizeof(char16_t) * static_cast<size_t>(written));
    } else {
        written = KUtils::utf8ToWide(utf8_, buffer, size);
    }
    for (int i = written; i < size; ++i) buffer[i] = 0;
}

CharString DualString::toCharString() { return CharString(getUtf8()); }

// Overwrites the owned pointers without freeing them, so the target must own nothing yet: the copy
// constructor starts out that way, and assign releases first.
void DualString::copy(const DualString& other) {
    utf8Length_ = other.utf8Length_;
    wideLength_ = other.wideLength_;
    ownedUtf8_ = nullptr;
    ownedWide_ = nullptr;
    utf8_ = other.utf8_;
    wide_ = other.wide_;
    if (other.ownedUtf8_ != nullptr) {
        ownedUtf8_ = new char[static_cast<size_t>(other.utf8Length_)];
        std::memcpy(ownedUtf8_, other.ownedUtf8_, static_cast<size_t>(other.utf8Length_));
        // The pointer copied above leads into other's buffer, which dies with other, so it has to
        // move to the new copy.
        utf8_ = ownedUtf8_;
    }
    if (other.ownedWide_ != nullptr) {
        ownedWide_ = new char16_t[static_cast<size_t>(other.wideLength_)];
        std::memcpy(ownedWide_, other.ownedWide_, sizeof(char16_t) * static_cast<size_t>(other.wideLength_));
        wide_ = ownedWide_;
    }
}

void DualString::assign(const DualString& other) {
    if (this == &other) return;
    release();
    copy(other);
}

// Leaves utf8_ and wide_ as they were, possibly pointing at freed memory, so only the end of the
// holder or a copy that sets them again may follow.
void DualString::release() {
    delete[] ownedUtf8_;
    delete[] ownedWide_;
    ownedUtf8_ = nullptr;
    ownedWide_ = nullptr;
}
