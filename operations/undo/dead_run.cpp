#include "operations/undo/dead_run.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/action_log.h"
#include "engine/config_file_change.h"
#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/text_operations.h"
#include "operations/undo/dead_run_earlier.h"
#include "operations/undo/unfinished_writes.h"
#include "operations/windows/uninstall_entry.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "utility/ref_buffer.h"
#include "utility/text.h"

namespace {

using LogFile = std::unique_ptr<FILE, int (*)(FILE*)>;

// Looks at a dead run's files. A look that fails proves neither state: the
// file counts as there where its absence would pass over a record or a
// restore, and never as gone where its absence would delete or unregister
// something; the first such failure is kept, so that the take-back does not
// pass for whole and the next run tries again.
class FileLooks {
public:
    // Whether the file at path is there or cannot be looked at.
    bool MayBeThere(const std::string& path) { return !path.empty() && Look(path) != State::gone; }
    // Whether the file at path is known to be there.
    bool IsThere(const std::string& path) { return !path.empty() && Look(path) == State::there; }
    // Whether nothing is at path, as far as the system can tell.
    bool IsGone(const std::string& path) { return path.empty() || Look(path) == State::gone; }
    // The first path that could not be looked at, with the reason; empty
    // when every look succeeded.
    const std::string& Failure() const { return failure_; }

private:
    enum class State { there, gone, unknown };

    State Look(const std::string& path) {
        plat::FileInfo info;
        const int error = plat::current().files().getInfo(path.c_str(), info);
        if (error == 0) return State::there;
        if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return State::gone;
        if (failure_.empty()) failure_ = path + ": " + plat::errorText(error);
        return State::unknown;
    }

    std::string failure_;
};

// The head of an action log: the description's path and the backup file's,
// which name the installation it records. Empty when it cannot be read.
std::string LogHead(const char* path) {
    const LogFile log(OpenFileUtf8(path, "rb"), std::fclose);
    if (!log) return "";
    std::string head;
    std::string line;
    for (int read = 0; read < 2 && Installer::ReadLogLine(log.get(), line); ++read) {
        TrimTrailingSpace(line);
        head += line + "\n";
    }
    return head;
}

// The lines of the error list, for what a revert or uninstall left.
void PrintErrors(const ErrorList& errors) {
    for (int i = 0; i < errors.GetCount(); ++i) std::printf("%s\n", errors.At(i));
}

// Whether the file at path holds the first bytes of the one at whole, as a
// copy cut short does; false when either cannot be read.
bool BeginsWith(const std::string& whole, const std::string& path) {
    const LogFile original(OpenFileUtf8(whole.c_str(), "rb"), std::fclose);
    const LogFile copy(OpenFileUtf8(path.c_str(), "rb"), std::fclose);
    if (!original || !copy) return false;
    std::vector<char> expected(1 << 16);
    std::vector<char> found(expected.size());
    for (;;) {
        const size_t read = std::fread(found.data(), 1, found.size(), copy.get());
        if (read == 0) return !std::ferror(copy.get());
        if (std::fread(expected.data(), 1, read, original.get()) != read ||
            !std::equal(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(read), expected.begin()))
            return false;
    }
}

// The paths the records of the action log at path name, and others.
std::vector<std::string> RecordedPaths(const std::string& path, std::vector<std::string> paths) {
    const LogFile log(OpenFileUtf8(path.c_str(), "rb"), std::fclose);
    std::string line;
    while (log && Installer::ReadLogLine(log.get(), line)) {
        TrimTrailingSpace(line);
        for (const std::string_view field : SplitLogFields(line)) {
            const std::string recorded(field);
            if (IsAcceptableRecordPath(recorded.c_str())) paths.push_back(recorded);
        }
    }
    return paths;
}

// The uninstall entry name whose values file holds: false when it cannot
// be read whole.
bool ReadSavedEntry(const std::string& name, const std::string& file, SavedUninstallEntry& entry) {
    RefBuffer<> bytes;
    int length = 0;
    if (ReadWholeFile(file.c_str(), &length, bytes) != 0) return false;
    return ReadSavedUninstallEntry(
        name, length > 0 ? std::string(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(length)) : "",
        entry);
}

// The root of the drive a recorded path lies on, "X:\\".
std::string DriveRoot(const std::string& path) { return path.substr(0, 3); }

// Deletes the files that served a recovery; a temporary file that is still
// there is no longer the lock's to name.
void DeleteServed(const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (!path.empty()) plat::current().files().deleteFile(path.c_str());
}

// Deletes what the run saved of an earlier installation whose uninstall it
// never began, which is still whole: putting it back would write its files
// again, over what the user changed since. The copies of its files and its
// entry's values serve only when an uninstall of the run began, as a run
// saves at most the one installation it upgrades.
void DeleteUnusedSaves(DeadRun& run, PConsole& log) {
    for (const std::vector<std::string>& saved : run.savedSets) {
        const bool begun = std::any_of(run.backupSets.begin(), run.backupSets.end(),
                                       [&](const std::vector<std::string>& set) { return set[1] == saved[1]; });
        if (begun) continue;
        LogLine(&log, "%s was saved and never uninstalled: its saved files are deleted", saved[0].c_str());
        DeleteServed({saved[1], saved[2]});
    }
    if (!run.backupSets.empty()) return;
    for (const auto& [path, copy] : run.keptFiles) DeleteServed({copy});
    for (const auto& [name, file] : run.earlierEntries) DeleteServed({file});
    run.keptFiles.clear();
    run.earlierEntries.clear();
}

// Of a dead run's lines, those that name its own records: its action log,
// backup file and saved files.
std::vector<std::string> LinesOfRecords(const std::vector<std::string>& lines) {
    std::vector<std::string> records;
    plat::RunFile file;
    for (const std::string& line : lines) {
        if (!plat::readRunFile(line, file)) continue;
        if (file.role == plat::RunFileRole::actionLog || file.role == plat::RunFileRole::backup ||
            file.role == plat::RunFileRole::savedFiles)
            records.push_back(line);
    }
    return records;
}

// The paths of the files a run's line of the lock file names.
std::vector<std::string> RunFilePaths(const std::string& line) {
    plat::RunFile file;
    if (!plat::readRunFile(line, file)) return {};
    // A set's, a kept entry's and a saved set's first field is a name; a
    // log's second is the product's.
    // A name, the installation's paths after its entry and a tag are no run files.
    if (file.role == plat::RunFileRole::unsavedEarlier || file.role == plat::RunFileRole::afterEntry ||
        file.role == plat::RunFileRole::besideTag)
        return {};
    const bool named = file.role == plat::RunFileRole::backupSet || file.role == plat::RunFileRole::earlierEntry ||
                       file.role == plat::RunFileRole::savedSet;
    // A configuration file's last field is its digest.
    const size_t end = file.role == plat::RunFileRole::configFile ? 2 : file.fields.size();
    std::vector<std::string> paths;
    for (size_t i = named ? 1 : 0; i < end; ++i)
        if ((file.role != plat::RunFileRole::actionLog || i != 1) && !file.fields[i].empty())
            paths.push_back(file.fields[i]);
    return paths;
}

// Says of each earlier installation a dead run uninstalled without a save
// that nothing puts it back: gone with its entry, or in part when the entry
// stands or cannot be looked at.
void NameUnsavedEarlier(const std::vector<std::string>& names, PConsole& log) {
    for (const std::string& name : names) {
        std::string reason;
        const bool gone = !name.empty() && FindUninstallEntry(name.c_str(), reason) == 0;
        const std::string line = (name.empty() ? "An earlier installation whose name cannot be read" : name) +
                                 (gone ? " was uninstalled" : " was uninstalled in part") + " and is not put back";
        LogLine(&log, "ERROR: %s", line.c_str());
        std::printf("ERROR: %s\n", line.c_str());
    }
}

}  // namespace

DeadRunsLeft RecoverDeadRuns(const std::vector<std::string>& leftovers, const char* exceptLog, PConsole& log,
                             bool takeBackInstalls) {
    std::map<std::string, DeadRun> runs;
    // By the action log they name: a run that finished a dead uninstall
    // names its removal of the entry as that uninstall would.
    std::map<std::string, AfterEntry> afterEntries;
    // What follows each entry, as read and as written.
    std::vector<std::pair<plat::RunFile, std::string>> afterEntryLines;
    for (const std::string& line : leftovers) {
        plat::RunFile file;
        if (!plat::readRunFile(line, file)) continue;
        if (file.role == plat::RunFileRole::afterEntry) {
            AfterEntry& after = afterEntries[file.fields[0]];
            (file.fields[1] == "DELETE" ? after.deleted : after.holding).push_back(file.fields[2]);
            afterEntryLines.emplace_back(file, line);
            continue;
        }
        DeadRun& run = runs[file.run];
        run.lines.push_back(line);
        const std::vector<std::string>& fields = file.fields;
        switch (file.role) {
            case plat::RunFileRole::actionLog:
                run.actionLog = fields[0];
                run.name = fields[1];
                break;
            case plat::RunFileRole::backup:
                run.backup = fields[0];
                break;
            case plat::RunFileRole::savedFiles:
                run.savedFiles = fields[0];
                break;
            case plat::RunFileRole::placedLog:
                run.placedLog = fields[0];
                run.placedBackup = fields[1];
                break;
            case plat::RunFileRole::backupSet:
                run.backupSets.push_back(fields);
                if (run.name.empty()) run.name = fields[0];
                break;
            case plat::RunFileRole::savedSet:
                run.savedSets.push_back(fields);
                break;
            case plat::RunFileRole::keptFile:
                run.keptFiles.emplace_back(fields[0], fields[1]);
                break;
            case plat::RunFileRole::uninstallLog:
                run.uninstallLog = fields[0];
                break;
            case plat::RunFileRole::earlierEntry: {
                std::string name;
                if (!DecodeLogField(fields[0], name)) break;
                if (run.name.empty()) run.name = name;
                run.earlierEntries.emplace_back(name, fields[1]);
                break;
            }
            case plat::RunFileRole::unsavedEarlier: {
                std::string name;
                run.unsavedEarlier.push_back(DecodeLogField(fields[0], name) ? name : std::string());
                break;
            }
            case plat::RunFileRole::configFile:
                run.configFiles.push_back(fields);
                break;
            case plat::RunFileRole::afterEntry:
            case plat::RunFileRole::besideTag:
                break;
        }
    }
    // Ended part way itself, this take-back leaves its own unfinished writes
    // to the next: they carry its tag, which its lines name before its first
    // change. They pass on the dead runs' tags too, to a run it hands the
    // lock to, or the next, whichever finishes what these runs began; tags
    // alone are passed on no further.
    const bool runsToFinish = std::any_of(leftovers.begin(), leftovers.end(), [](const std::string& line) {
        plat::RunFile file;
        return plat::readRunFile(line, file) && file.role != plat::RunFileRole::besideTag;
    });
    if (runsToFinish) {
        std::vector<std::string> tags = plat::deadRunTags();
        if (tags.empty()) tags.push_back(plat::besideNameTag());
        for (const std::string& tag : tags) {
            if (const int error = plat::recordRunFile(plat::RunFileRole::besideTag, {tag}))
                LogLine(&log, "WARNING: The installation lock's file cannot name the tag %s: %s", tag.c_str(),
                        plat::errorText(error).c_str());
        }
    }
    // An install's uninstall of an earlier installation it did not save,
    // ended after that installation's entry went, is finished from the copy
    // of the log it read: nothing else brings back or takes away what
    // follows the entry. Its lines stay the run's until it is.
    for (const auto& [file, line] : afterEntryLines) {
        const auto run = runs.find(file.run);
        if (run == runs.end() || run->second.unsavedEarlier.empty() || !run->second.uninstallLog.empty()) continue;
        run->second.lines.push_back(line);
        const std::string& logCopy = file.fields[0];
        if (std::find(run->second.unsavedUninstallLogs.begin(), run->second.unsavedUninstallLogs.end(), logCopy) ==
            run->second.unsavedUninstallLogs.end())
            run->second.unsavedUninstallLogs.push_back(logCopy);
    }
    DeadRunsLeft left;
    FileLooks looks;
    const std::string exceptHead = exceptLog ? LogHead(exceptLog) : std::string();
    // Whether the drive a run's file goes to is not there.
    const auto driveAway = [&looks](const std::string& path) {
        return !path.empty() && !looks.IsThere(DriveRoot(path));
    };
    for (auto& [id, run] : runs) {
        if (run.uninstallLog.empty() && !takeBackInstalls) {
            for (const std::string& line : run.lines) {
                left.leftLines.insert(line);
                for (const std::string& path : RunFilePaths(line)) {
                    left.leftLines.insert(path);
                    left.spared.insert(path);
                }
            }
            continue;
        }
        DeleteUnusedSaves(run, log);
        Wini engine(0, 0, 0);
        ErrorList errors;
        engine.SetLog(&log);
        engine.SetErrorList(&errors);
        int result = 0;
        bool finishedLater = false;
        for (const std::string& logCopy : run.unsavedUninstallLogs) {
            if (result != 0 || !looks.MayBeThere(logCopy)) continue;
            LogLine(&log, "Finishing the uninstall of an earlier installation that was ended part way, from %s",
                    logCopy.c_str());
            Wini finisher(0, 0, 0);
            finisher.SetLog(&log);
            finisher.SetErrorList(&errors);
            result = finisher.FinishDeadUninstall(logCopy.c_str(), afterEntries[logCopy]);
            finisher.Cleanup();
        }
        if (result != 0) {
            std::printf("An interrupted uninstallation of an earlier installation could not be finished:\n");
        } else if (!run.uninstallLog.empty()) {
            // The uninstall this run makes of the same installation finishes it.
            const bool sameInstallation = !exceptHead.empty() && LogHead(run.uninstallLog.c_str()) == exceptHead;
            if (looks.MayBeThere(run.uninstallLog) && !sameInstallation) {
                LogLine(&log, "Finishing the uninstall that was ended part way, from %s", run.uninstallLog.c_str());
                result = engine.FinishDeadUninstall(run.uninstallLog.c_str(), afterEntries[run.uninstallLog]);
                std::printf(result == 0 ? "An interrupted uninstallation was finished.\n"
                                        : "An interrupted uninstallation could not be finished:\n");
                if (result == Wini::kFinishedByALaterRun) finishedLater = true;
                // Finished, it may have kept what it keeps by design: named.
                if (result == 0) PrintErrors(errors);
            }
        } else if (driveAway(run.placedLog) || driveAway(run.placedBackup)) {
            // Where its log and backup file go may hold its records, or a
            // copy of them cut short, and the folders it made for them: on a
            // drive taken away, all of it waits for the drive.
            const std::string& placed = driveAway(run.placedLog) ? run.placedLog : run.placedBackup;
            const std::string message = "FAILED to reach " + DriveRoot(placed) + ", the drive of " + placed;
            LogLine(&log, "ERROR: %s", message.c_str());
            errors.Add(message.c_str());
            std::printf("An interrupted installation of %s could not be undone whole:\n", run.name.c_str());
            result = -1;
        } else if (!run.actionLog.empty() && !run.placedLog.empty() && looks.IsGone(run.actionLog) &&
                   looks.IsGone(run.placedLog)) {
            // Its records stand named, so they were never undone; gone from a
            // drive that is there, they are lost, and nothing of the run can
            // be taken back.
            LogLine(&log, "WARNING: The action log %s of the interrupted installation of %s is gone",
                    run.placedLog.c_str(), run.name.c_str());
            std::printf("An interrupted installation of %s cannot be undone: its action log %s is gone.\n",
                        run.name.c_str(), run.placedLog.c_str());
            // Its entry would have every later run uninstall from a log that
            // is not there.
            char registeredLog[kPathSize] = {};
            const int found = GetUninstallLogPath(run.name.c_str(), registeredLog, sizeof registeredLog);
            if (found < 0 || (found == 1 && run.placedLog == registeredLog && !UnregisterApplication(run.name.c_str())))
                LogLine(&log, "WARNING: Its uninstall entry %s cannot be removed",
                        UninstallEntryKey(run.name.c_str()).c_str());
        } else if (looks.MayBeThere(run.actionLog) || looks.MayBeThere(run.placedLog) || !run.backupSets.empty() ||
                   !run.earlierEntries.empty()) {
            LogLine(&log, "Undoing the installation of %s that was ended part way", run.name.c_str());
            const std::vector<EarlierNotPutBack> notPutBack = EarlierChangesNotPutBack(run);
            result = engine.RevertDeadRun(run);
            if (result == 0) {
                left.installsTakenBack.push_back(run.name);
                std::printf(!run.unsavedEarlier.empty()
                                ? "An interrupted installation of %s was undone, but not what it uninstalled:\n"
                            : !notPutBack.empty()
                                ? "An interrupted installation of %s was taken back, but not all it uninstalled:\n"
                                : "An interrupted installation of %s was undone.\n",
                            run.name.c_str());
                NameEarlierChangesNotPutBack(notPutBack, log);
            } else {
                std::printf("An interrupted installation of %s could not be undone whole:\n", run.name.c_str());
            }
        } else if (!run.unsavedEarlier.empty()) {
            std::printf("An interrupted installation ended after it uninstalled:\n");
        }
        NameUnsavedEarlier(run.unsavedEarlier, log);
        engine.Cleanup();
        if (result == 0) continue;
        PrintErrors(errors);
        // An install's take-back is tried again by the next run, over a
        // machine no run has changed since: over a later run's work, its
        // records could undo that. An uninstall's finish, tried once, leaves
        // its files to the user, named.
        const bool triedAgain = run.uninstallLog.empty() || finishedLater;
        if (triedAgain) std::printf("The next run tries again.\n");
        for (const std::string& line : run.lines) {
            if (triedAgain) left.unfinishedLines.insert(line);
            plat::RunFile file;
            static_cast<void>(plat::readRunFile(line, file));
            for (const std::string& path : RunFilePaths(line)) {
                // Listed as a temporary file too, it stays listed.
                if (triedAgain) left.unfinishedLines.insert(path);
                if (looks.IsGone(path) || !left.spared.insert(path).second) continue;
                // The launcher's folder it lies in goes with it.
                if (file.role == plat::RunFileRole::uninstallLog)
                    left.spared.insert(path.substr(0, path.find_last_of("\\/")));
                if (triedAgain) continue;
                LogLine(&log, "WARNING: %s is kept", path.c_str());
                std::printf("It is kept: %s\n", path.c_str());
            }
        }
    }
    return left;
}

int Wini::RevertDeadRun(const DeadRun& dead) {
    int result = 0;
    FileLooks looks;
    // Whether a look failed, which is then listed among the errors.
    const auto lookFailed = [&] {
        if (looks.Failure().empty()) return false;
        const std::string message = "FAILED to look at " + looks.Failure();
        Log("ERROR: %s", message.c_str());
        errorList_->Add(message.c_str());
        return true;
    };
    // The temporary log goes only once it is in place: while it is there,
    // what lies at the final path may be an earlier installation's. Once
    // its records were undone, the lock file names it no more, and what lies
    // there is the earlier installation's put back.
    const bool logPlaced = !dead.placedLog.empty() && !dead.actionLog.empty() && looks.IsGone(dead.actionLog);
    // Across file systems a log is moved by a copy: a run ended before the
    // copy's source went leaves it at both names, the placed one whole or
    // cut short. That copy is the run's, and goes first, as it keeps the
    // installation's folder.
    const bool logCopied = !logPlaced && !dead.placedLog.empty() && looks.MayBeThere(dead.actionLog) &&
                           looks.MayBeThere(dead.placedLog) && BeginsWith(dead.actionLog, dead.placedLog);
    // The backup file is copied after the log is moved: what its path holds
    // then is the run's copy, whole or cut short, unless it holds other
    // bytes than the temporary one begins with.
    const bool backupPlaced =
        (logPlaced || logCopied) && (looks.IsGone(dead.backup) || BeginsWith(dead.backup, dead.placedBackup));
    // A log and backup file in place lie in the installation's folders,
    // which must empty for the revert. They go back to the temporary names
    // the lock's file gives them, the backup first: should this run end part
    // way too, the next one finds them where the killed run kept them before
    // it placed them. A copy of a backup still kept there goes. All come back
    // should the revert not go whole.
    plat::Files& files = plat::current().files();
    std::vector<std::pair<std::string, std::string>> aside;
    const auto setAside = [&](const std::string& path, const std::string& temporaryName) {
        std::string waiting = temporaryName;
        if (waiting.empty()) {
            char temporary[kPathSize] = {};
            if (MakeTempFileName(temporary, sizeof temporary) != 0 || files.deleteFile(temporary) != 0) return;
            waiting = temporary;
        }
        if (MoveWhole(path, waiting)) aside.emplace_back(path, waiting);
    };
    bool backupCopyDeleted = false;
    const auto putBackAside = [&] {
        // The log first: a backup put back before it, and cut short by an
        // end part way, would lie in the installation's folder as no one's.
        for (auto file = aside.rbegin(); file != aside.rend(); ++file)
            files.moveFile(file->second.c_str(), file->first.c_str());
        if (backupCopyDeleted) files.copyFile(dead.backup.c_str(), dead.placedBackup.c_str());
    };
    if (backupPlaced && looks.MayBeThere(dead.placedBackup)) {
        if (!looks.IsThere(dead.backup)) {
            setAside(dead.placedBackup, dead.backup);
        } else {
            backupCopyDeleted = files.deleteFile(dead.placedBackup.c_str()) == 0;
        }
    }
    if (logPlaced && looks.MayBeThere(dead.placedLog)) setAside(dead.placedLog, dead.actionLog);
    if (logCopied && files.deleteFile(dead.placedLog.c_str()) != 0)
        Log("WARNING: The copy of the action log at %s cannot be deleted", dead.placedLog.c_str());
    // A file that has served goes only once the lock's file no longer names
    // it for this: false, and logged, when that file cannot be written.
    const auto withdraw = [this](const std::vector<std::string>& lines) {
        const int error = plat::withdrawLeftovers(lines);
        if (error != 0)
            Log("WARNING: The installation lock's file cannot be written: %s", plat::errorText(error).c_str());
        return error == 0;
    };
    const auto waitingAt = [&](const std::string& placed) {
        for (const auto& [path, waiting] : aside)
            if (path == placed) return waiting;
        return placed;
    };
    const std::string actionLog = logPlaced ? waitingAt(dead.placedLog) : dead.actionLog;
    const std::string backup = looks.MayBeThere(dead.backup) ? dead.backup
                               : backupPlaced                ? waitingAt(dead.placedBackup)
                                                             : "";
    // Chosen on a failed look, the log or the backup may be the wrong one:
    // nothing is taken back.
    if (lookFailed()) {
        putBackAside();
        return -1;
    }
    if (looks.MayBeThere(actionLog)) {
        uninstallLog_ = OpenFileUtf8(actionLog.c_str(), "rb");
        if (!uninstallLog_) {
            const std::string message = "FAILED to read the action log " + actionLog;
            Log("ERROR: %s", message.c_str());
            errorList_->Add(message.c_str());
            result = -1;
        }
    }
    // The entry that names the log is the installation's that is gone; so is
    // one that names no log, which the run was killed while writing. A log
    // the run placed that is no longer in place was set aside by a revert
    // ended part way; no other installation's log lies there.
    const auto entryIsOwn = [&] {
        const bool logLeftItsPlace = logPlaced || (!dead.placedLog.empty() && looks.IsGone(dead.placedLog));
        char registeredLog[kPathSize] = {};
        // One that cannot be read may be the run's.
        std::string reason;
        return logLeftItsPlace && FindUninstallEntry(dead.name.c_str(), reason) != 0 &&
               (GetUninstallLogPath(dead.name.c_str(), registeredLog, sizeof registeredLog) != 1 ||
                dead.placedLog == registeredLog);
    };
    std::string entryProgram;
    if (entryIsOwn() && ReadUninstallProgram(dead.name.c_str(), entryProgram)) {
        deadRunEntry_ = dead.name;
        deadRunEntryProgram_ = entryProgram;
    }
    // Whether the run's records are still to be undone, or named in the lock
    // file, while the earlier installation would come back at their paths.
    bool recordsStand = !actionLog.empty() && looks.MayBeThere(actionLog);
    const bool earlierComesBack = !dead.backupSets.empty() || !dead.keptFiles.empty() || !dead.earlierEntries.empty();
    if (uninstallLog_) {
        DeleteUnfinishedWrites(RecordedPaths(actionLog, {dead.placedLog, dead.placedBackup}), plat::deadRunTags());
        revertingDeadRun_ = true;
        savedFilesPath_ = dead.savedFiles.c_str();
        result = Uninstall(nullptr, backup.c_str());
        revertingDeadRun_ = false;
        std::fclose(uninstallLog_);
        uninstallLog_ = nullptr;
        // The earlier installation comes back next, at the paths these
        // records name: a run after this one, ended there, must not undo
        // them again over it. The files go once the lock file no longer
        // names them as the run's records, as temporary files it still does.
        if (result == 0 && earlierComesBack) {
            if (withdraw(LinesOfRecords(dead.lines))) {
                DeleteServed({actionLog, backup, dead.actionLog, dead.backup, dead.savedFiles});
                aside.clear();
                backupCopyDeleted = false;
                recordsStand = false;
            }
        }
    }
    // Put back over them, the earlier installation would lose its files to
    // the next undo of those records: it comes back once they are gone.
    if (recordsStand && earlierComesBack) {
        const char* message = "The earlier installation is put back once the run's changes are undone";
        Log("ERROR: %s", message);
        errorList_->Add(message);
        putBackAside();
        return -1;
    }
    revertingDeadRun_ = true;
    for (const std::vector<std::string>& set : dead.backupSets) {
        const PTriple<CharString, CharString, CharString> backupSet(set[0].c_str(), set[1].c_str(), set[2].c_str());
        if (!UnpackBackups(nullptr, backupSet)) result = -1;
    }
    revertingDeadRun_ = false;
    for (const auto& [path, copy] : dead.keptFiles) {
        if (looks.IsGone(copy)) continue;
        const int moved = plat::current().files().moveFile(copy.c_str(), path.c_str());
        if (moved == 0) continue;
        // Worded before the comparison, whose own failures would replace it.
        const std::string reason = plat::errorText(moved);
        if (!SameFileBytes(copy.c_str(), path.c_str())) {
            const std::string message =
                "FAILED to put back " + path + " of the earlier installation (" + reason + "); it is kept at " + copy;
            Log("ERROR: %s", message.c_str());
            errorList_->Add(message.c_str());
            result = -1;
        }
    }
    // After the files, as a failed upgrade's revert writes it back: over the
    // entry the run wrote of the same name, which is then no longer its own.
    bool ownEntryReplaced = false;
    for (const auto& [name, file] : dead.earlierEntries) {
        if (looks.IsGone(file)) continue;
        SavedUninstallEntry entry;
        const bool read = ReadSavedEntry(name, file, entry);
        const int error = read ? RestoreUninstallEntry(entry) : 0;
        if (read && error == 0) {
            ownEntryReplaced = ownEntryReplaced || KUtils::compareTextNoCase(name.c_str(), dead.name.c_str()) == 0;
            continue;
        }
        const std::string message = "FAILED to write back the uninstall entry " + UninstallEntryKey(name.c_str()) +
                                    " of the earlier installation (" +
                                    (read ? plat::errorText(error) : "its saved values cannot be read") +
                                    "); they are kept in " + file;
        Log("ERROR: %s", message.c_str());
        errorList_->Add(message.c_str());
        result = -1;
    }
    for (const std::vector<std::string>& file : dead.configFiles) {
        const std::string failure = PutBackConfigFile(file[0], file[1], file[2]);
        if (failure.empty()) continue;
        Log("ERROR: %s", failure.c_str());
        errorList_->Add(failure.c_str());
        result = -1;
    }
    const bool ownEntryStays = !ownEntryReplaced && result == 0 && entryIsOwn();
    if (lookFailed()) result = -1;
    if (result != 0) {
        putBackAside();
        return -1;
    }
    if (ownEntryStays) UnregisterApplication(dead.name.c_str());
    // Ended after this, the run is over; its files, still named as temporary
    // ones, go with the next run's leftovers. Still named as its records,
    // they stay for the next run, which finds the run taken back again.
    if (!withdraw(dead.lines)) {
        const char* message = "FAILED to write the installation lock's file: the records stay for the next run";
        Log("ERROR: %s", message);
        errorList_->Add(message);
        return -1;
    }
    DeleteServed({actionLog, backup, dead.actionLog, dead.backup, dead.savedFiles});
    for (const std::vector<std::string>& set : dead.backupSets) DeleteServed({set[1], set[2]});
    for (const auto& [name, file] : dead.earlierEntries) DeleteServed({file});
    return 0;
}

int Wini::FinishDeadUninstall(const char* actionLog, const AfterEntry& afterEntry) {
    if (OpenPayload(actionLog, 0, kRunUninstall) != 0) return -1;
    SetUninstallLogPath(actionLog);
    // The description goes among the last files: without it, the records
    // alone are undone.
    try {
        InitFromActionLog(nullptr, GetLog());
    } catch (const GenericError& failure) {
        Log("WARNING: %s; the records alone are undone", failure.GetText());
    }
    // The entry that names the installation's log is its own (1), which the
    // uninstall takes away after every record; -1 when it cannot be read.
    char fullName[kTextSize] = {};
    static_cast<void>(GetFullName(fullName, sizeof fullName));
    const auto entryIsOwn = [this] {
        const EntryOfLog entry = FindEntryOfLog();
        return entry == EntryOfLog::own ? 1 : entry == EntryOfLog::unreadable ? -1 : 0;
    };
    // While the entry is there, the run had not taken it away and may have
    // been ended part way through naming what follows: it is done again
    // whole, as from the entry. Once it went, only what follows is left: an
    // entry that cannot be read tells neither, and a later run finishes.
    // A folder it keeps by design, as it holds the user's files, leaves
    // nothing to finish.
    const int own = afterEntry.empty() ? 1 : entryIsOwn();
    if (own < 0) {
        const std::string message = "FAILED to read the uninstall entry " + UninstallEntryKey(fullName) +
                                    "; the uninstall is finished by the next run";
        Log("ERROR: %s", message.c_str());
        errorList_->Add(message.c_str());
        return kFinishedByALaterRun;
    }
    if (own == 1) {
        if (Uninstall(nullptr, nullptr) != 0 && !UninstallUndoneWhole()) return -1;
        const int stays = entryIsOwn();
        if (stays == 0 || (stays == 1 && UnregisterApplication(fullName))) return 0;
        const std::string message = stays < 0 ? "FAILED to read the uninstall entry " + UninstallEntryKey(fullName) +
                                                    "; it stays, and the uninstall can be run again from it"
                                              : "FAILED to remove the uninstall entry of " + std::string(fullName);
        errorList_->Add(message.c_str());
        return -1;
    }
    Log("The uninstall was ended after it removed its entry: what follows is done");
    afterEntry_ = afterEntry;
    const int result = Uninstall(nullptr, nullptr);
    afterEntry_ = AfterEntry();
    return result == 0 || UninstallUndoneWhole() ? 0 : -1;
}
