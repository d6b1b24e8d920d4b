/*
 * Starts, watches, lists and ends Linux processes behind a Win32-like interface, and splits
 * Windows command lines. A command line passes through splitCommandLine to spawnProgram; the pid
 * that comes back is owned by a LinuxProcess or, for a detached start, left to reapWhenEnded. A
 * started child has to be reaped to learn its exit code, while a process opened by id is merely
 * watched through a pidfd. Callers get Win32 codes, except from the pipe calls, which follow the C
 * run-time.
 */
#include "platform/processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/errors.h"
#include "platform/path_map.h"
#include "platform/spawn.h"
#include "platform/system_call.h"

namespace plat {

namespace {

constexpr Facility kProcesses = Facility::processes;
constexpr auto kExitPollInterval = std::chrono::milliseconds(5);
// Linux adds this to the target of /proc/<pid>/exe once the executable has been unlinked.
constexpr char kDeletedMark[] = " (deleted)";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// SIGTERM (15) gives 143. An exit status is at most 255, so no ended program can be mistaken for
// kStillActive (259).
uint32_t exitCodeOf(int status) {
    if (WIFSIGNALED(status)) return 128 + static_cast<uint32_t>(WTERMSIG(status));
    return static_cast<uint32_t>(WEXITSTATUS(status));
}

// A pidfd of the process, or -1 with errno.
int openProcessDescriptor(pid_t pid) {
    return static_cast<int>(systemCall(kProcesses, "pidfd_open", [&] { return ::syscall(SYS_pidfd_open, pid, 0); }));
}

// Waits until the process of a pidfd has ended: kWaitObject0, kWaitTimeout
// or kWaitFailed.
uint32_t waitForProcessDescriptor(int pidfd, uint32_t milliseconds) {
    pollfd ready{pidfd, POLLIN, 0};
    // poll takes an int, and a negative one waits without limit, so a finite wait above INT_MAX is
    // cut to it instead of wrapping round.
    const int timeout = milliseconds == kInfinite ? -1 : static_cast<int>(std::min<uint32_t>(milliseconds, INT_MAX));
    const int result = systemCall(kProcesses, "poll", [&] { return ::poll(&ready, 1, timeout); });
    if (result < 0) return kWaitFailed;
    return result == 0 ? kWaitTimeout : kWaitObject0;
}

// A child of this process. Once ended_ is set the child has been reaped and the system may give
// its pid to another process, so pid_ must not be waited for again; the checks of ended_ keep to
// that.
class LinuxProcess final : public Process {
public:
    explicit LinuxProcess(pid_t pid) : pid_(pid) {
        // Without pidfd support waits poll instead.
        pidfd_ = openProcessDescriptor(pid);
    }

    ~LinuxProcess() override {
        if (pidfd_ >= 0) closeDescriptor(kProcesses, pidfd_);
        // A child not yet reaped would stay a zombie after its end, so its pid is handed on.
        if (!ended_) reapWhenEnded(pid_);
    }

    LinuxProcess(const LinuxProcess&) = delete;
    LinuxProcess& operator=(const LinuxProcess&) = delete;

    uint32_t id() const override { return static_cast<uint32_t>(pid_); }

    uint32_t wait(uint32_t milliseconds) override {
        if (ended_) return kWaitObject0;
        return pidfd_ >= 0 ? waitForDescriptor(milliseconds) : waitByPolling(milliseconds);
    }

    int exitCode(uint32_t& code) override {
        // WNOHANG keeps this from blocking. A child found to have ended is reaped here, and a
        // later wait returns at once.
        if (!ended_ && reap(WNOHANG) < 0) return win32Error(errno);
        code = ended_ ? code_ : kStillActive;
        return kErrorSuccess;
    }

private:
    // 1 when the child was reaped now or before, 0 when it still runs, -1
    // with errno when it cannot be waited for.
    int reap(int options) {
        if (ended_) return 1;
        int status = 0;
        const pid_t result = systemCall(kProcesses, "waitpid", [&] { return ::waitpid(pid_, &status, options); });
        if (result < 0) return -1;
        if (result == 0) return 0;
        ended_ = true;
        code_ = exitCodeOf(status);
        return 1;
    }

    uint32_t waitForDescriptor(uint32_t milliseconds) {
        const uint32_t result = waitForProcessDescriptor(pidfd_, milliseconds);
        if (result != kWaitObject0) return result;
        // The pidfd reports the end but does not reap. The child has ended by now, so the blocking
        // waitpid returns promptly and stores the code for exitCode.
        return reap(0) == 1 ? kWaitObject0 : kWaitFailed;
    }

    uint32_t waitByPolling(uint32_t milliseconds) {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(milliseconds);
        for (;;) {
            // The child is tried before the clock is read, so a wait of 0 milliseconds still
            // notices one that has already ended.
            const int reaped = reap(WNOHANG);
            if (reaped < 0) return kWaitFailed;
            if (reaped == 1) return kWaitObject0;
            const auto waited = std::chrono::steady_clock::now() - start;
            if (milliseconds != kInfinite && waited >= limit) return kWaitTimeout;
            std::this_thread::sleep_for(kExitPollInterval);
        }
    }

    pid_t pid_;
    int pidfd_ = -1;
    bool ended_ = false;
    uint32_t code_ = kStillActive;
};

// A process of the machine opened only to wait for its end.
class WatchedProcess final : public Process {
public:
    WatchedProcess(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}

    // The pidfd is owned here and is valid, since open makes no object without one.
    ~WatchedProcess() override { closeDescriptor(kProcesses, pidfd_); }

    WatchedProcess(const WatchedProcess&) = delete;
    WatchedProcess& operator=(const WatchedProcess&) = delete;

    uint32_t id() const override { return static_cast<uint32_t>(pid_); }

    // Nothing is reaped, so this may be called again after the end. The pidfd keeps naming the
    // process it was opened for, even if the pid is reused.
    uint32_t wait(uint32_t milliseconds) override { return waitForProcessDescriptor(pidfd_, milliseconds); }

    int exitCode(uint32_t&) override { return kErrorAccessDenied; }

private:
    pid_t pid_;
    int pidfd_;
};

// popen's mode for a run-time mode text, the pipe closed in children; null
// for one it does not take.
const char* pipeModeOf(const char* mode) {
    // "r", "rt" and "rb" give "re"; "r+" and "rbt" give null. The 'e' asks popen for
    // close-on-exec.
    if (mode == nullptr || (mode[0] != 'r' && mode[0] != 'w')) return nullptr;
    if (mode[1] != '\0' && ((mode[1] != 't' && mode[1] != 'b') || mode[2] != '\0')) return nullptr;
    return mode[0] == 'r' ? "re" : "we";
}

bool isNumber(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') return false;
    }
    return true;
}

class LinuxProcesses final : public Processes {
public:
    int start(const std::string& commandLine, const char* workingFolder, std::unique_ptr<Process>& process) override {
        pid_t pid = 0;
        // On an error process is left as it was.
        if (const int error = spawnProgram(splitCommandLine(commandLine), workingFolder, false, pid)) return error;
        process = std::make_unique<LinuxProcess>(pid);
        return kErrorSuccess;
    }

    int startDetached(const std::string& commandLine, const char* workingFolder) override {
        pid_t pid = 0;
        if (const int error = spawnProgram(splitCommandLine(commandLine), workingFolder, true, pid)) return error;
        // No object keeps this pid, so the child is handed over at once to be reaped.
        reapWhenEnded(pid);
        return kErrorSuccess;
    }

    uint32_t currentId() override { return static_cast<uint32_t>(::getpid()); }

    int open(uint32_t id, std::unique_ptr<Process>& process) override {
        // An id above INT_MAX would turn negative as a pid_t.
        if (id == 0 || id > static_cast<uint32_t>(INT_MAX)) return ownFailure(kErrorInvalidParameter);
        const pid_t pid = static_cast<pid_t>(id);
        const int pidfd = openProcessDescriptor(pid);
        if (pidfd < 0) return errno == ESRCH ? failureFrom(ESRCH, kErrorInvalidParameter) : win32Error(errno);
        process = std::make_unique<WatchedProcess>(pid, pidfd);
        return kErrorSuccess;
    }

    int listProcesses(std::vector<uint32_t>& ids) override {
        DIR* directory = systemCall(kProcesses, "opendir", [] { return ::opendir("/proc"); });
        if (directory == nullptr) return win32Error(errno);
        std::vector<uint32_t> found;
        while (const dirent* entry = ::readdir(directory)) {
            if (isNumber(entry->d_name)) found.push_back(static_cast<uint32_t>(std::stoul(entry->d_name)));
        }
        ::closedir(directory);
        // The order of directory entries is not promised, so the ascending order is made here. The
        // list is a snapshot: a process in it may have ended by the time the caller uses its id.
        std::sort(found.begin(), found.end());
        ids = std::move(found);
        return kErrorSuccess;
    }

    int processImage(uint32_t id, ProcessImage& image) override {
        const std::string folder = "/proc/" + std::to_string(id);
        const std::string link = folder + "/exe";
        char target[PATH_MAX];
        const ssize_t length =
            systemCall(kProcesses, "readlink", [&] { return ::readlink(link.c_str(), target, sizeof target); });
        // readlink cuts a long target without an error and adds no terminator, so a completely
        // filled buffer counts as a failure. The process's folder then tells the two errors apart:
        // still there gives 5, gone gives 87.
        if (length < 0 || static_cast<size_t>(length) == sizeof target) {
            struct stat st {};
            const bool exists = systemCall(kProcesses, "stat", [&] { return ::stat(folder.c_str(), &st); }) == 0;
            return exists ? kErrorAccessDenied : kErrorInvalidParameter;
        }
        std::string path(target, static_cast<size_t>(length));
        const std::string mark = kDeletedMark;
        // "/opt/a (deleted)" becomes "/opt/a". The mark has to go before reportedPath, or it would
        // end up in both names.
        if (path.size() > mark.size() && path.compare(path.size() - mark.size(), mark.size(), mark) == 0) {
            path.resize(path.size() - mark.size());
        }
        image.path = reportedPath(path);
        // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, which takes the
        // whole path.
        image.baseName = image.path.substr(image.path.find_last_of("\\/") + 1);
        return kErrorSuccess;
    }

    int terminate(uint32_t id) override {
        // This check must come before kill, which gives such values a wider meaning: 0 signals the
        // caller's whole process group, and 4294967295 would become -1, which signals every
        // process the caller may signal.
        if (id == 0 || id > static_cast<uint32_t>(INT_MAX)) return ownFailure(kErrorInvalidParameter);
        if (systemCall(kProcesses, "kill", [&] { return ::kill(static_cast<pid_t>(id), SIGKILL); }) == 0) {
            return kErrorSuccess;
        }
        return errno == ESRCH ? failureFrom(ESRCH, kErrorInvalidParameter) : failureFrom(errno, kErrorAccessDenied);
    }

    FILE* openPipe(const char* command, const char* mode) override {
        const char* pipeMode = pipeModeOf(mode);
        if (command == nullptr || pipeMode == nullptr) {
            // popen is not reached here, so errno is set by hand for the caller.
            errno = EINVAL;
            return nullptr;
        }
        return systemCall(kProcesses, "popen", [&] { return ::popen(command, pipeMode); });
    }

    int closePipe(FILE* pipe) override {
        if (pipe == nullptr) return -1;
        const int status = systemCall(kProcesses, "pclose", [&] { return ::pclose(pipe); });
        return status < 0 ? -1 : static_cast<int>(exitCodeOf(status));
    }
};

}  // namespace

Processes& linuxProcesses() {
    static LinuxProcesses processes;
    return processes;
}

std::vector<std::string> splitCommandLine(const std::string& commandLine) {
    // The program name has its slot from the start, so an empty command line gives one empty
    // argument, not an empty list.
    std::vector<std::string> arguments(1);
    size_t at = 0;
    const size_t end = commandLine.size();
    bool inQuotes = false;
    for (; at < end && (inQuotes || !isBlank(commandLine[at])); ++at) {
        if (commandLine[at] == '"') {
            inQuotes = !inQuotes;
        } else {
            arguments[0] += commandLine[at];
        }
    }
    inQuotes = false;
    for (;;) {
        while (at < end && isBlank(commandLine[at])) ++at;
        if (at >= end) break;
        std::string argument;
        for (;;) {
            // Backslashes are counted first because their meaning depends on whether a double
            // quote follows the run.
            size_t backslashes = 0;
            while (at < end && commandLine[at] == '\\') {
                ++at;
                ++backslashes;
            }
            bool literal = true;
            if (at < end && commandLine[at] == '"') {
                // An even count leaves the quote to switch quoting: a\\"b c" gives a\b c. With an
                // odd count literal stays true and the quote itself is appended below: \\\" gives
                // \".
                if (backslashes % 2 == 0) {
                    if (inQuotes && at + 1 < end && commandLine[at + 1] == '"') {
                        // Skips the first quote of the pair; the second is appended as text and
                        // the quoted part goes on, so "a""b" gives a"b.
                        ++at;
                    } else {
                        literal = false;
                        inQuotes = !inQuotes;
                    }
                }
                backslashes /= 2;
            }
            argument.append(backslashes, '\\');
            // This test follows the append so that backslashes before a blank or at the end of the
            // line are kept.
            if (at >= end || (!inQuotes && isBlank(commandLine[at]))) break;
            if (literal) argument += commandLine[at];
            ++at;
        }
        // Pushed even when empty, so "" on the command line arrives as an empty argument.
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

bool holdStandardDescriptors() {
    // The order must be ascending: open takes the lowest free number, which is the wanted one when
    // those below are already filled.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) continue;
        // The lowest free number, which is this one: those below are open.
        const int opened = ::open("/dev/null", O_RDWR);
        // A different number means the table changed meanwhile; that descriptor is closed so it
        // does not leak. Numbers filled in earlier rounds stay open.
        if (opened != descriptor) {
            if (opened >= 0) ::close(opened);
            return false;
        }
    }
    return true;
}

}  // namespace plat
