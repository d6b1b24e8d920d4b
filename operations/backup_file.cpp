/*
 * Saves files into one backup file and puts them back later. After the header, each record holds a
 * name length, the name with its NUL, the size, the checksum and the contents; a record whose name
 * is empty ends the file. A backup is opened for writing, given its files one by one and closed,
 * which writes the end record; it is then opened for reading and restored. The mode and the error
 * flag decide which calls are accepted. The checksum in a record is compared with the file on
 * disk, so that restoring does not overwrite a file that differs.
 */
#include "operations/backup_file.h"

#include <cstdarg>
#include <cstring>
#include <memory>

#include "engine/installer_ui.h"

namespace {

const char kHeader[] = "Orvik Software installer backup file.\n";
// The text without its NUL, 38 bytes.
constexpr int kHeaderTextLength = sizeof kHeader - 1;
// FileChecksum relies on this being a multiple of four, so that words never straddle two reads.
constexpr int kChunk = 32768;
// A name length field (path + NUL) the reader accepts.
constexpr int kNameLengthLimit = 1560;
constexpr const char* kAddSource = "BackupFile::addFile";

// The lowest byte comes first whatever the machine's own order: 0x0102 in two bytes is 02 01.
void PutLittleEndian(uint8_t* out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLittleEndian(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// A short write counts as a failure even when the stream reports no error.
bool WriteAll(PStream& stream, const void* data, int length) {
    int written = 0;
    return stream.write(data, length, &written) == 0 && written == length;
}

bool ReadAll(PStream& stream, void* buffer, int length) {
    int read = 0;
    return stream.read(buffer, length, &read) == 0 && read == length;
}

int OpenForReading(PFileStream& stream, const char* path) {
    return stream.openFile(path, KUtils::kGenericRead, KUtils::kFileShareRead, PFileStream::kModeOpenExisting);
}

void AddDetail(InstallerUI* ui, const std::string& text, int handled) {
    if (ui) ui->AddDetailLine(text.c_str(), handled % InstallerUI::kDetailFlushInterval == 0);
}

}  // namespace

// An object dropped while still in write mode gets its end record here.
BackupFile::~BackupFile() { close(); }

// A failure leaves the object in write mode with the error set: adds are refused, and it must be
// closed before it can be opened again.
int BackupFile::openForWrite(const char* path) {
    if (mode_ != kModeClosed) return -1;
    mode_ = kModeWrite;
    if (openFile(path, KUtils::kGenericWrite, 0, kModeCreateAlways) != 0) {
        error_ = 1;
        return -1;
    }
    if (WriteAll(*this, kHeader, kHeaderSize)) return 0;
    error_ = 1;
    return -1;
}

int BackupFile::openForRead(const char* path) {
    if (mode_ != kModeClosed) return -1;
    if (OpenForReading(*this, path) != 0) return -1;
    char header[kHeaderSize];
    if (!ReadAll(*this, header, kHeaderSize) || std::memcmp(header, kHeader, kHeaderSize) != 0) {
        (void)PFileStream::close();
        return -1;
    }
    // The mode changes only once the header has matched, so after a failure the object is still
    // closed and can be opened again.
    mode_ = kModeRead;
    return 0;
}

// Goes back to the start of the broken record, so that close() can put the end record there and
// the records before it stay readable. The error flag makes later adds fail.
KUtils::ErrorChain BackupFile::failAdd(int64_t recordStart, const char* format, ...) {
    error_ = 1;
    (void)seek(recordStart);
    KUtils::ErrorChain result;
    va_list args;
    va_start(args, format);
    result.pushV(kAddSource, -1, format, args);
    va_end(args);
    return result;
}

KUtils::ErrorChain BackupFile::addFile(const char* path, int pathBufferSize, uint32_t checksum, bool checksumGiven) {
    KUtils::ErrorChain result;
    if (mode_ != kModeWrite) {
        result.push(kAddSource, -1, "Not in write mode");
        return result;
    }
    if (error_) {
        result.push(kAddSource, -1, "There is a previous error");
        return result;
    }
    const int64_t recordStart = tell();
    const int pathLength =
        path && pathBufferSize > 0 ? static_cast<int>(strnlen(path, static_cast<size_t>(pathBufferSize))) : 0;
    // An empty name would read as the end record, a longer one as damage.
    // Nothing is written for it, so the adds after it still go on.
    if (pathLength == 0 || pathLength + 1 >= kNameLengthLimit) {
        result.push(kAddSource, -1, "Error writing file name");
        return result;
    }
    // A file that is itself a backup is left out without an error, and nothing is written for it.
    if (IsBackupFile(path)) return result;

    // The length includes the NUL: for /a/b it is 5, and the record takes 2 + 5 + 8 + 4 = 19 bytes
    // before the contents.
    uint8_t nameLength[2];
    PutLittleEndian(nameLength, static_cast<uint64_t>(pathLength + 1), 2);
    const char terminator = '\0';
    if (!WriteAll(*this, nameLength, 2) || !WriteAll(*this, path, pathLength) || !WriteAll(*this, &terminator, 1))
        return failAdd(recordStart, "Error writing file name");

    const int64_t size = getFileSize(path);
    uint8_t sizeBytes[8];
    PutLittleEndian(sizeBytes, static_cast<uint64_t>(size), 8);
    if (!WriteAll(*this, sizeBytes, 8)) return failAdd(recordStart, "Error writing file size");

    // A checksum given by the caller is stored as it is, without comparing it with the contents.
    // It is the one restore() compares with the file on disk.
    if (!checksumGiven) checksum = FileChecksum(path);
    uint8_t checksumBytes[4];
    PutLittleEndian(checksumBytes, checksum, 4);
    if (!WriteAll(*this, checksumBytes, 4)) return failAdd(recordStart, "Error writing check sum");

    if (size != 0) {
        PFileStream source;
        if (OpenForReading(source, path) != 0) return failAdd(recordStart, "Error opening file");
        int64_t read = 0;
        int64_t written = 0;
        const int error = copyFrom(&source, size, &read, &written, kChunk);
        (void)source.close();
        if (error != 0) return failAdd(recordStart, "Error copying stream (%i)", error);
        // The size is already in the record, so a file that shrank in the meantime must fail here;
        // otherwise the next record would be looked for in the wrong place.
        if (read != size || written != size)
            return failAdd(recordStart, "Copy stream mismatch: wanted %i bytes, read %i, written %i",
                           static_cast<int>(size), static_cast<int>(read), static_cast<int>(written));
    }
    return result;
}

int BackupFile::close() {
    int result = 0;
    // A file without its end record reads as damaged.
    bool endWritten = true;
    if (mode_ == kModeWrite) {
        // A name length of 1 in two bytes, then the NUL alone: the empty name at which restore()
        // stops.
        const uint8_t endRecord[3] = {1, 0, 0};
        // A failed add left the position at its record's start: end there.
        endWritten = WriteAll(*this, endRecord, 3);
        // Cuts off what a failed add may have left beyond the end record.
        if (endWritten) (void)truncate();
    }
    if (mode_ != kModeClosed) result = PFileStream::close();
    if (!endWritten && result == 0) result = -1;
    mode_ = kModeClosed;
    error_ = 0;
    return result;
}

bool BackupFile::restoreContents(const char* path, int64_t size) {
    PFileStream target;
    if (target.openFile(path, KUtils::kGenericWrite, 0, kModeCreateAlways) != 0) return false;
    int64_t read = 0;
    int64_t written = 0;
    const int error = target.copyFrom(this, size, &read, &written, kChunk);
    // The target is closed first, so that this happens after a failed copy too, and a failed close
    // counts as a failed restore.
    return target.close() == 0 && error == 0 && read == size && written == size;
}

// Returns 0 once the end record is reached, even if single files were left or failed; the report's
// marks tell those apart. On damage it returns -1, and files restored before that point stay
// restored.
int BackupFile::restore(PConsole* logConsole, InstallerUI* ui, RestoreReport* report) {
    if (mode_ != kModeRead) return -1;
    if (ui) ui->SetProgress(0);
    if (seek(kHeaderSize) != 0) return -1;
    const int64_t total = getSize();
    for (int handled = 0;; ++handled) {
        uint8_t lengthBytes[2];
        if (!ReadAll(*this, lengthBytes, 2)) return -1;
        const int nameLength = static_cast<int>(GetLittleEndian(lengthBytes, 2));
        if (nameLength == 0 || nameLength >= kNameLengthLimit) return -1;
        char name[kNameLengthLimit];
        if (!ReadAll(*this, name, nameLength)) return -1;
        // Ends the name whatever the file held in that byte. The length is at least 1 here, so the
        // index is valid.
        name[nameLength - 1] = '\0';
        if (nameLength == 1) {
            if (ui) ui->AddDetailLine(nullptr, 1);
            if (report) report->reachedEnd = true;
            return 0;
        }
        uint8_t fields[12];
        if (!ReadAll(*this, fields, 12)) return -1;
        const int64_t size = static_cast<int64_t>(GetLittleEndian(fields, 8));
        const uint32_t checksum = static_cast<uint32_t>(GetLittleEndian(fields + 8, 4));
        const int64_t contentsStart = tell();
        // Comparing with what remains, rather than adding the size to the position, cannot
        // overflow on a huge size.
        if (size < 0 || size > total - contentsStart) return -1;

        const uint32_t current = FileChecksum(name);
        PFileStream probe;
        // A checksum of 0 does not prove that the file is missing: an empty file gives 0, and so
        // does one holding the four bytes 04 00 00 00, since 4 ^ 4 = 0. Opening it settles the
        // matter.
        const bool exists = current != 0 || OpenForReading(probe, name) == 0;
        (void)probe.close();
        if (ui) ui->KeepAliveQuiet();
        RestoreMark mark = RestoreMark::Left;
        if (size != 0) {
            std::string detail;
            // An existing file is rewritten only while its checksum is still the recorded one; a
            // missing file is written without that condition.
            if (exists && checksum != current) {
                if (logConsole) logConsole->printf("Saved check sum different than existing one for %s; skipping", name);
                detail = std::string("Left ") + name;
            } else if (restoreContents(name, size)) {
                if (logConsole) logConsole->printf("Restored %s", name);
                detail = std::string("Restore ") + name;
                mark = RestoreMark::Restored;
            } else {
                if (logConsole) logConsole->printf("FAILED to restore %s", name);
                detail = std::string("FAILED to restore ") + name;
                mark = RestoreMark::Failed;
            }
            // Skipped or partly copied contents leave the position short of the next record.
            if (seek(contentsStart + size) != 0) return -1;
            AddDetail(ui, detail, handled);
            // Rounded up: position 501 of 1000 shows as 51.
            if (ui) ui->SetProgress(total > 0 ? static_cast<int>((tell() * 100 + total - 1) / total) : 100);
        } else if (!exists) {
            // With a saved size of 0 only a missing file is created; an existing one is left as it
            // is, whatever its checksum.
            if (restoreContents(name, 0)) {
                AddDetail(ui, std::string("Restore ") + name, handled);
                if (logConsole) logConsole->printf("Zero saved size for %s; creating blank file", name);
                mark = RestoreMark::Restored;
            } else {
                AddDetail(ui, std::string("FAILED to restore ") + name, handled);
                if (logConsole) logConsole->printf("FAILED to restore %s", name);
                mark = RestoreMark::Failed;
            }
        }
        if (report) report->entries.push_back({name, mark});
    }
}

bool IsBackupFile(const char* path) {
    PFileStream stream;
    if (OpenForReading(stream, path) != 0) return false;
    char start[kHeaderTextLength];
    const bool matches = ReadAll(stream, start, kHeaderTextLength) && std::memcmp(start, kHeader, kHeaderTextLength) == 0;
    (void)stream.close();
    return matches;
}

// Gives the same value as ContentChecksum over the same bytes, or 0 when the file cannot be
// opened.
uint32_t FileChecksum(const char* path) {
    PFileStream stream;
    if (OpenForReading(stream, path) != 0) return 0;
    uint32_t accumulator = static_cast<uint32_t>(stream.getSize());
    const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kChunk]);
    for (;;) {
        int read = 0;
        if (stream.read(buffer.get(), kChunk, &read) != 0 || read <= 0) break;
        XorChecksum(accumulator, buffer.get(), static_cast<size_t>(read));
        // Only the last piece may be short, since its odd bytes are folded in differently from
        // whole words.
        if (read < kChunk) break;
    }
    (void)stream.close();
    return accumulator;
}

// Folds in whole little-endian words, then each of the last one to three bytes into the low byte.
// Starting from 5, the bytes 01 00 00 00 02 give 5 ^ 1 = 4, then 4 ^ 2 = 6. Data passed in pieces
// must be split at multiples of four.
void XorChecksum(uint32_t& accumulator, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t i = 0;
    for (; i + 4 <= length; i += 4) accumulator ^= static_cast<uint32_t>(GetLittleEndian(bytes + i, 4));
    for (; i < length; ++i) accumulator ^= bytes[i];
}

uint32_t ContentChecksum(const void* data, size_t length) {
    // Starting from the length makes runs of zero bytes of different lengths differ.
    uint32_t accumulator = static_cast<uint32_t>(length);
    XorChecksum(accumulator, data, length);
    return accumulator;
}
