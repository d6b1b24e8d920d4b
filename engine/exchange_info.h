#pragma once

#include "engine/records.h"
#include "utility/ref_buffer.h"

class InstallerUI;

// What a front end may ask of the engine. Every operation has a default
// answer, which a front end holding anything other than an Installer gets.
// Text results go into (buffer, size), cut to fit and NUL-terminated. d is a
// dialog index, sub a sub-dialog index (negative: the dialog itself). Record
// pointers point into the engine's records and stay valid while it lives;
// front ends never change them.
class InstallExchangeInfo {
public:
    virtual ~InstallExchangeInfo() = default;

    virtual int GetFullName(char* buffer, int size);
    virtual int GetTitle(char* buffer, int size);
    virtual int GetMajorVersion(char* buffer, int size);
    virtual int GetVersion(char* buffer, int size);
    virtual int GetWebsite(char* buffer, int size);
    virtual int GetSupportEmail(char* buffer, int size);
    virtual int GetInstallLogFile(char* buffer, int size);
    virtual int GetInstallBackupFile(char* buffer, int size);
    virtual int GetUninstallCmd(char* buffer, int size);
    virtual int GetUninstallXmlFile(char* buffer, int size);
    // A unique temporary file: 0, or -1.
    virtual int MakeTempFileName(char* buffer, int size);
    virtual int GetInstallHelpURL(char* buffer, int size);
    virtual int HasPreviousInstallation();
    virtual int IsUninstallMode();
    // The bytes of a payload file (empty when absent); size, when given,
    // receives their count.
    virtual RefBuffer<> GetPayloadFile(const char* name, int* size);
    // 1 when the payload holds a file of that name, 0 when not.
    virtual int HasPayloadFile(const char* name);
    virtual int GetAliasDestination(const char* alias, char* buffer, int size);
    virtual const DialogDesc* GetDialog(int d, int sub);
    virtual int GetDialogCount();
    virtual int GetDialogWidth(int d);
    virtual int GetDialogHeight(int d);
    virtual int GetSubDialogCount(int d);
    virtual int GetCurrentDialog();
    virtual int GetCurrentSubDialog();
    virtual int GetVariableUsage(const char* name, int d, int sub);
    virtual const ElementDesc* GetElement(int d, int index, int sub);
    virtual int GetElementCount(int d, int sub);
    virtual const ButtonDesc* GetButton(int d, int index, int sub);
    virtual int GetButtonCount(int d, int sub);
    virtual const FieldDesc* GetField(int d, int index, int sub);
    virtual int GetTaskCount(int d);
    virtual const TaskItemDesc* GetTask(int d, int index);
    virtual int GetFieldCount(int d, int sub);
    virtual int IsCancelled();
    virtual int IsFinished();
    virtual int GetResult();
    virtual int SetInstallerDir(const char* directory);
    virtual int GetInstallerDir(char* buffer, int size);
    // 1 met, 0 not met, 2 when the page has no dialog condition.
    virtual int EvaluateDialogCondition(InstallerUI* ui);
    virtual int SetState(int state);
    virtual int GetState();
    virtual int LookupVariable(const char* name, char* buffer, int size);
    // Index, -1 not defined, -2 a built-in name.
    virtual int GetVariable(const char* name, char* buffer, int size);
    virtual int SetVariable(const char* name, const char* value);
    // 1 true, 0 false, -1 syntax error.
    virtual int EvaluateCondition(const char* condition);
    virtual void RunButtonAction(InstallerUI* ui, const char* action);
    virtual void ShiftDialog(InstallerUI* ui, int shift);
    virtual int ShowHelpPage(InstallerUI* ui);
    virtual int Back(InstallerUI* ui, int steps);
    virtual int Next(InstallerUI* ui, int steps);
    // A text of the current page cannot be shown. When the page asks for a
    // choice about it (with a check box or radio buttons, as a page asking
    // to accept a licence does), Next no longer leaves the page, for reason,
    // until a page is entered again: 1; 0 when the page asks nothing.
    virtual int HoldPage(const char* reason);
    // Why Next cannot leave the current page; empty when it can.
    virtual const char* GetPageHold();
    virtual int Cancel(InstallerUI* ui);
    virtual int SetDialog(int d, InstallerUI* ui);
    virtual int SetSubDialog(int d, int sub, InstallerUI* ui);
    virtual void RunTriggers(int eventMask, int d, int sub);
    virtual int RefreshTaskList(InstallerUI* ui);
    virtual int SetTaskState(InstallerUI* ui, int d, int item, int state);
    virtual int HasColourTheme();
    // 0x00BBGGRR, or -1 when unset or outside 0-19.
    virtual int GetThemeColour(int index);
    // (background, foreground) of the page.
    virtual ColourPair GetDialogColours(int d, int sub);
};
