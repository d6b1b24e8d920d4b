#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Runs programs and watches for what other processes do, for tests that need
// a second process.

struct ProgramRun {
    int exitCode = -1;  // 128 + the signal for a program ended by one
    std::string out;
    std::string err;
};

// Starts a program (found along PATH) with standard input empty, without
// waiting for it; its output goes to the files <tag>.out and <tag>.err of
// scratchFolder. Its process id, or -1 when it cannot be started.
inline pid_t startProgram(const std::vector<std::string>& arguments, const std::string& scratchFolder,
                          const std::string& tag) {
    const std::string outPath = scratchFolder + "/" + tag + ".out";
    const std::string errPath = scratchFolder + "/" + tag + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Waits for a program that startProgram started: its exit code, 128 + the
// signal for a program ended by one.
inline int waitForProgram(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Runs a program (found along PATH) to its end with standard input empty;
// its output is kept in files of scratchFolder.
inline ProgramRun runProgram(const std::vector<std::string>& arguments, const std::string& scratchFolder) {
    ProgramRun run;
    const pid_t pid = startProgram(arguments, scratchFolder, "program");
    if (pid < 0) return run;
    run.exitCode = waitForProgram(pid);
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
