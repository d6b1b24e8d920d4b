#pragma once

#include <array>
#include <string>
#include <vector>

class PConsole;

// Records, among the first records of an install's action log, the folders
// and keys ({root, key path}) that its uninstall of an earlier installation
// kept by design as they held what that installation did not make, as made
// by this installation, a level a record: its uninstall, undoing the records
// in reverse, then removes each once nothing else is in it, the deepest
// first and after everything the run itself makes. False when a record
// could not be written.
bool RecordTakenOver(PConsole& actionLog, PConsole* engineLog, std::vector<std::string> folders,
                     std::vector<std::array<std::string, 2>> keys);
