#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

class PConsole;

// What a run that was ended part way (killed, or its machine stopped) left
// for the next holder of the installation lock to take back, as the lock's
// file names it (see plat::RunFileRole).
struct DeadRun {
    // The product's full name, for the one line that tells what was undone.
    std::string name;
    // The install's temporary action log and backup file, and the paths it
    // puts them at, once it came to that (empty before).
    std::string actionLog;
    std::string backup;
    std::string placedLog;
    std::string placedBackup;
    // The earlier bytes of the files it overwrote without a backup.
    std::string savedFiles;
    // Each earlier installation whose uninstall it began: name, files
    // backup, dirs file.
    std::vector<std::vector<std::string>> backupSets;
    // Each it saved before that, in the same fields: one whose uninstall
    // never began is whole, and its set only goes.
    std::vector<std::vector<std::string>> savedSets;
    // Files of those installations set aside: path, copy.
    std::vector<std::pair<std::string, std::string>> keptFiles;
    // Their uninstall entries: name, the file of the saved values.
    std::vector<std::pair<std::string, std::string>> earlierEntries;
    // The earlier installations it uninstalled with nothing to bring them
    // back, whole or in part: named, as no take-back gives them back.
    std::vector<std::string> unsavedEarlier;
    // The copies of the action logs their uninstalls read, for those ended
    // after the entry went: what follows the entry is finished from them.
    std::vector<std::string> unsavedUninstallLogs;
    // The configuration files it wrote: path, the copy of the one replaced
    // (empty when none stood there), the MD5 of the bytes written.
    std::vector<std::vector<std::string>> configFiles;
    // The action log an uninstall was reading.
    std::string uninstallLog;
    // The lock file's lines that name all these: each withdrawn once what
    // it names has served, so that a run after a kill does not act on it
    // again.
    std::vector<std::string> lines;
};

// What RecoverDeadRuns leaves to its caller.
struct DeadRunsLeft {
    // The lock file's lines of the dead installs that could not be taken
    // back whole, and the temporary files they name: they stay for the next
    // run to try again, and the caller changes nothing, as over its work
    // their records could undo it.
    std::set<std::string> unfinishedLines;
    // The files of dead runs that could not serve whole: never deleted as a
    // temporary file (an uninstall's are named to the user).
    std::set<std::string> spared;
    // The lock file's lines of the dead installs left to a later holder, and
    // the files they name, which are spared too.
    std::set<std::string> leftLines;
    // The products whose dead installs were taken back.
    std::vector<std::string> installsTakenBack;
};

// Takes back, for a run that has just taken the installation lock, what the
// runs that held it before and ended part way changed, and finishes their
// uninstalls; says on standard output what was undone, in one line per run,
// and what could not be. leftovers are the lines of the lock's file (see
// plat::takeInstallLock); a run that served whole, and a dead uninstall that
// could not be finished, have their lines gone from the lock's file.
// exceptLog: the action log the caller itself uninstalls, whose dead
// uninstall it finishes itself (may be null). Without takeBackInstalls, the
// dead installs are left to a later holder: an uninstall's launcher, which
// runs from a file they may have made, leaves them to its copy.
DeadRunsLeft RecoverDeadRuns(const std::vector<std::string>& leftovers, const char* exceptLog, PConsole& log,
                             bool takeBackInstalls);
