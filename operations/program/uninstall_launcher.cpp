#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "operations/program/program_entry.h"
#include "operations/undo/gone_installation.h"
#include "operations/undo/trusted_action_log.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "utility/console.h"
#include "utility/text.h"

namespace {

// Each launch gets a new folder: fixed names in the temporary folder would
// let a second uninstall trip over the first one's copies, or run files that
// were planted there.
constexpr char kLauncherFolderPrefix[] = "kavouninst-";
constexpr size_t kLauncherSuffixLength = 6;
constexpr int kLauncherFolderTries = 100;
constexpr char kLogCopyName[] = "kavouninst.log";
constexpr char kProgramCopyName[] = "kavouninst.dll";
constexpr char kLauncherVariable[] = "KAVO_UNINSTALL_LAUNCHER";

plat::Files& files() { return plat::current().files(); }

std::string randomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device source;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    std::string suffix;
    for (size_t i = 0; i < kLauncherSuffixLength; ++i) suffix += kLetters[pick(source)];
    return suffix;
}

// A new folder in the temporary folder that only this user may enter, so
// that the copy finds its log as the launcher left it: 0, or a Win32 error.
int makeLauncherFolder(const std::string& temporaryFolder, std::string& folder) {
    for (int tries = 0; tries < kLauncherFolderTries; ++tries) {
        folder = temporaryFolder + kLauncherFolderPrefix + randomSuffix();
        const int error = files().createPrivateDirectory(folder.c_str());
        if (error != plat::kErrorAlreadyExists) return error;
    }
    return plat::kErrorAlreadyExists;
}

// Copies what is left of the stream to a new file at a name that must not
// exist yet, which only this user may read and write, never through a
// symbolic link; a failed copy leaves nothing behind. 0, or a Win32 error.
int copyToNewFile(FILE* in, const char* target) {
    if (const int error = files().createPrivateFile(target)) return error;
    FILE* out = files().openStream(target, "wb");
    int error = out ? 0 : plat::win32Error(errno);
    if (out && !CopyStream(in, out)) error = errno != 0 ? plat::win32Error(errno) : plat::kErrorGenFailure;
    if (out && std::fclose(out) != 0 && error == 0) error = plat::win32Error(errno);
    if (error != 0) files().deleteFile(target);
    return error;
}

// Appends text as one argument in double quotes, so that the started program
// reads it back whole whatever it holds: backslashes before a quote are
// doubled and the quote escaped, as the C run-time splits command lines.
bool appendQuoted(char* buffer, const char* text) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (const char* c = text; *c; ++c) {
        if (*c == '\\') {
            ++backslashes;
            continue;
        }
        quoted.append(*c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += *c;
    }
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return BoundedStrCat(buffer, quoted.c_str(), kUninstallerCommandSize - 1 - std::strlen(buffer));
}

bool append(char* buffer, const char* text) {
    return BoundedStrCat(buffer, text, kUninstallerCommandSize - 1 - std::strlen(buffer));
}

int launcherFailure(PConsole& log, const char* message) {
    SignalUninstallerEnd();
    log.printf("%s", message);
    return kExitFailed;
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool sameFile(const plat::FileIdentity& first, const plat::FileIdentity& second) {
    return first.volume == second.volume && first.index == second.index;
}

// The folder above path: empty when path has none.
std::string parentFolder(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && isSeparator(path[end - 1])) --end;
    while (end > 0 && !isSeparator(path[end - 1])) --end;
    while (end > 1 && isSeparator(path[end - 2])) --end;
    return end > 1 ? path.substr(0, end - 1) : std::string();
}

// The uppermost folder a DIR record says the installation created: its
// folder is the deepest one, and count - 1 more above it.
std::string uppermostCreatedFolder(const char* line) {
    const char* folder = nullptr;
    const int count = ParseDirRecord(line, folder);
    if (count < 1) return std::string();
    std::string created = folder;
    while (!created.empty() && isSeparator(created.back())) created.pop_back();
    for (int level = 1; level < count && !created.empty(); ++level) created = parentFolder(created);
    return created;
}

// The running program and each folder above it.
struct ProgramPlace {
    plat::FileIdentity program;
    std::vector<plat::FileIdentity> folders;

    bool holds(const plat::FileIdentity& folder) const {
        for (const plat::FileIdentity& above : folders)
            if (sameFile(above, folder)) return true;
        return false;
    }
};

bool findProgramPlace(ProgramPlace& place) {
    std::string path;
    if (files().getModulePath(path) != 0 || files().getIdentity(path.c_str(), place.program) != 0) return false;
    for (std::string folder = parentFolder(path); !folder.empty(); folder = parentFolder(folder)) {
        plat::FileIdentity identity;
        if (files().getIdentity(folder.c_str(), identity) == 0) place.folders.push_back(identity);
    }
    return true;
}

// The identities of the programs that run now; the images that cannot be read
// are another user's, never a copy of ours.
std::vector<plat::FileIdentity> runningPrograms() {
    std::vector<plat::FileIdentity> programs;
    plat::Processes& processes = plat::current().processes();
    std::vector<uint32_t> ids;
    if (processes.listProcesses(ids) != 0) return programs;
    for (const uint32_t id : ids) {
        plat::ProcessImage image;
        plat::FileIdentity identity;
        if (processes.processImage(id, image) == 0 && files().getIdentity(image.path.c_str(), identity) == 0)
            programs.push_back(identity);
    }
    return programs;
}

// Empties and removes one launcher folder; false when something stays.
bool removeLauncherFolder(plat::Folder& temporary, const std::string& name) {
    std::unique_ptr<plat::Folder> folder;
    std::vector<plat::FoundFile> entries;
    if (temporary.openFolder(name.c_str(), folder) != 0 || folder->list("*", entries) != 0) return false;
    for (const plat::FoundFile& entry : entries)
        if (folder->deleteFile(entry.name.c_str()) != 0) return false;
    return temporary.removeFolder(name.c_str()) == 0;
}

}  // namespace

LeftoverFolder RemoveEndedLauncherFolder(const std::string& path, const char* actionLog) {
    std::string temporaryFolder;
    if (files().getTempPath(temporaryFolder) != 0 || path.compare(0, temporaryFolder.size(), temporaryFolder) != 0)
        return LeftoverFolder::notLauncherFolder;
    const std::string name = path.substr(temporaryFolder.size());
    if (name.size() != std::strlen(kLauncherFolderPrefix) + kLauncherSuffixLength ||
        name.compare(0, std::strlen(kLauncherFolderPrefix), kLauncherFolderPrefix) != 0)
        return LeftoverFolder::notLauncherFolder;
    plat::FileIdentity folder;
    if (files().getIdentity(path.c_str(), folder) != 0) return LeftoverFolder::removed;
    // The folder of the log this run uninstalls from is in use, whoever made it.
    plat::FileIdentity inUse;
    if (actionLog && files().getIdentity(parentFolder(actionLog).c_str(), inUse) == 0 && sameFile(folder, inUse))
        return LeftoverFolder::inUse;
    plat::FileIdentity program;
    if (files().getIdentity((path + "\\" + kProgramCopyName).c_str(), program) == 0) {
        const std::vector<plat::FileIdentity> running = runningPrograms();
        if (std::any_of(running.begin(), running.end(),
                        [&](const plat::FileIdentity& other) { return sameFile(program, other); }))
            return LeftoverFolder::inUse;
    }
    std::unique_ptr<plat::Folder> temporary;
    if (files().openFolder(temporaryFolder.c_str(), temporary) != 0 || !removeLauncherFolder(*temporary, name))
        return LeftoverFolder::failed;
    return LeftoverFolder::removed;
}

bool BoundedStrCat(char* buffer, const char* text, size_t count) {
    const size_t length = std::strlen(buffer);
    const size_t room = kUninstallerCommandSize - 1 - length;
    const size_t wanted = std::strlen(text);
    const size_t taken = std::min({wanted, count, room});
    std::memcpy(buffer + length, text, taken);
    buffer[length + taken] = '\0';
    return taken == wanted;
}

bool BuildUninstallerCommandLine(const char* programCopy, const char* logCopy, const ProgramOptions& options,
                                 int windowOff, char* buffer) {
    buffer[0] = '\0';
    bool whole = appendQuoted(buffer, programCopy) && append(buffer, " -uninstallFile=") &&
                 appendQuoted(buffer, logCopy) && append(buffer, " -uninstallApp=") &&
                 appendQuoted(buffer, options.uninstallApp ? options.uninstallApp : "");
    if (whole && windowOff) whole = append(buffer, " -gui=0");
    if (whole && options.quiet) whole = append(buffer, " -quiet=1");
    if (whole && options.debug) whole = append(buffer, " -debug=1");
    return whole;
}

bool IsLauncherCopy(const char* path) {
    std::string full;
    std::string temporaryFolder;
    if (!path || files().getFullPath(path, full) != 0 || files().getTempPath(temporaryFolder) != 0) return false;
    const char separator = full[0] == '/' ? '/' : '\\';
    if (!endsWith(full, separator + std::string(kLogCopyName))) return false;
    const std::string folder = full.substr(0, full.size() - std::strlen(kLogCopyName) - 1);
    const size_t nameStart = folder.find_last_of(separator) + 1;
    if (nameStart == 0) return false;
    const std::string folderName = folder.substr(nameStart);
    if (folderName.size() != std::strlen(kLauncherFolderPrefix) + kLauncherSuffixLength ||
        folderName.compare(0, std::strlen(kLauncherFolderPrefix), kLauncherFolderPrefix) != 0)
        return false;
    return plat::sameMappedPath(folder.substr(0, nameStart).c_str(), temporaryFolder.c_str());
}

OpenedActionLog OpenUninstallLog(const char* path, PConsole& log) {
    OpenedActionLog opened = OpenActionLog(path);
    if (opened.refusal.empty()) return opened;
    log.printf("%s", opened.refusal.c_str());
    std::printf("%s\n", opened.refusal.c_str());
    return opened;
}

bool ProgramInsideInstallation(FILE* actionLog) {
    ProgramPlace place;
    if (!findProgramPlace(place)) return false;
    std::rewind(actionLog);
    SkipLogVariableBlock(actionLog);
    bool inside = false;
    std::string line;
    while (!inside && Installer::ReadLogLine(actionLog, line)) {
        TrimTrailingSpace(line);
        plat::FileIdentity identity;
        const LogRecordKind kind = MatchLogRecord(line.c_str());
        if (kind == LogRecordKind::File) {
            std::string change;
            const char* path = nullptr;
            ParseFileRecord(line.c_str(), change, path);
            inside = files().getIdentity(path, identity) == 0 && sameFile(identity, place.program);
        } else if (kind == LogRecordKind::Dir) {
            const std::string folder = uppermostCreatedFolder(line.c_str());
            inside = !folder.empty() && files().getIdentity(folder.c_str(), identity) == 0 && place.holds(identity);
        }
    }
    std::rewind(actionLog);
    return inside;
}

int RunUninstallLauncher(const ProgramOptions& options, int windowOff, bool deadInstallsLeft, PConsole& log) {
    log.printf("Uninstalling. Uninstall file: %s", options.uninstall);
    // The copy is made from the log that was judged, never from what its
    // path leads to afterwards.
    const OpenedActionLog actionLog = OpenUninstallLog(options.uninstall, log);
    if (!actionLog.refusal.empty()) {
        SignalUninstallerEnd();
        return kExitFailed;
    }
    // A log that is gone is lost with what it recorded: the copy, once it
    // has taken back what interrupted runs left, names that and removes
    // the entry.
    const bool named = options.uninstallApp && *options.uninstallApp;
    if (!actionLog.stream &&
        (deadInstallsLeft || (named && IsGoneFromPresentDrive(options.uninstall, actionLog.error)))) {
        log.printf("The action log %s cannot be opened (%s); the copy goes on without it", options.uninstall,
                   plat::errorText(actionLog.error).c_str());
    } else if (!actionLog.stream) {
        const std::string text = std::string("The action log ") + options.uninstall +
                                 " cannot be opened: " + plat::errorText(actionLog.error) + ".";
        std::printf("%s\n", text.c_str());
        return launcherFailure(log, ("ERROR: " + text).c_str());
    }
    std::string program;
    if (files().getModulePath(program) != 0)
        return launcherFailure(log, "ERROR: Unable to obtain module file name. Exiting!");
    std::string temporaryFolder;
    std::string folder;
    if (files().getTempPath(temporaryFolder) != 0 || makeLauncherFolder(temporaryFolder, folder) != 0)
        return launcherFailure(log, "ERROR: Unable to obtain temporary path for uninstaller log. Exiting!");
    // Recorded, the folder goes with the first run after the copy has ended.
    if (plat::recordTemporaryFile(folder) != 0) {
        files().removeDirectory(folder.c_str());
        return launcherFailure(log,
                               "ERROR: Unable to record the uninstaller's folder in the installation lock. Exiting!");
    }

    const std::string logCopy = folder + "\\" + kLogCopyName;
    if (actionLog.stream && copyToNewFile(actionLog.stream.get(), logCopy.c_str()) != 0) {
        SignalUninstallerEnd();
        log.printf("ERROR: Unable to copy uninstaller log to %s. Exiting!", logCopy.c_str());
        return kExitFailed;
    }
    const std::string programCopy = folder + "\\" + kProgramCopyName;
    const std::unique_ptr<FILE, int (*)(FILE*)> programFile(files().openStream(program.c_str(), "rb"), std::fclose);
    const int error = programFile ? copyToNewFile(programFile.get(), programCopy.c_str()) : plat::win32Error(errno);
    if (error != 0) {
        log.printf("Error copying file %s: %s", programCopy.c_str(), plat::errorText(error).c_str());
        SignalUninstallerEnd();
        return kExitFailed;
    }

    char commandLine[kUninstallerCommandSize];
    // A cut command line would start the copy with other options than these.
    if (!BuildUninstallerCommandLine(programCopy.c_str(), logCopy.c_str(), options, windowOff, commandLine))
        return launcherFailure(log, "ERROR: The uninstaller's command line is too long. Exiting!");
    // Without the variable the copy only loses its wait for the launcher.
    static_cast<void>(plat::setEnvironmentVariable(kLauncherVariable,
                                                   std::to_string(plat::current().processes().currentId()).c_str()));
    log.printf("Calling uninstaller process. Command line: %s", commandLine);
    // The copy holds the lock from here on, with no moment in which another
    // run could take it.
    const plat::LockHandover handover;
    if (plat::current().processes().startDetached(commandLine, folder.c_str()) != 0)
        return launcherFailure(log, "ERROR: Unable to create uninstall process. Exiting!");
    return kExitDone;
}

void WaitForLauncherEnd(PConsole& log) {
    std::string text;
    if (plat::getEnvironmentVariable(kLauncherVariable, text) != 0) return;
    static_cast<void>(plat::setEnvironmentVariable(kLauncherVariable, nullptr));
    uint32_t id = 0;
    if (!KUtils::parseUnsigned(id, text.c_str(), 10)) return;
    std::unique_ptr<plat::Process> launcher;
    if (plat::current().processes().open(id, launcher) != 0) return;
    if (launcher->wait(kLauncherEndWaitMilliseconds) == plat::kWaitTimeout)
        log.printf("WARNING: The uninstall launcher (process %u) has not ended; uninstalling anyway.", id);
}
