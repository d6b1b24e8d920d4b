#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"

// The files facility: the Win32 file and folder calls that the system makes.
// Paths are UTF-8 texts in the system's own form ('\' or '/' separators, drive
// letters); platform/path_map.h says which Linux path each one names, and
// refuses a relative one. Every call returns 0 or a Win32 error number (2 file
// not found, 3 path not found, 5 access denied, 53 bad network path, 80 file
// exists, 112 disk full, 145 folder not empty, 161 relative path, 183 already
// exists, ...); out-parameters are unchanged when a call fails unless it says
// otherwise.

namespace plat {

// Win32 file attribute bits.
constexpr uint32_t kAttributeReadOnly = 0x1;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr uint32_t kAttributeNormal = 0x80;
// A symbolic link; set only on the entries of a search, which otherwise
// describe what the link points to.
constexpr uint32_t kAttributeReparsePoint = 0x400;

struct FileInfo {
    uint32_t attributes = 0;
    int64_t size = 0;
    int64_t modifiedTime = 0;  // seconds since 1970
    int64_t accessTime = 0;    // seconds since 1970
    // The nanoseconds of modifiedTime past its whole second.
    int32_t modifiedNanoseconds = 0;
    // How many names the file has (hard links): a file changed where it is
    // changes under all of them.
    uint32_t links = 1;
};

// What tells one file or folder from every other, as Windows' file
// information gives it: the volume's serial number and the file's index on
// it (on Linux, the device and the inode).
struct FileIdentity {
    uint64_t volume = 0;
    uint64_t index = 0;
    uint32_t attributes = 0;  // as in FileInfo
    // Whether this process may change it; of a folder, add entries to it.
    bool writable = false;
};

struct FoundFile {
    std::string name;  // the entry's name, without its folder
    FileInfo info;
};

// An open search of find-first/next; closed when destroyed.
class FileSearch {
public:
    virtual ~FileSearch() = default;
    // The next matching entry; false at the end (or when reading the folder fails).
    virtual bool findNext(FoundFile& found) = 0;
};

constexpr unsigned kAccessRead = 1;
constexpr unsigned kAccessWrite = 2;

// Win32 creation dispositions, with their values.
enum class Disposition { createNew = 1, createAlways = 2, openExisting = 3, openAlways = 4, truncateExisting = 5 };

enum class SeekOrigin { begin, current, end };

// Where a view of a file mapping may start: a multiple of this, the
// allocation granularity that Windows reports. It is a multiple of the page
// size, so it holds for Linux as well.
constexpr int64_t kAllocationGranularity = 65536;

// A view of part of a mapped file; unmapped when destroyed.
class MappedView {
public:
    virtual ~MappedView() = default;
    // The first byte of the view.
    virtual unsigned char* data() = 0;
    // Writes the changed bytes of the view to the file.
    virtual int flush() = 0;
    // A view that cannot be unmapped stays mapped.
    virtual int unmap() = 0;
};

// A mapping of a whole file at the size the file had when it was made. It
// keeps the file open for itself, so it outlives the File it was made from.
class FileMapping {
public:
    virtual ~FileMapping() = default;
    // Maps count bytes from offset, a multiple of kAllocationGranularity
    // (1132 otherwise); a count of 0 maps to the end of the mapping. A view
    // reaching beyond the end of the mapping or of the file as it is now
    // gives 5, since touching such bytes would end the process; so does a
    // writable view of a mapping that is not writable. Views of a writable
    // mapping share their changes with the file; other views are read-only.
    virtual int mapView(int64_t offset, int64_t count, bool writable, std::unique_ptr<MappedView>& view) = 0;
};

// An open file; the destructor closes it when close has not been called.
// Closing a file that was written and starts with an ELF header or "#!"
// gives it execute bits wherever it has read bits, so programs that were
// written or copied can run.
class File {
public:
    virtual ~File() = default;
    // Reads up to count bytes; done is 0 at the end of the file.
    virtual int read(void* buffer, uint32_t count, uint32_t& done) = 0;
    // Reads up to count bytes from offset without moving the position, so
    // that threads may read one file side by side; done is short only at the
    // end of the file. A file that cannot read at an offset gives 1.
    virtual int readAt(void* /*buffer*/, uint32_t /*count*/, int64_t /*offset*/, uint32_t& done) {
        done = 0;
        return kErrorInvalidFunction;
    }
    // Writes all count bytes; done counts those written before a failure.
    virtual int write(const void* buffer, uint32_t count, uint32_t& done) = 0;
    // 131 for a position before the start of the file.
    virtual int seek(int64_t offset, SeekOrigin origin, int64_t& position) = 0;
    virtual int getSize(int64_t& size) = 0;
    // Whether the file starts as a program does (an ELF header or "#!") yet
    // has no execute bits, as one whose writer ended before closing it. A
    // file that cannot tell gives 1.
    virtual int lacksProgramBits(bool& lacks) {
        lacks = false;
        return kErrorInvalidFunction;
    }
    // What the open file is, as getInfo tells it of a path. A file that
    // cannot tell gives 1.
    virtual int describe(FileInfo& /*info*/) { return kErrorInvalidFunction; }
    // Sets the open file's last-write time, seconds since 1970 and the
    // nanoseconds of the second. A file that cannot gives 1.
    virtual int setModificationTime(int64_t /*seconds*/, int32_t /*nanoseconds*/) { return kErrorInvalidFunction; }
    // Ends the file at the current position.
    virtual int truncate() = 0;
    // Forces the written bytes to the disk.
    virtual int flush() = 0;
    virtual int close() = 0;
    // Maps the whole file: writable (Win32 PAGE_READWRITE) needs a file open
    // for reading and writing, the other kind (PAGE_WRITECOPY, whose views
    // only read here) a file open for reading; 5 otherwise. An empty file
    // gives 1006.
    virtual int createMapping(bool writable, std::unique_ptr<FileMapping>& mapping) = 0;
};

// A folder held open while it is worked on: its entries are named relative
// to it, so a folder on the way that is renamed or replaced by a symbolic
// link meanwhile is never reached through its old path. No call follows a
// symbolic link.
class Folder {
public:
    virtual ~Folder() = default;
    // The entries (without "." and "..") whose names match the pattern as for
    // findFirst. A symbolic link is described as the link itself:
    // kAttributeReparsePoint, never kAttributeDirectory. A listing that
    // fails part way gives its error and no entries.
    virtual int list(const char* pattern, std::vector<FoundFile>& entries) = 0;
    // A folder in this one; 267 for a symbolic link or a file.
    virtual int openFolder(const char* name, std::unique_ptr<Folder>& folder) = 0;
    // Deletes an entry that is not a folder (of a symbolic link, the link);
    // a folder gives 5.
    virtual int deleteFile(const char* name) = 0;
    // Removes an empty folder in this one: 145 when it is not empty, 267 for
    // a file or a symbolic link.
    virtual int removeFolder(const char* name) = 0;
    // What an entry is: of a symbolic link the link itself, whose attributes
    // are kAttributeReparsePoint alone. 2 when there is none.
    virtual int describe(const char* name, FileInfo& info) = 0;
    // Opens a file in this one for reading: 681 for a symbolic link, 5 for a
    // folder, 222 for anything else that is not a plain file (a pipe, a
    // device, a socket), which the open never waits on.
    virtual int openFile(const char* name, std::unique_ptr<File>& file) = 0;
    // Opens a plain file in this one to be read and changed where it stands,
    // so that it stays the file it is under every name it has: nothing is
    // emptied or made. The errors of openFile, and 32 for a running
    // program's file.
    virtual int openFileToChange(const char* name, std::unique_ptr<File>& file) = 0;
    // Makes a folder in this one, with the umask's permissions: 183 when the
    // name exists.
    virtual int createFolder(const char* name) = 0;
    // A new, empty file open for writing, to be put in place of the entry
    // name by renameOver: created beside it under a name of its own (given
    // in newName), exclusively, so that nothing planted is reused. It has the
    // mode and, where this process may give files away, the owner of a plain
    // file at name; otherwise a new file's mode less the umask.
    virtual int createBeside(const char* name, std::unique_ptr<File>& file, std::string& newName) = 0;
    // Renames the entry from over the entry to, which it replaces whole: a
    // file, or a symbolic link itself, never what the link names; a folder at
    // to gives 5, and a running program's file 32, as Windows refuses to
    // replace one. Then forces the folder's entries to the disk.
    virtual int renameOver(const char* from, const char* to) = 0;
    // Gives the plain file at name the further name newName in this folder
    // (a hard link), so that it stays reachable once another file is put in
    // its place: never replacing an entry (183 when newName exists), never
    // for a symbolic link (681) or a folder (5).
    virtual int addName(const char* name, const char* newName) = 0;
};

// How replaceFile treats the file it replaces.
struct ReplaceOptions {
    // The permission bits of a new file, less the umask.
    uint32_t mode = 0666;
    // A file that is replaced keeps its mode and, where this process may give
    // files away, its owner; otherwise it gets mode like a new one.
    bool keepModeAndOwner = false;
    // A symbolic link at the path stays and the file it names is replaced;
    // otherwise the link itself is replaced.
    bool throughLinks = false;
};

// What openTrustedFile found of the file it opened and of the folder that
// holds it.
enum class FileTrust {
    // Only this user or root can have chosen its bytes.
    trusted,
    // The name's last level is a symbolic link.
    link,
    // A folder, device, pipe or socket.
    notAFile,
    // The file belongs to another user.
    otherOwner,
    // Its group or others may write it.
    writableByOthers,
    // Its folder belongs to another user, or its group or others may add and
    // remove entries there: they could put another file in its place. A
    // sticky folder keeps each of them to their own entries.
    replaceableByOthers,
};

// An exclusive lock, held until it is destroyed.
class HeldLock {
public:
    virtual ~HeldLock() = default;
};

class Files {
public:
    virtual ~Files() = default;

    // Share modes have no meaning on Linux and are not taken. A folder cannot
    // be opened (5); createNew never follows a symbolic link, on any level:
    // 80 when the name exists (a link too), 681 for a link on the way.
    virtual int open(const char* path, unsigned access, Disposition disposition, std::unique_ptr<File>& file) = 0;
    // Opens an existing plain file with access (kAccessRead, with
    // kAccessWrite to change it where it stands), following symbolic links
    // as open does; changed so, it stays the file it is under every name it
    // has: nothing is emptied or made. Never waits on what it finds: a
    // folder gives 5, anything else that is not a plain file (a pipe, a
    // device, a socket) 222, a running program's file to be written 32.
    virtual int openPlainFile(const char* path, unsigned access, std::unique_ptr<File>& file) = 0;
    // The C run-time's fopen, with its text mode (platform/text_stdio.h).
    // Null with errno on failure.
    virtual FILE* openStream(const char* path, const char* mode) = 0;
    // Creates an empty file that only this user may read and write (0600),
    // never through a symbolic link, as createNew: 80 when the name exists.
    virtual int createPrivateFile(const char* path) = 0;
    // Whether this process may make a file in the folder, tried with a file
    // that has no name, so that nothing is left to take away: 0 when it may,
    // 50 where the file system has no such files, else the error of the try.
    virtual int tryUnnamedFileIn(const char* folder) = 0;
    // Whether only the file's owner may change it: onlyOwner is true when the
    // file is no symbolic link, belongs to this user or to root, and neither
    // its group nor others may write it.
    virtual int onlyOwnerMayChange(const char* path, bool& onlyOwner) = 0;
    // Opens a file, once, to read what it tells the system to change, and
    // judges the file and the folder that were opened, never what the path
    // leads to by then: a symbolic link in the name's last place is not
    // followed. stream (binary, as openStream's "rb") is set, for the caller
    // to close, only when trust is FileTrust::trusted, and null otherwise.
    // A file that cannot be opened gives its error, with trust unchanged.
    virtual int openTrustedFile(const char* path, FILE*& stream, FileTrust& trust) = 0;

    // Follows symbolic links. A missing entry gives 2, a missing folder on
    // the way 3.
    virtual int getInfo(const char* path, FileInfo& info) = 0;
    // Follows symbolic links, with the errors of getInfo. Nothing is written,
    // so it may be asked of any folder.
    virtual int getIdentity(const char* path, FileIdentity& identity) = 0;
    // 183 when anything of that name exists; 681 when a symbolic link is on
    // the way, which is never passed.
    virtual int createDirectory(const char* path) = 0;
    // A folder that only this user may enter (0700), as createDirectory.
    virtual int createPrivateDirectory(const char* path) = 0;
    // Copies the bytes, permissions and modification time, replacing an
    // existing target; copying a file onto itself gives 32. A failed copy
    // leaves no target behind. Never waits on its source: a folder gives 5,
    // anything else that is not a plain file 222.
    virtual int copyFile(const char* from, const char* to) = 0;
    // Fails with 183 when the target exists; a file also moves to another
    // file system (a folder gives 17 there).
    virtual int moveFile(const char* from, const char* to) = 0;
    // Puts bytes in place of the file at path, whole or not at all: they go
    // to a new file beside it (created exclusively, never through a link),
    // which is forced to the disk and renamed over the path, and then the
    // folder is forced to the disk, so that a success survives a power loss.
    // On a failure the old file is in place and no new file is left behind,
    // also when the folder could not be forced after the rename; only an
    // old file that may not be linked (another owner's, under protected hard
    // links) cannot be put back then, and the new content stays.
    virtual int replaceFile(const char* path, const std::string& bytes, const ReplaceOptions& options) = 0;
    // Forces to the disk everything written on the file system that holds
    // path, as a flush of the whole volume does: once it returns 0, what was
    // written before the call survives a power loss. One call covers any
    // number of files, where a flush per file costs a disk flush each.
    virtual int flushVolume(const char* path) = 0;
    // One flushVolume for each file system that paths lie on, with the calls
    // counted as the writeback facility's: an early flush, made on a thread
    // of its own while writing goes on, so that the flushVolume that a
    // result rests on finds little left to write. The first error, or 0.
    virtual int flushVolumesEarly(const std::vector<std::string>& paths) = 0;
    // Excludes other processes and other holders in this one from editing the
    // file at path (read, change, replaceFile) while lock exists: it locks
    // the folder that holds the file, once symbolic links are followed, so
    // that a missing file is covered too and nothing is added beside it.
    virtual int lockForEdit(const char* path, std::unique_ptr<HeldLock>& lock) = 0;
    // Files only: a folder gives 5.
    virtual int deleteFile(const char* path) = 0;
    // One empty folder: 145 when it is not empty, 267 for a file or a
    // symbolic link.
    virtual int removeDirectory(const char* path) = 0;

    // The entries of a folder whose names match the last part of the pattern,
    // with the Windows wildcards '*' and '?' compared without regard to ASCII
    // case; "*.*" matches every name and "." and ".." are listed like any
    // entry. 2 when nothing matches, 3 when the folder is missing; search is
    // null then.
    virtual int findFirst(const char* pattern, FoundFile& found, std::unique_ptr<FileSearch>& search) = 0;
    // Opens a folder to walk it, reached as openFolderOf reaches a folder,
    // with its errors; 267 when the path names a file or its last level is a
    // symbolic link.
    virtual int openFolder(const char* path, std::unique_ptr<Folder>& folder) = 0;
    // Opens the folder that holds the last entry of path, going down from
    // the top ('/' or the drive's folder) without
    // following a symbolic link at any level, so that nothing done in it lands
    // elsewhere than the path says. name receives the last entry's name (the
    // entry need not exist). 681 when a level on the way is a symbolic link,
    // 3 when one is missing or a file, 161 for a ".." level or a path without
    // a last entry.
    virtual int openFolderOf(const char* path, std::unique_ptr<Folder>& folder, std::string& name) = 0;

    // Sets only the last-write time, of files and folders alike; fileTime is
    // in 100-ns units since 1601 (a Win32 FILETIME).
    virtual int setModificationTime(const char* path, uint64_t fileTime) = 0;

    virtual int getCurrentDirectory(std::string& path) = 0;
    virtual int setCurrentDirectory(const char* path) = 0;
    // The absolute form of a path without reaching the disk: relative paths
    // are taken from the current folder, "." and ".." are resolved without
    // climbing above a drive or '/', and separators become the form's own
    // ('\' on a drive, '/' in a Linux path).
    virtual int getFullPath(const char* path, std::string& full) = 0;
    // The running program's file.
    virtual int getModulePath(std::string& path) = 0;
    // The platform's private temporary folder, ending in its separator.
    virtual int getTempPath(std::string& path) = 0;
};

// How many folders a pass over many files may keep open beside all else the
// process opens: a quarter of the descriptors it may hold, and no more than
// most.
size_t foldersToKeepOpen(size_t most);

}  // namespace plat
