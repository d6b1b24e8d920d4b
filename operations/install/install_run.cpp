#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/file_operations.h"
#include "engine/installer_ui.h"
#include "operations/undo/backup_file.h"
#include "operations/install/file_installer.h"
#include "operations/payload/payload_read_ahead.h"
#include "operations/undo/other_installations.h"
#include "operations/undo/records_first.h"
#include "operations/undo/trusted_action_log.h"
#include "operations/install/saved_files.h"
#include "operations/install/taken_over.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/wini.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "platform/threads.h"
#include "utility/files.h"
#include "utility/text.h"
#include "utility/thread_pool.h"

namespace {

constexpr int kFullNameSize = 512;
// Inflated payload files held ahead of the run at most, one file always.
constexpr size_t kReadAheadBytes = size_t{16} << 20;
// What a file held ahead counts as at least: small files are held a few
// hundred ahead, not thousands in fresh buffers.
constexpr size_t kLeastReadAheadCost = size_t{64} << 10;
// The same for a payload inflated in order, less: a worker's run of small
// files must reach a place where the stream can be taken up (the packer's
// pieces lie a MiB apart), or each run begun while the one before it is still
// being inflated inflates the stretch up to it again. Counted at 64 KiB, four
// processors inflated a solid payload of small files almost twice over.
constexpr size_t kLeastInOrderReadAheadCost = size_t{16} << 10;
// Workers that inflate and hash the payload files ahead of the run: one per
// processor, as the run's own thread mostly waits for them, up to the number
// past which it is the run's thread that holds them up.
constexpr int kMostReadAheadWorkers = 3;
constexpr int kLegacyNameSize = 512;
const char kLegacyApplicationPath[] = "/OrvikGroupInstallation/ProductDesc/LegacyApplication";

bool SameSize(const char* first, const char* second) {
    plat::FileInfo a;
    plat::FileInfo b;
    plat::Files& files = plat::current().files();
    return files.getInfo(first, a) == 0 && files.getInfo(second, b) == 0 && a.size == b.size;
}

// A folder and how many of its levels, deepest first, the run made, as a
// folder's DIR record counts them.
using MadeFolders = PPair<CharString, int>;

// Where the run's temporary files ended up, and the folders made for those
// put at their final paths.
struct Placement {
    bool logKept = false;
    bool backupPlaced = false;
    bool backupKept = false;
    std::vector<MadeFolders> madeFolders;
};

// Whether the place of the installation's action log or backup file, path,
// is free to take: nothing stands there, or the earlier installation of
// this product that its uninstall entry names keeps its own log or backup
// file there (the one its log's head names), or one this run uninstalled
// left it there, which this run replaces. Anything else is not the
// installation's to take over. beforeUninstall: looked at before the
// run's first change, which moves aside a backup file that no action log
// vouches for.
bool PlaceIsOwnOrFree(Wini& engine, const char* path, bool beforeUninstall = false) {
    if (KUtils::isMissing(path) || engine.IsEarlierRunFile(path)) return true;
    if (beforeUninstall && engine.IsOrphanedBackupFile(path)) return true;
    char fullName[kFullNameSize] = {};
    char registeredLog[kPathSize] = {};
    if (engine.GetFullName(fullName, sizeof fullName) != 0 ||
        engine.GetUninstallLogPath(fullName, registeredLog, sizeof registeredLog) != 1)
        return false;
    if (KUtils::compareTextNoCase(path, registeredLog) == 0) return true;
    const std::unique_ptr<FILE, int (*)(FILE*)> earlierLog(OpenFileUtf8(registeredLog, "rb"), std::fclose);
    std::string line;
    for (int read = 0; read < 2; ++read)
        if (!earlierLog || !Installer::ReadLogLine(earlierLog.get(), line)) return false;
    TrimTrailingSpace(line);
    return KUtils::compareTextNoCase(path, line.c_str()) == 0;
}

constexpr const char* kTakenPlace = "something that is not the installation's stands there";

// How a user gets past an action log at the log's place that no uninstall
// entry of the product names, as a registry cleaner or an uninstall of an
// earlier release leaves it: empty while an entry stands, or cannot be read,
// and for what an uninstall would not read as an action log.
std::string WayOutOfUnvouchedLog(Wini& engine, const char* path) {
    char fullName[kFullNameSize] = {};
    char registeredLog[kPathSize] = {};
    if (!OpenActionLog(path).stream || engine.GetFullName(fullName, sizeof fullName) != 0 ||
        engine.GetUninstallLogPath(fullName, registeredLog, sizeof registeredLog) != 0)
        return "";
    return std::string(": no uninstall entry of ") + fullName +
           " names it; if it is the action log of an earlier installation, uninstall that with -uninstallFile=\"" +
           path + "\", then run this setup again";
}

// Why the earlier installation's action log, which its entry names, cannot
// vouch for what stands at the places of this run's own files: it may not
// be read, with the system's reason. Empty when it can, or is gone.
std::string UnreadEarlierLog(Wini& engine) {
    char fullName[kFullNameSize] = {};
    char registeredLog[kPathSize] = {};
    if (engine.GetFullName(fullName, sizeof fullName) != 0 ||
        engine.GetUninstallLogPath(fullName, registeredLog, sizeof registeredLog) != 1)
        return "";
    const OpenedActionLog opened = OpenActionLog(registeredLog);
    if (opened.stream || IsGoneFromPresentDrive(registeredLog, opened.error)) return "";
    if (!opened.refusal.empty()) {
        // Said within the run's line: "... as the action log ... is not used".
        std::string refusal = opened.refusal.substr(std::strlen("ERROR: "), opened.refusal.size() - 8);
        refusal[0] = 't';
        return refusal;
    }
    return "the action log " + std::string(registeredLog) + " of " + fullName +
           " cannot be read: " + plat::errorText(opened.error);
}

// Why the action log or the backup file cannot go to its place: something
// that is not the installation's stands there. Empty when it can.
std::string TakenPlace(Wini& engine) {
    const struct {
        const char* name;
        int (Installer::*query)(char*, int);
    } files[] = {{"action log", &Installer::GetInstallLogFile}, {"backup file", &Installer::GetInstallBackupFile}};
    for (const auto& file : files) {
        char path[kPathSize] = {};
        if ((engine.*file.query)(path, sizeof path) != 0 || !path[0] || PlaceIsOwnOrFree(engine, path, true)) continue;
        if (const std::string unread = UnreadEarlierLog(engine); !unread.empty()) return unread;
        return "\"" + std::string(path) + "\", where its " + file.name + " goes, holds what is not the installation's" +
               (file.query == &Installer::GetInstallLogFile ? WayOutOfUnvouchedLog(engine, path) : "");
    }
    return "";
}

// Makes the missing folders of the file at path.
MadeFolders MakeFolderOf(const char* path) {
    int made = 0;
    static_cast<void>(CreateDirectories(path, &made));
    std::string folder = path;
    folder.erase(folder.find_last_of("\\/") + 1);
    return MadeFolders(CharString(folder.c_str()), made);
}

// Takes away what a failed placing left at path, unless something stood
// there before it, and the folders made for it: a file cut short at its
// place would outlast the revert, which takes back the run from its kept
// temporary files.
void TakeBackPlacing(const char* path, bool stoodThere, const MadeFolders& folders) {
    if (!stoodThere) DeleteFileUtf8(path);
    static_cast<void>(RemoveCreatedDirectories(folders, nullptr, nullptr, nullptr));
}

// Whether a symbolic link stands at path, to anything or to nothing.
bool LinkStandsAt(const char* path) {
    std::unique_ptr<plat::Folder> folder;
    std::string name;
    plat::FileInfo info;
    return plat::current().files().openFolderOf(path, folder, name) == plat::kErrorSuccess &&
           folder->describe(name.c_str(), info) == plat::kErrorSuccess &&
           (info.attributes & plat::kAttributeReparsePoint) != 0;
}

// Names a file that could not be put in place, where it is kept and why.
void ReportKeptFile(Wini& engine, const char* what, const char* finalPath, const char* keptPath,
                    const std::string& reason) {
    std::string message = std::string("ERROR: The ") + what + " could not be put at \"" + finalPath +
                          "\"; it is kept at \"" + keptPath + "\"";
    if (!reason.empty()) message += " (" + reason + ")";
    LogLine(engine.GetLog(), "%s", message.c_str());
    engine.GetErrorList()->Add(message.c_str());
}

// Why a copy to a final path failed: the system's reason of its last failed
// call, or that no path was given.
std::string PlacingProblem(const char* finalPath) {
    if (!finalPath[0]) return "no path is given for it";
    return plat::lastFailureText();
}

// Moves the temporary action log to its final path and copies the temporary
// backup file to its own; a description that names no backup file needs none
// while no file was saved. What cannot be put in place is kept, named in the
// log with the reason; a kept log keeps the backup file too, for a revert
// from them.
Placement PutInPlace(Wini& engine, const char* tempLog, const char* tempBackup, bool filesSaved) {
    char finalLog[kPathSize] = {};
    char finalBackup[kPathSize] = {};
    Placement placement;
    bool logPlaced = false;
    std::string logProblem = PlacingProblem("");
    const bool logNamed = engine.GetInstallLogFile(finalLog, sizeof finalLog) == 0 && finalLog[0];
    if (logNamed && !PlaceIsOwnOrFree(engine, finalLog)) {
        logProblem = kTakenPlace;
    } else if (logNamed) {
        const MadeFolders folders = MakeFolderOf(finalLog);
        DeleteFileUtf8(finalLog);
        const bool stoodThere = KUtils::fileExists(finalLog);
        logPlaced = MoveFileUtf8(tempLog, finalLog) == 0 || engine.CopyFileData(tempLog, finalLog);
        if (logPlaced) {
            placement.madeFolders.push_back(folders);
        } else {
            logProblem = PlacingProblem(finalLog);
            TakeBackPlacing(finalLog, stoodThere, folders);
        }
    }
    if (logPlaced) {
        DeleteFileUtf8(tempLog);
    } else {
        placement.logKept = true;
        ReportKeptFile(engine, "action log", finalLog, tempLog, logProblem);
    }
    // A kept log is reverted from the backup file kept beside it: a copy at
    // the final path would be no one's.
    if (placement.logKept) {
        placement.backupKept = true;
        return placement;
    }
    std::string backupProblem;
    const bool backupNamed = engine.GetInstallBackupFile(finalBackup, sizeof finalBackup) == 0 && finalBackup[0];
    if (backupNamed && !PlaceIsOwnOrFree(engine, finalBackup)) {
        backupProblem = kTakenPlace;
    } else if (backupNamed) {
        const MadeFolders folders = MakeFolderOf(finalBackup);
        // A link there is someone else's: nothing is written through it, and
        // it stays.
        const bool link = LinkStandsAt(finalBackup);
        const bool stoodThere = link || KUtils::fileExists(finalBackup);
        const bool copied = !link && engine.CopyFileData(tempBackup, finalBackup);
        if (!copied) backupProblem = link ? "it is a symbolic link" : PlacingProblem(finalBackup);
        placement.backupPlaced = copied && SameSize(tempBackup, finalBackup);
        if (copied && !placement.backupPlaced) backupProblem = "it was not copied whole";
        if (placement.backupPlaced) {
            placement.madeFolders.push_back(folders);
        } else {
            TakeBackPlacing(finalBackup, stoodThere, folders);
        }
    } else {
        placement.backupPlaced = !filesSaved;
        backupProblem = PlacingProblem("");
    }
    if (!placement.backupPlaced) ReportKeptFile(engine, "backup file", finalBackup, tempBackup, backupProblem);
    placement.backupKept = !placement.backupPlaced;
    if (!placement.backupKept) DeleteFileUtf8(tempBackup);
    return placement;
}

// Names in the lock's file the paths the action log and backup file are put
// at: a run ended part way once the temporary log is gone is taken back
// from them.
void RecordPlacedLog(Wini& engine) {
    char finalLog[kPathSize] = {};
    char finalBackup[kPathSize] = {};
    engine.GetInstallLogFile(finalLog, sizeof finalLog);
    engine.GetInstallBackupFile(finalBackup, sizeof finalBackup);
    if (plat::recordRunFile(plat::RunFileRole::placedLog, {finalLog, finalBackup}) != 0)
        LogLine(engine.GetLog(), "WARNING: The installation lock's file could not name the placed action log");
}

// The message with the system's reason for the calls that failed since mark
// (else the words of error, when one is given).
std::string WithReason(const std::string& message, const plat::FailureMark& mark, int error = 0) {
    std::string reason = mark.reasonSince();
    if (reason.empty() && error != 0) reason = plat::errorText(error);
    return reason.empty() ? message : message + ": " + reason;
}

// Forces the written files, the action log and the backup file to the disk
// before the run tells its result, with one flush per file system they lie
// on: a run that reports success never loses them to a power loss. A flush
// begun while the files were written that failed fails it too.
bool FlushToDisk(Wini& engine, FileInstaller& installer) {
    std::set<std::string> places = installer.writtenFolders();
    const auto fail = [&engine](const std::string& place, int error) {
        const std::string message =
            "ERROR: What was written to \"" + place + "\" could not be forced to the disk: " + plat::errorText(error);
        LogLine(engine.GetLog(), "%s", message.c_str());
        engine.GetErrorList()->Add(message);
        return false;
    };
    std::string unflushed;
    bool flushed = true;
    if (const int error = installer.earlyFlushFailure(unflushed)) flushed = fail(unflushed, error);
    char path[kPathSize] = {};
    if (engine.GetInstallLogFile(path, sizeof path) == 0 && path[0]) places.insert(path);
    path[0] = '\0';
    if (engine.GetInstallBackupFile(path, sizeof path) == 0 && path[0]) places.insert(path);
    plat::Files& files = plat::current().files();
    std::set<uint64_t> volumes;
    for (const std::string& place : places) {
        plat::FileIdentity identity;
        // What is not there has nothing to lose.
        if (files.getIdentity(place.c_str(), identity) != 0 || !volumes.insert(identity.volume).second) continue;
        if (const int error = files.flushVolume(place.c_str()); error != 0) flushed = fail(place, error);
    }
    return flushed;
}

// Why the installation's own files cannot be named whole, as its action log
// and uninstall entry name them: a longer path cannot be given whole;
// empty when they can.
std::string UnnamedRunFile(Wini& engine) {
    const struct {
        const char* name;
        int (Installer::*query)(char*, int);
    } files[] = {{"action log", &Installer::GetInstallLogFile},
                 {"backup file", &Installer::GetInstallBackupFile},
                 {"uninstall description", &Installer::GetUninstallXmlFile},
                 {"uninstall program", &Installer::GetUninstallCmd}};
    for (const auto& file : files) {
        char path[kPathSize] = {};
        if ((engine.*file.query)(path, sizeof path) == Installer::kTextTooLong)
            return "ERROR: Nothing was installed, as the path of its " + std::string(file.name) +
                   " would be longer than " + std::to_string(kPathSize - 1) + " characters";
    }
    return "";
}

// Why the run may change nothing: a file of the installation's own that
// cannot be named whole, or a folder of its destinations that is refused;
// empty when it may.
std::string RefusalBeforeFirstChange(Wini& engine) {
    std::string refusal = engine.EarlierPresenceProblem();
    if (refusal.empty()) refusal = UnnamedRunFile(engine);
    if (refusal.empty()) {
        const std::string taken = TakenPlace(engine);
        if (!taken.empty()) refusal = "ERROR: Nothing was installed, as " + taken;
    }
    return refusal.empty() ? engine.DestinationFolderProblem() : refusal;
}

// The read-ahead of the payload files of the entries, in their order, but
// for those written as they are inflated.
std::unique_ptr<PayloadReadAhead> ReadAheadOf(PayloadSource& payload, const PArray<FileEntry>& fileEntries,
                                              const std::vector<int>& entries) {
    std::vector<const char*> names;
    names.reserve(entries.size());
    for (const int i : entries)
        if (!IsWrittenInPieces(fileEntries[i])) names.push_back(fileEntries[i].alias);
    const int workers = std::clamp(plat::linuxThreads().allowedProcessorCount(), 1, kMostReadAheadWorkers);
    const bool inOrder = payload.InflatesInOrder();
    // Each worker takes an even share of the bound, the run one more.
    const size_t claimBytes = inOrder ? kReadAheadBytes / static_cast<size_t>(workers + 1) : 0;
    return std::make_unique<PayloadReadAhead>(payload, names, workers, kReadAheadBytes, claimBytes,
                                              inOrder ? kLeastInOrderReadAheadCost : kLeastReadAheadCost);
}

}  // namespace

void Wini::DeleteReadAhead::operator()(PayloadReadAhead* readAhead) const { delete readAhead; }

void Wini::StartReadAhead() {
    DropReadAhead();
    if (!payload_) return;
    // The conditions that leave entries out are known only once the run's
    // variables are set: a run that leaves any out starts a read-ahead of
    // its own.
    for (int i = 0; i < fileEntries_.getCount(); ++i)
        if (fileEntries_[i].dest[0]) earlyReadAheadEntries_.push_back(i);
    earlyReadAhead_.reset(ReadAheadOf(*payload_, fileEntries_, earlyReadAheadEntries_).release());
}

void Wini::DropReadAhead() {
    earlyReadAhead_.reset();
    earlyReadAheadEntries_.clear();
}

int Wini::UninstallPreviousInstallations(InstallerUI* ui) {
    earlier_.uninstalled = 1;
    char shouldUninstall[kTextSize] = {};
    GetVariable(controlVariables_.Get(kRoleShouldUninstall), shouldUninstall, sizeof shouldUninstall);
    if (std::strtol(shouldUninstall, nullptr, 10) == 0) return 0;
    // A run that may change nothing leaves them as they are; its install
    // step says why, also should a later look find nothing in the way.
    earlierRefusal_ = RefusalBeforeFirstChange(*this);
    if (!earlierRefusal_.empty()) return 0;
    PArray<CharString> legacy(16);
    for (int node = description_.find(kLegacyApplicationPath, -1, nullptr); node >= 0;
         node = description_.find(kLegacyApplicationPath, node, nullptr)) {
        const char* text = description_.getNode(node)->getText();
        if (!text || !*text) continue;
        char name[kLegacyNameSize];
        KUtils::copyText(name, text, sizeof name);
        legacy.append(CharString(name));
    }
    char fullName[kFullNameSize];
    if (GetFullName(fullName, sizeof fullName) != 0) throw InstallerError("ERROR: Could not obtain Application name");
    // The first that fails ends the uninstalls, as the run will install
    // nothing: what was uninstalled with a backup set is put back. The
    // product's earlier installation is saved before any is uninstalled, so
    // that one that cannot be saved leaves the legacy products, which have
    // no backup set, as they were.
    const char* failedName = nullptr;
    const auto putBack = [this, ui] {
        if (savedBeforeUninstall_.empty()) {
            PutBackEarlierInstallations(ui);
        } else {
            // Saved and still installed: nothing of it is to come back.
            DeleteBackupSets();
        }
    };
    // Judged by what its uninstall undid, not by its result: a folder or key
    // it keeps by design, as it holds what the installation did not make,
    // stays for the new installation.
    const auto uninstalled = [this, ui](const char* name, int isThisProduct) {
        return UninstallApplication(ui, name, isThisProduct) == 0 || earlierUndoneWhole_;
    };
    // One taken for absent would be installed over without its uninstall.
    const auto installed = [this](const char* name) {
        std::string reason;
        const int found = FindApplication(name, reason);
        if (found < 0) {
            earlierUnknown_ = true;
            throw InstallerError("ERROR: Whether \"%s\" is installed cannot be told: %s", name, reason.c_str());
        }
        return found == 1;
    };
    try {
        // Each is looked for before the first change.
        const bool productInstalled = installed(fullName);
        std::vector<const char*> legacyInstalled;
        for (int i = 0; i < legacy.getCount(); ++i)
            if (installed(legacy[i].c_str())) legacyInstalled.push_back(legacy[i].c_str());
        // Their uninstalls' wildcards pass over what other installations
        // need, which must be told before the first of them changes anything.
        if (OtherInstallations others; productInstalled || !legacyInstalled.empty()) {
            if (const std::string reason = ReadOtherInstallations("", "", others); !reason.empty())
                throw InstallerError("ERROR: The installations of the other uninstall entries cannot be told: %s",
                                     reason.c_str());
        }
        if (productInstalled) SaveEarlierInstallation(ui, fullName);
        for (size_t i = 0; i < legacyInstalled.size() && !failedName; ++i) {
            const char* name = legacyInstalled[i];
            if (!uninstalled(name, 0)) {
                failedName = name;
            } else {
                UnregisterApplication(name);
            }
        }
        if (!failedName && installed(fullName) && !uninstalled(fullName, 1)) failedName = fullName;
    } catch (const GenericError& failure) {
        earlierFailure_ = failure.GetText();
        putBack();
        throw;
    }
    if (!failedName) return 0;
    SetVariable(controlVariables_.Get(kRoleUninstallError), "1");
    // A backup not ready for a revert has its own line already.
    if (!earlierNotReady_.empty()) {
        earlierFailure_ = earlierNotReady_;
    } else {
        earlierFailure_ =
            std::string("ERROR: The earlier installation \"") + failedName + "\" could not be uninstalled";
        Log("%s", earlierFailure_.c_str());
        errorList_->Add(earlierFailure_.c_str());
    }
    putBack();
    return 1;
}

void Wini::PutBackEarlierInstallations(InstallerUI* ui) {
    if (uninstalledBackups_.getCount() == 0 && earlierInstallations_.empty()) return;
    if (RevertUninstallation(ui) != 0) {
        const char* message = "ERROR: The earlier installation was not put back whole";
        Log("%s", message);
        errorList_->Add(message);
        return;
    }
    Log("The earlier installation was put back");
    // Unpacked once: a revert of this run has nothing more to give back.
    DeleteBackupSets();
}

int Wini::Install(InstallerUI* ui) {
    // Before anything is changed, earlier installations among it.
    std::string refusal = RefusalBeforeFirstChange(*this);
    if (!earlier_.uninstalled && refusal.empty()) {
        try {
            UninstallPreviousInstallations(ui);
        } catch (const GenericError& failure) {
            Log("%s", failure.GetText());
            errorList_->Add(failure.GetText());
        }
    }
    // The look before the uninstalls decides: one that found something in
    // the way left them as they were.
    if (refusal.empty()) refusal = earlierRefusal_;
    tempLogPath_ = "";
    tempBackupPath_ = "";
    lockedLogName_.clear();
    lockedBackupName_.clear();
    savedFilesPath_ = "";
    logPlaced_ = false;
    placedFolders_.clear();
    // The run's failure turns the pages to the revert, unless errors are
    // ignored.
    const auto fail = [this, ui] {
        if (ui && ui->IgnoresErrors()) return -1;
        Log("WARNING: An error ocurred during installation");
        SetVariable(controlVariables_.Get(kRoleInstallError), "1");
        failed_.install = 1;
        errorList_->PrintSummary(ui, "Encountered errors during installation:");
        return -1;
    };
    // Before its first change the run has nothing to undo or to keep.
    const auto failUnchanged = [this, &fail](const std::string& message) {
        Log("%s", message.c_str());
        errorList_->Add(message.c_str());
        return fail();
    };
    if (!refusal.empty()) return failUnchanged(refusal);
    // An earlier installation that could not be saved or uninstalled stands
    // as it was installed, or was put back: nothing is installed over it.
    if (!earlierFailure_.empty())
        return failUnchanged(
            earlierUnknown_ ? "ERROR: Nothing was installed, as whether an earlier installation is there cannot be told"
            : !earlierNotReady_.empty()
                ? "ERROR: Nothing was installed, as an earlier installation could not be made ready to come back"
                : "ERROR: Nothing was installed, as an earlier installation could not be uninstalled");
    if (const std::string kept = MoveAsideOrphanedBackupFile(ui); !kept.empty()) return failUnchanged(kept);
    char tempLog[kPathSize] = {};
    if (const plat::FailureMark mark; MakeTempFileName(tempLog, sizeof tempLog) != 0)
        return failUnchanged(WithReason("ERROR: Obtaining temp filename for install temp log", mark));
    if (const plat::FailureMark mark; actionLog_.open(tempLog, 0) != 0) {
        const std::string message = WithReason(std::string("ERROR: Opening the install temp log ") + tempLog, mark);
        DeleteFileUtf8(tempLog);
        return failUnchanged(message);
    }
    actionLog_.setFlags(0);
    actionLog_.keepCopy();
    char tempBackup[kPathSize] = {};
    if (const plat::FailureMark mark; MakeTempFileName(tempBackup, sizeof tempBackup) != 0) {
        const std::string message = WithReason("ERROR: Obtaining temp filename for install temp backup", mark);
        actionLog_.close();
        DeleteFileUtf8(tempLog);
        return failUnchanged(message);
    }
    // Named in the lock's file before the first change, so that the next run
    // takes back what this one changed should it be ended part way.
    char fullName[kFullNameSize] = {};
    GetFullName(fullName, sizeof fullName);
    std::string name = fullName;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '\t' || c == '\r' || c == '\n'; }, ' ');
    if (plat::recordRunFile(plat::RunFileRole::actionLog, {tempLog, name}) != 0 ||
        plat::recordRunFile(plat::RunFileRole::backup, {tempBackup}) != 0) {
        const std::string reason = plat::lastFailureText();
        actionLog_.close();
        DeleteFileUtf8(tempLog);
        DeleteFileUtf8(tempBackup);
        return failUnchanged("ERROR: The installation lock's file could not name the run's action log" +
                             (reason.empty() ? std::string() : ": " + reason));
    }
    lockedLogName_ = tempLog;
    lockedBackupName_ = tempBackup;
    // The log's head and the backup file's are on the disk before the first
    // change: a backup file without its head would read as none, and its
    // overwritten files could never come back.
    BackupFile backup;
    const auto writeLogHead = [this] {
        char text[kPathSize] = {};
        GetUninstallXmlFile(text, sizeof text);
        if (!WriteLogRecord(actionLog_, log_, {text})) return false;
        text[0] = '\0';
        GetInstallBackupFile(text, sizeof text);
        return WriteLogRecord(actionLog_, log_, {text}) && WriteLogVariables(&actionLog_) == 0 &&
               RecordTakenOver(actionLog_, log_, takenOverFolders_, takenOverKeys_);
    };
    const bool backupStarted = backup.openForWrite(tempBackup) == 0;
    if (!backupStarted || !writeLogHead()) {
        const std::string reason = plat::lastFailureText();
        static_cast<void>(backup.close());
        actionLog_.close();
        DeleteFileUtf8(tempLog);
        DeleteFileUtf8(tempBackup);
        const std::string message =
            backupStarted ? "ERROR: Writing the action log failed" : "ERROR: Writing the backup file failed";
        return failUnchanged(reason.empty() ? message : message + ": " + reason);
    }

    if (ui) ui->BeginProgressPhase();
    bool failed = false;
    const int count = fileEntries_.getCount();
    std::vector<int> chosen;
    chosen.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        if (FileEntryChosen(fileEntries_[i])) chosen.push_back(i);
    std::unique_ptr<PayloadReadAhead> readAhead;
    if (earlyReadAhead_ && earlyReadAheadEntries_ == chosen) readAhead.reset(earlyReadAhead_.release());
    DropReadAhead();
    if (payload_ && !readAhead) readAhead = ReadAheadOf(*payload_, fileEntries_, chosen);
    plat::markRunPhase();
    // The copies of the additional actions save what they replace with the
    // run's files.
    runBackup_ = &backup;
    struct ForgetRunBackup {
        BackupFile*& backup;
        ~ForgetRunBackup() { backup = nullptr; }
    } forgetRunBackup{runBackup_};
    SavedFiles saved(*this);
    FileInstaller installer(*this, ui, actionLog_, backup, saved, readAhead.get());
    for (const int i : chosen)
        if (!installer.install(fileEntries_[i], i, count)) failed = true;
    if (!installer.finishFillsAside()) failed = true;
    readAhead.reset();
    // A solid payload vouches for some of what it gave only once it is all read.
    if (payload_ && !payload_->GivenBytesHold()) {
        const char* message = "ERROR: The payload changed while it was read";
        failed = true;
        Log("%s", message);
        errorList_->Add(message);
    }
    if (ui) ui->AddDetailLine(nullptr, 1);

    const struct {
        const char* status;
        std::function<int()> work;
    } phases[] = {
        {"Updating environment variables", [&] { return EnvironmentActions(&actionLog_, ui); }},
        {"Updating .ini files", [&] { return IniFileActions(&actionLog_, ui); }},
        {"Modifying files", [&] { return ModifyFileActions(&actionLog_, ui); }},
        // A file at a shortcut's path is saved with the overwritten files.
        {"Creating shortcuts", [&] { return ShortcutActions(&actionLog_, ui, &backup); }},
        {"Updating Firewall", [&] { return FirewallActions(&actionLog_, ui); }},
    };
    for (const auto& phase : phases) {
        plat::markRunPhase();
        if (ui) ui->SetStatusText(phase.status);
        if (phase.work() != 0) failed = true;
    }
    plat::markRunPhase();
    if (ui) ui->SetStatusText("Running additional installations");
    if (RunActions(ui, "AdditionalInstall") != 0) failed = true;

    // The run's last steps: its records closed, put in place and registered.
    plat::markRunPhase();
    const auto failWith = [this, &failed](const std::string& message) {
        failed = true;
        Log("%s", message.c_str());
        errorList_->Add(message);
    };
    // The folders the action log and backup file go to are made while the
    // log can still record them: an uninstall removes them with the others.
    for (const auto query : {&Installer::GetInstallLogFile, &Installer::GetInstallBackupFile}) {
        char path[kPathSize] = {};
        if ((this->*query)(path, sizeof path) != 0 || !path[0]) continue;
        std::string folder = path;
        folder.erase(folder.find_last_of("\\/") + 1);
        const std::string cause = MakeRecordedFolder(&actionLog_, GetLog(), folder);
        if (!cause.empty()) failWith("ERROR: The folder of " + std::string(path) + " was not made: " + cause);
    }
    // A record that could not be written fails the run. Its copy keeps the
    // records of changes made before them, so the log is written anew from
    // it: the revert finds every change made.
    if (actionLog_.writeFailed()) {
        std::string message = "ERROR: Writing the action log failed";
        if (!actionLog_.writeFailure().empty()) message += ": " + actionLog_.writeFailure();
        failWith(message + (actionLog_.rewriteFromCopy() == 0 ? "; it was written anew" : "; it lacks records"));
    }
    if (const plat::FailureMark mark; const int error = actionLog_.close())
        failWith(WithReason("ERROR: Closing the action log failed", mark, error));
    if (const plat::FailureMark mark; backup.close() != 0)
        failWith(WithReason("ERROR: Writing the end of the backup file failed", mark));
    // Kept for a revert until the run ends (see Cleanup).
    savedFilesPath_ = saved.path().c_str();
    if (const plat::FailureMark mark; !saved.close())
        failWith(WithReason("ERROR: Writing the end of the saved files failed", mark));
    // Put in place before the result is told, so that a log or backup that
    // is left behind counts among the run's errors.
    RecordPlacedLog(*this);
    const Placement placement = PutInPlace(*this, tempLog, tempBackup, installer.filesSaved());
    logPlaced_ = !placement.logKept;
    placedFolders_ = placement.madeFolders;
    if (placement.logKept) tempLogPath_ = tempLog;
    if (placement.backupKept) tempBackupPath_ = tempBackup;
    if (placement.logKept || !placement.backupPlaced) failed = true;
    if (!FlushToDisk(*this, installer)) failed = true;

    if (ui) {
        ui->SetProgress(100);
        ui->EndProgressPhase();
        ui->AddDetailLine(nullptr, 1);
        // Success is told once no later step can fail the run.
        if (failed) ui->SetStatusText("There were errors during the installation.");
    }
    return failed ? fail() : 0;
}
