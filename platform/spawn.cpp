/*
 * Starts programs with posix_spawn directly from an argument vector. spawnProgram first makes an
 * absolute path of arguments[0], through mapPath or the search along PATH, then gathers the
 * working folder, the lock descriptor, the signals and the process group in SpawnSettings, and
 * starts the program last. Failures come back as Win32 error numbers. A started child has to be
 * waited for by the caller or given to reapWhenEnded.
 */
#include "platform/spawn.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/errors.h"
#include "platform/install_lock.h"
#include "platform/native_files.h"
#include "platform/path_map.h"
#include "platform/system_call.h"

extern char** environ;

namespace plat {

namespace {

// "c:tool" and "bin/tool" are paths, "tool" is not. spawnProgram refuses an empty name before
// asking.
bool isPathName(const std::string& name) {
    if (name.find_first_of("\\/") != std::string::npos) return true;
    const char first = name[0];
    return ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) && name.size() > 1 && name[1] == ':';
}

// The child changes its folder before the program is loaded, so a relative path would be looked
// for in the new folder instead of this process's current one.
int absolutePath(const std::string& path, std::string& absolute) {
    if (path[0] == '/') {
        absolute = path;
        return kErrorSuccess;
    }
    std::string current;
    if (const int error = native::getCurrentDirectory(current)) return error;
    absolute = current + "/" + path;
    return kErrorSuccess;
}

std::string searchPath() {
    if (const char* path = std::getenv("PATH")) return path;
    // The length confstr gives includes the closing NUL, which the resize below takes off again; 0
    // means there is no value.
    const size_t length = confstr(_CS_PATH, nullptr, 0);
    std::string path(length, '\0');
    confstr(_CS_PATH, path.data(), length);
    path.resize(length > 0 ? length - 1 : 0);
    return path;
}

int workingFolderPath(const char* workingFolder, std::string& folder) {
    std::string mapped;
    if (mapPath(workingFolder, mapped) != kErrorSuccess) return ownFailure(kErrorDirectory);
    struct stat st {};
    if (systemCall(Facility::processes, "stat", [&] { return ::stat(mapped.c_str(), &st); }) != 0)
        return failureFrom(errno, kErrorDirectory);
    // An existing file that is no folder is reported with the same Win32 error as a missing one.
    if (!S_ISDIR(st.st_mode)) return failureFrom(ENOTDIR, kErrorDirectory);
    return absolutePath(mapped, folder);
}

int spawnError(int error) { return error == ENOEXEC ? failureFrom(ENOEXEC, kErrorBadExeFormat) : win32Error(error); }

// Releases both objects on each early return of spawnProgram. Copies are forbidden because they
// would be destroyed twice.
class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSettings() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

}  // namespace

int findOnPath(const std::string& name, std::string& program) {
    const std::string path = searchPath();
    // Once a file that may not be executed is met this becomes access denied and stays so, but the
    // search goes on, since a later folder may hold one that can be started.
    int error = kErrorFileNotFound;
    size_t start = 0;
    for (;;) {
        const size_t end = path.find(':', start);
        const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry means the current folder: "/a::/b" tries "/a/x", "./x" and "/b/x" for the
        // name x.
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat st {};
        if (systemCall(Facility::processes, "stat", [&] { return ::stat(candidate.c_str(), &st); }) == 0 &&
            S_ISREG(st.st_mode)) {
            if (systemCall(Facility::processes, "access", [&] { return ::access(candidate.c_str(), X_OK); }) == 0) {
                // An entry of PATH may itself be relative, so the hit is made absolute too.
                return absolutePath(candidate, program);
            }
            error = kErrorAccessDenied;
        }
        if (end == std::string::npos) return error;
        start = end + 1;
    }
}

int spawnProgram(const std::vector<std::string>& arguments, const char* workingFolder, bool newGroup, pid_t& pid) {
    if (arguments.empty() || arguments[0].empty()) return ownFailure(kErrorFileNotFound);
    std::string program;
    if (isPathName(arguments[0])) {
        std::string mapped;
        if (const int error = mapPath(arguments[0].c_str(), mapped)) return error;
        if (const int error = absolutePath(mapped, program)) return error;
    } else if (const int error = findOnPath(arguments[0], program)) {
        return error;
    }
    SpawnSettings settings;
    if (workingFolder != nullptr) {
        std::string folder;
        if (const int error = workingFolderPath(workingFolder, folder)) return error;
        if (const int error = posix_spawn_file_actions_addchdir_np(&settings.actions, folder.c_str())) {
            return win32Error(error);
        }
    }
    // Only the program a run hands its lock to holds it with the run.
    if (const int lock = lockDescriptorToHandOver(); lock >= 0) {
        if (const int error = posix_spawn_file_actions_adddup2(&settings.actions, lock, kLockHandoverDescriptor)) {
            return win32Error(error);
        }
    }
    // One set serves twice: empty for the mask, then full for the defaults. Blocked and ignored
    // signals would otherwise be inherited by the program.
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&settings.attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&settings.attributes, &signals);
    // The attributes set here take effect only when their flag is set as well.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 means a new group numbered like the child's own pid.
        posix_spawnattr_setpgroup(&settings.attributes, 0);
    }
    posix_spawnattr_setflags(&settings.attributes, flags);

    std::vector<char*> argv;
    // The pointers lead into the strings of arguments, which live until the call is over; the
    // vector must end with a null pointer.
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t started = 0;
    const int result = systemCall(Facility::processes, "posix_spawn", [&] {
        const int error =
            ::posix_spawn(&started, program.c_str(), &settings.actions, &settings.attributes, argv.data(), environ);
        // posix_spawn returns its error instead of setting errno, so it is brought into the -1 and
        // errno form of the other system calls.
        errno = error;
        return error == 0 ? 0 : -1;
    });
    if (result != 0) return spawnError(errno);
    pid = started;
    return kErrorSuccess;
}

void reapWhenEnded(pid_t pid) {
    // The waiting thread is detached and holds its own copy of pid, so the caller goes on at once.
    // An interrupted wait is repeated; any other failure ends the thread.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace plat
