#pragma once

#include <sys/types.h>

#include <string>

#include "platform/system_call.h"

// The files in which the stores keep their data, on Linux paths. A store
// changes a file under an exclusive lock and replaces it whole, so two
// processes never lose each other's changes and a reader, which takes no
// lock, sees the old or the new content and never half of one. Each call
// counts under the facility it is made for.

namespace plat {

// An exclusive lock on a lock file, created when missing; held from a
// successful lock() until the object ends. It excludes other processes and
// other FileLock objects of this process alike.
class FileLock {
public:
    explicit FileLock(Facility facility) : facility_(facility) {}
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock. 0 or a Win32 error.
    [[nodiscard]] int lock(const std::string& lockPath);

private:
    Facility facility_;
    int descriptor_ = -1;
};

// Reads a whole file. 0, 2 when it does not exist, or another Win32 error.
[[nodiscard]] int readStoreFile(Facility facility, const std::string& path, std::string& bytes);

// Replaces the file at path with one that holds bytes: they are written to a
// new file beside it (created exclusively, never through a symbolic link),
// forced to the disk and renamed over it. 0 or a Win32 error; after a failure
// the old file is unchanged and no new file is left behind.
[[nodiscard]] int replaceStoreFile(Facility facility, const std::string& path, const std::string& bytes, mode_t mode);

}  // namespace plat
