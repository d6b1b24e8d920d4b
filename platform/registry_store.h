#pragma once

#include <string>

// The Linux registry store's part in seeding a new platform root.

namespace plat {

// Gives a root whose HKEY_LOCAL_MACHINE has no file yet the keys the system
// expects of a machine: "ProgramFilesDir" (C:\Program Files) under
// SOFTWARE\Microsoft\Windows\CurrentVersion with its Uninstall key, the
// Session Manager\Environment key, "ComputerName" (the host name), and, when
// xdg-open is found along PATH, the ".htm" association and the "http" and
// "https" classes, whose open command is xdg-open "%1". 0 or a Win32 error.
[[nodiscard]] int seedRegistry(const std::string& root);

// Whether registry calls keep the hives they parse for the next call while
// the files stay unchanged (on unless turned off); for benchmarks, which
// compare the two.
void setHiveCacheEnabled(bool enabled);

}  // namespace plat
