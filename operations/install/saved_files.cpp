/*
 * Makes the backup file on the first save and appends to it on later ones; path_ is set only once
 * the whole setup has succeeded, so it also tells save and close whether file_ is open.
 */
#include "operations/install/saved_files.h"

#include "engine/records.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/install_lock.h"

std::string SavedFiles::save(const std::string& path, uint32_t checksum) {
    if (!unmade_.empty()) return unmade_;
    if (path_.empty()) {
        char made[kPathSize] = {};
        // A reason of "disk full" gives "what: disk full"; without one, what stands alone.
        const auto unmade = [this](const char* what) {
            const std::string reason = plat::lastFailureText();
            unmade_ = std::string(what) + (reason.empty() ? "" : ": " + reason);
            return unmade_;
        };
        if (engine_.MakeTempFileName(made, sizeof made) != 0) return unmade("no temporary file could be made");
        // Named before its first record: a run ended from here on leaves
        // saved bytes that the next run must find.
        if (plat::recordRunFile(plat::RunFileRole::savedFiles, {made}) != 0)
            return unmade("the installation lock's file could not name the saved files");
        if (file_.openForWrite(made) != 0) return unmade("the file of saved files could not be written");
        path_ = made;
    }
    // The length counts the terminating null. A failure here is not kept in unmade_, so the next
    // save still tries.
    const KUtils::ErrorChain error = file_.addFile(path.c_str(), static_cast<int>(path.size()) + 1, checksum, true);
    return error.isSet() ? std::string(error.getText().c_str()) : std::string();
}

// True also after a failed setup, which leaves path_ empty.
bool SavedFiles::close() { return path_.empty() || file_.close() == 0; }
