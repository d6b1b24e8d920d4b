#include "platform/install_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <random>

#include "platform/errors.h"
#include "platform/root.h"
#include "platform/store_file.h"
#include "platform/system_call.h"

namespace plat {

namespace {

constexpr Facility kLockFacility = Facility::lock;

// The process's hold on the lock; it lives until the process ends.
struct HeldInstallLock {
    std::mutex mutex;
    int descriptor = -1;
    std::string holderLine;
    std::vector<std::string> leftovers;
    std::vector<std::string> recorded;
    // This process's run files, as their lines.
    std::vector<std::string> runFiles;
    bool runFilesLeft = false;
    // The tags of the runs whose files the leftovers name.
    std::vector<std::string> deadTags;
    // The length of the lock file as this process last left it.
    off_t length = 0;
    int handovers = 0;
};

HeldInstallLock& heldInstallLock() {
    static HeldInstallLock* lock = new HeldInstallLock;  // never destroyed: the lock ends with the process
    return *lock;
}

int lockFilePath(std::string& path) {
    std::string root;
    if (const int error = platformRoot(root)) return error;
    path = root + "/" + kInstallLockName;
    return kErrorSuccess;
}

std::vector<std::string> lockFileLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Rewrites the lock file whole: the holder, then every temporary file not yet
// known to be gone. The new lines go over the old ones before the file is
// cut to their length, never after it was emptied: a run ended in between
// leaves the lines it had, or the new ones with blank lines after them,
// which readers pass over.
int writeLockFile(HeldInstallLock& lock) {
    std::string text = lock.holderLine + "\n";
    for (const std::string& path : lock.leftovers) text += path + "\n";
    for (const std::string& path : lock.recorded) text += path + "\n";
    for (const std::string& line : lock.runFiles) text += line + "\n";
    const off_t length = static_cast<off_t>(text.size());
    if (length < lock.length) text.append(static_cast<size_t>(lock.length - length), '\n');
    if (systemCall(kLockFacility, "lseek", [&] { return ::lseek(lock.descriptor, 0, SEEK_SET); }) < 0 ||
        writeAll(kLockFacility, lock.descriptor, text.data(), text.size()) != 0)
        return win32Error(errno);
    lock.length = std::max(lock.length, length);
    // The lines are written: a file that is not cut keeps blank lines after
    // them, which readers pass over.
    if (systemCall(kLockFacility, "ftruncate", [&] { return ::ftruncate(lock.descriptor, length); }) == 0)
        lock.length = length;
    return kErrorSuccess;
}

constexpr const char* kRunFileTags[] = {"LOG",   "BACKUP",   "SAVED",      "PLACED",  "SET",    "KEPT",  "UNINSTALL",
                                        "ENTRY", "SAVEDSET", "AFTERENTRY", "UNSAVED", "BESIDE", "CONFIG"};
constexpr size_t kRunFileFields[] = {2, 1, 1, 2, 3, 2, 1, 2, 3, 3, 1, 1, 3};
static_assert(std::size(kRunFileTags) == std::size(kRunFileFields));

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Appends a line to the lock file, and to the lines kept when it is
// rewritten. A line that could not be written was never named: a part of
// it written is cut off, so that no later line runs on from it.
int appendLockLine(HeldInstallLock& lock, std::vector<std::string>& kept, const std::string& text) {
    const std::string line = text + "\n";
    const off_t end = systemCall(kLockFacility, "lseek", [&] { return ::lseek(lock.descriptor, 0, SEEK_END); });
    if (end < 0) return win32Error(errno);
    if (writeAll(kLockFacility, lock.descriptor, line.data(), line.size()) != 0) {
        const int error = win32Error(errno);
        static_cast<void>(systemCall(kLockFacility, "ftruncate", [&] { return ::ftruncate(lock.descriptor, end); }));
        return error;
    }
    lock.length = end + static_cast<off_t>(line.size());
    kept.push_back(text);
    return kErrorSuccess;
}

int readLockFile(int descriptor, std::string& text) {
    if (systemCall(kLockFacility, "lseek", [&] { return ::lseek(descriptor, 0, SEEK_SET); }) < 0)
        return win32Error(errno);
    return readOpenFile(kLockFacility, descriptor, text);
}

// Whether tag has the form of a besideNameTag.
bool wellFormedTag(const std::string& tag) {
    return tag.size() == 4 && tag[0] >= 'a' && tag[0] <= 'z' &&
           std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// The tags the lines of runs' files carry, and those a take-back's "BESIDE"
// lines pass on, each once.
std::vector<std::string> tagsOfRunFiles(const std::vector<std::string>& lines) {
    std::vector<std::string> tags;
    const auto add = [&tags](const std::string& tag) {
        if (wellFormedTag(tag) && std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
    };
    for (const std::string& line : lines) {
        RunFile file;
        if (!readRunFile(line, file)) continue;
        add(besideNameTagOf(file));
        if (file.role == RunFileRole::besideTag) add(file.fields[0]);
    }
    return tags;
}

bool sameInode(const struct stat& first, const struct stat& second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The descriptor the starter handed over, moved to a descriptor of this
// process's own that is closed in the programs it starts; -1 when none was
// handed over or the one named is not the root's lock file.
int adoptHandedOver(const std::string& path) {
    const char* named = std::getenv(kLockHandoverVariable);
    if (named == nullptr) return -1;
    char* end = nullptr;
    const long number = std::strtol(named, &end, 10);
    ::unsetenv(kLockHandoverVariable);
    if (*named == '\0' || *end != '\0' || number < 0 || number > INT32_MAX) return -1;
    const int given = static_cast<int>(number);
    struct stat handed {};
    struct stat file {};
    if (systemCall(kLockFacility, "fstat", [&] { return ::fstat(given, &handed); }) != 0 ||
        systemCall(kLockFacility, "lstat", [&] { return ::lstat(path.c_str(), &file); }) != 0 ||
        !S_ISREG(handed.st_mode) || !sameInode(handed, file))
        return -1;
    const int own = systemCall(kLockFacility, "fcntl", [&] { return ::fcntl(given, F_DUPFD_CLOEXEC, 0); });
    if (own < 0) return -1;
    closeDescriptor(kLockFacility, given);
    return own;
}

}  // namespace

InstallLock takeInstallLock(const char* role) {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    InstallLock result;
    std::string path;
    if ((result.error = lockFilePath(path)) != 0) return result;
    lock.holderLine = std::to_string(::getpid()) + " " + role;
    if (lock.descriptor >= 0) {
        result.outcome = LockOutcome::taken;
        return result;
    }
    const int adopted = adoptHandedOver(path);
    if (adopted >= 0) {
        lock.descriptor = adopted;
        // The starter's records stay: they are still its temporary files.
        std::string text;
        if (readLockFile(adopted, text) == 0) {
            lock.length = static_cast<off_t>(text.size());
            std::vector<std::string> lines = lockFileLines(text);
            if (!lines.empty()) lines.erase(lines.begin());
            lock.leftovers = lines;
            lock.deadTags = tagsOfRunFiles(lines);
            result.leftovers = std::move(lines);
        }
        result.outcome = LockOutcome::inherited;
        result.error = writeLockFile(lock);
        return result;
    }
    const int descriptor = systemCall(
        kLockFacility, "open", [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
    if (descriptor < 0) {
        result.error = win32Error(errno);
        return result;
    }
    if (systemCall(kLockFacility, "flock", [&] { return ::flock(descriptor, LOCK_EX | LOCK_NB); }) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            std::string text;
            if (readLockFile(descriptor, text) == 0) {
                const std::vector<std::string> lines = lockFileLines(text);
                if (!lines.empty()) result.holder = lines.front();
            }
            result.outcome = LockOutcome::held;
        } else {
            result.error = win32Error(error);
        }
        closeDescriptor(kLockFacility, descriptor);
        return result;
    }
    lock.descriptor = descriptor;
    std::string text;
    if ((result.error = readLockFile(descriptor, text)) == 0) {
        lock.length = static_cast<off_t>(text.size());
        std::vector<std::string> lines = lockFileLines(text);
        if (!lines.empty()) lines.erase(lines.begin());
        lock.leftovers = lines;
        lock.deadTags = tagsOfRunFiles(lines);
        result.leftovers = std::move(lines);
        result.error = writeLockFile(lock);
    }
    // The lock is held even when its file cannot be written; the caller
    // decides whether to go on.
    result.outcome = LockOutcome::taken;
    return result;
}

const std::string& besideNameTag() {
    static const std::string tag = [] {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyz";
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        std::random_device random;
        std::string drawn(1, letters[random() % 26]);
        for (int i = 0; i < 3; ++i) drawn += digits[random() % 36];
        return drawn;
    }();
    return tag;
}

std::string besideNameTagOf(const RunFile& file) {
    const size_t colon = file.run.find(':');
    if (colon == std::string::npos) return "";
    const std::string tag = file.run.substr(colon + 1);
    return wellFormedTag(tag) ? tag : "";
}

std::vector<std::string> deadRunTags() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    return lock.deadTags;
}

bool holdsInstallLock() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    return lock.descriptor >= 0;
}

int recordTemporaryFile(const std::string& path) {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0) return kErrorSuccess;
    // A name an earlier run's line gives stays its file's, also while no
    // file is there: a log it placed comes back under it.
    for (const std::string& line : lock.leftovers) {
        RunFile file;
        if (line == path ||
            (readRunFile(line, file) && std::find(file.fields.begin(), file.fields.end(), path) != file.fields.end()))
            return kErrorFileExists;
    }
    return appendLockLine(lock, lock.recorded, path);
}

int forgetTemporaryFile(const std::string& path) {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    const auto last = std::find(lock.recorded.rbegin(), lock.recorded.rend(), path);
    if (lock.descriptor < 0 || last == lock.recorded.rend()) return kErrorSuccess;
    lock.recorded.erase(std::next(last).base());
    return writeLockFile(lock);
}

int recordRunFile(RunFileRole role, const std::vector<std::string>& fields) {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0) return kErrorSuccess;
    std::string line = std::string(kRunFileTags[static_cast<size_t>(role)]) + "\t" + std::to_string(::getpid()) + ":" +
                       besideNameTag();
    for (const std::string& field : fields) {
        if (field.find_first_of("\t\r\n") != std::string::npos) return kErrorInvalidParameter;
        line += "\t" + field;
    }
    return appendLockLine(lock, lock.runFiles, line);
}

int withdrawRunFiles(const std::vector<RunFileRole>& roles) {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0) return kErrorSuccess;
    std::vector<std::string> named = lock.runFiles;
    const auto withdrawn = std::remove_if(lock.runFiles.begin(), lock.runFiles.end(), [&](const std::string& line) {
        RunFile file;
        return readRunFile(line, file) && std::find(roles.begin(), roles.end(), file.role) != roles.end();
    });
    if (withdrawn == lock.runFiles.end()) return kErrorSuccess;
    lock.runFiles.erase(withdrawn, lock.runFiles.end());
    const int error = writeLockFile(lock);
    if (error != kErrorSuccess) lock.runFiles = std::move(named);
    return error;
}

void leaveRunFilesToNextHolder() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor >= 0) lock.runFilesLeft = true;
}

bool runFilesLeftToNextHolder() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    return lock.runFilesLeft;
}

int settleRunFiles() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0 || lock.runFiles.empty() || lock.runFilesLeft) return kErrorSuccess;
    const std::vector<std::string> recordedBefore = lock.recorded;
    // A saved set's files are named again once its uninstall begins.
    const auto record = [&lock](const std::string& path) {
        if (std::find(lock.recorded.begin(), lock.recorded.end(), path) == lock.recorded.end())
            lock.recorded.push_back(path);
    };
    for (const std::string& line : lock.runFiles) {
        RunFile file;
        // What is in place stays, an uninstall's log is the launcher folder's,
        // what it did after its entry is done, and a name is no file.
        if (!readRunFile(line, file) || file.role == RunFileRole::uninstallLog || file.role == RunFileRole::placedLog ||
            file.role == RunFileRole::afterEntry || file.role == RunFileRole::unsavedEarlier)
            continue;
        // A tag stays named for the run the lock goes to next, which a
        // launcher's copy is: it finishes what the tagged runs began.
        if (file.role == RunFileRole::besideTag) {
            record(line);
            continue;
        }
        if (file.role == RunFileRole::backupSet || file.role == RunFileRole::savedSet) {
            record(file.fields[1]);
            record(file.fields[2]);
        } else if (file.role == RunFileRole::keptFile || file.role == RunFileRole::earlierEntry) {
            record(file.fields[1]);
        } else if (file.role == RunFileRole::configFile) {
            // The configuration file stays; the copy of the one it replaced goes.
            if (!file.fields[1].empty()) record(file.fields[1]);
        } else {
            record(file.fields[0]);
        }
    }
    std::vector<std::string> named = std::move(lock.runFiles);
    lock.runFiles.clear();
    const int error = writeLockFile(lock);
    if (error != kErrorSuccess) {
        // Still named there, they stay the run's records, which the next
        // holder takes back: what they name stays.
        lock.runFiles = std::move(named);
        lock.recorded = recordedBefore;
        lock.runFilesLeft = true;
    }
    return error;
}

bool readRunFile(const std::string& line, RunFile& file) {
    std::vector<std::string> fields = splitTabs(line);
    if (fields.size() < 3) return false;
    for (size_t role = 0; role < std::size(kRunFileTags); ++role) {
        if (fields[0] != kRunFileTags[role] || fields.size() != kRunFileFields[role] + 2) continue;
        file.role = static_cast<RunFileRole>(role);
        file.run = fields[1];
        file.fields.assign(fields.begin() + 2, fields.end());
        return true;
    }
    return false;
}

namespace {

// Takes the leftovers for which drop holds out of the lock file.
template <typename Drop>
int dropLeftovers(Drop drop) {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0) return kErrorSuccess;
    const auto dropped = std::remove_if(lock.leftovers.begin(), lock.leftovers.end(), drop);
    if (dropped == lock.leftovers.end()) return kErrorSuccess;
    lock.leftovers.erase(dropped, lock.leftovers.end());
    return writeLockFile(lock);
}

bool lists(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

int keepLeftovers(const std::vector<std::string>& kept) {
    // A line withdrawn since stays out.
    return dropLeftovers([&](const std::string& line) { return !lists(kept, line); });
}

int withdrawLeftovers(const std::vector<std::string>& lines) {
    return dropLeftovers([&](const std::string& line) { return lists(lines, line); });
}

LockHandover::LockHandover() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0 || lock.handovers++ > 0) return;
    ::setenv(kLockHandoverVariable, std::to_string(kLockHandoverDescriptor).c_str(), 1);
}

LockHandover::~LockHandover() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    if (lock.descriptor < 0 || --lock.handovers > 0) return;
    ::unsetenv(kLockHandoverVariable);
}

int lockDescriptorToHandOver() {
    HeldInstallLock& lock = heldInstallLock();
    std::lock_guard<std::mutex> guard(lock.mutex);
    return lock.handovers > 0 ? lock.descriptor : -1;
}

bool usesInstallLock(uint32_t processId) {
    std::string path;
    struct stat lockFile {};
    if (lockFilePath(path) != kErrorSuccess ||
        systemCall(kLockFacility, "stat", [&] { return ::stat(path.c_str(), &lockFile); }) != 0)
        return false;
    const std::string descriptors = "/proc/" + std::to_string(processId) + "/fd";
    DIR* folder = systemCall(kLockFacility, "opendir", [&] { return ::opendir(descriptors.c_str()); });
    if (folder == nullptr) return false;
    bool uses = false;
    while (!uses) {
        const dirent* entry = systemCall(kLockFacility, "readdir", [&] { return ::readdir(folder); });
        if (entry == nullptr) break;
        struct stat opened {};
        const std::string descriptor = descriptors + "/" + entry->d_name;
        // The link leads to the open file itself, wherever its name went.
        uses = entry->d_name[0] != '.' &&
               systemCall(kLockFacility, "stat", [&] { return ::stat(descriptor.c_str(), &opened); }) == 0 &&
               opened.st_dev == lockFile.st_dev && opened.st_ino == lockFile.st_ino;
    }
    ::closedir(folder);
    return uses;
}

namespace {

// Whether the two files hold the same bytes; false when either cannot be read.
bool sameProgramBytes(const std::string& first, const std::string& second) {
    struct stat a {};
    struct stat b {};
    if (systemCall(kLockFacility, "stat", [&] { return ::stat(first.c_str(), &a); }) != 0 ||
        systemCall(kLockFacility, "stat", [&] { return ::stat(second.c_str(), &b); }) != 0 || a.st_size != b.st_size)
        return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;
    std::string bytesA;
    std::string bytesB;
    return readStoreFile(kLockFacility, first, bytesA) == kErrorSuccess &&
           readStoreFile(kLockFacility, second, bytesB) == kErrorSuccess && bytesA == bytesB;
}

}  // namespace

bool isInstallerRun(uint32_t processId) {
    if (usesInstallLock(processId)) return true;
    return sameProgramBytes("/proc/" + std::to_string(processId) + "/exe", "/proc/self/exe");
}

}  // namespace plat
