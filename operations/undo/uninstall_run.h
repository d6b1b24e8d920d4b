#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "engine/records.h"
#include "operations/undo/backup_file.h"
#include "operations/undo/held_folders.h"
#include "operations/windows/registry_prior_values.h"
#include "operations/windows/wini.h"
#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/pair.h"
#include "utility/xml.h"

class ErrorList;
class PConsole;

// The phases of one uninstall, a file each: the run and its records
// (uninstall.cpp), the restores, the records' undo, the registry, the
// wildcards and folders, and the entry with what follows it.
namespace undo {

// What the restore of the backup file came to.
enum class BackupState {
    Complete,   // read to its end record
    Unopened,   // missing, or not a backup file
    Damaged,    // reading stopped before its end record
    Untrusted,  // others may change it, so it was not read
    Gone,       // not there, on a drive that is: what it held is lost
};

// The MD5 records' digests, by path.
using FileDigests = std::unordered_map<std::string, std::string>;

// ceil(done / total x 100) in single precision, as every progress of a run.
int ProgressOf(int done, int total);

// Why an overwritten file that the restore did not handle keeps the
// installation's bytes; unopened: the system's reason why the backup file
// could not be opened, when a call failed.
std::string NotRestoredReason(BackupState state, const std::string& unopened);

bool ListsPath(const std::vector<std::string>& files, const char* path);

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

}  // namespace undo
