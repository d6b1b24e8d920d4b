/*
 * Releases what a Wini holds: its cabinet, its uninstall log and the backup files its lists name.
 * Pointers are nulled and lists emptied, so a second call finds nothing left.
 */
#include <cstdio>

#include "operations/windows/wini.h"
#include "platform/platform.h"

namespace {

void deleteIfNamed(const CharString& path) {
    if (!path.isEmpty()) plat::current().files().deleteFile(path.c_str());
}

}  // namespace

int Wini::Cleanup() {
    // Compared before the reset, as payload_ would otherwise dangle; a payload from elsewhere
    // stays.
    if (payload_ == cabinet_.get()) payload_ = nullptr;
    cabinet_.reset();
    if (uninstallLog_) std::fclose(uninstallLog_);
    uninstallLog_ = nullptr;
    DeleteBackupSets();
    return 0;
}

void Wini::DeleteBackupSets() {
    for (int i = 0; i < uninstalledBackups_.getCount(); ++i) {
        deleteIfNamed(uninstalledBackups_[i].second);
        deleteIfNamed(uninstalledBackups_[i].third);
    }
    uninstalledBackups_.clear();
    for (int i = 0; i < copiedBackupFiles_.getCount(); ++i) deleteIfNamed(copiedBackupFiles_[i].second);
    copiedBackupFiles_.clear();
    earlierInstallations_.clear();
    savedBeforeUninstall_.clear();
}
