#include "operations/undo/other_installations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/windows/registry_changes.h"
#include "platform/system_call.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace other_installations_test {
namespace {

namespace fs = std::filesystem;

class OtherInstallationsRead : public TempPlatformRoot {
protected:
    void addEntry(const std::string& name, const std::string& uninstallString) {
        ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE",
                                     ("Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + name).c_str(),
                                     "REG_SZ", "UninstallString", uninstallString.c_str(), nullptr),
                  0);
    }

    void addLog(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(onDriveC(path)).parent_path());
        writeFile(onDriveC(path), text);
    }

    static std::vector<std::string> named(const OtherInstallations& others) {
        std::vector<std::string> files;
        for (const OtherInstallations::File& file : others.files) files.push_back(file.installation + ": " + file.path);
        return files;
    }
};

// Each other entry gives its log, the backup file its log's second line
// names, and its program; the entry whose log is the own one, or that bears
// the own name where no own log is known, gives nothing; a log that is not
// there names no backup file; an entry without a log is passed over.
TEST_F(OtherInstallationsRead, EachOtherEntryGivesItsLogBackupFileAndProgram) {
    addEntry("Kavo Suite",
             "\"C:\\Kavo\\installer.exe\" -uninstall=\"C:\\Kavo\\install.log\" -uninstallApp=\"Kavo Suite\"");
    addEntry("Kavo Plugin",
             "\"C:\\Kavo\\Plugin\\setup.exe\" -uninstall=\"C:\\Kavo\\Plugin\\install.log\" "
             "-uninstallApp=\"Kavo Plugin\"");
    addEntry("Gone Logs", "\"C:\\Gone\\setup.exe\" -uninstall=\"C:\\Gone\\install.log\"");
    addEntry("Elsewhere", "C:\\Elsewhere\\remove.exe /quiet");
    // A pipe is no log, and is never waited on.
    addEntry("Piped", "\"C:\\Piped\\setup.exe\" -uninstall=\"C:\\Piped\\install.log\"");
    fs::create_directories(onDriveC("C:\\Piped"));
    ASSERT_EQ(::mkfifo(onDriveC("C:\\Piped\\install.log").c_str(), 0600), 0);
    // A folder, a path that names no place and a very long one are no logs
    // that can be read, and no reason not to tell the others.
    addEntry("Folder", "\"C:\\Folder\\setup.exe\" -uninstall=\"C:\\Folder\"");
    fs::create_directories(onDriveC("C:\\Folder"));
    addEntry("Relative", "\"setup.exe\" -uninstall=\"..\\install.log\"");
    std::string longLog = "C:\\Long";
    for (int level = 0; level < 8; ++level) longLog += "\\" + std::string(200, 'a');
    longLog += "\\install.log";
    addEntry("Long", "\"C:\\Long\\setup.exe\" -uninstall=\"" + longLog + "\"");
    addLog("C:\\Kavo\\install.log", "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n");
    addLog("C:\\Kavo\\Plugin\\install.log", "C:\\Kavo\\Plugin\\uninstall.xml\r\nC:\\Backups\\plugin.bak  \r\n");

    OtherInstallations others;
    EXPECT_EQ(ReadOtherInstallations("c:/kavo/INSTALL.log", "", others), "");
    EXPECT_EQ(named(others),
              (std::vector<std::string>{
                  "Folder: C:\\Folder", "Folder: C:\\Folder\\setup.exe", "Gone Logs: C:\\Gone\\install.log",
                  "Gone Logs: C:\\Gone\\setup.exe", "Kavo Plugin: C:\\Kavo\\Plugin\\install.log",
                  "Kavo Plugin: C:\\Backups\\plugin.bak", "Kavo Plugin: C:\\Kavo\\Plugin\\setup.exe",
                  "Long: " + longLog, "Long: C:\\Long\\setup.exe", "Piped: C:\\Piped\\install.log",
                  "Piped: C:\\Piped\\setup.exe", "Relative: ..\\install.log", "Relative: setup.exe"}));
    OtherInstallations byName;
    EXPECT_EQ(ReadOtherInstallations("", "KAVO PLUGIN", byName), "");
    EXPECT_EQ(byName.files.size(), 13u);
    EXPECT_EQ(byName.files[4].path, "C:\\Kavo\\install.log");
    EXPECT_EQ(byName.files[5].path, "C:\\Kavo\\install.bak");
    // The own log named through a link is the own one still.
    addEntry("Kavo Suite Linked", "\"C:\\Linked\\installer.exe\" -uninstall=\"C:\\Linked\\install.log\"");
    fs::create_directory_symlink(onDriveC("C:\\Kavo"), onDriveC("C:\\Linked"));
    OtherInstallations linked;
    EXPECT_EQ(ReadOtherInstallations("C:\\Kavo\\install.log", "", linked), "");
    EXPECT_EQ(linked.files.size(), 13u);
    for (const OtherInstallations::File& file : linked.files)
        EXPECT_EQ(file.installation.rfind("Kavo Suite", 0), std::string::npos) << file.installation;
}

// What cannot be read, the entries or a log that is there, is never taken
// for absent: the reason is given.
TEST_F(OtherInstallationsRead, WhatCannotBeReadIsNamed) {
    addEntry("Kavo Plugin", "\"C:\\Kavo\\Plugin\\setup.exe\" -uninstall=\"C:\\Kavo\\Plugin\\install.log\"");
    addLog("C:\\Kavo\\Plugin\\install.log", "C:\\Kavo\\Plugin\\uninstall.xml\r\nC:\\Kavo\\Plugin\\install.bak\r\n");
    {
        plat::ScopedFault fault(plat::Facility::registry, 1, EIO);
        OtherInstallations others;
        EXPECT_NE(ReadOtherInstallations("", "", others), "");
        EXPECT_TRUE(fault.fired());
    }
    {
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "read");
        OtherInstallations others;
        EXPECT_EQ(ReadOtherInstallations("", "", others),
                  "the action log C:\\Kavo\\Plugin\\install.log of Kavo Plugin cannot be read: Input/output error");
    }
}

}  // namespace
}  // namespace other_installations_test
