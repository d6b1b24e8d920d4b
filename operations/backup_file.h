#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utility/console.h"
#include "utility/error_chain.h"
#include "utility/file_stream.h"

class InstallerUI;

// What a restore did with one record.
enum class RestoreMark { Restored, Left, Failed };

// The records a restore handled, in file order, and whether it reached the
// end record. A record that is not listed was not handled.
struct RestoreReport {
    struct Entry {
        std::string path;
        RestoreMark mark;
    };
    std::vector<Entry> entries;
    bool reachedEnd = false;
};

// The saved contents of files: a fixed header, one record per file (name,
// size, expected checksum, contents) and an end record.
class BackupFile : public PFileStream {
public:
    static constexpr int kModeClosed = 0;
    static constexpr int kModeRead = 1;
    static constexpr int kModeWrite = 2;
    // 39 header bytes: the text and its NUL.
    static constexpr int kHeaderSize = 39;

    BackupFile() = default;
    ~BackupFile() override;

    // 0, or -1 when already open, the file cannot be created or its header
    // not written: a file without its header reads as no backup file, whose
    // overwritten files could never come back. After a -1 of a file that
    // was not open, every add fails.
    int openForWrite(const char* path);
    // 0, or -1 (left closed) when already open, unreadable or not a backup file.
    int openForRead(const char* path);
    // Appends path's contents; empty on success. A backup file is never
    // added and counts as success. After a failed add nothing more is added.
    KUtils::ErrorChain addFile(const char* path, int pathBufferSize, uint32_t checksum, bool checksumGiven);
    // Writes the end record when writing; the stream's close result, or -1
    // when the end record could not be written.
    int close() override;
    // Writes back each record whose file is missing or still holds the saved
    // checksum: 0 at the end record, -1 when not open for reading or the
    // file is damaged, reading stopping there. logConsole and ui may be null.
    int restore(PConsole* logConsole, InstallerUI* ui, RestoreReport* report = nullptr);

    int getMode() const { return mode_; }

private:
    KUtils::ErrorChain failAdd(int64_t recordStart, const char* format, ...) KUTILS_PRINTF(3, 4);
    // Restores one record's contents of size bytes; false when the file
    // could not be created or written.
    bool restoreContents(const char* path, int64_t size);

    int mode_ = kModeClosed;
    int error_ = 0;
};

// Whether the file begins with the backup file's header text.
bool IsBackupFile(const char* path);
// The checksum of the file's contents; 0 when it cannot be opened.
uint32_t FileChecksum(const char* path);
// Folds data into accumulator: each whole little-endian 32-bit word, then
// each remaining byte into the low 8 bits.
void XorChecksum(uint32_t& accumulator, const void* data, size_t length);
// The checksum of length bytes of contents, as FileChecksum gives it for a
// file holding them.
uint32_t ContentChecksum(const void* data, size_t length);
