#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/colour_theme.h"
#include "engine/errors.h"
#include "engine/exchange_info.h"
#include "engine/payload_source.h"
#include "engine/records.h"
#include "engine/text_operations.h"
#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/console.h"
#include "utility/pair.h"
#include "utility/xml.h"

class InstallerUI;

// Run-mode bits.
enum RunMode : int {
    kRunUninstall = 1,
    kRunMakeBackups = 2,
    // The setup's checksum covers the payload and is verified before the run
    // changes anything.
    kRunPayloadChecksummed = 4,
};

// The installation engine: one per run. It owns the parsed description, the
// records read from it, the variable table, the colour theme and the error
// list. The platform operations are supplied by a subclass for the system it
// runs on; the installation work steps come with the installation
// operations, and until then each logs that it is missing and fails.
// Said once per run, after the last step that can fail it.
inline constexpr char kInstallSucceeded[] = "The installation was successful.";
inline constexpr char kUninstallSucceeded[] = "The uninstall was successful.";

class Installer : public InstallExchangeInfo {
public:
    Installer();
    ~Installer() override;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    RefBuffer<> GetPayloadFile(const char* name, int* size) override;
    int HasPayloadFile(const char* name) override;
    int LookupVariable(const char* name, char* buffer, int size) override;
    int GetVariable(const char* name, char* buffer, int size) override;
    // The variable's value whole, with GetVariable's result; empty when it
    // has none.
    int GetVariableText(const char* name, std::string& value);
    int SetVariable(const char* name, const char* value) override;
    int EvaluateCondition(const char* condition) override;
    int HasColourTheme() override;
    int GetThemeColour(int index) override;
    ColourPair GetDialogColours(int d, int sub) override;

    // What the getters of the installation's paths give, with an empty
    // buffer, for a path that does not fit the buffer whole: never cut, it
    // would name another file.
    static constexpr int kTextTooLong = -2;

    // Product description, records and engine state.
    int GetFullName(char* buffer, int size) override;
    int GetTitle(char* buffer, int size) override;
    int GetMajorVersion(char* buffer, int size) override;
    int GetVersion(char* buffer, int size) override;
    int GetWebsite(char* buffer, int size) override;
    int GetSupportEmail(char* buffer, int size) override;
    int GetInstallLogFile(char* buffer, int size) override;
    int GetInstallBackupFile(char* buffer, int size) override;
    int GetUninstallCmd(char* buffer, int size) override;
    int GetUninstallXmlFile(char* buffer, int size) override;
    int GetInstallHelpURL(char* buffer, int size) override;
    int GetAliasDestination(const char* alias, char* buffer, int size) override;
    int SetInstallerDir(const char* directory) override;
    int GetInstallerDir(char* buffer, int size) override;
    int HasPreviousInstallation() override;
    int IsUninstallMode() override;
    int IsCancelled() override;
    int IsFinished() override;
    int GetResult() override;
    int SetState(int state) override;
    int GetState() override;
    const DialogDesc* GetDialog(int d, int sub) override;
    int GetDialogCount() override;
    int GetDialogWidth(int d) override;
    int GetDialogHeight(int d) override;
    int GetSubDialogCount(int d) override;
    int GetCurrentDialog() override;
    int GetCurrentSubDialog() override;
    const ElementDesc* GetElement(int d, int index, int sub) override;
    int GetElementCount(int d, int sub) override;
    const ButtonDesc* GetButton(int d, int index, int sub) override;
    int GetButtonCount(int d, int sub) override;
    const FieldDesc* GetField(int d, int index, int sub) override;
    int GetFieldCount(int d, int sub) override;
    int GetTaskCount(int d) override;
    const TaskItemDesc* GetTask(int d, int index) override;

    // Reading the installation description into the records.
    // 0 when the description has a "ProductDesc", else -1.
    int ReadProductDesc();
    // Appends every named FileSet and its FN entries; 0.
    int ReadFileSets();
    // Appends the dialogs of "Dialogs" (uninstalling: "UninstallDialogs"); -1
    // when the description has none.
    int ReadDialogs(int uninstalling);
    // Makes record the dialog at node with its attributes; a node outside
    // the description gives a nameless record with the defaults.
    void ReadDialogAttributes(DialogDesc& record, int node);
    // 0; nothing is read when uninstalling.
    int ReadFields(DialogDesc& record, int uninstalling);
    int ReadElements(DialogDesc& record);
    // The number of buttons the record holds afterwards.
    int ReadButtons(DialogDesc& record);
    // The number of triggers the record holds afterwards.
    int ReadTriggers(DialogDesc& record);
    // 0, or -1 without HasSubDialogs or a "TaskList".
    int ReadTaskList(DialogDesc& record);
    // The task list, then one sub-dialog per task item that has one: the
    // sub-dialogs' button count, or -1 without HasSubDialogs or
    // "SubDialogs", or the task list's nonzero result.
    int ReadSubDialogs(DialogDesc& record, int uninstalling);

    // Default values, the configuration file and the variables of action
    // logs.
    // The description's DefValues, then, when installing, those of the
    // "-configFile" file: 0, or -1 (the file's failure shown to ui).
    int LoadDefaultValues(InstallerUI* ui);
    // The first DefValues of document: 0, or -1 when it has none.
    int ReadDefValues(PXML& document);
    // Creates or updates a variable; null texts leave fields as they are (a
    // new variable takes the default as value). -1 for an empty or built-in
    // name.
    int SetVariableDefinition(const char* name, const char* value, const char* expression, int recalculate,
                              const char* defaultValue);
    // Sets the default; a new variable also takes it as value.
    int DefineVariable(const char* name, const char* defaultValue);
    // 0 with the value as text; -1 for an unknown root or a value that has
    // no text; else the store's error.
    int ReadRegistryValue(const char* rootName, const char* key, const char* valueName, char* out, int outSize);
    // As ReadRegistryValue over every key the pattern's wildcards match,
    // preferredKey first; -1 also for a missing argument.
    int FindRegistryValue(const char* rootName, const char* keyPattern, const char* valueName, char* out, int outSize,
                          const char* preferredKey, char wildcard);
    // Replaces list by the keys its patterns match, one wildcard per pass.
    void ExpandKeyWildcards(RegistryRoot root, PArray<RegKeyEntry>& list, char wildcard);
    // Appends to list the keys that entry's next wildcard matches.
    void ExpandKeyWildcard(RegistryRoot root, const RegKeyEntry& entry, PArray<RegKeyEntry>& list, char wildcard);
    // 0, or -1 for a type without a text form or one that does not fit.
    static int RegistryValueToText(char* out, int outSize, const uint8_t* data, int dataSize, uint32_t type);
    // 1 and the value when the action log at logPath records the variable
    // (whole within outSize - 1 characters), else 0.
    int ReadInstalledAppVariable(const char* logPath, const char* variableName, char* out, int outSize);
    // Sets the variables of the action log at logPath (null: this product's
    // registered one); ReadLogVariables' result. Throws InstallerError.
    int ReadPreviousInstallVariables(const char* logPath);
    // Sets the variables of the log's NUMVARS block: 1 when a VAR line was
    // malformed, else 0. Throws InstallerError.
    int ReadLogVariables(FILE* file);
    // The variables of the action log being uninstalled: 0, or -1 (logged).
    int ReadPreviousVariables();

    // Control sections and earlier installations.
    // Fills the colour theme from the first "ColourTheme"; 0.
    int ReadColourTheme();
    // 0, or 1 when the description has no "InstallerControlVariables".
    int ReadControlVariables();
    // The exclusion list, and the validation variables defined as "1".
    void ReadExcludeVariables();
    // Counts the installed legacy applications and tests this product: 1
    // when it is installed, 0 when not or when uninstalling, -1 without its
    // full name.
    int CheckPreviousInstallations(InstallerUI* ui, int uninstalling);

    // The run: reads the description, prepares the variables and hands over
    // to ui. ui's result, or -1 when the run cannot start; messages go to log.
    int Run(InstallerUI* ui, PConsole* log);
    // The stages of a run that change nothing, so that they may come before
    // it while other work goes on: loads the description and reads its
    // sections, for the kind of front end (graphical or not) that the run
    // will have. 0, or -1 when the run cannot go on, which the run then
    // reports without reading them again.
    int ReadDescription(bool graphical, PConsole* log);
    // What the payload opener does when uninstalling: the uninstall bit of
    // the run mode and the open action log, which the engine then owns.
    void AttachUninstallLog(FILE* actionLog);

    // Whether the install or uninstall work of "CopyProgress" failed in this
    // run, or a step the installation needs after it, whether or not errors
    // are ignored. Never cleared, so a later step that succeeds cannot hide
    // the failure.
    int InstallRunFailed() const { return failed_.installRun; }
    int UninstallRunFailed() const { return failed_.uninstallRun; }
    // Whether the last Uninstall undid every recorded change or kept it by
    // design (a created folder or key that holds what the installation did
    // not make), whatever its result: an upgrade goes on over such an
    // uninstall.
    bool UninstallUndoneWhole() const { return uninstallUndoneWhole_; }
    // A run that stopped for good at a page it could not pass: the install
    // work done before it fails with reason and is reverted like any failed
    // install run; a run that did none has nothing to undo.
    void StopInstalledRun(InstallerUI* ui, const char* reason);
    // What failed after the run told its verdict (an action of the last
    // page's Dynamic trigger): no part of the run, nothing of it is taken
    // back, yet the program ends failed and shows these lines.
    const std::vector<std::string>& FailuresAfterVerdict() const { return failuresAfterVerdict_; }

    // Dialog navigation, triggers, the task list and the dialog steps.
    int GetVariableUsage(const char* name, int d, int sub) override;
    int EvaluateDialogCondition(InstallerUI* ui) override;
    void RunButtonAction(InstallerUI* ui, const char* action) override;
    void ShiftDialog(InstallerUI* ui, int shift) override;
    // Showing a help page needs the platform; this body only logs.
    int ShowHelpPage(InstallerUI* ui) override;
    int Back(InstallerUI* ui, int steps) override;
    int Next(InstallerUI* ui, int steps) override;
    int HoldPage(const char* reason) override;
    const char* GetPageHold() override { return pageHold_.c_str(); }
    // Why folder cannot be the value of variable, a directory field's, as
    // one sentence: FolderAnswerProblem's reasons, then those of what the
    // description puts there, directly or through a variable recalculated
    // from it: a file (of the payload, a CreateFile or CopyFile, a shortcut,
    // an ini or modified file, or the installation's own action log, backup
    // file, uninstall description and program) whose path would be longer
    // than kMaxPathChars, or a folder in which the uninstall would refuse to
    // delete its wildcards. Empty when the install and the uninstall can
    // both work there. Nothing is changed.
    std::string DirectoryAnswerProblem(const char* variable, std::string_view folder);
    // The same judgement of every folder variable of this run's
    // destinations, whether or not a page asked for it: a variable that a
    // destination begins with, or that such a variable is recalculated
    // from. The first refusal as an error line naming the variable and its
    // value; empty when each is taken. Nothing is changed.
    std::string DestinationFolderProblem();
    int Cancel(InstallerUI* ui) override;
    int SetDialog(int d, InstallerUI* ui) override;
    int SetSubDialog(int d, int sub, InstallerUI* ui) override;
    void RunTriggers(int eventMask, int d, int sub) override;
    // The same with the front end that the pages' actions report to, and
    // that a revert they cause shows its lines on.
    void RunTriggers(int eventMask, int d, int sub, InstallerUI* ui);
    int RefreshTaskList(InstallerUI* ui) override;
    int SetTaskState(InstallerUI* ui, int d, int item, int state) override;
    // The first or last dialog not flagged BadFinish; -1 when none.
    int FindFirstDialog();
    int FindLastDialog();
    // The last sub-dialog not flagged BadFinish of FindLastDialog's dialog;
    // -1 when it has none.
    int FindLastSubDialog();
    // Runs the "PreUninstall" actions once per run; 0.
    int RunPreUninstall(InstallerUI* ui);
    // The work bound to the page by its name: 0, or 1 when Next is to move
    // on by one more page. page is dialog d or its sub-dialog sub.
    int RunDialogStep(int d, int sub, InstallerUI* ui, DialogDesc& page);

    // Platform operations, in this order. Texts are UTF-8; a null ui is
    // allowed wherever one is taken.

    // 0, or -1; lets an InstallerError through.
    virtual int UninstallApplication(InstallerUI* ui, const char* appName, int isThisProduct);
    // Whether the application's uninstall entry is there: 1, 0 when it is
    // surely not, -1 when that cannot be told, with the reason.
    virtual int FindApplication(const char* name, std::string& reason);
    // Why the run may change nothing as whether an earlier installation is
    // there cannot be told, an "ERROR: " line; empty when it can be.
    const std::string& EarlierPresenceProblem() const { return earlierPresenceProblem_; }
    // Runs "[name]'value'": SetVariable's result, -2 when malformed.
    virtual int ExecuteAssignment(const char* text);
    // Recomputes the variable from its expression: 0, or -1.
    virtual int ResetVariable(const char* name, int flag);
    // Whether an application's uninstall entry exists (null: this product).
    virtual int IsApplicationInstalled(const char* name);
    virtual int RunPreviousUninstaller(const char* name);
    virtual int RegisterApplication();
    virtual int UnregisterApplication(const char* name);
    // 1 when a process of that executable runs (under directory, when given).
    virtual int isAppRunning(const char* exeName, const char* directory) = 0;
    // 1 when a present USB device has both ids.
    virtual int CountUsbDevices(uint16_t vendorId, uint16_t productId) = 0;
    virtual int TerminateApp(const char* exeName, int asService) = 0;
    // kind: 1 replace, 2 append, 3 insert.
    virtual int ChangeEnvironmentVariable(const char* name, const char* value, int kind, char* record, int recordSize,
                                          InstallerUI* ui, int isPath) = 0;
    virtual int RevertEnvironmentVariable(char* payload, InstallerUI* ui) = 0;
    virtual int BroadcastEnvironmentChange() = 0;
    // kind: 1 set, 2 set before positionKey, 3 remove.
    virtual int WriteIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                              const char* positionKey) = 0;
    virtual int ModifyIniFile(const char* file, const char* section, const char* key, const char* value, int kind,
                              char* record, int recordSize, InstallerUI* ui, int isPath, const char* beforeKey) = 0;
    virtual int RevertIniFile(char* payload, InstallerUI* ui) = 0;
    virtual bool ModifyFile(const char* target, const char* specPath, int kind, char* record, int recordSize,
                            InstallerUI* ui);
    virtual bool UndoFileModification(char* recordText, InstallerUI* ui);
    // kind: 1 symbolic link, 2 file, 3 address, 4 uninstaller.
    virtual int CreateShortcut(int kind, const char* linkPath, const char* target, const char* description,
                               const char* arguments, const char* workingDir, char* record, int recordSize,
                               InstallerUI* ui) = 0;
    virtual int RemoveShortcut(char* payload, InstallerUI* ui) = 0;
    // flags: 1 shell open, 2 wait, 4 as administrator, 8 on a worker thread,
    // 0x10 progress, 0x20 error output.
    virtual int RunProgram(const char* path, const char* arguments, int flags, const char* workingDir, InstallerUI* ui,
                           int pollMilliseconds) = 0;
    // Copies the file's bytes, with its permissions and time, which a copy
    // that stands for it keeps: false when either file cannot be opened or a
    // read or write fails.
    virtual bool CopyFileData(const char* source, const char* destination);
    // The "-configFile" path (empty when none); always 1.
    virtual int GetConfigFilePath(char* buffer, int size) = 0;
    // Called after each file the install run wrote or found in place. Nothing
    // is left to do here: the platform gives programs their execute bits.
    virtual void OnFileInstalled(const char* path, const FileEntry* entry);
    // 1 and the action-log path that the application registered, 0 when it
    // registered none, or -1 when the registry cannot tell.
    virtual int GetUninstallLogPath(const char* fullName, char* buffer, int size);
    // The uninstall entry of the product's name as to this installation's
    // action log: gone, naming this log (its own), naming another's, or not
    // readable, which may still be its own; unnamed when the product's name
    // or log path cannot be read.
    enum class EntryOfLog { gone, own, another, unreadable, unnamed };
    EntryOfLog FindEntryOfLog();
    // The application an uninstall removes, as its command line or the
    // upgrade that uninstalls it names it, and the path of the action log
    // it reads: what stands in for a description that is gone.
    void SetUninstalledApplication(const char* name, const char* logRead) {
        uninstalledName_ = name ? name : "";
        uninstalledLogRead_ = logRead ? logRead : "";
    }
    // Why the description the action log names could not be read and was
    // stood in for: it is gone; empty while it was read.
    const std::string& GoneDescription() const { return goneDescription_; }
    // Stands in for the description at path, which is gone from a drive
    // that is there: a description naming the product, its action log
    // (when the entry names the log read) and backup file, and an uninstall
    // that runs the action log's records alone, in bytes. False for a
    // description that may be there.
    bool StandInForGoneDescription(const std::string& path, RefBuffer<>& bytes, int& length);
    // Firewall results: 0 done, 1 service not running, 2 failed.
    virtual int AddFirewallApplication(const char* path, const char* name) = 0;
    virtual int RemoveFirewallApplication(const char* path) = 0;
    virtual int AddFirewallPort(const FirewallPortSpec& port) = 0;
    virtual int RemoveFirewallPorts(const char* text) = 0;

    // Installation work steps.
    virtual int Install(InstallerUI* ui);
    virtual int Uninstall(InstallerUI* ui, const char* backupPath);
    virtual int RevertInstallation(InstallerUI* ui);
    virtual int RevertUninstallation(InstallerUI* ui);
    virtual int UninstallPreviousInstallations(InstallerUI* ui);
    virtual int PrepareUninstall(InstallerUI* ui, const char* backupPath);
    virtual int PostInstall(InstallerUI* ui);
    virtual int RunActions(InstallerUI* ui, const char* tagName);
    virtual int Cleanup();

    // Services of the installation operations.
    // Stores the run mode. Uninstalling, opens the action log at path (-1
    // when it cannot be); otherwise reads the payload cabinet at the offset
    // in path and makes it the payload source (0 or the cabinet's code).
    // The engine alone has no cabinet reader: -1.
    virtual int OpenPayload(const char* path, uint32_t payloadOffset, int runMode);
    // The payload file's bytes followed by a NUL: 0, or -1 when no entry has
    // the name or it cannot be extracted.
    int ExtractPayloadFile(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest);
    // The payload file's bytes given to sink a piece at a time, as
    // PayloadSource::ExtractInPieces gives them: 0, -1 or -2.
    int ExtractPayloadInPieces(const char* name, const PayloadSource::PieceSink& sink);
    void NormalizeDirectoryFields();
    // 1 when the variable may be written for use (kExcludeFromLog or
    // kExcludeFromConfig), 0 when the exclusion list excludes it or for null.
    int IsExcludedVariable(const char* name, int use) const;
    // The NUMVARS line and one VAR line per variable the log may hold: 0, or
    // -1 at the first line that could not be written.
    int WriteLogVariables(PConsole* console);
    // One line of an action log, whatever its length, without its LF; false
    // at the end of the file when nothing was read.
    static bool ReadLogLine(FILE* file, std::string& line);
    // Writes the variables the configuration file may hold as default
    // values: 0, -1 for a null path or a file that may not be replaced, 1
    // when the document cannot be made, else the write's error. The engine
    // alone writes none: -1.
    virtual int WriteConfigFile(const char* path);
    // Deletes the names kept beside files the run wrote over, once the run
    // stands: false when one could not be deleted. The engine alone keeps
    // none.
    virtual bool DeleteKeptNames() { return true; }

    // The payload is reached through source, which the engine does not own.
    void SetPayloadSource(PayloadSource* source) { payload_ = source; }
    // The program's log console, not owned; null means no log.
    void SetLog(PConsole* log) { log_ = log; }
    PConsole* GetLog() const { return log_; }
    // Uses another engine's list, which this engine does not own; a list it
    // owned is deleted first.
    void SetErrorList(ErrorList* list);
    ErrorList* GetErrorList() const { return errorList_; }
    // Fills the unset colours of the dialogs from the theme; without a theme
    // it only notes whether any dialog has colours of its own.
    void ApplyThemeDefaults();

    // Replaces every [name] by its value: the characters produced + 1; with
    // a null buffer, the size the whole expansion needs.
    int ExpandVariables(const char* text, char* buffer, int size);
    // Recomputes every flagged variable but the one at except (-1: none).
    void RecalculateVariables(int except);
    // The expression with its $name references replaced: 1, or 0 when a
    // name is undefined or the result does not fit (buffer then unchanged).
    int EvaluateVariableExpression(const char* expression, char* buffer, int size);
    int EvaluateVariableExpression(const char* expression, std::string& text);
    // Parses one operand at position and advances it: the number, -2 for a
    // string (its text in buffer), a group's 0 or 1, or -1 for a syntax
    // error.
    int EvaluateConditionGroup(const char* text, int& position, char* buffer, int size);
    // Resolves the reference whose name starts at reference (just after its
    // '['); an undefined one yields its own text "[name]". Returns where the
    // text goes on after the reference.
    const char* ExpandReference(const char* reference, const char* text, std::string& value);

protected:
    // Writes one line to the log console when there is one.
    void Log(const char* format, ...) KUTILS_PRINTF(2, 3);
    // Logs that a work step is missing; returns failure.
    int MissingStep(const char* step, int failure);

    // Description-reading helpers.
    // Reads one dialog or sub-dialog without a task list or sub-dialogs:
    // its button count.
    int ReadDialogRecord(DialogDesc& record, int node, int uninstalling);
    // Appends the file entry of the FN element at node to file set setIndex.
    void AppendFileEntry(int node, int setIndex);
    // The text of the element at path below the top level, or null.
    const char* DescriptionText(const char* path);
    // The text of the element at path below the uninstall's element, or null.
    const char* UninstallText(const char* name);
    // The text with its references expanded, whatever its length.
    std::string ExpandedText(const char* text);
    // A place the description writes to (see folder_answer.cpp).
    struct WrittenPlace;
    // The places the description writes to; with inThisRun only those whose
    // conditions hold now.
    std::vector<WrittenPlace> WrittenPlaces(bool inThisRun);
    // Why the places, expanded as the variables stand, cannot be written:
    // DirectoryAnswerProblem's reasons past the folder's own; empty when
    // each can.
    std::string WrittenPlacesProblem(const std::vector<const WrittenPlace*>& places);
    // Names that a change of variable changes the value of: itself and the
    // variables recalculated from it, directly or through one another.
    std::unordered_set<std::string> VariablesFollowing(const char* variable);
    // The variable whose value the recalculated variable's begins with
    // ("$INSTALLDIR\app" gives INSTALLDIR); empty when it is not recalculated
    // or begins otherwise.
    std::string RecalculatedBase(const char* variable);
    // Runs use with variable set to value, and the variables recalculated
    // from it, and then gives every variable back the value it had.
    void WithVariableTried(const char* variable, std::string_view value, const std::function<void()>& use);
    // Expands the text of the element at path into buffer: 0, 1 when nothing
    // came out, -1 when the element is absent, kTextTooLong (buffer empty)
    // when the expansion does not fit whole.
    int ExpandedDescriptionText(const char* path, char* buffer, int size);

    // Navigation and dialog-step helpers.
    // Dialog d, or its sub-dialog sub when sub >= 0; null outside them.
    DialogDesc* FindPage(int d, int sub);
    // The task item of sub-dialog sub of dialog d; -1 when there is none.
    int TaskIndexOf(int d, int sub);
    // Whether the page has a run-time condition that does not hold now.
    bool PageConditionFails(DialogDesc& page, InstallerUI* ui);
    // Logs a failed move, finishes the run with an error; 0.
    int NavigationError(const char* direction);
    // Whether the current page, or its current sub-dialog, is flagged Finish.
    bool AtFinishPage();
    // Enters the current page again when its run-time condition fails and
    // it is not flagged WeakCondition: whether it still fails.
    bool StaysOnCurrentPage(InstallerUI* ui);
    // The step of the pages that do long work: the result goes to status_.error.
    void RunWorkStep(const char* name, InstallerUI* ui);
    // Fails the install run at a step after its action log was put in place
    // (its uninstall entry, a change recorded then), past the page that
    // reverts: reason goes to the log and the error list, the run counts as
    // failed and, unless errors are ignored, is reverted now, together with
    // the uninstall entry that names its log.
    void FailInstalledRun(InstallerUI* ui, const char* reason);
    // The same without showing reason on ui. Once the verdict was told, the
    // run is over: reason is only logged and listed.
    void RevertFailedRun(InstallerUI* ui, const char* reason);
    // A page's actions failed; the errors they listed begin at firstError.
    // Before the verdict they fail the install run, after it they are
    // failures after the verdict.
    void FailPageActions(InstallerUI* ui, const char* actions, int firstError);
    // The last page's step before the verdict: the names kept beside files
    // go and the run's lines of the lock file are settled, so that nothing
    // of it is left for the next run to take back. Either failing fails the
    // run; unsettled, its records stay for the next run, which takes it
    // back, and only the configuration file is put back now.
    void SettleRun(InstallerUI* ui);
    // Puts back the configuration file the run wrote, as it stood before.
    void PutBackWrittenConfigFile();
    // The run's one verdict, at its last page: the success line and what
    // the configuration file says, once no step can fail the run any more.
    void ReportRunSucceeded(InstallerUI* ui);
    // The condition pages' steps; either counts the page as shown, and
    // shows it only when the step has not done so yet.
    void RunUsbStep(int d, int sub, InstallerUI* ui, DialogDesc& page, bool& shown);
    void RunRunningAppsStep(int d, int sub, InstallerUI* ui, DialogDesc& page, bool& shown);
    // Whether the description element's "Condition" attribute is absent or
    // holds.
    bool NodeConditionHolds(int node);
    // Whether the install run writes the payload file of the entry: it has
    // a destination, and its condition and its file set's hold.
    bool FileEntryChosen(const FileEntry& entry);
    // The stages of Run; each 0, or -1 when the run cannot go on.
    int LoadDescription(PConsole* log);
    int ReadDescriptionSections(PConsole* log, int uninstalling);
    int PrepareVariables(InstallerUI* ui, PConsole* log, int uninstalling);

    // Members are destroyed in the reverse of this order: the colour theme
    // first, the description last.
    PayloadSource* payload_ = nullptr;
    // The payload cabinet that OpenPayload read; payload_ then points at it.
    std::unique_ptr<PayloadSource> cabinet_;
    PXML description_;
    PArray<FileSet> fileSets_{100};
    PArray<FileEntry> fileEntries_{100};
    PArray<VariableRecord> variables_{100};
    ControlVariableNames controlVariables_;
    int graphical_ = 0;
    // Whether ReadDescription came before the run, and how it went.
    enum class DescriptionReading { notYet, read, failed };
    DescriptionReading descriptionReading_ = DescriptionReading::notYet;
    uint8_t recalculationSuspended_ = 0;
    int runMode_ = kRunMakeBackups;
    char installerDir_[kPathSize] = {};
    PArray<DialogDesc> dialogs_{16};
    PFileConsole actionLog_;
    // The action log being uninstalled; null when not uninstalling.
    FILE* uninstallLog_ = nullptr;
    // The variables read from that log, which keep their values over the
    // description's defaults.
    std::unordered_set<std::string> loggedVariables_;
    char backupPath_[kPathSize] = {};
    // The install run's temporary action log and backup file while it keeps
    // them, because they could not be put at their final paths; else empty.
    CharString tempLogPath_;
    CharString tempBackupPath_;
    // The temporary names the lock's file gives the run's action log and
    // backup file: a revert sets the placed ones aside there, where the
    // next run finds them should this one be ended part way.
    std::string lockedLogName_;
    std::string lockedBackupName_;
    // Whether the install run put its action log at its final path: only
    // then is the log there this run's, for a revert to undo.
    bool logPlaced_ = false;
    // The folders made to put the action log and backup file at their final
    // paths, as a folder's DIR record counts its levels: a revert takes them
    // away with the files.
    std::vector<PPair<CharString, int>> placedFolders_;
    // While the uninstall takes back a failed install run's changes.
    bool revertingInstall_ = false;
    // While the uninstall takes back what a run that was ended part way
    // changed: its records may name changes it never came to make.
    bool revertingDeadRun_ = false;
    // The install run's temporary file of the earlier bytes of the files it
    // overwrote without keeping them in its backup file; empty without one.
    CharString savedFilesPath_;
    // Whether the uninstall could not read its action log and undid nothing:
    // the product keeps its uninstall entry, to be uninstalled again.
    bool uninstallUndidNothing_ = false;
    bool uninstallUndoneWhole_ = false;
    // The errno with which the action log's head, which names the backup
    // file, could not be read: the uninstall then undoes nothing.
    int uninstallLogHeadError_ = 0;
    // Whether this run did its install work, and wrote its uninstall entry.
    bool installWorkDone_ = false;
    bool registeredThisRun_ = false;
    // The configuration file this run wrote, which a failure deletes, and
    // the lines that tell of it once the run succeeded.
    std::string earlierPresenceProblem_;
    std::string uninstalledName_;
    std::string uninstalledLogRead_;
    std::string goneDescription_;
    std::string writtenConfigFile_;
    // The copy of the configuration file that one replaced, which a failure
    // puts back; empty when none stood there.
    std::string configFileCopy_;
    // The MD5 of the bytes it wrote there: only those are the run's to put
    // back.
    std::string configFileDigest_;
    std::vector<std::string> configFileLines_;
    // Whether the last page told the run's verdict; what failed after it.
    bool verdictTold_ = false;
    // Whether the uninstall of the run's own action log tells its success
    // there, once nothing of it can fail any more.
    bool uninstallVerdictAtLastPage_ = false;
    std::vector<std::string> failuresAfterVerdict_;
    ErrorList* errorList_;
    uint8_t ownsErrorList_ = 1;
    int currentDialog_ = -1;
    int currentSubDialog_ = -1;
    // Why Next cannot leave the current page; empty when it can.
    std::string pageHold_;
    int state_ = kStateReady;
    // Set by the navigation (Next, Back, Cancel), error also by the dialog
    // steps' work; the front ends stop when finished or cancelled is set.
    struct RunStatus {
        int cancelled = 0;
        int finished = 0;
        int error = 0;
    } status_;
    // The work steps' failures, kept past the page that reported them:
    // install set by the install run's actions, the others by the dialog
    // steps that run the install and the uninstall.
    struct WorkFailures {
        uint8_t install = 0;
        int installRun = 0;
        int uninstallRun = 0;
    } failed_;
    // What the check for earlier installations found (control sections, Run),
    // and whether the install run's first step uninstalled them.
    struct EarlierInstallations {
        uint8_t previousFound = 0;
        int legacyFound = 0;
        int uninstalled = 0;
    } earlier_;
    // The steps that run once per engine, done already.
    struct OnceSteps {
        int postInstall = 0;
        int preUninstall = 0;
        int prepareUninstall = 0;
    } done_;
    // (application, backup file, dirs file) of each earlier installation
    // saved before it was uninstalled.
    PArray<PTriple<CharString, CharString, CharString>> uninstalledBackups_{100};
    // (backup file, temporary copy).
    PArray<PPair<CharString, CharString>> copiedBackupFiles_{100};
    PArray<ExcludedVariable> excludedVariables_{100};
    ColourTheme colourTheme_;
    uint8_t hasColourTheme_ = 0;
    PConsole* log_ = nullptr;
};
