#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/undo/backup_file.h"
#include "operations/undo/earlier_installation.h"
#include "operations/undo/gone_installation.h"
#include "operations/undo/held_folders.h"
#include "operations/undo/trusted_action_log.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "utility/files.h"
#include "utility/stream.h"
#include "utility/text.h"

namespace {

// Deletes a temporary file when the scope ends, also when an error passes.
class TemporaryFile {
public:
    explicit TemporaryFile(const char* path) : path_(path) {}
    ~TemporaryFile() { DeleteFileUtf8(path_.c_str()); }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

private:
    std::string path_;
};

// An action log that others may change, or put in its place, could make the
// uninstall delete or rewrite whatever they chose. The log that is judged is
// the one read: the opened log, or a throw naming the refusal.
OpenedActionLog RefuseUntrustedLog(const char* path) {
    OpenedActionLog opened = OpenActionLog(path);
    if (!opened.refusal.empty()) throw InstallerError("%s", opened.refusal.c_str());
    return opened;
}

// Copies the rest of the open log into the file at path: false when a
// read or a write failed.
bool CopyLogTo(FILE* log, const char* path) {
    FILE* copy = OpenFileUtf8(path, "wb");
    if (!copy) return false;
    const bool copied = CopyStream(log, copy);
    return std::fclose(copy) == 0 && copied;
}

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<FILE, FileCloser>;

// The path of a "DIR" line: what follows its second field.
const char* RecordedPath(const std::string& line) {
    const char* cursor = line.c_str();
    SkipTabField(cursor);
    SkipTabField(cursor);
    return cursor;
}

// The line without its line end; blanks before it belong to the path.
std::string WithoutLineEnd(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
}

// The path of a record whose file the backup saves, read as the uninstall
// reads it: a well-formed "FILE" or "SHORTCUT" record naming a path from a
// drive's root without "..". False for any other line.
bool SavedFilePath(const std::string& line, std::string& path) {
    LogRecordKind kind = LogRecordKind::None;
    std::vector<std::string_view> fields;
    if (ReadLogRecord(line, kind, &fields) != LogRecordReading::record) return false;
    if (kind != LogRecordKind::File && kind != LogRecordKind::Shortcut) return false;
    const std::string recorded(fields[2]);
    if (!IsAcceptableRecordPath(recorded.c_str())) return false;
    path = recorded;
    return true;
}

// Names in the lock's file the backup set of sets whose files backup is
// filesBackup as that of an installation whose uninstall begins: false when
// it cannot be named.
bool NameSetOfUninstall(const PArray<PTriple<CharString, CharString, CharString>>& sets,
                        const std::string& filesBackup) {
    for (const auto& set : sets) {
        if (filesBackup != set.second.c_str()) continue;
        return plat::recordRunFile(plat::RunFileRole::backupSet,
                                   {set.first.c_str(), set.second.c_str(), set.third.c_str()}) == 0;
    }
    return false;
}

}  // namespace

int Wini::UninstallApplication(InstallerUI* ui, const char* appName, int isThisProduct) {
    Wini second(debug_, gui_, ignoreErrors_);
    return UninstallOneApplication(ui, second, appName, isThisProduct);
}

void Wini::SaveEarlierInstallation(InstallerUI* ui, const char* applicationName) {
    if (!(runMode_ & kRunMakeBackups)) return;
    Wini second(debug_, gui_, ignoreErrors_);
    static_cast<void>(HandleOneApplication(ui, second, applicationName, 1, false));
}

int Wini::UninstallOneApplication(InstallerUI* ui, Wini& second, const char* applicationName, int makeBackup) {
    return HandleOneApplication(ui, second, applicationName, makeBackup, true);
}

int Wini::HandleOneApplication(InstallerUI* ui, Wini& second, const char* applicationName, int makeBackup,
                               bool uninstall) {
    earlierUndoneWhole_ = false;
    earlierNotReady_.clear();
    if (!applicationName) return -1;
    second.SetLog(GetLog());
    second.graphical_ = graphical_;
    Log(uninstall ? "Uninstalling \"%s\"" : "Saving \"%s\" before it is uninstalled", applicationName);
    char logPath[kPathSize];
    if (GetUninstallLogPath(applicationName, logPath, sizeof logPath) != 1)
        throw InstallerError("ERROR: Obtaining actionlog filename for \"%s\"", applicationName);
    const OpenedActionLog opened = RefuseUntrustedLog(logPath);
    if (!opened.stream && IsGoneFromPresentDrive(logPath, opened.error))
        return ForgetGoneInstallation(ui, applicationName, logPath, opened.error, uninstall);
    const ActionLogStream& log = opened.stream;
    char copy[kPathSize];
    if (MakeTempFileName(copy, sizeof copy) != 0)
        throw InstallerError("ERROR: Unable to obtain temporary file for uninstall log of %s", applicationName);
    const TemporaryFile logCopy(copy);
    if (const plat::FailureMark mark; !log || !CopyLogTo(log.get(), copy)) {
        std::string reason = mark.reasonSince();
        if (reason.empty() && opened.error != 0) reason = plat::errorText(opened.error);
        throw InstallerError("ERROR: Unable to copy temporary log file for uninstallation of %s%s", applicationName,
                             reason.empty() ? "" : (": " + reason).c_str());
    }
    if (second.OpenPayload(copy, 0, kRunUninstall) != 0)
        throw InstallerError("ERROR: Unable to initialize uninstaller object");
    second.SetErrorList(GetErrorList());
    second.SetUninstalledApplication(applicationName, copy);
    second.InitFromActionLog(ui, GetLog());

    // The files backup of the backup set made here or before, if any.
    std::string savedFiles;
    const auto saved = savedBeforeUninstall_.find(applicationName);
    if (saved != savedBeforeUninstall_.end()) {
        savedFiles = saved->second;
    } else if (!(runMode_ & kRunMakeBackups) || !makeBackup) {
        Log("Skipping creation of uninstall backup file for \"%s\"", applicationName);
    } else {
        savedFiles = SaveInstallation(ui, second, applicationName, logPath, copy);
    }
    // Saved and still installed: a failure from here on puts nothing back.
    savedBeforeUninstall_[applicationName] = savedFiles;
    if (!uninstall) {
        second.Cleanup();
        plat::markRunPhase();
        return 0;
    }
    // From here on it is uninstalled, and its save is what brings it back,
    // also to the next run should this one be ended part way.
    if (!savedFiles.empty() && !NameSetOfUninstall(uninstalledBackups_, savedFiles)) {
        second.Cleanup();
        throw InstallerError(
            "ERROR: The backup of \"%s\" could not be named in the installation lock's file; it "
            "was not uninstalled",
            applicationName);
    }
    // Without a save, it is named so that the run after a kill can say
    // that nothing brings it back.
    if (savedFiles.empty() &&
        plat::recordRunFile(plat::RunFileRole::unsavedEarlier, {EncodeLogField(applicationName)}) != 0) {
        second.Cleanup();
        throw InstallerError("ERROR: \"%s\" could not be named in the installation lock's file; it was not uninstalled",
                             applicationName);
    }
    savedBeforeUninstall_.erase(applicationName);
    NoteEarlierRunFiles(logPath, copy);

    // What the uninstall keeps by design (a folder or key holding what the
    // installation did not make) is no error of a run that installs over
    // it: its lines join the run's errors only with a change it could not
    // undo.
    ErrorList uninstallErrors;
    second.SetErrorList(&uninstallErrors);
    // Named with the copy it reads, what follows its entry can be finished
    // by the run after a kill; once it is done, nothing is left to finish.
    second.SetUninstallLogPath(copy);
    int result = second.Uninstall(ui, nullptr);
    second.Cleanup();
    second.SetErrorList(GetErrorList());
    earlierUndoneWhole_ = second.UninstallUndoneWhole();
    // Left for good, whatever else the run does: the user hears of them.
    for (const std::string& line : second.uninstallLinesLeft_) GetErrorList()->Add("WARNING: " + line);
    // Kept by design, they are the new installation's to take over.
    takenOverFolders_.insert(takenOverFolders_.end(), second.uninstallKeptFolders_.begin(),
                             second.uninstallKeptFolders_.end());
    takenOverKeys_.insert(takenOverKeys_.end(), second.uninstallKeptKeys_.begin(), second.uninstallKeptKeys_.end());
    // Without a save nothing brings it back should the run fail.
    if (savedFiles.empty()) unsavedUninstalls_.emplace_back(applicationName, earlierUndoneWhole_);
    if (const int error = plat::withdrawRunFiles({plat::RunFileRole::afterEntry})) {
        throw InstallerError(
            "ERROR: The installation lock's file could not be written after the uninstall of \"%s\": %s",
            applicationName, plat::errorText(error).c_str());
    }
    if (earlierUndoneWhole_) {
        for (int i = 0; i < uninstallErrors.GetCount(); ++i)
            Log("%s stays by design: %s", applicationName, uninstallErrors.At(i));
    } else {
        // Without a save nothing brings it back: what stays of it is all
        // there is.
        if (savedFiles.empty())
            GetErrorList()->Add(std::string("ERROR: ") + applicationName +
                                " was uninstalled in part and is not put back; what of it stays:");
        for (int i = 0; i < uninstallErrors.GetCount(); ++i) GetErrorList()->Add(uninstallErrors.At(i));
    }
    // A revert puts the installation's files back over what its uninstall
    // gave back to their owners, a user's files among them: nothing else.
    // Uninstalled all the same, it fails the run as one that cannot come
    // back whole.
    if (const plat::FailureMark mark; !savedFiles.empty() && ExpectStandingFiles(savedFiles.c_str()) != 0) {
        const std::string reason = mark.reasonSince();
        earlierNotReady_ = std::string("ERROR: The backup of \"") + applicationName +
                           "\" could not be made ready for a revert (" + savedFiles + ")" +
                           (reason.empty() ? ": it could not be read whole" : ": " + reason);
        Log("%s", earlierNotReady_.c_str());
        GetErrorList()->Add(earlierNotReady_);
        earlierUndoneWhole_ = false;
        result = -1;
    }
    return result;
}

void Wini::NoteEarlierRunFiles(const char* logPath, const char* logCopy) {
    std::string backupPath;
    if (const FilePointer log{OpenFileUtf8(logCopy, "rb")}) {
        // The description's path, then the backup file's.
        for (int line = 0; line < 2; ++line) ReadLogLine(log.get(), backupPath);
        TrimTrailingSpace(backupPath);
    }
    for (const std::string& path : {std::string(logPath), backupPath}) {
        plat::FileIdentity identity;
        if (!path.empty() && plat::current().files().getIdentity(path.c_str(), identity) == 0)
            earlierRunFiles_.push_back({path, identity.volume, identity.index});
    }
}

bool Wini::IsEarlierRunFile(const char* path) const {
    plat::FileIdentity identity;
    return plat::current().files().getIdentity(path, identity) == 0 &&
           std::any_of(earlierRunFiles_.begin(), earlierRunFiles_.end(), [&](const EarlierRunFile& file) {
               return KUtils::compareTextNoCase(file.path.c_str(), path) == 0 && file.volume == identity.volume &&
                      file.index == identity.index;
           });
}

std::string Wini::SaveInstallation(InstallerUI* ui, Wini& second, const char* applicationName, const char* logPath,
                                   const char* logCopy) {
    // Without its entry, action log and backup file, which its uninstall
    // may delete, the earlier installation that a revert gives its files
    // back could not be uninstalled again.
    std::unique_ptr<KeptEarlierInstallation, DeleteKeptEarlierInstallation> earlier(new KeptEarlierInstallation());
    const std::string notKept = earlier->Keep(*this, applicationName, logPath, logCopy);
    if (!notKept.empty()) {
        second.Cleanup();
        throw InstallerError("ERROR: Failed to keep what \"%s\" needs to come back: %s; it was not uninstalled",
                             applicationName, notKept.c_str());
    }
    char filesBackup[kPathSize];
    char dirsFile[kPathSize];
    if (MakeTempFileName(filesBackup, sizeof filesBackup) != 0)
        throw InstallerError("ERROR: Unable to obtain temporary file for files backup");
    if (MakeTempFileName(dirsFile, sizeof dirsFile) != 0) {
        DeleteFileUtf8(filesBackup);
        throw InstallerError("ERROR: Unable to obtain temporary file for dirs backup");
    }
    char fullName[kTextSize] = {};
    second.GetFullName(fullName, sizeof fullName);
    // Named as saved: a run ended before the uninstall begins leaves the
    // installation whole, and the set goes.
    if (!second.BackupInstalledFiles(ui, filesBackup, dirsFile, logCopy) ||
        plat::recordRunFile(plat::RunFileRole::savedSet, {fullName, filesBackup, dirsFile}) != 0) {
        // Uninstalled without its backup, it could not come back if the
        // installation failed.
        DeleteFileUtf8(filesBackup);
        DeleteFileUtf8(dirsFile);
        second.Cleanup();
        throw InstallerError("ERROR: Failed to create uninstall backup of files of \"%s\"; it was not uninstalled",
                             applicationName);
    }
    uninstalledBackups_.append(PTriple<CharString, CharString, CharString>(fullName, filesBackup, dirsFile));
    for (const auto& setAside : second.copiedBackupFiles_) copiedBackupFiles_.append(setAside);
    second.copiedBackupFiles_.clear();
    earlierInstallations_.push_back(std::move(earlier));
    return filesBackup;
}

void Wini::InitFromActionLog(InstallerUI* ui, PConsole* logConsole) {
    if (!uninstallLog_) throw InstallerError("ERROR: Uninstallation action file is NOT opened!");
    LogLine(logConsole, "Uninstall: Reading installation file name from action log");
    std::rewind(uninstallLog_);
    std::string descriptionPath;
    if (!ReadLogLine(uninstallLog_, descriptionPath)) {
        LogLine(logConsole, "Could not obtain installation file from action log");
        throw InstallerError("ERROR: Unable to obtain installation file from action log");
    }
    TrimTrailingSpace(descriptionPath);
    LogLine(logConsole, "Uninstall: Reading installation file");
    RefBuffer<> bytes;
    int length = 0;
    if (const plat::FailureMark mark; ReadWholeFile(descriptionPath.c_str(), &length, bytes) != 0 &&
                                      !StandInForGoneDescription(descriptionPath, bytes, length)) {
        const std::string reason = mark.reasonSince();
        throw InstallerError("ERROR: Unable to read installation file (%s)%s", descriptionPath.c_str(),
                             reason.empty() ? "" : (": " + reason).c_str());
    }
    if (!GoneDescription().empty())
        LogLine(logConsole, "WARNING: The installation description %s", GoneDescription().c_str());
    LogLine(logConsole, "Uninstall: Parsing installation file");
    PBufStream stream;
    if (stream.attach(bytes.data, length) != 0 || description_.loadStream(&stream) != 0)
        throw InstallerError("ERROR: Error parsing installation file");
    LogLine(logConsole, "Uninstall: Getting product description");
    if (ReadProductDesc() != 0) throw InstallerError("ERROR: Unable to get product description");
    LogLine(logConsole, "Uninstall: Getting file sets");
    ReadFileSets();
    LogLine(logConsole, "Uninstall: Initializing values from previous log");
    try {
        ReadLogVariables(uninstallLog_);
    } catch (const GenericError& error) {
        LogLine(logConsole, "%s", error.GetText());
        LogLine(logConsole, "Uninstall: Initializing default values");
        if (LoadDefaultValues(ui) != 0) throw InstallerError("ERROR: Unable to initialize default values");
    }
}

bool Wini::BackupInstalledFiles(InstallerUI* ui, const char* filesBackupPath, const char* dirsPath,
                                const char* actionLogPath) {
    const FilePointer actionLog(OpenFileUtf8(actionLogPath, "rt"));
    if (!actionLog) return false;
    BackupFile backup;
    if (backup.openForWrite(filesBackupPath) != 0) return false;
    if (ui) ui->SetStatusText("Creating backup of old files, in case the installation fails");

    FilePointer dirs(OpenFileUtf8(dirsPath, "wt"));
    if (!dirs) return false;
    // Shortcuts are saved with the files, so both count towards the progress.
    // The dirs file lists them too: a revert writes back no other file.
    int pathsTotal = 0;
    bool dirsWritten = true;
    std::string line;
    while (ReadLogLine(actionLog.get(), line)) {
        line = WithoutLineEnd(line);
        std::string entry;
        if (SavedFilePath(line, entry)) {
            ++pathsTotal;
            entry = kRecordedFileLine + entry;
        } else if (HasLogKeyword(line.c_str(), "DIR")) {
            entry = RecordedPath(line);
            // A directory with a TAB is no DIR record's, nor read as a file.
            if (entry.find('\t') != std::string::npos) continue;
        } else {
            continue;
        }
        dirsWritten &= std::fputs((entry + "\n").c_str(), dirs.get()) >= 0;
    }
    // A cut list would leave the revert without some of the directories.
    if (std::fclose(dirs.release()) != 0 || !dirsWritten) return false;
    std::rewind(actionLog.get());
    if (ui) ui->BeginProgressPhase();

    bool failed = false;
    // Each folder is walked to once for all its files.
    HeldFolders folders;
    for (int saved = 0; !failed && ReadLogLine(actionLog.get(), line);) {
        std::string savedPath;
        if (!SavedFilePath(WithoutLineEnd(line), savedPath)) {
            if (ui) ui->KeepAlive();
            continue;
        }
        const char* path = savedPath.c_str();
        ++saved;
        std::string text;
        // Opened once, without waiting: a pipe in its place is refused,
        // never waited on; read once, for its bytes and their checksum.
        std::unique_ptr<plat::File> source;
        const int opened = folders.openFile(path, source);
        if (opened != plat::kErrorSuccess && KUtils::isMissing(path)) {
            // Nothing to save: a failed uninstall, or the user, took it away.
            text = std::string("Missing ") + path;
        } else if (opened != plat::kErrorSuccess) {
            text = std::string("FAILED to back up ") + path + ": " + plat::errorText(opened);
            GetErrorList()->Add(text.c_str());
            failed = true;
        } else {
            bool isBackupFile = false;
            const KUtils::ErrorChain added =
                backup.addOpenFile(path, static_cast<int>(std::strlen(path)) + 1, *source, isBackupFile);
            source.reset();
            std::string failure;
            if (added.isSet()) {
                failure = added.getText().c_str();
            } else if (isBackupFile) {
                char aside[kPathSize];
                if (MakeTempFileName(aside, sizeof aside) != 0) {
                    Log("ERROR: Obtaining temp filename for copying a backup file! (%s)", path);
                } else if (CopyFileData(path, aside)) {
                    copiedBackupFiles_.append(PPair<CharString, CharString>(path, aside));
                } else {
                    DeleteFileUtf8(aside);
                    failure = "Error copying the backup file aside";
                }
            }
            if (failure.empty()) {
                text = std::string("Back up ") + path;
            } else {
                text = std::string("FAILED to back up ") + path + ": " + failure;
                GetErrorList()->Add(text.c_str());
                failed = true;
            }
        }
        if (ui) {
            ui->AddDetailLine(text.c_str(), saved % InstallerUI::kDetailFlushInterval == 0);
            ui->SetProgress(static_cast<int>(std::ceil(static_cast<float>(saved) * 100.0f / pathsTotal)));
            ui->KeepAlive();
        }
        if (failed) {
            GetErrorList()->Add("Error in backup: stopping proccess");
            if (ui) ui->AddDetailLine("Error in backup: stopping proccess", 1);
        }
    }
    if (ui) ui->AddDetailLine(nullptr, 1);
    // Without its end record the backup could not be restored whole.
    const bool closed = backup.close() == 0;
    return !failed && closed;
}
