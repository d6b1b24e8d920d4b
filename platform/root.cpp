#include "platform/root.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/registry_store.h"
#include "platform/system_call.h"

namespace plat {

namespace {

std::mutex rootMutex;
std::string seededSource;  // the root as named, before it was resolved
std::string seededRoot;

const char* nonEmptyVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string homeFolder() {
    if (const char* home = nonEmptyVariable("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_dir;
    return {};
}

constexpr char kRootVariable[] = "KAVO_PLATFORM_ROOT";

// The root as the environment names it; empty when nothing does.
std::string namedRoot() {
    if (const char* root = nonEmptyVariable(kRootVariable)) return root;
    const char* data = nonEmptyVariable("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/kavo-platform";
    const std::string home = homeFolder();
    if (home.empty()) return {};
    return home + "/.local/share/kavo-platform";
}

// Refuses a folder of the platform that another user could have filled:
// says which and why on standard error, since every store behind it fails.
int refuseFolder(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "ERROR: the platform folder \"%s\" %s; it is not used.\n", path.c_str(), reason.c_str());
    return kErrorAccessDenied;
}

// A folder of the platform that no other user may change: created with mode,
// or an existing one that this user owns, whose `shared` mode bits are then
// taken away. A symbolic link, a file or another owner's folder is refused.
int makeOwnFolder(const std::string& path, mode_t mode, mode_t shared) {
    const int created = native::createDirectory(path, mode);
    if (created != kErrorSuccess && created != kErrorAlreadyExists) return created;
    struct stat st {};
    if (systemCall(Facility::files, "lstat", [&] { return ::lstat(path.c_str(), &st); }) != 0) return win32Error(errno);
    if (S_ISLNK(st.st_mode)) return refuseFolder(path, "is a symbolic link");
    if (!S_ISDIR(st.st_mode)) return refuseFolder(path, "is not a folder");
    if (st.st_uid != geteuid())
        return refuseFolder(path, "belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & shared) == 0) return kErrorSuccess;
    const mode_t narrowed = st.st_mode & 07777 & ~shared;
    if (systemCall(Facility::files, "chmod", [&] { return ::chmod(path.c_str(), narrowed); }) != 0)
        return win32Error(errno);
    return kErrorSuccess;
}

int seedRoot(const std::string& root) {
    // The root and the folders of the stores that act on what they read
    // (registry commands, event signals) must be writable by this user alone;
    // the temporary folder is private.
    constexpr mode_t kWritableByOthers = 022;
    for (const std::string& folder : {root, root + "/registry", root + "/events"}) {
        if (const int error = makeOwnFolder(folder, 0700, kWritableByOthers)) return error;
    }
    if (const int error = native::createDirectoryTree(driveFolder(root, 'c') + "/Program Files", 0755)) return error;
    if (const int error = makeOwnFolder(tempFolder(root), 0700, 077)) return error;
    // The stores that keep their data in the root (registry, firewall rules,
    // ...) seed themselves here, after the folders.
    return seedRegistry(root);
}

int resolveRoot(const std::string& named, std::string& root) {
    std::string absolute = named;
    if (absolute[0] != '/') {
        std::string current;
        if (const int error = native::getCurrentDirectory(current)) return error;
        absolute = current + "/" + absolute;
    }
    if (const int error = native::createDirectoryTree(absolute, 0700)) return error;
    char resolved[PATH_MAX];
    if (systemCall(Facility::files, "realpath", [&] { return ::realpath(absolute.c_str(), resolved); }) == nullptr) {
        return win32Error(errno);
    }
    root = resolved;
    return kErrorSuccess;
}

}  // namespace

int platformRoot(std::string& root) {
    const std::string named = namedRoot();
    if (named.empty()) return kErrorPathNotFound;
    std::lock_guard<std::mutex> lock(rootMutex);
    if (named == seededSource) {
        root = seededRoot;
        return kErrorSuccess;
    }
    std::string resolved;
    if (const int error = resolveRoot(named, resolved)) return error;
    // Taken from the folder this process started in, a relative root is made
    // absolute for good: a child or a copy that runs in another folder must
    // find the same machine, not seed an empty one there.
    std::string source = named;
    if (named[0] != '/' && nonEmptyVariable(kRootVariable) != nullptr) {
        if (::setenv(kRootVariable, resolved.c_str(), 1) != 0) {
            std::fprintf(stderr, "ERROR: the relative platform root \"%s\" cannot be made absolute: %s.\n",
                         named.c_str(), errorText(win32Error(errno)).c_str());
            return kErrorBadPathname;
        }
        source = resolved;
    }
    if (const int error = seedRoot(resolved)) return error;
    seededSource = source;
    seededRoot = resolved;
    root = resolved;
    return kErrorSuccess;
}

std::string driveFolder(const std::string& root, char letter) {
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    return root + "/drives/" + letter;
}

std::string tempFolder(const std::string& root) { return driveFolder(root, 'c') + "/Temp"; }

}  // namespace plat
