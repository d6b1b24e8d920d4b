/*
 * Maps an existing file whole and hands out streams that read and write ranges of it through
 * memory. A stream comes from create, which maps the view and deletes the stream again if that
 * fails, so the caller gets a mapped stream or null. Positions stay within [0, length_], which
 * lets the range checks subtract rather than add. Closing empties the view pointer, and that is
 * what later reads, writes and seeks test.
 */
#include "utility/mm_file.h"

#include <cstring>

#include "platform/platform.h"
#include "utility/count_out.h"

int PMMFile::open(const char* path, uint32_t access, bool /*share*/) {
    close();
    readOnly_ = (access & KUtils::kGenericWrite) == 0 ? 1 : 0;
    std::unique_ptr<plat::File> file;
    const unsigned platformAccess = KUtils::platformAccess(access);
    if (const int error = plat::current().files().open(path, platformAccess, plat::Disposition::openExisting, file)) {
        return error;
    }
    const bool copyOnWrite = access == KUtils::kGenericRead;
    // file_ is set only once the mapping exists; on an error here the local file goes away with
    // the return and isValid stays false.
    if (const int error = file->createMapping(!copyOnWrite, mapping_)) return error;
    file_ = std::move(file);
    return 0;
}

void PMMFile::close() {
    mapping_.reset();
    if (file_) file_->close();
    file_.reset();
}

int64_t PMMFileStream::getAllocationGranularity() { return plat::kAllocationGranularity; }

PMMFileStream* PMMFileStream::create(PMMFile* mapping, int64_t offset, int64_t length) {
    if (mapping == nullptr || !mapping->isValid()) return nullptr;
    auto* stream = new PMMFileStream();
    if (stream->mapView(mapping, offset, length) != 0) {
        delete stream;
        return nullptr;
    }
    return stream;
}

void PMMFileStream::release(PMMFileStream* stream) { delete stream; }

PMMFileStream::~PMMFileStream() { (void)close(); }

int PMMFileStream::mapView(PMMFile* mapping, int64_t offset, int64_t length) {
    if (length < 0 || offset < 0 || mapping->getMapping() == nullptr) return -1;
    readOnly_ = mapping->isReadOnly();
    // The view begins earlier and is longer by the same amount: with a granularity of 65536,
    // offset 70000 maps from 65536 and at() adds 4464.
    viewOffset_ = offset % getAllocationGranularity();
    std::unique_ptr<plat::MappedView> view;
    if (const int error =
            mapping->getMapping()->mapView(offset - viewOffset_, length + viewOffset_, !readOnly_, view)) {
        return error;
    }
    view_ = std::move(view);
    position_ = 0;
    length_ = length;
    ++openCount_;
    return 0;
}

int PMMFileStream::open() { return view_ ? 0 : -1; }

int PMMFileStream::close() {
    if (!view_) return 0;
    // A failed flush does not stop the unmapping; its error is returned at the end. If the
    // unmapping fails, the view and the open count stay, so close can be called again.
    const int flushError = flush();
    if (const int error = view_->unmap()) return error;
    view_.reset();
    --openCount_;
    position_ = 0;
    return flushError;
}

int PMMFileStream::flush() {
    if (!view_) return -1;
    return view_->flush();
}

int PMMFileStream::write(const void* data, int length, int* written) {
    KUtils::setCount(written, 0);
    if (!view_ || readOnly_ || length < 0 || length > length_ - position_) return -1;
    std::memcpy(at(), data, static_cast<size_t>(length));
    position_ += length;
    KUtils::setCount(written, length);
    return 0;
}

int PMMFileStream::read(void* buffer, int length, int* read) {
    KUtils::setCount(read, 0);
    if (!view_ || length < 0 || length > length_ - position_) return -1;
    std::memcpy(buffer, at(), static_cast<size_t>(length));
    position_ += length;
    KUtils::setCount(read, length);
    return 0;
}

int PMMFileStream::seek(int64_t position) {
    if (!view_ || position < 0 || position >= length_) return -1;
    position_ = position;
    return 0;
}

int PMMFileStream::seekRelative(int64_t offset) {
    // Both bounds are tested without forming the sum, so an extreme offset cannot overflow. At the
    // end even an offset of 0 is refused, as in seek.
    if (!view_ || offset < -position_ || offset >= length_ - position_) return -1;
    return seek(position_ + offset);
}

int PMMFileStream::seekFromEnd(int64_t offset) {
    if (!view_ || offset < 0 || offset > length_) return -1;
    position_ = length_ - offset;
    return 0;
}

int64_t PMMFileStream::getSize() { return view_ ? length_ : -1; }

int PMMFileStream::truncate() { return -1; }

int64_t PMMFileStream::tell() { return view_ ? position_ : -1; }

int PMMFileStream::isEof() { return !view_ || position_ == length_ ? 1 : 0; }

int64_t PMMFileStream::getFileSize(const char*) { return -1; }

int PMMFileStream::openLog(const char*, int) { return -1; }
