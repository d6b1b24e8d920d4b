#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Runs programs and watches for what other processes do, for tests that need
// a second process. Every wait is bounded: a program that hangs fails its
// test and is ended with everything it started, so that one hang never holds
// the whole test run.

// How long a test lets a program it started run. The slowest program a test
// runs (the demo script: a pack, an install and an uninstall under the
// sanitizers on two busy cores) takes well under a minute; only a program
// that hangs comes near this.
constexpr std::chrono::seconds kProgramLimit{120};

// The exit code of a program that did not end within its limit and was ended.
constexpr int kProgramTimedOut = -2;

struct ProgramRun {
    int exitCode = -1;  // 128 + the signal for a program ended by one; kProgramTimedOut
    std::string out;
    std::string err;
};

// The words of "env NAME=VALUE... program ...", which startProgram starts
// itself, as env would: the environment (this one's with the assignments,
// the last of a name winning) and where the program's words begin. Only
// assignments that leave PATH alone are taken so; on anything else (an
// option of env, no program, a new PATH) the program's words begin at 0.
inline size_t envProgramWords(const std::vector<std::string>& arguments, std::vector<std::string>& environment) {
    size_t program = 1;
    while (program < arguments.size() && arguments[program].find('=') != std::string::npos &&
           arguments[program][0] != '=' && arguments[program][0] != '-')
        ++program;
    const auto nameOf = [](const std::string& assignment) { return assignment.substr(0, assignment.find('=')); };
    if (arguments.empty() || arguments[0] != "env" || program == 1 || program == arguments.size()) return 0;
    std::set<std::string> assigned;
    for (size_t i = 1; i < program; ++i) assigned.insert(nameOf(arguments[i]));
    if (assigned.count("PATH") != 0) return 0;
    for (char** variable = environ; *variable; ++variable)
        if (assigned.count(nameOf(*variable)) == 0) environment.emplace_back(*variable);
    for (size_t i = program - 1; i >= 1; --i)
        if (assigned.erase(nameOf(arguments[i])) != 0) environment.push_back(arguments[i]);
    return program;
}

// Starts a program (found along PATH) with standard input empty, without
// waiting for it; its output goes to the files <tag>.out and <tag>.err of
// scratchFolder. Its process id, or -1 when it cannot be started. A program
// run through env with assignments only is started without env: the sweeps
// start thousands of short programs, and env's own start cost as much as
// theirs. One that cannot be started so is left to env, which tells why.
inline pid_t startProgram(const std::vector<std::string>& arguments, const std::string& scratchFolder,
                          const std::string& tag) {
    const std::string outPath = scratchFolder + "/" + tag + ".out";
    const std::string errPath = scratchFolder + "/" + tag + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto pointers = [](const std::vector<std::string>& words, size_t first) {
        std::vector<char*> list;
        for (size_t i = first; i < words.size(); ++i) list.push_back(const_cast<char*>(words[i].c_str()));
        list.push_back(nullptr);
        return list;
    };
    pid_t pid = 0;
    int spawned = -1;
    std::vector<std::string> environment;
    if (const size_t program = envProgramWords(arguments, environment); program != 0) {
        std::vector<char*> argv = pointers(arguments, program);
        std::vector<char*> envp = pointers(environment, 0);
        spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    }
    if (spawned != 0) {
        std::vector<char*> argv = pointers(arguments, 0);
        spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// A file of /proc/<pid>/, empty when the process is gone.
inline std::string procFile(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The processes whose parent is parent.
inline std::vector<pid_t> childProcesses(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::atoi(name.c_str());
        // "<pid> (<name>) <state> <parent> ...": the name may hold anything.
        const std::string stat = procFile(pid, "stat");
        const size_t nameEnd = stat.rfind(')');
        if (nameEnd == std::string::npos || nameEnd + 4 > stat.size()) continue;
        if (std::atoi(stat.c_str() + nameEnd + 4) == parent) children.push_back(pid);
    }
    return children;
}

// Ends the process and every process it started, also those that left its
// process group or session. Each is stopped before its children are read,
// so that none starts another meanwhile.
inline void endProcessTree(pid_t root) {
    std::vector<pid_t> tree{root};
    kill(root, SIGSTOP);
    for (size_t i = 0; i < tree.size(); ++i) {
        for (const pid_t child : childProcesses(tree[i])) {
            kill(child, SIGSTOP);
            tree.push_back(child);
        }
    }
    for (const pid_t pid : tree) kill(pid, SIGKILL);
}

// The command line of a process, its words joined by blanks.
inline std::string commandLineOf(pid_t pid) {
    std::string line = procFile(pid, "cmdline");
    while (!line.empty() && line.back() == '\0') line.pop_back();
    for (char& c : line)
        if (c == '\0') c = ' ';
    return line;
}

// Waits for a child process of this one to end, at most limit: its exit code,
// 128 + the signal for a process ended by one. A process still running at
// the limit fails the test, naming it, and is ended with every process it
// started: kProgramTimedOut.
inline int waitForProgram(pid_t pid, std::chrono::milliseconds limit = kProgramLimit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Woken by the process's end where the system gives a descriptor for
    // it; else the wait looks every few milliseconds.
    const int ending = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            if (ending >= 0) close(ending);
            return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        }
        if (ended < 0 && errno != EINTR) {
            if (ending >= 0) close(ending);
            ADD_FAILURE() << "process " << pid << " is not a child to wait for";
            return -1;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now > end) break;
        if (ending < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pollfd process = {ending, POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
        poll(&process, 1, static_cast<int>(std::min<long long>(left, 1000)));
    }
    if (ending >= 0) close(ending);
    ADD_FAILURE() << "the process " << pid << " (" << commandLineOf(pid) << ") did not end within "
                  << std::chrono::duration<double>(limit).count() << " s; it and every process it started were ended";
    endProcessTree(pid);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return kProgramTimedOut;
}

// Runs a program (found along PATH) to its end, at most limit, with standard
// input empty; its output is kept in files of scratchFolder.
inline ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& scratchFolder,
                             std::chrono::milliseconds limit = kProgramLimit) {
    ProgramRun run;
    const pid_t pid = startProgram(arguments, scratchFolder, "program");
    if (pid < 0) return run;
    run.exitCode = waitForProgram(pid, limit);
    auto slurp = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    run.out = slurp(scratchFolder + "/program.out");
    run.err = slurp(scratchFolder + "/program.err");
    return run;
}

// Whether condition comes true within a generous limit, for what another
// process does in its own time. The limit only keeps a broken test from
// hanging; no test depends on how soon it happens.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
