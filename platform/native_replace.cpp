#include "platform/native_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/install_lock.h"
#include "platform/native_shared.h"
#include "platform/store_file.h"
#include "platform/system_call.h"

// Replacing a file whole: the new bytes are written beside it and renamed over
// it, so that the file holds either its old or its new content.

namespace plat::native {

std::string besideName(const std::string& name) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    // The run's tag tells its unfinished writes from anyone else's names.
    std::string suffix = besideNameTag();
    for (int i = 0; i < 4; ++i) suffix += digits[random() % 36];
    // Room for the added marks within the 255 bytes of a name.
    return "." + name.substr(0, 200) + "." + suffix;
}

int takeModeAndOwner(Facility facility, int descriptor, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Only a privileged writer can give the file back to its owner; anyone
        // else keeps a file of their own. Before fchmod, which would otherwise
        // lose set-id bits to the change of owner.
        systemCall(facility, "fchown", [&] { return ::fchown(descriptor, old.st_uid, old.st_gid); });
    }
    return systemCall(facility, "fchmod", [&] { return ::fchmod(descriptor, old.st_mode & 07777); });
}

namespace {

// Makes path name the file that its symbolic links lead to (which need not
// exist). 0 or a Win32 error; a loop gives 1921.
int followLinks(Facility facility, std::string& path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (systemCall(facility, "lstat", [&] { return ::lstat(path.c_str(), &st); }) != 0) {
            return errno == ENOENT ? kErrorSuccess : win32Error(errno);
        }
        if (!S_ISLNK(st.st_mode)) return kErrorSuccess;
        char target[PATH_MAX];
        const ssize_t length =
            systemCall(facility, "readlink", [&] { return ::readlink(path.c_str(), target, sizeof target); });
        if (length < 0) return win32Error(errno);
        if (static_cast<size_t>(length) == sizeof target) return win32Error(ENAMETOOLONG);
        const std::string linked(target, static_cast<size_t>(length));
        path = linked[0] == '/' ? linked : folderOf(path) + linked;
    }
    return win32Error(ELOOP);
}

// A new file beside target, created exclusively so that nothing planted under
// its name is followed or reused; -1 with errno when none can be made.
int createBeside(Facility facility, const std::string& target, mode_t mode, std::string& newPath) {
    const std::string folder = folderOf(target);
    for (int attempt = 0; attempt < kBesideAttempts; ++attempt) {
        newPath = folder + besideName(target.substr(folder.size()));
        const int descriptor = systemCall(facility, "open", [&] {
            return ::open(newPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        });
        if (descriptor >= 0 || errno != EEXIST) return descriptor;
    }
    return -1;
}

// Forces a folder's entries to the disk; a file system that cannot sync a
// folder (EINVAL) has nothing to force.
int syncFolder(Facility facility, const std::string& folder) {
    const std::string name = folder.empty() ? "." : folder;
    const int descriptor =
        systemCall(facility, "open", [&] { return ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (descriptor < 0) return win32Error(errno);
    const bool synced = systemCall(facility, "fsync", [&] { return ::fsync(descriptor); }) == 0 || errno == EINVAL;
    const int error = errno;
    if (closeDescriptor(facility, descriptor) != 0) return win32Error(errno);
    return synced ? kErrorSuccess : win32Error(error);
}

}  // namespace

int replaceFile(const std::string& path, const std::string& bytes, const ReplaceOptions& options, Facility facility) {
    std::string target = path;
    if (options.throughLinks) {
        if (const int error = followLinks(facility, target)) return error;
    }
    struct stat old {};
    bool keepOld = false;
    if (options.keepModeAndOwner) {
        if (systemCall(facility, "lstat", [&] { return ::lstat(target.c_str(), &old); }) == 0) {
            keepOld = !S_ISLNK(old.st_mode);
        } else if (errno != ENOENT) {
            return win32Error(errno);
        }
    }
    std::string newPath;
    const int descriptor = createBeside(facility, target, keepOld ? 0600 : options.mode, newPath);
    if (descriptor < 0) return errno == ENOENT ? failureFrom(ENOENT, kErrorPathNotFound) : win32Error(errno);
    auto unlinkPath = [&](const std::string& file) {
        return systemCall(facility, "unlink", [&] { return ::unlink(file.c_str()); }) == 0;
    };
    auto fail = [&](int error) {
        unlinkPath(newPath);
        return win32Error(error);
    };
    if ((keepOld && takeModeAndOwner(facility, descriptor, old) != 0) ||
        writeAll(facility, descriptor, bytes.data(), bytes.size()) != 0 ||
        systemCall(facility, "fsync", [&] { return ::fsync(descriptor); }) != 0) {
        const int error = errno;
        closeDescriptor(facility, descriptor);
        return fail(error);
    }
    if (closeDescriptor(facility, descriptor) != 0) return fail(errno);
    // The old file stays reachable beside the path until the new one is
    // known to be in place for good, so that a failure can put it back. A
    // file that may not be linked (another owner's, under protected hard
    // links) cannot be put back: a failure leaves the new content in place.
    const std::string oldPath = newPath + "-old";
    enum class OldFile { none, kept, unkept } oldFile = OldFile::kept;
    if (systemCall(facility, "link", [&] { return ::link(target.c_str(), oldPath.c_str()); }) != 0) {
        if (errno != ENOENT && errno != EPERM && errno != EMLINK) return fail(errno);
        oldFile = errno == ENOENT ? OldFile::none : OldFile::unkept;
    }
    auto forgetOld = [&] { return oldFile != OldFile::kept || unlinkPath(oldPath); };
    if (systemCall(facility, "rename", [&] { return ::rename(newPath.c_str(), target.c_str()); }) != 0) {
        const int error = errno;
        forgetOld();
        return fail(error);
    }
    const std::string folder = folderOf(target);
    int error = syncFolder(facility, folder);
    if (error == kErrorSuccess && forgetOld()) return kErrorSuccess;
    if (error == kErrorSuccess) error = win32Error(errno);
    bool restored = false;
    if (oldFile == OldFile::kept) {
        restored = systemCall(facility, "rename", [&] { return ::rename(oldPath.c_str(), target.c_str()); }) == 0;
    } else if (oldFile == OldFile::none) {
        restored = unlinkPath(target);
    }
    if (restored) syncFolder(facility, folder);
    return error;
}

int lockForEdit(const std::string& path, std::unique_ptr<HeldLock>& lock) {
    std::string target = path;
    if (const int error = followLinks(kFiles, target)) return error;
    auto held = std::make_unique<FileLock>(kFiles);
    const std::string folder = folderOf(target);
    if (const int error = held->lockFolder(folder.empty() ? "." : folder)) {
        return error == kErrorFileNotFound ? failureFrom(ENOENT, kErrorPathNotFound) : error;
    }
    lock = std::move(held);
    return kErrorSuccess;
}

namespace {

// Forces the file system that holds path to the disk, with the calls counted
// as facility's. flushed, when given, holds the file systems forced before,
// which are passed over, and gains this one.
int flushVolumeOf(const std::string& path, Facility facility, std::set<dev_t>* flushed = nullptr) {
    const int descriptor =
        systemCall(facility, "open", [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (descriptor < 0) return errorOn(path, errno);
    const auto sync = [&] { return systemCall(facility, "syncfs", [&] { return ::syncfs(descriptor); }) == 0; };
    bool synced = false;
    struct stat st {};
    if (flushed == nullptr) {
        synced = sync();
    } else if (systemCall(facility, "fstat", [&] { return ::fstat(descriptor, &st); }) == 0) {
        // One flush covers every path on the file system.
        synced = !flushed->insert(st.st_dev).second || sync();
    }
    const int error = errno;
    if (closeDescriptor(facility, descriptor) != 0 && synced) return win32Error(errno);
    return synced ? kErrorSuccess : win32Error(error);
}

}  // namespace

int flushVolume(const std::string& path) { return flushVolumeOf(path, kFiles); }

int flushVolumesEarly(const std::vector<std::string>& paths) {
    std::set<dev_t> flushed;
    int result = kErrorSuccess;
    for (const std::string& path : paths) {
        const int error = flushVolumeOf(path, Facility::writeback, &flushed);
        if (result == kErrorSuccess) result = error;
    }
    return result;
}

}  // namespace plat::native
