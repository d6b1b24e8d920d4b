#include "operations/undo/uninstall.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "engine/text_operations.h"
#include "operations/undo/backup_file.h"
#include "operations/install/description_fields.h"
#include "operations/install/file_modification.h"
#include "operations/undo/gone_installation.h"
#include "operations/undo/held_folders.h"
#include "operations/undo/other_installations.h"
#include "operations/windows/registry_changes.h"
#include "operations/windows/registry_prior_values.h"
#include "operations/undo/unfinished_writes.h"
#include "operations/windows/change_report.h"
#include "operations/windows/firewall_exceptions.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/system_environment.h"
#include "operations/windows/uninstall_entry.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/path_map.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "utility/files.h"
#include "utility/list.h"
#include "utility/md5.h"
#include "utility/paths.h"
#include "utility/text.h"

namespace {

constexpr int kStopWaitMilliseconds = 2000;
constexpr size_t kFirewallTextLimit = 2603;
constexpr const char* kFirewallServiceStopped =
    "Firewall: Service is NOT switched on and no exceptions can be removed!";

// How many of the levels a DIR record counts, deepest first, hold none of
// paths: those below the first level that does.
int LevelsHoldingNone(const PPair<CharString, int>& entry, const std::vector<std::string>& paths) {
    const std::vector<std::string_view> folder = KUtils::pathLevels(entry.first.c_str());
    const auto sameName = [](std::string_view a, std::string_view b) {
        return KUtils::compareTextNoCase(std::string(a).c_str(), std::string(b).c_str()) == 0;
    };
    int levels = 0;
    for (size_t depth = folder.size(); levels < entry.second && depth > 0; --depth, ++levels) {
        for (const std::string& path : paths) {
            const std::vector<std::string_view> held = KUtils::pathLevels(path);
            if (held.size() > depth &&
                std::equal(folder.begin(), folder.begin() + static_cast<std::ptrdiff_t>(depth), held.begin(), sameName))
                return levels;
        }
    }
    return entry.second;
}

// Whether the folder name in parent, at path, holds entries and each is one
// of paths: false when it cannot be listed.
bool HoldsOnly(plat::Folder& parent, const std::string& name, const std::string& path,
               const std::vector<std::string>& paths) {
    std::unique_ptr<plat::Folder> folder;
    std::vector<plat::FoundFile> entries;
    if (parent.openFolder(name.c_str(), folder) != plat::kErrorSuccess || folder->list("*", entries) != 0 ||
        entries.empty())
        return false;
    return std::all_of(entries.begin(), entries.end(), [&](const plat::FoundFile& entry) {
        const std::string held = path + "\\" + entry.name;
        return std::any_of(paths.begin(), paths.end(), [&](const std::string& listed) {
            return KUtils::compareTextNoCase(listed.c_str(), held.c_str()) == 0 ||
                   plat::sameMappedPath(listed.c_str(), held.c_str());
        });
    });
}

// ceil(done / total x 100) in single precision, as every progress of a run.
int ProgressOf(int done, int total) {
    if (total <= 0) return 100;
    return static_cast<int>(std::ceil(static_cast<float>(done) / static_cast<float>(total) * 100.0f));
}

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

// The names of a key path's levels, from the top; runs of separators
// count as one.
std::vector<std::string> KeyPathLevels(const char* keyPath) {
    std::vector<std::string> levels;
    const std::string path = keyPath;
    for (size_t start = 0; start < path.size();) {
        const size_t end = std::min(path.find_first_of("\\/", start), path.size());
        if (end > start) levels.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return levels;
}

// What the restore of the backup file came to.
enum class BackupState {
    Complete,   // read to its end record
    Unopened,   // missing, or not a backup file
    Damaged,    // reading stopped before its end record
    Untrusted,  // others may change it, so it was not read
    Gone,       // not there, on a drive that is: what it held is lost
};

// Why an overwritten file that the restore left keeps another's bytes.
constexpr const char* kOtherBytesNotPutBack =
    "other bytes stand there; its bytes from before the installation are not put back";

// The MD5 records' digests, by path.
using FileDigests = std::unordered_map<std::string, std::string>;

constexpr uint32_t kDigestChunk = 65536;

// The MD5 of the file at path as an MD5 record spells it, read from its
// folder without passing a symbolic link: 0, or the error that stopped it
// (681 for a link on the way). A symbolic link in the file's place, which no
// installation makes, holds none of its bytes: its digest is empty.
int StandingFileDigest(const char* path, std::string& digest) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    if (const int error = plat::current().files().openFolderOf(path, folder, name)) return error;
    std::unique_ptr<plat::File> file;
    const int opened = folder->openFile(name.c_str(), file);
    if (opened == plat::kErrorStoppedOnSymlink) {
        digest.clear();
        return plat::kErrorSuccess;
    }
    if (opened != plat::kErrorSuccess) return opened;
    MD5Context context;
    context.init();
    std::vector<unsigned char> buffer(kDigestChunk);
    for (;;) {
        uint32_t read = 0;
        if (const int error = file->read(buffer.data(), kDigestChunk, read)) return error;
        if (read == 0) break;
        context.update(buffer.data(), read);
    }
    unsigned char bytes[16];
    context.final(bytes);
    digest = FormatFileDigest(bytes);
    return plat::kErrorSuccess;
}

// Why an overwritten file that the restore did not handle keeps the
// installation's bytes; unopened: the system's reason why the backup file
// could not be opened, when a call failed.
std::string NotRestoredReason(BackupState state, const std::string& unopened) {
    switch (state) {
        case BackupState::Complete:
            return "the backup file holds no copy of it";
        case BackupState::Unopened:
            return "no backup file could be read" + (unopened.empty() ? "" : ": " + unopened);
        case BackupState::Damaged:
            return "the backup file is damaged";
        case BackupState::Untrusted:
            return "the backup file can be changed by other users";
        case BackupState::Gone:
            break;
    }
    return "";
}

// One Uninstall: the passes over the open action log and what they collect.
// Whatever it leaves that the log says the installation changed is named
// on the error list and fails the run.
class UninstallRun {
public:
    // What is taken back besides the action log's records, and how.
    struct Options {
        // The records are a run's that was ended part way: its last line
        // may be cut short, and a file it records overwritten whose saved
        // copy the backup file lacks or holds torn was never written.
        bool deadRun = false;
        // The records are a run's that failed or was ended: its backup file
        // and saved files may end after their last whole record, their end
        // records never written.
        bool unendedBackups = false;
        // A backup file of the earlier bytes of the files recorded created,
        // restored once they are deleted; empty for none.
        std::string savedFiles;
        // The records are those of an install run being reverted: the files
        // of more names it wrote beside get their earlier file back from the
        // names it kept.
        bool revertsRun = false;
        // What the uninstall entry runs and reads goes last, after the
        // entry: an uninstall ended part way can be run again from it.
        bool entryLast = false;
        // Not empty when the records were undone by an uninstall ended after
        // it took its entry away: only this is left to do.
        AfterEntry afterEntry;
        // A dead run's own uninstall entry, and the program it starts: the
        // entry goes after every other record, and the program after it.
        std::string deadRunEntry;
        std::string deadRunEntryProgram;
        // The folders the run being reverted took over from the earlier
        // installation's uninstall, which kept them by design: that
        // installation's, they stay for it.
        std::vector<std::string> takenOverFolders;
    };

    UninstallRun(Wini& engine, InstallerUI* ui, FILE* actionLog, PXML& description, Options options)
        : engine_(engine),
          ui_(ui),
          actionLog_(actionLog),
          description_(description),
          log_(engine.GetLog()),
          errorList_(engine.GetErrorList()),
          options_(std::move(options)) {}

    // Whether anything failed, a created folder that stays as it holds what
    // the installation did not make among it. headError: the errno with
    // which the head of the action log, which names the backup file, could
    // not be read, or 0.
    bool Run(const char* backupPath, int headError);
    // Whether every recorded change was undone or kept by design: what an
    // upgrade needs to go on, whatever the result.
    bool UndoneWhole() const { return !failed_; }
    // Whether the run stopped before its first step.
    bool UndidNothing() const { return undidNothing_; }
    bool EnvironmentChanged() const { return environmentChanged_; }
    // The inserted lines that stay as they no longer follow their match,
    // each named.
    const std::vector<std::string>& LinesLeft() const { return linesLeft_; }
    // The created folders and keys kept by design, as they hold what the
    // installation did not make: {root, key path} for a key.
    const std::vector<std::string>& KeptFolders() const { return keptFolders_; }
    const std::vector<std::array<std::string, 2>>& KeptKeys() const { return keptKeys_; }

private:
    // A line of the action log's records, and whether it ended with a line end.
    struct RecordLine {
        std::string text;
        bool whole = true;
    };

    // Reads every record line before anything is undone: a log that cannot
    // be read to its end is not acted on in part. 0, or the errno of the
    // read that failed.
    int ReadRecords();
    // The paths the records name as files of that kind ("OVER" or "CREATE"),
    // the times they record of the saved files when times is given,
    // and the bytes they record of each file when digests is given.
    RestorablePaths RecordedFiles(std::string_view kind, SavedFileTimes* times = nullptr,
                                  FileDigests* digests = nullptr);
    void RestoreBackup(const char* backupPath, const RestorablePaths& overwritten, const SavedFileTimes& times);
    // Writes back the earlier bytes of the files recorded created that were
    // there; each file it handled stays for the user.
    void RestoreSavedFiles();
    // Renames each name a reverted run kept of a file it wrote beside back
    // over the file's path; each path it handled stays for the user.
    void PutBackKeptNames();
    void PutBackKeptName(const std::string& path, const std::string& keptName);
    void UndoModifications();
    // Whether a modification's description that the installation made is
    // gone once every modification was undone: an uninstall ended part way
    // deletes it after the entry, which goes only then, and a revert ended
    // part way deletes it after the modifications. A run ended before it
    // wrote the description never made the modification.
    bool DescriptionGoneAfterUndo(const std::string& path);
    void UndoRecords();
    void UndoRecord(std::string& record);
    // Notes how an ENV record still to come is undone.
    void NoteVariableItem(const char* line);
    void UndoEnvironmentChange(char* payload);
    // The variables the installation's items made that their undo emptied.
    void RemoveEmptiedVariables();
    void UndoFile(const char* line);
    // Whether path is a file the uninstall entry's command needs, or that
    // an uninstall run again from it needs: a modification's description.
    bool NeededByEntry(const char* path) const;
    // Whether the uninstall entry that names this action log is gone, or
    // may stay.
    bool EntryGone() const;
    bool EntryStays() const;
    // What running the uninstall again from its entry needs, besides the
    // files recorded created: the action log and the backup file. The
    // wildcards leave them while the entry stays.
    void KeepForEntry(const char* backupPath);
    // Notes the installation's own action log, when it is the log read, and
    // the backup file it names: they go after the entry, as a wildcard
    // would delete them, also where none does.
    void NoteOwnFiles();
    // Takes the uninstall entry away, last but for the files it needed,
    // which DeleteEntryFiles deletes then; while a failed uninstall keeps
    // the entry, they stay with it, named.
    void DeleteEntry();
    void DeleteEntryFiles();
    // The files DeleteEntryFiles deletes, in turn, and those that keep
    // their folders while they are there.
    std::vector<std::string> FilesAfterEntry() const;
    std::vector<std::string> FolderHolders() const;
    // Names what follows the entry's removal in the installation lock's
    // file, for the next run to finish should this one end there: 0, or the
    // Win32 error of the write that failed.
    int NoteWhatFollowsEntry();
    // Does what an uninstall ended after its entry's removal left: deletes
    // the files it names that the records vouch for, then the folders.
    void FinishAfterEntry();
    void DeleteFile(const char* path);
    int DeleteWithoutLinks(const char* path);
    void KeepFile(const char* path);
    // Deletes a file recorded created: one whose bytes the install recorded
    // only while it holds them.
    void DeleteCreatedFile(const char* path);
    void RemoveShortcut(char* payload);
    void CollectDirectory(const char* line);
    void CollectRegistryKey(const char* line);
    void CollectRegistryValue(const char* line);
    void CollectPriorRegistryValue(const char* line);
    void PutBackFirewallState(const char* line);
    void DeleteRegistryKeys();
    void DeleteKeyLevels(const RegKeyEntry& entry);
    // Whether the key holds a subkey, or a value that no record names.
    bool HoldsWhatNoRecordNames(const std::string& root, const std::string& keyPath) const;
    void DeleteRegistryValues();
    // The tags of the runs whose unfinished writes beside the recorded files
    // go: those that ended part way, and this one when it reverts itself.
    std::vector<std::string> UnfinishedWritersTags() const;
    // Reads what of other installations the wildcards must not reach, when
    // there are any; why it cannot be told goes to othersUntold_.
    void ReadOtherInstallationsFirst();
    void DeleteWildcards();
    void RemoveMadeIniParts();
    void RemoveDirectories();
    // Notes the levels of a DIR record that stay, and stay by design: those
    // still there that hold nothing the uninstall could not delete.
    void NoteKeptFolders(const PPair<CharString, int>& created);
    void LeaveRecord(const std::string& line, const char* reason);
    // A line of no keyword this version knows: noted on the engine log only.
    void PassOver(const std::string& line);
    // An undo whose operation named its own failure.
    void Count(bool undone) {
        if (!undone) failed_ = true;
    }
    void Fail(const std::string& text);
    // Names on the error list, without failing, an overwritten file that
    // stays without its earlier bytes, which its detail line named already.
    void NameLeft(const std::string& path, const std::string& reason);
    // Names on the error list an overwritten file whose earlier bytes were
    // lost before the run (cause): the result fails, but a run again could
    // not bring them back, so the entry goes.
    void NameLost(const std::string& path, const std::string& cause);
    // Names what the description, gone before the run, would have done:
    // its wildcards and uninstall-time actions are not run, and without its
    // product's name the entry stays.
    void NameGoneDescription();
    void Detail(const std::string& line);
    void SetProgress() {
        if (ui_) ui_->SetProgress(ProgressOf(done_, total_));
        ++done_;
    }

    Wini& engine_;
    InstallerUI* ui_;
    FILE* actionLog_;
    PXML& description_;
    PConsole* log_;
    ErrorList* errorList_;
    const Options options_;
    BackupState backup_ = BackupState::Unopened;
    // Why the backup file could not be opened, in the system's words.
    std::string backupUnopened_;
    // The bytes the install wrote into the files of BackupExisting entries
    // that were not there, by path.
    FileDigests createdDigests_;
    // The paths the restore handled, of the backup file and of the saved
    // files.
    std::unordered_set<std::string> handled_;
    std::unordered_set<std::string> savedHandled_;
    // The folders that the deleted files were in, and the files that could
    // not be deleted or stay for the entry.
    HeldFolders heldFolders_;
    std::vector<std::string> undeleted_;
    PArray<PPair<CharString, int>> directories_{100};
    PArray<RegKeyEntry> registryKeys_{100};
    // {root name, key path, value name} of each "REGVAL" record.
    std::vector<std::array<std::string, 3>> registryValues_;
    // Which of them stood before the installation, and as what.
    RegistryValueHistory registryHistory_;
    int total_ = 0;
    int done_ = 0;
    // A change that could not be undone, and a created folder that stays as
    // it holds what the installation did not make.
    bool failed_ = false;
    bool foldersKept_ = false;
    bool lost_ = false;
    bool environmentChanged_ = false;
    std::vector<std::string> linesLeft_;
    std::vector<std::string> keptFolders_;
    std::vector<std::array<std::string, 2>> keptKeys_;
    std::vector<RecordLine> records_;
    bool undidNothing_ = false;
    // The fields of each "NEWINI" record, its keyword first.
    std::vector<std::vector<std::string>> madeIniParts_;
    // The fields of the "VARITEM" records after their keyword, until the ENV
    // records they tell about are undone.
    std::vector<std::vector<std::string>> variableItems_;
    // The variables whose creation for an item was undone.
    std::vector<std::string> madeVariables_;
    // The files the entry's command needs, the descriptions of the
    // modifications, and those of them recorded created.
    std::vector<std::string> entryFiles_;
    std::vector<std::string> modificationFiles_;
    std::vector<std::string> createdEntryFiles_;
    // The descriptions of the modifications that could not be undone: they
    // stay, as a run that tries again needs them.
    std::vector<std::string> failedModificationFiles_;
    KeptFiles keptForEntry_;
    // The files of other installations, and why they could not be told.
    OtherInstallations others_;
    std::string othersUntold_;
    std::vector<std::string> ownFiles_;
    // The backup file the action log names.
    std::string backupPath_;
    bool entryCommandCreated_ = false;
};

bool ListsPath(const std::vector<std::string>& files, const char* path) {
    return std::any_of(files.begin(), files.end(), [&](const std::string& file) {
        return KUtils::compareTextNoCase(file.c_str(), path) == 0 || plat::sameMappedPath(file.c_str(), path);
    });
}

bool UninstallRun::NeededByEntry(const char* path) const {
    return ListsPath(entryFiles_, path) || ListsPath(modificationFiles_, path);
}

bool UninstallRun::EntryGone() const {
    const Installer::EntryOfLog entry = engine_.FindEntryOfLog();
    return entry == Installer::EntryOfLog::gone || entry == Installer::EntryOfLog::another;
}

bool UninstallRun::EntryStays() const {
    const Installer::EntryOfLog entry = engine_.FindEntryOfLog();
    return entry == Installer::EntryOfLog::own || entry == Installer::EntryOfLog::unreadable;
}

void UninstallRun::KeepForEntry(const char* backupPath) {
    if (!options_.entryLast || !EntryStays()) return;
    char logPath[kPathSize] = {};
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) == 0) keptForEntry_.paths.emplace_back(logPath);
    // Deleted by name once the entry is gone: only the backup file that both
    // the log and the description name.
    char ownBackup[kPathSize] = {};
    if (engine_.GetInstallBackupFile(ownBackup, sizeof ownBackup) == 0 && ListsPath({ownBackup}, backupPath))
        keptForEntry_.paths.emplace_back(backupPath);
}

void UninstallRun::DeleteEntry() {
    if (!options_.deadRunEntry.empty()) {
        // Its records stay named in the lock's file until the take-back is
        // whole: a run ended after this finds them.
        if (!entryCommandCreated_ || failed_) return;
        if (!engine_.UnregisterApplication(options_.deadRunEntry.c_str()))
            return Fail("FAILED to remove the uninstall entry of " + options_.deadRunEntry);
        engine_.NoteEntryRemoved();
        return;
    }
    // Without its description the program the entry runs is not known; an
    // entry that names the very log read is the installation's all the same.
    if ((!entryCommandCreated_ && engine_.GoneDescription().empty()) || failed_) return;
    const Installer::EntryOfLog entry = engine_.FindEntryOfLog();
    char fullName[kTextSize] = {};
    // Another's stays, as one that cannot be told from another's.
    if (entry == Installer::EntryOfLog::unreadable && engine_.GetFullName(fullName, sizeof fullName) == 0)
        return Fail("FAILED to read the uninstall entry " + UninstallEntryKey(fullName) +
                    "; it stays, and the uninstall can be run again from it");
    if (entry != Installer::EntryOfLog::own) return;
    // Gone unnamed, the entry would leave a run ended after it nothing to
    // finish from: it stays, and the uninstall can be run again from it.
    if (const int error = NoteWhatFollowsEntry())
        return Fail("FAILED to name in the installation lock's file what follows the removal of the uninstall entry: " +
                    plat::errorText(error));
    if (engine_.GetFullName(fullName, sizeof fullName) == 0 && engine_.UnregisterApplication(fullName)) {
        engine_.NoteEntryRemoved();
    } else {
        Fail(std::string("FAILED to remove the uninstall entry of ") + fullName);
    }
}

std::vector<std::string> UninstallRun::FilesAfterEntry() const {
    // The action log and backup file first, as the wildcards would have
    // deleted them.
    std::vector<std::string> files;
    for (const std::string& kept : keptForEntry_.paths)
        for (const std::string& path : keptForEntry_.matched)
            if (ListsPath({kept}, path.c_str()) && !ListsPath(files, path.c_str())) files.push_back(path);
    for (const std::string& path : ownFiles_)
        if (!ListsPath(files, path.c_str()) && !KUtils::isMissing(path.c_str())) files.push_back(path);
    for (const std::string& path : createdEntryFiles_)
        if (!ListsPath(files, path.c_str())) files.push_back(path);
    return files;
}

void UninstallRun::NoteOwnFiles() {
    if (!options_.entryLast || !options_.afterEntry.empty()) return;
    char logPath[kPathSize] = {};
    const std::string& read = engine_.UninstallLogPath();
    // A log at its place that is not the one read may be a later
    // installation's, and so may the backup file then.
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) != 0 || !logPath[0] || read.empty() ||
        !SameFileBytes(logPath, read.c_str()))
        return;
    ownFiles_.emplace_back(logPath);
    // By the path the log names, which the description need not name.
    if (!backupPath_.empty() && IsBackupFile(backupPath_.c_str())) ownFiles_.push_back(backupPath_);
}

std::vector<std::string> UninstallRun::FolderHolders() const {
    if (!options_.afterEntry.empty()) return options_.afterEntry.holding;
    std::vector<std::string> holders;
    if (!options_.entryLast) return holders;
    char logPath[kPathSize] = {};
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) == 0 && logPath[0]) holders.emplace_back(logPath);
    if (!backupPath_.empty()) holders.push_back(backupPath_);
    return holders;
}

int UninstallRun::NoteWhatFollowsEntry() {
    const std::string& actionLog = engine_.UninstallLogPath();
    if (actionLog.empty()) return 0;
    int error = 0;
    for (const std::string& path : FilesAfterEntry())
        if (error == 0) error = plat::recordRunFile(plat::RunFileRole::afterEntry, {actionLog, "DELETE", path});
    for (const std::string& path : FolderHolders())
        if (error == 0) error = plat::recordRunFile(plat::RunFileRole::afterEntry, {actionLog, "HOLDS", path});
    return error;
}

void UninstallRun::FinishAfterEntry() {
    // The files the records vouch for: those they name created, and the
    // action log and backup file they belong with.
    const RestorablePaths created = RecordedFiles("CREATE");
    char logPath[kPathSize] = {};
    const bool logKnown = engine_.GetInstallLogFile(logPath, sizeof logPath) == 0 && logPath[0];
    for (const std::string& path : options_.afterEntry.deleted) {
        if (created.count(path) != 0 || ListsPath({backupPath_}, path.c_str()) ||
            (logKnown && ListsPath({logPath}, path.c_str()))) {
            DeleteFile(path.c_str());
        } else if (!KUtils::isMissing(path.c_str())) {
            LogLine(log_, "WARNING: Uninstall: no record names %s; it is not deleted", path.c_str());
        }
    }
    for (RecordLine& record : records_) {
        LogRecordKind kind = LogRecordKind::None;
        if (record.whole && ReadLogRecord(record.text, kind) == LogRecordReading::record && kind == LogRecordKind::Dir)
            CollectDirectory(record.text.c_str());
    }
    RemoveDirectories();
}

void UninstallRun::DeleteEntryFiles() {
    // A run ended between these deletions is finished from the launcher's
    // copy of the log, which needs the description.
    const std::vector<std::string> files = FilesAfterEntry();
    // A dead run's take-back that failed keeps its entry, from which the
    // next try can start.
    if (failed_ && !options_.deadRunEntry.empty()) {
        for (const std::string& path : files) Detail("Left " + path);
        undeleted_.insert(undeleted_.end(), files.begin(), files.end());
        return;
    }
    char fullName[kTextSize] = {};
    if (!failed_ || !options_.entryLast || !EntryStays() || engine_.GetFullName(fullName, sizeof fullName) != 0) {
        for (const std::string& path : files) DeleteFile(path.c_str());
        return;
    }
    Fail("Left the uninstall entry " + UninstallEntryKey(fullName) + ", from which the uninstall can be run again");
    for (const std::string& path : files) {
        if (KUtils::isMissing(path.c_str())) continue;
        Detail("Left " + path);
        Fail("Left " + path + ": the uninstall entry needs it");
        undeleted_.push_back(path);
    }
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

void UninstallRun::RestoreBackup(const char* backupPath, const RestorablePaths& overwritten,
                                 const SavedFileTimes& times) {
    bool onlyOwner = true;
    // A file that cannot be looked at is found missing when it is opened.
    if (*backupPath && plat::current().files().onlyOwnerMayChange(backupPath, onlyOwner) == 0 && !onlyOwner) {
        backup_ = BackupState::Untrusted;
        LogLine(log_, "ERROR: The backup file %s can be changed by other users; it is not used.", backupPath);
        if (errorList_)
            errorList_->Add(
                ("FAILED to restore " + std::string(backupPath) + ": the backup file can be changed by other users")
                    .c_str());
        failed_ = true;
        return;
    }
    BackupFile backup;
    const plat::FailureMark mark;
    if (backup.openForRead(backupPath) != 0) {
        backupUnopened_ = mark.reasonSince();
        plat::FileIdentity identity;
        if (IsGoneFromPresentDrive(backupPath, plat::current().files().getIdentity(backupPath, identity)))
            backup_ = BackupState::Gone;
        return;
    }
    if (options_.deadRun) {
        // Every record of a run ended part way was written before its change:
        // a file it names holds the saved bytes, or the run's, whole or cut.
        backup.restoreOverOtherBytes(BackupFile::OtherBytes::writtenOverWhereCutShort);
    } else {
        // Other bytes over the installation's are another product's, which
        // saved these to give them back, or the user's: they stay by design,
        // and the earlier bytes, which go with the backup file, are named as
        // not put back.
        backup.giveReasonForOtherBytes(kOtherBytesNotPutBack);
    }
    RestoreReport report;
    const int restored = backup.restore(overwritten, log_, ui_, &report, &times);
    backup_ =
        restored == 0 || (restored == 1 && options_.unendedBackups) ? BackupState::Complete : BackupState::Damaged;
    backup.close();
    for (const RestoreReport::Entry& entry : report.entries) {
        if (entry.mark == RestoreMark::Refused) {
            // A run ended between saving a file and recording its change
            // never changed it.
            if (options_.deadRun) continue;
            Fail("FAILED to restore " + entry.path + ": the action log records no overwritten file of that name");
            continue;
        }
        handled_.insert(entry.path);
        if (entry.mark == RestoreMark::Failed)
            Fail("FAILED to restore " + entry.path + (entry.reason.empty() ? "" : ": " + entry.reason));
        // Changed since the run ended: it stays, named.
        if (entry.mark == RestoreMark::Left && options_.deadRun)
            Fail("FAILED to restore " + entry.path + ": other bytes than the installation wrote stand there");
        if (entry.mark == RestoreMark::Left && !entry.reason.empty()) NameLeft(entry.path, entry.reason);
    }
    // A run ended part way had not written its backup file's end.
    if (backup_ == BackupState::Complete || options_.deadRun) return;
    const std::string message = "FAILED to restore " + std::string(backupPath) + ": the backup file is damaged";
    LogLine(log_, "ERROR: %s", message.c_str());
    if (errorList_) errorList_->Add(message.c_str());
    failed_ = true;
}

void UninstallRun::RestoreSavedFiles() {
    if (options_.savedFiles.empty()) return;
    SavedFileTimes times;
    const RestorablePaths created = RecordedFiles("CREATE", &times);
    BackupFile saved;
    RestoreReport report;
    const bool opened = saved.openForRead(options_.savedFiles.c_str()) == 0;
    // A run ended part way may have left a file cut short, or not yet written.
    if (opened && options_.deadRun) saved.restoreOverOtherBytes(BackupFile::OtherBytes::writtenOverWhereCutShort);
    const int restored = opened ? saved.restore(created, log_, ui_, &report, &times) : -1;
    const bool whole = restored == 0 || (restored == 1 && options_.unendedBackups);
    saved.close();
    for (const RestoreReport::Entry& entry : report.entries) {
        const std::string failure = "FAILED to restore " + entry.path + ": ";
        switch (entry.mark) {
            case RestoreMark::Restored:
                savedHandled_.insert(entry.path);
                break;
            // What stands there is not what the run wrote: it is no one's to
            // delete, and the saved bytes stay with the saved files.
            case RestoreMark::Left:
                savedHandled_.insert(entry.path);
                Fail(failure +
                     (entry.reason.empty() ? "other bytes than the installation wrote stand there" : entry.reason));
                break;
            case RestoreMark::Failed:
                savedHandled_.insert(entry.path);
                Fail(failure + (entry.reason.empty() ? "it could not be written" : entry.reason));
                break;
            case RestoreMark::Refused:
                if (!options_.deadRun) Fail(failure + "the action log records no such file");
                break;
        }
    }
    // A file whose earlier bytes the run saved (its time recorded with
    // them) is never deleted in their place: without them it stays, named.
    for (const auto& [path, time] : times) {
        if (created.count(path) == 0 || !savedHandled_.insert(path).second) continue;
        Fail("FAILED to restore " + path + ": its saved bytes could not be read");
    }
    if (whole || options_.deadRun) return;
    Fail("FAILED to restore the files kept in " + options_.savedFiles + ": the file is damaged");
}

void UninstallRun::PutBackKeptNames() {
    if (!options_.revertsRun) return;
    for (const RecordLine& record : records_) {
        LogRecordKind kind = LogRecordKind::None;
        std::vector<std::string_view> fields;
        if (!record.whole || ReadLogRecord(record.text, kind, &fields) != LogRecordReading::record ||
            kind != LogRecordKind::NameKept)
            continue;
        const std::string path(fields[1]);
        if (const char* refusal = RecordPathRefusal(path.c_str())) {
            LeaveRecord(record.text, (std::string("it names ") + refusal).c_str());
            continue;
        }
        PutBackKeptName(path, std::string(fields[2]));
    }
}

void UninstallRun::PutBackKeptName(const std::string& path, const std::string& keptName) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    int error = plat::current().files().openFolderOf(path.c_str(), folder, name);
    // With its folder gone, the file and its kept name went with it.
    if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) return;
    plat::FileInfo kept;
    if (error == plat::kErrorSuccess) error = folder->describe(keptName.c_str(), kept);
    if (error == plat::kErrorFileNotFound) {
        // The run ended before it made the name, and so before it wrote the
        // file, which is the user's while it has more names; or after its
        // end deleted the name, and the run's own file there goes.
        plat::FileInfo standing;
        if (folder->describe(name.c_str(), standing) == plat::kErrorSuccess && standing.links > 1 &&
            !(standing.attributes & plat::kAttributeReparsePoint)) {
            savedHandled_.insert(path);
            Detail("Unchanged " + path);
        }
        return;
    }
    // Whatever happens, the file at path is not the run's to delete.
    savedHandled_.insert(path);
    if (error == plat::kErrorSuccess && (kept.attributes & plat::kAttributeReparsePoint))
        error = plat::kErrorStoppedOnSymlink;
    if (error == plat::kErrorSuccess) error = folder->renameOver(keptName.c_str(), name.c_str());
    // A run ended before its rename left both names on the one file, which
    // a rename leaves as they are.
    if (error == plat::kErrorSuccess && folder->describe(keptName.c_str(), kept) == plat::kErrorSuccess)
        error = folder->deleteFile(keptName.c_str());
    if (error == plat::kErrorSuccess) return Detail("Restore " + path);
    const std::string keptPath = path.substr(0, path.size() - name.size()) + keptName;
    Fail("FAILED to restore " + path + ": " + plat::errorText(error) + "; its earlier file is kept at " + keptPath);
}

void UninstallRun::UndoModifications() {
    int lines = 0;
    for (const RecordLine& record : records_) {
        // The undo cuts its fields apart in place: the record stays whole
        // for the pass that names it.
        std::string line = record.text;
        // The pass over the records names a line that is not acted on.
        LogRecordKind kind = LogRecordKind::None;
        if (record.whole && ReadLogRecord(line, kind) == LogRecordReading::record &&
            SplitLogFields(line)[0] == kModificationKeyword) {
            const std::vector<std::string_view> fields = SplitLogFields(record.text);
            if (fields.size() == 4 && DescriptionGoneAfterUndo(std::string(fields[3]))) {
                Detail("Missing " + std::string(fields[3]));
            } else {
                char* text = line.data();
                SkipTabField(text);
                const size_t left = linesLeft_.size();
                if (!UndoTextFileModification(engine_, text, ui_, errorList_, &linesLeft_)) {
                    failed_ = true;
                    if (fields.size() == 4) failedModificationFiles_.emplace_back(fields[3]);
                }
                // As a folder holding what the installation did not make:
                // no run again could take them, and the entry goes.
                for (size_t i = left; i < linesLeft_.size(); ++i)
                    if (errorList_) errorList_->Add(linesLeft_[i].c_str());
            }
        }
        if (lines++ % InstallerUI::kDetailFlushInterval == 0 && ui_) ui_->AddDetailLine(nullptr, 1);
        ++total_;
    }
}

bool UninstallRun::DescriptionGoneAfterUndo(const std::string& path) {
    return (options_.entryLast || options_.deadRun) && KUtils::isMissing(path.c_str()) &&
           RecordedFiles("CREATE").count(path) != 0 && (options_.deadRun || EntryGone());
}

void UninstallRun::UndoRecords() {
    for (RecordLine& record : records_) {
        if (record.whole) {
            UndoRecord(record.text);
        } else {
            LeaveRecord(record.text, "it was cut short");
        }
        SetProgress();
    }
}

void UninstallRun::UndoRecord(std::string& record) {
    LogRecordKind kind = LogRecordKind::None;
    switch (ReadLogRecord(record, kind)) {
        case LogRecordReading::record:
            break;
        case LogRecordReading::unknown:
            return PassOver(record);
        case LogRecordReading::malformed:
            // The registry records' reader names them, with the warning
            // that their readers have always given.
            if (kind != LogRecordKind::RegKey && kind != LogRecordKind::RegVal)
                return LeaveRecord(record, "it is malformed");
            break;
    }
    char* line = record.data();
    char* text = line;
    SkipTabField(text);
    const bool nothingToUndo = std::strcmp(text, "NONE") == 0;
    switch (kind) {
        case LogRecordKind::Dir:
            CollectDirectory(line);
            break;
        case LogRecordKind::File:
            UndoFile(line);
            break;
        case LogRecordKind::Env:
            if (nothingToUndo) break;
            UndoEnvironmentChange(text);
            environmentChanged_ = true;
            break;
        case LogRecordKind::Ini:
            if (!nothingToUndo) Count(engine_.RevertIniFile(text, ui_) == 1);
            break;
        case LogRecordKind::Shortcut:
            RemoveShortcut(text);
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
        case LogRecordKind::RegVal:
            CollectRegistryValue(line);
            break;
        case LogRecordKind::RegPrior:
            CollectPriorRegistryValue(line);
            break;
        case LogRecordKind::FirewallPrior:
            PutBackFirewallState(line);
            break;
        case LogRecordKind::IniPartMade:
            madeIniParts_.emplace_back();
            for (const std::string_view field : SplitLogFields(line)) madeIniParts_.back().emplace_back(field);
            break;
        case LogRecordKind::VariableItem:
            NoteVariableItem(line);
            break;
        // Taken with the backup file's restore, by a revert's own pass, and
        // with the file's record.
        case LogRecordKind::FileTime:
        case LogRecordKind::NameKept:
        case LogRecordKind::FileDigest:
        case LogRecordKind::None:
            break;
    }
}

void UninstallRun::NoteVariableItem(const char* line) {
    LogRecordKind kind = LogRecordKind::None;
    std::vector<std::string_view> fields;
    static_cast<void>(ReadLogRecord(line, kind, &fields));
    variableItems_.emplace_back(fields.begin() + 1, fields.end());
}

void UninstallRun::UndoEnvironmentChange(char* payload) {
    // The note written right before a change's record, or an earlier one
    // whose change it is.
    const std::vector<std::string_view> fields = SplitLogFields(payload);
    std::vector<std::string> itemFields;
    for (auto note = variableItems_.rbegin(); note != variableItems_.rend(); ++note) {
        const bool made = (*note)[0] == "MADE" && fields[0] == "CREATE" && fields.size() == 2;
        const bool unseparated =
            (*note)[0] == "NOSEPARATOR" && fields[0] == "ADD" && fields.size() == 3 && fields[2] == (*note)[2];
        if ((!made && !unseparated) || fields[1] != (*note)[1]) continue;
        itemFields = std::move(*note);
        variableItems_.erase(std::next(note).base());
        if (made) madeVariables_.push_back(itemFields[1]);
        break;
    }
    Count(RevertSystemVariable(payload, itemFields, ui_, errorList_) == 1);
}

void UninstallRun::RemoveEmptiedVariables() {
    for (const std::string& name : madeVariables_) {
        std::string value;
        uint32_t type = 0;
        if (GetSystemEnvironmentValue(name.c_str(), value, type) == 1 && value.empty())
            Count(RemoveSystemVariable(name.c_str(), ui_, errorList_) == 1);
    }
}

void UninstallRun::UndoFile(const char* line) {
    std::string kind;
    const char* path = nullptr;
    ParseFileRecord(line, kind, path);
    if (const char* refusal = RecordPathRefusal(path)) {
        LogLine(log_, "WARNING: Uninstall: a FILE record names %s; it is left: %s", refusal, path);
        LeaveRecord(line, (std::string("it names ") + refusal).c_str());
        return;
    }
    // A file that had earlier bytes got them back, or stays named.
    if (kind == "CREATE" && savedHandled_.count(path) != 0) return;
    if (kind == "CREATE" && NeededByEntry(path)) {
        entryCommandCreated_ = entryCommandCreated_ || ListsPath(entryFiles_, path);
        createdEntryFiles_.emplace_back(path);
    } else if (kind == "CREATE" && ListsPath(failedModificationFiles_, path)) {
        Detail(std::string("Left ") + path);
    } else if (kind == "CREATE") {
        DeleteCreatedFile(path);
    } else if (handled_.count(path) == 0) {
        // Without its saved bytes an overwritten file is still the only
        // copy of what it holds: it stays. A run ended part way saved the
        // file whole before it wrote over it.
        if (options_.deadRun) return Detail(std::string("Unchanged ") + path);
        KeepFile(path);
    }
}

void UninstallRun::DeleteFile(const char* path) {
    if (ui_) ui_->KeepAliveQuiet();
    const int error = DeleteWithoutLinks(path);
    if (error == plat::kErrorSuccess) {
        Detail(std::string("Delete ") + path);
    } else if (error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound) {
        Detail(std::string("Missing ") + path);
    } else {
        const std::string line =
            std::string("FAILED to delete ") + path + ": " +
            (error == plat::kErrorStoppedOnSymlink ? "a folder on its way is a symbolic link" : plat::errorText(error));
        Detail(line);
        Fail(line);
        undeleted_.emplace_back(path);
    }
}

int UninstallRun::DeleteWithoutLinks(const char* path) {
    int error = heldFolders_.deleteFile(path);
    // A program running from the file holds it until it is stopped.
    if (error == plat::kErrorSharingViolation && engine_.StopProgramOfFile(ui_, path, kStopWaitMilliseconds))
        error = heldFolders_.deleteFile(path);
    return error;
}

void UninstallRun::KeepFile(const char* path) {
    if (backup_ == BackupState::Gone) return NameLost(path, "the backup file " + backupPath_ + " is gone");
    Detail(std::string("Left ") + path);
    Fail(std::string("FAILED to restore ") + path + ": " + NotRestoredReason(backup_, backupUnopened_));
}

void UninstallRun::DeleteCreatedFile(const char* path) {
    const auto recorded = createdDigests_.find(path);
    // A revert's files are the run's own, cut short too where it ended.
    if (recorded == createdDigests_.end() || options_.revertsRun) return DeleteFile(path);
    std::string standing;
    const int error = StandingFileDigest(path, standing);
    // Missing, or beyond a link on the way: told as any deletion tells it.
    if ((error == plat::kErrorSuccess && standing == recorded->second) || error == plat::kErrorFileNotFound ||
        error == plat::kErrorPathNotFound || error == plat::kErrorStoppedOnSymlink)
        return DeleteFile(path);
    if (error == plat::kErrorSuccess) {
        LogLine(log_, "Uninstall: %s holds other bytes than the installation wrote; it is left", path);
        return Detail(std::string("Left ") + path + ": other bytes stand there");
    }
    // Unread, it may hold the installation's bytes or anyone else's.
    const std::string line =
        std::string("FAILED to delete ") + path +
        ": it could not be read to compare it with the bytes the installation wrote: " + plat::errorText(error);
    Detail(line);
    Fail(line);
    undeleted_.emplace_back(path);
}

void UninstallRun::RemoveShortcut(char* payload) {
    const char* path = payload;
    SkipTabField(path);
    if (const char* refusal = RecordPathRefusal(path))
        return LeaveRecord(std::string("SHORTCUT\t") + payload, (std::string("it names ") + refusal).c_str());
    // A shortcut that is gone already is no failure, as a missing file is not.
    if (KUtils::isMissing(path)) return Detail(std::string("Missing ") + path);
    Count(engine_.RemoveShortcut(payload, ui_) == 1);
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

void UninstallRun::CollectDirectory(const char* line) {
    const char* directory = nullptr;
    const int count = ParseDirRecord(line, directory);
    if (const char* refusal = RecordPathRefusal(directory)) {
        LogLine(log_, "WARNING: Uninstall: a DIR record names %s; it is left: %s", refusal, directory);
        LeaveRecord(line, (std::string("it names ") + refusal).c_str());
        return;
    }
    directories_.append(PPair<CharString, int>(directory, count));
    ++total_;
}

void UninstallRun::CollectRegistryKey(const char* line) {
    std::string fields[3];
    if (!SplitRegistryRecord(line, "REGKEY", log_, fields) || !IsCreatedLevelCount(fields[0]))
        return LeaveRecord(line, "it is malformed");
    const RegKeyEntry entry(fields[2].c_str(), static_cast<uint16_t>(std::atoi(fields[0].c_str())), fields[1].c_str());
    // A cut key path would name another key.
    if (fields[2] != entry.keyPath || fields[1] != entry.text) {
        LogLine(log_, "WARNING: Uninstall: a REGKEY record's key is too long; it is left: %s", fields[2].c_str());
        return LeaveRecord(line, "its key is too long");
    }
    // More levels than the key has would reach keys above it.
    if (static_cast<size_t>(entry.number) > KeyPathLevels(entry.keyPath).size())
        return LeaveRecord(line, "it is malformed");
    registryKeys_.append(entry);
}

void UninstallRun::CollectRegistryValue(const char* line) {
    std::array<std::string, 3> fields;
    if (!SplitRegistryRecord(line, "REGVAL", log_, fields.data())) return LeaveRecord(line, "it is malformed");
    registryHistory_.noteMade(fields[0], fields[1], fields[2]);
    registryValues_.push_back(std::move(fields));
}

void UninstallRun::CollectPriorRegistryValue(const char* line) {
    PriorRegistryValue value;
    if (!ParsePriorRegistryValue(line, value)) return LeaveRecord(line, "it is malformed");
    registryHistory_.notePrior(value);
}

void UninstallRun::PutBackFirewallState(const char* line) {
    PriorFirewallException prior;
    if (!ParsePriorFirewallException(line, prior)) return LeaveRecord(line, "it is malformed");
    Count(PutBackFirewallException(prior, ui_, errorList_, log_));
}

void UninstallRun::DeleteRegistryKeys() {
    for (int i = registryKeys_.getCount() - 1; i >= 0; --i) DeleteKeyLevels(registryKeys_[i]);
}

// Each created level goes, deepest first; one that is gone already counts
// as deleted. One that holds a value or key that no record names is the
// user's as much as the installation's: it stays by design, named, its
// values of the installation going with the values below, and the levels
// above it stay with it. Only a deletion the system refused fails.
void UninstallRun::DeleteKeyLevels(const RegKeyEntry& entry) {
    std::vector<std::string> levels = KeyPathLevels(entry.keyPath);
    bool belowStays = false;
    for (int level = 0; level < entry.number && !levels.empty(); ++level) {
        const std::string subkey = levels.back();
        levels.pop_back();
        std::string parent;
        for (const std::string& name : levels) parent += (parent.empty() ? "" : "\\") + name;
        const std::string keyPath = (parent.empty() ? "" : parent + "\\") + subkey;
        const std::string key = std::string(entry.text) + "\\" + keyPath;
        if (belowStays) {
            Detail("Left registry key " + key + ": a key below it stays");
            keptKeys_.push_back({entry.text, keyPath});
            continue;
        }
        if (HoldsWhatNoRecordNames(entry.text, keyPath)) {
            Detail("Left registry key " + key + ": it holds a value or key that the installation did not make");
            keptKeys_.push_back({entry.text, keyPath});
            belowStays = true;
            continue;
        }
        const int status = DeleteRegistryKey(entry.text, parent.c_str(), subkey.c_str());
        if (status == plat::kErrorSuccess || status == plat::kErrorFileNotFound) continue;
        const std::string line = "FAILED to delete registry key " + key + ": " + RegistryResultText(status);
        Detail(line);
        Fail(line);
        belowStays = true;
    }
}

bool UninstallRun::HoldsWhatNoRecordNames(const std::string& root, const std::string& keyPath) const {
    std::vector<std::string> valueNames;
    bool hasSubkeys = false;
    // A key that cannot be looked at is left to its deletion, which names it.
    if (ReadRegistryKeyContents(root.c_str(), keyPath.c_str(), valueNames, hasSubkeys) != plat::kErrorSuccess)
        return false;
    return hasSubkeys || std::any_of(valueNames.begin(), valueNames.end(), [&](const std::string& name) {
               return !registryHistory_.made(root, keyPath, name) && !registryHistory_.prior(root, keyPath, name);
           });
}

// After the keys, so that a value whose created key went with it counts as
// deleted.
void UninstallRun::DeleteRegistryValues() {
    for (const auto& [root, key, name] : registryValues_) {
        // A value that stood before is put back below instead.
        if (registryHistory_.prior(root, key, name)) continue;
        const int status = DeleteRegistryValue(root.c_str(), key.c_str(), name.c_str());
        if (status == plat::kErrorSuccess || status == plat::kErrorFileNotFound) continue;
        const std::string line = "FAILED to delete registry value \"" + name + "\" of " + root + "\\" + key + ": " +
                                 RegistryResultText(status);
        Detail(line);
        Fail(line);
    }
    // A key gone since has nothing to put a value back into.
    for (const PriorRegistryValue& prior : registryHistory_.priors()) {
        const int status = PutBackRegistryValue(prior);
        if (status == plat::kErrorSuccess || status == plat::kErrorFileNotFound) continue;
        const std::string line = "FAILED to put back registry value \"" + prior.valueName + "\" of " + prior.root +
                                 "\\" + prior.keyPath + ": " + RegistryResultText(status);
        Detail(line);
        Fail(line);
    }
}

// The ini sections and files the install made go once every key is undone,
// each only when it holds nothing of anyone else's; the sections first, as a
// made file holds its made section.
void UninstallRun::RemoveMadeIniParts() {
    const auto failed = [this](const std::string& what, const plat::FailureMark& mark, const char* otherwise) {
        const std::string reason = mark.reasonSince();
        const std::string line = "FAILED to " + what + ": " + (reason.empty() ? otherwise : reason);
        Detail(line);
        Fail(line);
    };
    for (const std::vector<std::string>& part : madeIniParts_) {
        const plat::FailureMark mark;
        if (part[1] != "SECTION" || RemoveMadeIniSection(part[2].c_str(), part[3].c_str())) continue;
        failed("remove [" + part[3] + "] from " + part[2], mark, "the file could not be written");
    }
    for (const std::vector<std::string>& part : madeIniParts_) {
        const plat::FailureMark mark;
        if (part[1] != "FILE" || RemoveMadeIniFile(part[2].c_str())) continue;
        failed("delete " + part[2], mark, "the file could not be deleted");
    }
}

// Whether a DIR record counts folder among the levels it made.
bool MadeByInstallation(const PArray<PPair<CharString, int>>& directories, const std::string& folder) {
    for (int i = 0; i < directories.getCount(); ++i)
        for (const std::string& level : CreatedLevelPaths(directories[i]))
            if (ListsPath({level}, folder.c_str())) return true;
    return false;
}

std::vector<std::string> UninstallRun::UnfinishedWritersTags() const {
    std::vector<std::string> tags = plat::deadRunTags();
    if (options_.revertsRun && !options_.deadRun) tags.push_back(plat::besideNameTag());
    return tags;
}

void UninstallRun::ReadOtherInstallationsFirst() {
    const int element = description_.findNext("UninstallWildcards", -1);
    PList<int> children(16);
    if (element >= 0) description_.getChildren(element, &children);
    if (children.getCount() == 0) return;
    char logPath[kPathSize] = {};
    char fullName[kTextSize] = {};
    if (engine_.GetInstallLogFile(logPath, sizeof logPath) != 0) logPath[0] = '\0';
    if (engine_.GetFullName(fullName, sizeof fullName) != 0) fullName[0] = '\0';
    othersUntold_ = ReadOtherInstallations(logPath, fullName, others_);
}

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
            dest.resize(static_cast<size_t>(engine_.ExpandVariables(destText, nullptr, 0)));
            engine_.ExpandVariables(destText, dest.data(), static_cast<int>(dest.size()) + 1);
            dest.resize(std::strlen(dest.c_str()));
        }
        if (const char* reason = UnusableDestinationReason(dest)) {
            LogLine(log_, "WARNING: Uninstall: the folder \"%s\" of the wildcard \"%s\" %s; nothing is deleted there",
                    dest.c_str(), pattern, reason);
            // A variable the installation never had named no folder of its.
            if (!HoldsUnresolvedReference(dest)) {
                const std::string matches = dest.empty() ? std::string(pattern) : dest + "\\" + pattern;
                const std::string line = "FAILED to delete " + matches + ": the folder " + reason;
                Detail(line);
                Fail(line);
            }
            continue;
        }
        if (!othersUntold_.empty()) {
            const std::string line = "FAILED to delete " + dest + "\\" + pattern +
                                     ": the installations of the other uninstall entries cannot be told (" +
                                     othersUntold_ + ")";
            Detail(line);
            Fail(line);
            continue;
        }
        const char* deleteDirs = description_.getAttribute(node, "DeleteDirs");
        const int removeEmpty = deleteDirs && engine_.EvaluateCondition(deleteDirs) ? 1 : 0;
        std::vector<LeftFile> left;
        std::vector<LeftFile> passedOver;
        const size_t passedForOthers = others_.passedOver.size();
        DeleteFilesByPattern(dest.c_str(), pattern, removeEmpty, log_, &left, &keptForEntry_,
                             MadeByInstallation(directories_, dest), &passedOver, &others_);
        for (size_t j = passedForOthers; j < others_.passedOver.size(); ++j) {
            const std::string line = "Passed over " + others_.passedOver[j].path + ": " + others_.passedOver[j].reason;
            LogLine(log_, "Uninstall: %s", line.c_str());
            Detail(line);
        }
        for (const LeftFile& file : left) {
            const std::string line = "FAILED to delete " + file.path + ": " + file.reason;
            Detail(line);
            Fail(line);
        }
        // Left by the rule, not by a failure: the entry may go.
        for (const LeftFile& file : passedOver) Detail("Left " + file.path + ": " + file.reason);
        if (!ui_) continue;
        const std::string detail = "Delete: " + dest + "/" + pattern;
        ui_->AddDetailLine(detail.c_str(), (i + 1) % InstallerUI::kDetailFlushInterval == 0);
    }
    if (ui_) ui_->AddDetailLine(nullptr, 1);
}

void UninstallRun::NoteKeptFolders(const PPair<CharString, int>& created) {
    for (const std::string& level : CreatedLevelPaths(created))
        if (KUtils::fileExists(level.c_str()) && !ListsPath(undeleted_, level.c_str()) &&
            !ListsPath(keptFolders_, level.c_str()))
            keptFolders_.push_back(level);
}

void UninstallRun::RemoveDirectories() {
    // The action log and backup file that no wildcard deleted stay, as the
    // description or a failed run leaves them, and so do the folders that
    // hold them. Only one known to be there: a folder that cannot be told
    // empty is tried, and named when it stays.
    std::vector<std::string> staying = FolderHolders();
    staying.erase(std::remove_if(staying.begin(), staying.end(),
                                 [](const std::string& path) { return !KUtils::fileExists(path.c_str()); }),
                  staying.end());
    for (int i = directories_.getCount() - 1; i >= 0; --i) {
        const PPair<CharString, int>& entry = directories_[i];
        if (options_.revertsRun && ListsPath(options_.takenOverFolders, entry.first.c_str())) continue;
        const int levels = LevelsHoldingNone(entry, staying);
        if (levels < entry.second)
            LogLine(log_, "%s stays: it holds the action log or the backup file", entry.first.c_str());
        // A level holding a file the uninstall could not delete, or keeps
        // for its entry, stays for that, which is named already: it is no
        // folder kept by design.
        const PPair<CharString, int> created(entry.first, levels);
        const int clean = LevelsHoldingNone(created, undeleted_);
        const std::vector<std::string> paths = CreatedLevelPaths(created);
        for (size_t level = static_cast<size_t>(clean); level < paths.size(); ++level)
            Detail("Left " + paths[level] + ": it holds what the uninstall could not delete");
        switch (
            RemoveCreatedDirectories(PPair<CharString, int>(entry.first, clean), log_, ui_, errorList_, &undeleted_)) {
            case FolderRemoval::removed:
                break;
            case FolderRemoval::holdsOthers:
                foldersKept_ = true;
                NoteKeptFolders(PPair<CharString, int>(entry.first, clean));
                break;
            case FolderRemoval::failed:
                failed_ = true;
                break;
        }
        SetProgress();
        if (i % InstallerUI::kDetailFlushInterval == 0 && ui_) ui_->AddDetailLine(nullptr, 1);
    }
}

}  // namespace

FolderRemoval RemoveOneDirectory(const char* path, PConsole* logConsole, InstallerUI* ui, ErrorList* errorList,
                                 std::vector<std::string>* undeleted) {
    // From its parent, reached without passing a symbolic link; a link in
    // its place is not the directory and stays.
    std::unique_ptr<plat::Folder> parent;
    std::string name;
    int error = plat::current().files().openFolderOf(path, parent, name);
    if (error == plat::kErrorSuccess) error = parent->removeFolder(name.c_str());
    const bool removed =
        error == plat::kErrorSuccess || error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound;
    if (error == plat::kErrorStoppedOnSymlink)
        LogLine(logConsole, "WARNING: A folder on the way to %s is a symbolic link; it is not removed", path);
    LogLine(logConsole, "Dir: %s (%s)", path, removed ? "ok" : "failed");
    if (ui) ui->KeepAliveQuiet();
    // Kept by a failure below it, it holds nothing of anyone else's: that
    // failure is named already.
    if (error == plat::kErrorDirNotEmpty && undeleted && HoldsOnly(*parent, name, path, *undeleted)) {
        const std::string line = std::string("Left ") + path + ": it holds what the uninstall could not delete";
        LogLine(logConsole, "%s", line.c_str());
        if (ui) ui->AddDetailLine(line.c_str(), 0);
        undeleted->emplace_back(path);
        return FolderRemoval::failed;
    }
    // What the installation made in it is gone by now, or its undo named it.
    const bool holdsOthers = error == plat::kErrorDirNotEmpty;
    ReportChange(ui, errorList, kRemoveLine, path, removed,
                 holdsOthers ? "it holds files the installation did not make" : plat::errorText(error));
    if (removed) return FolderRemoval::removed;
    if (holdsOthers) return FolderRemoval::holdsOthers;
    if (undeleted) undeleted->emplace_back(path);
    return FolderRemoval::failed;
}

std::vector<std::string> CreatedLevelPaths(const PPair<CharString, int>& entry) {
    std::string directory = entry.first.c_str();
    int count = entry.second;
    std::vector<std::string> levels;
    if (count < 1 || directory.empty()) return levels;
    // The directory itself is its deepest created level.
    if (!IsPathSeparator(directory.back())) {
        levels.push_back(directory);
        --count;
    }
    for (size_t i = directory.size() - 1; count > 0 && i > 0; --i) {
        if (!IsPathSeparator(directory[i])) continue;
        --count;
        directory.resize(i);
        levels.push_back(directory);
    }
    return levels;
}

FolderRemoval RemoveCreatedDirectories(const PPair<CharString, int>& entry, PConsole* logConsole, InstallerUI* ui,
                                       ErrorList* errorList, std::vector<std::string>* undeleted) {
    FolderRemoval worst = FolderRemoval::removed;
    for (const std::string& level : CreatedLevelPaths(entry))
        worst = std::max(worst, RemoveOneDirectory(level.c_str(), logConsole, ui, errorList, undeleted));
    return worst;
}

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
    UninstallRun::Options options;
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
    UninstallRun run(*this, ui, uninstallLog_, description_, std::move(options));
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

bool Wini::RemoveFirewallRule(const char* recordText, InstallerUI* ui) {
    const std::string text = std::string(recordText ? recordText : "").substr(0, kFirewallTextLimit);
    const char* rest = text.c_str();
    SkipTabField(rest);
    const bool application = text.compare(0, 3, "APP") == 0;
    const plat::FailureMark mark;
    int code = 0;
    if (application) {
        code = RemoveFirewallApplication(rest);
    } else if (text.compare(0, 4, "PORT") == 0) {
        code = RemoveFirewallPorts(rest);
    } else {
        return false;
    }
    const std::string change = std::string(application ? " application" : " port") + " from firewall: " + rest;
    if (code == 0) {
        if (ui) ui->AddDetailLine(("Removed" + change).c_str(), 0);
        return true;
    }
    // A stopped service keeps its exceptions, which open the firewall again
    // once it runs.
    std::string failure = "FAILED to remove" + change;
    if (code == 1) {
        failure += " (the firewall service is not running)";
    } else {
        const std::string reason = mark.reasonSince();
        failure += ": " + (reason.empty() ? std::string("the firewall refused it") : reason);
    }
    if (ui) ui->AddDetailLine(code == 1 ? kFirewallServiceStopped : failure.c_str(), 0);
    if (GetErrorList()) GetErrorList()->Add(failure.c_str());
    return false;
}
