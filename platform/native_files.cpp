/*
 * Does file work on Linux through system calls and hands failures back as Win32 error codes. The
 * helpers at the bottom of the stack return a descriptor or -1 with errno; the functions above
 * them turn errno into a code, so errno has to be read before another call can replace it. An
 * opened path becomes a file object that owns its descriptor, a file object can make a mapping
 * with a descriptor of its own, and a mapping makes views that own their memory. Closing a written
 * file also gives execute bits to a program that has none.
 */
#include "platform/native_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/system_call.h"
#include "platform/native_shared.h"

namespace plat::native {

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeOf1970 = 116444736000000000;
// The first chunk of a copy also serves to recognize a program, so a chunk must hold at least the
// four bytes of an ELF head.
constexpr size_t kCopyChunk = 65536;

// Tries to open an existing file, then to make a missing one, and again when
// another made it in between; bounded, as files may come and go for ever.
constexpr int kOpenOrMakeTries = 3;

}  // namespace

// O_CLOEXEC is added to whatever the caller asks, so that a program started later by exec does not
// inherit the descriptor. On failure the result is -1 and errno tells why.
int openDescriptor(const std::string& path, int flags, mode_t mode) {
    return systemCall(kFiles, "open", [&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
}

// Refuses a symbolic link on every level of the path with ELOOP, where O_NOFOLLOW alone looks at
// the last level.
int openDescriptorWithoutLinks(const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    // openat2 answers EINVAL to a mode given without a flag that creates, where open would ignore
    // it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const int fd = systemCall(kFiles, "open", [&] {
        return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
    });
    // Kernels before 5.6 resolve only the last level without links.
    if (fd < 0 && errno == ENOSYS) return openDescriptor(path, flags | O_NOFOLLOW, mode);
    return fd;
}

// Opens without emptying: O_TRUNC is taken out of the flags, and a caller that wants the file
// empty calls truncateOpened once its checks have passed. created becomes true just when this call
// made the file, so that a failed open can remove what it made and leave alone what stood before.
int openKeepingWhatStands(const std::string& path, int flags, mode_t mode, bool& created) {
    created = false;
    flags &= ~O_TRUNC;
    if ((flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 && (flags & O_NOFOLLOW) != 0) {
        // A new file is never made through a link, on any level: a folder
        // swapped for a link while files are made in it sends none elsewhere.
        const int fd = openDescriptorWithoutLinks(path, flags, mode);
        created = fd >= 0;
        return fd;
    }
    // One plain open is enough here: without O_CREAT nothing can be made, and with O_EXCL a
    // success proves that the file is new.
    if ((flags & O_CREAT) == 0 || (flags & O_EXCL) != 0) {
        const int fd = openDescriptor(path, flags, mode);
        created = fd >= 0 && (flags & O_CREAT) != 0;
        return fd;
    }
    // A single open with O_CREAT would not tell whether the file was there before, so opening and
    // making are separate steps. ENOENT from the first leads to the second, and EEXIST from the
    // second means that something took the name meanwhile. A link that points nowhere gives both
    // answers each time round, and so ends with EEXIST after three tries.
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
    // errno is still EEXIST from the last attempt, and open reports it as an existing file.
    return -1;
}

// Asks for reading too, even though the caller only writes: close reads the head of the file to
// recognize a program, and a mapping needs a readable descriptor. EACCES may mean that the file
// can be written but not read, so write access alone is tried next.
int openToWriteKeepingWhatStands(const std::string& path, int flags, mode_t mode, bool& created) {
    const int fd = openKeepingWhatStands(path, flags | O_RDWR, mode, created);
    if (fd >= 0 || errno != EACCES) return fd;
    return openKeepingWhatStands(path, flags | O_WRONLY, mode, created);
}

// Empties an open file and returns 0, or -1 with the errno of ftruncate.
int truncateOpened(int descriptor) {
    if (systemCall(kFiles, "ftruncate", [&] { return ::ftruncate(descriptor, 0); }) == 0) return 0;
    // A pipe or a device has nothing to empty, as O_TRUNC passes them over.
    const int error = errno;
    struct stat st {};
    if (error == EINVAL && systemCall(kFiles, "fstat", [&] { return ::fstat(descriptor, &st); }) == 0 &&
        !S_ISREG(st.st_mode))
        return 0;
    // The fstat above may have replaced errno, and the caller is to see why the emptying failed.
    errno = error;
    return -1;
}

// Puts errno back after the unlink, whose own outcome is dropped: the failure that led here is the
// one to report.
void removeMadeByFailedOpen(const std::string& path) {
    const int error = errno;
    systemCall(kFiles, "unlink", [&] { return ::unlink(path.c_str()); });
    errno = error;
}

// Follows links, so it describes what a link points to.
int statPath(const std::string& path, struct stat& st) {
    return systemCall(kFiles, "stat", [&] { return ::stat(path.c_str(), &st); });
}

// Describes a link itself, which suits moving and deleting, as these act on the link and not on
// its target.
int lstatPath(const std::string& path, struct stat& st) {
    return systemCall(kFiles, "lstat", [&] { return ::lstat(path.c_str(), &st); });
}

// ENOENT alone does not say whether the file or its folder is missing, so missingError looks at
// the path again to choose the code.
int errorOn(const std::string& path, int error) {
    if (error == ENOENT) return missingError(path);
    return win32Error(error);
}

// Read-only means that no one has a write bit: 0444 is read-only, 0644 and 0200 are not, whoever
// asks. The normal attribute stands alone, so it is set just when neither of the others is. A
// folder reports size 0 in place of the size its file system gives.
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

// Compares the device and inode of the file with those behind /proc/<pid>/exe for each process, so
// a program started under another hard link of the same file is found too. Files without an
// execute bit skip the walk through /proc. A process whose link cannot be followed counts as no
// match, and so does a /proc that cannot be opened.
bool isRunningImage(const struct stat& file) {
    if (!S_ISREG(file.st_mode) || (file.st_mode & 0111) == 0) return false;
    DIR* processes = systemCall(kFiles, "opendir", [] { return ::opendir("/proc"); });
    if (processes == nullptr) return false;
    bool running = false;
    while (const dirent* entry = ::readdir(processes)) {
        // Process folders are named by their number, which does not start with 0; the other
        // entries of /proc are passed over.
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

// Keeps the slash, so that a name can be appended directly: "a/b.txt" gives "a/", "/x" gives "/",
// and "b.txt" gives an empty string.
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

namespace {

// Splits a count of 100-ns units since 1601 into whole seconds since 1970 and a remainder in
// nanoseconds that is not negative.
int64_t fileTimeToUnixNanoseconds(uint64_t fileTime, int64_t& seconds) {
    const int64_t since1970 = static_cast<int64_t>(fileTime - static_cast<uint64_t>(kFileTimeOf1970));
    seconds = since1970 / 10000000;
    int64_t rest = since1970 % 10000000;
    // Division rounds towards zero, but a timespec needs nanoseconds from 0 to 999999999. One unit
    // before 1970 gives seconds 0 and rest -1; this makes it seconds -1 and rest 9999999, which is
    // returned as 999999900.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    return rest * 100;
}

// Recognizes an ELF file or a script with an interpreter line. The length is tested before the
// bytes, so a head shorter than four bytes is not read past its end.
bool startsLikeProgram(const unsigned char* head, size_t length) {
    if (length >= 4 && std::memcmp(head, "\177ELF", 4) == 0) return true;
    return length >= 2 && head[0] == '#' && head[1] == '!';
}

// Whoever may read may then execute: 0644 gives 0111 and becomes 0755, 0640 becomes 0750, 0600
// becomes 0700.
mode_t withExecuteBits(mode_t mode) { return mode | ((mode & 0444) >> 2); }

// Copies the open source into a new file at `to`: its bytes, its permissions
// (with execute bits for a program) and its modification time. With
// `exclusive` an existing target gives 183. A failed copy removes the target.
int copyInto(int source, const struct stat& sourceStat, const std::string& to, bool exclusive) {
    const int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL | O_NOFOLLOW : O_TRUNC);
    // A new target starts with 0600, so that others cannot read it while it is half written; the
    // source's permissions follow after the last byte.
    Descriptor target(exclusive ? openDescriptorWithoutLinks(to, flags, 0600) : openDescriptor(to, flags, 0600));
    if (target.get() < 0) {
        const int error = errno;
        if (error == ELOOP && exclusive) return ownFailure(kErrorStoppedOnSymlink);
        // With O_CREAT a missing file is no error, so ENOENT speaks of a folder on the way to the
        // target.
        return error == ENOENT ? failureFrom(ENOENT, kErrorPathNotFound) : win32Error(error);
    }
    // Takes the error as a value, so errno is read at the call, before the close and the unlink
    // here can change it.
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
    // Permissions follow the writing because a write can clear the set-user-ID and set-group-ID
    // bits, which the mask 07777 carries over.
    mode_t mode = sourceStat.st_mode & 07777;
    if (program) mode = withExecuteBits(mode);
    if (systemCall(kFiles, "fchmod", [&] { return ::fchmod(target.get(), mode); }) != 0) return fail(errno);
    // The time is set after the last write, which would otherwise move it to now. UTIME_OMIT
    // leaves the access time as it is.
    const struct timespec times[2] = {{0, UTIME_OMIT}, sourceStat.st_mtim};
    if (systemCall(kFiles, "futimens", [&] { return ::futimens(target.get(), times); }) != 0) return fail(errno);
    // Closed by hand and not by the destructor, because some file systems report a failed write
    // only at close, and the copy must then be removed.
    if (target.close() != 0) {
        const int error = errno;
        systemCall(kFiles, "unlink", [&] { return ::unlink(to.c_str()); });
        return win32Error(error);
    }
    return kErrorSuccess;
}

// Replaces a rename that cannot cross file systems: copies the file, then removes the source. A
// folder, a link or another special file is refused with the not-same-device code. The copy is
// exclusive, so an existing target is left as it stands.
int moveAcrossFileSystems(const std::string& from, const std::string& to) {
    struct stat st {};
    if (lstatPath(from, st) != 0) return errorOn(from, errno);
    if (!S_ISREG(st.st_mode)) return failureFrom(EXDEV, kErrorNotSameDevice);
    Descriptor source(openDescriptor(from, O_RDONLY));
    if (source.get() < 0) return errorOn(from, errno);
    if (const int error = copyInto(source.get(), st, to, true)) return error;
    if (systemCall(kFiles, "unlink", [&] { return ::unlink(from.c_str()); }) != 0) {
        const int error = errno;
        // The source could not be removed, so the copy goes again: a failed move should not leave
        // the file in both places.
        systemCall(kFiles, "unlink", [&] { return ::unlink(to.c_str()); });
        return win32Error(error);
    }
    return kErrorSuccess;
}

// Owns one mapped range and unmaps it when destroyed. A null address_ marks a view already
// unmapped: flush then reports an invalid handle, while another unmap succeeds and does nothing.
class LinuxMappedView final : public MappedView {
public:
    LinuxMappedView(void* address, size_t length) : address_(address), length_(length) {}
    ~LinuxMappedView() override { unmap(); }
    LinuxMappedView(const LinuxMappedView&) = delete;
    LinuxMappedView& operator=(const LinuxMappedView&) = delete;

    unsigned char* data() override { return static_cast<unsigned char*>(address_); }

    int flush() override {
        if (address_ == nullptr) return ownFailure(kErrorInvalidHandle);
        // MS_SYNC waits until the changed pages are written, so success means that the writing has
        // been done and not just begun.
        if (systemCall(kFiles, "msync", [&] { return ::msync(address_, length_, MS_SYNC); }) != 0)
            return win32Error(errno);
        return kErrorSuccess;
    }

    int unmap() override {
        if (address_ == nullptr) return kErrorSuccess;
        if (systemCall(kFiles, "munmap", [&] { return ::munmap(address_, length_); }) != 0) return win32Error(errno);
        // Cleared after a successful munmap only; after a failure the address stays, so that unmap
        // can be tried again.
        address_ = nullptr;
        return kErrorSuccess;
    }

private:
    void* address_;
    size_t length_;
};

// Makes views of a file through a descriptor that it owns, so the file object it came from may be
// closed first. A view in turn outlives the mapping, since mapped memory does not need the
// descriptor to stay open.
class LinuxFileMapping final : public FileMapping {
public:
    LinuxFileMapping(int fd, int64_t size, bool writable) : fd_(fd), size_(size), writable_(writable) {}

    int mapView(int64_t offset, int64_t count, bool writable, std::unique_ptr<MappedView>& view) override {
        if (offset < 0 || count < 0) return ownFailure(kErrorInvalidParameter);
        if (offset % kAllocationGranularity != 0) return ownFailure(kErrorMappedAlignment);
        if (writable && !writable_) return ownFailure(kErrorAccessDenied);
        // A count of 0 means up to the end: with size_ 100 and offset 0 it becomes 100. An offset
        // at or past the end leaves 0 or less, which the next line refuses.
        if (count == 0) count = size_ - offset;
        // Compared with size_ - offset because offset + count could overflow for a huge count;
        // after this check the sum is at most size_.
        if (count <= 0 || count > size_ - offset) return ownFailure(kErrorAccessDenied);
        // The file may have shrunk since size_ was taken, and touching a mapped page wholly past
        // the end raises SIGBUS, so the present size is checked as well.
        struct stat st {};
        if (systemCall(kFiles, "fstat", [&] { return ::fstat(fd_.get(), &st); }) != 0) return win32Error(errno);
        if (offset + count > st.st_size) return ownFailure(kErrorAccessDenied);
        const int protection = writable ? PROT_READ | PROT_WRITE : PROT_READ;
        // Decided by the mapping and not by the view: a read-only view of a writable mapping is
        // shared too, and so shows what is written through the other views.
        const int sharing = writable_ ? MAP_SHARED : MAP_PRIVATE;
        const auto length = static_cast<size_t>(count);
        // mmap reports failure by MAP_FAILED, which is not null; it is turned into null here, and
        // the check below relies on that.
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
    // The file's size when the mapping was made; views cannot reach past it even if the file
    // grows.
    int64_t size_;
    bool writable_;
};

// Owns a descriptor and remembers what its writes tell about the head of the file. close uses this
// to decide whether the file has to be looked at and given execute bits, so every method that may
// change the head or move the position must keep head_ and atStart_ right.
class LinuxFile final : public File {
public:
    // empty: the file was created or emptied by its opening, so that its
    // first write tells its head.
    explicit LinuxFile(int fd, bool empty = false) : fd_(fd), atStart_(empty) {}
    // The result of close is lost here; a caller that must know whether the writing succeeded
    // calls close itself first.
    ~LinuxFile() override { close(); }

    // Goes on after short reads until count bytes are there or the file ends, so success with done
    // below count means the end. After a failure done still tells how many bytes arrived.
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

    // Reads like read but leaves the file position alone, so a write that follows still goes where
    // it would have gone.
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
        // Saved at once, as it is needed after the bookkeeping below.
        const int error = errno;
        done = static_cast<uint32_t>(written);
        if (written > 0) wrote_ = true;
        // Judges the head just when this write begins at the start of an empty file and brings at
        // least four bytes. A first write of two bytes leaves it unknown, and close then reads the
        // file itself.
        if (atStart_ && written >= kProgramHeadSize)
            head_ = startsLikeProgram(static_cast<const unsigned char*>(buffer), kProgramHeadSize) ? Head::program
                                                                                                   : Head::plain;
        atStart_ = false;
        return result == 0 ? kErrorSuccess : win32Error(error);
    }

    int seek(int64_t offset, SeekOrigin origin, int64_t& position) override {
        // After a seek a later write may land on the head and change it, so what was known is
        // dropped.
        atStart_ = false;
        head_ = Head::unknown;
        const int whence = origin == SeekOrigin::begin ? SEEK_SET : origin == SeekOrigin::current ? SEEK_CUR : SEEK_END;
        const off_t result = systemCall(kFiles, "lseek", [&] { return ::lseek(fd_, offset, whence); });
        // EINVAL stands for a target position before the start of the file, which has a code of
        // its own.
        if (result < 0) return errno == EINVAL ? failureFrom(EINVAL, kErrorNegativeSeek) : win32Error(errno);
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

    // Makes the file end at the current position, shorter or longer than before, so the caller
    // seeks first. The cut may take away the head, hence it is unknown again.
    int truncate() override {
        head_ = Head::unknown;
        // Moving by 0 from the current position changes nothing and returns where it is.
        const off_t position = systemCall(kFiles, "lseek", [&] { return ::lseek(fd_, 0, SEEK_CUR); });
        if (position < 0) return win32Error(errno);
        if (systemCall(kFiles, "ftruncate", [&] { return ::ftruncate(fd_, position); }) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    int flush() override {
        if (systemCall(kFiles, "fsync", [&] { return ::fsync(fd_); }) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    // Checks what the descriptor was opened for before making a mapping: mmap needs a readable
    // file even for writing, and writing through shared memory needs O_RDWR.
    int createMapping(bool writable, std::unique_ptr<FileMapping>& mapping) override {
        const int flags = systemCall(kFiles, "fcntl", [&] { return ::fcntl(fd_, F_GETFL); });
        if (flags < 0) return win32Error(errno);
        const int accessMode = flags & O_ACCMODE;
        if (accessMode == O_WRONLY || (writable && accessMode != O_RDWR)) return ownFailure(kErrorAccessDenied);
        struct stat st {};
        if (systemCall(kFiles, "fstat", [&] { return ::fstat(fd_, &st); }) != 0) return win32Error(errno);
        // An empty file has nothing to map, and mmap refuses a length of 0.
        if (st.st_size == 0) return ownFailure(kErrorFileInvalid);
        // A duplicate, so that the mapping keeps working after this file is closed; the
        // LinuxFileMapping made below closes it.
        const int own = systemCall(kFiles, "fcntl", [&] { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); });
        if (own < 0) return win32Error(errno);
        mapping = std::make_unique<LinuxFileMapping>(own, static_cast<int64_t>(st.st_size), writable);
        return kErrorSuccess;
    }

    int lacksProgramBits(bool& lacks) override {
        // The namespace is spelled out because the member of the same name hides the free
        // function.
        if (native::lacksProgramBits(fd_, lacks) != 0) return win32Error(errno);
        return kErrorSuccess;
    }

    int close() override {
        // A second close is no failure to tell of: it keeps the reason of the first.
        if (fd_ < 0) return kErrorInvalidHandle;
        // A head written here as other bytes than a program's needs no look.
        const int marked = wrote_ && head_ != Head::plain ? markExecutableIfProgram(fd_) : 0;
        // Kept because closing may replace errno. The descriptor is closed even when the marking
        // failed, and an error of the close is reported before one of the marking.
        const int markError = errno;
        const int fd = fd_;
        // Cleared before the close, whatever its result: the number may soon belong to another
        // file, which a second close must not hit.
        fd_ = -1;
        if (closeDescriptor(kFiles, fd) != 0) return win32Error(errno);
        return marked == 0 ? kErrorSuccess : win32Error(markError);
    }

private:
    // What the head of the file is as this file wrote it.
    enum class Head { unknown, program, plain };
    // The length of the ELF mark, the longest head that startsLikeProgram compares.
    static constexpr size_t kProgramHeadSize = 4;

    int fd_;
    // Set once any byte was written; a file that was just read is not marked at close.
    bool wrote_ = false;
    // True while the next write is the first one at the start of an empty file; a write or a seek
    // ends it.
    bool atStart_;
    Head head_ = Head::unknown;
};

}  // namespace

// The file object takes over the descriptor and closes it. empty may be true only for an empty
// file positioned at its start, since the first write is then taken as the head.
std::unique_ptr<File> adoptFile(int descriptor, bool empty) { return std::make_unique<LinuxFile>(descriptor, empty); }

// Accepts a regular file and turns off O_NONBLOCK, which was needed just for the opening. The
// descriptor stays the caller's, also on failure.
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
    if (opened.get() < 0) return errno == ELOOP && (flags & O_NOFOLLOW) != 0 ? ownFailure(kErrorStoppedOnSymlink) : -1;
    if (const int error = takeAsPlainFile(opened.get())) return error;
    // Released only after the checks, so a refused file is closed by opened.
    file = std::make_unique<LinuxFile>(opened.release());
    return kErrorSuccess;
}

// Chooses between a missing file and a missing path by looking whether the parent folder stands.
// Slashes at the end are ignored: for "a/b/" the folder is "a". A name without a slash lies in the
// current folder and counts as a missing file.
int missingError(const std::string& path) {
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/') --end;
    // For an empty path end - 1 wraps to the largest size_t; rfind then searches the whole string,
    // finds nothing, and the path counts as a missing file.
    const size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos) return failureFrom(ENOENT, kErrorFileNotFound);
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    const bool folderStands = statPath(folder, st) == 0 && S_ISDIR(st.st_mode);
    return failureFrom(ENOENT, folderStands ? kErrorFileNotFound : kErrorPathNotFound);
}

namespace {

// Sets lacks when a regular file begins like a program but has no execute bit for anyone. mode is
// filled as soon as fstat succeeds, for the caller that adds the bits. Returns -1 with errno on
// failure.
int inspectProgramBits(int descriptor, bool& lacks, mode_t& mode) {
    lacks = false;
    struct stat st {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(descriptor, &st); }) != 0) return -1;
    mode = st.st_mode & 07777;
    // One execute bit is enough, even if just the owner's: permissions set on purpose are not
    // widened.
    if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) != 0) return 0;
    unsigned char head[4];
    // pread leaves the file position where the user of the descriptor has it.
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

// Returns 0 when there is nothing to mark, so -1 means a real failure with its errno. A script
// with mode 0644 becomes 0755.
int markExecutableIfProgram(int descriptor) {
    bool lacks = false;
    mode_t mode = 0;
    if (inspectProgramBits(descriptor, lacks, mode) != 0) return -1;
    if (!lacks) return 0;
    return systemCall(kFiles, "fchmod", [&] { return ::fchmod(descriptor, withExecuteBits(mode)); });
}

// Turns the disposition into open flags, opens without emptying, refuses folders, and empties
// last, so that a refused open does not destroy contents.
int open(const std::string& path, unsigned access, Disposition disposition, std::unique_ptr<File>& file) {
    int flags = 0;
    switch (disposition) {
        case Disposition::createNew:
            // These three flags together lead openKeepingWhatStands to the open that passes no
            // link on any level.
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
        // 0666 is narrowed by the process's umask, as usual for new files.
        fd = reading ? openKeepingWhatStands(path, flags | O_RDWR, 0666, created)
                     : openToWriteKeepingWhatStands(path, flags, 0666, created);
    } else {
        // Emptying last needs write access, as O_TRUNC itself does.
        fd = openKeepingWhatStands(path, flags | ((flags & O_TRUNC) != 0 ? O_RDWR : O_RDONLY), 0666, created);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST) return failureFrom(EEXIST, kErrorFileExists);
        // With O_CREAT a missing file would have been made, so a folder on the path is missing.
        if (error == ENOENT && (flags & O_CREAT) != 0) return failureFrom(ENOENT, kErrorPathNotFound);
        // Without O_EXCL links are followed, and ELOOP then means a chain of links that is too
        // long or circular, not a refused link.
        if (error == ELOOP && (flags & O_EXCL) != 0) return ownFailure(kErrorStoppedOnSymlink);
        return errorOn(path, error);
    }
    // Owns the descriptor through the checks, so each early return closes it.
    Descriptor guard(fd);
    // Opening a folder to write fails by itself (EISDIR).
    if (!writing) {
        // Linux opens a folder for reading without complaint, so it has to be recognized and
        // refused here.
        struct stat st {};
        const bool looked = systemCall(kFiles, "fstat", [&] { return ::fstat(fd, &st); }) == 0;
        const int error = !looked ? win32Error(errno) : S_ISDIR(st.st_mode) ? win32Error(EISDIR) : kErrorSuccess;
        if (error != kErrorSuccess) {
            guard.reset(-1);
            if (created) removeMadeByFailedOpen(path);
            return error;
        }
    }
    // A file made by this call is empty already. Failure returns the error and guard closes the
    // file.
    if ((flags & O_TRUNC) != 0 && !created && truncateOpened(fd) != 0) return win32Error(errno);
    // Tells the file object that its first write is the head, which holds for a file just made or
    // just emptied.
    file = std::make_unique<LinuxFile>(guard.release(), (flags & (O_TRUNC | O_EXCL)) != 0 || created);
    return kErrorSuccess;
}

int openPlainFile(const std::string& path, unsigned access, std::unique_ptr<File>& file) {
    // Without the write bit the file is opened for reading, even if the read bit is missing too.
    const int accessMode = (access & kAccessWrite) == 0 ? O_RDONLY : (access & kAccessRead) == 0 ? O_WRONLY : O_RDWR;
    const int error = openPlainFileAt(AT_FDCWD, path.c_str(), accessMode, file);
    // -1 says that the open itself failed and errno tells why; other results are finished codes.
    return error >= 0 ? error : errorOn(path, errno);
}

// Makes an empty file that only its owner may read and write, and closes it at once. An existing
// name is refused, so success means that this call made the file.
int createPrivateFile(const std::string& path) {
    const Descriptor file(openDescriptorWithoutLinks(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
    if (file.get() >= 0) return 0;
    const int error = errno;
    if (error == EEXIST) return failureFrom(EEXIST, kErrorFileExists);
    if (error == ELOOP) return ownFailure(kErrorStoppedOnSymlink);
    return error == ENOENT ? failureFrom(ENOENT, kErrorPathNotFound) : errorOn(path, error);
}

// Tests whether the folder can hold files without a name. The file made for the test vanishes when
// its descriptor closes, so nothing is left behind.
int tryUnnamedFileIn(const std::string& folder) {
    const Descriptor file(openDescriptor(folder, O_TMPFILE | O_WRONLY, 0600));
    if (file.get() >= 0) return kErrorSuccess;
    // Kernels and file systems without unnamed files say so in these ways.
    if (errno == EOPNOTSUPP || errno == EISDIR) return failureFrom(errno, kErrorNotSupported);
    return errorOn(folder, errno);
}

int getInfo(const std::string& path, FileInfo& info) {
    struct stat st {};
    if (statPath(path, st) != 0) return errorOn(path, errno);
    info = infoFromStat(st);
    return kErrorSuccess;
}

// Two paths with the same volume and index lead to the same file, also through links or hard
// links.
int getIdentity(const std::string& path, FileIdentity& identity) {
    struct stat st {};
    if (statPath(path, st) != 0) return errorOn(path, errno);
    // Making or removing entries in a folder takes the execute bit as well as the write bit.
    const int wanted = S_ISDIR(st.st_mode) ? W_OK | X_OK : W_OK;
    identity.volume = static_cast<uint64_t>(st.st_dev);
    identity.index = static_cast<uint64_t>(st.st_ino);
    identity.attributes = infoFromStat(st).attributes;
    identity.writable = systemCall(kFiles, "access", [&] { return ::access(path.c_str(), wanted); }) == 0;
    return kErrorSuccess;
}

int copyFile(const std::string& from, const std::string& to) {
    // Opened without waiting and judged on the descriptor: a pipe or a device
    // as the source is refused, never waited on. A plain file reads as ever.
    Descriptor source(openDescriptor(from, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (source.get() < 0) return errorOn(from, errno);
    struct stat sourceStat {};
    if (systemCall(kFiles, "fstat", [&] { return ::fstat(source.get(), &sourceStat); }) != 0) return win32Error(errno);
    if (S_ISDIR(sourceStat.st_mode)) return win32Error(EISDIR);
    if (!S_ISREG(sourceStat.st_mode)) return ownFailure(kErrorBadFileType);
    struct stat targetStat {};
    // Opening the target empties it, so a copy onto itself would lose the contents before they are
    // read. Comparing device and inode also catches a hard link or a symbolic link to the source.
    if (statPath(to, targetStat) == 0 && targetStat.st_dev == sourceStat.st_dev &&
        targetStat.st_ino == sourceStat.st_ino) {
        return failureFrom(EBUSY, kErrorSharingViolation);
    }
    return copyInto(source.get(), sourceStat, to, false);
}

// Moves without replacing an existing target: RENAME_NOREPLACE lets the kernel check and rename in
// one step.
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
            return win32Error(EEXIST);
        case EXDEV:
            return moveAcrossFileSystems(from, to);
        case ENOENT:
            // rename gives ENOENT for either side. If the source stands, the target's folder is
            // the missing one; lstat is used so that a link pointing nowhere counts as standing.
            return lstatPath(from, st) == 0 ? failureFrom(ENOENT, kErrorPathNotFound) : errorOn(from, ENOENT);
        case EINVAL:
            // A file system without RENAME_NOREPLACE.
            if (lstatPath(to, st) == 0) return win32Error(EEXIST);
            // A plain rename would replace the target, which is why it was looked for first.
            // EINVAL also comes from moving a folder into itself; the plain rename then fails the
            // same way.
            if (systemCall(kFiles, "rename", [&] { return ::rename(from.c_str(), to.c_str()); }) == 0)
                return kErrorSuccess;
            return errorOn(from, errno);
        default:
            return win32Error(error);
    }
}

// Linux would let a running program's file be unlinked; here it is refused as a sharing violation.
// Through lstat a symbolic link to a running program is judged as a link, and so can be deleted.
int deleteFile(const std::string& path) {
    struct stat st {};
    if (lstatPath(path, st) == 0 && isRunningImage(st)) return failureFrom(ETXTBSY, kErrorSharingViolation);
    if (systemCall(kFiles, "unlink", [&] { return ::unlink(path.c_str()); }) == 0) return kErrorSuccess;
    return errorOn(path, errno);
}

// fileTime counts 100-ns units since 1601. Links are followed, and the access time stays as it is.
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
        // ERANGE means that the path did not fit: the buffer doubles, 4096 to 8192 and so on,
        // until it does.
        if (errno != ERANGE) return win32Error(errno);
        buffer.resize(buffer.size() * 2);
    }
}

// Changes the folder for the whole process, so relative paths in its other threads are resolved
// from there too.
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
        // readlink cuts a long path without an error and adds no closing zero. A result that fills
        // the buffer, 4096 bytes of 4096, may be cut, so it is read again with twice the room.
        if (static_cast<size_t>(length) < buffer.size()) {
            path.assign(buffer.data(), static_cast<size_t>(length));
            return kErrorSuccess;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace plat::native
