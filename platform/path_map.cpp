#include "platform/path_map.h"

#include <cerrno>
#include <string_view>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/root.h"

namespace plat {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char lowerCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool hasDrive(const char* path) { return isLetter(path[0]) && path[1] == ':'; }

// 0 when the path can be resolved; the error otherwise.
int checkPath(const char* path) {
    if (path == nullptr) return ownFailure(kErrorInvalidParameter);
    if (path[0] == '\0') return failureFrom(ENOENT, kErrorPathNotFound);
    if (isSeparator(path[0]) && isSeparator(path[1])) return ownFailure(kErrorBadNetPath);
    return kErrorSuccess;
}

// Whether the path names one place by its text alone: a drive and a
// separator after it ("X:" alone names the drive's folder), or a separator
// first. Any other would be found from a current folder, which a path that
// crosses the boundary never is.
bool namesItsPlace(const char* path) {
    if (hasDrive(path)) return path[2] == '\0' || isSeparator(path[2]);
    return isSeparator(path[0]);
}

std::string withSlashes(const char* text) {
    std::string converted = text;
    for (char& c : converted) {
        if (c == '\\') c = '/';
    }
    return converted;
}

// Appends the components of text to path, each after a separator, "." and
// ".." resolved without climbing above where path ended, empty ones dropped;
// then a separator when text ends in one and names something below.
void appendResolved(std::string_view text, char separator, std::string& path) {
    const size_t top = path.size();
    path.reserve(top + text.size() + 1);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        while (end < text.size() && !isSeparator(text[end])) ++end;
        const std::string_view part = text.substr(start, end - start);
        if (part == "..") {
            // Components hold no separator: the last one starts the last component.
            if (path.size() > top) path.resize(path.rfind(separator));
        } else if (!part.empty() && part != ".") {
            path += separator;
            path += part;
        }
        start = end + 1;
    }
    if (path.size() > top && isSeparator(text.back())) path += separator;
}

// "X:" or "" and the components after it, "." and ".." resolved.
std::string normalise(const std::string& combined) {
    const bool drive = hasDrive(combined.c_str());
    const char separator = drive ? '\\' : '/';
    std::string full = drive ? combined.substr(0, 2) : std::string();
    const size_t top = full.size();
    appendResolved(std::string_view(combined).substr(drive ? 2 : 0), separator, full);
    if (full.size() == top) full += separator;
    return full;
}

// The mapped path as "/a/b" with "." and ".." resolved; "/" for the top.
bool mappedFolder(const char* path, std::string& folder) {
    std::string mapped;
    if (mapPath(path, mapped) != kErrorSuccess) return false;
    folder = normalise("/" + mapped);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return true;
}

}  // namespace

bool holdsDrive(const char* path) {
    std::string folder;
    std::string root;
    if (!mappedFolder(path, folder) || platformRoot(root) != kErrorSuccess) return false;
    const std::string drives = root + "/drives";
    if (folder == "/" || folder == drives || drives.compare(0, folder.size() + 1, folder + "/") == 0) return true;
    if (folder.compare(0, drives.size() + 1, drives + "/") != 0) return false;
    return folder.find('/', drives.size() + 1) == std::string::npos;
}

bool isOnDrive(const char* path) {
    if (path == nullptr || !hasDrive(path) || !isSeparator(path[2])) return false;
    std::string root;
    if (platformRoot(root) != kErrorSuccess) return false;
    FileInfo info;
    return native::getInfo(driveFolder(root, path[0]), info) == kErrorSuccess &&
           (info.attributes & kAttributeDirectory) != 0;
}

bool sameMappedPath(const char* first, const char* second) {
    std::string a;
    std::string b;
    return mappedFolder(first, a) && mappedFolder(second, b) && a == b;
}

int mapPath(const char* path, std::string& linuxPath) {
    if (const int error = checkPath(path)) return error;
    if (!namesItsPlace(path)) return ownFailure(kErrorBadPathname);
    if (!hasDrive(path)) {
        linuxPath = withSlashes(path);
        return kErrorSuccess;
    }
    std::string root;
    if (const int error = platformRoot(root)) return error;
    // ".." stops at the drive's folder, as it stops at "X:\" on Windows: no
    // drive path reaches the rest of the root (the registry store, events).
    linuxPath = driveFolder(root, path[0]);
    const size_t folderEnd = linuxPath.size();
    appendResolved(path + 2, '/', linuxPath);
    if (linuxPath.size() == folderEnd && path[2] != '\0') linuxPath += '/';
    return kErrorSuccess;
}

std::string reportedPath(const std::string& linuxPath) {
    std::string root;
    if (platformRoot(root) != kErrorSuccess) return linuxPath;
    const std::string drives = root + "/drives/";
    if (linuxPath.compare(0, drives.size(), drives) != 0) return linuxPath;
    const size_t letterAt = drives.size();
    if (letterAt >= linuxPath.size() || !isLetter(linuxPath[letterAt]) ||
        lowerCase(linuxPath[letterAt]) != linuxPath[letterAt]) {
        return linuxPath;
    }
    if (letterAt + 1 < linuxPath.size() && linuxPath[letterAt + 1] != '/') return linuxPath;
    std::string reported(1, static_cast<char>(linuxPath[letterAt] - 'a' + 'A'));
    reported += ":\\";
    for (size_t i = letterAt + 2; i < linuxPath.size(); ++i) reported += linuxPath[i] == '/' ? '\\' : linuxPath[i];
    return reported;
}

int fullPath(const char* path, const std::string& current, std::string& full) {
    if (const int error = checkPath(path)) return error;
    std::string combined;
    if (hasDrive(path)) {
        if (isSeparator(path[2])) {
            combined = path;
        } else if (hasDrive(current.c_str()) && lowerCase(current[0]) == lowerCase(path[0])) {
            combined = current + "\\" + (path + 2);
        } else {
            combined = std::string(path, 2) + "\\" + (path + 2);
        }
    } else if (isSeparator(path[0])) {
        combined = path;
    } else {
        combined = current + "/" + path;
    }
    full = normalise(combined);
    return kErrorSuccess;
}

}  // namespace plat
