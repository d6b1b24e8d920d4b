#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"

// The processes facility: starting programs from Windows command lines,
// waiting for them and reading their exit codes, the machine's process list
// and ending a process, and pipes to shell commands. Processes are real Linux
// processes; only a pipe's command, which is a shell command, is started
// through the shell.

namespace plat {

// The exit code of a process that is still running, as Win32 reports it.
constexpr uint32_t kStillActive = 259;

// A started program. Destroying the object neither waits for the program nor
// ends it; a program nobody waited for is reaped when it ends. Not for use by
// two threads at once.
class Process {
public:
    virtual ~Process() = default;
    virtual uint32_t id() const = 0;
    // Waits until the program has ended, for at most milliseconds (kInfinite:
    // without a limit): kWaitObject0, kWaitTimeout, or kWaitFailed when the
    // program's end cannot be learnt.
    virtual uint32_t wait(uint32_t milliseconds) = 0;
    // The program's exit code once it has ended, kStillActive while it runs.
    // A program ended by a signal has 128 + the signal's number. 0 or a Win32
    // error.
    virtual int exitCode(uint32_t& code) = 0;
};

// A process's executable: its base name and its full path, the path in the
// system's form when it lies on a drive ("C:\Program Files\...") and its
// Linux path otherwise.
struct ProcessImage {
    std::string baseName;
    std::string path;
};

class Processes {
public:
    virtual ~Processes() = default;

    // Starts the program that a Windows command line names, with the
    // arguments splitCommandLine finds in it, in workingFolder (a path in the
    // system's form; null: the current folder). The first argument names the
    // program: one with '\' or '/' or a drive is a path, a bare name is found
    // along PATH. 0, 2 when the program does not exist, 5 when it may not be
    // executed, 193 when it is not a program, 267 when workingFolder is not a
    // folder, or another Win32 error.
    virtual int start(const std::string& commandLine, const char* workingFolder, std::unique_ptr<Process>& process) = 0;
    // Starts a program as start does, in a process group of its own, and
    // keeps no hold on it.
    virtual int startDetached(const std::string& commandLine, const char* workingFolder) = 0;

    // The id of this process.
    virtual uint32_t currentId() = 0;
    // Opens a process of the machine only to wait for its end, as OpenProcess
    // with the right to synchronise does: its exit code cannot be read
    // (exitCode gives 5). 0, 87 when no process has the id, or another Win32
    // error when the system cannot watch processes so.
    virtual int open(uint32_t id, std::unique_ptr<Process>& process) = 0;

    // The ids of the machine's processes, ascending. 0 or a Win32 error.
    virtual int listProcesses(std::vector<uint32_t>& ids) = 0;
    // 87 when no process has the id, 5 when its executable cannot be read
    // (another user's process without the right, or a kernel thread).
    virtual int processImage(uint32_t id, ProcessImage& image) = 0;
    // Ends a process at once (SIGKILL, so its exit code is 137). 0, 87 when
    // no process has the id, 5 when it may not be ended.
    virtual int terminate(uint32_t id) = 0;

    // The C run-time's pipe open: runs command with /bin/sh -c, its standard
    // output readable from the stream (mode "r") or its standard input
    // written through it ("w"); a 't' or 'b' after the letter changes nothing.
    // Paths in the command are Linux paths. Null with errno on failure.
    virtual FILE* openPipe(const char* command, const char* mode) = 0;
    // Closes a stream of openPipe and waits for its command: the command's
    // exit code (128 + the signal's number for one ended by a signal), or -1
    // when it cannot be learnt.
    virtual int closePipe(FILE* pipe) = 0;
};

Processes& linuxProcesses();

// The arguments of a Windows command line as the Microsoft C run-time splits
// it. The program name runs to the first blank or tab outside double quotes,
// the quotes removed and backslashes kept. Then arguments are separated by
// blanks and tabs outside double quotes; 2n backslashes before a double quote
// give n backslashes and the quote opens or closes a quoted part, 2n + 1 give
// n backslashes and a literal quote; inside a quoted part two double quotes
// give one literal quote; other backslashes are kept.
std::vector<std::string> splitCommandLine(const std::string& commandLine);

// Opens the null device on each of the standard input, output and error that
// the process was started without, before it opens anything else: a file it
// opens later would otherwise get that number, and what it prints would be
// written into the file (its installation lock's, its action log). False when
// one cannot be opened; the process must then open nothing.
bool holdStandardDescriptors();

}  // namespace plat
