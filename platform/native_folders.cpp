/*
 * Makes, removes, lists and walks Linux folders, turning each failed call's errno into a
 * Windows-style error code. Two kinds of object hold an open folder: a search that yields one
 * wildcard match per call, and a folder handle whose operations take an entry name relative to its
 * descriptor. The path functions either act on a path directly or walk it level by level, opening
 * each folder from the one before and refusing links, and end in such a handle. Replacing a file
 * through a handle runs in order: create a file beside the old one, optionally give the old one a
 * second name, then rename over it.
 */
#include "platform/native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native_shared.h"
#include "platform/system_call.h"

// Folders: making, removing, listing and walking them without following links.

namespace plat::native {

namespace {

// Owns the DIR stream from construction to destruction; copying is deleted because two owners
// would close it twice. The stream's position is the search's only progress, so each call goes on
// after the entry returned last.
class LinuxSearch final : public FileSearch {
public:
    LinuxSearch(DIR* folder, std::string pattern) : folder_(folder), pattern_(std::move(pattern)) {}
    ~LinuxSearch() override {
        systemCall(kFiles, "closedir", [&] { return ::closedir(folder_); });
    }
    LinuxSearch(const LinuxSearch&) = delete;
    LinuxSearch& operator=(const LinuxSearch&) = delete;

    // Unlike LinuxFolder::list, this does not leave out "." and "..", so a pattern such as "*"
    // yields them too. found is written only when an entry matches.
    bool findNext(FoundFile& found) override {
        for (;;) {
            const dirent* entry = systemCall(kFiles, "readdir", [&] { return ::readdir(folder_); });
            if (entry == nullptr) return false;
            if (!matchesWildcard(pattern_.c_str(), entry->d_name)) continue;
            found.name = entry->d_name;
            found.info = describe(entry->d_name);
            return true;
        }
    }

private:
    FileInfo describe(const char* name) {
        struct stat st {};
        // This descriptor belongs to the stream and must not be closed here. Looking the name up
        // relative to it keeps the result right even when the search began with a relative folder
        // and the current directory has changed since.
        const int fd = ::dirfd(folder_);
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
            // The entry can go between readdir and this call; it is then still reported, as a
            // plain file with zeros, rather than ending the search.
            return FileInfo{kAttributeNormal, 0, 0, 0};
        }
        if (!S_ISLNK(st.st_mode)) return infoFromStat(st);
        // A link is described by what it points to, and a link to nothing as
        // the entry it is.
        struct stat target {};
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd, name, &target, 0); }) == 0) st = target;
        FileInfo info = infoFromStat(st);
        // The mark is added to the target's attributes, so a link to a folder shows as both folder
        // and link. LinuxFolder::describe differs: there a link shows as a link alone.
        info.attributes |= kAttributeReparsePoint;
        return info;
    }

    DIR* folder_;
    std::string pattern_;
};

// The error of an open that asked for a folder and refused links.
int folderOpenError(int error) {
    return error == ELOOP || error == ENOTDIR ? ownFailure(kErrorDirectory) : win32Error(error);
}

// Every operation goes through the descriptor held here, not through a path, so it keeps acting on
// the same folder even if that folder is renamed or another takes its place. Names are meant to be
// single entries: O_NOFOLLOW and AT_SYMLINK_NOFOLLOW guard only the last level of what they are
// given.
class LinuxFolder final : public Folder {
public:
    explicit LinuxFolder(int fd) : fd_(fd) {}

    int list(const char* pattern, std::vector<FoundFile>& entries) override {
        // A descriptor of its own, so that every listing starts at the top.
        const int fd =
            systemCall(kFiles, "openat", [&] { return ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0) return win32Error(errno);
        // On success the stream takes over fd and closedir closes it; only when fdopendir fails
        // must fd be closed here, with errno saved first because closing may change it.
        DIR* dir = systemCall(kFiles, "fdopendir", [&] { return ::fdopendir(fd); });
        if (dir == nullptr) {
            const int error = errno;
            closeDescriptor(kFiles, fd);
            return win32Error(error);
        }
        // Cleared only once the folder is open for reading, so a failure before this leaves the
        // caller's entries as they were, while a failed read later leaves them empty.
        entries.clear();
        while (const dirent* entry = systemCall(kFiles, "readdir", [&] { return ::readdir(dir); })) {
            const std::string name = entry->d_name;
            if (name == "." || name == ".." || !matchesWildcard(pattern, name.c_str())) continue;
            entries.push_back(FoundFile{name, entryInfo(name)});
        }
        // readdir ends a listing and fails alike, errno (which systemCall
        // clears before the call) telling them apart: a listing cut short
        // must not pass for the whole folder.
        const int readError = errno;
        systemCall(kFiles, "closedir", [&] { return ::closedir(dir); });
        if (readError != 0) {
            entries.clear();
            return win32Error(readError);
        }
        return kErrorSuccess;
    }

    // Goes down one level without passing a link. A link and a file at name both come back as
    // kErrorDirectory, and folder is set only on success.
    int openFolder(const char* name, std::unique_ptr<Folder>& folder) override {
        const int fd = systemCall(kFiles, "openat", [&] {
            return ::openat(fd_.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (fd < 0) return folderOpenError(errno);
        folder = std::make_unique<LinuxFolder>(fd);
        return kErrorSuccess;
    }

    int deleteFile(const char* name) override {
        struct stat st {};
        // A failed look is not reported here: the unlinkat below meets the same entry and gives
        // the error. The running-image check has to come first, since Linux would let the unlink
        // through.
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
            isRunningImage(st)) {
            return failureFrom(ETXTBSY, kErrorSharingViolation);
        }
        if (systemCall(kFiles, "unlinkat", [&] { return ::unlinkat(fd_.get(), name, 0); }) == 0) return kErrorSuccess;
        return win32Error(errno);
    }

    int removeFolder(const char* name) override {
        if (systemCall(kFiles, "unlinkat", [&] { return ::unlinkat(fd_.get(), name, AT_REMOVEDIR); }) == 0) {
            return kErrorSuccess;
        }
        switch (errno) {
            case ENOTDIR:
                return failureFrom(ENOTDIR, kErrorDirectory);
            case ENOTEMPTY:
            // POSIX lets a system report a folder that still has entries with either value, so
            // both are given as the same failure.
            case EEXIST:
                return failureFrom(ENOTEMPTY, kErrorDirNotEmpty);
            default:
                return win32Error(errno);
        }
    }

    int describe(const char* name, FileInfo& info) override {
        struct stat st {};
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
            return win32Error(errno);
        }
        info = infoFromStat(st);
        // Replaces the attributes instead of adding to them, so a link never shows as a folder and
        // a caller that descends by the folder attribute does not go through it.
        if (S_ISLNK(st.st_mode)) info.attributes = kAttributeReparsePoint;
        return kErrorSuccess;
    }

    int openFile(const char* name, std::unique_ptr<File>& file) override {
        // Not blocking, so that a pipe planted in the file's place cannot
        // hold the open up.
        Descriptor opened(systemCall(kFiles, "openat", [&] {
            return ::openat(fd_.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }));
        if (opened.get() < 0) return errno == ELOOP ? ownFailure(kErrorStoppedOnSymlink) : win32Error(errno);
        // Until release below, the Descriptor owns the file, so this early return closes it. The
        // check works on the opened descriptor, not the name, so what was checked is what gets
        // read.
        if (const int error = takeAsPlainFile(opened.get())) return error;
        file = adoptFile(opened.release());
        return kErrorSuccess;
    }

    int openFileToChange(const char* name, std::unique_ptr<File>& file) override {
        const int error = openPlainFileAt(fd_.get(), name, O_RDWR | O_NOFOLLOW, file);
        // Zero or more is a finished result from openPlainFileAt; -1 means the open itself failed
        // and errno still holds the reason, so no other call may come between.
        return error >= 0 ? error : win32Error(errno);
    }

    int createFolder(const char* name) override {
        if (systemCall(kFiles, "mkdirat", [&] { return ::mkdirat(fd_.get(), name, 0777); }) == 0) return kErrorSuccess;
        return win32Error(errno);
    }

    // Makes an empty file under a fresh hidden name in the same folder, for the caller to fill and
    // pass to renameOver. newName is written on every attempt, so it means something only when
    // this returns success.
    int createBeside(const char* name, std::unique_ptr<File>& file, std::string& newName) override {
        struct stat old {};
        bool keepOld = false;
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), name, &old, AT_SYMLINK_NOFOLLOW); }) == 0) {
            // Only a regular file hands on its mode and owner. With a link, a folder or nothing at
            // name, the new file gets the default 0666 less the umask.
            keepOld = S_ISREG(old.st_mode);
        } else if (errno != ENOENT) {
            return win32Error(errno);
        }
        int descriptor = -1;
        for (int attempt = 0; attempt < kBesideAttempts && descriptor < 0; ++attempt) {
            newName = besideName(name);
            // Readable too, so that closing can look at the head.
            descriptor = systemCall(kFiles, "openat", [&] {
                // O_EXCL makes the open fail on any existing entry, links included, and only that
                // failure is tried again under another name. When an old file's mode is to be
                // copied, the file starts as 0600 so that it is never open to more users than the
                // old one before takeModeAndOwner has run.
                return ::openat(fd_.get(), newName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                keepOld ? 0600 : 0666);
            });
            if (descriptor < 0 && errno != EEXIST) break;
        }
        if (descriptor < 0) return win32Error(errno);
        if (keepOld && takeModeAndOwner(kFiles, descriptor, old) != 0) {
            // Saved because the close and the unlink that take the half-made file away again may
            // overwrite errno.
            const int error = errno;
            closeDescriptor(kFiles, descriptor);
            systemCall(kFiles, "unlinkat", [&] { return ::unlinkat(fd_.get(), newName.c_str(), 0); });
            return win32Error(error);
        }
        file = adoptFile(descriptor, true);
        return kErrorSuccess;
    }

    // Gives a plain file a second name in the same folder, so that its content stays reachable
    // after a renameOver replaces the first. An existing newName is not overwritten: linkat fails
    // with EEXIST.
    int addName(const char* name, const char* newName) override {
        struct stat st {};
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW); }) != 0)
            return win32Error(errno);
        if (S_ISLNK(st.st_mode)) return ownFailure(kErrorStoppedOnSymlink);
        if (!S_ISREG(st.st_mode)) return ownFailure(kErrorAccessDenied);
        // Without AT_SYMLINK_FOLLOW: a link put there meanwhile gets the name itself.
        if (systemCall(kFiles, "linkat", [&] { return ::linkat(fd_.get(), name, fd_.get(), newName, 0); }) != 0)
            return win32Error(errno);
        // Lasting as the rename that follows it does.
        if (systemCall(kFiles, "fsync", [&] { return ::fsync(fd_.get()); }) != 0 && errno != EINVAL)
            return win32Error(errno);
        return kErrorSuccess;
    }

    int renameOver(const char* from, const char* to) override {
        struct stat replaced {};
        // The rename would drop the old file's name just as a delete does, so a running program is
        // guarded here as in deleteFile. When nothing stands at to, the look fails and the rename
        // goes ahead.
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), to, &replaced, AT_SYMLINK_NOFOLLOW); }) ==
                0 &&
            isRunningImage(replaced))
            return failureFrom(ETXTBSY, kErrorSharingViolation);
        if (systemCall(kFiles, "renameat", [&] { return ::renameat(fd_.get(), from, fd_.get(), to); }) != 0) {
            return win32Error(errno);
        }
        // A file system that cannot sync a folder (EINVAL) has nothing to force.
        if (systemCall(kFiles, "fsync", [&] { return ::fsync(fd_.get()); }) != 0 && errno != EINVAL) {
            return win32Error(errno);
        }
        return kErrorSuccess;
    }

private:
    // An entry that went since it was listed is described as a plain file.
    FileInfo entryInfo(const std::string& name) {
        // describe leaves info alone when it fails, so these defaults are what a vanished entry
        // keeps; that is why its result can be dropped.
        FileInfo info{kAttributeNormal, 0, 0, 0};
        (void)describe(name.c_str(), info);
        return info;
    }

    Descriptor fd_;
};

}  // namespace

int createDirectory(const std::string& path, mode_t mode) {
    if (systemCall(kFiles, "mkdir", [&] { return ::mkdir(path.c_str(), mode); }) == 0) return kErrorSuccess;
    const int error = errno;
    // For mkdir, ENOENT means that a folder above is missing, so it is told as a missing path, not
    // a missing file.
    if (error == ENOENT) return failureFrom(ENOENT, kErrorPathNotFound);
    // A folder that stands is what a tree's making meets on every level, no
    // failure to tell of.
    if (error == EEXIST) return kErrorAlreadyExists;
    return win32Error(error);
}

// Splits off the last level, opens the folder above it without passing links, and makes the new
// one relative to that descriptor, so a level swapped for a link afterwards cannot redirect it.
// For "/a/b/" end drops from 5 to 4 and slash is 2, giving parent "/a" and name "b".
int createDirectoryWithoutLinks(const std::string& path, mode_t mode) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    const std::string parentPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // Without a slash, slash + 1 wraps from npos to 0, so the length is simply end and the whole
    // path is the name.
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1, end - (slash + 1));
    const Descriptor parent(openDescriptorWithoutLinks(parentPath, O_PATH | O_DIRECTORY));
    if (parent.get() < 0) {
        const int error = errno;
        if (error == ELOOP) return ownFailure(kErrorStoppedOnSymlink);
        if (error == ENOENT || error == ENOTDIR) return failureFrom(error, kErrorPathNotFound);
        return win32Error(error);
    }
    if (systemCall(kFiles, "mkdir", [&] { return ::mkdirat(parent.get(), name.c_str(), mode); }) == 0)
        return kErrorSuccess;
    const int error = errno;
    if (error == ENOENT) return failureFrom(ENOENT, kErrorPathNotFound);
    // mkdirat does not follow a link at the last level, so this says only that something has the
    // name: a folder, a file or a link.
    if (error == EEXIST) return kErrorAlreadyExists;
    return win32Error(error);
}

int createDirectoryTree(const std::string& path, mode_t mode) {
    // Starting at 1 skips the slash of the root: "/a/b" makes "/a" here and "/a/b" after the loop.
    // An existing level is passed over without a look at its kind; if it is a file, making the
    // next level under it fails.
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const int error = createDirectory(path.substr(0, slash), mode);
        if (error != kErrorSuccess && error != kErrorAlreadyExists) return error;
    }
    const int error = createDirectory(path, mode);
    if (error != kErrorAlreadyExists) return error;
    // Already existing is success only for a folder, so what stands at the full path is looked at
    // before it is accepted.
    FileInfo info;
    if (getInfo(path, info) != kErrorSuccess || (info.attributes & kAttributeDirectory) == 0)
        return failureFrom(EEXIST, kErrorAlreadyExists);
    return kErrorSuccess;
}

int removeDirectory(const std::string& path) {
    if (systemCall(kFiles, "rmdir", [&] { return ::rmdir(path.c_str()); }) == 0) return kErrorSuccess;
    // Kept because lstatPath below makes calls of its own that may change errno.
    const int error = errno;
    if (error == ENOTDIR) {
        struct stat st {};
        // ENOTDIR also means that a file stands where a folder on the way belongs.
        if (lstatPath(path, st) == 0) return failureFrom(ENOTDIR, kErrorDirectory);
    }
    return errorOn(path, error);
}

int findFirst(const std::string& pattern, FoundFile& found, std::unique_ptr<FileSearch>& search) {
    const size_t slash = pattern.rfind('/');
    std::string folder = ".";
    if (slash != std::string::npos) folder = slash == 0 ? "/" : pattern.substr(0, slash);
    const std::string namePattern = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
    DIR* dir = systemCall(kFiles, "opendir", [&] { return ::opendir(folder.c_str()); });
    if (dir == nullptr) {
        const int error = errno;
        return error == ENOENT || error == ENOTDIR ? failureFrom(error, kErrorPathNotFound) : win32Error(error);
    }
    auto opened = std::make_unique<LinuxSearch>(dir, namePattern);
    // No match counts as a missing file, in contrast to the missing folder above. opened then
    // closes the stream as it goes out of scope, and search is left untouched.
    if (!opened->findNext(found)) return failureFrom(ENOENT, kErrorFileNotFound);
    search = std::move(opened);
    return kErrorSuccess;
}

// Opens the last level through its parent's handle, so it is refused as a link just like the
// levels above. Paths without a named level, such as "/" or ".", fail in openFolderOf.
int openFolder(const std::string& path, std::unique_ptr<Folder>& folder) {
    std::unique_ptr<Folder> parent;
    std::string name;
    if (const int error = openFolderOf(path, parent, name)) return error;
    return parent->openFolder(name.c_str(), folder);
}

namespace {

// Why a walk could not open the folder level in the folder open on parent,
// which failed with error.
int walkError(int parent, const std::string& level, int error) {
    if (error == ENOENT) return failureFrom(ENOENT, kErrorPathNotFound);
    if (error != ELOOP && error != ENOTDIR) return win32Error(error);
    struct stat st {};
    const bool link = systemCall(kFiles, "fstatat",
                                 [&] { return ::fstatat(parent, level.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
                      S_ISLNK(st.st_mode);
    return link ? ownFailure(kErrorStoppedOnSymlink) : failureFrom(error, kErrorPathNotFound);
}

}  // namespace

// Hands back the folder that holds the last level, and that level's name, which is neither opened
// nor checked and need not exist. folder and name are set only once the whole walk has succeeded.
int openFolderOf(const std::string& path, std::unique_ptr<Folder>& folder, std::string& name) {
    std::vector<std::string> levels;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string level = path.substr(start, end - start);
        // Refused so that each step of the walk goes down. Empty levels and "." are dropped
        // instead: "a/./b//c" becomes a, b, c.
        if (level == "..") return ownFailure(kErrorBadPathname);
        if (!level.empty() && level != ".") levels.push_back(level);
        start = end + 1;
    }
    if (levels.empty()) return ownFailure(kErrorBadPathname);
    Descriptor current(openDescriptor(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY));
    if (current.get() < 0) return win32Error(errno);
    // Stops before the last level. With a, b and c it opens a, then b inside a, and c becomes the
    // name.
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const int next = systemCall(kFiles, "openat", [&] {
            return ::openat(current.get(), levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (next < 0) return walkError(current.get(), levels[i], errno);
        // Closes the level above only after the next is open, so a walk holds at most two folders
        // however deep the path is.
        current.reset(next);
    }
    name = levels.back();
    folder = std::make_unique<LinuxFolder>(current.release());
    return kErrorSuccess;
}

namespace {

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale and
// accented letters in UTF-8 names compare exactly.
char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares without recursion by remembering only the latest '*' and where its run ends in the
// name. On a mismatch the run grows by one character and the rest is tried again. For "*ab" and
// "aab", 'b' fails against the second 'a', resume moves to 1, and "ab" then matches.
bool matchesWhole(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
        // Tested before the literal comparison, so a '*' in the pattern stays a wildcard even
        // where the name itself has a '*'.
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern != '\0' && (*pattern == '?' || foldCase(*pattern) == foldCase(*name))) {
            ++pattern;
            ++name;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

}  // namespace

bool matchesWildcard(const char* pattern, const char* name) {
    if (matchesWhole(pattern, name)) return true;
    const size_t length = std::strlen(pattern);
    if (length < 2 || pattern[length - 2] != '.' || pattern[length - 1] != '*') return false;
    // Tries again without the final ".*": "*.*" becomes "*" and matches "README", and "notes.*"
    // becomes "notes" and matches that name alone.
    return matchesWhole(std::string(pattern, length - 2).c_str(), name);
}

}  // namespace plat::native

namespace plat {

// Caps the caller's wish at a quarter of the process's soft descriptor limit, leaving the rest for
// other files: with a limit of 1024, a most of 500 gives 256 and a most of 100 stays 100. A limit
// below 4 gives 0, which callers must be ready for.
size_t foldersToKeepOpen(size_t most) {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return most;
    return std::min<size_t>(most, static_cast<size_t>(limit.rlim_cur / 4));
}

}  // namespace plat
