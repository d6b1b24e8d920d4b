#pragma once

#include <string>

#include "engine/file_operations.h"

// An installation whose own files were taken away by hand (its folder
// deleted, a clean-up tool) can no longer be undone from them; what is gone
// must not strand the product for good. These tell such a loss apart from
// one that may still mend itself.

// The line naming an installation that cannot be uninstalled, as its action
// log at logPath is gone, with the system's reason.
std::string GoneActionLogLine(const char* name, const char* logPath, int error);

// What became of a backup file that stands where an installation whose
// action log is gone keeps it.
struct MovedAsideBackupFile {
    // The line naming where it was kept, or, to follow "as", why it could
    // not be moved aside; empty when nothing stood there.
    std::string line;
    bool failed = false;
};

// Moves a backup file at backupPath, which holds the user's bytes from
// before the installation of name that no record can put back, aside in its
// folder to a name no installation and no usual wildcard uses: it is never
// deleted or written over.
MovedAsideBackupFile KeepOrphanedBackupFile(const char* backupPath, const char* name);
