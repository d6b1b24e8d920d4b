#pragma once

#include <functional>
#include <string>
#include <vector>

// Opening a file with the program its file type names. The program gets the
// file's path as one argument of its own; no shell ever reads it.

// The open command of the file type of an extension (without its dot), with
// file standing for the file; empty when the extension has no file type or
// the type has no open command.
using OpenCommandLookup = std::function<std::string(const std::string& extension, const std::string& file)>;
// Starts a program with its arguments (the first is the program),
// waiting for its end when wait is set: whether it started.
using ProgramStarter = std::function<bool(const std::vector<std::string>& arguments, bool wait)>;

// Empty seams put back the toolkit's MIME database and process start.
void SetOpenCommandLookup(OpenCommandLookup lookup);
void SetProgramStarter(ProgramStarter starter);

// The arguments of an open command, split without a shell, with the words
// that hold placeholder holding the path in its place; the path goes last
// when no word holds the placeholder.
std::vector<std::string> OpenCommandArguments(const std::string& command, const std::string& placeholder,
                                              const std::string& path);

// Opens the file (a UTF-8 path in the system's form) with the program of its
// type, synchronously when wait is non-zero: 1 when a program started; 0
// before the main window has started, for a file without a type or command,
// or when the program cannot start.
int OpenWithAssociatedProgram(const char* path, int wait);
