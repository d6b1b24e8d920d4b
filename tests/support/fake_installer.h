#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/installer.h"
#include "utility/text.h"

// An engine whose platform answers from tables: the programs that run, the
// USB devices that are attached and the configuration file given. Every
// other platform operation fails. Tests reach the engine's records through
// the accessors.
class FakeInstaller : public Installer {
public:
    std::set<std::string> runningPrograms;
    std::set<std::pair<uint16_t, uint16_t>> attachedDevices;
    std::vector<std::string> terminated;
    std::string configFile;

    int isAppRunning(const char* exeName, const char*) override {
        return exeName && runningPrograms.count(exeName) ? 1 : 0;
    }
    int CountUsbDevices(uint16_t vendorId, uint16_t productId) override {
        return attachedDevices.count({vendorId, productId}) ? 1 : 0;
    }
    int TerminateApp(const char* exeName, int) override {
        if (!exeName || !runningPrograms.erase(exeName)) return 0;
        terminated.push_back(exeName);
        return 1;
    }
    int ChangeEnvironmentVariable(const char*, const char*, int, char*, int, InstallerUI*, int) override { return 0; }
    int RevertEnvironmentVariable(char*, InstallerUI*) override { return 0; }
    int BroadcastEnvironmentChange() override { return 1; }
    int WriteIniValue(const char*, const char*, const char*, const char*, int, const char*) override { return 0; }
    int ModifyIniFile(const char*, const char*, const char*, const char*, int, char*, int, InstallerUI*, int,
                      const char*) override {
        return 0;
    }
    int RevertIniFile(char*, InstallerUI*) override { return 0; }
    int CreateShortcut(int, const char*, const char*, const char*, const char*, const char*, char*, int,
                       InstallerUI*) override {
        return 0;
    }
    int RemoveShortcut(char*, InstallerUI*) override { return 0; }
    int RunProgram(const char*, const char*, int, const char*, InstallerUI*, int) override { return 0; }
    int GetConfigFilePath(char* buffer, int size) override {
        KUtils::copyText(buffer, configFile.c_str(), size);
        return 1;
    }
    int AddFirewallApplication(const char*, const char*) override { return 2; }
    int RemoveFirewallApplication(const char*) override { return 2; }
    int AddFirewallPort(const FirewallPortSpec&) override { return 2; }
    int RemoveFirewallPorts(const char*) override { return 2; }

    PArray<DialogDesc>& dialogs() { return dialogs_; }
    ColourTheme& theme() { return colourTheme_; }
    void setHasColourTheme(int flag) { hasColourTheme_ = static_cast<uint8_t>(flag); }
    int ownsErrorList() const { return ownsErrorList_; }
};
