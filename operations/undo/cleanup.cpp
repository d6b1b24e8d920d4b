#include <cstdio>

#include "operations/install/file_writes.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/install_lock.h"
#include "platform/platform.h"

namespace {

void deleteIfNamed(const CharString& path) {
    if (!path.isEmpty()) plat::current().files().deleteFile(path.c_str());
}

}  // namespace

int Wini::Cleanup() {
    DropReadAhead();
    if (payload_ == cabinet_.get()) payload_ = nullptr;
    cabinet_.reset();
    if (uninstallLog_) std::fclose(uninstallLog_);
    uninstallLog_ = nullptr;
    // A run that left its records to the next run leaves what they name.
    if (plat::runFilesLeftToNextHolder()) return 0;
    DeleteBackupSets();
    // The install run's saved files served its revert, or the run succeeded
    // and the uninstall deletes those files; a revert that could not give
    // them back kept them. A dead run's are its recovery's to delete.
    if (installWorkDone_) deleteIfNamed(savedFilesPath_);
    savedFilesPath_ = "";
    DeleteKeptNames();
    return 0;
}

bool Wini::DeleteKeptNames() {
    // A revert renamed them back, or names those it could not; after a run
    // that stands, no record restores what they kept.
    bool deleted = true;
    if (installWorkDone_ && !failed_.install)
        for (const auto& [path, keptName] : keptNames_)
            if (const int error = DeleteNameBeside(path.c_str(), keptName);
                error != 0 && error != plat::kErrorFileNotFound) {
                const std::string message = "ERROR: The kept name " + keptName + " beside " + path +
                                            " could not be deleted: " + plat::errorText(error);
                Log("%s", message.c_str());
                errorList_->Add(message.c_str());
                deleted = false;
            }
    keptNames_.clear();
    return deleted;
}

void Wini::NoteKeptName(const std::string& path, const std::string& keptName) {
    keptNames_.emplace_back(path, keptName);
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
