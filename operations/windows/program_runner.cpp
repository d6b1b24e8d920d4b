/*
 * Starts a program in one of three ways, chosen by RunProgram from the flags: through the shell,
 * directly on the calling thread, or on a pool worker. In the last case RunProgramOnWorker polls a
 * RunProgramThread while the worker waits for the process. The two threads share the finished
 * mark, the exit code and the end request, which are read and written under the procedure's lock.
 */
#include "operations/windows/program_runner.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "engine/installer_ui.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/shell.h"
#include "utility/text.h"

namespace {

constexpr int kCommandLineSize = 4096;
// How often a worker waiting for its program looks whether it is to end it.
constexpr uint32_t kEndCheckMilliseconds = 50;
// A shell result above this one means the document was opened.
constexpr int kShellFailureLimit = 32;

// '"', the path, '"', and with arguments a blank and the arguments, each
// piece only as far as the command line's room allows.
std::string CommandLine(const char* path, const char* arguments) {
    // Path C:\a.exe with arguments /s gives "C:\a.exe" /s, so blanks in the path do not split the
    // program name.
    char line[kCommandLineSize] = "";
    KUtils::appendText(line, "\"", sizeof line);
    KUtils::appendText(line, path, sizeof line);
    KUtils::appendText(line, "\"", sizeof line);
    if (arguments) {
        KUtils::appendText(line, " ", sizeof line);
        KUtils::appendText(line, arguments, sizeof line);
    }
    return line;
}

const char* FolderOrNone(const char* folder) { return folder && folder[0] ? folder : nullptr; }

int OpenWithShell(const char* path) { return plat::current().shell().open(path) > kShellFailureLimit ? 1 : 0; }

// Without kRunWait a successful start is already success and the exit code is never looked at.
// With it the calling thread blocks without limit, and no front end is kept alive meanwhile.
int StartDirectly(const char* path, const char* arguments, int flags, const char* workingDir) {
    std::unique_ptr<plat::Process> process;
    if (plat::current().processes().start(CommandLine(path, arguments), FolderOrNone(workingDir), process) != 0) {
        return 0;
    }
    if (!(flags & kRunWait)) return 1;
    uint32_t code = 0;
    if (process->wait(plat::kInfinite) != plat::kWaitObject0 || process->exitCode(code) != 0) return 0;
    return code == 0 ? 1 : 0;
}

}  // namespace

void SleepMilliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

void RunProgramParams::set(const char* programPath, const char* programArguments, const char* folder) {
    KUtils::copyText(path, programPath ? programPath : "", sizeof path);
    KUtils::copyText(arguments, programArguments ? programArguments : "", sizeof arguments);
    KUtils::copyText(workingDir, folder ? folder : "", sizeof workingDir);
}

namespace AsynchronousRunProgram {

RunProgramThread::RunProgramThread() { lock_.initSpin(); }

RunProgramThread::~RunProgramThread() { lock_.destroy(); }

const char* RunProgramThread::getName() { return "InstallerRunProgramThread"; }

// Waits in short slices so that an end request is noticed between them; terminate is repeated at
// each timeout until the process is really gone. Every path reaches finish, even a failed start,
// because the polling thread would otherwise loop forever.
void RunProgramThread::run(void* data) {
    const auto* params = static_cast<const RunProgramParams*>(data);
    int exitCode = -1;
    std::unique_ptr<plat::Process> process;
    plat::Processes& processes = plat::current().processes();
    if (params && processes.start(CommandLine(params->path, params->arguments[0] ? params->arguments : nullptr),
                                  FolderOrNone(params->workingDir), process) == 0) {
        uint32_t waited;
        while ((waited = process->wait(kEndCheckMilliseconds)) == plat::kWaitTimeout) {
            if (endRequested()) processes.terminate(process->id());
        }
        uint32_t code = 0;
        if (waited == plat::kWaitObject0 && process->exitCode(code) == 0) exitCode = static_cast<int>(code);
    }
    finish(exitCode);
}

bool RunProgramThread::isFinished() { return readLocked(finished_); }

int RunProgramThread::waitForExit(int milliseconds) {
    while (!isFinished()) SleepMilliseconds(milliseconds);
    return readLocked(exitCode_);
}

void RunProgramThread::endProgram() {
    lock_.lock();
    endRequested_ = true;
    lock_.unlock();
}

bool RunProgramThread::endRequested() { return readLocked(endRequested_); }

// Sets both fields under one lock, so whoever sees finished_ true also reads the final exit code.
void RunProgramThread::finish(int exitCode) {
    lock_.lock();
    finished_ = true;
    exitCode_ = exitCode;
    lock_.unlock();
}

}  // namespace AsynchronousRunProgram

int RunProgramOnWorker(KUtils::ThreadManager*& threadManager, const char* path, const char* arguments,
                       const char* workingDir, InstallerUI* ui, int flags, int pollMilliseconds, int limitMilliseconds,
                       const PollSleep& sleep) {
    // The worker gets plain pointers to params and procedure, both owned by this call, so once
    // runAsync has succeeded the function must not return before isFinished is true.
    RunProgramParams params;
    params.set(path, arguments, workingDir);
    if (!threadManager) threadManager = KUtils::createThreadManager();
    if (!threadManager) return 0;
    auto procedure = std::make_unique<AsynchronousRunProgram::RunProgramThread>();
    if (threadManager->runAsync(procedure.get(), &params) != 0) return 0;

    // An interval of 0 becomes 10, while 250 stays 250.
    const int interval = std::max(pollMilliseconds, kMinimumPollMilliseconds);
    const auto start = std::chrono::steady_clock::now();
    bool endAsked = false;
    for (int percent = 0; !procedure->isFinished();) {
        if (ui) {
            ui->KeepAlive();
            if (flags & kRunShowProgress) {
                ui->SetProgress(percent);
                if (percent < 100) ++percent;
            }
        }
        // The limit is tested once per poll: with a limit of 1000 and an interval of 400 the
        // request goes out at the poll near 1200. It is made once, and the loop goes on until the
        // worker reports the end.
        if (!endAsked && limitMilliseconds != kNoTimeLimit &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMilliseconds)) {
            procedure->endProgram();
            endAsked = true;
        }
        sleep(interval);
    }
    // The loop has already seen the run finished, so this only fetches the exit code.
    return procedure->waitForExit(100) == 0 ? 1 : 0;
}

int RunProgram(KUtils::ThreadManager*& threadManager, const char* path, const char* arguments, int flags,
               const char* workingDir, InstallerUI* ui, int pollMilliseconds, const PollSleep& sleep) {
    if (!path || std::strchr(path, '"')) return 0;
    // The shell wins over the other flags, and arguments and workingDir play no part in it.
    if (flags & kRunShellOpen) return OpenWithShell(path);
    if (flags & kRunAsynchronous) {
        return RunProgramOnWorker(threadManager, path, arguments, workingDir, ui, flags, pollMilliseconds, kNoTimeLimit,
                                  sleep);
    }
    return StartDirectly(path, arguments, flags, workingDir);
}
