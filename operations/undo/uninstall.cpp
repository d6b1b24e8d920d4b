#include "operations/undo/uninstall.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_log.h"
#include "engine/installer_ui.h"
#include "operations/undo/unfinished_writes.h"
#include "operations/undo/uninstall_run.h"
#include "platform/install_lock.h"
#include "platform/system_call.h"

namespace {

// Reads the next line of the action log without its line end: false at its
// end. A last line without its line end was cut short while it was written.
// Only the CR goes: blanks at the end are a recorded value's own.
bool ReadRecordLine(FILE* actionLog, std::string& line, bool& whole) {
    if (!Installer::ReadLogLine(actionLog, line)) return false;
    whole = std::feof(actionLog) == 0;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return true;
}

// The errno of a read of the action log that failed, never 0.
int ReadError() { return errno != 0 ? errno : EIO; }

// Where the records of the action log begin: after its variables, or,
// in a log without them, after the two lines naming the description and
// the backup file. -1 with errno when the log cannot be read that far,
// told before a look at the position, which would clear errno.
long RecordsStart(FILE* actionLog) {
    SkipLogVariableBlock(actionLog);
    if (std::ferror(actionLog)) return -1;
    if (std::ftell(actionLog) == 0) {
        std::string header;
        for (int line = 0; line < 2; ++line) Installer::ReadLogLine(actionLog, header);
        if (std::ferror(actionLog)) return -1;
    }
    return std::ftell(actionLog);
}

}  // namespace

namespace undo {

int ProgressOf(int done, int total) {
    if (total <= 0) return 100;
    return static_cast<int>(std::ceil(static_cast<float>(done) / static_cast<float>(total) * 100.0f));
}

bool UninstallRun::Run(const char* backupPath, int headError) {
    backupPath_ = backupPath ? backupPath : "";
    if (const int error = headError != 0 ? headError : ReadRecords()) {
        Fail(std::string("The action log could not be read (") + plat::errorText(plat::win32Error(error)) +
             "); nothing was undone");
        undidNothing_ = true;
        return failed_;
    }
    if (!options_.afterEntry.empty()) {
        FinishAfterEntry();
        return failed_ || foldersKept_;
    }
    // An uninstall goes on only knowing what its wildcards must not reach;
    // a revert undoes all else.
    ReadOtherInstallationsFirst();
    if (!othersUntold_.empty() && options_.entryLast) {
        Fail("The installations of the other uninstall entries cannot be told (" + othersUntold_ +
             "); nothing was undone");
        undidNothing_ = true;
        return failed_;
    }
    NameGoneDescription();
    // What an uninstall or install ended part way began beside the files it
    // writes in place of others stays out of the way of the folders' removal:
    // only what the runs' tags tell as theirs, never a name of that form alone.
    std::vector<std::string> written;
    for (const RecordLine& record : records_)
        for (const std::string_view field : SplitLogFields(record.text))
            if (IsAcceptableRecordPath(std::string(field).c_str())) written.emplace_back(field);
    DeleteUnfinishedWrites(written, UnfinishedWritersTags());
    if (!options_.deadRunEntry.empty()) entryFiles_.push_back(options_.deadRunEntryProgram);
    if (options_.entryLast) {
        for (const auto query : {&Installer::GetUninstallCmd, &Installer::GetUninstallXmlFile}) {
            char path[kPathSize] = {};
            if ((engine_.*query)(path, sizeof path) == 0 && path[0]) entryFiles_.emplace_back(path);
        }
        for (const RecordLine& record : records_) {
            const std::vector<std::string_view> fields = SplitLogFields(record.text);
            if (fields.size() == 4 && fields[0] == kModificationKeyword) modificationFiles_.emplace_back(fields[3]);
        }
    }
    plat::markRunPhase();
    SavedFileTimes times;
    const RestorablePaths overwritten = RecordedFiles("OVER", &times, &createdDigests_);
    RestoreBackup(backupPath, overwritten, times);
    if (ui_) ui_->SetStatusText("Uninstalling");
    plat::markRunPhase();
    UndoModifications();
    // Before the created files are deleted: a saved file goes back where
    // it stands, so that every name of it gets its bytes back.
    PutBackKeptNames();
    RestoreSavedFiles();
    if (ui_) {
        ui_->AddDetailLine(nullptr, 1);
        ui_->BeginProgressPhase();
    }
    plat::markRunPhase();
    UndoRecords();
    RemoveEmptiedVariables();
    plat::markRunPhase();
    RemoveMadeIniParts();
    if (ui_) ui_->AddDetailLine(nullptr, 1);
    plat::markRunPhase();
    DeleteRegistryKeys();
    DeleteRegistryValues();
    plat::markRunPhase();
    // The wildcards, which may leave something, go before the entry: a
    // run that fails there can still be run again.
    KeepForEntry(backupPath);
    NoteOwnFiles();
    DeleteWildcards();
    DeleteEntry();
    DeleteEntryFiles();
    RemoveDirectories();
    if (ui_) {
        ui_->SetProgress(100);
        ui_->EndProgressPhase();
    }
    return failed_ || foldersKept_ || !linesLeft_.empty() || lost_;
}

int UninstallRun::ReadRecords() {
    const long recordsStart = RecordsStart(actionLog_);
    if (recordsStart < 0 || std::fseek(actionLog_, recordsStart, SEEK_SET) != 0) return ReadError();
    RecordLine line;
    while (ReadRecordLine(actionLog_, line.text, line.whole)) records_.push_back(line);
    if (std::ferror(actionLog_)) return ReadError();
    // Its change was not made: every record is written before its change.
    if (options_.deadRun && !records_.empty() && !records_.back().whole) {
        LogLine(log_, "The last action-log line was cut short when the run ended; it is passed over");
        records_.pop_back();
    }
    return 0;
}

// A backup file names the paths it writes back: only those that the log
// records as overwritten are the installation's to restore.
RestorablePaths UninstallRun::RecordedFiles(std::string_view fileKind, SavedFileTimes* times, FileDigests* digests) {
    RestorablePaths paths;
    for (const RecordLine& record : records_) {
        const std::string& line = record.text;
        LogRecordKind kind = LogRecordKind::None;
        std::vector<std::string_view> fields;
        if (!record.whole || ReadLogRecord(line, kind, &fields) != LogRecordReading::record) continue;
        if (kind == LogRecordKind::FileTime) {
            // A file written more than once keeps the time it had before the first.
            LoggedFileTime time;
            if (times && ParseFileTime(fields[2], time)) times->try_emplace(std::string(fields[1]), time);
            continue;
        }
        // A file written more than once holds the bytes written last.
        if (kind == LogRecordKind::FileDigest) {
            if (digests) (*digests)[std::string(fields[1])] = std::string(fields[2]);
            continue;
        }
        if (kind != LogRecordKind::File) continue;
        const std::string path(fields[2]);
        if (fields[1] == fileKind && IsAcceptableRecordPath(path.c_str())) paths.insert(path);
    }
    return paths;
}

void UninstallRun::LeaveRecord(const std::string& line, const char* reason) {
    std::string shown;
    for (const char c : line) shown += c == '\t' ? " " : c == '\0' ? "\\0" : std::string(1, c);
    const std::string text = "FAILED to undo the action-log line \"" + shown + "\": " + reason;
    Detail(text);
    Fail(text);
}

void UninstallRun::PassOver(const std::string& line) {
    std::string shown = line;
    std::replace(shown.begin(), shown.end(), '\t', ' ');
    LogLine(log_, "WARNING: Uninstall: the action-log line \"%s\" is of no kind this version knows; it is passed over",
            shown.c_str());
}

void UninstallRun::NameLeft(const std::string& path, const std::string& reason) {
    const std::string text = "Left " + path + ": " + reason;
    LogLine(log_, "Uninstall: %s", text.c_str());
    if (errorList_) errorList_->Add(text.c_str());
}

void UninstallRun::NameLost(const std::string& path, const std::string& cause) {
    const std::string text = "Left " + path + ": its bytes from before the installation are not put back: " + cause;
    Detail(text);
    LogLine(log_, "ERROR: Uninstall: %s", text.c_str());
    if (errorList_) errorList_->Add(text.c_str());
    lost_ = true;
}

void UninstallRun::NameGoneDescription() {
    if (engine_.GoneDescription().empty() || !options_.entryLast) return;
    std::vector<std::string> lines = {
        "Not run: the wildcard deletions and the uninstall-time actions of the installation description " +
        engine_.GoneDescription()};
    if (engine_.FindEntryOfLog() == Installer::EntryOfLog::unnamed)
        lines.emplace_back(
            "Left the uninstall entry of the installation: without its description its name is not known (give it "
            "with -uninstallApp=)");
    for (const std::string& text : lines) {
        Detail(text);
        LogLine(log_, "ERROR: Uninstall: %s", text.c_str());
        if (errorList_) errorList_->Add(text.c_str());
    }
    lost_ = true;
}

void UninstallRun::Fail(const std::string& text) {
    LogLine(log_, "ERROR: Uninstall: %s", text.c_str());
    if (errorList_) errorList_->Add(text.c_str());
    failed_ = true;
}

void UninstallRun::Detail(const std::string& line) {
    if (ui_) ui_->AddDetailLine(line.c_str(), done_ % InstallerUI::kDetailFlushInterval == 0);
}

std::vector<std::string> UninstallRun::UnfinishedWritersTags() const {
    std::vector<std::string> tags = plat::deadRunTags();
    if (options_.revertsRun && !options_.deadRun) tags.push_back(plat::besideNameTag());
    return tags;
}

}  // namespace undo

int Wini::PrepareUninstall(InstallerUI* ui, const char* backupPath) {
    if (done_.prepareUninstall) return 0;
    done_.prepareUninstall = 1;
    if (backupPath) {
        KUtils::copyText(backupPath_, backupPath, sizeof backupPath_);
    } else if (uninstallLog_) {
        std::rewind(uninstallLog_);
        std::string line;
        for (int read = 0; read < 2 && !std::ferror(uninstallLog_); ++read) Installer::ReadLogLine(uninstallLog_, line);
        // A later read may go on past the failed one, to another line.
        TrimTrailingSpace(line);
        if (std::ferror(uninstallLog_)) {
            uninstallLogHeadError_ = ReadError();
        } else if (line.size() < sizeof backupPath_) {
            KUtils::copyText(backupPath_, line.c_str(), sizeof backupPath_);
        } else {
            // Cut, it would name another file: the overwritten files stay, named.
            Log("WARNING: The backup file the action log names is longer than %d characters; it is not read",
                static_cast<int>(sizeof backupPath_) - 1);
        }
    } else {
        Log("WARNING: PrepareUninstall called without open action log and no specified backup file!");
    }
    // An uninstall ended after its entry went had run them.
    if (afterEntry_.empty()) RunPreUninstall(ui);
    return 0;
}

int Wini::Uninstall(InstallerUI* ui, const char* backupPath) {
    uninstallUndoneWhole_ = false;
    PrepareUninstall(ui, backupPath);
    if (!uninstallLog_) {
        Log("ERROR: Uninstall: no action log is open");
        return -1;
    }
    undo::UninstallRun::Options options;
    options.deadRun = revertingDeadRun_;
    options.unendedBackups = revertingInstall_ || revertingDeadRun_;
    options.entryLast = !revertingInstall_ && !revertingDeadRun_;
    options.revertsRun = revertingInstall_ || revertingDeadRun_;
    options.afterEntry = afterEntry_;
    if (revertingDeadRun_) {
        options.deadRunEntry = deadRunEntry_;
        options.deadRunEntryProgram = deadRunEntryProgram_;
    }
    if ((revertingInstall_ || revertingDeadRun_) && !savedFilesPath_.isEmpty())
        options.savedFiles = savedFilesPath_.c_str();
    if (revertingInstall_) options.takenOverFolders = takenOverFolders_;
    undo::UninstallRun run(*this, ui, uninstallLog_, description_, std::move(options));
    const bool failed = run.Run(backupPath_, uninstallLogHeadError_);
    uninstallUndidNothing_ = run.UndidNothing();
    uninstallUndoneWhole_ = run.UndoneWhole();
    uninstallLinesLeft_ = run.LinesLeft();
    uninstallKeptFolders_ = run.KeptFolders();
    uninstallKeptKeys_ = run.KeptKeys();
    if (run.EnvironmentChanged()) {
        if (ui) ui->SetStatusText("Updating environment");
        BroadcastEnvironmentChange();
    }
    // A revert tells its result once all of it is done; the run's own
    // uninstall tells its success at its last page.
    if (ui && !revertingInstall_ && (failed || !uninstallVerdictAtLastPage_))
        ui->SetStatusText(failed ? "There were errors during the uninstall." : kUninstallSucceeded);
    if (!failed) return 0;
    SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
    return -1;
}
