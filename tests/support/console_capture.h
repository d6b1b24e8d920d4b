#pragma once

#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

namespace testsupport {

// Runs body in a forked child whose standard streams are a raw pseudo-terminal
// of the given size, and returns every byte the child wrote to it. The child
// ends after body; it must report through its output, not through gtest.
inline std::string runInPseudoTerminal(unsigned short columns, unsigned short rows,
                                       const std::function<void()>& body) {
    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    termios raw{};
    cfmakeraw(&raw);
    int master = -1;
    std::fflush(nullptr);
    const pid_t child = forkpty(&master, nullptr, &raw, &size);
    if (child < 0) return "forkpty failed";
    if (child == 0) {
        body();
        std::fflush(stdout);
        _exit(0);
    }
    std::string output;
    char block[4096];
    for (;;) {
        const ssize_t got = read(master, block, sizeof block);
        if (got > 0) {
            output.append(block, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;  // EIO once the child has closed the terminal
        }
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    return output;
}

// Runs body with standard output sent to a file, not a terminal, and returns
// what it wrote there.
inline std::string captureStandardOutput(const std::function<void()>& body) {
    std::fflush(stdout);
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return "tmpfile failed";
    const int saved = dup(STDOUT_FILENO);
    dup2(fileno(file), STDOUT_FILENO);
    body();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string output;
    std::rewind(file);
    char block[4096];
    size_t got = 0;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) output.append(block, got);
    std::fclose(file);
    return output;
}

}  // namespace testsupport
