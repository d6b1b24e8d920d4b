#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace testsupport {

// Runs body in a forked child whose standard streams are a raw pseudo-terminal
// of the given size, and returns every byte the child wrote to it. The child
// ends after body; it must report through its output, not through gtest. A
// child still running at the programs' limit fails the test and is ended.
inline std::string runInPseudoTerminal(unsigned short columns, unsigned short rows, const std::function<void()>& body) {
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
    const auto deadline = std::chrono::steady_clock::now() + kProgramLimit;
    std::string output;
    char block[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{master, POLLIN, 0};
        const int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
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
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    waitForProgram(child, std::max(left, std::chrono::milliseconds(0)));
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

// A program running in a pseudo-terminal of the given size, with the
// terminal's usual settings (line editing, echo), and a test conversing with
// it: waiting until its output shows a text, then typing an answer. The
// timeouts only keep a broken program from hanging the test.
class TerminalSession {
public:
    // inputFile, when given, becomes the program's standard input instead of
    // the terminal.
    TerminalSession(unsigned short columns, unsigned short rows, const std::vector<std::string>& arguments,
                    const char* inputFile = nullptr) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = rows;
        std::fflush(nullptr);
        child_ = forkpty(&master_, nullptr, nullptr, &size);
        if (child_ == 0) {
            if (inputFile) {
                const int input = ::open(inputFile, O_RDONLY);
                if (input >= 0) dup2(input, STDIN_FILENO);
            }
            std::vector<char*> argv;
            for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~TerminalSession() {
        if (child_ > 0 && !finished_) {
            kill(child_, SIGKILL);
            waitpid(child_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }
    TerminalSession(const TerminalSession&) = delete;
    TerminalSession& operator=(const TerminalSession&) = delete;

    bool started() const { return child_ > 0; }

    // Reads until the output that came after the previous wait holds text:
    // false when the program ends or the timeout passes first.
    bool waitFor(const std::string& text, int timeoutSeconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        for (;;) {
            const size_t found = output_.find(text, searchFrom_);
            if (found != std::string::npos) {
                searchFrom_ = found + text.size();
                return true;
            }
            if (!readSome(deadline)) return false;
        }
    }

    void type(const std::string& keys) {
        for (size_t done = 0; done < keys.size();) {
            const ssize_t written = write(master_, keys.data() + done, keys.size() - done);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return;
            done += static_cast<size_t>(written);
        }
    }

    // Reads the rest of the output and waits for the program: its exit code
    // (128 + the signal for a program ended by one), or -1 when it did not end
    // by itself within the timeout.
    int finish(int timeoutSeconds = 30) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
        while (readSome(deadline)) {
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return -1;
        const int exitCode = waitForProgram(child_, left);
        finished_ = true;
        return exitCode == kProgramTimedOut ? -1 : exitCode;
    }

    // Everything the program wrote, with the terminal's echo of what was typed.
    const std::string& output() const { return output_; }

private:
    // false at the end of the output or at the deadline.
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wait{master_, POLLIN, 0};
            const int ready = poll(&wait, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return false;
            char block[4096];
            const ssize_t got = read(master_, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;  // EIO once the program has closed the terminal
            output_.append(block, static_cast<size_t>(got));
            return true;
        }
    }

    int master_ = -1;
    pid_t child_ = -1;
    bool finished_ = false;
    std::string output_;
    size_t searchFrom_ = 0;
};

}  // namespace testsupport
