#pragma once

#include <functional>

#include "utility/critical_section.h"
#include "utility/thread_pool.h"

class InstallerUI;

// Starting programs for the engine: opened through the shell, started
// directly (and waited for), or started and waited for on a worker of the
// engine's thread pool while the calling thread keeps the front end alive.

// Bits of RunProgram's flags.
constexpr int kRunShellOpen = 0x1;
constexpr int kRunWait = 0x2;
constexpr int kRunAsAdministrator = 0x4;
constexpr int kRunAsynchronous = 0x8;
constexpr int kRunShowProgress = 0x10;
constexpr int kRunNoErrorOutput = 0x20;

// The shortest sleep between two polls of an asynchronous run, so that a
// run without a poll interval never keeps a processor busy.
constexpr int kMinimumPollMilliseconds = 10;
// An asynchronous run without a time limit.
constexpr int kNoTimeLimit = -1;

// Sleeps between the polls of an asynchronous run; tests replace it to see
// the sleeps asked for.
using PollSleep = std::function<void(int milliseconds)>;
void SleepMilliseconds(int milliseconds);

// What the worker of an asynchronous run is given.
struct RunProgramParams {
    static constexpr int kPathSize = 1560;
    static constexpr int kArgumentsSize = 4096;

    char path[kPathSize];
    char arguments[kArgumentsSize];
    // Empty: the current folder.
    char workingDir[kPathSize];

    // Copies the texts, each cut to fit; a null text gives the empty one.
    void set(const char* programPath, const char* programArguments, const char* folder);
};

namespace AsynchronousRunProgram {

// Runs one program on a pool worker and keeps its exit code. The caller
// deletes it once isFinished is true.
class RunProgramThread final : public KUtils::ThreadProcedure {
public:
    RunProgramThread();
    ~RunProgramThread();
    RunProgramThread(const RunProgramThread&) = delete;
    RunProgramThread& operator=(const RunProgramThread&) = delete;

    // data is a RunProgramParams, or null to start nothing. The exit code
    // stays -1 when the program cannot be started or its code read.
    void run(void* data) override;
    const char* getName() override;
    bool isFinished();
    // Sleeps milliseconds between tests until the run has finished; its exit
    // code.
    int waitForExit(int milliseconds);
    // Asks the worker to end the program it waits for; it then finishes with
    // the code of a killed program.
    void endProgram();

private:
    template <typename T>
    T readLocked(const T& field) {
        lock_.lock();
        const T value = field;
        lock_.unlock();
        return value;
    }
    bool endRequested();
    void finish(int exitCode);

    bool finished_ = false;
    int exitCode_ = -1;
    bool endRequested_ = false;
    KUtils::CriticalSection lock_;
};

}  // namespace AsynchronousRunProgram

// The engine's RunProgram (flags above): 1 for success, 0 for failure.
//  - kRunShellOpen: the shell opens path; success when it did.
//  - kRunAsynchronous: RunProgramOnWorker without a time limit.
//  - otherwise the program starts here; with kRunWait success is its exit
//    code 0, without it being started.
// A path holding '"', which no Windows path can, is refused before anything
// starts: it would end the quoted program name and pass the rest as
// arguments. The thread manager is made on the first asynchronous run.
int RunProgram(KUtils::ThreadManager*& threadManager, const char* path, const char* arguments, int flags,
               const char* workingDir, InstallerUI* ui, int pollMilliseconds, const PollSleep& sleep);

// Runs the program on a worker of threadManager (made when null) and polls
// it until it ends: at each poll the front end, when given, is kept alive
// and, with kRunShowProgress in flags, shown one percent more up to 100;
// then sleep is asked for pollMilliseconds, at least kMinimumPollMilliseconds.
// A program still running after limitMilliseconds (kNoTimeLimit: none) is
// ended. 1 when the program ended with exit code 0, else 0 (also when no
// thread manager or worker could be had).
int RunProgramOnWorker(KUtils::ThreadManager*& threadManager, const char* path, const char* arguments,
                       const char* workingDir, InstallerUI* ui, int flags, int pollMilliseconds, int limitMilliseconds,
                       const PollSleep& sleep);
