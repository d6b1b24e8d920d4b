#pragma once

#include <string>
#include <vector>

#include "utility/char_string.h"
#include "utility/pair.h"

class ErrorList;
class InstallerUI;
class PConsole;

// What became of the removal of a created folder. A folder that still holds
// what the installation did not make (a user's file) stays by design; its
// removal did not fail in the way one the system refused did.
enum class FolderRemoval {
    removed,  // or gone already
    holdsOthers,
    failed,
};

// Removes the directory when it is empty; a missing one counts as removed.
// It is reached without passing a symbolic link: one on the way, or in its
// place, fails the removal. Logs "Dir: <path> (ok|failed)" on logConsole
// and, with a ui, sends the detail line "Remove " or "FAILED to remove " and
// the path (failures also to errorList), a folder that is not empty with
// "it holds files the installation did not make". Any of the three may be
// null.
// With undeleted, a folder that is not empty but holds only what it lists
// (the files and folders the uninstall could not delete) is named "Left
// <path>: it holds what the uninstall could not delete" in the details
// instead, and fails; one that stays for any other reason is added to it.
FolderRemoval RemoveOneDirectory(const char* path, PConsole* logConsole, InstallerUI* ui, ErrorList* errorList,
                                 std::vector<std::string>* undeleted = nullptr);

// The paths of the created levels of a "DIR" record {directory, level
// count}, deepest first: a directory that does not end in a separator is
// its own deepest level. A level above the counted ones is never named.
std::vector<std::string> CreatedLevelPaths(const PPair<CharString, int>& entry);

// Removes the created levels of a "DIR" record {directory, level count},
// deepest first, each only when it is empty; a directory that does not end
// in a separator is removed itself first. A level above the counted ones is
// never touched. The worst of the levels' removals: failed over holdsOthers
// over removed. undeleted as for RemoveOneDirectory.
FolderRemoval RemoveCreatedDirectories(const PPair<CharString, int>& entry, PConsole* logConsole, InstallerUI* ui,
                                       ErrorList* errorList, std::vector<std::string>* undeleted = nullptr);
