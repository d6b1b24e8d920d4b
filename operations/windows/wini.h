#pragma once

#include <cstdint>
#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "operations/windows/program_runner.h"
#include "operations/windows/uninstall_entry.h"

class BackupFile;
class KeptEarlierInstallation;
class PayloadReadAhead;
struct DeadRun;

// What an uninstall does once it took its entry away, as the installation
// lock's file names it: the files the entry needed, deleted in turn, and the
// action log and backup file, which hold their folders while they are there.
struct AfterEntry {
    std::vector<std::string> deleted;
    std::vector<std::string> holding;

    bool empty() const { return deleted.empty() && holding.empty(); }
};

namespace KUtils {
class ThreadManager;
}

// A file at least this large that the install run creates where nothing was
// is written as the payload inflates it, a piece at a time: held whole it
// would count against the install's memory, and a buffer this large is fresh
// memory, which costs a page fault per page on its first touch. Smaller files
// come through the read-ahead, which reuses its buffers.
constexpr int kFileWrittenInPiecesFrom = 4 << 20;

// The installer's engine on this system: the platform operations the engine
// leaves to its platform. Each override is a thin entry point; the work of a
// run lives in a class of its own beside it. The runs are defined with the
// operations they use:
//   Install, UninstallPreviousInstallations          operations/install/install_run.cpp
//   RunActions, RegistryActions, CreateFileFromPayload,
//     FindPayloadEntry, PayloadReadFailure           operations/install/action_runner.cpp
//   CopyFileAsChange                                 operations/install/copy_file_action.cpp
//   EnvironmentActions, IniFileActions               operations/install/environment_ini_actions.cpp
//   ModifyFileActions, ModifyFile,
//     UndoFileModification                           operations/install/file_modification_actions.cpp
//   FirewallActions                                  operations/install/firewall_actions.cpp
//   ShortcutActions                                  operations/install/shortcut_actions.cpp
//   StopRunningExe, StopProgramOfFile                operations/install/stop_running_exe.cpp
//   PostInstall, RewriteLogVariables, WriteConfigFile operations/install/config_file.cpp
//   OpenPayload                                      operations/payload/open_payload.cpp
//   Uninstall, PrepareUninstall, RemoveFirewallRule  operations/undo/uninstall.cpp
//   UninstallApplication, UninstallOneApplication,
//     InitFromActionLog, BackupInstalledFiles        operations/undo/uninstall_application.cpp
//   ForgetGoneInstallation, ForgetGoneEntry,
//     MoveAsideOrphanedBackupFile                    operations/undo/gone_installation.cpp
//   RevertInstallation, RevertUninstallation,
//     UnpackBackups                                  operations/undo/revert.cpp
//   Cleanup                                          operations/undo/cleanup.cpp
//   RevertDeadRun, FinishDeadUninstall               operations/undo/dead_run.cpp
class Wini : public Installer {
public:
    static constexpr int kConfigPathSize = 1560;

    Wini(int debug, int gui, int ignoreErrors);
    ~Wini() override;

    // Keeps the "-configFile" path, at most kConfigPathSize - 1 bytes; a null
    // path leaves it unchanged.
    void SetConfigFilePath(const char* path);
    // Copies the path, cut to size - 1 bytes; nothing when size <= 0. Always 1.
    int GetConfigFilePath(char* buffer, int size) override;
    // Creates a new empty file "kai<counter in hex>.TMP" in the private
    // temporary folder, only for this user, and gives its path: 0, or -1.
    int MakeTempFileName(char* buffer, int size) override;
    // Moves a file to a name that must not exist, so that a kill at any point
    // leaves it whole at one of the two: across file systems, where a move is
    // a copy, the copy goes to a temporary name and is renamed into place.
    // Whether it moved; true also when the source, copied, could not go.
    bool MoveWhole(const std::string& from, const std::string& to);
    // Opens the product's help address with the ".htm" class's program; 0.
    int ShowHelpPage(InstallerUI* ui) override;
    // At the end of a run: drops the payload cabinet, closes the action log
    // being uninstalled and deletes the temporary files kept for a revert; 0.
    int Cleanup() override;
    // The install run's steps for the description's "Environment" and
    // "IniFiles" elements: each change is made and recorded on actionLog
    // (may be null), "ENV" or "INI" and its payload. 0, or 1 when a change
    // failed (an ini entry with IgnoreErrors does not count).
    int EnvironmentActions(PConsole* actionLog, InstallerUI* ui);
    int IniFileActions(PConsole* actionLog, InstallerUI* ui);
    // The install run's step for the "Shortcuts" elements: each shortcut and
    // each folder made for one is recorded on actionLog (may be null) as
    // "SHORTCUT" or "DIR". 0, or 1 when a folder or a shortcut failed.
    int ShortcutActions(PConsole* actionLog, InstallerUI* ui);
    // The same with the run's backup file (may be null), which saves a file
    // of someone else's at a shortcut's path before the shortcut replaces it;
    // the file is recorded "FILE" "OVER" then, and without a backup file it
    // stays and the shortcut is not made.
    int ShortcutActions(PConsole* actionLog, InstallerUI* ui, BackupFile* backup);
    // Carries out the actions of every element named tagName: 0, 1 when a
    // CreateFile or CopyFile action failed or a registry key or value was not
    // added, -1 for a null tag.
    int RunActions(InstallerUI* ui, const char* tagName) override;
    // The registry changes below the "Registry" element at node. Each key or
    // value added is recorded on the action log before it is made, a value
    // that stood with what it held ("REGPRIOR"), and not made when a record
    // cannot be written; without a run's log open, the records are appended
    // to the log at its final path when it is there.
    // 0, or 1 when an addition was not made, which, once the install run has
    // put its log in place, fails and reverts the run.
    int RegistryActions(InstallerUI* ui, int node);
    // A CopyFile action's copy, made as a change of the installation. While
    // the install run is open, the destination is recorded before the copy:
    // "FILE" "CREATE", or "FILE" "OVER" with the file there saved to the
    // run's backup file. Once the run has put its log in place, a new file is
    // recorded there, and a copy that fails then fails and reverts the run.
    // Otherwise (a page's action, an uninstall) no file is written over.
    // Never through a symbolic link, nor over a folder. Empty, or the reason
    // the copy was not made.
    std::string CopyFileAsChange(InstallerUI* ui, const std::string& source, const std::string& destination);
    // Writes the payload file alias into the folder destination under its
    // installed name, as CopyFileAsChange copies a file, and gives the path;
    // throws InstallerError. fileMode is not applied: the platform gives
    // programs their execute bits.
    void CreateFileFromPayload(std::string& path, const char* alias, const char* destination, int expand,
                               int stripExtension, unsigned fileMode);
    // The index of the last payload entry of that name (compared with
    // case), or -1.
    int FindPayloadEntry(const char* name);
    // Why a read of the payload failed, as the system told it; empty while
    // none has.
    std::string PayloadReadFailure() const;
    // The install run's step for the "ModifyFiles" elements: each file is
    // modified and recorded on actionLog (may be null) as "MODIFYFILE" and
    // its payload; an element stops at its first failure. 0, or 1 when a
    // modification failed.
    int ModifyFileActions(PConsole* actionLog, InstallerUI* ui);
    bool ModifyFile(const char* target, const char* specPath, int kind, char* record, int recordSize,
                    InstallerUI* ui) override;
    bool UndoFileModification(char* recordText, InstallerUI* ui) override;
    // The install run's step for the first "Firewall" element: each exception
    // is added and recorded on actionLog (may be null) as "FIREWALL" "APP" or
    // "PORT". One that stood is someone else's unless the product's earlier
    // installation recorded it as added: switched on, it is left as it is;
    // switched off, it is recorded as it was ("FWPRIOR") before it is
    // switched on. One the earlier installation switched on keeps the state
    // that installation recorded. 0, or -1 when one failed (a stopped service
    // does not count).
    int FirewallActions(PConsole* actionLog, InstallerUI* ui);

    // The install run: the files of the selected file sets, then the
    // description's other changes, each recorded in the action log and
    // overwritten files saved to the backup file; both are then put at the
    // paths the description names. 0, or -1 when anything failed.
    int Install(InstallerUI* ui) override;
    // Uninstalls the legacy applications and this product when the
    // ShouldUninstall variable asks for it, up to the first that fails: 0,
    // or 1 when one failed. Throws InstallerError without the product's full
    // name, and the error that stopped an uninstall before it began (among
    // others, an earlier installation that could not be saved). On a failure
    // the installations uninstalled with a backup set are put back, and the
    // install run that follows installs nothing.
    int UninstallPreviousInstallations(InstallerUI* ui) override;
    // The "PostInstall" actions, the action log's variables rewritten and,
    // on the console without "-configFile" after an install run that did not
    // fail, "config.xml" beside the setup; once per engine. 0.
    int PostInstall(InstallerUI* ui) override;
    int OpenPayload(const char* path, uint32_t payloadOffset, int runMode) override;
    // Starts inflating, into memory within the read-ahead's bound, the
    // payload files of every file entry with a destination, in the order the
    // install run writes them; the run takes them when it writes just those.
    // It changes nothing on the disk, so it may run before the setup's
    // checksum is known.
    void StartReadAhead();
    // Stops that read-ahead and drops what it inflated.
    void DropReadAhead();
    int WriteConfigFile(const char* path) override;
    // Names the configuration file at path in the lock file as a change of
    // the run, with a copy of the one there and the digest of the bytes the
    // run writes: 0 or an error, and nothing named.
    int NameConfigFileChange(const char* path, const std::string& digest);
    // Replaces the variables section of the action log at its final path
    // with the variables' values now; throws InstallerError.
    void RewriteLogVariables();
    // Where a run left its action log and backup file when they could not be
    // put at their final paths; empty when nothing was left behind.
    std::string KeptActionLog() const { return tempLogPath_.c_str(); }
    std::string KeptBackupFile() const { return tempBackupPath_.c_str(); }
    // Undoes the installation whose action log is open, restoring the
    // backup file at backupPath (null: the one the log names): 0, or -1 when
    // anything could not be undone.
    int Uninstall(InstallerUI* ui, const char* backupPath) override;
    // Once per engine: fixes the backup path and runs the "PreUninstall"
    // actions; 0.
    int PrepareUninstall(InstallerUI* ui, const char* backupPath) override;
    // Undoes one "FIREWALL" record, the text after its keyword: false when
    // it names neither kind or removing the exception failed.
    bool RemoveFirewallRule(const char* recordText, InstallerUI* ui);
    // Uninstalls the application registered under appName with an engine of
    // its own, first saving its files when it is this product.
    int UninstallApplication(InstallerUI* ui, const char* appName, int isThisProduct) override;
    // The uninstall of that application by second: its result, -1 for a null
    // name. Throws InstallerError when it cannot start, among others when its
    // action log may not be used, or, with makeBackup, when its files or what
    // a revert needs to give it back whole (see KeptEarlierInstallation)
    // cannot be kept.
    int UninstallOneApplication(InstallerUI* ui, Wini& second, const char* applicationName, int makeBackup);
    // Whether path names, as it stood before its uninstall, the action log or
    // backup file of an earlier installation that this run uninstalled:
    // one its uninstall left, where no wildcard deletes it, is this run's
    // to replace.
    bool IsEarlierRunFile(const char* path) const;
    // An installation whose action log at logPath is gone (error) cannot be
    // undone: when uninstall, named and its entry removed, so that nothing
    // strands the product. 0; throws InstallerError when the entry cannot
    // be removed.
    int ForgetGoneInstallation(InstallerUI* ui, const char* applicationName, const char* logPath, int error,
                               bool uninstall);
    // The uninstall of the application registered under name without its
    // action log, which the launcher found gone: when the log its entry
    // names is gone still, the entry is removed. What the user is told.
    std::string ForgetGoneEntry(const char* name);
    // Whether path, this product's backup place, holds a backup file that
    // no action log vouches for: the log's place is gone from a drive that
    // is there. Its bytes from before an installation that nothing records
    // are the user's, moved aside before the run's first change.
    bool IsOrphanedBackupFile(const char* path);
    // Moves such a backup file aside, named: empty, or why nothing may be
    // installed.
    std::string MoveAsideOrphanedBackupFile(InstallerUI* ui);
    // Saves the application as UninstallOneApplication with makeBackup does,
    // when backups are on, and leaves it installed: its uninstall in this run
    // uses that save. Throws InstallerError as that does.
    virtual void SaveEarlierInstallation(InstallerUI* ui, const char* applicationName);
    // Reads the description the open action log names, and the log's
    // variables; throws InstallerError.
    void InitFromActionLog(InstallerUI* ui, PConsole* logConsole);
    // Saves every file and shortcut the action log records into a backup
    // file and lists its created directories and those files, the only ones
    // a revert writes back: whether every save succeeded.
    bool BackupInstalledFiles(InstallerUI* ui, const char* filesBackupPath, const char* dirsPath,
                              const char* actionLogPath);
    // Undoes this run's installation, then unpacks the backups of the
    // earlier installations it removed: 0, or nonzero when either failed,
    // which sets UninstallError and the errors name what was left. The
    // status text tells which.
    int RevertInstallation(InstallerUI* ui) override;
    // Unpacks the backup sets of the earlier installations and puts back
    // their action logs, backup files and uninstall entries: 0, or 1 when
    // anything could not be put back.
    int RevertUninstallation(InstallerUI* ui) override;
    // Re-creates the directories and restores the files of one backup set,
    // passing no symbolic link and writing no file its dirs file does not
    // list: whether the restore reached its end and nothing failed or was
    // refused, each of which is named in the error list.
    bool UnpackBackups(InstallerUI* ui, const PTriple<CharString, CharString, CharString>& backupSet);
    // Takes back what a run that ended without finishing changed, from the
    // files it named in the installation lock's file: 0 when all of it, else
    // -1, each thing left named in the error list. The files that served go.
    int RevertDeadRun(const DeadRun& dead);
    // The uninstall took the entry away itself: the step that would finds
    // it gone.
    void NoteEntryRemoved() { entryRemoved_ = true; }
    // A file of more names the install run wrote beside keeps its earlier
    // file under keptName in its folder until the run ends: a revert renames
    // it back, the end of a run that succeeded deletes it.
    void NoteKeptName(const std::string& path, const std::string& keptName);
    // Deletes those names once the run stands, while its records still
    // name it: a run ended before it is taken back, whose revert renames
    // them back. False when one could not be deleted.
    bool DeleteKeptNames() override;
    // The path of the action log the uninstall reads, by which the
    // installation lock's file names what it does once its entry is gone.
    void SetUninstallLogPath(const char* path) { uninstallLogPath_ = path ? path : ""; }
    const std::string& UninstallLogPath() const { return uninstallLogPath_; }
    // Finishes the uninstall that a run ended part way, from the action log
    // it read: 0, or -1 with each thing left named in the error list. An
    // uninstall ended after its entry went had undone every record: only
    // what afterEntry names is left to do. kFinishedByALaterRun, with
    // nothing done, when whether the entry went cannot be told.
    static constexpr int kFinishedByALaterRun = -2;
    int FinishDeadUninstall(const char* actionLog, const AfterEntry& afterEntry);

    int isAppRunning(const char* exeName, const char* directory) override;
    int CountUsbDevices(uint16_t vendorId, uint16_t productId) override;
    // Ends the first process of that executable name that it can. A service
    // is first asked to stop by running its executable with "-stop", which
    // is waited for at most the service-stop limit and ended after it.
    int TerminateApp(const char* exeName, int asService) override;
    // The same for the processes whose executable is the file imagePath.
    int TerminateApp(const char* exeName, int asService, const char* imagePath);
    // Stops the program that runs from the file at path, if any, waiting for
    // it at most waitMs (at least 20), and deletes the file: whether it was
    // deleted. Only a path holding ".exe" is taken.
    bool StopRunningExe(InstallerUI* ui, const char* path, int waitMs);
    // The same without the deletion, for a caller that deletes the file
    // itself: false, with nothing done, for a path without ".exe".
    bool StopProgramOfFile(InstallerUI* ui, const char* path, int waitMs);
    // How long a service's "-stop" run is waited for.
    void SetServiceStopLimit(int milliseconds) { serviceStopLimit_ = milliseconds; }
    // The sleeps of the waits for programs; tests replace it.
    void SetPollSleep(PollSleep sleep) { pollSleep_ = std::move(sleep); }
    int ChangeEnvironmentVariable(const char* name, const char* value, int kind, char* record, int recordSize,
                                  InstallerUI* ui, int isPath) override;
    int RevertEnvironmentVariable(char* payload, InstallerUI* ui) override;
    int BroadcastEnvironmentChange() override;
    int WriteIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                      const char* positionKey) override;
    int ModifyIniFile(const char* file, const char* section, const char* key, const char* value, int kind, char* record,
                      int recordSize, InstallerUI* ui, int isPath, const char* beforeKey) override;
    int RevertIniFile(char* payload, InstallerUI* ui) override;
    int CreateShortcut(int kind, const char* linkPath, const char* target, const char* description,
                       const char* arguments, const char* workingDir, char* record, int recordSize,
                       InstallerUI* ui) override;
    int RemoveShortcut(char* payload, InstallerUI* ui) override;
    // The uninstaller's program (quoted when quote is set) and arguments: 1,
    // or 0 when they cannot be read or would not fit their buffers whole.
    int BuildUninstallCommand(char* program, int programSize, char* arguments, int argumentsSize, int quote);
    int RegisterApplication() override;
    int UnregisterApplication(const char* name) override;
    int IsApplicationInstalled(const char* name) override;
    int FindApplication(const char* name, std::string& reason) override;
    int GetUninstallLogPath(const char* fullName, char* buffer, int size) override;
    int RunPreviousUninstaller(const char* name) override;
    // How long RunPreviousUninstaller waits for the uninstaller's start and end.
    void SetPreviousUninstallerWaits(unsigned startMilliseconds, unsigned endMilliseconds) {
        previousUninstallerWaits_ = {startMilliseconds, endMilliseconds};
    }
    int RunProgram(const char* path, const char* arguments, int flags, const char* workingDir, InstallerUI* ui,
                   int pollMilliseconds) override;
    int AddFirewallApplication(const char* path, const char* name) override;
    int RemoveFirewallApplication(const char* path) override;
    int AddFirewallPort(const FirewallPortSpec& port) override;
    int RemoveFirewallPorts(const char* text) override;

protected:
    // The install run's backup file while the run has it open; else null.
    BackupFile* runBackup_ = nullptr;
    char configFilePath_[kConfigPathSize] = {};
    int debug_;
    int gui_;
    int ignoreErrors_;
    // Made by the first program run that does not wait; owned.
    KUtils::ThreadManager* threadManager_ = nullptr;
    int serviceStopLimit_ = 30000;
    bool entryRemoved_ = false;
    std::string uninstallLogPath_;
    // While a dead run is taken back: the uninstall entry it wrote and the
    // program that entry starts, which goes only after the entry, so that a
    // take-back ended part way leaves an entry whose uninstall still starts.
    std::string deadRunEntry_;
    std::string deadRunEntryProgram_;
    // Set while a dead uninstall is finished from what its entry's removal left.
    AfterEntry afterEntry_;
    PollSleep pollSleep_ = SleepMilliseconds;
    UninstallerWaits previousUninstallerWaits_;
    // Of each earlier installation uninstalled with a backup set, what its
    // later uninstall needs, for a revert to put back with its files.
    // Deleted where the class is known, so that this header needs only its
    // name.
    struct DeleteKeptEarlierInstallation {
        void operator()(KeptEarlierInstallation* earlier) const;
    };
    std::vector<std::unique_ptr<KeptEarlierInstallation, DeleteKeptEarlierInstallation>> earlierInstallations_;
    // Why the earlier installations could not be uninstalled; empty while
    // nothing failed.
    std::string earlierFailure_;
    // The files backup of each application saved before its uninstall, by
    // the name it is registered under.
    std::map<std::string, std::string> savedBeforeUninstall_;
    // Whether the last uninstall of an earlier installation undid every
    // change it recorded or kept it by design, whatever its result: an
    // upgrade goes on over it.
    bool earlierUndoneWhole_ = false;
    // The inserted lines the last Uninstall left as they no longer follow
    // their match, each named: an upgrade tells them as warnings.
    std::vector<std::string> uninstallLinesLeft_;
    // The created folders and keys ({root, key path}) the last Uninstall
    // kept by design, as they held what the installation did not make.
    std::vector<std::string> uninstallKeptFolders_;
    std::vector<std::array<std::string, 2>> uninstallKeptKeys_;
    // Those that this run's uninstalls of earlier installations kept: the
    // run takes them over, recorded as made, so that its own uninstall
    // removes them once nothing else is in them.
    std::vector<std::string> takenOverFolders_;
    std::vector<std::array<std::string, 2>> takenOverKeys_;
    // Why the earlier installation last uninstalled cannot come back whole
    // though its uninstall went whole: its backup is not ready for a revert.
    // Empty otherwise.
    std::string earlierNotReady_;
    // Whether the earlier installations were left as they were because
    // whether one is there could not be told.
    bool earlierUnknown_ = false;
    // Why the earlier installations were left as they were, the run
    // changing nothing; empty when they were not.
    std::string earlierRefusal_;
    // Whether an earlier installation was put back without what its
    // uninstall undid of it, which nothing keeps.
    bool earlierNotWhole_ = false;
    // The earlier installations uninstalled without a save, each with
    // whether its uninstall undid it whole: none comes back with a revert.
    std::vector<std::pair<std::string, bool>> unsavedUninstalls_;

private:
    struct EarlierRunFile {
        std::string path;
        uint64_t volume = 0;
        uint64_t index = 0;
    };
    std::vector<EarlierRunFile> earlierRunFiles_;
    // The kept names of the files NoteKeptName noted: {path, kept name}.
    std::vector<std::pair<std::string, std::string>> keptNames_;
    // The read-ahead that StartReadAhead began, and the file entries whose
    // payload files it inflates. Deleted where the class is known, as the
    // earlier installations are.
    struct DeleteReadAhead {
        void operator()(PayloadReadAhead* readAhead) const;
    };
    std::unique_ptr<PayloadReadAhead, DeleteReadAhead> earlyReadAhead_;
    std::vector<int> earlyReadAheadEntries_;
    // Undoes what the install run's action log records, from the log it
    // kept or put in place: 0, or 1 when anything could not be undone.
    int RevertInstallRun(InstallerUI* ui);
    // Whether the revert puts back an earlier installation this run
    // uninstalled.
    bool PutsEarlierInstallationBack() const;
    // Unpacks the backup sets of the earlier installations that were
    // uninstalled, and deletes them once they were put back whole.
    void PutBackEarlierInstallations(InstallerUI* ui);
    // Deletes the backup sets and set-aside files and forgets them.
    void DeleteBackupSets();
    // Notes the action log at logPath, whose copy logCopy names its backup
    // file, and that backup file, as they stand before the uninstall.
    void NoteEarlierRunFiles(const char* logPath, const char* logCopy);
    // UninstallOneApplication, or with uninstall false its save alone.
    int HandleOneApplication(InstallerUI* ui, Wini& second, const char* applicationName, int makeBackup,
                             bool uninstall);
    // Saves the installation that second opened from the copy logCopy of its
    // action log at logPath into a new backup set: the files backup's path.
    // Throws InstallerError when anything could not be saved.
    std::string SaveInstallation(InstallerUI* ui, Wini& second, const char* applicationName, const char* logPath,
                                 const char* logCopy);
    // CopyFileAsChange, its copy recorded in the placed action log when
    // afterRun, and its two roads: empty, or the reason.
    std::string CopyAsChange(InstallerUI* ui, const std::string& source, const std::string& destination, bool afterRun);
    std::string CopyToNewFile(const std::string& source, const std::string& destination);
    // Closes the action log that records were appended to after the run,
    // which forces them to the disk: false, listed, when that failed.
    bool CloseAppendedLog();
    std::string CopyOverFileInRun(InstallerUI* ui, const std::string& source, const std::string& destination);
};
