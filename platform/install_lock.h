#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The installation lock: one run at a time may change the machine of a
// platform root. A run takes it once and holds it until its process ends, so
// the system releases it however the run ends. It is an flock on
// <root>/install.lock, whose first line names the holder ("<pid> <role>") and
// whose further lines name the temporary files the holder made, so that the
// next holder can remove what a killed run left. Every call counts under
// Facility::lock.
//
// The descriptor is closed in every program the process starts, except while
// a LockHandover exists: then a started program receives it as descriptor
// kLockHandoverDescriptor, named in kLockHandoverVariable, and holds the lock
// with its starter.

namespace plat {

constexpr const char* kInstallLockName = "install.lock";
constexpr const char* kLockHandoverVariable = "KAVO_INSTALL_LOCK";
// High, so that the descriptor the child receives never lands on one of the
// standard three or on one the child opens early.
constexpr int kLockHandoverDescriptor = 199;

enum class LockOutcome {
    taken,      // this process took the lock
    inherited,  // the lock came from the program that started this one
    held,       // another run holds it; holder names it when the file does
    failed,     // the lock file cannot be opened or locked; error says why
};

struct InstallLock {
    LockOutcome outcome = LockOutcome::failed;
    int error = 0;
    // The holder's line ("4711 install"), for a held lock.
    std::string holder;
    // What the previous holders recorded and did not remove, for a taken
    // lock; for an inherited one, what the lock file names, the starter's
    // own temporary files among them.
    std::vector<std::string> leftovers;
};

// Takes the lock for the rest of the process, or adopts the one its starter
// handed over, recording this process as the holder in role. Once per process:
// a second flock on a new descriptor would fail against the first.
InstallLock takeInstallLock(const char* role);

// Whether this process holds the lock.
bool holdsInstallLock();

// Records a temporary file of this run in the lock file, so that a later
// holder removes it when this run ends without doing so. Nothing without the
// lock. 0 or a Win32 error: 80 for a name that a line of an earlier run in
// the lock file gives, which is not this run's to take.
[[nodiscard]] int recordTemporaryFile(const std::string& path);

// Takes back the last record of path, a name that proved another's. 0 or a
// Win32 error.
[[nodiscard]] int forgetTemporaryFile(const std::string& path);

// Keeps, of the leftovers that takeInstallLock reported, only those in kept:
// the others are gone. 0 or a Win32 error.
[[nodiscard]] int keepLeftovers(const std::vector<std::string>& kept);

// Takes lines out of the leftovers that takeInstallLock reported: what they
// name is settled, and a later holder must not act on it again. 0 or a Win32
// error.
[[nodiscard]] int withdrawLeftovers(const std::vector<std::string>& lines);

// What a file of a run is to the next holder when the run ends without
// settling it, killed or crashed: the run's record of what it changed, which
// that holder acts on before anything else.
enum class RunFileRole {
    actionLog,       // an install's temporary action log and its product's name: its changes are reverted
    backup,          // its temporary backup file, restored by that revert
    savedFiles,      // the earlier bytes of files it overwrote without a backup
    placedLog,       // its action log and backup file put in place: the revert reads them
    backupSet,       // an earlier installation whose uninstall it began: name, files backup, dirs file
    keptFile,        // a file of that earlier installation set aside: its path, the copy
    uninstallLog,    // the action log an uninstall reads: the uninstall is finished
    earlierEntry,    // the uninstall entry of an earlier installation it uninstalls: encoded name, saved values
    savedSet,        // a backup set made before that uninstall began, as backupSet: deleted, the installation whole
    afterEntry,      // what an uninstall does once its entry is gone: the log it reads, "DELETE" or "HOLDS", a path
    unsavedEarlier,  // an earlier installation it uninstalls with nothing to bring it back: encoded name
    besideTag,       // no file: a tag whose names a take-back deletes, its own named before its first change
    configFile,      // the configuration file it writes, a copy of the one it replaces (or empty), its bytes' MD5
};

// A run's file as a line of the lock file records it:
// "<role>\t<pid>:<tag>\t<fields>", which older holders, taking every further
// line for a path, pass over as no temporary file of theirs. The tag is the
// run's besideNameTag, recorded so with its first file, before its first
// change; a line of an older release has none.
struct RunFile {
    RunFileRole role = RunFileRole::actionLog;
    // The process that recorded it, and its tag: one run's files go together.
    std::string run;
    std::vector<std::string> fields;
};

// The tag this process puts at the start of the eight letters and digits of
// every name it makes beside a file (".NAME.XXXXXXXX", maybe "-old"): four of
// them, a letter first, so that no date or number of a user's name carries
// one. Drawn once per process.
const std::string& besideNameTag();
// The tag in a run's file's line, empty for an older release's line.
std::string besideNameTagOf(const RunFile& file);
// The tags of the runs whose files the lock file named when this process
// took the lock, or was handed it: the runs that ended part way (and a
// starter, which writes beside no file). Only the names beside files that
// carry one of them are a dead run's unfinished writes.
std::vector<std::string> deadRunTags();

// Records a file of this run (see RunFileRole); nothing without the lock.
// Fields hold no TAB or line end. 0 or a Win32 error.
[[nodiscard]] int recordRunFile(RunFileRole role, const std::vector<std::string>& fields);

// The run's files need no one else now: each becomes a temporary file that a
// later holder removes when it is still there, and an uninstall's log is no
// longer named. 0 or a Win32 error, which leaves them to the next holder as
// leaveRunFilesToNextHolder does.
[[nodiscard]] int settleRunFiles();

// Takes this run's lines of the roles given out of the lock file: what they
// name has served, and no later holder may act on it again. 0 or a Win32
// error, which leaves them named.
[[nodiscard]] int withdrawRunFiles(const std::vector<RunFileRole>& roles);

// The run's files stay its records when it ends, and settleRunFiles settles
// nothing: the next holder takes the run back as one ended part way. For a
// run that could not take back all it changed; nothing without the lock.
void leaveRunFilesToNextHolder();
// Whether the run left its files to the next holder: what they name stays.
bool runFilesLeftToNextHolder();

// Reads a leftover line as a run's file: false for a line that is none (a
// temporary file's path).
bool readRunFile(const std::string& line, RunFile& file);

// While it exists, the programs this process starts receive the lock.
class LockHandover {
public:
    LockHandover();
    ~LockHandover();
    LockHandover(const LockHandover&) = delete;
    LockHandover& operator=(const LockHandover&) = delete;
};

// The descriptor to hand over to a program started now, or -1.
int lockDescriptorToHandOver();

// Whether the process has this root's lock file open: a run of the
// installer on this machine, holding the lock or waiting for it, or one
// that was handed it. False when it cannot be told.
bool usesInstallLock(uint32_t processId);

// Whether the process is a run of the installer: it uses the lock, or it
// runs the very program this process runs (the same bytes), as a launcher
// does that has not reached the lock yet. Such a process is never stopped
// as a program of the installation: it ends by itself once refused.
bool isInstallerRun(uint32_t processId);

}  // namespace plat
