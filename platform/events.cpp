/*
 * Keeps each event as a folder that any process can reach, so the file system itself holds the
 * shared state. Creating, opening and closing run under one lock file, because each of them counts
 * the living holders and then adds to or removes the folder on the strength of that count. Setting
 * and waiting take no lock: a set creates a file, and a wait looks for that file again and again,
 * relying on rename being atomic. Listing takes no lock either, and so only reads.
 */
#include "platform/events.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/errors.h"
#include "platform/native_files.h"
#include "platform/root.h"
#include "platform/store_file.h"
#include "platform/system_call.h"

namespace plat {

namespace {

constexpr Facility kEvents = Facility::events;
// Nothing wakes a waiter, so a signal may go unnoticed for about this long; a shorter interval
// would mean more file system calls for each waiting thread.
constexpr auto kWaitPollInterval = std::chrono::milliseconds(5);
constexpr char kHandlePrefix[] = "handle.";
constexpr char kManual[] = "manual";
constexpr char kSignalled[] = "signalled";

// Counts within this process only, across all its events and threads, so the names built from it
// also carry the process id.
std::atomic<unsigned> serialNumbers{0};

std::string eventsFolder(const std::string& root) { return root + "/events"; }
// Lies beside the events folder, not in it, so that no event name can collide with it and a
// listing does not meet it.
std::string eventsLock(const std::string& root) { return root + "/events.lock"; }

// The name is used unchanged as one folder level, so a separator or a dot name would lead outside
// the event's own folder.
int checkName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos) {
        return kErrorInvalidParameter;
    }
    return kErrorSuccess;
}

// When a process started (field 22 of /proc/<pid>/stat), which tells it from
// a later process that got the same id; empty when there is no such process
// or it has ended and only waits to be reaped.
std::string startTimeOf(const std::string& pid) {
    std::string stat;
    if (readStoreFile(kEvents, "/proc/" + pid + "/stat", stat) != kErrorSuccess) return {};
    // The process name stands in parentheses and may itself hold spaces or ')', so fields can be
    // counted only from the last ')'.
    size_t at = stat.rfind(')');
    if (at == std::string::npos || at + 2 >= stat.size()) return {};
    const char state = stat[at + 2];
    if (state == 'Z' || state == 'X') return {};
    // Fields after the name start with the third; the start time is the 22nd.
    for (int field = 3; field < 22; ++field) {
        at = stat.find(' ', at + 1);
        if (at == std::string::npos) return {};
    }
    const size_t end = stat.find(' ', at + 1);
    return stat.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
}

// Judges a symbolic link as itself. False covers every failure, and take reads errno right after
// the call to tell a missing file from one it could not look at.
bool exists(const std::string& path) {
    struct stat st {};
    return systemCall(kEvents, "lstat", [&] { return ::lstat(path.c_str(), &st); }) == 0;
}

int listFolder(const std::string& folder, std::vector<std::string>& names) {
    DIR* directory = systemCall(kEvents, "opendir", [&] { return ::opendir(folder.c_str()); });
    if (directory == nullptr) return win32Error(errno);
    // Cleared only once the folder is open, so a folder that cannot be opened leaves names as it
    // was.
    names.clear();
    while (const dirent* entry = ::readdir(directory)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
    return kErrorSuccess;
}

// Whether the handle file's process ("handle.<pid>.<start>.<serial>") lives.
bool isLiveHandle(const std::string& fileName) {
    // The event's other files, such as "manual" and "signalled", end here. In "handle.412.9000.3"
    // the prefix takes 7 characters, the dots found are at 10 and 15, and the parts compared are
    // "412" and "9000"; the serial plays no part.
    if (fileName.compare(0, sizeof kHandlePrefix - 1, kHandlePrefix) != 0) return false;
    const size_t pidStart = sizeof kHandlePrefix - 1;
    const size_t pidEnd = fileName.find('.', pidStart);
    if (pidEnd == std::string::npos) return false;
    const size_t startEnd = fileName.find('.', pidEnd + 1);
    if (startEnd == std::string::npos) return false;
    const std::string start = startTimeOf(fileName.substr(pidStart, pidEnd - pidStart));
    return !start.empty() && start == fileName.substr(pidEnd + 1, startEnd - pidEnd - 1);
}

// A folder that cannot be listed counts as having no handles, just like a missing one.
int liveHandles(const std::string& folder) {
    std::vector<std::string> names;
    if (listFolder(folder, names) != kErrorSuccess) return 0;
    return static_cast<int>(std::count_if(names.begin(), names.end(), isLiveHandle));
}

// Call it with the events lock held, or a handle that another process is just adding could be
// deleted. The files must go first, since rmdir takes only an empty folder.
void removeEvent(const std::string& folder) {
    std::vector<std::string> names;
    if (listFolder(folder, names) == kErrorSuccess) {
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            systemCall(kEvents, "unlink", [&] { return ::unlink(path.c_str()); });
        }
    }
    systemCall(kEvents, "rmdir", [&] { return ::rmdir(folder.c_str()); });
}

// Without O_EXCL an existing file is a success too, so setting an event that is already signalled
// changes nothing and several sets before a wait release only one.
int createFile(const std::string& path) {
    const int descriptor = systemCall(
        kEvents, "open", [&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (descriptor < 0) return win32Error(errno);
    closeDescriptor(kEvents, descriptor);
    return kErrorSuccess;
}

std::string uniqueSuffix() {
    return std::to_string(::getpid()) + "." + std::to_string(::gettid()) + "." + std::to_string(serialNumbers++);
}

class LinuxNamedEvent final : public NamedEvent {
public:
    LinuxNamedEvent(std::string root, std::string folder, std::string handle, bool manualReset)
        : root_(std::move(root)), folder_(std::move(folder)), handle_(std::move(handle)), manualReset_(manualReset) {}

    ~LinuxNamedEvent() override {
        FileLock lock(kEvents);
        if (lock.lock(eventsLock(root_)) != kErrorSuccess) return;
        const std::string handle = folder_ + "/" + handle_;
        // Our own file must go before the count: this process is alive, so its handle would
        // otherwise keep the event. The lock stops another process from opening the event between
        // the count and the removal.
        systemCall(kEvents, "unlink", [&] { return ::unlink(handle.c_str()); });
        if (liveHandles(folder_) == 0) removeEvent(folder_);
    }

    LinuxNamedEvent(const LinuxNamedEvent&) = delete;
    LinuxNamedEvent& operator=(const LinuxNamedEvent&) = delete;

    int set() override { return createFile(folder_ + "/" + kSignalled); }

    uint32_t wait(uint32_t milliseconds) override {
        const auto start = std::chrono::steady_clock::now();
        const auto limit = std::chrono::milliseconds(milliseconds);
        for (;;) {
            bool taken = false;
            // Looks before checking the time, so a limit of 0 still tests the event once and a
            // signal that came during the last pause still counts.
            if (!take(taken)) return kWaitFailed;
            if (taken) return kWaitObject0;
            const auto waited = std::chrono::steady_clock::now() - start;
            if (milliseconds != kInfinite && waited >= limit) return kWaitTimeout;
            std::chrono::steady_clock::duration pause = kWaitPollInterval;
            // Cuts the last pause to the time left: a wait of 12 ms looks at about 0, 5, 10 and 12
            // ms.
            if (milliseconds != kInfinite) pause = std::min(pause, limit - waited);
            std::this_thread::sleep_for(pause);
        }
    }

private:
    // Whether the event is signalled, taking the signal of an auto-reset
    // event; false when that cannot be told.
    bool take(bool& taken) {
        const std::string signalled = folder_ + "/" + kSignalled;
        if (manualReset_) {
            taken = exists(signalled);
            return taken || errno == ENOENT;
        }
        // Rename replaces an existing target, so each attempt needs a name that no other waiter
        // uses.
        const std::string mine = folder_ + "/taken." + uniqueSuffix();
        // Of several waiters only one can move the file away; the others get ENOENT, which means
        // not signalled rather than failed. The signal is consumed here, and the unlink below only
        // tidies up.
        if (systemCall(kEvents, "rename", [&] { return ::rename(signalled.c_str(), mine.c_str()); }) != 0) {
            taken = false;
            return errno == ENOENT;
        }
        systemCall(kEvents, "unlink", [&] { return ::unlink(mine.c_str()); });
        taken = true;
        return true;
    }

    std::string root_;
    std::string folder_;
    std::string handle_;
    bool manualReset_;
};

// Adds a handle of this process to the event's folder.
int addHandle(const std::string& root, const std::string& folder, bool manualReset,
              std::unique_ptr<NamedEvent>& event) {
    const std::string pid = std::to_string(::getpid());
    const std::string started = startTimeOf(pid);
    if (started.empty()) return kErrorGenFailure;
    // The serial keeps apart several handles that one process has on the same event.
    const std::string handle = kHandlePrefix + pid + "." + started + "." + std::to_string(serialNumbers++);
    if (const int error = createFile(folder + "/" + handle)) return error;
    event = std::make_unique<LinuxNamedEvent>(root, folder, handle, manualReset);
    return kErrorSuccess;
}

// The event's folder when the event exists; a folder left by dead holders is removed.
bool existingEvent(const std::string& folder) {
    if (!exists(folder)) return false;
    if (liveHandles(folder) > 0) return true;
    // Also drops the old "manual" and "signalled" files, so a create that follows starts with
    // neither kind nor state left over. Needs the events lock, as removeEvent does.
    removeEvent(folder);
    return false;
}

class LinuxNamedEvents final : public NamedEvents {
public:
    int createEvent(const std::string& name, bool manualReset, bool initiallySet,
                    std::unique_ptr<NamedEvent>& event) override {
        return underLock(name, [&](const std::string& root, const std::string& folder) {
            // The kind comes from the folder, not from the caller's manualReset, and initiallySet
            // is ignored.
            if (existingEvent(folder)) return addHandle(root, folder, exists(folder + "/" + kManual), event);
            const int made = native::createDirectory(folder, 0700);
            if (made != kErrorSuccess) return made;
            int error = manualReset ? createFile(folder + "/" + kManual) : kErrorSuccess;
            if (error == kErrorSuccess && initiallySet) error = createFile(folder + "/" + kSignalled);
            // The handle comes last: a listing, which takes no lock, skips the event until a live
            // handle shows, and by then its kind and first state are in place.
            if (error == kErrorSuccess) error = addHandle(root, folder, manualReset, event);
            if (error != kErrorSuccess) removeEvent(folder);
            return error;
        });
    }

    int openEvent(const std::string& name, std::unique_ptr<NamedEvent>& event) override {
        return underLock(name, [&](const std::string& root, const std::string& folder) {
            if (!existingEvent(folder)) return kErrorFileNotFound;
            return addHandle(root, folder, exists(folder + "/" + kManual), event);
        });
    }

private:
    template <typename Action>
    static int underLock(const std::string& name, Action&& action) {
        // The name is checked before anything is made on disk. The folder tree is made even for an
        // open, and the action's result, an error included, becomes the call's result.
        if (const int error = checkName(name)) return error;
        std::string root;
        if (const int error = platformRoot(root)) return error;
        if (const int error = native::createDirectoryTree(eventsFolder(root), 0700)) return error;
        FileLock lock(kEvents);
        if (const int error = lock.lock(eventsLock(root))) return error;
        return action(root, eventsFolder(root) + "/" + name);
    }
};

}  // namespace

NamedEvents& linuxNamedEvents() {
    static LinuxNamedEvents events;
    return events;
}

int listNamedEvents(std::vector<NamedEventState>& events) {
    std::string root;
    if (const int error = platformRoot(root)) return error;
    std::vector<std::string> names;
    const int error = listFolder(eventsFolder(root), names);
    // A missing events folder means that no event was ever made, which gives an empty list and not
    // an error.
    if (error != kErrorSuccess && error != kErrorFileNotFound) return error;
    std::sort(names.begin(), names.end());
    std::vector<NamedEventState> found;
    for (const std::string& name : names) {
        const std::string folder = eventsFolder(root) + "/" + name;
        NamedEventState state;
        state.name = name;
        state.handles = liveHandles(folder);
        // Left by dead holders or still being created; without the lock the two cannot be told
        // apart, so the folder is passed over and not removed.
        if (state.handles == 0) continue;
        state.manualReset = exists(folder + "/" + kManual);
        state.signalled = exists(folder + "/" + kSignalled);
        found.push_back(state);
    }
    // Handed over only at the end, so a failure leaves the caller's list unchanged.
    events = std::move(found);
    return kErrorSuccess;
}

}  // namespace plat
