#pragma once

#include <cstdint>
#include <memory>

#include "platform/files.h"
#include "utility/file_stream.h"

// A file opened for memory mapping, with a mapping of the whole file from
// which PMMFileStream maps views. Another process that shortens a mapped file
// can still make touching a view end this one (SIGBUS); the views refuse only
// what lies beyond the end when they are made.
class PMMFile {
public:
    PMMFile() = default;
    PMMFile(const PMMFile&) = delete;
    PMMFile& operator=(const PMMFile&) = delete;
    ~PMMFile() { close(); }

    // Closes what is open, then opens an existing file with the Win32 access
    // (read-only unless it has kGenericWrite) and maps it whole: copy-on-write
    // when the access is exactly kGenericRead, read/write otherwise. The share
    // flag has no effect here. 0 or the Win32 error, with nothing open then;
    // an empty file cannot be mapped (1006).
    int open(const char* path, uint32_t access, bool share);
    // Closes the mapping, then the file.
    void close();
    // Whether the file and its mapping are open.
    bool isValid() const { return file_ && mapping_; }
    bool isReadOnly() const { return readOnly_ != 0; }
    plat::FileMapping* getMapping() const { return mapping_.get(); }

private:
    std::unique_ptr<plat::File> file_;
    std::unique_ptr<plat::FileMapping> mapping_;
    int readOnly_ = 0;
};

// A stream over a view of [offset, offset + length) of a mapped file;
// positions count from offset. Reads and writes move all their bytes or none.
// Every operation fails with -1 when no view is mapped. seekFromEnd(o)
// positions o bytes before the end.
class PMMFileStream : public PFileStream {
public:
    // The allocation granularity, at which views start.
    static int64_t getAllocationGranularity();

    // A stream over a view of the range, owned by the caller (release it),
    // or null when the file is not open or the view cannot be mapped: a
    // negative offset or length, a range beyond the end of the file.
    static PMMFileStream* create(PMMFile* mapping, int64_t offset, int64_t length);
    // Deletes a stream from create; null is ignored.
    static void release(PMMFileStream* stream);

    ~PMMFileStream() override;

    // 0 while a view is mapped, else -1.
    [[nodiscard]] int open() override;
    // Flushes and unmaps the view; 0 without one. The first error of the
    // flush or the unmapping; a view that cannot be unmapped stays.
    [[nodiscard]] int close() override;
    // Writes the view's changes to the file.
    [[nodiscard]] int flush() override;
    // -1 when the bytes do not fit the range, or on a read-only view.
    [[nodiscard]] int write(const void* data, int length, int* written) override;
    // -1 when fewer than length bytes are left.
    [[nodiscard]] int read(void* buffer, int length, int* read) override;
    // -1 outside [0, length).
    [[nodiscard]] int seek(int64_t position) override;
    [[nodiscard]] int seekRelative(int64_t offset) override;
    // -1 outside [0, length]: seekFromEnd(0) reaches the end, which seek
    // refuses.
    [[nodiscard]] int seekFromEnd(int64_t offset) override;
    int64_t getSize() override;
    [[nodiscard]] int truncate() override;
    int64_t tell() override;
    int isEof() override;
    // -1: a view has no file of its own to name or to log to.
    int64_t getFileSize(const char* path) override;
    [[nodiscard]] int openLog(const char* path, int mode) override;

    // How far the requested offset lies past the start of the view.
    int64_t getViewOffset() const { return viewOffset_; }

private:
    PMMFileStream() = default;
    int mapView(PMMFile* mapping, int64_t offset, int64_t length);
    unsigned char* at() const { return view_->data() + viewOffset_ + position_; }

    std::unique_ptr<plat::MappedView> view_;
    int64_t position_ = 0;
    int64_t viewOffset_ = 0;
    int64_t length_ = 0;
    bool readOnly_ = false;
};
