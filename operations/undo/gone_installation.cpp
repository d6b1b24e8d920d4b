#include "operations/undo/gone_installation.h"

#include <string>

#include "engine/errors.h"
#include "engine/installer_ui.h"
#include "operations/windows/uninstall_entry.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "utility/text.h"

namespace {

// Tries for a free name before the backup file is left where it stands.
constexpr int kKeptNameTries = 100;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\" of a path from a drive's root; empty for any other path.
std::string DriveRootOf(const std::string& path) {
    if (path.size() < 3 || path[1] != ':' || !IsSeparator(path[2])) return "";
    return path.substr(0, 3);
}

// The name the backup file is kept under: its dots made underscores, so
// that a wildcard of the installation's own files ("install.*", "*.bak")
// matches it no more, then ".kept", numbered from the second try.
std::string KeptName(const std::string& name, int attempt) {
    std::string kept = name;
    for (char& c : kept)
        if (c == '.') c = '_';
    if (attempt > 0) kept += "-" + std::to_string(attempt + 1);
    return kept + ".kept";
}

}  // namespace

bool IsGoneFromPresentDrive(const char* path, int error) {
    if (!path || (error != plat::kErrorFileNotFound && error != plat::kErrorPathNotFound)) return false;
    const std::string root = DriveRootOf(path);
    plat::FileIdentity identity;
    return !root.empty() && plat::current().files().getIdentity(root.c_str(), identity) == plat::kErrorSuccess;
}

std::string GoneActionLogLine(const char* name, const char* logPath, int error) {
    return std::string(name) + " cannot be uninstalled: its action log " + logPath +
           " is gone: " + plat::errorText(error) + "; what it changed outside its folder stays";
}

MovedAsideBackupFile KeepOrphanedBackupFile(const char* backupPath, const char* name) {
    MovedAsideBackupFile kept;
    plat::Files& files = plat::current().files();
    plat::FileInfo info;
    const int looked = files.getInfo(backupPath, info);
    if (looked == plat::kErrorFileNotFound || looked == plat::kErrorPathNotFound) return kept;
    const std::string path = backupPath;
    const size_t cut = path.find_last_of("\\/") + 1;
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
    kept.line = std::string("FAILED to move aside ") + backupPath +
                ", which holds bytes from before the installation of " + name +
                " that no action log can put back: " + plat::errorText(moved);
    return kept;
}

int Wini::ForgetGoneInstallation(InstallerUI* ui, const char* applicationName, const char* logPath, int error,
                                 bool uninstall) {
    // Nothing of it can be saved; its uninstall below names the loss.
    if (!uninstall) return 0;
    const std::string gone = GoneActionLogLine(applicationName, logPath, error);
    Log("WARNING: %s", gone.c_str());
    if (ui) ui->AddDetailLine(gone.c_str(), 1);
    // Only this product's backup place is known: the description it is
    // installed anew from names it.
    char fullName[kTextSize] = {};
    char backupPath[kPathSize] = {};
    if (GetFullName(fullName, sizeof fullName) == 0 && KUtils::compareTextNoCase(fullName, applicationName) == 0 &&
        GetInstallBackupFile(backupPath, sizeof backupPath) == 0 && backupPath[0]) {
        const MovedAsideBackupFile kept = KeepOrphanedBackupFile(backupPath, applicationName);
        if (kept.failed) throw InstallerError("ERROR: %s", kept.line.c_str());
        if (!kept.line.empty()) {
            Log("%s", kept.line.c_str());
            if (ui) ui->AddDetailLine(kept.line.c_str(), 1);
        }
    }
    // Its entry would have every later run uninstall from a log that is not
    // there.
    if (!UnregisterApplication(applicationName))
        throw InstallerError("ERROR: The uninstall entry %s, whose action log is gone, could not be removed",
                             UninstallEntryKey(applicationName).c_str());
    earlierUndoneWhole_ = true;
    return 0;
}
