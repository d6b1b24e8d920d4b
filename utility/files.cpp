/*
 * Wraps the platform's files facility, whose calls return Win32 error numbers, in functions that
 * answer 1 or 0, a time, a stream or a name. The facility is fetched through files() at each use,
 * so no pointer to it is held between calls. Folder tests and tree creation go through
 * getTreeInfo, createTreeFolder and treeStart, which exist in two versions: the build chooses
 * whether names go to Linux unchanged or through the facility. Module and working folder lookups
 * empty the caller's buffer before they start, so a failure leaves no stale path in it.
 */
#include "utility/files.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native_files.h"
#include "platform/platform.h"
#include "platform/text_stdio.h"
#include "platform/threads.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace KUtils {

namespace {

// Win32's MAX_PATH.
constexpr int kMaxPath = 260;
constexpr int kMaxFullPath = 1000;
constexpr int kCopyPiece = 1024;
// 1970 as a Win32 file time, which counts units of 100 ns from 1601; added after scaling seconds
// by the constant below.
constexpr int64_t kFileTimeOf1970 = 116444736000000000;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

plat::Files& files() { return plat::current().files(); }

bool getInfo(const char* path, plat::FileInfo& info) { return files().getInfo(path, info) == plat::kErrorSuccess; }

#ifdef KUTILS_NATIVE_PATHS
constexpr char kTreeSeparator = '/';

bool getTreeInfo(const char* path, plat::FileInfo& info) {
    return path != nullptr && plat::native::getInfo(path, info) == plat::kErrorSuccess;
}

int createTreeFolder(const char* path) { return plat::native::createDirectory(path); }

// Native paths have no root to step over but their leading '/'.
int treeStart(const char*) { return 0; }
#else
constexpr char kTreeSeparator = '\\';

bool getTreeInfo(const char* path, plat::FileInfo& info) { return getInfo(path, info); }

int createTreeFolder(const char* path) { return files().createDirectory(path); }

// The root that createDirectoryTree does not create: a drive ("C:") or a
// UNC server ("\\server").
int treeStart(const char* path) {
    // For "C:\a" the result is 2, the index just after the colon; the caller then steps over the
    // separators that follow.
    if (path[0] != '\0' && path[1] == ':') return 2;
    if (path[0] != '\\' || path[1] != '\\') return 0;
    int i = 2;
    while (path[i] != '\0' && path[i] != '\\') ++i;
    return i;
}
#endif

void clearBuffer(char* buffer, int size) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
}

}  // namespace

int fileExists(const char* path) {
    plat::FileInfo info;
    return getInfo(path, info) ? 1 : 0;
}

int isMissing(const char* path) {
    plat::FileInfo info;
    // Only these two errors prove absence. Any other failure gives 0, so isMissing is not the
    // opposite of fileExists: both give 0 for a path that cannot be examined.
    const int error = files().getInfo(path, info);
    return error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound ? 1 : 0;
}

int isDirectory(const char* path) {
    plat::FileInfo info;
    return getTreeInfo(path, info) && (info.attributes & plat::kAttributeDirectory) != 0 ? 1 : 0;
}

int createDirectory(const char* path) {
    const int error = files().createDirectory(path);
    if (error == plat::kErrorSuccess) return 1;
    plat::FileInfo info;
    // The name being taken is not enough, since a plain file can hold it too; the attributes
    // decide.
    return error == plat::kErrorAlreadyExists && getInfo(path, info) &&
                   (info.attributes & plat::kAttributeDirectory) != 0
               ? 1
               : 0;
}

int createDirectoryTree(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    char buffer[1024];
    copyText(buffer, path, sizeof buffer);
    // A path cut to fit the buffer is still longer than this limit, so a shortened path is refused
    // here and never created.
    if (std::strlen(buffer) >= kMaxPath) return 0;
    if (kTreeSeparator == '\\') {
        for (char* c = buffer; *c != '\0'; ++c) {
            if (*c == '/') *c = '\\';
        }
    }
    int i = treeStart(buffer);
    while (buffer[i] == kTreeSeparator) ++i;
    // Creates one folder at each separator, parents first. "C:\a\b\f.txt" starts at index 3 and
    // creates "C:\a\" and then "C:\a\b\"; no separator follows "f.txt", so it is not created.
    for (; buffer[i] != '\0'; ++i) {
        if (buffer[i] != kTreeSeparator) continue;
        const char after = buffer[i + 1];
        // Ends the path just after the separator for one call. The saved character must go back
        // before the scan goes on, or the loop would stop at this NUL.
        buffer[i + 1] = '\0';
        const int error = createTreeFolder(buffer);
        buffer[i + 1] = after;
        // A level that exists already is the normal case for a partly present tree. On any other
        // error the folders created so far stay.
        if (error != plat::kErrorSuccess && error != plat::kErrorAlreadyExists) return 0;
    }
    return 1;
}

int copyFile(const char* from, const char* to) { return files().copyFile(from, to) == plat::kErrorSuccess ? 1 : 0; }

int moveFile(const char* from, const char* to) { return files().moveFile(from, to) == plat::kErrorSuccess ? 1 : 0; }

int deleteFile(const char* path) { return files().deleteFile(path) == plat::kErrorSuccess ? 1 : 0; }

int copyFileStreams(const char* from, const char* to) {
    // The source must be opened first: "wb" empties an existing target, which must not happen when
    // there is nothing to copy.
    FILE* source = files().openStream(from, "rb");
    if (source == nullptr) return 0;
    FILE* target = files().openStream(to, "wb");
    if (target == nullptr) {
        std::fclose(source);
        return 0;
    }
    char piece[kCopyPiece];
    bool copied = true;
    for (;;) {
        const size_t got = std::fread(piece, 1, sizeof piece, source);
        if (got == 0) break;
        if (std::fwrite(piece, 1, got, target) != got) {
            copied = false;
            break;
        }
    }
    // fread gives 0 both at the end and on an error, so only this test tells a whole copy from one
    // cut short.
    if (std::ferror(source)) copied = false;
    std::fclose(source);
    // Closing writes out what the stream still buffers, so a full disk may show up only here.
    if (std::fclose(target) != 0) copied = false;
    return copied ? 1 : 0;
}

FILE* fopenUtf8(const char* path, const char* mode) {
#ifdef KUTILS_NATIVE_PATHS
    if (path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return plat::openStdioStream(path, mode);
#else
    return files().openStream(path, mode);
#endif
}

int openToRead(const char* path, std::unique_ptr<plat::File>& file) {
    // Callers may look at errno as well as the result, so it is set here, where no system call has
    // run to set it.
    if (path == nullptr) {
        errno = EINVAL;
        return plat::kErrorInvalidParameter;
    }
#ifdef KUTILS_NATIVE_PATHS
    return plat::native::open(path, plat::kAccessRead, plat::Disposition::openExisting, file);
#else
    return files().open(path, plat::kAccessRead, plat::Disposition::openExisting, file);
#endif
}

int64_t getFileModificationTime(const char* path) {
    plat::FileInfo info;
    return getInfo(path, info) ? info.modifiedTime : 0;
}

int64_t getFileAccessTime(const char* path) {
    plat::FileInfo info;
    return getInfo(path, info) ? info.accessTime : 0;
}

int setFileModificationTime(const char* path, int64_t seconds) {
    // The range is checked before the multiplication, which could otherwise overflow. The lowest
    // value, -11644473600, gives file time 0; anything earlier would turn into a huge unsigned
    // time.
    constexpr int64_t kLowest = -kFileTimeOf1970 / kFileTimeUnitsPerSecond;
    constexpr int64_t kHighest = (std::numeric_limits<int64_t>::max() - kFileTimeOf1970) / kFileTimeUnitsPerSecond;
    if (seconds < kLowest || seconds > kHighest) return 0;
    const auto fileTime = static_cast<uint64_t>(seconds * kFileTimeUnitsPerSecond + kFileTimeOf1970);
    return files().setModificationTime(path, fileTime) == plat::kErrorSuccess ? 1 : 0;
}

int commitFile(FILE* stream) { return plat::commitStream(stream); }

CharString getCurrentDirectory() {
    std::string path;
    if (files().getCurrentDirectory(path) != plat::kErrorSuccess) return CharString();
    return CharString(path.c_str());
}

int setWorkingDirectoryToFile(const char* path, char* output, int size) {
    clearBuffer(output, size);
    if (path == nullptr || path[0] == '\0') return 0;
    std::string full;
    if (files().getFullPath(path, full) != plat::kErrorSuccess || full.size() > kMaxFullPath) return 0;
    // Keeps the search for a separator from cutting into a drive, so "C:" is the shortest folder
    // left of a path that has one.
    const size_t driveLength = full.size() >= 2 && full[1] == ':' ? 2 : 0;
    size_t folderEnd = full.size();
    while (folderEnd > driveLength && !isPathSeparator(full[folderEnd - 1])) --folderEnd;
    // The last separator stays: "C:\data\run.ini" gives "C:\data\".
    const std::string folder = full.substr(0, folderEnd);
    if (folder.size() >= kMaxPath) return 0;
    std::string absolute;
    if (files().getFullPath(folder.c_str(), absolute) != plat::kErrorSuccess) return 0;
    if (files().setCurrentDirectory(absolute.c_str()) != plat::kErrorSuccess) return 0;
    // Written only once the folder is current, so a failure leaves the output empty. A small
    // buffer cuts the text but not the folder that was set.
    copyText(output, absolute.c_str(), size);
    return 1;
}

void makeTempName(CharString& out, const char* prefix, const char* suffix) {
    char digits[8];
    // Thread id 1234567 gives "34567". With prefix "t" and suffix ".tmp" the names tried are
    // "ta34567.tmp", "tb34567.tmp" and so on.
    formatText(digits, sizeof digits, "%05d", static_cast<int>(plat::currentThreadId() % 100000));
    const std::string head = prefix != nullptr ? prefix : "";
    const std::string tail = std::string(digits) + (suffix != nullptr ? suffix : "");
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string name = head + letter + tail;
        std::unique_ptr<plat::File> file;
        // createNew tests and creates in one step, so two callers with the same digits cannot both
        // be given one name.
        const int error = files().open(name.c_str(), plat::kAccessWrite, plat::Disposition::createNew, file);
        // Only a taken name is worth another letter; any other error ends the search with a null
        // handle.
        if (error == plat::kErrorFileExists) continue;
        if (error != plat::kErrorSuccess) break;
        if (file->close() == plat::kErrorSuccess) {
            out = CharString(name.c_str());
            return;
        }
        // The name is not handed out after a failed close, so the file just created is removed.
        files().deleteFile(name.c_str());
        break;
    }
    out = CharString();
}

int getModulePath(char* buffer, int size) {
    clearBuffer(buffer, size);
    std::string path;
    if (files().getModulePath(path) != plat::kErrorSuccess) return 0;
    copyText(buffer, path.c_str(), size);
    return 1;
}

int getModuleDirectory(char* buffer, int size) {
    if (getModulePath(buffer, size) == 0) return 0;
    char* last = nullptr;
    for (char* c = buffer; *c != '\0'; ++c) {
        if (isPathSeparator(*c)) last = c;
    }
    // Cuts after the separator, whose next byte is still inside the string, at worst its NUL. A
    // path without a separator stays whole.
    if (last != nullptr) last[1] = '\0';
    return 1;
}

int getTempPath(char* buffer, int size) {
    if (buffer == nullptr || size <= 0) return 0;
    std::string path;
    // The strict comparison leaves room for the NUL, so a path is never returned shortened: one
    // that does not fit gives the fallback instead.
    if (files().getTempPath(path) == plat::kErrorSuccess && path.size() < static_cast<size_t>(size)) {
        copyText(buffer, path.c_str(), size);
        return stripTrailingSeparators(buffer, size);
    }
    return copyText(buffer, "C:", size) - 1;
}

}  // namespace KUtils
