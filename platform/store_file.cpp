/*
 * Helpers for files kept in a folder: removing leftovers beside a file, holding an exclusive flock
 * through a FileLock object, and reading a whole file into memory. Both ways to lock open a
 * descriptor and hand it to lockDescriptor, which owns it from then on, and the lock lasts until
 * the object is destroyed or takes another one.
 */
#include "platform/store_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace plat {

namespace {

constexpr size_t kReadPiece = 65536;

}  // namespace

void deleteUnfinishedReplacements(Facility facility, const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // For "/d/store" the folder is "/d" and names beginning with ".store." match. Without a slash,
    // npos + 1 wraps to 0 and the whole path is the name.
    const std::string start = "." + path.substr(slash + 1) + ".";
    DIR* entries = systemCall(facility, "opendir", [&] { return ::opendir(folder.c_str()); });
    if (entries == nullptr) return;
    // Names are gathered first and deleted after closing, so the folder does not change while it
    // is being read.
    std::vector<std::string> unfinished;
    while (const dirent* entry = systemCall(facility, "readdir", [&] { return ::readdir(entries); }))
        if (std::strncmp(entry->d_name, start.c_str(), start.size()) == 0) unfinished.emplace_back(entry->d_name);
    ::closedir(entries);
    for (const std::string& name : unfinished) {
        const std::string beside = folder + "/" + name;
        systemCall(facility, "unlink", [&] { return ::unlink(beside.c_str()); });
    }
}

FileLock::~FileLock() {
    if (descriptor_ >= 0) closeDescriptor(facility_, descriptor_);
}

int FileLock::lock(const std::string& lockPath) {
    // O_CLOEXEC keeps started programs from inheriting the descriptor, which would hold the lock
    // after this object is gone. A symbolic link at lockPath is refused.
    return lockDescriptor(systemCall(
        facility_, "open", [&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); }));
}

int FileLock::lockFolder(const std::string& folder) {
    return lockDescriptor(
        systemCall(facility_, "open", [&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
}

int FileLock::lockDescriptor(int descriptor) {
    if (descriptor < 0) return win32Error(errno);
    // Waits until the lock is free. Locking the same file again through this object would wait for
    // itself.
    if (systemCall(facility_, "flock", [&] { return ::flock(descriptor, LOCK_EX); }) != 0) {
        // Saved first, because closing may change errno.
        const int error = errno;
        closeDescriptor(facility_, descriptor);
        return win32Error(error);
    }
    // The earlier lock is given up only once the new one is held, so a failure leaves it in place.
    if (descriptor_ >= 0) closeDescriptor(facility_, descriptor_);
    descriptor_ = descriptor;
    return kErrorSuccess;
}

int readOpenFile(Facility facility, int descriptor, std::string& bytes) {
    std::string content;
    char piece[kReadPiece];
    for (;;) {
        const ssize_t got = systemCall(facility, "read", [&] { return ::read(descriptor, piece, sizeof piece); });
        if (got < 0) return win32Error(errno);
        if (got == 0) break;
        content.append(piece, static_cast<size_t>(got));
    }
    // Set only after the end was reached; a failed read leaves the caller's bytes unchanged.
    bytes = std::move(content);
    return kErrorSuccess;
}

int readStoreFile(Facility facility, const std::string& path, std::string& bytes) {
    const int descriptor = systemCall(facility, "open", [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (descriptor < 0) return win32Error(errno);
    const int error = readOpenFile(facility, descriptor, bytes);
    closeDescriptor(facility, descriptor);
    return error;
}

}  // namespace plat
