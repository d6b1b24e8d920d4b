/*
 * Rolls back a failed or abandoned run in two stages: it uninstalls what the run's log records,
 * then puts back the installations that were removed beforehand. The second stage runs whatever
 * the first returned, and can also be called alone. Results are 0 for success, and a failure in
 * either stage shows in the combined value.
 */
#include <cstdio>
#include <string>

#include "engine/file_operations.h"
#include "engine/text_operations.h"
#include "operations/backup_file.h"
#include "operations/windows/wini.h"
#include "utility/files.h"

namespace {

// A null or empty path counts as no file, just as a missing one does.
bool NamesFile(const char* path) { return path && *path && KUtils::fileExists(path); }

}  // namespace

int Wini::RevertInstallation(InstallerUI* ui) {
    Log("Reverting installation!");
    char backupPath[kPathSize] = {};
    char logPath[kPathSize] = {};
    GetInstallBackupFile(backupPath, sizeof backupPath);
    GetInstallLogFile(logPath, sizeof logPath);
    // A log or backup that the install run could not put in place is still
    // at its temporary name, which then holds the run's records; the final
    // path may hold an earlier installation's log.
    const char* source = NamesFile(tempLogPath_.c_str()) ? tempLogPath_.c_str() : logPath;
    // Chosen apart from the log, so a temporary log may be paired with the final backup path.
    if (NamesFile(tempBackupPath_.c_str())) KUtils::copyText(backupPath, tempBackupPath_.c_str(), sizeof backupPath);

    // Stays 1 unless Uninstall runs, so a missing log or a failed copy counts as failure.
    int result = 1;
    if (!uninstallLog_ && NamesFile(source)) {
        char copy[kPathSize];
        if (MakeTempFileName(copy, sizeof copy) != 0) {
            Log("ERROR: Unable to copy the installation log file for temporary use (%s)!", source);
        } else {
            if (!CopyFileData(source, copy)) {
                Log("ERROR: Unable to copy the installation log file for temporary use (%s)!", source);
            } else if ((uninstallLog_ = OpenFileUtf8(copy, "rb")) != nullptr) {
                Log("Uninstalling current installation (Revert)");
                result = Uninstall(ui, backupPath);
                std::fclose(uninstallLog_);
                // Cleared because a later call skips the uninstall while this is set.
                uninstallLog_ = nullptr;
            }
            DeleteFileUtf8(copy);
        }
    }
    // The bitwise or calls RevertUninstallation even when result is already 1; a logical or would
    // skip it.
    return result | RevertUninstallation(ui);
}

int Wini::RevertUninstallation(InstallerUI* ui) {
    Log("Reverting uninstallation");
    if ((!previousInstallationFound_ && legacyInstallationsFound_ <= 0) || uninstalledBackups_.getCount() == 0)
        return 0;
    Log("Unpacking backup of previous installation and legacy applications");
    int result = 0;
    for (const auto& backupSet : uninstalledBackups_)
        if (!UnpackBackups(ui, backupSet)) result = 1;
    // Each pair holds the original path first and its copy second, so this copies back to the
    // original.
    for (const auto& setAside : copiedBackupFiles_) CopyFileData(setAside.second.c_str(), setAside.first.c_str());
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
    // The restore makes files but no directories.
    std::string directory;
    while (ReadLogLine(dirs, directory)) {
        TrimTrailingSpace(directory);
        if (!directory.empty()) EnsureDirectories(directory.c_str());
    }
    std::fclose(dirs);
    BackupFile backup;
    // Restoring is tried only once the backup has opened.
    const bool restored = backup.openForRead(filesBackup) == 0 && backup.restore(GetLog(), ui) == 0;
    if (!restored) Log("ERROR: Unpacking backup file (%s)!", filesBackup);
    backup.close();
    return restored;
}
