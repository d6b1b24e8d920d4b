/*
 * Gives every operation of the engine interface an inert answer, so that a front end can call any
 * of them on an object that overrides none. Counts and yes-or-no questions answer 0, record
 * pointers are null, and most text getters answer -1. No body touches its arguments, so a buffer
 * passed in keeps what it held, and the caller must look at the result before reading it.
 */
#include "engine/exchange_info.h"

int InstallExchangeInfo::GetFullName(char*, int) { return -1; }
int InstallExchangeInfo::GetTitle(char*, int) { return -1; }
int InstallExchangeInfo::GetMajorVersion(char*, int) { return -1; }
int InstallExchangeInfo::GetVersion(char*, int) { return -1; }
int InstallExchangeInfo::GetWebsite(char*, int) { return -1; }
int InstallExchangeInfo::GetSupportEmail(char*, int) { return -1; }
int InstallExchangeInfo::GetInstallLogFile(char*, int) { return -1; }
int InstallExchangeInfo::GetInstallBackupFile(char*, int) { return -1; }
int InstallExchangeInfo::GetUninstallCmd(char*, int) { return -1; }
int InstallExchangeInfo::GetUninstallXmlFile(char*, int) { return -1; }
int InstallExchangeInfo::MakeTempFileName(char*, int) { return -1; }
int InstallExchangeInfo::GetInstallHelpURL(char*, int) { return -1; }
int InstallExchangeInfo::HasPreviousInstallation() { return 0; }
int InstallExchangeInfo::IsUninstallMode() { return 0; }
// The count behind the size pointer is not written either, so a caller must set it beforehand or
// go by the empty buffer.
RefBuffer<> InstallExchangeInfo::GetPayloadFile(const char*, int*) { return RefBuffer<>(); }
int InstallExchangeInfo::HasPayloadFile(const char*) { return 0; }
int InstallExchangeInfo::GetAliasDestination(const char*, char*, int) { return -1; }
// Null agrees with the counts of 0: a loop over the dialogs never gets to ask for one.
const DialogDesc* InstallExchangeInfo::GetDialog(int, int) { return nullptr; }
int InstallExchangeInfo::GetDialogCount() { return 0; }
int InstallExchangeInfo::GetDialogWidth(int) { return 0; }
int InstallExchangeInfo::GetDialogHeight(int) { return 0; }
int InstallExchangeInfo::GetSubDialogCount(int) { return 0; }
// Not 0, which would name the first dialog.
int InstallExchangeInfo::GetCurrentDialog() { return -1; }
int InstallExchangeInfo::GetCurrentSubDialog() { return -1; }
int InstallExchangeInfo::GetVariableUsage(const char*, int, int) { return 0; }
const ElementDesc* InstallExchangeInfo::GetElement(int, int, int) { return nullptr; }
int InstallExchangeInfo::GetElementCount(int, int) { return 0; }
const ButtonDesc* InstallExchangeInfo::GetButton(int, int, int) { return nullptr; }
int InstallExchangeInfo::GetButtonCount(int, int) { return 0; }
const FieldDesc* InstallExchangeInfo::GetField(int, int, int) { return nullptr; }
int InstallExchangeInfo::GetTaskCount(int) { return 0; }
const TaskItemDesc* InstallExchangeInfo::GetTask(int, int) { return nullptr; }
int InstallExchangeInfo::GetFieldCount(int, int) { return 0; }
int InstallExchangeInfo::IsCancelled() { return 0; }
int InstallExchangeInfo::IsFinished() { return 0; }
int InstallExchangeInfo::GetResult() { return 0; }
// This and the getter below answer 1, so a check for a negative result does not notice that
// nothing was done.
int InstallExchangeInfo::SetInstallerDir(const char*) { return 1; }
int InstallExchangeInfo::GetInstallerDir(char*, int) { return 1; }
// Neither met nor unmet: 2 stands for a page without a condition.
int InstallExchangeInfo::EvaluateDialogCondition(InstallerUI*) { return 2; }
int InstallExchangeInfo::SetState(int) { return -1; }
int InstallExchangeInfo::GetState() { return -1; }
int InstallExchangeInfo::LookupVariable(const char*, char*, int) { return -1; }
int InstallExchangeInfo::GetVariable(const char*, char*, int) { return -1; }
int InstallExchangeInfo::SetVariable(const char*, const char*) { return -1; }
// False rather than -1, which a caller testing only for nonzero would take as true.
int InstallExchangeInfo::EvaluateCondition(const char*) { return 0; }
void InstallExchangeInfo::RunButtonAction(InstallerUI*, const char*) {}
void InstallExchangeInfo::ShiftDialog(InstallerUI*, int) {}
int InstallExchangeInfo::ShowHelpPage(InstallerUI*) { return 0; }
int InstallExchangeInfo::Back(InstallerUI*, int) { return -1; }
int InstallExchangeInfo::Next(InstallerUI*, int) { return -1; }
// Goes with the empty text of GetPageHold: no page is ever held.
int InstallExchangeInfo::HoldPage(const char*) { return 0; }
const char* InstallExchangeInfo::GetPageHold() { return ""; }
int InstallExchangeInfo::Cancel(InstallerUI*) { return 0; }
int InstallExchangeInfo::SetDialog(int, InstallerUI*) { return 0; }
int InstallExchangeInfo::SetSubDialog(int, int, InstallerUI*) { return 0; }
void InstallExchangeInfo::RunTriggers(int, int, int) {}
int InstallExchangeInfo::RefreshTaskList(InstallerUI*) { return 0; }
int InstallExchangeInfo::SetTaskState(InstallerUI*, int, int, int) { return 0; }
int InstallExchangeInfo::HasColourTheme() { return 0; }
int InstallExchangeInfo::GetThemeColour(int) { return -1; }
// Both colours are unset; 0 would be black.
ColourPair InstallExchangeInfo::GetDialogColours(int, int) { return ColourPair(-1, -1); }
