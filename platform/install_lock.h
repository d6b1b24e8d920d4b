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
    // What the previous holders recorded and did not remove, for a taken lock.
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
// lock. 0 or a Win32 error.
[[nodiscard]] int recordTemporaryFile(const std::string& path);

// Keeps, of the leftovers that takeInstallLock reported, only those in kept:
// the others are gone. 0 or a Win32 error.
[[nodiscard]] int keepLeftovers(const std::vector<std::string>& kept);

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
