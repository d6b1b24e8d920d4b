#pragma once

#include <string>

#include "engine/file_operations.h"

// The installations that uninstall entries name besides the one being
// uninstalled, whose action log is ownLog (empty when its description names
// none: then the entry ownName is its own): each entry's action log (the
// "-uninstall=" path of its "UninstallString"), the backup file that log's
// second line names, and the program the string starts, into others.files
// with the entry's name. An entry that names no action log is passed over;
// a log that is not there names no backup file. Empty, or why they cannot
// be told: the entries, an entry or a log that is there cannot be read,
// which is never taken for absent.
std::string ReadOtherInstallations(const std::string& ownLog, const std::string& ownName, OtherInstallations& others);
