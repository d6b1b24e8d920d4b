#pragma once

#include <string>

#include "platform/files.h"
#include "platform/system_call.h"

// The files in which the stores keep their data, on Linux paths. A store
// changes a file under an exclusive lock and replaces it whole
// (native::replaceFile), so two processes never lose each other's changes and
// a reader, which takes no lock, sees the old or the new content and never
// half of one. Each call counts under the facility it is made for.

namespace plat {

// An exclusive lock on a lock file, created when missing; held from a
// successful lock() until the object ends. It excludes other processes and
// other FileLock objects of this process alike.
class FileLock final : public HeldLock {
public:
    explicit FileLock(Facility facility) : facility_(facility) {}
    ~FileLock() override;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Waits for the lock. 0 or a Win32 error.
    [[nodiscard]] int lock(const std::string& lockPath);
    // Waits for the lock of an existing folder, which it leaves as it is.
    [[nodiscard]] int lockFolder(const std::string& folder);

private:
    [[nodiscard]] int lockDescriptor(int descriptor);

    Facility facility_;
    int descriptor_ = -1;
};

// Deletes what a writer of the store file at path that was ended part way
// left beside it: the new file it had begun and the old one it kept
// reachable, each named "." and the file's name, ".", and more. Called under
// the store's lock, when no writer is at work.
void deleteUnfinishedReplacements(Facility facility, const std::string& path);

// Reads an open file from its current position to its end. 0 or a Win32 error.
[[nodiscard]] int readOpenFile(Facility facility, int descriptor, std::string& bytes);

// Reads a whole file. 0, 2 when it does not exist, or another Win32 error.
[[nodiscard]] int readStoreFile(Facility facility, const std::string& path, std::string& bytes);

}  // namespace plat
