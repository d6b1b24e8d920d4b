#pragma once

#include <functional>
#include <string>

class PConsole;

// Finding and stopping running programs by their executable, over the
// platform's whole process list. An executable's base name is compared
// with the name asked for with only the letters A to Z folded.

// Whether the two base names are equal with A to Z folded.
bool SameExecutableName(const char* first, const char* second);

// 1 when a process's executable has the base name exeName and, when
// directory is given, its full path holds directory (both normalised and
// lower-cased). A process of that name elsewhere is logged as running in a
// separate directory. 0 for a null name or an unreadable process list.
int IsAppRunning(const char* exeName, const char* directory, PConsole* log);

// Runs a service's own executable to stop it; given the executable's path.
using StopService = std::function<void(const std::string& imagePath)>;

// Ends the first process with the executable name exeName (and, when
// imagePath is given, whose executable is that very file) that can be
// ended, never the calling process itself; before ending one, stopService,
// when given, runs. A run of the installer (plat::isInstallerRun) is never
// ended: it ends by itself. 1 when a process was ended or is such a run,
// else 0.
int TerminateRunningApp(const char* exeName, const char* imagePath, const StopService& stopService);
