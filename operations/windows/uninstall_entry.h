#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/registry.h"

class Installer;

// The product's entry in the system's list of installed programs, below
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall, and
// the command that uninstalls it.

// The uninstaller command line: the uninstall command (between double quotes
// when quote is set) and its arguments, "-uninstall=" with the quoted action-log
// path and "-uninstallApp=" with the quoted full name.
struct UninstallCommand {
    std::string program;
    std::string arguments;
};

// False when the uninstall command, the action-log path or the full name
// cannot be read or is empty, or when one is longer than the engine keeps.
bool ReadUninstallCommand(Installer& engine, bool quote, UninstallCommand& command);

// The two texts into the buffers: 1, or 0 with neither buffer written when
// the command cannot be read or a text does not fit its buffer whole.
int BuildUninstallCommand(Installer& engine, char* program, int programSize, char* arguments, int argumentsSize,
                          int quote);

// Writes the product's entry, its key and every value in one change: 1 when
// it was written. Otherwise 0, with an "ERROR: " line on the engine's log, and
// no entry of this run is left. A missing website or version is written as an
// empty value.
int RegisterApplication(Installer& engine);
// Deletes the entry name, which must have no subkeys: 1 when deleted.
int UnregisterApplication(const char* name);
// The registry key of the entry name, "HKEY_LOCAL_MACHINE\...\Uninstall\<name>".
std::string UninstallEntryKey(const char* name);
// Whether the entry can be opened for reading (null name: the product's own).
int IsApplicationInstalled(Installer& engine, const char* name);
// Whether the entry name is there: 1; 0 only when its key, or the key of
// all entries, does not exist; -1 when the registry cannot tell, with the
// system's words in reason: what cannot be read is never taken for absent.
int FindUninstallEntry(const char* name, std::string& reason);
// The "UninstallString" of entry name, a REG_SZ value only, into buffer: 1,
// or 0, also when it does not fit size - 1 bytes whole.
int ReadUninstallString(const char* name, char* buffer, int size);
// The program the entry's "UninstallString" starts: the path between its
// first two double quotes, as RegisterApplication writes it. False when the
// value cannot be read or holds no such path.
bool ReadUninstallProgram(const char* name, std::string& program);
// The names of every entry: 0, with none when the key of all entries does
// not exist, or the Win32 error of the read that failed.
int ListUninstallEntries(std::vector<std::string>& names);
// Room for the action-log path an entry names, as the engine keeps it.
constexpr int kUninstallLogPathSize = 1560;
// The action-log path in the quotes after the first "-uninstall=" of the
// entry's "UninstallString": 1, or 0, also when it does not fit size - 1
// bytes whole; -1 when the registry cannot tell whether the entry holds one.
int GetUninstallLogPath(const char* name, char* buffer, int size);

// An entry's values as they were, to be written back as they were.
struct SavedUninstallEntry {
    using Value = plat::RegistryValue;
    std::string name;
    std::vector<Value> values;
};
// Reads every value of the entry name: 0, or the Win32 error of the read
// that failed (2 when there is no such entry).
int SaveUninstallEntry(const char* name, SavedUninstallEntry& saved);
// Writes the entry back with exactly its saved values, creating it when it
// is gone and deleting each value it did not have: 0, or the Win32 error of
// the first change that failed.
int RestoreUninstallEntry(const SavedUninstallEntry& saved);
// The saved values as text, a REGPRIOR record of the entry's key a line,
// which ReadSavedUninstallEntry reads back.
std::string SavedUninstallEntryText(const SavedUninstallEntry& saved);
// The entry name as text holds it: false when a line is malformed, cut
// short or names another key.
bool ReadSavedUninstallEntry(const std::string& name, const std::string& text, SavedUninstallEntry& saved);

// How long RunPreviousUninstaller waits for the uninstaller's two events.
struct UninstallerWaits {
    unsigned startMilliseconds = 60000;
    unsigned endMilliseconds = 300000;
};

// Starts the registered uninstaller of name (null: the product's own), with
// " -gui=0" when gui is 0, and waits for its start event and then for its
// end event: 1 when it was started.
int RunPreviousUninstaller(Installer& engine, const char* name, int gui, const UninstallerWaits& waits);
