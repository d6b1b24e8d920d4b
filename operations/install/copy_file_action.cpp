#include <memory>
#include <string>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "operations/undo/backup_file.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/error_chain.h"

namespace {

// What stands at a copy's destination.
enum class Destination { missing, file, unusable };

// Looks at the destination without passing a symbolic link: a plain file
// that can be read, nothing, or something no copy may replace, with the
// reason.
Destination LookAt(const std::string& path, std::string& reason) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = plat::current().files().openFolderOf(path.c_str(), folder, name)) {
        reason = error == plat::kErrorStoppedOnSymlink ? "a folder on its way is a symbolic link"
                                                       : "its folder cannot be opened: " + plat::errorText(error);
        return Destination::unusable;
    }
    plat::FileInfo info;
    const int described = folder->describe(name.c_str(), info);
    if (described == plat::kErrorFileNotFound) return Destination::missing;
    if (described != plat::kErrorSuccess) {
        reason = "its place cannot be looked at: " + plat::errorText(described);
        return Destination::unusable;
    }
    if ((info.attributes & plat::kAttributeReparsePoint) != 0) {
        reason = "a symbolic link stands in its place";
        return Destination::unusable;
    }
    if ((info.attributes & plat::kAttributeDirectory) != 0) {
        reason = "a folder stands in its place";
        return Destination::unusable;
    }
    // Opened without blocking: a pipe in its place could hold the run up.
    std::unique_ptr<plat::File> file;
    if (const int error = folder->openFile(name.c_str(), file)) {
        reason = error == plat::kErrorBadFileType ? "what stands in its place is no plain file"
                                                  : "the file in its place cannot be read: " + plat::errorText(error);
        return Destination::unusable;
    }
    return Destination::file;
}

// Why the source cannot be copied, or empty: a copy that could not even
// start must not be recorded as made. Opened without waiting, so that a pipe
// or a device as the source is refused, never waited on.
std::string UnreadableSourceReason(const std::string& source) {
    std::unique_ptr<plat::File> file;
    const int error = plat::current().files().openPlainFile(source.c_str(), plat::kAccessRead, file);
    return error == plat::kErrorSuccess ? "" : "its source cannot be read: " + plat::errorText(error);
}

// Puts a copy of source in place of the file at destination. A file of one
// name is replaced whole, by a copy made beside it and renamed over it: a run
// ended part way leaves it as it was or as the copy, never cut short. One of
// more names is copied into where it stands, so that every name has the
// copy; one cut short there is the revert's to give back from the saved
// bytes. 0, or the Win32 error.
int ReplaceWithCopy(const std::string& source, const std::string& destination, bool manyNames) {
    plat::Files& files = plat::current().files();
    if (manyNames) return files.copyFile(source.c_str(), destination.c_str());
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    std::unique_ptr<plat::File> beside;
    std::string besideName;
    if (const int error = files.openFolderOf(destination.c_str(), folder, name)) return error;
    if (const int error = folder->createBeside(name.c_str(), beside, besideName)) return error;
    int error = beside->close();
    const std::string besidePath = destination.substr(0, destination.size() - name.size()) + besideName;
    if (error == plat::kErrorSuccess) error = files.copyFile(source.c_str(), besidePath.c_str());
    if (error == plat::kErrorSuccess) error = folder->renameOver(besideName.c_str(), name.c_str());
    if (error != plat::kErrorSuccess) static_cast<void>(folder->deleteFile(besideName.c_str()));
    return error;
}

}  // namespace

std::string Wini::CopyFileAsChange(InstallerUI* ui, const std::string& source, const std::string& destination) {
    // After the run put its log in place, a new file is recorded there, so
    // that the uninstall removes it too, and a copy that fails fails the run.
    const bool afterRun = !actionLog_.isOpen() && logPlaced_ && !uninstallLog_ && !failed_.install;
    const std::string reason = CopyAsChange(ui, source, destination, afterRun);
    if (!reason.empty() && afterRun) FailInstalledRun(ui, "ERROR: A file copy of the installation failed");
    return reason;
}

std::string Wini::CopyAsChange(InstallerUI* ui, const std::string& source, const std::string& destination,
                               bool afterRun) {
    if (BreaksLogRecord(destination)) return "its destination holds a tab or a line break";
    std::string reason;
    const Destination found = LookAt(destination, reason);
    if (found == Destination::unusable) return reason;
    reason = UnreadableSourceReason(source);
    if (!reason.empty()) return reason;
    const bool inRun = actionLog_.isOpen() && runBackup_;
    // The copy reaches the disk once it is made: its records go first.
    const ForcedRecords forced(actionLog_);
    if (found == Destination::file) {
        if (!inRun) return "a file is there, and no install run is open to save it";
        return CopyOverFileInRun(ui, source, destination);
    }
    if (afterRun) {
        char logPath[kPathSize] = {};
        if (GetInstallLogFile(logPath, sizeof logPath) != 0 || !logPath[0] || actionLog_.open(logPath, 1) != 0)
            return "the action log could not be opened to record it";
    }
    const bool recorded = inRun || afterRun;
    const PFileConsole::RecordMark mark = actionLog_.markRecords();
    if (recorded && !WriteLogRecord(actionLog_, GetLog(), {"FILE", "CREATE", destination}))
        reason = "the action log could not record it";
    if (reason.empty()) reason = CopyToNewFile(source, destination);
    // A copy not made leaves nothing to undo.
    if (!reason.empty() && recorded && !actionLog_.withdrawRecords(mark))
        Log("ERROR: The record of a copy to %s that was not made stays in the action log", destination.c_str());
    if (afterRun && !CloseAppendedLog() && reason.empty()) reason = "the action log could not be closed";
    return reason;
}

bool Wini::CloseAppendedLog() {
    const plat::FailureMark mark;
    const int error = actionLog_.close();
    if (error == 0) return true;
    std::string reason = mark.reasonSince();
    if (reason.empty()) reason = plat::errorText(error);
    const std::string message = "ERROR: The records appended to the action log could not be closed: " + reason;
    Log("%s", message.c_str());
    errorList_->Add(message.c_str());
    return false;
}

std::string Wini::CopyToNewFile(const std::string& source, const std::string& destination) {
    // Copied aside first and moved into place, which never replaces a file
    // that came there meanwhile.
    char aside[kPathSize] = {};
    if (MakeTempFileName(aside, sizeof aside) != 0) return "no temporary file could be made for it";
    plat::Files& files = plat::current().files();
    int error = files.copyFile(source.c_str(), aside);
    if (error == plat::kErrorSuccess) error = files.moveFile(aside, destination.c_str());
    if (error == plat::kErrorSuccess) return "";
    files.deleteFile(aside);
    if (error == plat::kErrorAlreadyExists) return "a file came to its place while it was copied";
    return plat::errorText(error);
}

std::string Wini::CopyOverFileInRun(InstallerUI* ui, const std::string& source, const std::string& destination) {
    char backupPath[kPathSize] = {};
    // Bytes saved to a backup file that is never put in place would not last.
    if (GetInstallBackupFile(backupPath, sizeof backupPath) != 0 || !backupPath[0])
        return "a file is there, and no backup file could keep it";
    // The checksum of what will be there, which the uninstall finds before it
    // puts the saved file back.
    const int64_t beforeSave = runBackup_->markRecords();
    const KUtils::ErrorChain saved = runBackup_->addFile(destination.c_str(), static_cast<int>(destination.size()) + 1,
                                                         FileChecksum(source.c_str()), true);
    if (saved.isSet()) return std::string("the file there could not be backed up: ") + saved.getText().c_str();
    if (ui) ui->AddDetailLine(("Back up " + destination).c_str(), 0);
    const PFileConsole::RecordMark mark = actionLog_.markRecords();
    // Its time goes back with its bytes, as a payload file's does.
    plat::FileInfo info;
    const bool described = plat::current().files().getInfo(destination.c_str(), info) == plat::kErrorSuccess;
    const bool timeKnown = described && info.modifiedTime >= 0;
    const std::string modified = FormatFileTime({info.modifiedTime, info.modifiedNanoseconds});
    const auto withdraw = [&] {
        // The restore refuses a saved file that the action log does not record.
        if (!actionLog_.withdrawRecords(mark))
            Log("ERROR: The record of a copy to %s that was not made stays in the action log", destination.c_str());
        if (!runBackup_->withdrawRecords(beforeSave))
            Log("ERROR: The saved copy of %s stays in the backup file", destination.c_str());
    };
    if ((timeKnown && !WriteLogRecord(actionLog_, GetLog(), {kFileTimeKeyword, destination, modified})) ||
        !WriteLogRecord(actionLog_, GetLog(), {"FILE", "OVER", destination})) {
        withdraw();
        return "the action log could not record it";
    }
    // The saved bytes reach the disk before the copy replaces them: else a
    // power loss could keep the copy and lose what gives the file back.
    if (const plat::FailureMark forceMark; runBackup_->flush() != 0) {
        withdraw();
        const std::string reason = forceMark.reasonSince();
        return "the backup file could not be forced to the disk" + (reason.empty() ? "" : ": " + reason);
    }
    if (const int error = ReplaceWithCopy(source, destination, described && info.links > 1))
        return plat::errorText(error);
    return "";
}
