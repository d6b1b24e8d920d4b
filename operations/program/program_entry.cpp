#include "operations/program/program_entry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/file_operations.h"
#include "operations/undo/dead_run.h"
#include "operations/payload/payload_offset.h"
#include "operations/program/output_copy.h"
#include "operations/program/program_window.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/threads.h"
#include "ui/console/console_ui.h"
#include "utility/checksum.h"
#include "utility/console.h"
#include "utility/files.h"
#include "utility/paths.h"
#include "utility/text.h"

#ifndef KAVO_REVISION
#define KAVO_REVISION "No revison hash string defined"
#endif

namespace {

constexpr char kParameterEscape = static_cast<char>(0xAC);
constexpr int kProgramFilesDataSize = 520;

// What the user is told of each refusal of Cabinet::Open.
struct PayloadRefusal {
    int code;
    const char* cause;
};
constexpr PayloadRefusal kPayloadRefusals[] = {
    {-2, "The payload file cannot be opened"},
    {-3, "The payload is damaged: its offset lies outside the file"},
    {-4, "The payload cannot be read whole, or is shorter than a cabinet's header"},
    {-5, "The payload is damaged: its first magic word is wrong"},
    {-6, "The payload is damaged: its second magic word is wrong"},
    {-7, "The payload is damaged: its third magic word is wrong"},
    {-8, "The payload is damaged: an entry has an unknown tag or a wrong size, or the entry list has no end"},
    {-10, "The payload does not fit into memory"},
};
// The codes of a SolidHD blob that cannot be inflated.
constexpr int kSolidShortBlob = -11;
constexpr int kSolidFirstFault = -29;
constexpr int kSolidLastFault = -21;

// Whether a setup's checksum holds; when it does not, the system's reason
// if the setup could not be read, which says nothing of its bytes.
struct ChecksumVerdict {
    bool holds = false;
    std::string unreadable;
};

ChecksumVerdict VerifyChecksum(const std::string& program) {
    const plat::FailureMark mark;
    ChecksumVerdict verdict;
    verdict.holds = KUtils::verifyChecksum(program.c_str()) != 0;
    if (!verdict.holds) verdict.unreadable = mark.reasonSince();
    return verdict;
}

// The verdict on the setup at program, hashed on a thread of its own while
// work runs here: opening the payload and reading its description change
// nothing on the disk, so they need not wait for it. Without a thread the
// hash comes first.
ChecksumVerdict VerifyChecksumWhile(const std::string& program, const std::function<void()>& work) {
    ChecksumVerdict verdict;
    plat::WorkerThread hashing;
    if (!hashing.start([&] { verdict = VerifyChecksum(program); })) {
        verdict = VerifyChecksum(program);
        work();
        return verdict;
    }
    work();
    hashing.join();
    return verdict;
}

// What the user is told of a refusal: with the system's reason when a call
// failed, else with the code that tells the damage apart.
std::string PayloadRefusalText(int code, const std::string& reason) {
    const char* cause = "The payload cannot be opened";
    for (const PayloadRefusal& refusal : kPayloadRefusals)
        if (refusal.code == code) cause = refusal.cause;
    if (code == kSolidShortBlob || (code >= kSolidFirstFault && code <= kSolidLastFault))
        cause = "The payload is damaged: its solid block cannot be inflated";
    if (!reason.empty()) return std::string(cause) + ": " + reason + ".";
    return std::string(cause) + " (code " + std::to_string(code) + ").";
}

void signal(const char* name) {
    std::unique_ptr<plat::NamedEvent> event;
    if (plat::current().events().openEvent(name, event) == 0) event->set();
}

// Opens the debug log anew in the private temporary folder. Whatever had its
// name goes first, so that a planted symbolic link is never written through.
void openDebugLog(PFileConsole& log) {
    char path[kPathSize];
    if (GetTempDir(path, sizeof path) != 0) {
        std::printf("ERROR: Failed to obtain temp directory for Installer debug log\n");
        return;
    }
    KUtils::joinPath(path, "installer_debug.log", sizeof path);
    plat::Files& files = plat::current().files();
    files.deleteFile(path);
    if (files.createPrivateFile(path) != 0 || log.open(path, 0) != 0) return;
    std::printf("Installer debug log file:\n\t%s\n", path);
}

// Whether path names an entry of the private temporary folder itself.
bool isTemporaryFileName(const std::string& path) {
    std::string folder;
    return plat::current().files().getTempPath(folder) == 0 && path.size() > folder.size() &&
           path.compare(0, folder.size(), folder) == 0 && path.find_first_of("\\/", folder.size()) == std::string::npos;
}

// One run of the program: what it owns lives here and ends, in the reverse
// order of its making, with it.
class ProgramRun {
public:
    int Run(const char* commandLine);

private:
    void LogStart();
    // Makes the files named on the command line absolute, from the folder the
    // program was started in, which the user typed them from: the platform
    // takes no relative path.
    void ResolveNamedFiles();
    // Takes the installation lock for the rest of the process, or says why
    // the run cannot: whether it may go on.
    bool TakeInstallLock();
    // The exit code of a run refused before its road began.
    int RefusalExit() const {
        const ProgramRoad road = options_.Road();
        return road == ProgramRoad::launcher || road == ProgramRoad::uninstaller ? kExitFailed : kExitInstallFailed;
    }
    // Takes back what runs that no longer hold the lock changed and removes
    // what they left in the private temporary folder: false, said, when a
    // run could not be taken back whole, which the next run tries again.
    bool RemoveLeftovers(const std::vector<std::string>& leftovers);
    // Says that a dead run could not be taken back whole, so nothing more is done.
    void TellNotTakenBack();
    int RunUninstaller();
    // What a launcher's copy found of the dead installs its launcher left it.
    enum class HandedRuns {
        none,           // none of the product it uninstalls: the uninstall goes on
        productUndone,  // that product's, taken back: nothing is left to uninstall
        notTakenBack,   // one could not be taken back, or another installation of it came back: said
    };
    // Takes back the dead installs the launcher left, once it has ended:
    // their records may name its program. actionLog: the copy's log.
    HandedRuns TakeBackHandedRuns(const char* actionLog);
    // Refuses, saying why, an uninstall whose own program belongs to the
    // installation that the open action log at path records: the run would
    // end or delete it half way.
    bool RemovesItself(FILE* actionLog, const char* path);
    // Roads 3 and 4: the payload's result, then the front end and the run.
    int OpenPayloadFile();
    int OpenAppendedPayload();
    int RunInstallation(int result);
    // RecoverDeadRuns, whose lines a window also shows in a box.
    DeadRunsLeft RecoverDeadRunsShown(const std::vector<std::string>& leftovers, const char* exceptLog,
                                      bool takeBackInstalls);
    // Shows what failed after the run's verdict, which then ends failed.
    void TellFailuresAfterVerdict(bool& installed);
    // The causes the engine listed for a run that ended before its first
    // page; nothing when it listed none.
    void TellStartFailure();
    // The installation's console, or null when its input cannot be used.
    std::unique_ptr<GenericUI> InstallationConsole();
    // The window's front end, which the application object reaches.
    std::unique_ptr<GenericUI> WindowFrontEnd(int uninstall) const;
    void EndFrontEnd(std::unique_ptr<GenericUI>& frontEnd) const;
    // A message of the entry: a box with the window, else a line on
    // standard output.
    void Tell(const char* text, ProgramMessageIcon icon) const;

    PParamList params_;
    ProgramOptions options_;
    // The absolute forms of the files the options name.
    std::string configFile_;
    std::string payloadFile_;
    std::string uninstallFile_;
    // The window's operations, for a run with a window; else null.
    const ProgramWindow* window_ = nullptr;
    PFileConsole log_;
    std::unique_ptr<Wini> engine_;
    // The lock file's lines when this run was handed the lock.
    std::vector<std::string> handedLeftovers_;
    // Whether this launcher left dead installs to its copy.
    bool deadInstallsLeft_ = false;
};

int ProgramRun::Run(const char* commandLine) {
    std::string modulePath;
    if (plat::current().files().getModulePath(modulePath) == 0) SetModulePath(modulePath.c_str());
    // Options before an item without a dash still count.
    static_cast<void>(params_.parseCommandLine(commandLine, kParameterEscape));
    options_ = ReadProgramOptions(params_);
    ResolveNamedFiles();
    if (options_.debug) openDebugLog(log_);
    LogStart();
    if (options_.gui) {
        std::string why;
        window_ = FindProgramWindow(why);
        if (!window_) {
            log_.printf("ERROR: The window cannot be loaded: %s", why.c_str());
            std::fprintf(stderr, "The window cannot be loaded: running on the console.\n");
        } else if (!window_->toolkitStarts()) {
            window_ = nullptr;
            std::fprintf(stderr, "No display: running on the console.\n");
        }
        if (!window_) options_.gui = 0;
    }

    log_.printf("Installation started");
    engine_ = std::make_unique<Wini>(options_.debug, options_.gui, options_.ignoreErrors);
    if (options_.configFile) engine_->SetConfigFilePath(options_.configFile);
    engine_->SetLog(&log_);

    if (!TakeInstallLock()) return RefusalExit();
    const int administrator = IsAdministrator();
    if (administrator < 0) return RefusalExit();
    if (administrator == 0) {
        if (window_) {
            window_->showMessageBox(
                "This program requires Administrative privileges.\n"
                "Please right-click the installer and select \"Run as Administrator...\"",
                ProgramMessageIcon::warning);
        } else {
            std::printf("This program requires administrative privileges.\n");
        }
        return kExitFailed;
    }
    switch (options_.Road()) {
        case ProgramRoad::launcher:
            return RunUninstallLauncher(options_, !window_, deadInstallsLeft_, log_);
        case ProgramRoad::uninstaller:
            return RunUninstaller();
        case ProgramRoad::payloadFile:
            return RunInstallation(OpenPayloadFile());
        case ProgramRoad::appendedPayload:
            return RunInstallation(OpenAppendedPayload());
    }
    return kExitFailed;
}

void ProgramRun::LogStart() {
    log_.printf("Installer version revision: %s", KAVO_REVISION);
    log_.printf("Parsing command line arguments");
    if (!options_.debug) return;
    log_.printf("Insatllation was called with arguments:");
    for (int i = 0; i < params_.getCount(); ++i) {
        const PParam& param = params_.getParam(i);
        if (param.value.isEmpty()) {
            log_.printf("  [ARG %02d] -%s", i, param.name.c_str());
        } else {
            log_.printf("  [ARG %02d] -%s=\"%s\"", i, param.name.c_str(), param.value.c_str());
        }
    }
}

void ProgramRun::ResolveNamedFiles() {
    const auto resolve = [](const char*& option, std::string& full) {
        if (option && *option && plat::current().files().getFullPath(option, full) == 0) option = full.c_str();
    };
    resolve(options_.configFile, configFile_);
    resolve(options_.bin, payloadFile_);
    resolve(options_.uninstallFile, uninstallFile_);
}

bool ProgramRun::TakeInstallLock() {
    const char* role = "install";
    if (options_.Road() == ProgramRoad::launcher) {
        role = "launcher";
    } else if (options_.Road() == ProgramRoad::uninstaller) {
        role = IsLauncherCopy(options_.uninstallFile) ? "copy" : "uninstall";
    }
    const plat::InstallLock lock = plat::takeInstallLock(role);
    if (lock.outcome == plat::LockOutcome::held) {
        std::string text = kLockHeldMessage;
        if (!lock.holder.empty()) text += "\n(The installation lock is held by process " + lock.holder + ".)";
        log_.printf("ERROR: %s", text.c_str());
        std::printf("%s\n", text.c_str());
        if (window_) window_->showMessageBox(text.c_str(), ProgramMessageIcon::error);
        return false;
    }
    if (lock.outcome == plat::LockOutcome::failed) {
        const std::string text =
            "The installation lock cannot be taken (" + plat::errorText(lock.error) + "); nothing was changed.";
        log_.printf("ERROR: %s", text.c_str());
        Tell(text.c_str(), ProgramMessageIcon::error);
        return false;
    }
    if (lock.error != 0)
        log_.printf("WARNING: The installation lock's file cannot be written: %s", plat::errorText(lock.error).c_str());
    log_.printf("Installation lock %s (%s)", lock.outcome == plat::LockOutcome::taken ? "taken" : "inherited", role);
    // A run that was handed the lock shares it with a live run, whose files
    // stay; a launcher's copy takes back what the launcher left it.
    if (lock.outcome == plat::LockOutcome::inherited) handedLeftovers_ = lock.leftovers;
    return lock.outcome != plat::LockOutcome::taken || RemoveLeftovers(lock.leftovers);
}

ProgramRun::HandedRuns ProgramRun::TakeBackHandedRuns(const char* actionLog) {
    const DeadRunsLeft dead = RecoverDeadRunsShown(handedLeftovers_, actionLog, true);
    if (!dead.unfinishedLines.empty()) {
        TellNotTakenBack();
        return HandedRuns::notTakenBack;
    }
    const char* const name = options_.uninstallApp ? options_.uninstallApp : "";
    if (std::none_of(dead.installsTakenBack.begin(), dead.installsTakenBack.end(), [name](const std::string& product) {
            return KUtils::compareTextNoCase(product.c_str(), name) == 0;
        }))
        return HandedRuns::none;
    std::string reason;
    const int found = engine_->FindApplication(name, reason);
    if (found == 0) return HandedRuns::productUndone;
    if (found < 0) {
        const std::string text = std::string("The uninstall was not made: whether ") + name +
                                 " is back as it was before the interrupted installation cannot be told (" + reason +
                                 "). Run its uninstall again.";
        log_.printf("ERROR: %s", text.c_str());
        Tell(text.c_str(), ProgramMessageIcon::error);
        return HandedRuns::notTakenBack;
    }
    // The installation it put back is still the one whose log was copied
    // for the uninstall when that log is the one its entry names now; with
    // no copy, the uninstall goes on without it.
    char registered[kPathSize] = {};
    if (engine_->GetUninstallLogPath(name, registered, sizeof registered) == 1 &&
        (SameFileBytes(registered, actionLog) || KUtils::isMissing(actionLog)))
        return HandedRuns::none;
    const std::string text = std::string("The uninstall was not made: ") + name +
                             " is back as it was before the interrupted installation. Run its uninstall again.";
    log_.printf("ERROR: %s", text.c_str());
    Tell(text.c_str(), ProgramMessageIcon::error);
    return HandedRuns::notTakenBack;
}

DeadRunsLeft ProgramRun::RecoverDeadRunsShown(const std::vector<std::string>& leftovers, const char* exceptLog,
                                              bool takeBackInstalls) {
    DeadRunsLeft dead;
    const auto recover = [&] { dead = RecoverDeadRuns(leftovers, exceptLog, log_, takeBackInstalls); };
    if (!window_) {
        recover();
        return dead;
    }
    // Before the first page, for the user to confirm: the window has no
    // standard output to read.
    const std::string told = CopyOfStandardOutput(recover);
    if (!told.empty()) window_->showMessageBox(told.c_str(), ProgramMessageIcon::warning);
    return dead;
}

bool ProgramRun::RemoveLeftovers(const std::vector<std::string>& leftovers) {
    if (leftovers.empty()) return true;
    const char* actionLog = options_.Road() == ProgramRoad::uninstaller ? options_.uninstallFile : nullptr;
    const ProgramRoad road = options_.Road();
    const char* uninstalled = road == ProgramRoad::uninstaller ? options_.uninstallFile
                              : road == ProgramRoad::launcher  ? options_.uninstall
                                                               : nullptr;
    // What the runs before changed and did not take back or finish comes
    // first; their temporary files serve it before they go.
    // The launcher runs from the installation's program, which a dead
    // install may have made: its copy, running from elsewhere, takes such a
    // run back.
    const DeadRunsLeft dead = RecoverDeadRunsShown(leftovers, uninstalled, road != ProgramRoad::launcher);
    deadInstallsLeft_ = !dead.leftLines.empty();
    std::vector<std::string> kept;
    plat::RunFile runFile;
    for (const std::string& path : leftovers) {
        if (dead.unfinishedLines.count(path) != 0 || dead.leftLines.count(path) != 0) {
            kept.push_back(path);
            continue;
        }
        if (plat::readRunFile(path, runFile) || dead.spared.count(path) != 0) continue;
        LeftoverFolder folder = RemoveEndedLauncherFolder(path, actionLog);
        if (folder == LeftoverFolder::notLauncherFolder) {
            // Runs make their temporary files in the private temporary folder
            // only; a record naming anything else is no file of theirs.
            if (!isTemporaryFileName(path)) continue;
            const int error = plat::current().files().deleteFile(path.c_str());
            const bool gone = error == 0 || error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound;
            folder = gone ? LeftoverFolder::removed : LeftoverFolder::failed;
        }
        if (folder == LeftoverFolder::removed) {
            log_.printf("Removed %s, left by an earlier run", path.c_str());
        } else {
            if (folder == LeftoverFolder::failed)
                log_.printf("WARNING: %s, left by an earlier run, cannot be removed", path.c_str());
            kept.push_back(path);
        }
    }
    if (const int error = plat::keepLeftovers(kept))
        log_.printf("WARNING: The installation lock's file cannot be written: %s", plat::errorText(error).c_str());
    if (dead.unfinishedLines.empty()) return true;
    // Over this run's work, the records the next run undoes could undo it.
    TellNotTakenBack();
    return false;
}

void ProgramRun::TellNotTakenBack() {
    const char* const text = "Nothing more is done: what an interrupted run changed could not be taken back whole.";
    log_.printf("ERROR: %s", text);
    Tell(text, ProgramMessageIcon::error);
}

int ProgramRun::RunUninstaller() {
    log_.printf("Real uninstall");
    SignalUninstallerStart();
    const char* actionLog = options_.uninstallFile;
    const bool launcherCopy = IsLauncherCopy(actionLog);
    if (launcherCopy) {
        WaitForLauncherEnd(log_);
        const HandedRuns handed = TakeBackHandedRuns(actionLog);
        if (handed != HandedRuns::none) {
            if (!options_.debug) DeleteFileUtf8(actionLog);
            SignalUninstallerEnd();
            return handed == HandedRuns::productUndone ? kExitDone : kExitFailed;
        }
        // The launcher found the entry's action log gone.
        if (KUtils::isMissing(actionLog)) {
            const std::string text = engine_->ForgetGoneEntry(options_.uninstallApp ? options_.uninstallApp : "");
            log_.printf("ERROR: %s", text.c_str());
            Tell(text.c_str(), ProgramMessageIcon::error);
            SignalUninstallerEnd();
            return kExitFailed;
        }
    }
    // The launcher's copy is judged like any log: what lies in its folder
    // now need not be what the launcher put there.
    OpenedActionLog opened = OpenUninstallLog(actionLog, log_);
    int result = kExitFailed;
    if (opened.stream && !RemovesItself(opened.stream.get(), actionLog)) {
        engine_->AttachUninstallLog(opened.stream.release());
        engine_->SetUninstallLogPath(actionLog);
        engine_->SetUninstalledApplication(options_.uninstallApp, actionLog);
        result = 0;
        // Should the run be ended part way, the next one finishes it from there.
        if (plat::recordRunFile(plat::RunFileRole::uninstallLog, {actionLog}) != 0)
            log_.printf("WARNING: The installation lock's file could not name the action log");
    } else if (!opened.stream && opened.refusal.empty()) {
        log_.printf("ERROR: Failed to open the installation log file (%s)", actionLog);
        Tell(("The action log " + std::string(actionLog) + " cannot be opened: " + plat::errorText(opened.error) + ".")
                 .c_str(),
             ProgramMessageIcon::error);
    }
    std::unique_ptr<GenericUI> frontEnd;
    if (result == 0) {
        if (window_) {
            frontEnd = WindowFrontEnd(1);
        } else {
            frontEnd = std::make_unique<ConsoleUI>(1, options_.ignoreErrors, options_.quiet);
            static_cast<void>(frontEnd->SetInput("autoUninstall", nullptr));
        }
        frontEnd->SetEngine(engine_.get());
        log_.printf("Running uninstallation");
        result = engine_->Run(frontEnd.get(), &log_);
    }
    const bool failed = result != 0 || engine_->UninstallRunFailed();
    engine_->Cleanup();
    const bool started = frontEnd != nullptr;
    EndFrontEnd(frontEnd);
    if (started) TellStartFailure();
    // Only the launcher's copy goes: a log named by hand may be the only record.
    if (!options_.debug && launcherCopy) DeleteFileUtf8(actionLog);
    SignalUninstallerEnd();
    return failed ? kExitFailed : kExitDone;
}

bool ProgramRun::RemovesItself(FILE* actionLog, const char* path) {
    if (!ProgramInsideInstallation(actionLog)) return false;
    const std::string text = std::string("This program is part of the installation that ") + path +
                             " records and cannot remove itself: uninstall with -uninstall=\"" + path +
                             "\", as the product's uninstall entry does.";
    log_.printf("ERROR: %s", text.c_str());
    Tell(text.c_str(), ProgramMessageIcon::error);
    return true;
}

int ProgramRun::OpenPayloadFile() {
    log_.printf("Initializing with bin file: %s", options_.bin);
    const plat::FailureMark mark;
    const int result = engine_->OpenPayload(options_.bin, 0, options_.runMode);
    if (result != 0) {
        log_.printf("ERROR: Initialization with bin file failed with result: %d", result);
        const std::string text = "The installer failed to initialize with the supplied binary file!\n" +
                                 PayloadRefusalText(result, mark.reasonSince());
        Tell(text.c_str(), ProgramMessageIcon::error);
    }
    return result;
}

int ProgramRun::OpenAppendedPayload() {
    const int32_t offset = ReadPayloadOffset();
    std::string program;
    if (plat::current().files().getModulePath(program) != 0) {
        log_.printf("ERROR: Failed to obtain module file name");
        Tell("The installer cannot find its own file, which holds the payload.", ProgramMessageIcon::error);
        return -1;
    }
    log_.printf("Initializing with file=\"%s\", offset=%i", program.c_str(), offset);
    int result = 0;
    std::string payloadReason;
    const ChecksumVerdict checksum = VerifyChecksumWhile(program, [&] {
        const plat::FailureMark mark;
        // Nothing is installed unless the checksum holds.
        result = engine_->OpenPayload(program.c_str(), static_cast<uint32_t>(offset),
                                      options_.runMode | kRunPayloadChecksummed);
        if (result != 0) payloadReason = mark.reasonSince();
        // The run reports a description it cannot read.
        if (result == 0 && engine_->ReadDescription(window_ != nullptr, &log_) == 0) engine_->StartReadAhead();
    });
    // What was inflated ahead is used only from a setup whose checksum holds.
    if (!checksum.holds) engine_->DropReadAhead();
    if (!checksum.unreadable.empty()) {
        const std::string text =
            "The installer cannot read its own file to verify its checksum: " + checksum.unreadable + ".";
        Tell(text.c_str(), ProgramMessageIcon::error);
        log_.printf("ERROR: %s", text.c_str());
        return -1;
    }
    if (!checksum.holds) {
        Tell(
            "The checksum of the installer doesn't match. This could indicate a broken download.\n"
            "Please, try downloading again!",
            ProgramMessageIcon::error);
        log_.printf("ERROR: The installer checksum failed!");
        return -1;
    }
    log_.printf("Checksum successfuly verified");
    if (result != 0) {
        const std::string text = PayloadRefusalText(result, payloadReason);
        log_.printf("ERROR: %s", text.c_str());
        Tell(text.c_str(), ProgramMessageIcon::error);
    }
    return result;
}

int ProgramRun::RunInstallation(int result) {
    std::unique_ptr<GenericUI> frontEnd;
    if (result == 0) frontEnd = window_ ? WindowFrontEnd(0) : InstallationConsole();
    bool installed = false;
    if (frontEnd) {
        frontEnd->SetEngine(engine_.get());
        log_.printf("Running installation");
        result = engine_->Run(frontEnd.get(), &log_);
        const auto* console = dynamic_cast<const ConsoleUI*>(frontEnd.get());
        // A run that stopped before its first dialog, or at a page it could
        // not pass, installed nothing; the window reports every failure, its
        // own start included, as its result.
        installed = engine_->GetCurrentDialog() >= 0 && !engine_->InstallRunFailed() &&
                    (console ? !console->CancelledUnanswered() && !console->StoppedAtPage() : result == 0);
    }
    log_.printf("Installation finished (res=%i)", result);
    TellFailuresAfterVerdict(installed);
    // The last page did these before the verdict; a run that ended before
    // it has them done here.
    engine_->DeleteKeptNames();
    // Settled before the earlier installations' backup sets go: a run ended
    // after that is never taken back without them. Unsettled, the run stays
    // one that the next run takes back, with all it needs for that.
    if (plat::settleRunFiles() != 0) {
        const char* text = "The installation lock's file cannot be written: the next run undoes this installation.";
        log_.printf("ERROR: %s", text);
        Tell(text, ProgramMessageIcon::error);
        installed = false;
    }
    engine_->Cleanup();
    const bool started = frontEnd != nullptr;
    EndFrontEnd(frontEnd);
    if (started) TellStartFailure();
    return installed ? kExitDone : kExitInstallFailed;
}

void ProgramRun::TellFailuresAfterVerdict(bool& installed) {
    const std::vector<std::string>& failures = engine_->FailuresAfterVerdict();
    if (failures.empty()) return;
    std::string text = "An action after the end of the installation failed; the installation stands:";
    for (const std::string& failure : failures) text += "\n" + failure;
    log_.printf("%s", text.c_str());
    Tell(text.c_str(), ProgramMessageIcon::error);
    installed = false;
}

void ProgramRun::TellStartFailure() {
    if (engine_->GetCurrentDialog() >= 0) return;
    const ErrorList& errors = *engine_->GetErrorList();
    std::string text;
    for (int i = 0; i < errors.GetCount(); ++i) text += (text.empty() ? "" : "\n") + std::string(errors.At(i));
    if (!text.empty()) Tell(text.c_str(), ProgramMessageIcon::error);
}

std::unique_ptr<GenericUI> ProgramRun::InstallationConsole() {
    auto console = std::make_unique<ConsoleUI>(0, options_.ignoreErrors, options_.quiet);
    const char* input = options_.InstallationInput();
    log_.printf("Initializing with input: \"%s\"", input);
    if (console->SetInput(input, nullptr) != 0) {
        log_.printf("ERROR: Unable to initialize Console installation");
        return nullptr;
    }
    return console;
}

std::unique_ptr<GenericUI> ProgramRun::WindowFrontEnd(int uninstall) const {
    return std::unique_ptr<GenericUI>(window_->openFrontEnd(uninstall));
}

void ProgramRun::EndFrontEnd(std::unique_ptr<GenericUI>& frontEnd) const {
    if (window_) window_->forgetFrontEnd(frontEnd.get());
    frontEnd.reset();
}

void ProgramRun::Tell(const char* text, ProgramMessageIcon icon) const {
    if (window_) {
        window_->showMessageBox(text, icon);
    } else {
        std::printf("%s\n", text);
    }
}

}  // namespace

int RunInstallerProgram(const char* commandLine) {
    if (!commandLine || !*commandLine) {
        std::printf("ERROR: Command line couldn't be parsed. Exiting!\n");
        return kExitFailed;
    }
    ProgramRun run;
    const int exitCode = run.Run(commandLine);
    // The run ended as it chose: nothing of it is left for the next to take back.
    if (plat::settleRunFiles() != 0) std::fprintf(stderr, "The installation lock's file cannot be written.\n");
    return exitCode;
}

namespace {

// Whether a Win32 error of the administrator test means that the user may
// not install: refused rights, or no program folder to install into.
bool DeniesInstalling(int error) {
    return error == plat::kErrorAccessDenied || error == plat::kErrorFileNotFound || error == plat::kErrorPathNotFound;
}

// The administrator test's answer for a failed step: 0 when the error
// denies installing, else -1 with the line that names the system's reason.
int RefusedOrUnknown(int error, const std::string& step) {
    if (DeniesInstalling(error)) return 0;
    std::printf("The administrator test could not %s: %s.\n", step.c_str(), plat::errorText(error).c_str());
    return -1;
}

}  // namespace

int IsAdministrator() {
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey key;
    const char* const keyPath = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    if (const int error =
            registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), keyPath, plat::kKeyRead, key))
        return RefusedOrUnknown(error, std::string("open HKEY_LOCAL_MACHINE\\") + keyPath);
    uint8_t data[kProgramFilesDataSize] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    if (const int error = registry.queryValue(key, "ProgramFilesDir", type, data, size))
        return RefusedOrUnknown(error, "read ProgramFilesDir");
    char folder[kPathSize];
    if (Installer::RegistryValueToText(folder, sizeof folder, data, static_cast<int>(size), type) != 0) return 0;
    // A file without a name needs no removal, which could fail and leave it.
    const int unnamed = plat::current().files().tryUnnamedFileIn(folder);
    if (unnamed == 0) return 1;
    if (unnamed != plat::kErrorNotSupported) return RefusedOrUnknown(unnamed, std::string("make a file in ") + folder);
    KUtils::joinPath(folder, "test$$$1234ajgtr.tmp", sizeof folder);
    const std::string probePath = std::string("\"") + folder + "\"";
    FILE* probe = OpenFileUtf8(folder, "wb");
    if (!probe) return RefusedOrUnknown(plat::win32Error(errno), "create " + probePath);
    const bool closed = std::fclose(probe) == 0;
    const int closeError = closed ? 0 : plat::win32Error(errno);
    // A probe that stays would be a file no installation made and none removes.
    if (const int error = plat::current().files().deleteFile(folder)) {
        std::printf("The test file \"%s\" could not be removed: %s.\n", folder, plat::errorText(error).c_str());
        return -1;
    }
    if (!closed) return RefusedOrUnknown(closeError, "write " + probePath);
    return 1;
}

void SignalUninstallerStart() { signal("KavoUninstallerStart"); }

void SignalUninstallerEnd() { signal("KavoUninstallerEnd"); }
