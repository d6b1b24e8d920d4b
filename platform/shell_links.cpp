/*
 * Converts shortcuts between ShellLink and the bytes of a .lnk file, and writes .url text files.
 * Encoding builds the complete byte string in memory before the file is touched, so a text that
 * cannot be encoded leaves an existing file as it was. Decoding moves one Cursor through the
 * header, the id list, the LinkInfo block and the counted texts. Their order is fixed and the
 * header's flags tell which are present, so the encoder and the decoder must agree on both.
 */
#include "platform/shell_links.h"

#include <cctype>
#include <cstdint>
#include <memory>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/utf16.h"

namespace plat {

namespace {

constexpr uint32_t kHeaderSize = 0x4C;
// The ShellLink class id, 00021401-0000-0000-C000-000000000046, as stored.
constexpr unsigned char kLinkClassId[16] = {0x01, 0x14, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
                                            0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};

// Each flag announces one optional part behind the header. The decoder has to step over parts it
// has no use for as well, or the next part would be read from the wrong place.
constexpr uint32_t kHasLinkTargetIdList = 0x01;
constexpr uint32_t kHasLinkInfo = 0x02;
constexpr uint32_t kHasName = 0x04;
constexpr uint32_t kHasRelativePath = 0x08;
constexpr uint32_t kHasWorkingDir = 0x10;
constexpr uint32_t kHasArguments = 0x20;
constexpr uint32_t kHasIconLocation = 0x40;
constexpr uint32_t kIsUnicode = 0x80;

constexpr uint32_t kShowNormal = 1;
// Nine 32-bit fields, 36 bytes. A block with a shorter header has no offsets for Unicode paths.
constexpr uint32_t kLinkInfoHeaderSize = 0x24;
constexpr uint32_t kVolumeIdAndLocalBasePath = 0x1;
// Four 32-bit fields and the single NUL of an empty label: 16 + 1 = 17 bytes.
constexpr uint32_t kVolumeIdSize = 0x11;
constexpr uint32_t kDriveFixed = 3;

// Stores the low byte first, whatever the machine's own order: 0x1234 becomes 34 12. Bits above
// the sixteenth are dropped, so callers check the range before.
void putU16(std::string& bytes, uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void putU32(std::string& bytes, uint32_t value) {
    putU16(bytes, value & 0xFFFF);
    putU16(bytes, value >> 16);
}

void putUtf16(std::string& bytes, const std::u16string& text) {
    for (char16_t unit : text) putU16(bytes, unit);
}

// The path in the ANSI form the format also keeps: other characters than
// ASCII become '?', as a code page without them would give.
std::string ansiForm(const std::u16string& wide) {
    std::string ansi;
    for (char16_t unit : wide) {
        if (unit >= 0xDC00 && unit < 0xE000) continue;  // the second half of a pair
        ansi.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return ansi;
}

// A NUL inside a path would end it early for a reader of the LinkInfo block, so such text is
// refused instead of being cut.
bool toWide(const std::string& text, std::u16string& wide) {
    return text.find('\0') == std::string::npos && utf8ToUtf16(text, wide);
}

// Offsets count from the start of the block and are worked out before anything is written, so the
// writes below must keep exactly this order and these sizes. For "C:\a", 4 units long, the volume
// id is at 36, the ANSI path at 53, its suffix at 58, the Unicode path at 59, its suffix at 69,
// and the size is 71.
std::string linkInfo(const std::u16string& target) {
    const std::string ansi = ansiForm(target);
    const uint32_t volumeIdOffset = kLinkInfoHeaderSize;
    const uint32_t localBasePathOffset = volumeIdOffset + kVolumeIdSize;
    // The ANSI length is used here and the UTF-16 length further down, because they differ when
    // the path holds a surrogate pair: two units, but one '?'.
    const uint32_t commonPathSuffixOffset = localBasePathOffset + static_cast<uint32_t>(ansi.size()) + 1;
    const uint32_t localBasePathUnicodeOffset = commonPathSuffixOffset + 1;
    const uint32_t commonPathSuffixUnicodeOffset =
        localBasePathUnicodeOffset + 2 * (static_cast<uint32_t>(target.size()) + 1);
    const uint32_t size = commonPathSuffixUnicodeOffset + 2;

    std::string bytes;
    putU32(bytes, size);
    putU32(bytes, kLinkInfoHeaderSize);
    putU32(bytes, kVolumeIdAndLocalBasePath);
    putU32(bytes, volumeIdOffset);
    putU32(bytes, localBasePathOffset);
    putU32(bytes, 0);  // no network share
    putU32(bytes, commonPathSuffixOffset);
    putU32(bytes, localBasePathUnicodeOffset);
    putU32(bytes, commonPathSuffixUnicodeOffset);
    // The volume id starts here, at offset 36, directly after the nine header fields.
    putU32(bytes, kVolumeIdSize);
    putU32(bytes, kDriveFixed);
    putU32(bytes, 0);     // serial number
    putU32(bytes, 0x10);  // the label follows the four fields
    bytes.push_back('\0');
    bytes += ansi;
    bytes.push_back('\0');
    bytes.push_back('\0');  // empty common path suffix
    putUtf16(bytes, target);
    // The first NUL unit ends the Unicode path, the second is the empty Unicode suffix.
    putU16(bytes, 0);
    putU16(bytes, 0);
    return bytes;
}

// The count is in UTF-16 units, not bytes, and no NUL follows the text. The limit is checked
// before writing since putU16 would store 65536 as 0. After a failure nothing has been added to
// bytes.
bool putCounted(std::string& bytes, const std::string& text) {
    std::u16string wide;
    if (!toWide(text, wide) || wide.size() > 0xFFFF) return false;
    putU16(bytes, static_cast<uint32_t>(wide.size()));
    putUtf16(bytes, wide);
    return true;
}

// Reads the format's little-endian fields without ever passing its end.
class Cursor {
public:
    explicit Cursor(const std::string& bytes) : bytes_(bytes) {}

    // A failed read leaves value and position unchanged.
    bool u16(uint32_t& value) {
        if (!has(2)) return false;
        // byte() goes through unsigned char, so a byte such as 0xFF does not become negative and
        // spill into the upper bits.
        value = byte(at_) | byte(at_ + 1) << 8;
        at_ += 2;
        return true;
    }

    bool u32(uint32_t& value) {
        uint32_t low = 0;
        uint32_t high = 0;
        // All four bytes are checked first, so that a field cut in half does not move the position
        // by two.
        if (!has(4) || !u16(low) || !u16(high)) return false;
        value = low | high << 16;
        return true;
    }

    bool skip(size_t count) {
        if (!has(count)) return false;
        at_ += count;
        return true;
    }

    bool counted(bool unicode, std::string& text) {
        uint32_t count = 0;
        // The whole text must be there before any of it is read. A count of 5 needs 10 bytes in
        // Unicode and 5 otherwise. The u16 calls in the loop below therefore cannot fail, and
        // their result is not looked at.
        if (!u16(count) || !has(static_cast<size_t>(count) * (unicode ? 2 : 1))) return false;
        if (!unicode) {
            text = std::string(bytes_, at_, count);
            at_ += count;
            return true;
        }
        std::u16string wide;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t unit = 0;
            u16(unit);
            wide.push_back(static_cast<char16_t>(unit));
        }
        return utf16ToUtf8(wide, text);
    }

    size_t position() const { return at_; }
    // at_ never goes past the size, so the subtraction cannot wrap, whereas at_ + count could for
    // a huge count.
    bool has(size_t count) const { return count <= bytes_.size() - at_; }
    uint32_t byte(size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

private:
    // Only a reference: the bytes must outlive the cursor and stay unchanged while it reads.
    const std::string& bytes_;
    size_t at_ = 0;
};

// The NUL-ended text at offset within the LinkInfo block [start, end).
bool textAt(const std::string& bytes, size_t start, size_t end, uint32_t offset, bool unicode, std::string& text) {
    std::u16string wide;
    const size_t unitSize = unicode ? 2 : 1;
    // The bound is the end of the block, not of the file. An offset outside the block, or a text
    // whose NUL does not come before the end, gives false.
    for (size_t at = start + offset; at + unitSize <= end; at += unitSize) {
        const char16_t unit = unicode ? static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                                              static_cast<unsigned char>(bytes[at + 1]) << 8)
                                      : static_cast<char16_t>(static_cast<unsigned char>(bytes[at]));
        if (unit == 0) return utf16ToUtf8(wide, text);
        wide.push_back(unit);
    }
    return false;
}

// Reads the block at the cursor and leaves the cursor just behind it. The size counts from the
// block's first byte and must cover at least the five fields read here, 20 bytes. A block without
// a local path is accepted and leaves target as it was.
bool readLinkInfo(const std::string& bytes, Cursor& cursor, std::string& target) {
    const size_t start = cursor.position();
    uint32_t size = 0;
    uint32_t headerSize = 0;
    uint32_t flags = 0;
    uint32_t volumeIdOffset = 0;
    uint32_t localBasePathOffset = 0;
    if (!cursor.u32(size) || !cursor.u32(headerSize) || !cursor.u32(flags) || !cursor.u32(volumeIdOffset) ||
        !cursor.u32(localBasePathOffset) || size < 20 || size > bytes.size() - start)
        return false;
    const size_t end = start + size;
    bool found = true;
    if (flags & kVolumeIdAndLocalBasePath) {
        uint32_t unicodeOffset = 0;
        // After five fields the cursor is at offset 20. Skipping 8 passes the network share and
        // suffix offsets and reaches the Unicode path's offset at 28. With a shorter header it
        // stays 0 and the ANSI path is used.
        if (headerSize >= kLinkInfoHeaderSize && (!cursor.skip(8) || !cursor.u32(unicodeOffset))) return false;
        found = unicodeOffset != 0 ? textAt(bytes, start, end, unicodeOffset, true, target)
                                   : textAt(bytes, start, end, localBasePathOffset, false, target);
    }
    // Goes to the end the block states, past whatever was not read. The comparison comes first
    // because a block of size 20 with a long header leaves the cursor at 32, and the subtraction
    // would wrap.
    return found && cursor.position() <= end && cursor.skip(end - cursor.position());
}

// Whether the address starts with a scheme: a letter, then letters, digits,
// '+', '-' or '.', two characters at least, and a ':'.
bool hasScheme(const std::string& address) {
    size_t length = 0;
    while (length < address.size()) {
        const unsigned char c = static_cast<unsigned char>(address[length]);
        const bool allowed = std::isalpha(c) || (length > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!allowed) break;
        ++length;
    }
    return length >= 2 && length < address.size() && address[length] == ':';
}

int writeFile(const char* path, const std::string& bytes) {
    return current().files().replaceFile(path, bytes, ReplaceOptions{});
}

int readFile(const char* path, std::string& bytes) {
    std::unique_ptr<File> file;
    if (const int error = current().files().open(path, kAccessRead, Disposition::openExisting, file)) return error;
    int64_t size = 0;
    if (const int error = file->getSize(size)) return error;
    // Refused before memory is set aside for it; below this limit the size also fits the 32-bit
    // count that read takes.
    if (size > 0x7FFFFFFF) return kErrorInvalidData;
    bytes.assign(static_cast<size_t>(size), '\0');
    uint32_t done = 0;
    if (const int error = file->read(bytes.data(), static_cast<uint32_t>(size), done)) return error;
    // Fewer bytes than getSize told may have been read, and the padding zeros must not reach the
    // decoder.
    bytes.resize(done);
    return file->close();
}

class LinuxShellLinks final : public ShellLinks {
public:
    int saveLink(const char* path, const ShellLink& link) override {
        std::string bytes;
        if (const int error = encodeShellLink(link, bytes)) return error;
        return writeFile(path, bytes);
    }

    int loadLink(const char* path, ShellLink& link) override {
        std::string bytes;
        if (const int error = readFile(path, bytes)) return error;
        return decodeShellLink(bytes, link);
    }

    int saveInternetShortcut(const char* path, const std::string& address) override {
        // A line break would end the URL line early and turn the rest of the address into lines of
        // its own.
        if (address.find_first_of("\r\n") != std::string::npos || !isValidUtf8(address)) return kErrorInvalidParameter;
        const std::string url = hasScheme(address) ? address : "http://" + address;
        return writeFile(path, "[InternetShortcut]\r\nURL=" + url + "\r\n");
    }
};

}  // namespace

int encodeShellLink(const ShellLink& link, std::string& bytes) {
    std::u16string target;
    if (!toWide(link.target, target)) return kErrorInvalidParameter;
    uint32_t flags = kHasLinkInfo | kHasName | kIsUnicode;
    if (link.workingFolder) flags |= kHasWorkingDir;
    if (link.arguments) flags |= kHasArguments;

    // Collected apart from bytes, which is therefore unchanged when one of the texts is refused.
    std::string out;
    putU32(out, kHeaderSize);
    out.append(reinterpret_cast<const char*>(kLinkClassId), sizeof kLinkClassId);
    putU32(out, flags);
    putU32(out, 0);                   // file attributes
    // With this run and the one below, the header comes to 4 + 16 + 4 + 4 + 32 + 4 + 12 = 76
    // bytes, which is kHeaderSize.
    out.append(3 * 8 + 4 + 4, '\0');  // creation, access and write times, file size, icon index
    putU32(out, kShowNormal);
    out.append(2 + 2 + 4 + 4, '\0');  // hot key and the reserved fields
    out += linkInfo(target);
    // Description, working folder, arguments: the order in which decodeShellLink reads them back.
    if (!putCounted(out, link.description)) return kErrorInvalidParameter;
    if (link.workingFolder && !putCounted(out, *link.workingFolder)) return kErrorInvalidParameter;
    if (link.arguments && !putCounted(out, *link.arguments)) return kErrorInvalidParameter;
    putU32(out, 0);  // the terminal block
    bytes = std::move(out);
    return 0;
}

int decodeShellLink(const std::string& bytes, ShellLink& link) {
    Cursor cursor(bytes);
    uint32_t headerSize = 0;
    // The class id is compared at offset 4, where the cursor stands after the size field, and is
    // skipped only once it matches.
    if (!cursor.u32(headerSize) || headerSize != kHeaderSize || !cursor.has(sizeof kLinkClassId) ||
        bytes.compare(4, sizeof kLinkClassId, reinterpret_cast<const char*>(kLinkClassId), sizeof kLinkClassId) != 0)
        return kErrorInvalidData;
    uint32_t flags = 0;
    // Size, class id and flags take 24 bytes; the other 52 of the header hold nothing that
    // ShellLink keeps.
    if (!cursor.skip(sizeof kLinkClassId) || !cursor.u32(flags) || !cursor.skip(kHeaderSize - 24))
        return kErrorInvalidData;
    // The id list is passed over. The target comes from LinkInfo alone and stays empty when that
    // is absent.
    if (flags & kHasLinkTargetIdList) {
        uint32_t idListSize = 0;
        if (!cursor.u16(idListSize) || !cursor.skip(idListSize)) return kErrorInvalidData;
    }
    // Filled step by step and moved to link only at the end, so a failure halfway does not show in
    // the caller's link.
    ShellLink read;
    if ((flags & kHasLinkInfo) && !readLinkInfo(bytes, cursor, read.target)) return kErrorInvalidData;
    const bool unicode = (flags & kIsUnicode) != 0;
    // Also takes the relative path and the icon location, which are read only to move the cursor
    // past them.
    std::string text;
    if ((flags & kHasName) && !cursor.counted(unicode, read.description)) return kErrorInvalidData;
    if ((flags & kHasRelativePath) && !cursor.counted(unicode, text)) return kErrorInvalidData;
    if (flags & kHasWorkingDir) {
        if (!cursor.counted(unicode, text)) return kErrorInvalidData;
        read.workingFolder = text;
    }
    if (flags & kHasArguments) {
        if (!cursor.counted(unicode, text)) return kErrorInvalidData;
        read.arguments = text;
    }
    if ((flags & kHasIconLocation) && !cursor.counted(unicode, text)) return kErrorInvalidData;
    link = std::move(read);
    return 0;
}

ShellLinks& linuxShellLinks() {
    static LinuxShellLinks links;
    return links;
}

}  // namespace plat
