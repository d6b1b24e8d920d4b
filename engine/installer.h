#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/colour_theme.h"
#include "engine/errors.h"
#include "engine/exchange_info.h"
#include "engine/records.h"
#include "utility/array.h"
#include "utility/char_string.h"
#include "utility/console.h"
#include "utility/pair.h"
#include "utility/xml.h"

class InstallerUI;
class PayloadSource;

// Run-mode bits.
enum RunMode : int {
    kRunUninstall = 1,
    kRunMakeBackups = 2,
};

// The installation engine: one per run. It owns the parsed description, the
// records read from it, the variable table, the colour theme and the error
// list. The platform operations are supplied by a subclass for the system it
// runs on; the installation work steps come with the installation
// operations, and until then each logs that it is missing and fails.
class Installer : public InstallExchangeInfo {
public:
    Installer();
    ~Installer() override;
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;

    RefBuffer<> GetPayloadFile(const char* name, int* size) override;
    int LookupVariable(const char* name, char* buffer, int size) override;
    int GetVariable(const char* name, char* buffer, int size) override;
    int SetVariable(const char* name, const char* value) override;
    int EvaluateCondition(const char* condition) override;
    int HasColourTheme() override;
    int GetThemeColour(int index) override;
    ColourPair GetDialogColours(int d, int sub) override;

    // Platform operations, in this order. Texts are UTF-8; a null ui is
    // allowed wherever one is taken.

    // 0, or -1; lets an InstallerError through.
    virtual int UninstallApplication(InstallerUI* ui, const char* appName, int isThisProduct);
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
    virtual int ChangeEnvironmentVariable(const char* name, const char* value, int kind, char* record,
                                          int recordSize, InstallerUI* ui, int isPath) = 0;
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
    virtual int RunProgram(const char* path, const char* arguments, int flags, const char* workingDir,
                           InstallerUI* ui, int pollMilliseconds) = 0;
    // Copies the bytes in pieces of 1024: false when either file cannot be
    // opened or a read or write fails.
    virtual bool CopyFileData(const char* source, const char* destination);
    // The "-configFile" path (empty when none); always 1.
    virtual int GetConfigFilePath(char* buffer, int size) = 0;
    virtual void OnFileInstalled(const char* path, const FileEntry* entry);
    // 1 and the action-log path that the application registered, or 0.
    virtual int GetUninstallLogPath(const char* fullName, char* buffer, int size);
    // Firewall results: 0 done, 1 service not running, 2 failed.
    virtual int AddFirewallApplication(const char* path, const char* name) = 0;
    virtual int RemoveFirewallApplication(const char* path) = 0;
    virtual int AddFirewallPort(const FirewallPortSpec& spec) = 0;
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
    int OpenPayload(const char* path, uint32_t payloadOffset, int runMode);
    // The payload file's bytes followed by a NUL: 0, or -1 when no entry has
    // the name or it cannot be extracted.
    int ExtractPayloadFile(const char* name, int* size, RefBuffer<>& bytes, uint8_t* digest);
    void NormalizeDirectoryFields();
    int WriteLogVariables(PConsole* console);
    void WriteConfigFile(const char* path);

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

    PayloadSource* payload_ = nullptr;
    PXML description_;
    PArray<FileSet> fileSets_{100};
    PArray<FileEntry> fileEntries_{100};
    PArray<VariableRecord> variables_{100};
    ControlVariableNames controlVariables_;
    int graphical_ = 0;
    uint8_t recalculationSuspended_ = 0;
    int runMode_ = kRunMakeBackups;
    char installerDir_[kPathSize] = {};
    PArray<DialogDesc> dialogs_{16};
    PFileConsole actionLog_;
    // The action log being uninstalled; null when not uninstalling.
    FILE* uninstallLog_ = nullptr;
    char backupPath_[kPathSize] = {};
    ErrorList* errorList_;
    uint8_t ownsErrorList_ = 1;
    int currentDialog_ = -1;
    int currentSubDialog_ = -1;
    int state_ = kStateReady;
    int cancelled_ = 0;
    int finished_ = 0;
    int error_ = 0;
    uint8_t installFailed_ = 0;
    uint8_t previousInstallationFound_ = 0;
    int legacyInstallationsFound_ = 0;
    int previousInstallationsUninstalled_ = 0;
    int postInstallDone_ = 0;
    int preUninstallDone_ = 0;
    int prepareUninstallDone_ = 0;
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
