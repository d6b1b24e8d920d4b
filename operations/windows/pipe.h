#pragma once

#include <cstdio>

// Pipes to commands, as the C run-time opens them: the command runs through
// the system's shell, so it is a shell command and its paths are the
// machine's own.

// A stream connected to the command's standard output (mode "r", "rt",
// "rb") or standard input ("w", "wt", "wb"); null on failure.
FILE* OpenPipeUtf8(const char* command, const char* mode);
// Closes the stream and waits for its command: the command's exit status,
// or -1.
int ClosePipe(FILE* pipe);
