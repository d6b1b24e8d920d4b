#pragma once

// What the Linux files facility's sources share, and no one else uses.

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/system_call.h"

namespace plat::native {

inline constexpr Facility kFiles = Facility::files;

// Owns a descriptor; closes it unless released.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) closeDescriptor(kFiles, fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports the close: 0 or -1 with errno.
    int close() { return closeDescriptor(kFiles, release()); }
    // Closes the descriptor held and takes fd.
    void reset(int fd) {
        if (fd_ >= 0) closeDescriptor(kFiles, fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

int openDescriptor(const std::string& path, int flags, mode_t mode = 0666);
// As openDescriptor, passing no symbolic link on any level of path: ELOOP
// for a link above the last level, and what O_NOFOLLOW gives at the last.
int openDescriptorWithoutLinks(const std::string& path, int flags, mode_t mode = 0);
int statPath(const std::string& path, struct stat& st);
int lstatPath(const std::string& path, struct stat& st);
// The error of a failed call on path, with ENOENT told apart into 2 and 3.
int errorOn(const std::string& path, int error);
FileInfo infoFromStat(const struct stat& st);
// Whether a running process has the file as its image. Windows refuses to
// delete such a file; Linux would unlink it from under the program. Only
// regular files with an execute bit can be images, which keeps the walk
// through /proc off every other delete.
bool isRunningImage(const struct stat& file);
// The folder part of path, up to and with its last '/'; empty without one.
std::string folderOf(const std::string& path);

// Attempts at a name of its own for a new file beside another.
inline constexpr int kBesideAttempts = 100;
// A hidden name for a new file beside the entry name, with a random part.
std::string besideName(const std::string& name);
// Gives the new file the old one's owner where we may and its mode.
int takeModeAndOwner(Facility facility, int descriptor, const struct stat& old);

// A file object for an open descriptor. empty: the file was created or
// emptied by its opening, so that its first write tells its head.
std::unique_ptr<File> adoptFile(int descriptor, bool empty = false);
// What a descriptor opened without waiting must be to be read or changed as
// a file: 0 for a plain file, which is then waited on as usual; 5 for a
// folder, 222 for anything else.
int takeAsPlainFile(int descriptor);
// Opens a plain file at name, relative to folder, with flags (the access
// mode, and O_NOFOLLOW where no link may be passed): 0, an error, or -1 with
// errno when the open itself failed.
int openPlainFileAt(int folder, const char* name, int flags, std::unique_ptr<File>& file);

}  // namespace plat::native
