#pragma once

#include "utility/char_string.h"
#include "utility/pair.h"

class ErrorList;
class InstallerUI;
class PConsole;

// Removes the directory when it is empty; a missing one counts as removed.
// It is reached without passing a symbolic link: one on the way, or in its
// place, fails the removal. Logs "Dir: <path> (ok|failed)" on logConsole
// and, with a ui, sends the detail line "Remove " or "FAILED to remove " and
// the path (failures also to errorList). Any of the three may be null.
// Whether it failed.
bool RemoveOneDirectory(const char* path, PConsole* logConsole, InstallerUI* ui, ErrorList* errorList);

// Removes the created levels of a "DIR" record {directory, level count},
// deepest first, each only when it is empty; a directory that does not end
// in a separator is removed itself first. A level above the counted ones is
// never touched. Whether any removal failed.
bool RemoveCreatedDirectories(const PPair<CharString, int>& entry, PConsole* logConsole, InstallerUI* ui,
                              ErrorList* errorList);
