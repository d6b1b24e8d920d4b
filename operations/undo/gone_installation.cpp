/*
 * Handles installations whose action log is gone, so that their changes can no longer be undone
 * from it. ForgetGoneInstallation removes the uninstall entry when the run is an uninstall, and
 * otherwise saves it so that a failed run can put it back; ForgetGoneEntry looks at the log afresh
 * before it removes the entry. A backup file left without its log is recognised by
 * IsOrphanedBackupFile and renamed within its folder by way of MoveAsideOrphanedBackupFile.
 */
#include "operations/undo/gone_installation.h"

#include <memory>
#include <string>

#include "engine/errors.h"
#include "engine/installer_ui.h"
#include "operations/undo/backup_file.h"
#include "operations/undo/earlier_installation.h"
#include "operations/windows/uninstall_entry.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/text.h"

namespace {

// Tries for a free name before the backup file is left where it stands.
constexpr int kKeptNameTries = 100;

// The name the backup file is kept under: its dots made underscores, so
// that a wildcard of the installation's own files ("install.*", "*.bak")
// matches it no more, then ".kept", numbered from the second try.
std::string KeptName(const std::string& name, int attempt) {
    // For "install.bak", attempt 0 gives "install_bak.kept" and attempt 1 gives
    // "install_bak-2.kept".
    std::string kept = name;
    for (char& c : kept)
        if (c == '.') c = '_';
    if (attempt > 0) kept += "-" + std::to_string(attempt + 1);
    return kept + ".kept";
}

}  // namespace

std::string GoneActionLogLine(const char* name, const char* logPath, int error) {
    return std::string(name) + " cannot be uninstalled: its action log " + logPath +
           " is gone: " + plat::errorText(error) + "; what it changed outside its folder stays";
}

MovedAsideBackupFile KeepOrphanedBackupFile(const char* backupPath, const char* name) {
    MovedAsideBackupFile kept;
    plat::Files& files = plat::current().files();
    plat::FileInfo info;
    const int looked = files.getInfo(backupPath, info);
    // Nothing to keep gives an empty line and no failure. Any other error goes on to the move,
    // whose own error is then reported.
    if (looked == plat::kErrorFileNotFound || looked == plat::kErrorPathNotFound) return kept;
    const std::string path = backupPath;
    // Without a separator, find_last_of gives npos and adding 1 wraps to 0, so the folder part is
    // empty and the whole path is the name.
    const size_t cut = path.find_last_of("\\/") + 1;
    // Starts as "already exists" so that the loop is entered. Only that error leads to the next
    // name; another one ends the loop at once, and after the last taken name it is what gets
    // reported.
    int moved = plat::kErrorAlreadyExists;
    for (int attempt = 0; moved == plat::kErrorAlreadyExists && attempt < kKeptNameTries; ++attempt) {
        const std::string aside = path.substr(0, cut) + KeptName(path.substr(cut), attempt);
        // Never over what stands at that name.
        moved = files.moveFile(backupPath, aside.c_str());
        if (moved == plat::kErrorSuccess) {
            kept.line = "Kept " + aside + ": it holds bytes from before the installation of " + name +
                        " that no action log can put back";
            return kept;
        }
    }
    kept.failed = true;
    kept.line = std::string(backupPath) + ", which holds bytes from before the installation of " + name +
                " that no action log can put back, cannot be moved aside: " + plat::errorText(moved);
    return kept;
}

int Wini::ForgetGoneInstallation(InstallerUI* ui, const char* applicationName, const char* logPath, int error,
                                 bool uninstall) {
    // Nothing of it can be saved but its entry, which a failed run puts back
    // as any earlier installation's.
    if (!uninstall) {
        // Owned from the start, so that the throw below destroys it instead of leaking it. It
        // joins earlierInstallations_ only once its entry is saved.
        std::unique_ptr<KeptEarlierInstallation, DeleteKeptEarlierInstallation> earlier(new KeptEarlierInstallation());
        const std::string notKept = earlier->KeepEntryOnly(*this, applicationName);
        if (!notKept.empty())
            throw InstallerError("ERROR: Failed to keep what \"%s\" needs to come back: %s; it was not uninstalled",
                                 applicationName, notKept.c_str());
        earlierInstallations_.push_back(std::move(earlier));
        return 0;
    }
    const std::string gone = GoneActionLogLine(applicationName, logPath, error);
    Log("WARNING: %s", gone.c_str());
    if (ui) ui->AddWarningLine(gone.c_str());
    // Its entry would have every later run uninstall from a log that is not
    // there.
    if (!UnregisterApplication(applicationName))
        throw InstallerError("ERROR: The uninstall entry %s, whose action log is gone, could not be removed",
                             UninstallEntryKey(applicationName).c_str());
    earlierUndoneWhole_ = true;
    return 0;
}

// Each way out returns text for the user. The entry is removed only if the log is still gone at
// this moment, not on the word of an earlier look.
std::string Wini::ForgetGoneEntry(const char* name) {
    char registeredLog[kPathSize] = {};
    const int found = GetUninstallLogPath(name, registeredLog, sizeof registeredLog);
    // A negative result is a failed read and 0 is no entry; past both tests registeredLog holds
    // the path.
    if (found < 0)
        return std::string("The uninstall was not made: the uninstall entry ") + UninstallEntryKey(name) +
               " cannot be read.";
    if (found == 0) return std::string("Nothing was uninstalled: ") + name + " has no uninstall entry.";
    plat::FileIdentity identity;
    const int looked = plat::current().files().getIdentity(registeredLog, identity);
    // With the log back, an ordinary uninstall can work again and needs the entry, so it stays.
    if (looked == plat::kErrorSuccess)
        return std::string("The uninstall was not made: the action log ") + registeredLog + " of " + name +
               " is there again. Run its uninstall again.";
    // An error that does not show the log to be gone may pass, so the entry is kept here too.
    if (!IsGoneFromPresentDrive(registeredLog, looked))
        return std::string("The action log ") + registeredLog + " cannot be opened: " + plat::errorText(looked) + ".";
    std::string text = GoneActionLogLine(name, registeredLog, looked);
    Log("WARNING: %s", text.c_str());
    // A failed removal is added as a second line, so the text still says that the log is gone.
    if (!UnregisterApplication(name))
        text += "\nFAILED to delete the uninstall entry " + UninstallEntryKey(name) + "; it stays";
    return text;
}

// The path must name the backup file this installation would use, whatever its case, and it must
// exist and not be an earlier run's file. The content is checked last, only once the log is known
// to be gone.
bool Wini::IsOrphanedBackupFile(const char* path) {
    char logPath[kPathSize] = {};
    char backupPath[kPathSize] = {};
    if (GetInstallLogFile(logPath, sizeof logPath) != 0 || !logPath[0] ||
        GetInstallBackupFile(backupPath, sizeof backupPath) != 0 || !backupPath[0] ||
        KUtils::compareTextNoCase(path, backupPath) != 0 || KUtils::isMissing(path) || IsEarlierRunFile(path))
        return false;
    // Only the error of the lookup matters; the identity itself is not used.
    plat::FileIdentity identity;
    return IsGoneFromPresentDrive(logPath, plat::current().files().getIdentity(logPath, identity)) &&
           IsBackupFile(path);
}

// An empty text lets the installation go on, and an "ERROR:" text says why nothing was installed.
// The file counts as orphaned only while no log stands at the install log's path, so this has to
// run before a new log is made there.
std::string Wini::MoveAsideOrphanedBackupFile(InstallerUI* ui) {
    char backupPath[kPathSize] = {};
    if (GetInstallBackupFile(backupPath, sizeof backupPath) != 0 || !IsOrphanedBackupFile(backupPath)) return "";
    char fullName[kTextSize] = {};
    GetFullName(fullName, sizeof fullName);
    const MovedAsideBackupFile kept = KeepOrphanedBackupFile(backupPath, fullName);
    if (kept.failed) return "ERROR: Nothing was installed, as " + kept.line;
    Log("%s", kept.line.c_str());
    if (ui) ui->AddWarningLine(kept.line.c_str());
    return "";
}
