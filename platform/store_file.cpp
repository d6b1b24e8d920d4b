#include "platform/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <random>

#include "platform/errors.h"

namespace plat {

namespace {

constexpr size_t kReadPiece = 65536;

int writeAll(Facility facility, int descriptor, const std::string& bytes) {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = systemCall(facility, "write", [&] { return ::write(descriptor, data, left); });
        if (written < 0) return -1;
        data += written;
        left -= static_cast<size_t>(written);
    }
    return 0;
}

// A new file beside path, created exclusively; -1 with errno when none can be made.
int createBeside(Facility facility, const std::string& path, mode_t mode, std::string& newPath) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix;
        for (int i = 0; i < 8; ++i) suffix += digits[random() % 36];
        newPath = path + "." + suffix + ".new";
        const int descriptor = systemCall(facility, "open", [&] {
            return ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        });
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

}  // namespace

FileLock::~FileLock() {
    if (descriptor_ >= 0) closeDescriptor(facility_, descriptor_);
}

int FileLock::lock(const std::string& lockPath) {
    const int descriptor = systemCall(
        facility_, "open", [&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (descriptor < 0) return win32Error(errno);
    if (systemCall(facility_, "flock", [&] { return ::flock(descriptor, LOCK_EX); }) != 0) {
        const int error = errno;
        closeDescriptor(facility_, descriptor);
        return win32Error(error);
    }
    if (descriptor_ >= 0) closeDescriptor(facility_, descriptor_);
    descriptor_ = descriptor;
    return kErrorSuccess;
}

int readStoreFile(Facility facility, const std::string& path, std::string& bytes) {
    const int descriptor = systemCall(facility, "open", [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (descriptor < 0) return win32Error(errno);
    std::string content;
    char piece[kReadPiece];
    for (;;) {
        const ssize_t got = systemCall(facility, "read", [&] { return ::read(descriptor, piece, sizeof piece); });
        if (got < 0) {
            const int error = errno;
            closeDescriptor(facility, descriptor);
            return win32Error(error);
        }
        if (got == 0) break;
        content.append(piece, static_cast<size_t>(got));
    }
    closeDescriptor(facility, descriptor);
    bytes = std::move(content);
    return kErrorSuccess;
}

int replaceStoreFile(Facility facility, const std::string& path, const std::string& bytes, mode_t mode) {
    std::string newPath;
    const int descriptor = createBeside(facility, path, mode, newPath);
    if (descriptor < 0) return win32Error(errno);
    auto fail = [&](int error) {
        systemCall(facility, "unlink", [&] { return ::unlink(newPath.c_str()); });
        return win32Error(error);
    };
    if (writeAll(facility, descriptor, bytes) != 0 ||
        systemCall(facility, "fsync", [&] { return ::fsync(descriptor); }) != 0) {
        const int error = errno;
        closeDescriptor(facility, descriptor);
        return fail(error);
    }
    if (closeDescriptor(facility, descriptor) != 0) return fail(errno);
    if (systemCall(facility, "rename", [&] { return ::rename(newPath.c_str(), path.c_str()); }) != 0) {
        return fail(errno);
    }
    return kErrorSuccess;
}

}  // namespace plat
