/*
 * Carries out the Files interface on Linux by turning the caller's path into a native one with
 * mapPath and passing that to a native function or a stdio helper. Where mapping fails, the call
 * ends there and the native work is not started. Paths that go back to the caller take the
 * opposite way through reportedPath, so callers keep seeing the form they use themselves. Results
 * are error codes with 0 for success, except for openStream, which follows stdio with a null
 * stream and errno. linuxPlatform hands out the one object that holds all this.
 */
#include <cerrno>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/native_files.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/root.h"
#include "platform/text_stdio.h"

namespace plat {

namespace {

// The errno that a stream open reports for a path that cannot be mapped.
int errnoForUnmappedPath(int error) {
    // Errors other than the two named become ENOENT, so a caller reading errno cannot tell them
    // from a missing file. Call this with a real error only: 0 would come out as ENOENT too.
    switch (error) {
        case kErrorInvalidParameter:
            return EINVAL;
        case kErrorAccessDenied:
            return EACCES;
        default:
            return ENOENT;
    }
}

// Adds no fields of its own: every method maps into local strings, so one call leaves nothing
// behind in the object for the next.
class LinuxFiles final : public Files {
public:
    int open(const char* path, unsigned access, Disposition disposition, std::unique_ptr<File>& file) override {
        std::string mapped;
        // mapPath returns 0 on success, so any other value leaves here unchanged, with file still
        // as the caller passed it. The other methods that map a path rely on the same convention.
        if (const int error = mapPath(path, mapped)) return error;
        return native::open(mapped, access, disposition, file);
    }

    int openPlainFile(const char* path, unsigned access, std::unique_ptr<File>& file) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::openPlainFile(mapped, access, file);
    }

    FILE* openStream(const char* path, const char* mode) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) {
            // A null stream carries no reason, so the mapping error has to travel in errno, as
            // after a failed fopen.
            errno = errnoForUnmappedPath(error);
            return nullptr;
        }
        return openStdioStream(mapped, mode);
    }

    int createPrivateFile(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::createPrivateFile(mapped);
    }

    int tryUnnamedFileIn(const char* folder) override {
        std::string mapped;
        if (const int error = mapPath(folder, mapped)) return error;
        return native::tryUnnamedFileIn(mapped);
    }

    int onlyOwnerMayChange(const char* path, bool& onlyOwner) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::onlyOwnerMayChange(mapped, onlyOwner);
    }

    int openTrustedFile(const char* path, FILE*& stream, FileTrust& trust) override {
        // Cleared before the mapping, so that a path that cannot be mapped still leaves a null
        // stream instead of an old pointer. trust is not touched on that way out.
        stream = nullptr;
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::openTrustedFile(mapped, stream, trust);
    }

    int getInfo(const char* path, FileInfo& info) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::getInfo(mapped, info);
    }

    int getIdentity(const char* path, FileIdentity& identity) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::getIdentity(mapped, identity);
    }

    int createDirectory(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::createDirectoryWithoutLinks(mapped);
    }

    int createPrivateDirectory(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        // Octal 0700 gives the owner full use of the directory and group and others none.
        // createDirectory passes no mode.
        return native::createDirectoryWithoutLinks(mapped, 0700);
    }

    int copyFile(const char* from, const char* to) override {
        std::string source;
        std::string target;
        // Both names are mapped before the copy starts, so a bad target is reported without
        // copying anything. When both are bad, the source's error is the one returned.
        if (const int error = mapPath(from, source)) return error;
        if (const int error = mapPath(to, target)) return error;
        return native::copyFile(source, target);
    }

    int moveFile(const char* from, const char* to) override {
        std::string source;
        std::string target;
        if (const int error = mapPath(from, source)) return error;
        if (const int error = mapPath(to, target)) return error;
        return native::moveFile(source, target);
    }

    int replaceFile(const char* path, const std::string& bytes, const ReplaceOptions& options) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::replaceFile(mapped, bytes, options);
    }

    int flushVolume(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::flushVolume(mapped);
    }

    int flushVolumesEarly(const std::vector<std::string>& paths) override {
        std::vector<std::string> mapped(paths.size());
        // Mapping finishes for the whole list before any flush. With three paths of which the
        // second cannot be mapped, the call returns that error and the first is not flushed
        // either.
        for (size_t i = 0; i < paths.size(); ++i)
            if (const int error = mapPath(paths[i].c_str(), mapped[i])) return error;
        return native::flushVolumesEarly(mapped);
    }

    int lockForEdit(const char* path, std::unique_ptr<HeldLock>& lock) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::lockForEdit(mapped, lock);
    }

    int deleteFile(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::deleteFile(mapped);
    }

    int removeDirectory(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::removeDirectory(mapped);
    }

    int findFirst(const char* pattern, FoundFile& found, std::unique_ptr<FileSearch>& search) override {
        std::string mapped;
        // The whole pattern goes through mapPath, not just its folder part, so a change to the
        // mapping also affects what searches match.
        if (const int error = mapPath(pattern, mapped)) return error;
        return native::findFirst(mapped, found, search);
    }

    int openFolder(const char* path, std::unique_ptr<Folder>& folder) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::openFolder(mapped, folder);
    }

    int openFolderOf(const char* path, std::unique_ptr<Folder>& folder, std::string& name) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        // name is derived from the mapped path, since the native call does not see the caller's
        // spelling.
        return native::openFolderOf(mapped, folder, name);
    }

    int setModificationTime(const char* path, uint64_t fileTime) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::setModificationTime(mapped, fileTime);
    }

    int getCurrentDirectory(std::string& path) override {
        std::string current;
        if (const int error = native::getCurrentDirectory(current)) return error;
        // Assigned only after the native call succeeded, so on an error path keeps its earlier
        // value.
        path = reportedPath(current);
        return kErrorSuccess;
    }

    int setCurrentDirectory(const char* path) override {
        std::string mapped;
        if (const int error = mapPath(path, mapped)) return error;
        return native::setCurrentDirectory(mapped);
    }

    int getFullPath(const char* path, std::string& full) override {
        std::string current;
        // This class's own getCurrentDirectory supplies the base, already in reported form, so
        // fullPath joins two paths of the caller's kind and mapPath is not needed. It runs for an
        // absolute path too, so a failure to read the current directory fails that call as well.
        if (const int error = getCurrentDirectory(current)) return error;
        return fullPath(path, current, full);
    }

    int getModulePath(std::string& path) override {
        std::string module;
        if (const int error = native::getModulePath(module)) return error;
        path = reportedPath(module);
        return kErrorSuccess;
    }

    int getTempPath(std::string& path) override {
        std::string root;
        if (const int error = platformRoot(root)) return error;
        const std::string reported = reportedPath(tempFolder(root));
        // The result ends in a separator of the path's own style, so a file name can be appended
        // directly. A reported "/tmp/x" becomes "/tmp/x/", while "C:\Temp" does not start with a
        // slash and becomes "C:\Temp\".
        path = reported + (reported[0] == '/' ? '/' : '\\');
        return kErrorSuccess;
    }
};

class LinuxPlatform final : public Platform {
public:
    Files& files() override { return files_; }

private:
    // Held by value, so the reference from files() is valid for as long as the platform object
    // lives.
    LinuxFiles files_;
};

}  // namespace

Platform& linuxPlatform() {
    // Built on the first call, which C++ makes safe when several threads arrive at once, and
    // destroyed at normal program exit. A static object whose destructor uses the platform should
    // call linuxPlatform() in its constructor, so that the platform outlives it.
    static LinuxPlatform platform;
    return platform;
}

}  // namespace plat
