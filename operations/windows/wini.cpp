#include "operations/windows/wini.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "operations/windows/running_apps.h"
#include "operations/windows/usb_devices.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/shell.h"
#include "utility/text.h"
#include "utility/thread_pool.h"

Wini::Wini(int debug, int gui, int ignoreErrors) : debug_(debug), gui_(gui), ignoreErrors_(ignoreErrors) {}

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
        std::snprintf(name, sizeof name, "kai%X.TMP", ++temporaryFileCounter);
        const std::string path = folder + name;
        if (static_cast<int>(path.size()) >= size) return -1;
        const int result = plat::current().files().createPrivateFile(path.c_str());
        if (result == plat::kErrorFileExists) continue;
        if (result != 0) return -1;
        KUtils::copyText(buffer, path.c_str(), size);
        return 0;
    }
    return -1;
}

int Wini::ShowHelpPage(InstallerUI*) {
    char address[4096];
    if (GetInstallHelpURL(address, sizeof address) == 0 && address[0])
        plat::current().shell().openAs(".htm", address);
    return 0;
}

int Wini::NotAvailable(const char* operation, int failure) {
    Log("ERROR: %s: not available yet", operation);
    return failure;
}

int Wini::isAppRunning(const char* exeName, const char* directory) {
    return IsAppRunning(exeName, directory, GetLog());
}

int Wini::CountUsbDevices(uint16_t vendorId, uint16_t productId) {
    PArray<int> devices(100);
    return FindUsbDevices(vendorId, productId, devices) > 0 ? 1 : 0;
}

namespace {

constexpr int kServiceStopPollMilliseconds = 100;

}  // namespace

int Wini::TerminateApp(const char* exeName, int asService) { return TerminateApp(exeName, asService, nullptr); }

int Wini::TerminateApp(const char* exeName, int asService, const char* imagePath) {
    StopService stopService;
    if (asService) {
        stopService = [this](const std::string& image) {
            RunProgramOnWorker(threadManager_, image.c_str(), "-stop", nullptr, nullptr, kRunAsynchronous,
                               kServiceStopPollMilliseconds, serviceStopLimit_, pollSleep_);
        };
    }
    return TerminateRunningApp(exeName, imagePath, stopService);
}

int Wini::ChangeEnvironmentVariable(const char*, const char*, int, char*, int, InstallerUI*, int) {
    return NotAvailable("ChangeEnvironmentVariable", 0);
}

int Wini::RevertEnvironmentVariable(char*, InstallerUI*) { return NotAvailable("RevertEnvironmentVariable", 0); }

int Wini::BroadcastEnvironmentChange() { return NotAvailable("BroadcastEnvironmentChange", 0); }

int Wini::WriteIniValue(const char*, const char*, const char*, const char*, int, const char*) {
    return NotAvailable("WriteIniValue", 0);
}

int Wini::ModifyIniFile(const char*, const char*, const char*, const char*, int, char*, int, InstallerUI*, int,
                        const char*) {
    return NotAvailable("ModifyIniFile", 0);
}

int Wini::RevertIniFile(char*, InstallerUI*) { return NotAvailable("RevertIniFile", 0); }

int Wini::CreateShortcut(int, const char*, const char*, const char*, const char*, const char*, char*, int,
                         InstallerUI*) {
    return NotAvailable("CreateShortcut", 0);
}

int Wini::RemoveShortcut(char*, InstallerUI*) { return NotAvailable("RemoveShortcut", 0); }

int Wini::RunProgram(const char* path, const char* arguments, int flags, const char* workingDir, InstallerUI* ui,
                     int pollMilliseconds) {
    return ::RunProgram(threadManager_, path, arguments, flags, workingDir, ui, pollMilliseconds, pollSleep_);
}

int Wini::AddFirewallApplication(const char*, const char*) { return NotAvailable("AddFirewallApplication", 2); }

int Wini::RemoveFirewallApplication(const char*) { return NotAvailable("RemoveFirewallApplication", 2); }

int Wini::AddFirewallPort(const FirewallPortSpec&) { return NotAvailable("AddFirewallPort", 2); }

int Wini::RemoveFirewallPorts(const char*) { return NotAvailable("RemoveFirewallPorts", 2); }
