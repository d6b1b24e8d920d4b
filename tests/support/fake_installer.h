#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "utility/text.h"

// An engine whose platform answers from tables that the test fills: the
// applications installed, the programs running, the USB devices attached,
// the configuration file given and the temporary files made. The other
// platform operations succeed without doing anything, except the firewall's,
// which fail. Tests reach the engine's records through the accessors.
class FakeInstaller : public Installer {
public:
    // A running program: its executable's name and the folder it runs from.
    struct Process {
        std::string name;
        std::string folder;
    };

    // Installed applications: full name -> the action-log path their uninstall entry names ("": none).
    std::map<std::string, std::string> installedApps;
    // Running programs known by name only; they count whatever folder is asked for.
    std::set<std::string> runningPrograms;
    // Running programs with the folder each runs from.
    std::vector<Process> processes;
    // Attached USB devices as (vendor id, product id).
    std::set<std::pair<uint16_t, uint16_t>> attachedDevices;
    // Executable names that TerminateApp stopped, in order.
    std::vector<std::string> terminated;
    // Those of them that it was asked to stop as services.
    std::vector<std::string> stoppedServices;
    // The "-configFile" path ("": none).
    std::string configFile;
    // Where MakeTempFileName creates its files ("": the platform's temporary folder).
    std::string tempFolder;
    // The files MakeTempFileName created, in order.
    std::vector<std::string> temporaryNames;

    // Names compare without regard to case, as the system's uninstall keys do.
    int IsApplicationInstalled(const char* name) override {
        char fullName[kNameSize];
        if (!name) {
            if (GetFullName(fullName, sizeof fullName) != 0) return 0;
            name = fullName;
        }
        return FindInstalledApp(name) != installedApps.end() ? 1 : 0;
    }
    int GetUninstallLogPath(const char* fullName, char* buffer, int size) override {
        if (!fullName || !buffer || size <= 0) return 0;
        const auto app = FindInstalledApp(fullName);
        if (app == installedApps.end() || app->second.empty()) return 0;
        KUtils::copyText(buffer, app->second.c_str(), size);
        return 1;
    }
    // With a directory, a process counts when its folder holds the directory,
    // both normalised and compared in lower case.
    int isAppRunning(const char* exeName, const char* directory) override {
        if (!exeName) return 0;
        for (const std::string& program : runningPrograms)
            if (KUtils::compareTextNoCase(program.c_str(), exeName) == 0) return 1;
        for (const Process& process : processes) {
            if (KUtils::compareTextNoCase(process.name.c_str(), exeName) != 0) continue;
            if (!directory || Comparable(process.folder).find(Comparable(directory)) != std::string::npos) return 1;
        }
        return 0;
    }
    int CountUsbDevices(uint16_t vendorId, uint16_t productId) override {
        return attachedDevices.count({vendorId, productId}) ? 1 : 0;
    }
    // Stops the first running program of that name.
    int TerminateApp(const char* exeName, int asService) override {
        if (!exeName || !StopProgram(exeName)) return 0;
        terminated.push_back(exeName);
        if (asService) stoppedServices.push_back(exeName);
        return 1;
    }
    int MakeTempFileName(char* buffer, int size) override {
        char folder[kPathSize];
        if (!tempFolder.empty()) {
            KUtils::copyText(folder, tempFolder.c_str(), sizeof folder);
        } else if (GetTempDir(folder, sizeof folder) != 0) {
            return -1;
        }
        const std::string path =
            std::string(folder) + "/kainstall" + std::to_string(temporaryNames.size() + 1) + ".tmp";
        if (!buffer || size <= static_cast<int>(path.size())) return -1;
        FILE* file = OpenFileUtf8(path.c_str(), "wb");
        if (!file) return -1;
        std::fclose(file);
        KUtils::copyText(buffer, path.c_str(), size);
        temporaryNames.push_back(path);
        return 0;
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

    PXML& description() { return description_; }
    PArray<DialogDesc>& dialogs() { return dialogs_; }
    PArray<FileSet>& fileSets() { return fileSets_; }
    PArray<FileEntry>& fileEntries() { return fileEntries_; }
    ColourTheme& theme() { return colourTheme_; }
    void setHasColourTheme(int flag) { hasColourTheme_ = static_cast<uint8_t>(flag); }
    int ownsErrorList() const { return ownsErrorList_; }

private:
    std::map<std::string, std::string>::const_iterator FindInstalledApp(const char* name) const {
        for (auto app = installedApps.begin(); app != installedApps.end(); ++app)
            if (KUtils::compareTextNoCase(app->first.c_str(), name) == 0) return app;
        return installedApps.end();
    }
    static std::string Comparable(const std::string& path) {
        std::string text = path;
        NormalizePath(text.data());
        text.resize(std::strlen(text.c_str()));
        LowerCaseInPlace(text.data());
        return text;
    }
    bool StopProgram(const char* exeName) {
        for (auto program = runningPrograms.begin(); program != runningPrograms.end(); ++program) {
            if (KUtils::compareTextNoCase(program->c_str(), exeName) != 0) continue;
            runningPrograms.erase(program);
            return true;
        }
        for (auto process = processes.begin(); process != processes.end(); ++process) {
            if (KUtils::compareTextNoCase(process->name.c_str(), exeName) != 0) continue;
            processes.erase(process);
            return true;
        }
        return false;
    }
};
