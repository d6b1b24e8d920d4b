#pragma once

#include <string>

// A run's configuration file is one of its changes, which its action log
// never records: before it is written, the lock file names it
// (plat::RunFileRole::configFile) with a copy of the file it replaces, and a
// failed or killed run puts that copy back, or deletes the file the run made
// where none stood.

// Gives the configuration file at path back as it stood before the run: the
// copy's bytes, mode and time there, after which the copy goes, or, without
// a copy, no file there. A copy that is gone was put back already. Safe to
// repeat after an end part way. Empty, or the failure's line.
std::string PutBackConfigFile(const std::string& path, const std::string& copy);
