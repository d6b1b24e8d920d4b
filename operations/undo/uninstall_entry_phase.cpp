#include "operations/undo/uninstall_run.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "platform/install_lock.h"
#include "platform/path_map.h"
#include "utility/files.h"

namespace undo {

bool ListsPath(const std::vector<std::string>& files, const char* path) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        return KUtils::compareTextNoCase(file.c_str(), path) == 0 || plat::sameMappedPath(file.c_str(), path);
    });
}

bool UninstallRun::NeededByEntry(const char* path) const {
    return ListsPath(entryFiles_, path) || ListsPath(modificationFiles_, path);
}

bool UninstallRun::EntryGone() const {
    const Installer::EntryOfLog entry = engine_.FindEntryOfLog();
    return entry == Installer::EntryOfLog::gone || entry == Installer::EntryOfLog::another;
}

bool UninstallRun::EntryStays() const {
    const Installer::EntryOfLog entry = engine_.FindEntryOfLog();
    return entry == Installer::EntryOfLog::own || entry == Installer::EntryOfLog::unreadable;
}

void UninstallRun::KeepForEntry(const char* backupPath) {
    if (!options_.entryLast || !EntryStays()) return;
    char logPath[kPathSize] = {};
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) == 0) keptForEntry_.paths.emplace_back(logPath);
    // Deleted by name once the entry is gone: only the backup file that both
    // the log and the description name.
    char ownBackup[kPathSize] = {};
    if (engine_.GetInstallBackupFile(ownBackup, sizeof ownBackup) == 0 && ListsPath({ownBackup}, backupPath))
        keptForEntry_.paths.emplace_back(backupPath);
}

void UninstallRun::DeleteEntry() {
    if (!options_.deadRunEntry.empty()) {
        // Its records stay named in the lock's file until the take-back is
        // whole: a run ended after this finds them.
        if (!entryCommandCreated_ || failed_) return;
        if (!engine_.UnregisterApplication(options_.deadRunEntry.c_str()))
            return Fail("FAILED to remove the uninstall entry of " + options_.deadRunEntry);
        engine_.NoteEntryRemoved();
        return;
    }
    // Without its description the program the entry runs is not known; an
    // entry that names the very log read is the installation's all the same.
    if ((!entryCommandCreated_ && engine_.GoneDescription().empty()) || failed_) return;
    const Installer::EntryOfLog entry = engine_.FindEntryOfLog();
    char fullName[kTextSize] = {};
    // Another's stays, as one that cannot be told from another's.
    if (entry == Installer::EntryOfLog::unreadable && engine_.GetFullName(fullName, sizeof fullName) == 0)
        return Fail("FAILED to read the uninstall entry " + UninstallEntryKey(fullName) +
                    "; it stays, and the uninstall can be run again from it");
    if (entry != Installer::EntryOfLog::own) return;
    // Gone unnamed, the entry would leave a run ended after it nothing to
    // finish from: it stays, and the uninstall can be run again from it.
    if (const int error = NoteWhatFollowsEntry())
        return Fail("FAILED to name in the installation lock's file what follows the removal of the uninstall entry: " +
                    plat::errorText(error));
    if (engine_.GetFullName(fullName, sizeof fullName) == 0 && engine_.UnregisterApplication(fullName)) {
        engine_.NoteEntryRemoved();
    } else {
        Fail(std::string("FAILED to remove the uninstall entry of ") + fullName);
    }
}

std::vector<std::string> UninstallRun::FilesAfterEntry() const {
    // The action log and backup file first, as the wildcards would have
    // deleted them.
    std::vector<std::string> files;
    for (const std::string& kept : keptForEntry_.paths)
        for (const std::string& path : keptForEntry_.matched)
            if (ListsPath({kept}, path.c_str()) && !ListsPath(files, path.c_str())) files.push_back(path);
    for (const std::string& path : ownFiles_)
        if (!ListsPath(files, path.c_str()) && !KUtils::isMissing(path.c_str())) files.push_back(path);
    for (const std::string& path : createdEntryFiles_)
        if (!ListsPath(files, path.c_str())) files.push_back(path);
    return files;
}

void UninstallRun::NoteOwnFiles() {
    if (!options_.entryLast || !options_.afterEntry.empty()) return;
    char logPath[kPathSize] = {};
    const std::string& read = engine_.UninstallLogPath();
    // A log at its place that is not the one read may be a later
    // installation's, and so may the backup file then.
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) != 0 || !logPath[0] || read.empty() ||
        !SameFileBytes(logPath, read.c_str()))
        return;
    ownFiles_.emplace_back(logPath);
    // By the path the log names, which the description need not name.
    if (!backupPath_.empty() && IsBackupFile(backupPath_.c_str())) ownFiles_.push_back(backupPath_);
}

std::vector<std::string> UninstallRun::FolderHolders() const {
    if (!options_.afterEntry.empty()) return options_.afterEntry.holding;
    std::vector<std::string> holders;
    if (!options_.entryLast) return holders;
    char logPath[kPathSize] = {};
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) == 0 && logPath[0]) holders.emplace_back(logPath);
    if (!backupPath_.empty()) holders.push_back(backupPath_);
    return holders;
}

int UninstallRun::NoteWhatFollowsEntry() {
    const std::string& actionLog = engine_.UninstallLogPath();
    if (actionLog.empty()) return 0;
    int error = 0;
    for (const std::string& path : FilesAfterEntry())
        if (error == 0) error = plat::recordRunFile(plat::RunFileRole::afterEntry, {actionLog, "DELETE", path});
    for (const std::string& path : FolderHolders())
        if (error == 0) error = plat::recordRunFile(plat::RunFileRole::afterEntry, {actionLog, "HOLDS", path});
    return error;
}

void UninstallRun::FinishAfterEntry() {
    // The files the records vouch for: those they name created, and the
    // action log and backup file they belong with.
    const RestorablePaths created = RecordedFiles("CREATE");
    char logPath[kPathSize] = {};
    const bool logKnown = engine_.GetInstallLogFile(logPath, sizeof logPath) == 0 && logPath[0];
    for (const std::string& path : options_.afterEntry.deleted) {
        if (created.count(path) != 0 || ListsPath({backupPath_}, path.c_str()) ||
            (logKnown && ListsPath({logPath}, path.c_str()))) {
            DeleteFile(path.c_str());
        } else if (!KUtils::isMissing(path.c_str())) {
            LogLine(log_, "WARNING: Uninstall: no record names %s; it is not deleted", path.c_str());
        }
    }
    for (RecordLine& record : records_) {
        LogRecordKind kind = LogRecordKind::None;
        if (record.whole && ReadLogRecord(record.text, kind) == LogRecordReading::record && kind == LogRecordKind::Dir)
            CollectDirectory(record.text.c_str());
    }
    RemoveDirectories();
}

void UninstallRun::DeleteEntryFiles() {
    // A run ended between these deletions is finished from the launcher's
    // copy of the log, which needs the description.
    const std::vector<std::string> files = FilesAfterEntry();
    // A dead run's take-back that failed keeps its entry, from which the
    // next try can start.
    if (failed_ && !options_.deadRunEntry.empty()) {
        for (const std::string& path : files) Detail("Left " + path);
        undeleted_.insert(undeleted_.end(), files.begin(), files.end());
        return;
    }
    char fullName[kTextSize] = {};
    if (!failed_ || !options_.entryLast || !EntryStays() || engine_.GetFullName(fullName, sizeof fullName) != 0) {
        for (const std::string& path : files) DeleteFile(path.c_str());
        return;
    }
    Fail("Left the uninstall entry " + UninstallEntryKey(fullName) + ", from which the uninstall can be run again");
    for (const std::string& path : files) {
        if (KUtils::isMissing(path.c_str())) continue;
        Detail("Left " + path);
        Fail("Left " + path + ": the uninstall entry needs it");
        undeleted_.push_back(path);
    }
}

}  // namespace undo
