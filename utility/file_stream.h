#pragma once

#include <cstdint>
#include <memory>

#include "platform/files.h"
#include "utility/stream.h"

// Win32 access and share values, as PFileStream stores them. Share modes
// cannot be enforced on Linux and are kept without effect.
namespace KUtils {
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kFileShareRead = 0x1;
constexpr uint32_t kFileShareWrite = 0x2;

// The files facility's access bits for Win32 access values.
constexpr unsigned platformAccess(uint32_t access) {
    return ((access & kGenericRead) != 0 ? plat::kAccessRead : 0u) |
           ((access & kGenericWrite) != 0 ? plat::kAccessWrite : 0u);
}
}  // namespace KUtils

// A stream on a file named by a UTF-8 path, through the platform's files
// facility. Results are Win32 error numbers (6 when no file is open).
// seekFromEnd(o) adds o to the end of the file, so a negative offset moves
// back from the end.
class PFileStream : public PStream {
public:
    // Bits 0-1 of a mode choose how open treats the file: 0 and 1 open an
    // existing one, 2 opens or creates it, 3 creates it anew. Bit 2 asks for
    // sequential reading, a hint without effect here.
    static constexpr int kModeOpenExisting = 0;
    static constexpr int kModeOpenAlways = 2;
    static constexpr int kModeCreateAlways = 3;
    static constexpr int kModeSequentialScan = 4;
    // openLog's mode that appends; any other truncates.
    static constexpr int kLogAppend = 1;

    PFileStream() = default;
    ~PFileStream() override;

    // Opens the stored path. An open file is closed first.
    [[nodiscard]] int open() override;
    // The file is forgotten even when closing it fails; the open count drops
    // only on success.
    [[nodiscard]] int close() override;
    // Forces the written bytes to the disk: 0, or -1 on failure.
    [[nodiscard]] int flush() override;
    // 87 for a negative length.
    [[nodiscard]] int write(const void* data, int length, int* written) override;
    // Reading at the end succeeds with 0 bytes; 87 for a negative length.
    [[nodiscard]] int read(void* buffer, int length, int* read) override;
    [[nodiscard]] int seek(int64_t position) override;
    [[nodiscard]] int seekRelative(int64_t offset) override;
    [[nodiscard]] int seekFromEnd(int64_t offset) override;
    int64_t getSize() override;
    // Ends the file at the current position.
    [[nodiscard]] int truncate() override;
    int64_t tell() override;
    int isEof() override;

    // setFile, then open.
    [[nodiscard]] virtual int openFile(const char* path, uint32_t access, uint32_t share, int mode);
    // The size of the named file (not this stream's) from its folder entry;
    // -1 when there is none.
    virtual int64_t getFileSize(const char* path);
    // Stores a copy of the path (null stores none) and the three values; 0.
    virtual int setFile(const char* path, uint32_t access, uint32_t share, int mode);
    // Opens for reading and writing: with kLogAppend the file is opened or
    // created and positioned at its end, otherwise created anew. A non-null
    // path replaces the stored one; the stored access, share and mode stay.
    [[nodiscard]] virtual int openLog(const char* path, int mode);

protected:
    const char* getPath() const { return path_.get(); }

private:
    int openWith(unsigned access, plat::Disposition disposition);
    int closeHandle();
    int moveTo(int64_t offset, plat::SeekOrigin origin);

    std::unique_ptr<char[]> path_;
    uint32_t access_ = KUtils::kGenericRead | KUtils::kGenericWrite;
    uint32_t share_ = KUtils::kFileShareRead;
    int mode_ = kModeOpenAlways;
    std::unique_ptr<plat::File> handle_;
};
