#include "operations/undo/uninstall_run.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "operations/install/file_modification.h"
#include "platform/platform.h"
#include "utility/files.h"

namespace {

// Why an overwritten file that the restore left keeps another's bytes.
constexpr const char* kOtherBytesNotPutBack =
    "other bytes stand there; its bytes from before the installation are not put back";

}  // namespace

namespace undo {

std::string NotRestoredReason(BackupState state, const std::string& unopened) {
    switch (state) {
        case BackupState::Complete:
            return "the backup file holds no copy of it";
        case BackupState::Unopened:
            return "no backup file could be read" + (unopened.empty() ? "" : ": " + unopened);
        case BackupState::Damaged:
            return "the backup file is damaged";
        case BackupState::Untrusted:
            return "the backup file can be changed by other users";
        case BackupState::Gone:
            break;
    }
    return "";
}

void UninstallRun::RestoreBackup(const char* backupPath, const RestorablePaths& overwritten,
                                 const SavedFileTimes& times) {
    bool onlyOwner = true;
    // A file that cannot be looked at is found missing when it is opened.
    if (*backupPath && plat::current().files().onlyOwnerMayChange(backupPath, onlyOwner) == 0 && !onlyOwner) {
        backup_ = BackupState::Untrusted;
        LogLine(log_, "ERROR: The backup file %s can be changed by other users; it is not used.", backupPath);
        if (errorList_)
            errorList_->Add(
                ("FAILED to restore " + std::string(backupPath) + ": the backup file can be changed by other users")
                    .c_str());
        failed_ = true;
        return;
    }
    BackupFile backup;
    const plat::FailureMark mark;
    if (backup.openForRead(backupPath) != 0) {
        backupUnopened_ = mark.reasonSince();
        plat::FileIdentity identity;
        if (IsGoneFromPresentDrive(backupPath, plat::current().files().getIdentity(backupPath, identity)))
            backup_ = BackupState::Gone;
        return;
    }
    if (options_.deadRun) {
        // Every record of a run ended part way was written before its change:
        // a file it names holds the saved bytes, or the run's, whole or cut.
        backup.restoreOverOtherBytes(BackupFile::OtherBytes::writtenOverWhereCutShort);
    } else {
        // Other bytes over the installation's are another product's, which
        // saved these to give them back, or the user's: they stay by design,
        // and the earlier bytes, which go with the backup file, are named as
        // not put back.
        backup.giveReasonForOtherBytes(kOtherBytesNotPutBack);
    }
    RestoreReport report;
    const int restored = backup.restore(overwritten, log_, ui_, &report, &times);
    backup_ =
        restored == 0 || (restored == 1 && options_.unendedBackups) ? BackupState::Complete : BackupState::Damaged;
    backup.close();
    for (const RestoreReport::Entry& entry : report.entries) {
        if (entry.mark == RestoreMark::Refused) {
            // A run ended between saving a file and recording its change
            // never changed it.
            if (options_.deadRun) continue;
            Fail("FAILED to restore " + entry.path + ": the action log records no overwritten file of that name");
            continue;
        }
        handled_.insert(entry.path);
        if (entry.mark == RestoreMark::Failed)
            Fail("FAILED to restore " + entry.path + (entry.reason.empty() ? "" : ": " + entry.reason));
        // Changed since the run ended: it stays, named.
        if (entry.mark == RestoreMark::Left && options_.deadRun)
            Fail("FAILED to restore " + entry.path + ": other bytes than the installation wrote stand there");
        if (entry.mark == RestoreMark::Left && !entry.reason.empty()) NameLeft(entry.path, entry.reason);
    }
    // A run ended part way had not written its backup file's end.
    if (backup_ == BackupState::Complete || options_.deadRun) return;
    const std::string message = "FAILED to restore " + std::string(backupPath) + ": the backup file is damaged";
    LogLine(log_, "ERROR: %s", message.c_str());
    if (errorList_) errorList_->Add(message.c_str());
    failed_ = true;
}

void UninstallRun::RestoreSavedFiles() {
    if (options_.savedFiles.empty()) return;
    SavedFileTimes times;
    const RestorablePaths created = RecordedFiles("CREATE", &times);
    BackupFile saved;
    RestoreReport report;
    const bool opened = saved.openForRead(options_.savedFiles.c_str()) == 0;
    // A run ended part way may have left a file cut short, or not yet written.
    if (opened && options_.deadRun) saved.restoreOverOtherBytes(BackupFile::OtherBytes::writtenOverWhereCutShort);
    const int restored = opened ? saved.restore(created, log_, ui_, &report, &times) : -1;
    const bool whole = restored == 0 || (restored == 1 && options_.unendedBackups);
    saved.close();
    for (const RestoreReport::Entry& entry : report.entries) {
        const std::string failure = "FAILED to restore " + entry.path + ": ";
        switch (entry.mark) {
            case RestoreMark::Restored:
                savedHandled_.insert(entry.path);
                break;
            // What stands there is not what the run wrote: it is no one's to
            // delete, and the saved bytes stay with the saved files.
            case RestoreMark::Left:
                savedHandled_.insert(entry.path);
                Fail(failure +
                     (entry.reason.empty() ? "other bytes than the installation wrote stand there" : entry.reason));
                break;
            case RestoreMark::Failed:
                savedHandled_.insert(entry.path);
                Fail(failure + (entry.reason.empty() ? "it could not be written" : entry.reason));
                break;
            case RestoreMark::Refused:
                if (!options_.deadRun) Fail(failure + "the action log records no such file");
                break;
        }
    }
    // A file whose earlier bytes the run saved (its time recorded with
    // them) is never deleted in their place: without them it stays, named.
    for (const auto& [path, time] : times) {
        if (created.count(path) == 0 || !savedHandled_.insert(path).second) continue;
        Fail("FAILED to restore " + path + ": its saved bytes could not be read");
    }
    if (whole || options_.deadRun) return;
    Fail("FAILED to restore the files kept in " + options_.savedFiles + ": the file is damaged");
}

void UninstallRun::PutBackKeptNames() {
    if (!options_.revertsRun) return;
    for (const RecordLine& record : records_) {
        LogRecordKind kind = LogRecordKind::None;
        std::vector<std::string_view> fields;
        if (!record.whole || ReadLogRecord(record.text, kind, &fields) != LogRecordReading::record ||
            kind != LogRecordKind::NameKept)
            continue;
        const std::string path(fields[1]);
        if (const char* refusal = RecordPathRefusal(path.c_str())) {
            LeaveRecord(record.text, (std::string("it names ") + refusal).c_str());
            continue;
        }
        PutBackKeptName(path, std::string(fields[2]));
    }
}

void UninstallRun::PutBackKeptName(const std::string& path, const std::string& keptName) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    int error = plat::current().files().openFolderOf(path.c_str(), folder, name);
    // With its folder gone, the file and its kept name went with it.
    if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return;
    plat::FileInfo kept;
    if (error == plat::kErrorSuccess) error = folder->describe(keptName.c_str(), kept);
    if (error == plat::kErrorFileNotFound) {
        // The run ended before it made the name, and so before it wrote the
        // file, which is the user's while it has more names; or after its
        // end deleted the name, and the run's own file there goes.
        plat::FileInfo standing;
        if (folder->describe(name.c_str(), standing) == plat::kErrorSuccess && standing.links > 1 &&
            !(standing.attributes & plat::kAttributeReparsePoint)) {
            savedHandled_.insert(path);
            Detail("Unchanged " + path);
        }
        return;
    }
    // Whatever happens, the file at path is not the run's to delete.
    savedHandled_.insert(path);
    if (error == plat::kErrorSuccess && (kept.attributes & plat::kAttributeReparsePoint))
        error = plat::kErrorStoppedOnSymlink;
    if (error == plat::kErrorSuccess) error = folder->renameOver(keptName.c_str(), name.c_str());
    // A run ended before its rename left both names on the one file, which
    // a rename leaves as they are.
    if (error == plat::kErrorSuccess && folder->describe(keptName.c_str(), kept) == plat::kErrorSuccess)
        error = folder->deleteFile(keptName.c_str());
    if (error == plat::kErrorSuccess) return Detail("Restore " + path);
    const std::string keptPath = path.substr(0, path.size() - name.size()) + keptName;
    Fail("FAILED to restore " + path + ": " + plat::errorText(error) + "; its earlier file is kept at " + keptPath);
}

void UninstallRun::UndoModifications() {
    int lines = 0;
    for (const RecordLine& record : records_) {
        // The undo cuts its fields apart in place: the record stays whole
        // for the pass that names it.
        std::string line = record.text;
        // The pass over the records names a line that is not acted on.
        LogRecordKind kind = LogRecordKind::None;
        if (record.whole && ReadLogRecord(line, kind) == LogRecordReading::record &&
            SplitLogFields(line)[0] == kModificationKeyword) {
            const std::vector<std::string_view> fields = SplitLogFields(record.text);
            if (fields.size() == 4 && DescriptionGoneAfterUndo(std::string(fields[3]))) {
                Detail("Missing " + std::string(fields[3]));
            } else {
                char* text = line.data();
                SkipTabField(text);
                const size_t left = linesLeft_.size();
                if (!UndoTextFileModification(engine_, text, ui_, errorList_, &linesLeft_)) {
                    failed_ = true;
                    if (fields.size() == 4) failedModificationFiles_.emplace_back(fields[3]);
                }
                // As a folder holding what the installation did not make:
                // no run again could take them, and the entry goes.
                for (size_t i = left; i < linesLeft_.size(); ++i)
                    if (errorList_) errorList_->Add(linesLeft_[i].c_str());
            }
        }
        if (lines++ % InstallerUI::kDetailFlushInterval == 0 && ui_) ui_->AddDetailLine(nullptr, 1);
        ++total_;
    }
}

bool UninstallRun::DescriptionGoneAfterUndo(const std::string& path) {
    return (options_.entryLast || options_.deadRun) && KUtils::isMissing(path.c_str()) &&
           RecordedFiles("CREATE").count(path) != 0 && (options_.deadRun || EntryGone());
}

}  // namespace undo
