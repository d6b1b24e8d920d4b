/*
 * Owns one open plat::File and hands its results and out-parameters back unchanged, so a derived
 * fake can fail or alter single calls while the rest act on the actual file.
 */
#pragma once

#include <memory>
#include <utility>

#include "platform/files.h"

// An open file that passes every call on to the file it holds; a test's
// fake overrides the calls it answers itself.
class PassingFile : public plat::File {
public:
    // Takes ownership. The file must not be null, since the calls below use it unchecked.
    explicit PassingFile(std::unique_ptr<plat::File> file) : file_(std::move(file)) {}

    int read(void* buffer, uint32_t count, uint32_t& done) override { return file_->read(buffer, count, done); }
    int write(const void* buffer, uint32_t count, uint32_t& done) override { return file_->write(buffer, count, done); }
    int seek(int64_t offset, plat::SeekOrigin origin, int64_t& position) override {
        return file_->seek(offset, origin, position);
    }
    int getSize(int64_t& size) override { return file_->getSize(size); }
    int describe(plat::FileInfo& info) override { return file_->describe(info); }
    int truncate() override { return file_->truncate(); }
    int flush() override { return file_->flush(); }
    int close() override { return file_->close(); }
    // The mapping comes from the held file, so access through it does not pass the overrides of
    // read() and write().
    int createMapping(bool writable, std::unique_ptr<plat::FileMapping>& mapping) override {
        return file_->createMapping(writable, mapping);
    }

protected:
    plat::File& inner() { return *file_; }

private:
    std::unique_ptr<plat::File> file_;
};
