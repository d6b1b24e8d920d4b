#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Starting programs on Linux, for the processes facility and shell open.
// Nothing is ever started through a shell.

namespace plat {

// The file a program's bare name (one without a separator) stands for: the
// first file of that name along PATH that may be executed, as an absolute
// path. 0, 2 when there is none, 5 when only files that may not be executed
// have the name.
[[nodiscard]] int findOnPath(const std::string& name, std::string& program);

// Starts a program with arguments as its argument vector. arguments[0] names
// it: a name with '\' or '/' or a drive is a path (mapped, and taken from the
// current folder when relative), a bare name is found along PATH. The
// program runs in workingFolder (a path in the system's form; null: the
// current folder), with the environment of this process, its signal mask
// empty and every signal at its default; with newGroup in a process group of
// its own. 0, 2 when the program does not exist, 5 when it may not be
// executed, 193 when it is not a program, 267 when workingFolder is not a
// folder, or another Win32 error; pid is set on success only.
[[nodiscard]] int spawnProgram(const std::vector<std::string>& arguments, const char* workingFolder, bool newGroup,
                               pid_t& pid);

// Reaps a child that nobody will wait for once it ends, so that it leaves no
// zombie behind.
void reapWhenEnded(pid_t pid);

}  // namespace plat
