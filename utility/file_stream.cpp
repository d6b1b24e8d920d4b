/*
 * Wraps one platform file handle, with path and mode stored apart from opening. setFile only
 * remembers them; open and openLog go through openWith, which closes a file still open before it
 * opens the next. Reading, writing and seeking need an open file and return an invalid-handle
 * error without one, while the size and position queries return -1. openCount_ goes up on a
 * successful open and down when close succeeds.
 */
#include "utility/file_stream.h"

#include <cstring>

#include "platform/errors.h"
#include "platform/platform.h"
#include "utility/count_out.h"

namespace {

plat::Disposition dispositionOf(int mode) {
    switch (mode & 3) {
        case PFileStream::kModeOpenAlways:
            return plat::Disposition::openAlways;
        case PFileStream::kModeCreateAlways:
            return plat::Disposition::createAlways;
        default:
            return plat::Disposition::openExisting;
    }
}

}  // namespace

PFileStream::~PFileStream() { closeHandle(); }

int PFileStream::setFile(const char* path, uint32_t access, uint32_t share, int mode) {
    path_.reset();
    if (path != nullptr) {
        const size_t length = std::strlen(path);
        path_.reset(new char[length + 1]);
        std::memcpy(path_.get(), path, length + 1);
    }
    access_ = access;
    share_ = share;
    mode_ = mode;
    return 0;
}

int PFileStream::openFile(const char* path, uint32_t access, uint32_t share, int mode) {
    setFile(path, access, share, mode);
    return open();
}

int PFileStream::open() { return openWith(KUtils::platformAccess(access_), dispositionOf(mode_)); }

int PFileStream::openLog(const char* path, int mode) {
    if (path != nullptr) setFile(path, access_, share_, mode_);
    const bool append = (mode & 3) == kLogAppend;
    const int error = openWith(plat::kAccessRead | plat::kAccessWrite,
                               append ? plat::Disposition::openAlways : plat::Disposition::createAlways);
    if (error != 0 || !append) return error;
    // Append means one move to the end here; a later seek can leave it again. If the move fails
    // the file is closed, so a caller who gets an error has no open file.
    if (const int seekError = moveTo(0, plat::SeekOrigin::end)) {
        if (closeHandle() == 0) --openCount_;
        return seekError;
    }
    return 0;
}

int PFileStream::openWith(unsigned access, plat::Disposition disposition) {
    // Reopening must not leak the file that is open.
    if (handle_ && closeHandle() == 0) --openCount_;
    std::unique_ptr<plat::File> file;
    if (const int error = plat::current().files().open(path_.get(), access, disposition, file)) return error;
    handle_ = std::move(file);
    ++openCount_;
    return 0;
}

int PFileStream::closeHandle() {
    if (!handle_) return plat::kErrorInvalidHandle;
    const int error = handle_->close();
    // The handle is dropped even when closing failed, so a second close gives the invalid-handle
    // error and not another attempt.
    handle_.reset();
    return error;
}

int PFileStream::close() {
    if (const int error = closeHandle()) return error;
    --openCount_;
    return 0;
}

int PFileStream::flush() {
    if (!handle_ || handle_->flush() != 0) return -1;
    return 0;
}

int PFileStream::write(const void* data, int length, int* written) {
    // Set before the checks, so a refused call reports 0 bytes; after an error in the write
    // itself, the count is whatever the platform put into done.
    KUtils::setCount(written, 0);
    if (!handle_) return plat::kErrorInvalidHandle;
    if (length < 0) return plat::kErrorInvalidParameter;
    uint32_t done = 0;
    const int error = handle_->write(data, static_cast<uint32_t>(length), done);
    KUtils::setCount(written, static_cast<int>(done));
    return error;
}

int PFileStream::read(void* buffer, int length, int* read) {
    KUtils::setCount(read, 0);
    if (!handle_) return plat::kErrorInvalidHandle;
    // A negative length would turn into a huge one in the cast below: -1 becomes 4294967295.
    if (length < 0) return plat::kErrorInvalidParameter;
    uint32_t done = 0;
    const int error = handle_->read(buffer, static_cast<uint32_t>(length), done);
    KUtils::setCount(read, static_cast<int>(done));
    return error;
}

int PFileStream::moveTo(int64_t offset, plat::SeekOrigin origin) {
    if (!handle_) return plat::kErrorInvalidHandle;
    int64_t position = 0;
    return handle_->seek(offset, origin, position);
}

int PFileStream::seek(int64_t position) { return moveTo(position, plat::SeekOrigin::begin); }

int PFileStream::seekRelative(int64_t offset) { return moveTo(offset, plat::SeekOrigin::current); }

int PFileStream::seekFromEnd(int64_t offset) { return moveTo(offset, plat::SeekOrigin::end); }

int64_t PFileStream::getSize() {
    int64_t size = 0;
    if (!handle_ || handle_->getSize(size) != 0) return -1;
    return size;
}

int PFileStream::truncate() {
    if (!handle_) return plat::kErrorInvalidHandle;
    return handle_->truncate();
}

int64_t PFileStream::tell() {
    int64_t position = 0;
    if (!handle_ || handle_->seek(0, plat::SeekOrigin::current, position) != 0) return -1;
    return position;
}

// With size 10, position 10 or beyond gives 1 and position 9 gives 0. Without an open file both
// calls return -1, so the result is 1 and a loop that reads until the end stops.
int PFileStream::isEof() { return tell() >= getSize() ? 1 : 0; }

int64_t PFileStream::getFileSize(const char* path) {
    plat::FoundFile found;
    std::unique_ptr<plat::FileSearch> search;
    // Looks the file up through a folder search without opening it; a path with wildcards gives
    // the size of the first match.
    if (plat::current().files().findFirst(path, found, search) != 0) return -1;
    return found.info.size;
}
