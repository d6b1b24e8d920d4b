/*
 * Answers the engine's platform calls, for the most part by forwarding to free functions and
 * adding what the engine holds: its log, error list, thread manager, sleep function and wait
 * limits. The logic kept here is the making of temporary files, the moving of a file across
 * volumes and the removal of the uninstall entry. Temporary files are recorded before they are
 * created, and a cross-volume move takes its intermediate name from the same routine. The thread
 * manager is shared by the program runs and a service's stop request, and ends with the engine.
 */
#include "operations/windows/wini.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "operations/windows/firewall_exceptions.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/running_apps.h"
#include "operations/windows/shortcuts.h"
#include "operations/windows/system_environment.h"
#include "operations/windows/usb_devices.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/install_lock.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "utility/text.h"
#include "utility/thread_pool.h"

Wini::Wini(int debug, int gui, int ignoreErrors) : debug_(debug), gui_(gui), ignoreErrors_(ignoreErrors) {}

// The threads are ended while their manager still exists, and only then is it deleted. The pointer
// is null when no program run needed a manager.
Wini::~Wini() {
    if (threadManager_) {
        threadManager_->terminateAll(true);
        KUtils::deleteThreadManager(threadManager_);
        threadManager_ = nullptr;
    }
}

void Wini::SetConfigFilePath(const char* path) {
    if (path) KUtils::copyText(configFilePath_, path, sizeof configFilePath_);
}

int Wini::GetConfigFilePath(char* buffer, int size) {
    if (buffer && size > 0) KUtils::copyText(buffer, configFilePath_, size);
    return 1;
}

namespace {

// Shared by every engine in the process, so that a second one never reuses a name.
std::atomic<unsigned> temporaryFileCounter{0};
// Names tried before giving up when every one exists.
constexpr int kTemporaryNameTries = 0x10000;

}  // namespace

int Wini::MakeTempFileName(char* buffer, int size) {
    std::string folder;
    if (!buffer || plat::current().files().getTempPath(folder) != 0) return -1;
    for (int tries = 0; tries < kTemporaryNameTries; ++tries) {
        char name[32];
        // The counter goes up before it is used, so the first name is "kai1.TMP" and the 26th
        // "kai1A.TMP".
        std::snprintf(name, sizeof name, "kai%X.TMP", ++temporaryFileCounter);
        // No separator is added, so the folder has to come with one at its end.
        const std::string path = folder + name;
        // Checked before anything is recorded or created, and >= leaves room for the ending null:
        // a path of 14 characters needs a size of 15. The copy into buffer below therefore never
        // cuts the path.
        if (static_cast<int>(path.size()) >= size) return -1;
        // Recorded before it is made, a file this run leaves when it is
        // killed is removed by the next run, however soon it is killed. A
        // name taken already is an ended run's: the lock admits no other.
        const int recorded = plat::recordTemporaryFile(path);
        if (recorded == plat::kErrorFileExists) continue;
        if (recorded != 0) return -1;
        const int result = plat::current().files().createPrivateFile(path.c_str());
        // Another run's file, kept for its user, is no file of this run.
        if (result == plat::kErrorFileExists) {
            // The record made above has to go, or the next run would delete a file that is not
            // this run's. When it cannot be withdrawn, no further name is tried.
            if (plat::forgetTemporaryFile(path) != 0) return -1;
            continue;
        }
        if (result != 0) return -1;
        KUtils::copyText(buffer, path.c_str(), size);
        return 0;
    }
    return -1;
}

bool Wini::MoveWhole(const std::string& from, const std::string& to) {
    plat::Files& files = plat::current().files();
    plat::FileIdentity source;
    plat::FileIdentity target;
    // The target must not exist yet, so its volume is read from its folder: "D:\App\log.txt" gives
    // "D:\App".
    const std::string folder = to.substr(0, to.find_last_of("\\/"));
    if (files.getIdentity(from.c_str(), source) != 0 || files.getIdentity(folder.c_str(), target) != 0) return false;
    if (source.volume == target.volume) return files.moveFile(from.c_str(), to.c_str()) == 0;
    char copy[kPathSize] = {};
    if (MakeTempFileName(copy, sizeof copy) != 0) return false;
    if (files.copyFile(from.c_str(), copy) != 0 || files.moveFile(copy, to.c_str()) != 0) {
        // The source is deleted only after the rename, so a failure up to here still leaves it in
        // place and only the temporary copy has to go.
        files.deleteFile(copy);
        return false;
    }
    // Left at its place too, it keeps its folder, which a revert names.
    files.deleteFile(from.c_str());
    return true;
}

int Wini::ShowHelpPage(InstallerUI*) {
    char address[4096];
    // Without a help address nothing is opened, and the caller gets 0 either way.
    if (GetInstallHelpURL(address, sizeof address) == 0 && address[0]) plat::current().shell().openAs(".htm", address);
    return 0;
}

int Wini::isAppRunning(const char* exeName, const char* directory) {
    return IsAppRunning(exeName, directory, GetLog());
}

// Tells whether a matching device is present, not how many: three matches still give 1.
int Wini::CountUsbDevices(uint16_t vendorId, uint16_t productId) {
    PArray<int> devices(100);
    return FindUsbDevices(vendorId, productId, devices) > 0 ? 1 : 0;
}

namespace {

// The pause between two looks at a running "-stop" program; the default limit of 30000 ms has room
// for about 300 of them.
constexpr int kServiceStopPollMilliseconds = 100;

}  // namespace

int Wini::TerminateApp(const char* exeName, int asService) { return TerminateApp(exeName, asService, nullptr); }

int Wini::TerminateApp(const char* exeName, int asService, const char* imagePath) {
    // Stays empty for a plain program, which leaves TerminateRunningApp nothing to call for it.
    StopService stopService;
    if (asService) {
        // Captures this, so it must not outlive the engine.
        stopService = [this](const std::string& image) {
            RunProgramOnWorker(threadManager_, image.c_str(), "-stop", nullptr, nullptr, kRunAsynchronous,
                               kServiceStopPollMilliseconds, serviceStopLimit_, pollSleep_);
        };
    }
    return TerminateRunningApp(exeName, imagePath, stopService);
}

int Wini::ChangeEnvironmentVariable(const char* name, const char* value, int kind, char* record, int recordSize,
                                    InstallerUI* ui, int isPath) {
    // isPath is the last parameter here but follows kind in this call. Both are int, so swapping
    // them would still compile.
    return ChangeSystemVariable(name, value, kind, isPath, record, recordSize, ui, GetErrorList());
}

int Wini::RevertEnvironmentVariable(char* payload, InstallerUI* ui) {
    return RevertSystemVariable(payload, ui, GetErrorList());
}

int Wini::BroadcastEnvironmentChange() { return BroadcastSystemEnvironmentChange(); }

int Wini::WriteIniValue(const char* file, const char* section, const char* key, const char* value, int kind,
                        const char* positionKey) {
    return WriteIniEntry(file, section, key, value, kind, positionKey);
}

int Wini::ModifyIniFile(const char* file, const char* section, const char* key, const char* value, int kind,
                        char* record, int recordSize, InstallerUI* ui, int isPath, const char* beforeKey) {
    // Any other kind returns before the file is touched, and record keeps what the caller had in
    // it.
    if (kind != kSetIniValue) return 1;
    return ChangeIniValue(file, section, key, value, record, recordSize, ui, isPath, beforeKey, GetErrorList());
}

int Wini::RevertIniFile(char* payload, InstallerUI* ui) { return RevertIniEntry(payload, ui, GetErrorList()); }

int Wini::CreateShortcut(int kind, const char* linkPath, const char* target, const char* description,
                         const char* arguments, const char* workingDir, char* record, int recordSize, InstallerUI* ui) {
    // Filled by position: five of the values are text, so a changed field order would compile and
    // mix them up.
    const ShortcutRequest request{kind, linkPath, target, description, arguments, workingDir};
    return CreateShortcutOfKind(*this, request, record, recordSize, ui, GetErrorList());
}

int Wini::RemoveShortcut(char* payload, InstallerUI* ui) { return RemoveShortcutRecord(payload, ui, GetErrorList()); }

int Wini::BuildUninstallCommand(char* program, int programSize, char* arguments, int argumentsSize, int quote) {
    // Inside the class the plain name finds the member first; the :: reaches the free function.
    return ::BuildUninstallCommand(*this, program, programSize, arguments, argumentsSize, quote);
}

int Wini::RegisterApplication() { return ::RegisterApplication(*this); }

int Wini::UnregisterApplication(const char* name) {
    if (uninstallUndidNothing_) {
        Log("The uninstall entry of %s stays: nothing of it was uninstalled", name ? name : "");
        return 0;
    }
    // The uninstall took it away before the files its command needs.
    if (entryRemoved_) return 1;
    // Set before the deletion, so that reasonSince tells of a failure from this call and not an
    // earlier one.
    const plat::FailureMark mark;
    // Without the :: this would call itself without end.
    if (::UnregisterApplication(name)) return 1;
    // Taken before the lookup below, whose own registry reads could fail and change the reason.
    const std::string reason = mark.reasonSince();
    // An entry left behind lists a product that is gone; one that cannot be
    // looked at may be there.
    std::string lookedAt;
    // Without a name there is no entry to look up or to name in a message.
    if (!name || !*name) return 0;
    // Gone already (a registry cleaner took it): nothing is left to remove.
    if (FindUninstallEntry(name, lookedAt) == 0) return 1;
    const std::string message = "FAILED to delete the uninstall entry " + UninstallEntryKey(name) + ": " +
                                (reason.empty() ? "the registry refused it" : reason);
    // Passed through "%s" because a product name or system text may hold a percent sign, which Log
    // would read as a format.
    Log("%s", message.c_str());
    errorList_->Add(message.c_str());
    return 0;
}

int Wini::IsApplicationInstalled(const char* name) { return ::IsApplicationInstalled(*this, name); }

// Has three answers, unlike a plain yes or no: -1 (cannot tell) also counts as true in a
// condition, so callers must compare the value.
int Wini::FindApplication(const char* name, std::string& reason) { return FindUninstallEntry(name, reason); }

int Wini::GetUninstallLogPath(const char* fullName, char* buffer, int size) {
    return ::GetUninstallLogPath(fullName, buffer, size);
}

int Wini::RunPreviousUninstaller(const char* name) {
    // An engine made with gui 0 starts the earlier uninstaller with " -gui=0" too. With the
    // default waits this can take up to 60 + 300 seconds, six minutes.
    return ::RunPreviousUninstaller(*this, name, gui_, previousUninstallerWaits_);
}

int Wini::RunProgram(const char* path, const char* arguments, int flags, const char* workingDir, InstallerUI* ui,
                     int pollMilliseconds) {
    // A run that does not wait may create threadManager_ here; the destructor ends and deletes it.
    return ::RunProgram(threadManager_, path, arguments, flags, workingDir, ui, pollMilliseconds, pollSleep_);
}

int Wini::AddFirewallApplication(const char* path, const char* name) {
    // The firewall calls are given the log but not the error list, unlike the environment, ini and
    // shortcut calls, so a caller has to act on the result.
    return AddFirewallApplicationException(path, name, GetLog());
}

int Wini::RemoveFirewallApplication(const char* path) { return RemoveFirewallApplicationException(path, GetLog()); }

int Wini::AddFirewallPort(const FirewallPortSpec& port) { return AddFirewallPortException(port, GetLog()); }

int Wini::RemoveFirewallPorts(const char* text) { return RemoveFirewallPortExceptions(text, GetLog()); }
