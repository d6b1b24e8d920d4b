/*
 * Holds a payload cabinet in memory and hands out its files by name. Open and OpenBytes bring the
 * raw bytes to Load, which checks the header, inflates a solid list as a whole or keeps a plain
 * one as it lies, and has ReadEntries walk the entries up to the end tag. The walk ends by
 * indexing the names, which FindEntry and the lookups built on it depend on. Entries keep
 * positions into buffer_ rather than bytes, so buffer_ and entries_ have to change together, as
 * Clear does. Contents are unpacked and checked against their digest at each extraction, not at
 * loading.
 */
#include "operations/cabinet.h"

#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>

#include "operations/solid_compression.h"
#include "platform/memory.h"
#include "utility/console.h"
#include "utility/file_stream.h"
#include "utility/md5.h"

namespace {

void logLine(PConsole* log, const char* format, ...) KUTILS_PRINTF(2, 3);

// A null log drops the line, so callers pass theirs on unchecked.
void logLine(PConsole* log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->printfV(format, args);
    va_end(args);
}

// A name field that may lack its NUL, read within the field.
std::string_view fieldText(const char* field, size_t size) { return {field, strnlen(field, size)}; }

}  // namespace

void Cabinet::Clear() {
    buffer_.reset();
    length_ = 0;
    solid_ = 0;
    entries_.clear();
    lastEntryByName_.clear();
}

// Takes everything from offset to the end of the file as the cabinet, so other data may stand
// before it. Its own failures are -2 for a file that does not open, -3 for a bad offset or seek,
// -4 for an unknown size or short read and -10 for no memory or too large a cabinet; otherwise
// Load's result is returned.
int Cabinet::Open(const char* path, int64_t offset, PConsole* log) {
    Clear();
    PFileStream file;
    if (file.openFile(path, KUtils::kGenericRead, KUtils::kFileShareRead, PFileStream::kModeOpenExisting) != 0) {
        logLine(log, "ERROR: Failed to open %s for decompressing!", path);
        return -2;
    }
    const int64_t fileSize = file.getSize();
    if (fileSize < 0) return -4;
    if (offset < 0 || offset > fileSize) return -3;
    const int64_t length = fileSize - offset;
    logLine(log, "Initalizing memory for the compressed cabinet (%lld B)", static_cast<long long>(length));
    // Entry positions are 32-bit, so a larger cabinet cannot be held.
    std::unique_ptr<uint8_t[]> raw(length <= INT32_MAX ? new (std::nothrow) uint8_t[static_cast<size_t>(length)] : nullptr);
    if (!raw) {
        logLine(log, "ERROR: Failed to allocate memory for the compressed cabinet (%s)",
                length > INT32_MAX ? "larger than 2 GiB" : "out of memory");
        return -10;
    }
    plat::preferLargePages(raw.get(), static_cast<size_t>(length));
    logLine(log, "Seeking file offset %lld", static_cast<long long>(offset));
    if (file.seek(offset) != 0) return -3;
    logLine(log, "Reading compressed cabinet into memory");
    int read = 0;
    if (file.read(raw.get(), static_cast<int>(length), &read) != 0 || read != length) return -4;
    (void)file.close();
    return Load(std::move(raw), length, log);
}

int Cabinet::OpenBytes(const uint8_t* data, int64_t length, PConsole* log) {
    Clear();
    if (length < 0 || length > INT32_MAX) return -10;
    // A length of 0 still gets one byte and skips the copy, since memcpy must not be given a null
    // pointer even for no bytes; Load then returns -4 because no header fits.
    std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[static_cast<size_t>(std::max<int64_t>(length, 1))]);
    if (!raw) return -10;
    if (length > 0) std::memcpy(raw.get(), data, static_cast<size_t>(length));
    return Load(std::move(raw), length, log);
}

int Cabinet::Load(std::unique_ptr<uint8_t[]> raw, int64_t length, PConsole* log) {
    logLine(log, "Checking compressed cabinet version compatibility");
    if (length < static_cast<int64_t>(sizeof(CabinetHeader))) return -4;
    CabinetHeader header;
    std::memcpy(&header, raw.get(), sizeof header);
    if (header.magic1 != kCabinetMagic1) return -5;
    if (header.magic2 != kCabinetMagic2) return -6;
    if (header.magic3 != kCabinetMagic3) return -7;
    logLine(log, "Starting decompression of data ...");
    const uint8_t* list = raw.get() + sizeof header;
    const int64_t listLength = length - static_cast<int64_t>(sizeof header);
    // Whether the cabinet is solid is decided here alone: a list too short for a solid header, or
    // one for which no decompressor is created, is taken as a plain entry list.
    SolidDecompressor* decompressor =
        listLength >= static_cast<int64_t>(sizeof(SolidHDHeader)) ? CreateSolidDecompressor(list) : nullptr;
    if (decompressor) {
        uint8_t* inflated = nullptr;
        int32_t inflatedLength = 0;
        const int result = decompressor->decompress(list, listLength, &inflated, &inflatedLength);
        // Deleted before the result is examined, so that success and failure both release it; the
        // inflated block outlives it and passes to buffer_.
        DeleteSolidDecompressor(decompressor);
        if (result != 0) {
            logLine(log, "ERROR: The solid compressor failed with decompressing the data!");
            return result;
        }
        solid_ = 1;
        buffer_.reset(inflated);
        length_ = inflatedLength;
    } else {
        // The list stays where it is: the header before it is skipped by the walk.
        buffer_ = std::move(raw);
        length_ = length;
    }
    logLine(log, "Finished decompression. Initializing file headers ...");
    const int result = ReadEntries();
    if (result != 0) {
        // Entries read before the damaged one are dropped too, so a failed load never leaves half
        // a cabinet to look up.
        Clear();
        return result;
    }
    logLine(log, "Finished file headers initialization.");
    return 0;
}

int Cabinet::ReadEntries() {
    int64_t position = solid_ ? 0 : static_cast<int64_t>(sizeof(CabinetHeader));
    const int64_t headerSize = sizeof(CabinetFileHeader);
    for (;;) {
        // The end entry is a full header as well, so a list that stops without one fails here with
        // -8.
        if (length_ - position < headerSize) return -8;
        CabinetEntry entry;
        entry.position = static_cast<int32_t>(position);
        std::memcpy(&entry.header, buffer_.get() + position, sizeof entry.header);
        if (entry.header.tag == kCabinetEndTag) {
            IndexNames();
            return 0;
        }
        // A negative stored size would move the walk backwards. The next check compares against
        // the bytes left after this header, which keeps each entry's stored bytes inside buffer_,
        // as ExtractEntry relies on.
        if (entry.header.tag != kCabinetFileTag || entry.header.storedSize < 0) return -8;
        if (length_ - position - headerSize < entry.header.storedSize) return -8;
        entries_.push_back(entry);
        position += headerSize + entry.header.storedSize;
    }
}

// An install looks up every entry by name, so a walk of the list per lookup
// would grow with the square of the entry count.
void Cabinet::IndexNames() {
    lastEntryByName_.reserve(entries_.size());
    for (size_t index = 0; index < entries_.size(); ++index) {
        const CabinetFileHeader& header = entries_[index].header;
        // A later entry replaces an earlier one of the same name: with the name at indexes 0 and
        // 3, lookups give 3.
        lastEntryByName_[fieldText(header.payloadName, sizeof header.payloadName)] = static_cast<int>(index);
    }
}

int Cabinet::FindEntry(const char* payloadName) const {
    if (!payloadName) return -1;
    const auto found = lastEntryByName_.find(payloadName);
    return found == lastEntryByName_.end() ? -1 : found->second;
}

int Cabinet::ExtractEntry(int index, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    if (size) *size = 0;
    if (index < 0 || index >= EntryCount()) return -1;
    const CabinetEntry& entry = entries_[static_cast<size_t>(index)];
    const int64_t uncompressedSize = entry.header.uncompressedSize;
    const int64_t storedSize = entry.header.storedSize;
    if (uncompressedSize < 0) return -1;
    const uint8_t* stored = buffer_.get() + entry.position + sizeof(CabinetFileHeader);
    RefBuffer<> contents;
    int64_t length = 0;
    if (solid_) {
        if (storedSize != uncompressedSize) return -1;
        // The extra byte is for the closing NUL. The cast cannot overflow, as the stored bytes and
        // their header lie together in a list of at most INT32_MAX bytes.
        contents.allocate(static_cast<int>(uncompressedSize + 1));
        std::memcpy(contents.data, stored, static_cast<size_t>(storedSize));
        length = uncompressedSize;
    } else {
        // The stream is given the claimed size and 1024 bytes more of room,
        // but never more than it could inflate to.
        const int64_t room = std::min(uncompressedSize + 1024, storedSize * kMaxInflateRatio + 1024);
        if (room + 1 > INT_MAX) return -1;
        contents.allocate(static_cast<int>(room + 1));
        uLongf produced = static_cast<uLongf>(room);
        if (uncompress(contents.data, &produced, stored, static_cast<uLong>(storedSize)) != Z_OK) return -1;
        // From here the length zlib produced counts, not the claimed one. A claim of 5000 gives at
        // most 6024 bytes of room, and the digest decides whether what came out is right.
        length = static_cast<int64_t>(produced);
    }
    // Inflating checks the stream, not that the bytes are those the packer
    // read: a solid entry's bytes are copied as they lie, and nothing else
    // covers a payload read without the setup's checksum.
    uint8_t found[sizeof entry.header.digest];
    KUtils::md5(contents.data, static_cast<uint32_t>(length), found);
    if (std::memcmp(found, entry.header.digest, sizeof found) != 0) return -1;
    contents.data[length] = 0;
    if (size) *size = static_cast<int>(length);
    // The caller's buffer is replaced only after the digest matched; on any failure it keeps what
    // it held, while size has already been set to 0.
    bytes = std::move(contents);
    if (digest) std::memcpy(digest, entry.header.digest, sizeof entry.header.digest);
    return 0;
}

int Cabinet::Extract(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest) {
    int length = 0;
    // An unknown name arrives as index -1, which ExtractEntry refuses. Unlike there, size is left
    // untouched on failure.
    if (ExtractEntry(FindEntry(name), &length, bytes, digest) != 0) return -1;
    if (size) *size = length;
    return 0;
}

int Cabinet::EntrySize(const char* name) {
    const int index = FindEntry(name);
    return index < 0 ? -1 : entries_[static_cast<size_t>(index)].header.uncompressedSize;
}

int Cabinet::InstalledName(const char* name, char* buffer, int size) {
    const int index = FindEntry(name);
    if (index < 0 || !buffer) return -1;
    const CabinetFileHeader& header = entries_[static_cast<size_t>(index)].header;
    const std::string_view installed = fieldText(header.installedName, sizeof header.installedName);
    // The name must leave room for its NUL: 11 characters need a size of 12. A longer one is
    // refused, not cut.
    if (static_cast<int64_t>(installed.size()) >= size) return -1;
    std::memcpy(buffer, installed.data(), installed.size());
    buffer[installed.size()] = 0;
    return 0;
}
