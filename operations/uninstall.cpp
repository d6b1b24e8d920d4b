/*
 * Undoes an installation from its open action log and a backup file. Wini::Uninstall lets
 * PrepareUninstall settle the backup path, then an UninstallRun restores the backup and reads the
 * log twice: the first pass reverts file modifications and counts the lines, the second undoes the
 * other records. Directories and registry keys are only collected in the second pass and removed
 * afterwards, last one first, when the recorded files have been dealt with. How the restore ended
 * decides what happens to overwritten files, and a shared failure flag becomes the -1 result and
 * the error variable.
 */
#include "operations/uninstall.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "operations/action_log.h"
#include "operations/backup_file.h"
#include "operations/description_fields.h"
#include "operations/registry_changes.h"
#include "operations/windows/change_report.h"
#include "operations/windows/wini.h"
#include "platform/platform.h"
#include "utility/files.h"
#include "utility/list.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace {

constexpr int kStopWaitMilliseconds = 2000;
constexpr size_t kFirewallTextLimit = 2603;

// ceil(done / total x 100) in single precision, as every progress of a run.
int ProgressOf(int done, int total) {
    // A run without steps counts as finished, which also avoids dividing by zero. Otherwise the
    // result is rounded up: 1 of 3 gives 33.3 and so 34.
    if (total <= 0) return 100;
    return static_cast<int>(std::ceil(static_cast<float>(done) / static_cast<float>(total) * 100.0f));
}

bool Exists(const char* path) { return KUtils::fileExists(path) != 0; }

// What the restore of the backup file came to.
enum class BackupState {
    Complete,   // read to its end record
    Unopened,   // missing, or not a backup file
    Damaged,    // reading stopped before its end record
    Untrusted,  // others may change it, so it was not read
};

// One Uninstall: the passes over the open action log and what they collect.
class UninstallRun {
public:
    UninstallRun(Wini& engine, InstallerUI* ui, FILE* actionLog, PXML& description)
        : engine_(engine), ui_(ui), actionLog_(actionLog), description_(description), log_(engine.GetLog()),
          errorList_(engine.GetErrorList()) {}

    // Whether anything failed.
    bool Run(const char* backupPath);
    bool EnvironmentChanged() const { return environmentChanged_; }

private:
    void RestoreBackup(const char* backupPath);
    void UndoModifications(long recordsStart);
    void UndoRecords(long recordsStart);
    void UndoRecord(char* line);
    void UndoFile(const char* line);
    void DeleteFile(const char* path);
    void KeepFile(const char* path);
    void CollectDirectory(const char* line);
    void CollectRegistryKey(const char* line);
    void DeleteRegistryKeys();
    void DeleteWildcards();
    void RemoveDirectories();
    void Detail(const std::string& line, bool failed);
    // Shows the count before raising it, so four steps show 0, 25, 50 and 75; Run sets the final
    // 100 itself.
    void SetProgress() {
        if (ui_) ui_->SetProgress(ProgressOf(done_, total_));
        ++done_;
    }

    Wini& engine_;
    InstallerUI* ui_;
    // Borrowed from Wini and not closed here. Both passes move its one read position, so each
    // seeks back to the first record before reading.
    FILE* actionLog_;
    PXML& description_;
    PConsole* log_;
    ErrorList* errorList_;
    // Stays Unopened when openForRead fails, which UndoFile takes as having no backup at all.
    BackupState backup_ = BackupState::Unopened;
    // The paths the restore handled, when it did not reach its end.
    std::unordered_set<std::string> handled_;
    // Filled in log order while the records are undone, and worked through backwards later.
    PArray<PPair<CharString, int>> directories_{100};
    PArray<RegKeyEntry> registryKeys_{100};
    // The log lines counted by the first pass, plus one for each directory collected in the
    // second, because removing it is a step of its own.
    int total_ = 0;
    int done_ = 0;
    bool failed_ = false;
    bool environmentChanged_ = false;
};

// The order matters: the restore comes first because UndoFile needs its outcome, modifications are
// reverted before the record pass can delete files, and directories come last because they must be
// empty to go. A failure is noted in failed_ and the run goes on.
bool UninstallRun::Run(const char* backupPath) {
    RestoreBackup(backupPath);
    if (ui_) ui_->SetStatusText("Uninstalling");
    SkipLogVariableBlock(actionLog_);
    // Kept so that both passes start at the same record behind the variable block.
    const long recordsStart = std::ftell(actionLog_);
    UndoModifications(recordsStart);
    if (ui_) {
        ui_->AddDetailLine(nullptr, 1);
        ui_->BeginProgressPhase();
    }
    UndoRecords(recordsStart);
    if (ui_) ui_->AddDetailLine(nullptr, 1);
    DeleteRegistryKeys();
    DeleteWildcards();
    RemoveDirectories();
    if (ui_) {
        ui_->SetProgress(100);
        ui_->EndProgressPhase();
    }
    return failed_;
}

// Sets backup_ for UndoFile. A backup that does not open is no failure here and leaves failed_
// alone, whereas a refused or damaged one sets it and adds an error.
void UninstallRun::RestoreBackup(const char* backupPath) {
    bool onlyOwner = true;
    // A file that cannot be looked at is found missing when it is opened.
    if (*backupPath && plat::current().files().onlyOwnerMayChange(backupPath, onlyOwner) == 0 && !onlyOwner) {
        // handled_ stays empty on this path, so UndoFile will leave the files of OVER records in
        // place.
        backup_ = BackupState::Untrusted;
        LogLine(log_, "ERROR: The backup file %s can be changed by other users; it is not used.", backupPath);
        if (errorList_) errorList_->Add(("FAILED to restore " + std::string(backupPath) +
                                         ": the backup file can be changed by other users").c_str());
        failed_ = true;
        return;
    }
    BackupFile backup;
    if (backup.openForRead(backupPath) != 0) return;
    RestoreReport report;
    backup_ = backup.restore(log_, ui_, &report) == 0 ? BackupState::Complete : BackupState::Damaged;
    backup.close();
    if (backup_ == BackupState::Complete) return;
    // Only a partial restore needs this list. UndoFile looks up the path of an OVER record by its
    // exact text and reports the file as left when it is not found here.
    for (const RestoreReport::Entry& entry : report.entries) handled_.insert(entry.path);
    const std::string message = "FAILED to restore " + std::string(backupPath) + ": the backup file is damaged";
    LogLine(log_, "ERROR: %s", message.c_str());
    if (errorList_) errorList_->Add(message.c_str());
    failed_ = true;
}

// First pass. It acts on MODIFYFILE lines only but counts every line, since the second pass makes
// one progress step per line.
void UninstallRun::UndoModifications(long recordsStart) {
    std::fseek(actionLog_, recordsStart, SEEK_SET);
    std::string line;
    for (int lines = 0; Installer::ReadLogLine(actionLog_, line); ++lines) {
        TrimTrailingSpace(line);
        if (HasLogKeyword(line.c_str(), "MODIFYFILE")) {
            char* text = line.data();
            SkipTabField(text);
            if (!engine_.UndoFileModification(text, ui_)) failed_ = true;
        }
        if (lines % InstallerUI::kDetailFlushInterval == 0 && ui_) ui_->AddDetailLine(nullptr, 1);
        ++total_;
    }
}

// Second pass. A line raises done_ by one and total_ by one at most, so the percentage does not
// fall: 5 of 10 is 50, and after a DIR record 6 of 11 is 55.
void UninstallRun::UndoRecords(long recordsStart) {
    std::fseek(actionLog_, recordsStart, SEEK_SET);
    std::string line;
    while (Installer::ReadLogLine(actionLog_, line)) {
        TrimTrailingSpace(line);
        UndoRecord(line.data());
        SetProgress();
    }
}

// Undoes one line. text is moved past the keyword for the engine's methods, while line stays whole
// for the helpers that parse the keyword themselves. MODIFYFILE has no case, as the first pass has
// dealt with it.
void UninstallRun::UndoRecord(char* line) {
    char* text = line;
    SkipTabField(text);
    switch (MatchLogRecord(line)) {
        case LogRecordKind::Dir:
            CollectDirectory(line);
            break;
        case LogRecordKind::File:
            UndoFile(line);
            break;
        case LogRecordKind::Env:
            engine_.RevertEnvironmentVariable(text, ui_);
            // Set for an ENV record whatever the revert came to. Wini::Uninstall then sends one
            // broadcast at the end instead of one per variable.
            environmentChanged_ = true;
            break;
        case LogRecordKind::Ini:
            engine_.RevertIniFile(text, ui_);
            break;
        case LogRecordKind::Shortcut:
            engine_.RemoveShortcut(text, ui_);
            break;
        case LogRecordKind::Firewall:
            if (!engine_.RemoveFirewallRule(text, ui_)) {
                failed_ = true;
                LogLine(log_, "ERROR: Uninstall: Failed to undo a FirwallAction (%s)!", text);
            }
            break;
        case LogRecordKind::RegKey:
            CollectRegistryKey(line);
            break;
        case LogRecordKind::RegVal: {
            std::string fields[3];
            // A record that does not split into its three fields is skipped, and no value is
            // deleted for it.
            if (SplitRegistryRecord(line, "REGVAL", log_, fields))
                DeleteRegistryValue(fields[0].c_str(), fields[1].c_str(), fields[2].c_str());
            break;
        }
        case LogRecordKind::None:
            break;
    }
}

// A CREATE file is deleted. For an OVER file the restore decides: after a complete one nothing
// remains to be done, without an opened backup the file is deleted, and after a damaged or refused
// one it stays, reported as left unless the restore had handled it.
void UninstallRun::UndoFile(const char* line) {
    std::string kind;
    const char* path = nullptr;
    ParseFileRecord(line, kind, path);
    // Checked before any deletion, because a relative path would depend on the current directory
    // and could name some other file.
    if (!IsAcceptableRecordPath(path)) {
        LogLine(log_, "WARNING: Uninstall: a FILE record names a relative path or one with \"..\"; it is left: %s",
                path);
        failed_ = true;
        return;
    }
    if (kind == "CREATE") {
        DeleteFile(path);
    } else if (kind == "OVER") {
        // The restore put back what it could; without a readable backup the
        // file is the installation's own and goes.
        if (backup_ == BackupState::Unopened) {
            DeleteFile(path);
        } else if (backup_ != BackupState::Complete && handled_.count(path) == 0) {
            KeepFile(path);
        }
    }
}

// Tries a plain delete first and turns to StopRunningExe, with a limit of 2000 ms, only when that
// failed and the file is still there. A file that is gone by then is reported as missing, not as a
// failure.
void UninstallRun::DeleteFile(const char* path) {
    if (ui_) ui_->KeepAliveQuiet();
    if (DeleteFileUtf8(path) == 0 || (Exists(path) && engine_.StopRunningExe(ui_, path, kStopWaitMilliseconds))) {
        Detail(std::string("Delete ") + path, false);
    } else if (!Exists(path)) {
        Detail(std::string("Missing ") + path, false);
    } else {
        Detail(std::string("FAILED to delete ") + path, true);
        failed_ = true;
    }
}

void UninstallRun::KeepFile(const char* path) { Detail(std::string("Left ") + path, false); }

void UninstallRun::Detail(const std::string& line, bool failed) {
    if (!ui_) return;
    if (failed && errorList_) errorList_->Add(line.c_str());
    ui_->AddDetailLine(line.c_str(), done_ % InstallerUI::kDetailFlushInterval == 0);
}

// Only notes the directory: files recorded on later lines may still be in it, and it can go only
// when empty.
void UninstallRun::CollectDirectory(const char* line) {
    const char* directory = nullptr;
    const int count = ParseDirRecord(line, directory);
    if (!IsAcceptableRecordPath(directory)) {
        LogLine(log_, "WARNING: Uninstall: a DIR record names a relative path or one with \"..\"; it is left: %s",
                directory);
        failed_ = true;
        return;
    }
    directories_.append(PPair<CharString, int>(directory, count));
    ++total_;
}

void UninstallRun::CollectRegistryKey(const char* line) {
    std::string fields[3];
    if (!SplitRegistryRecord(line, "REGKEY", log_, fields)) return;
    // Built before the check because the entry's own copies of the texts show whether they were
    // held in full.
    const RegKeyEntry entry(fields[2].c_str(), static_cast<uint16_t>(std::atoi(fields[0].c_str())), fields[1].c_str());
    // A cut key path would name another key.
    if (fields[2] != entry.keyPath || fields[1] != entry.text) {
        LogLine(log_, "WARNING: Uninstall: a REGKEY record's key is too long; it is left: %s", fields[2].c_str());
        return;
    }
    registryKeys_.append(entry);
}

// Goes from the last record to the first, so a key recorded after its parent is handled before it.
void UninstallRun::DeleteRegistryKeys() {
    for (int i = registryKeys_.getCount() - 1; i >= 0; --i)
        DeleteCreatedRegistryKeys(registryKeys_[i].text, registryKeys_[i].keyPath, registryKeys_[i].number);
}

// Treats each child of the UninstallWildcards element as one pattern. A child is skipped when its
// text is empty or its Condition is false; without a Condition it applies.
void UninstallRun::DeleteWildcards() {
    const int element = description_.findNext("UninstallWildcards", -1);
    if (element < 0) return;
    PList<int> children(16);
    description_.getChildren(element, &children);
    if (children.getCount() == 0) return;
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        const char* pattern = description_.getNode(node)->getText();
        const char* condition = description_.getAttribute(node, "Condition");
        if (!pattern || !*pattern || (condition && !engine_.EvaluateCondition(condition))) continue;
        const char* destText = description_.getAttribute(node, "Dest");
        std::string dest;
        if (destText) {
            // The first call, with no buffer, gives the length to reserve. The second writes the
            // text, the extra char being the terminator that std::string keeps behind its content,
            // and the last resize cuts dest to what was really written.
            dest.resize(static_cast<size_t>(engine_.ExpandVariables(destText, nullptr, 0)));
            engine_.ExpandVariables(destText, dest.data(), static_cast<int>(dest.size()) + 1);
            dest.resize(std::strlen(dest.c_str()));
        }
        if (IsUnusableDestination(dest)) {
            LogLine(log_, "WARNING: Uninstall: the folder \"%s\" of the wildcard \"%s\" is not an absolute path; "
                          "nothing is deleted there", dest.c_str(), pattern);
            continue;
        }
        const char* deleteDirs = description_.getAttribute(node, "DeleteDirs");
        const int removeEmpty = deleteDirs && engine_.EvaluateCondition(deleteDirs) ? 1 : 0;
        DeleteFilesByPattern(dest.c_str(), pattern, removeEmpty, log_);
        if (!ui_) continue;
        const std::string detail = "Delete: " + dest + "/" + pattern;
        ui_->AddDetailLine(detail.c_str(), (i + 1) % InstallerUI::kDetailFlushInterval == 0);
    }
    if (ui_) ui_->AddDetailLine(nullptr, 1);
}

// Takes the last record first, so a directory recorded after the one that holds it goes before it.
// The index ends at 0, which every interval divides, so the last directory always triggers the
// closing AddDetailLine.
void UninstallRun::RemoveDirectories() {
    for (int i = directories_.getCount() - 1; i >= 0; --i) {
        if (RemoveCreatedDirectories(directories_[i], log_, ui_, errorList_)) failed_ = true;
        SetProgress();
        if (i % InstallerUI::kDetailFlushInterval == 0 && ui_) ui_->AddDetailLine(nullptr, 1);
    }
}

}  // namespace

bool RemoveOneDirectory(const char* path, PConsole* logConsole, InstallerUI* ui, ErrorList* errorList) {
    // The second Exists check covers a directory that vanished between the first check and the
    // removal call.
    const bool removed = !Exists(path) || RemoveDirectoryUtf8(path) == 0 || !Exists(path);
    LogLine(logConsole, "Dir: %s (%s)", path, removed ? "ok" : "failed");
    if (ui) ui->KeepAliveQuiet();
    ReportChange(ui, errorList, kRemoveLine, path, removed, kMaxPathChars);
    return !removed;
}

// For "C:\A\B\C" with count 2 this removes "C:\A\B\C", cuts at the last separator and removes
// "C:\A\B"; "C:\A" is not touched. "C:\A\B\C\" with count 2 gives the same two removals, the first
// after cutting the trailing separator.
bool RemoveCreatedDirectories(const PPair<CharString, int>& entry, PConsole* logConsole, InstallerUI* ui,
                              ErrorList* errorList) {
    std::string directory = entry.first.c_str();
    int count = entry.second;
    // The code below calls back() and computes size() - 1, which both need a text that is not
    // empty.
    if (count < 1 || directory.empty()) return false;
    bool failed = false;
    // The directory itself is its deepest created level.
    if (!IsPathSeparator(directory.back())) {
        failed = RemoveOneDirectory(directory.c_str(), logConsole, ui, errorList);
        --count;
    }
    // Stopping before index 0 keeps a leading separator from being cut, which would leave an empty
    // path. A failed level does not end the loop.
    for (size_t i = directory.size() - 1; count > 0 && i > 0; --i) {
        if (!IsPathSeparator(directory[i])) continue;
        --count;
        directory.resize(i);
        if (RemoveOneDirectory(directory.c_str(), logConsole, ui, errorList)) failed = true;
    }
    return failed;
}

// Walks the path by segments, taking both slashes as separators, and refuses a segment only when
// it is exactly two dots: "C:\A\..\B" fails, while "C:\A\..b" passes.
bool IsAcceptableRecordPath(const char* path) {
    if (!path || !KUtils::isAbsolutePath(path)) return false;
    for (const char* segment = path; *segment;) {
        const size_t length = std::strcspn(segment, "\\/");
        if (length == 2 && segment[0] == '.' && segment[1] == '.') return false;
        segment += length;
        if (*segment) ++segment;
    }
    return true;
}

// Does its work once. Later calls return at the flag, so a backup path handed to Uninstall after
// an earlier prepare has no effect.
int Wini::PrepareUninstall(InstallerUI* ui, const char* backupPath) {
    if (prepareUninstallDone_) return 0;
    prepareUninstallDone_ = 1;
    if (backupPath) {
        KUtils::copyText(backupPath_, backupPath, sizeof backupPath_);
    } else if (uninstallLog_) {
        std::rewind(uninstallLog_);
        std::string line;
        Installer::ReadLogLine(uninstallLog_, line);
        // Reading into the same string again drops the first line; the backup path is taken from
        // the second.
        Installer::ReadLogLine(uninstallLog_, line);
        KUtils::copyText(backupPath_, line.c_str(), sizeof backupPath_);
        TrimTrailingSpace(backupPath_);
    } else {
        Log("WARNING: PrepareUninstall called without open action log and no specified backup file!");
    }
    RunPreUninstall(ui);
    return 0;
}

// Returns 0 when the run had no failure and -1 otherwise. The preparation comes before the log
// check, so it takes place even when no log is open.
int Wini::Uninstall(InstallerUI* ui, const char* backupPath) {
    PrepareUninstall(ui, backupPath);
    if (!uninstallLog_) {
        Log("ERROR: Uninstall: no action log is open");
        return -1;
    }
    UninstallRun run(*this, ui, uninstallLog_, description_);
    // Takes backupPath_ rather than the argument, since the path may have come from the log or
    // from an earlier prepare.
    const bool failed = run.Run(backupPath_);
    if (run.EnvironmentChanged()) {
        if (ui) ui->SetStatusText("Updating environment");
        BroadcastEnvironmentChange();
    }
    if (ui) ui->SetStatusText(failed ? "There were errors during the uninstall." : "The uninstall was successful.");
    if (!failed) return 0;
    SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
    return -1;
}

// Expects the kind, APP or PORT, then a TAB and what to remove. Code 0 means removed, 1 that the
// service is off and 2 that it failed; only 2 or another kind makes the result false, so a stopped
// service does not fail the uninstall.
bool Wini::RemoveFirewallRule(const char* recordText, InstallerUI* ui) {
    const std::string text = std::string(recordText ? recordText : "").substr(0, kFirewallTextLimit);
    // rest points into text, so text must stay unchanged as long as rest is used.
    const char* rest = text.c_str();
    SkipTabField(rest);
    const bool application = text.compare(0, 3, "APP") == 0;
    int code = 0;
    if (application) {
        code = RemoveFirewallApplication(rest);
    } else if (text.compare(0, 4, "PORT") == 0) {
        code = RemoveFirewallPorts(rest);
    } else {
        return false;
    }
    if (ui) {
        // The 64 extra bytes hold the words put before rest, 44 characters at most, and the
        // terminator.
        char message[kFirewallTextLimit + 64];
        if (code == 1) {
            KUtils::copyText(message, "Firewall: Service is NOT switched on and no exceptions can be removed!",
                             sizeof message);
        } else {
            KUtils::formatText(message, sizeof message,
                               application ? "%s application from firewall: %s" : "%s port from firewall: %s",
                               code == 0 ? "Removed" : "FAILED to remove", rest);
        }
        if (code == 2 && GetErrorList()) GetErrorList()->Add(message);
        ui->AddDetailLine(message, 0);
    }
    return code != 2;
}
