#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "operations/undo/backup_file.h"
#include "operations/undo/earlier_installation.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "utility/files.h"

namespace {

bool NamesFile(const char* path) { return path && *path && KUtils::fileExists(path); }

// Makes each missing level of an absolute directory, going down from its
// drive without passing a symbolic link, so that no folder is made where a
// link leads: 0, or the error that stopped it.
int MakeDirectoriesWithoutLinks(const std::string& directory) {
    if (!IsAcceptableRecordPath(directory.c_str())) return plat::kErrorBadPathname;
    // The drive, "X:".
    constexpr size_t kRootLength = 2;
    std::vector<std::string> levels;
    for (size_t start = kRootLength; start < directory.size();) {
        const size_t end = std::min(directory.find_first_of("\\/", start), directory.size());
        if (end > start && directory.compare(start, end - start, ".") != 0)
            levels.push_back(directory.substr(start, end - start));
        start = end + 1;
    }
    if (levels.empty()) return plat::kErrorSuccess;
    std::unique_ptr<plat::Folder> folder;
    std::string topName;
    const std::string top = directory.substr(0, kRootLength) + "\\" + levels.front();
    if (const int error = plat::current().files().openFolderOf(top.c_str(), folder, topName)) return error;
    for (const std::string& level : levels) {
        std::unique_ptr<plat::Folder> next;
        int error = folder->openFolder(level.c_str(), next);
        if (error == plat::kErrorFileNotFound) {
            error = folder->createFolder(level.c_str());
            if (error == plat::kErrorSuccess) error = folder->openFolder(level.c_str(), next);
        }
        if (error != plat::kErrorSuccess) return error;
        folder = std::move(next);
    }
    return plat::kErrorSuccess;
}

// Why a folder of a backup set could not be made.
std::string UnmadeReason(int error) {
    switch (error) {
        case plat::kErrorStoppedOnSymlink:
            return "a folder on its way is a symbolic link";
        case plat::kErrorDirectory:
            return "a symbolic link or a file stands in place of a level";
        case plat::kErrorBadPathname:
            return "it is no absolute path without \"..\"";
        default:
            return plat::errorText(error);
    }
}

// One line of an action log with its CR, and whether its LF ended it: false
// at the end of the file.
bool ReadLogLineWithEnd(FILE* file, std::string& line, bool& ended) {
    line.clear();
    ended = false;
    for (int c = std::getc(file); c != EOF; c = std::getc(file)) {
        if (c == '\n') {
            ended = true;
            return true;
        }
        line += static_cast<char>(c);
    }
    return !line.empty();
}

// Whether a line of the records can be acted on: ended by its CR LF, as the
// writer ends every record, and no malformed record (see ReadLogRecord). A
// line cut short or two records run together fail; a line of a kind this
// version does not know is the uninstall's to pass over.
bool IsWholeRecord(const std::string& line, bool ended, bool head) {
    if (!ended || line.empty() || line.back() != '\r') return false;
    LogRecordKind kind = LogRecordKind::None;
    return head ||
           ReadLogRecord(std::string_view(line).substr(0, line.size() - 1), kind) != LogRecordReading::malformed;
}

// Reads the records of the action log at source that can be acted on into
// records; each other line is named on the log and in errors, and left out.
// The number of lines left out, or -1 when the log could not be read, with
// the system's reason in reason.
int ReadWholeRecords(const char* source, std::string& records, std::string& reason, PConsole* log, ErrorList* errors) {
    const plat::FailureMark mark;
    const std::unique_ptr<FILE, int (*)(FILE*)> in(OpenFileUtf8(source, "rb"), std::fclose);
    if (!in) {
        reason = mark.reasonSince();
        return -1;
    }
    // The paths of the description and the backup file.
    constexpr int kHeadLines = 2;
    int leftOut = 0;
    std::string line;
    bool ended = false;
    for (int number = 1; ReadLogLineWithEnd(in.get(), line, ended); ++number) {
        if (IsWholeRecord(line, ended, number <= kHeadLines)) {
            records += line;
            records += '\n';
            continue;
        }
        ++leftOut;
        TrimTrailingSpace(line);
        const std::string message =
            "FAILED to undo the malformed action log line " + std::to_string(number) + ": " + line;
        LogLine(log, "ERROR: %s", message.c_str());
        if (errors) errors->Add(message.c_str());
    }
    if (!std::ferror(in.get())) return leftOut;
    reason = mark.reasonSince();
    return -1;
}

// A placed file of the installation, moved back to the temporary name the
// lock's file gives it while the revert runs: the folders it lies in can
// go, and the next run finds it there should this one end part way.
class SetAside {
public:
    // Nothing is set aside for a null path or without a temporary name; a
    // file kept at that name is set aside where it is.
    SetAside(Wini& engine, const char* path, const std::string& temporaryName) : path_(path ? path : "") {
        if (!NamesFile(path) || temporaryName.empty()) return;
        if (path_ == temporaryName || engine.MoveWhole(path_, temporaryName)) aside_ = temporaryName;
    }

    // The file's path while it is set aside.
    const char* where() const { return aside_.empty() ? path_.c_str() : aside_.c_str(); }
    bool isAside() const { return !aside_.empty(); }
    // Deletes it once it has served its revert.
    void drop() {
        if (!aside_.empty()) DeleteFileUtf8(aside_.c_str());
    }

private:
    std::string path_;
    std::string aside_;
};

}  // namespace

int Wini::RevertInstallation(InstallerUI* ui) {
    Log("Reverting installation!");
    const bool uninstalling = uninstallLog_ != nullptr;
    int result = RevertInstallRun(ui);
    // The earlier installation comes back only once this run's records are
    // undone and no longer named: a later undo of them would take its files.
    if (result == 0 || uninstalling) {
        result |= RevertUninstallation(ui);
    } else if (PutsEarlierInstallationBack()) {
        const char* message = "ERROR: The earlier installation is put back once this run's changes are undone";
        Log("%s", message);
        errorList_->Add(message);
    }
    // Named once: one uninstalled in part was named with what stays of it.
    for (const auto& [name, undoneWhole] : unsavedUninstalls_) {
        earlierNotWhole_ = true;
        if (!undoneWhole) continue;
        const std::string message = "ERROR: " + name + " was uninstalled and is not put back";
        Log("%s", message.c_str());
        errorList_->Add(message);
    }
    unsavedUninstalls_.clear();
    // A revert that left anything is told apart from a whole one, for the
    // pages after it too: what it left is named in the errors. What an
    // earlier installation's uninstall undid and nothing puts back is such,
    // though no record of this run is left.
    const bool whole = result == 0 && !earlierNotWhole_;
    if (!whole) {
        SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
        const char* message = "ERROR: The installation was not reverted whole";
        Log("%s", message);
        errorList_->Add(message);
    }
    // The records of what it left stay the next run's to take back, as
    // those of a run ended part way: installing over it, they could later
    // undo what it installs.
    if (result != 0 && !uninstalling) {
        plat::leaveRunFilesToNextHolder();
        errorList_->Add("The next run tries again.");
    }
    if (ui)
        ui->SetStatusText(whole ? "The installation was reverted."
                                : "The installation was not reverted whole; what was left is listed.");
    return result;
}

int Wini::RevertInstallRun(InstallerUI* ui) {
    char backupPath[kPathSize] = {};
    char logPath[kPathSize] = {};
    GetInstallBackupFile(backupPath, sizeof backupPath);
    GetInstallLogFile(logPath, sizeof logPath);
    // A log or backup that the install run could not put in place is still
    // at its temporary name, which then holds the run's records, and stays
    // there. The final path holds this run's log only when the run put it
    // there; before, it may be an earlier installation's.
    const bool kept = NamesFile(tempLogPath_.c_str());
    if (NamesFile(tempBackupPath_.c_str())) KUtils::copyText(backupPath, tempBackupPath_.c_str(), sizeof backupPath);
    if (uninstallLog_) return 1;
    // A run that failed before its log was written changed nothing.
    if (!kept && !logPlaced_) return 0;

    const char* source = kept ? tempLogPath_.c_str() : logPath;
    if (!NamesFile(source)) {
        Log("ERROR: The installation log file is missing (%s)!", source);
        return 1;
    }
    // The placed log and backup file are the run's own, and go with it. The
    // backup goes first: a log back at its temporary name tells the next run
    // to look for the backup at its own.
    SetAside placedBackup(*this, kept ? nullptr : backupPath, lockedBackupName_);
    SetAside placedLog(*this, kept ? nullptr : logPath, lockedLogName_);
    if (!kept) source = placedLog.where();
    // What comes to its path now, an earlier installation's log among others,
    // is no log of this run, also when the log could not be set aside.
    logPlaced_ = false;
    // The folders made for them go with them, before the folders they lie in.
    bool foldersLeft = false;
    for (auto folder = placedFolders_.rbegin(); folder != placedFolders_.rend(); ++folder)
        if (RemoveCreatedDirectories(*folder, GetLog(), ui, GetErrorList()) != FolderRemoval::removed)
            foldersLeft = true;
    placedFolders_.clear();
    int result = 1;
    // Held in memory: a run that failed as the disk filled leaves no room
    // for a copy, and only the revert frees what the run took.
    std::string records;
    std::string unread;
    const int leftOut = ReadWholeRecords(source, records, unread, GetLog(), GetErrorList());
    if (leftOut < 0) {
        Log("ERROR: Unable to read the installation log file (%s: %s)!", source, unread.c_str());
    } else if ((uninstallLog_ = fmemopen(records.data(), records.size(), "rb")) != nullptr) {
        Log("Uninstalling current installation (Revert)");
        revertingInstall_ = true;
        result = (Uninstall(ui, kept ? backupPath : placedBackup.where()) != 0 || leftOut > 0 || foldersLeft) ? 1 : 0;
        revertingInstall_ = false;
        std::fclose(uninstallLog_);
        uninstallLog_ = nullptr;
    }
    // Before the earlier installation comes back at the paths these records
    // name, and before their files go, the lock file stops naming them: a
    // run after this one, ended there, must not undo them again over it,
    // and takes records still named but not found for ones out of its reach.
    if (result == 0 && plat::withdrawRunFiles({plat::RunFileRole::actionLog, plat::RunFileRole::backup,
                                               plat::RunFileRole::savedFiles}) != 0) {
        const char* message = "ERROR: The installation lock's file cannot be written";
        Log("%s", message);
        errorList_->Add(message);
        result = 1;
    }
    if (result == 0) {
        placedLog.drop();
        placedBackup.drop();
    } else {
        // What the revert left is named in the errors. Its records and the
        // saved files that may still be needed stay where they were set
        // aside, out of the way of the machine the revert should leave as
        // it was.
        const auto keep = [this](const SetAside& file, const char* what, CharString& keptPath) {
            if (!file.isAside()) return;
            keptPath = file.where();
            const std::string message = std::string("ERROR: The installation was not reverted whole; its ") + what +
                                        " is kept at \"" + file.where() + "\"";
            Log("%s", message.c_str());
            errorList_->Add(message);
        };
        keep(placedLog, "action log", tempLogPath_);
        keep(placedBackup, "backup file", tempBackupPath_);
        // Out of the run's end's way, which deletes them after a whole revert.
        if (NamesFile(savedFilesPath_.c_str())) {
            const std::string message =
                "ERROR: The installation was not reverted whole; the earlier bytes of the files it wrote over are "
                "kept at \"" +
                std::string(savedFilesPath_.c_str()) + "\"";
            Log("%s", message.c_str());
            errorList_->Add(message);
            savedFilesPath_ = "";
        }
    }
    return result;
}

bool Wini::PutsEarlierInstallationBack() const {
    return (earlier_.previousFound || earlier_.legacyFound > 0) &&
           (uninstalledBackups_.getCount() > 0 || !earlierInstallations_.empty());
}

int Wini::RevertUninstallation(InstallerUI* ui) {
    Log("Reverting uninstallation");
    if (!PutsEarlierInstallationBack()) return 0;
    Log("Unpacking backup of previous installation and legacy applications");
    int result = 0;
    const auto fail = [this, &result](const std::string& message) {
        Log("ERROR: %s", message.c_str());
        errorList_->Add(message.c_str());
        result = 1;
    };
    for (const auto& backupSet : uninstalledBackups_)
        if (!UnpackBackups(ui, backupSet)) result = 1;
    for (const auto& setAside : copiedBackupFiles_) {
        const plat::FailureMark mark;
        if (CopyFileData(setAside.second.c_str(), setAside.first.c_str())) continue;
        const std::string reason = mark.reasonSince();
        fail(std::string("FAILED to restore the backup file ") + setAside.first.c_str() + ": " +
             (reason.empty() ? "its copy could not be written" : reason));
    }
    // After the files, into whose folders the action logs go back. An entry
    // written back is the earlier installation's again, which this run must
    // no longer delete as its own.
    for (const auto& earlier : earlierInstallations_) {
        for (const std::string& failure : earlier->PutBack()) fail(failure);
        if (earlier->EntryRestored()) registeredThisRun_ = false;
        // Its uninstall undid these, and nothing keeps them to come back.
        if (earlier->NotPutBack().empty()) continue;
        earlierNotWhole_ = true;
        const std::string heading = NotPutBackHeading(earlier->Name());
        Log("%s", heading.c_str());
        errorList_->Add(heading);
        for (const std::string& change : earlier->NotPutBack()) {
            Log("  %s", change.c_str());
            errorList_->Add("  " + change);
        }
    }
    earlierInstallations_.clear();
    return result;
}

bool Wini::UnpackBackups(InstallerUI* ui, const PTriple<CharString, CharString, CharString>& backupSet) {
    const char* name = backupSet.first.c_str();
    const char* filesBackup = backupSet.second.c_str();
    const char* dirsFile = backupSet.third.c_str();
    if (!*name || !*filesBackup || !*dirsFile) return false;
    Log("Unpacking backup for application: \"%s\"", name);
    FILE* dirs = OpenFileUtf8(dirsFile, "rt");
    if (!dirs) {
        Log("ERROR: Could not open backup dirs file (%s)!", dirsFile);
        return false;
    }
    // Beside the directories, the dirs file lists the files that the earlier
    // installation's log records: the only ones its backup may write.
    std::vector<std::string> directories;
    RestorablePaths recorded;
    std::string line;
    while (ReadLogLine(dirs, line)) {
        TrimTrailingSpace(line);
        if (HasLogKeyword(line.c_str(), kRecordedFileLine)) {
            recorded.insert(line.substr(std::strlen(kRecordedFileLine)));
        } else if (!line.empty()) {
            directories.push_back(line);
        }
    }
    std::fclose(dirs);
    bool unpacked = true;
    const auto fail = [&](const std::string& text) {
        Log("ERROR: %s", text.c_str());
        if (errorList_) errorList_->Add(text.c_str());
        unpacked = false;
    };
    // The folders first, each as the installation had it: the restore would
    // make only the levels a file needs.
    for (const std::string& directory : directories) {
        if (const int error = MakeDirectoriesWithoutLinks(directory))
            fail("FAILED to restore the folder " + directory + ": " + UnmadeReason(error));
    }
    BackupFile backup;
    // An uninstall ended part way left each file the installation's,
    // its owner's again, or gone: the saved one goes over any of them.
    if (revertingDeadRun_) backup.restoreOverOtherBytes(BackupFile::OtherBytes::writtenOver);
    RestoreReport report;
    const bool restored = backup.openForRead(filesBackup) == 0 && backup.restore(recorded, GetLog(), ui, &report) == 0;
    if (!restored) Log("ERROR: Unpacking backup file (%s)!", filesBackup);
    backup.close();
    for (const RestoreReport::Entry& entry : report.entries) {
        if (entry.mark == RestoreMark::Refused) {
            fail("FAILED to restore " + entry.path +
                 ": the earlier installation's action log records no file of that name");
        } else if (entry.mark == RestoreMark::Failed) {
            fail("FAILED to restore " + entry.path + (entry.reason.empty() ? "" : ": " + entry.reason));
        }
    }
    return restored && unpacked;
}
