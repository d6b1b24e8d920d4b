#pragma once

#include <string>

// A run's configuration file is one of its changes, which its action log
// never records: before it is written, the lock file names it
// (plat::RunFileRole::configFile) with a copy of the file it replaces and
// the MD5 of the bytes the run writes, and a failed or killed run puts that
// copy back, or deletes the file the run made where none stood.

// Gives the configuration file at path back as it stood before the run,
// while it holds the bytes the run wrote (digest, spelt as an MD5 record
// spells it): the copy's bytes and time there, put in place whole, after
// which the copy goes; without a copy, no file there. Other bytes there are
// another's, later than the copy (the user's, a run's on another machine
// that shares the folder), and stay; so does a file there where the copy is
// gone, put back already. Safe to repeat after an end part way. Empty, or the
// failure's line.
std::string PutBackConfigFile(const std::string& path, const std::string& copy, const std::string& digest);
