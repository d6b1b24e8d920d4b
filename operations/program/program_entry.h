#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "operations/program/program_options.h"
#include "operations/undo/trusted_action_log.h"

class PConsole;

// The installer program's entry: the command line, the debug log, the
// administrator test and the four roads. Exit codes:
constexpr int kExitDone = 0;
// An installation that installed nothing or failed.
constexpr int kExitInstallFailed = 1;
// Every other failure; the shell sees 255.
constexpr int kExitFailed = -1;

// The whole run of the program on a Windows command line: its exit code.
int RunInstallerProgram(const char* commandLine);

// 1 when the process may create files in the system's program folder, 0
// when it may not (refused, or there is no such folder), -1 when the test
// could not tell (an I/O error, a probe that stays), having printed a line
// with the system's reason.
int IsAdministrator();
// Set the named event when another process has made it; nothing otherwise.
void SignalUninstallerStart();
void SignalUninstallerEnd();

// Appends at most count bytes of text to the NUL-terminated text in a
// buffer of kUninstallerCommandSize bytes, always ending it with a NUL:
// whether the whole text went in.
constexpr size_t kUninstallerCommandSize = 4096;
bool BoundedStrCat(char* buffer, const char* text, size_t count);

// The uninstaller copy's command line, in a buffer of kUninstallerCommandSize
// bytes: false, with the buffer unusable, when it does not fit.
bool BuildUninstallerCommandLine(const char* programCopy, const char* logCopy, const ProgramOptions& options,
                                 int windowOff, char* buffer);

// The uninstall launcher, the first of the uninstall's two runs: copies the
// action log and the program into a new folder of their own in the private
// temporary folder and starts the copy there, without waiting: kExitDone,
// or kExitFailed with the end event set. With deadInstallsLeft (this
// launcher left dead installs to its copy), a log that cannot be opened
// does not stop it: their take-back may have taken it away, and the copy
// tells what is left once it has finished that.
int RunUninstallLauncher(const ProgramOptions& options, int windowOff, bool deadInstallsLeft, PConsole& log);

// The copy started by a launcher waits for the launcher to end, for at most
// kLauncherEndWaitMilliseconds: the launcher's own file is among those the
// uninstall removes, and a launcher still on its way out would otherwise
// count as a running program and be ended. The launcher names itself to the
// copy in the environment variable KAVO_UNINSTALL_LAUNCHER, which the wait
// removes so that no program the uninstall starts takes it on.
constexpr uint32_t kLauncherEndWaitMilliseconds = 10000;
void WaitForLauncherEnd(PConsole& log);

// Removes a launcher folder of an earlier run, for a run that holds the
// installation lock, unless the copy of the program in it still runs or it
// holds actionLog (when given), the log this run uninstalls from.
enum class LeftoverFolder { removed, inUse, failed, notLauncherFolder };
LeftoverFolder RemoveEndedLauncherFolder(const std::string& path, const char* actionLog);

// The message of a run refused because another holds the installation lock.
constexpr char kLockHeldMessage[] = "Another installation is in progress. Please wait for it to finish and try again.";

// Whether path is an action log that the launcher copied: "kavouninst.log"
// in a launcher's folder of the private temporary folder. Only the copy's
// wait for its launcher and its clean-up go by it: the log is judged like
// any other, a folder's name being no proof of what lies in it.
bool IsLauncherCopy(const char* path);
// Whether the running program is a file that the open action log records,
// or lies in a folder that the log records as created: uninstalling from
// that log would remove the program while it runs. The log is read from its
// start and left at its start.
bool ProgramInsideInstallation(FILE* actionLog);
// The action log at path opened for the uninstall (see
// operations/undo/trusted_action_log.h), with a refusal also on log and on
// standard output.
OpenedActionLog OpenUninstallLog(const char* path, PConsole& log);
