#include "platform/native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "platform/errors.h"
#include "platform/store_file.h"
#include "platform/system_call.h"
#include "platform/text_stdio.h"

namespace plat::native {

namespace {

constexpr Facility kFiles = Facility::files;
// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeOf1970 = 116444736000000000;
constexpr size_t kCopyChunk = 65536;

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

int openDescriptor(const std::string& path, int flags, mode_t mode = 0666) {
    return systemCall(kFiles, "open", [&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Tries to open an existing file, then to make a missing one, and again when
// another made it in between; bounded, as files may come and go for ever.
constexpr int kOpenOrMakeTries = 3;

}  // namespace

int openKeepingWhatStands(const std::string& path, int flags, mode_t mode, bool& created) {
    created = false;
    flags &= ~O_TRUNC;
    if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
        const int fd = openDescriptor(path, flags, mode);
        created = fd >= 0 && (flags & O_CREAT) != 0;
        return fd;
    }
    for (int attempt = 0; attempt < kOpenOrMakeTries; ++attempt) {
        const int fd = openDescriptor(path, flags & ~O_CREAT, mode);
        if (fd >= 0 || errno != ENOENT) return fd;
        const int made = openDescriptor(path, flags | O_EXCL, mode);
        if (made >= 0) {
            created = true;
            return made;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

int openToWriteKeepingWhatStands(const std::string& path, int flags, mode_t mode, bool& created) {
    const int fd = openKeepingWhatStands(path, flags | O_RDWR, mode, created);
    if (fd >= 0 || errno != EACCES) return fd;
    return openKeepingWhatStands(path, flags | O_WRONLY, mode, created);
}

int truncateOpened(int descriptor) {
    if (systemCall(kFiles, "ftruncate", [&] { return ::ftruncate(descriptor, 0); }) == 0) return 0;
    // A pipe or a device has nothing to empty, as O_TRUNC passes them over.
    const int error = errno;
    struct stat st {};
    if (error == EINVAL && systemCall(kFiles, "fstat", [&] { return ::fstat(descriptor, &st); }) == 0 &&
        !S_ISREG(st.st_mode))
        return 0;
    errno = error;
    return -1;
}

void removeMadeByFailedOpen(const std::string& path) {
    const int error = errno;
    systemCall(kFiles, "unlink", [&] { return ::unlink(path.c_str()); });
    errno = error;
}

namespace {

int statPath(const std::string& path, struct stat& st) {
    return systemCall(kFiles, "stat", [&] { return ::stat(path.c_str(), &st); });
}

int lstatPath(const std::string& path, struct stat& st) {
    return systemCall(kFiles, "lstat", [&] { return ::lstat(path.c_str(), &st); });
}

// The error of a failed call on path, with ENOENT told apart into 2 and 3.
int errorOn(const std::string& path, int error) {
    if (error == ENOENT) return missingError(path);
    return win32Error(error);
}

int64_t fileTimeToUnixNanoseconds(uint64_t fileTime, int64_t& seconds) {
    const int64_t since1970 = static_cast<int64_t>(fileTime - static_cast<uint64_t>(kFileTimeOf1970));
    seconds = since1970 / 10000000;
    int64_t rest = since1970 % 10000000;
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return rest * 100;
}

FileInfo infoFromStat(const struct stat& st) {
    FileInfo info;
    if (S_ISDIR(st.st_mode)) info.attributes |= kAttributeDirectory;
    if ((st.st_mode & 0222) == 0) info.attributes |= kAttributeReadOnly;
    if (info.attributes == 0) info.attributes = kAttributeNormal;
    info.size = S_ISDIR(st.st_mode) ? 0 : static_cast<int64_t>(st.st_size);
    info.modifiedTime = st.st_mtim.tv_sec;
    info.modifiedNanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
    info.accessTime = st.st_atim.tv_sec;
    info.links = static_cast<uint32_t>(st.st_nlink);
    return info;
}

// Whether a running process has the file as its image. Windows refuses to
// delete such a file; Linux would unlink it from under the program. Only
// regular files with an execute bit can be images, which keeps the walk
// through /proc off every other delete.
bool isRunningImage(const struct stat& file) {
    if (!S_ISREG(file.st_mode) || (file.st_mode & 0111) == 0) return false;
    DIR* processes = systemCall(kFiles, "opendir", [] { return ::opendir("/proc"); });
    if (processes == nullptr) return false;
    bool running = false;
    while (const dirent* entry = ::readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        const std::string image = std::string("/proc/") + entry->d_name + "/exe";
        struct stat st {};
        if (::stat(image.c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino) {
            running = true;
            break;
        }
    }
    ::closedir(processes);
    return running;
}

bool startsLikeProgram(const unsigned char* head, size_t length) {
    if (length >= 4 && std::memcmp(head, "\177ELF", 4) == 0) return true;
    return length >= 2 && head[0] == '#' && head[1] == '!';
}

mode_t withExecuteBits(mode_t mode) { return mode | ((mode & 0444) >> 2); }

// Copies the open source into a new file at `to`: its bytes, its permissions
// (with execute bits for a program) and its modification time. With
// `exclusive` an existing target gives 183. A failed copy removes the target.
int copyInto(int source, const struct stat& sourceStat, const std::string& to, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    Descriptor target(openDescriptor(to, flags, 0600));
    if (target.get() < 0) {
        const int error = errno;
        return error == ENOENT ? kErrorPathNotFound : win32Error(error);
    }
    auto fail = [&](int error) {
        target.close();
        systemCall(kFiles, "unlink", [&] { return ::unlink(to.c_str()); });
        return win32Error(error);
    };
    std::vector<unsigned char> buffer(kCopyChunk);
    bool program = false;
    bool first = true;
    for (;;) {
        const ssize_t got = systemCall(kFiles, "read", [&] { return ::read(source, buffer.data(), buffer.size()); });
        if (got < 0) return fail(errno);
        if (got == 0) break;
        if (first) program = startsLikeProgram(buffer.data(), static_cast<size_t>(got));
        first = false;
        if (writeAll(kFiles, target.get(), buffer.data(), static_cast<size_t>(got)) != 0) return fail(errno);
    }
    mode_t mode = sourceStat.st_mode & 07777;
    if (program) mode = withExecuteBits(mode);
    if (systemCall(kFiles, "fchmod", [&] { return ::fchmod(target.get(), mode); }) != 0) return fail(errno);
    const struct timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
    if (systemCall(kFiles, "futimens", [&] { return ::futimens(target.get(), times); }) != 0) return fail(errno);
    if (target.close() != 0) {
        const int error = errno;
        systemCall(kFiles, "unlink", [&] { return ::unlink(to.c_str()); });
        return win32Error(error);
    }
    return kErrorSuccess;
}

int moveAcrossFileSystems(const std::string& from, const std::string& to) {
    struct stat st {};
    if (lstatPath(from, st) != 0) return errorOn(from, errno);
    if (!S_ISREG(st.st_mode)) return kErrorNotSameDevice;
    Descriptor source(openDescriptor(from, O_RDONLY));
    if (source.get() < 0) return errorOn(from, errno);
    if (const int error = copyInto(source.get(), st, to, true)) return error;
    if (systemCall(kFiles, "unlink", [&] { return ::unlink(from.c_str()); }) != 0) {
        const int error = errno;
        systemCall(kFiles, "unlink", [&] { return ::unlink(to.c_str()); });
        return win32Error(error);
    }
    return kErrorSuccess;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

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

// Attempts at a name of its own for a new file beside another.
constexpr int kBesideAttempts = 100;

// A hidden name for a new file beside the entry name, with a random part.
std::string besideName(const std::string& name) {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 8; ++i) suffix += digits[random() % 36];
    // Room for the added marks within the 255 bytes of a name.
    return "." + name.substr(0, 200) + "." + suffix;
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

// Gives the new file the old one's owner where we may and its mode.
int takeModeAndOwner(Facility facility, int descriptor, const struct stat& old) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
        // Only a privileged writer can give the file back to its owner; anyone
        // else keeps a file of their own. Before fchmod, which would otherwise
        // lose set-id bits to the change of owner.
        systemCall(facility, "fchown", [&] { return ::fchown(descriptor, old.st_uid, old.st_gid); });
    }
    return systemCall(facility, "fchmod", [&] { return ::fchmod(descriptor, old.st_mode & 07777); });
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

class LinuxMappedView final : public MappedView {
public:
    LinuxMappedView(void* address, size_t length) : address_(address), length_(length) {}
    ~LinuxMappedView() override { unmap(); }
    LinuxMappedView(const LinuxMappedView&) = delete;
    LinuxMappedView& operator=(const LinuxMappedView&) = delete;

    unsigned char* data() override { return static_cast<unsigned char*>(address_); }

    int flush() override {
        if (address_ == nullptr) return kErrorInvalidHandle;
        if (systemCall(kFiles, "msync", [&] { return ::msync(address_, length_, MS_SYNC); }) != 0)
            return win32Error(errno);
        return kErrorSuccess;
    }

    int unmap() override {
        if (address_ == nullptr) return kErrorSuccess;
        if (systemCall(kFiles, "munmap", [&] { return ::munmap(address_, length_); }) != 0) return win32Error(errno);
        address_ = nullptr;
        return kErrorSuccess;
    }

private:
    void* address_;
    size_t length_;
};

class LinuxFileMapping final : public FileMapping {
public:
    LinuxFileMapping(int fd, int64_t size, bool writable) : fd_(fd), size_(size), writable_(writable) {}

    int mapView(int64_t offset, int64_t count, bool writable, std::unique_ptr<MappedView>& view) override {
        if (offset < 0 || count < 0) return kErrorInvalidParameter;
        if (offset % kAllocationGranularity != 0) return kErrorMappedAlignment;
        if (writable && !writable_) return kErrorAccessDenied;
        if (count == 0) count = size_ - offset;
        if (count <= 0 || count > size_ - offset) return kErrorAccessDenied;
        struct stat st {};
        if (systemCall(kFiles, "fstat", [&] { return ::fstat(fd_.get(), &st); }) != 0) return win32Error(errno);
        if (offset + count > st.st_size) return kErrorAccessDenied;
        const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
        const int sharing = writable_ ? MAP_SHARED : MAP_PRIVATE;
        const auto length = static_cast<size_t>(count);
        void* address = systemCall(kFiles, "mmap", [&]() -> void* {
            void* mapped = ::mmap(nullptr, length, protection, sharing, fd_.get(), offset);
            return mapped == MAP_FAILED ? nullptr : mapped;
        });
        if (address == nullptr) return win32Error(errno);
        view = std::make_unique<LinuxMappedView>(address, length);
        return kErrorSuccess;
    }

private:
    Descriptor fd_;
    int64_t size_;
    bool writable_;
};

class LinuxFile final : public File {
public:
    // empty: the file was created or emptied by its opening, so that its
    // first write tells its head.
    explicit LinuxFile(int fd, bool empty = false) : fd_(fd), atStart_(empty) {}
    ~LinuxFile() override { close(); }

    int read(void* buffer, uint32_t count, uint32_t& done) override {
        done = 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (done < count) {
            const ssize_t got = systemCall(kFiles, "read", [&] { return ::read(fd_, bytes + done, count - done); });
            if (got < 0) return win32Error(errno);
            if (got == 0) break;
            done += static_cast<uint32_t>(got);
        }
        return kErrorSuccess;
    }

    int readAt(void* buffer, uint32_t count, int64_t offset, uint32_t& done) override {
        done = 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        while (done < count) {
            const ssize_t got = systemCall(kFiles, "pread", [&] {
                return ::pread(fd_, bytes + done, count - done, static_cast<off_t>(offset + done));
            });
            if (got < 0) return win32Error(errno);
            if (got == 0) break;
            done += static_cast<uint32_t>(got);
        }
        return kErrorSuccess;
    }

    int write(const void* buffer, uint32_t count, uint32_t& done) override {
        size_t written = 0;
        const int result = writeAll(kFiles, fd_, buffer, count, &written);
        const int error = errno;
        done = static_cast<uint32_t>(written);
        if (written > 0) wrote_ = true;
        if (atStart_ && written >= kProgramHeadSize)
            head_ = startsLikeProgram(static_cast<const unsigned char*>(buffer), kProgramHeadSize) ? Head::program
                                                                                                   : Head::plain;
        atStart_ = false;
        return result == 0 ? kErrorSuccess : win32Error(error);
    }

    int seek(int64_t offset, SeekOrigin origin, int64_t& position) override {
        atStart_ = false;
        head_ = Head::unknown;
        const int whence = origin == SeekOrigin::begin ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
        const off_t result = systemCall(kFiles, "lseek", [&] { return ::lseek(fd_, offset, whence); });
        if (result < 0) return errno == EINVAL ? kErrorNegativeSeek : win32Error(errno);
        position = result;
        return kErrorSuccess;
    }

    int getSize(int64_t& size) override {
        struct stat st {};
        if (systemCall(kFiles, "fstat", [&] { return ::fstat(fd_, &st); }) != 0) return win32Error(errno);
        size = st.st_size;
        return kErrorSuccess;
    }

    int describe(FileInfo& info) override {
        struct stat st {};
        if (systemCall(kFiles, "fstat", [&] { return ::fstat(fd_, &st); }) != 0) return win32Error(errno);
        info = infoFromStat(st);
        return kErrorSuccess;
    }

    int setModificationTime(int64_t seconds, int32_t nanoseconds) override {
        const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), nanoseconds}};
        if (systemCall(kFiles, "futimens", [&] { return ::futimens(fd_, times); }) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    int truncate() override {
        head_ = Head::unknown;
        const off_t position = systemCall(kFiles, "lseek", [&] { return ::lseek(fd_, 0, SEEK_CUR); });
        if (position < 0) return win32Error(errno);
        if (systemCall(kFiles, "ftruncate", [&] { return ::ftruncate(fd_, position); }) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    int flush() override {
        if (systemCall(kFiles, "fsync", [&] { return ::fsync(fd_); }) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    int createMapping(bool writable, std::unique_ptr<FileMapping>& mapping) override {
        const int flags = systemCall(kFiles, "fcntl", [&] { return ::fcntl(fd_, F_GETFL); });
        if (flags < 0) return win32Error(errno);
        const int accessMode = flags & O_ACCMODE;
        if (accessMode == O_WRONLY || (writable && accessMode != O_RDWR)) return kErrorAccessDenied;
        struct stat st {};
        if (systemCall(kFiles, "fstat", [&] { return ::fstat(fd_, &st); }) != 0) return win32Error(errno);
        if (st.st_size == 0) return kErrorFileInvalid;
        const int own = systemCall(kFiles, "fcntl", [&] { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); });
        if (own < 0) return win32Error(errno);
        mapping = std::make_unique<LinuxFileMapping>(own, static_cast<int64_t>(st.st_size), writable);
        return kErrorSuccess;
    }

    int lacksProgramBits(bool& lacks) override {
        if (native::lacksProgramBits(fd_, lacks) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    int close() override {
        if (fd_ < 0) return kErrorInvalidHandle;
        // A head written here as other bytes than a program's needs no look.
        const int marked = wrote_ && head_ != Head::plain ? markExecutableIfProgram(fd_) : 0;
        const int markError = errno;
        const int fd = fd_;
        fd_ = -1;
        if (closeDescriptor(kFiles, fd) != 0) return win32Error(errno);
        return marked == 0 ? kErrorSuccess : win32Error(markError);
    }

private:
    // What the head of the file is as this file wrote it.
    enum class Head { unknown, program, plain };
    static constexpr size_t kProgramHeadSize = 4;

    int fd_;
    bool wrote_ = false;
    bool atStart_;
    Head head_ = Head::unknown;
};

class LinuxSearch final : public FileSearch {
public:
    LinuxSearch(DIR* folder, std::string pattern) : folder_(folder), pattern_(std::move(pattern)) {}
    ~LinuxSearch() override {
        systemCall(kFiles, "closedir", [&] { return ::closedir(folder_); });
    }
    LinuxSearch(const LinuxSearch&) = delete;
    LinuxSearch& operator=(const LinuxSearch&) = delete;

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
        const int fd = ::dirfd(folder_);
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW); }) != 0) {
            return FileInfo{kAttributeNormal, 0, 0, 0};
        }
        if (!S_ISLNK(st.st_mode)) return infoFromStat(st);
        // A link is described by what it points to, and a link to nothing as
        // the entry it is.
        struct stat target {};
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd, name, &target, 0); }) == 0) st = target;
        FileInfo info = infoFromStat(st);
        info.attributes |= kAttributeReparsePoint;
        return info;
    }

    DIR* folder_;
    std::string pattern_;
};

// The error of an open that asked for a folder and refused links.
int folderOpenError(int error) { return error == ELOOP || error == ENOTDIR ? kErrorDirectory : win32Error(error); }

// What a descriptor opened without waiting must be to be read or changed as
// a file: 0 for a plain file, which is then waited on as usual; 5 for a
// folder, 222 for anything else.
int takeAsPlainFile(int descriptor) {
    struct stat st {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(descriptor, &st); }) != 0) return win32Error(errno);
    if (S_ISDIR(st.st_mode)) return win32Error(EISDIR);
    if (!S_ISREG(st.st_mode)) return ownFailure(kErrorBadFileType);
    const int flags = systemCall(kFiles, "fcntl", [&] { return ::fcntl(descriptor, F_GETFL); });
    if (flags < 0 ||
        systemCall(kFiles, "fcntl", [&] { return ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK); }) != 0)
        return win32Error(errno);
    return kErrorSuccess;
}

// Opens a plain file at name, relative to folder, with flags (the access
// mode, and O_NOFOLLOW where no link may be passed): 0, an error, or -1 with
// errno when the open itself failed.
int openPlainFileAt(int folder, const char* name, int flags, std::unique_ptr<File>& file) {
    // Without waiting, so that a pipe or a device in the file's place is
    // refused, never waited on.
    Descriptor opened(systemCall(kFiles, "openat",
                                 [&] { return ::openat(folder, name, O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags); }));
    if (opened.get() < 0) return errno == ELOOP && (flags & O_NOFOLLOW) != 0 ? kErrorStoppedOnSymlink : -1;
    if (const int error = takeAsPlainFile(opened.get())) return error;
    file = std::make_unique<LinuxFile>(opened.release());
    return kErrorSuccess;
}

class LinuxFolder final : public Folder {
public:
    explicit LinuxFolder(int fd) : fd_(fd) {}

    int list(const char* pattern, std::vector<FoundFile>& entries) override {
        // A descriptor of its own, so that every listing starts at the top.
        const int fd =
            systemCall(kFiles, "openat", [&] { return ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
        if (fd < 0) return win32Error(errno);
        DIR* dir = systemCall(kFiles, "fdopendir", [&] { return ::fdopendir(fd); });
        if (dir == nullptr) {
            const int error = errno;
            closeDescriptor(kFiles, fd);
            return win32Error(error);
        }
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
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
            isRunningImage(st)) {
            return kErrorSharingViolation;
        }
        if (systemCall(kFiles, "unlinkat", [&] { return ::unlinkat(fd_.get(), name, 0); }) == 0) return kErrorSuccess;
        return errno == EISDIR ? kErrorAccessDenied : win32Error(errno);
    }

    int removeFolder(const char* name) override {
        if (systemCall(kFiles, "unlinkat", [&] { return ::unlinkat(fd_.get(), name, AT_REMOVEDIR); }) == 0) {
            return kErrorSuccess;
        }
        switch (errno) {
            case ENOTDIR:
                return kErrorDirectory;
            case ENOTEMPTY:
            case EEXIST:
                return kErrorDirNotEmpty;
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
        if (S_ISLNK(st.st_mode)) info.attributes = kAttributeReparsePoint;
        return kErrorSuccess;
    }

    int openFile(const char* name, std::unique_ptr<File>& file) override {
        // Not blocking, so that a pipe planted in the file's place cannot
        // hold the open up.
        Descriptor opened(systemCall(kFiles, "openat", [&] {
            return ::openat(fd_.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        }));
        if (opened.get() < 0) return errno == ELOOP ? kErrorStoppedOnSymlink : win32Error(errno);
        if (const int error = takeAsPlainFile(opened.get())) return error;
        file = std::make_unique<LinuxFile>(opened.release());
        return kErrorSuccess;
    }

    int openFileToChange(const char* name, std::unique_ptr<File>& file) override {
        const int error = openPlainFileAt(fd_.get(), name, O_RDWR | O_NOFOLLOW, file);
        return error >= 0 ? error : win32Error(errno);
    }

    int createFolder(const char* name) override {
        if (systemCall(kFiles, "mkdirat", [&] { return ::mkdirat(fd_.get(), name, 0777); }) == 0) return kErrorSuccess;
        return win32Error(errno);
    }

    int createBeside(const char* name, std::unique_ptr<File>& file, std::string& newName) override {
        struct stat old {};
        bool keepOld = false;
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), name, &old, AT_SYMLINK_NOFOLLOW); }) == 0) {
            keepOld = S_ISREG(old.st_mode);
        } else if (errno != ENOENT) {
            return win32Error(errno);
        }
        int descriptor = -1;
        for (int attempt = 0; attempt < kBesideAttempts && descriptor < 0; ++attempt) {
            newName = besideName(name);
            // Readable too, so that closing can look at the head.
            descriptor = systemCall(kFiles, "openat", [&] {
                return ::openat(fd_.get(), newName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                keepOld ? 0600 : 0666);
            });
            if (descriptor < 0 && errno != EEXIST) break;
        }
        if (descriptor < 0) return win32Error(errno);
        if (keepOld && takeModeAndOwner(kFiles, descriptor, old) != 0) {
            const int error = errno;
            closeDescriptor(kFiles, descriptor);
            systemCall(kFiles, "unlinkat", [&] { return ::unlinkat(fd_.get(), newName.c_str(), 0); });
            return win32Error(error);
        }
        file = std::make_unique<LinuxFile>(descriptor, true);
        return kErrorSuccess;
    }

    int renameOver(const char* from, const char* to) override {
        struct stat replaced {};
        if (systemCall(kFiles, "fstatat", [&] { return ::fstatat(fd_.get(), to, &replaced, AT_SYMLINK_NOFOLLOW); }) ==
                0 &&
            isRunningImage(replaced))
            return kErrorSharingViolation;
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
        FileInfo info{kAttributeNormal, 0, 0, 0};
        (void)describe(name.c_str(), info);
        return info;
    }

    Descriptor fd_;
};

}  // namespace

int missingError(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return kErrorFileNotFound;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (statPath(folder, st) == 0 && S_ISDIR(st.st_mode)) return kErrorFileNotFound;
    return kErrorPathNotFound;
}

namespace {

int inspectProgramBits(int descriptor, bool& lacks, mode_t& mode) {
    lacks = false;
    struct stat st {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(descriptor, &st); }) != 0) return -1;
    mode = st.st_mode & 07777;
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) return 0;
    unsigned char head[4];
    const ssize_t got = systemCall(kFiles, "pread", [&] { return ::pread(descriptor, head, sizeof head, 0); });
    // A descriptor open for writing only, on a file its writer may not read,
    // shows no head: such a file is not judged.
    if (got < 0) return errno == EBADF ? 0 : -1;
    lacks = startsLikeProgram(head, static_cast<size_t>(got));
    return 0;
}

}  // namespace

int lacksProgramBits(int descriptor, bool& lacks) {
    mode_t mode = 0;
    return inspectProgramBits(descriptor, lacks, mode);
}

int markExecutableIfProgram(int descriptor) {
    bool lacks = false;
    mode_t mode = 0;
    if (inspectProgramBits(descriptor, lacks, mode) != 0) return -1;
    if (!lacks) return 0;
    return systemCall(kFiles, "fchmod", [&] { return ::fchmod(descriptor, withExecuteBits(mode)); });
}

int open(const std::string& path, unsigned access, Disposition disposition, std::unique_ptr<File>& file) {
    int flags = 0;
    switch (disposition) {
        case Disposition::createNew:
            flags = O_CREAT | O_EXCL | O_NOFOLLOW;
            break;
        case Disposition::createAlways:
            flags = O_CREAT | O_TRUNC;
            break;
        case Disposition::openExisting:
            break;
        case Disposition::openAlways:
            flags = O_CREAT;
            break;
        case Disposition::truncateExisting:
            flags = O_TRUNC;
            break;
    }
    const bool reading = (access & kAccessRead) != 0;
    const bool writing = (access & kAccessWrite) != 0;
    int fd;
    bool created = false;
    if (writing) {
        fd = reading ? openKeepingWhatStands(path, flags | O_RDWR, 0666, created)
                     : openToWriteKeepingWhatStands(path, flags, 0666, created);
    } else {
        // Emptying last needs write access, as O_TRUNC itself does.
        fd = openKeepingWhatStands(path, flags | ((flags & O_TRUNC) != 0 ? O_RDWR : O_RDONLY), 0666, created);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) return kErrorFileExists;
        if (error == ENOENT && (flags & O_CREAT) != 0) return kErrorPathNotFound;
        return errorOn(path, error);
    }
    Descriptor guard(fd);
    // Opening a folder to write fails by itself (EISDIR).
    if (!writing) {
        struct stat st {};
        const bool looked = systemCall(kFiles, "fstat", [&] { return ::fstat(fd, &st); }) == 0;
        const int error = !looked ? win32Error(errno) : S_ISDIR(st.st_mode) ? kErrorAccessDenied : kErrorSuccess;
        if (error != kErrorSuccess) {
            guard.reset(-1);
            if (created) removeMadeByFailedOpen(path);
            return error;
        }
    }
    if ((flags & O_TRUNC) != 0 && !created && truncateOpened(fd) != 0) return win32Error(errno);
    file = std::make_unique<LinuxFile>(guard.release(), (flags & (O_TRUNC | O_EXCL)) != 0 || created);
    return kErrorSuccess;
}

int openPlainFile(const std::string& path, unsigned access, std::unique_ptr<File>& file) {
    const int accessMode = (access & kAccessWrite) == 0 ? O_RDONLY : (access & kAccessRead) == 0 ? O_WRONLY : O_RDWR;
    const int error = openPlainFileAt(AT_FDCWD, path.c_str(), accessMode, file);
    return error >= 0 ? error : errorOn(path, errno);
}

int createPrivateFile(const std::string& path) {
    const Descriptor file(openDescriptor(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (file.get() >= 0) return 0;
    const int error = errno;
    if (error == EEXIST) return kErrorFileExists;
    return error == ENOENT ? kErrorPathNotFound : errorOn(path, error);
}

int tryUnnamedFileIn(const std::string& folder) {
    const Descriptor file(openDescriptor(folder, O_TMPFILE | O_WRONLY, 0600));
    if (file.get() >= 0) return kErrorSuccess;
    // Kernels and file systems without unnamed files say so in these ways.
    if (errno == EOPNOTSUPP || errno == EISDIR) return kErrorNotSupported;
    return errorOn(folder, errno);
}

int onlyOwnerMayChange(const std::string& path, bool& onlyOwner) {
    struct stat st {};
    if (lstatPath(path, st) != 0) return errorOn(path, errno);
    const bool trustedOwner = st.st_uid == ::geteuid() || st.st_uid == 0;
    onlyOwner = !S_ISLNK(st.st_mode) && trustedOwner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    return kErrorSuccess;
}

namespace {

bool isTrustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

FileTrust judgeOpenedFile(const struct stat& file, const struct stat& folder) {
    if (!S_ISREG(file.st_mode)) return FileTrust::notAFile;
    if (!isTrustedOwner(file.st_uid)) return FileTrust::otherOwner;
    if ((file.st_mode & (S_IWGRP | S_IWOTH)) != 0) return FileTrust::writableByOthers;
    const bool othersAddAndRemove = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
    if (!isTrustedOwner(folder.st_uid) || othersAddAndRemove) return FileTrust::replaceableByOthers;
    return FileTrust::trusted;
}

}  // namespace

int openTrustedFile(const std::string& path, FILE*& stream, FileTrust& trust) {
    stream = nullptr;
    std::string folderPath = folderOf(path);
    const std::string name = path.substr(folderPath.size());
    if (folderPath.empty()) folderPath = ".";
    // The file is opened in the folder that was judged, so that neither can
    // be swapped between the look and the open.
    const Descriptor folder(openDescriptor(folderPath, O_PATH | O_DIRECTORY));
    if (folder.get() < 0) return errorOn(path, errno);
    // Without blocking, so that a pipe planted there is judged, not waited on.
    Descriptor file(systemCall(kFiles, "openat", [&] {
        return ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }));
    if (file.get() < 0) {
        if (errno != ELOOP) return errorOn(path, errno);
        trust = FileTrust::link;
        return kErrorSuccess;
    }
    struct stat fileStat {};
    struct stat folderStat {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(file.get(), &fileStat); }) != 0 ||
        systemCall(kFiles, "fstat", [&] { return ::fstat(folder.get(), &folderStat); }) != 0)
        return win32Error(errno);
    trust = judgeOpenedFile(fileStat, folderStat);
    if (trust != FileTrust::trusted) return kErrorSuccess;
    if (systemCall(kFiles, "fcntl", [&] { return ::fcntl(file.get(), F_SETFL, O_RDONLY); }) != 0)
        return win32Error(errno);
    stream = adoptStdioStream(file.release(), "rb");
    return stream != nullptr ? kErrorSuccess : win32Error(errno);
}

int getInfo(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (statPath(path, st) != 0) return errorOn(path, errno);
    info = infoFromStat(st);
    return kErrorSuccess;
}

int getIdentity(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (statPath(path, st) != 0) return errorOn(path, errno);
    const int wanted = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    identity.attributes = infoFromStat(st).attributes;
    identity.writable = systemCall(kFiles, "access", [&] { return ::access(path.c_str(), wanted); }) == 0;
    return kErrorSuccess;
}

int createDirectory(const std::string& path, mode_t mode) {
    if (systemCall(kFiles, "mkdir", [&] { return ::mkdir(path.c_str(), mode); }) == 0) return kErrorSuccess;
    const int error = errno;
    if (error == ENOENT) return kErrorPathNotFound;
    // A folder that stands is what a tree's making meets on every level, no
    // failure to tell of.
    if (error == EEXIST) return kErrorAlreadyExists;
    return win32Error(error);
}

int createDirectoryTree(const std::string& path, mode_t mode) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const int error = createDirectory(path.substr(0, slash), mode);
        if (error != kErrorSuccess && error != kErrorAlreadyExists) return error;
    }
    const int error = createDirectory(path, mode);
    if (error != kErrorAlreadyExists) return error;
    FileInfo info;
    if (getInfo(path, info) != kErrorSuccess || (info.attributes & kAttributeDirectory) == 0)
        return kErrorAlreadyExists;
    return kErrorSuccess;
}

int copyFile(const std::string& from, const std::string& to) {
    Descriptor source(openDescriptor(from, O_RDONLY));
    if (source.get() < 0) return errorOn(from, errno);
    struct stat sourceStat {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(source.get(), &sourceStat); }) != 0) return win32Error(errno);
    if (S_ISDIR(sourceStat.st_mode)) return kErrorAccessDenied;
    struct stat targetStat {};
    if (statPath(to, targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino) {
        return kErrorSharingViolation;
    }
    return copyInto(source.get(), sourceStat, to, false);
}

int moveFile(const std::string& from, const std::string& to) {
    auto rename = [&] {
        return systemCall(kFiles, "rename",
                          [&] { return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE); });
    };
    if (rename() == 0) return kErrorSuccess;
    const int error = errno;
    struct stat st {};
    switch (error) {
        case EEXIST:
            return kErrorAlreadyExists;
        case EXDEV:
            return moveAcrossFileSystems(from, to);
        case ENOENT:
            return lstatPath(from, st) == 0 ? kErrorPathNotFound : errorOn(from, ENOENT);
        case EINVAL:
            // A file system without RENAME_NOREPLACE.
            if (lstatPath(to, st) == 0) return kErrorAlreadyExists;
            if (systemCall(kFiles, "rename", [&] { return ::rename(from.c_str(), to.c_str()); }) == 0)
                return kErrorSuccess;
            return errorOn(from, errno);
        default:
            return win32Error(error);
    }
}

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
    if (descriptor < 0) return errno == ENOENT ? kErrorPathNotFound : win32Error(errno);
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
        return error == kErrorFileNotFound ? kErrorPathNotFound : error;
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

int deleteFile(const std::string& path) {
    struct stat st {};
    if (lstatPath(path, st) == 0 && isRunningImage(st)) return kErrorSharingViolation;
    if (systemCall(kFiles, "unlink", [&] { return ::unlink(path.c_str()); }) == 0) return kErrorSuccess;
    return errorOn(path, errno);
}

int removeDirectory(const std::string& path) {
    if (systemCall(kFiles, "rmdir", [&] { return ::rmdir(path.c_str()); }) == 0) return kErrorSuccess;
    const int error = errno;
    if (error == ENOTDIR) {
        struct stat st {};
        // ENOTDIR also means that a file stands where a folder on the way belongs.
        if (lstatPath(path, st) == 0) return kErrorDirectory;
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
        return error == ENOENT || error == ENOTDIR ? kErrorPathNotFound : win32Error(error);
    }
    auto opened = std::make_unique<LinuxSearch>(dir, namePattern);
    if (!opened->findNext(found)) return kErrorFileNotFound;
    search = std::move(opened);
    return kErrorSuccess;
}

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
    if (error == ENOENT) return kErrorPathNotFound;
    if (error != ELOOP && error != ENOTDIR) return win32Error(error);
    struct stat st {};
    const bool link = systemCall(kFiles, "fstatat",
                                 [&] { return ::fstatat(parent, level.c_str(), &st, AT_SYMLINK_NOFOLLOW); }) == 0 &&
                      S_ISLNK(st.st_mode);
    return link ? kErrorStoppedOnSymlink : kErrorPathNotFound;
}

}  // namespace

int openFolderOf(const std::string& path, std::unique_ptr<Folder>& folder, std::string& name) {
    std::vector<std::string> levels;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string level = path.substr(start, end - start);
        if (level == "..") return kErrorBadPathname;
        if (!level.empty() && level != ".") levels.push_back(level);
        start = end + 1;
    }
    if (levels.empty()) return kErrorBadPathname;
    Descriptor current(openDescriptor(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY));
    if (current.get() < 0) return win32Error(errno);
    for (size_t i = 0; i + 1 < levels.size(); ++i) {
        const int next = systemCall(kFiles, "openat", [&] {
            return ::openat(current.get(), levels[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        });
        if (next < 0) return walkError(current.get(), levels[i], errno);
        current.reset(next);
    }
    name = levels.back();
    folder = std::make_unique<LinuxFolder>(current.release());
    return kErrorSuccess;
}

int setModificationTime(const std::string& path, uint64_t fileTime) {
    int64_t seconds = 0;
    const int64_t nanoseconds = fileTimeToUnixNanoseconds(fileTime, seconds);
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
    if (systemCall(kFiles, "utimensat", [&] { return ::utimensat(AT_FDCWD, path.c_str(), times, 0); }) == 0) {
        return kErrorSuccess;
    }
    return errorOn(path, errno);
}

int getCurrentDirectory(std::string& path) {
    std::vector<char> buffer(4096);
    for (;;) {
        if (systemCall(kFiles, "getcwd", [&] { return ::getcwd(buffer.data(), buffer.size()); }) != nullptr) {
            path = buffer.data();
            return kErrorSuccess;
        }
        if (errno != ERANGE) return win32Error(errno);
        buffer.resize(buffer.size() * 2);
    }
}

int setCurrentDirectory(const std::string& path) {
    if (systemCall(kFiles, "chdir", [&] { return ::chdir(path.c_str()); }) == 0) return kErrorSuccess;
    return errorOn(path, errno);
}

int getModulePath(std::string& path) {
    std::vector<char> buffer(4096);
    for (;;) {
        const ssize_t length =
            systemCall(kFiles, "readlink", [&] { return ::readlink("/proc/self/exe", buffer.data(), buffer.size()); });
        if (length < 0) return win32Error(errno);
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return kErrorSuccess;
        }
        buffer.resize(buffer.size() * 2);
    }
}

namespace {

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool matchesWhole(const char* pattern, const char* name) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*name != '\0') {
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
    return matchesWhole(std::string(pattern, length - 2).c_str(), name);
}

}  // namespace plat::native
