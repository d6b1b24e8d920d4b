#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "engine/file_operations.h"
#include "operations/undo/backup_file.h"
#include "operations/windows/registry_changes.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/shortcuts.h"
#include "operations/windows/system_environment.h"
#include "operations/windows/uninstall_entry.h"
#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace uninstall_application_test {
namespace {

namespace fs = std::filesystem;

const char* const kOtherProduct = R"(<?xml version='1.0'?><OrvikGroupInstallation>
<ProductDesc><Fullname>Kavo Other</Fullname></ProductDesc>
<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\Kavo\Other</Value></DefValues>
<UninstallWildcards><Files Dest='[INSTALLDIR]'>install.*</Files></UninstallWildcards>
<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>
</OrvikGroupInstallation>)";

const char kEmptyBackupFile[] = "Orvik Software installer backup file.\n\0\1\0\0";

// The engine of a new installation of "Kavo Other", whose run mode a test
// may change.
class OtherProductWini : public TestWini {
public:
    void setRunMode(int mode) { runMode_ = mode; }
};

// "Kavo Other" installed by hand in C:\Kavo\Other: its files, a shortcut, an
// environment variable, an ini entry, a firewall exception, a registry
// value, its action log and backup file, and its uninstall entry.
class OtherInstallation : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\", nullptr), 0);
        writeFile(onDriveC("C:\\Kavo\\shared.ini"), "[Main]\r\nkept=1\r\n");
        ASSERT_EQ(plat::setFirewallServiceRunning(true), 0);
        before_ = installedState();

        int created = 0;
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\Other\\bin\\", &created), 0);
        ASSERT_EQ(created, 2);
        for (const auto& [path, bytes] : installedFiles()) writeFile(onDriveC(path), bytes);
        // Nothing was overwritten.
        writeFile(onDriveC("C:\\Kavo\\Other\\install.bak"), std::string(kEmptyBackupFile, sizeof kEmptyBackupFile - 1));
        char env[4096] = {};
        ASSERT_EQ(installer_.ChangeEnvironmentVariable("KAVO_OTHER", "C:\\Kavo\\Other", kReplaceVariable, env,
                                                       sizeof env, nullptr, 0),
                  1);
        char ini[4096] = {};
        ASSERT_EQ(installer_.ModifyIniFile("C:\\Kavo\\shared.ini", "Main", "other", "C:\\Kavo\\Other", kSetIniValue,
                                           ini, sizeof ini, nullptr, 0, nullptr),
                  1);
        char shortcut[4096] = {};
        ASSERT_EQ(
            installer_.CreateShortcut(kFileShortcut, "C:\\Kavo\\Other\\Other.lnk", "C:\\Kavo\\Other\\bin\\app.exe",
                                      "Other", nullptr, nullptr, shortcut, sizeof shortcut, nullptr),
            1);
        ASSERT_EQ(installer_.AddFirewallApplication("C:\\Kavo\\Other\\bin\\app.exe", "Other"), 0);
        ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft", "REG_SZ", "OtherValue", "1", nullptr),
                  0);
        records_ = {"DIR\t1\tC:\\Kavo\\Other\\",
                    "FILE\tCREATE\tC:\\Kavo\\Other\\uninstall.xml",
                    "FILE\tCREATE\tC:\\Kavo\\Other\\readme.txt",
                    "FILE\tCREATE\tC:\\Kavo\\Other\\old.bak",
                    "DIR\t1\tC:\\Kavo\\Other\\bin\\",
                    "FILE\tCREATE\tC:\\Kavo\\Other\\bin\\app.exe",
                    std::string("ENV\t") + env,
                    std::string("INI\t") + ini,
                    std::string("SHORTCUT\t") + shortcut,
                    "FIREWALL\tAPP\tC:\\Kavo\\Other\\bin\\app.exe",
                    "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Microsoft\tOtherValue"};
        writeLog("NUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kavo\\Other\r\n");
        ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE",
                                     "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Other", "REG_SZ",
                                     "UninstallString",
                                     "\"C:\\Kavo\\Other\\installer.exe\" -uninstall=\"C:\\Kavo\\Other\\install.log\" "
                                     "-uninstallApp=\"Kavo Other\"",
                                     nullptr),
                  0);
        ASSERT_EQ(wini.Load(kOtherProduct), 0) << wini.engineLog.text();
    }

    std::map<std::string, std::string> installedFiles() const {
        return {{"C:\\Kavo\\Other\\uninstall.xml", kOtherProduct},
                {"C:\\Kavo\\Other\\readme.txt", "read me"},
                {"C:\\Kavo\\Other\\old.bak", std::string(kEmptyBackupFile, sizeof kEmptyBackupFile - 1)},
                {"C:\\Kavo\\Other\\bin\\app.exe", "program"}};
    }

    // The action log with a variable block of its own.
    void writeLog(const std::string& variables) {
        std::string text = "C:\\Kavo\\Other\\uninstall.xml\r\nC:\\Kavo\\Other\\install.bak\r\n" + variables;
        for (const std::string& record : records_) text += record + "\r\n";
        writeFile(onDriveC("C:\\Kavo\\Other\\install.log"), text);
    }

    // What an installation of the product changes: drive C but its
    // temporary folder, the registry, the firewall.
    std::map<std::string, std::string> installedState() const {
        std::map<std::string, std::string> state;
        for (const char* part : {"drives", "registry", "firewall"}) {
            for (const auto& entry : fs::recursive_directory_iterator(root() + "/" + part)) {
                const std::string relative = fs::relative(entry.path(), root()).string();
                if (relative.rfind("drives/c/Temp", 0) == 0) continue;
                state[relative] = entry.is_directory() ? "<folder>" : readFile(entry.path().string());
            }
        }
        return state;
    }

    // What its revert names as not put back, which its uninstall undid.
    static std::vector<std::string> notPutBack() {
        return {"What the uninstall of \"Kavo Other\" undid of it is not put back:",
                "  the environment variable KAVO_OTHER", "  the value other in [Main] of C:\\Kavo\\shared.ini",
                "  the firewall exception for C:\\Kavo\\Other\\bin\\app.exe",
                "  the registry value \"OtherValue\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft"};
    }

    static std::vector<std::string> errorsOf(const Wini& engine) {
        std::vector<std::string> errors;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i) errors.emplace_back(engine.GetErrorList()->At(i));
        return errors;
    }

    std::string uninstallEntry() {
        char value[1024] = {};
        wini.ReadRegistryValue("HKEY_LOCAL_MACHINE",
                               "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Other", "UninstallString",
                               value, sizeof value);
        return value;
    }

    OtherProductWini wini;
    ScriptedUI ui;
    // Makes the changes, as the other product's installation did.
    TestWini installer_;
    std::vector<std::string> records_;
    std::map<std::string, std::string> before_;
};

TEST_F(OtherInstallation, ItIsRemovedAndItsFilesKeptAsideForARevert) {
    const std::string entry = uninstallEntry();
    EXPECT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0) << wini.engineLog.text();
    // Its caller unregisters a legacy product, or the new installation
    // registers itself anew: the entry is not the uninstall's.
    EXPECT_EQ(uninstallEntry(), entry);
    ASSERT_EQ(wini.UnregisterApplication("Kavo Other"), 1);
    EXPECT_EQ(installedState(), before_);
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 0);

    ASSERT_EQ(wini.backupSets().getCount(), 1);
    const auto& backupSet = wini.backupSets()[0];
    EXPECT_STREQ(backupSet.first.c_str(), "Kavo Other");
    // The directories, and the files the revert may write back.
    EXPECT_EQ(readFile(onDriveC(backupSet.third.c_str())),
              "C:\\Kavo\\Other\\\r\nFILE\tC:\\Kavo\\Other\\uninstall.xml\r\nFILE\tC:\\Kavo\\Other\\readme.txt\r\n"
              "FILE\tC:\\Kavo\\Other\\old.bak\r\nC:\\Kavo\\Other\\bin\\\r\nFILE\tC:\\Kavo\\Other\\bin\\app.exe\r\n"
              "FILE\tC:\\Kavo\\Other\\Other.lnk\r\n");
    ASSERT_EQ(wini.setAsideFiles().getCount(), 1);
    EXPECT_STREQ(wini.setAsideFiles()[0].first.c_str(), "C:\\Kavo\\Other\\old.bak");
    EXPECT_NE(ui.callsTo("AddDetailLine").end(),
              std::find(ui.callsTo("AddDetailLine").begin(), ui.callsTo("AddDetailLine").end(),
                        "AddDetailLine \"Back up C:\\Kavo\\Other\\bin\\app.exe\" 0"));

    // The revert puts back the files and folders; the set-aside backup file
    // comes back from its copy.
    EXPECT_EQ(wini.RevertUninstallation(&ui), 0) << wini.engineLog.text();
    for (const auto& [path, bytes] : installedFiles()) EXPECT_EQ(readFile(onDriveC(path)), bytes) << path;
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Other\\Other.lnk")));
    EXPECT_TRUE(wini.engineLog.contains("Unpacking backup for application: \"Kavo Other\""));

    // The run's end deletes the temporary files of the set.
    const std::string filesBackup = wini.backupSets()[0].second.c_str();
    wini.Cleanup();
    EXPECT_FALSE(fs::exists(onDriveC(filesBackup)));
}

TEST_F(OtherInstallation, ALegacyProductIsNotSaved) {
    EXPECT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 0), 0);
    EXPECT_TRUE(wini.engineLog.contains("Skipping creation of uninstall backup file for \"Kavo Other\""));
    EXPECT_EQ(wini.backupSets().getCount(), 0);
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Other")));
}

// A log copy that cannot be written stops the uninstall before it begins,
// with the system's reason.
TEST_F(OtherInstallation, ALogCopyThatCannotBeWrittenSaysWhy) {
    const plat::ScopedFault full(plat::Facility::files, 1, ENOSPC, "write");
    try {
        wini.UninstallApplication(&ui, "Kavo Other", 0);
        ADD_FAILURE() << "no error";
    } catch (const InstallerError& error) {
        EXPECT_STREQ(error.GetText(),
                     "ERROR: Unable to copy temporary log file for uninstallation of Kavo Other: No space left on "
                     "device");
    }
    EXPECT_TRUE(full.fired());
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Other\\bin\\app.exe")));
}

TEST_F(OtherInstallation, WithoutTheBackupBitNothingIsSaved) {
    wini.setRunMode(0);
    EXPECT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0);
    EXPECT_TRUE(wini.engineLog.contains("Skipping creation of uninstall backup file for \"Kavo Other\""));
    EXPECT_EQ(wini.backupSets().getCount(), 0);
}

// A file that is gone is nothing to save, and no error; one that is there
// but cannot be read, or saved, stops the save with the system's reason.
TEST_F(OtherInstallation, TheBackupGoesPastAMissingFileAndStopsAtAFailedSave) {
    fs::remove(onDriveC("C:\\Kavo\\Other\\readme.txt"));
    EXPECT_TRUE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\other.files", "C:\\Kavo\\other.dirs",
                                          "C:\\Kavo\\Other\\install.log"));
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 0);
    const std::vector<std::string> details = ui.callsTo("AddDetailLine");
    EXPECT_NE(std::find_if(details.begin(), details.end(),
                           [](const std::string& line) {
                               return line.rfind("AddDetailLine \"Missing C:\\Kavo\\Other\\readme.txt\"", 0) == 0;
                           }),
              details.end());
    EXPECT_EQ(ui.callsTo("SetProgress").back(), "SetProgress 100");

    {
        // The file's open, after the action log's and the two of the backup file and its list.
        plat::ScopedFault unreadable(plat::Facility::files, 4, EIO, "openat");
        EXPECT_FALSE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\other.files", "C:\\Kavo\\other.dirs",
                                               "C:\\Kavo\\Other\\install.log"));
        EXPECT_TRUE(unreadable.fired());
    }
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 2);
    const std::string failed = wini.GetErrorList()->At(0);
    EXPECT_EQ(failed.rfind("FAILED to back up C:\\Kavo\\Other\\uninstall.xml: ", 0), 0u) << failed;
    EXPECT_NE(failed.find("Input/output error"), std::string::npos) << failed;
    wini.GetErrorList()->Resize(0);

    // A pipe in a file's place is refused at once, never waited on.
    ASSERT_EQ(::mkfifo(onDriveC("C:\\Kavo\\Other\\readme.txt").c_str(), 0600), 0);
    EXPECT_FALSE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\other.files", "C:\\Kavo\\other.dirs",
                                           "C:\\Kavo\\Other\\install.log"));
    ASSERT_GE(wini.GetErrorList()->GetCount(), 1);
    EXPECT_EQ(std::string(wini.GetErrorList()->At(0)).rfind("FAILED to back up C:\\Kavo\\Other\\readme.txt: ", 0), 0u)
        << wini.GetErrorList()->At(0);
    fs::remove(onDriveC("C:\\Kavo\\Other\\readme.txt"));
    wini.GetErrorList()->Resize(0);

    // A backup that cannot be made fails before its first file, one that
    // fails to save a file at that file.
    EXPECT_FALSE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\missing\\other.files", "C:\\Kavo\\other.dirs",
                                           "C:\\Kavo\\Other\\install.log"));
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 0);
    {
        // Past the head's two writes: the first file's name.
        plat::ScopedFault full(plat::Facility::files, 3, ENOSPC, "write");
        EXPECT_FALSE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\other.files", "C:\\Kavo\\other.dirs",
                                               "C:\\Kavo\\Other\\install.log"));
        EXPECT_TRUE(full.fired());
    }
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 2);
    EXPECT_EQ(std::string(wini.GetErrorList()->At(0)).rfind("FAILED to back up C:\\Kavo\\Other\\uninstall.xml: ", 0),
              0u)
        << wini.GetErrorList()->At(0);
    EXPECT_STREQ(wini.GetErrorList()->At(1), "Error in backup: stopping proccess");
}

TEST_F(OtherInstallation, AProductWhoseFilesCannotBeBackedUpIsNotUninstalled) {
    try {
        // The fifth write: the backup file's head, after the log's copy and
        // the entry, the log and the backup file kept for a revert.
        plat::ScopedFault full(plat::Facility::files, 5, ENOSPC, "write");
        wini.UninstallApplication(&ui, "Kavo Other", 1);
        ADD_FAILURE() << "no refusal";
    } catch (const InstallerError& refusal) {
        EXPECT_STREQ(refusal.GetText(),
                     "ERROR: Failed to create uninstall backup of files of \"Kavo Other\"; it was not uninstalled");
    }
    for (const auto& [path, bytes] : installedFiles()) EXPECT_EQ(readFile(onDriveC(path)), bytes) << path;
    EXPECT_EQ(wini.backupSets().getCount(), 0);
}

// Each value of the entry "Kavo Other": its type and data by name.
std::map<std::string, std::pair<uint32_t, std::vector<unsigned char>>> otherEntryValues() {
    SavedUninstallEntry saved;
    EXPECT_EQ(SaveUninstallEntry("Kavo Other", saved), 0);
    std::map<std::string, std::pair<uint32_t, std::vector<unsigned char>>> values;
    for (const SavedUninstallEntry::Value& value : saved.values) values[value.name] = {value.type, value.data};
    return values;
}

// The names of the files in the private temporary folder.
std::vector<std::string> temporaryFiles(const std::string& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root + "/drives/c/Temp")) names.push_back(entry.path().string());
    return names;
}

// Its uninstall deletes its action log and backup file, and this run's
// registration rewrites its entry: a revert gives them back with its files,
// so that the product can be uninstalled again.
TEST_F(OtherInstallation, ARevertPutsBackItsActionLogBackupFileAndUninstallEntry) {
    const std::string logPath = onDriveC("C:\\Kavo\\Other\\install.log");
    const std::string backupPath = onDriveC("C:\\Kavo\\Other\\install.bak");
    const std::string log = readFile(logPath);
    const auto entry = otherEntryValues();
    const std::vector<std::string> temporary = temporaryFiles(root());
    ASSERT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0) << wini.engineLog.text();
    EXPECT_FALSE(fs::exists(logPath));
    EXPECT_FALSE(fs::exists(backupPath));
    const std::string entryKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Other";
    for (const char* value : {"UninstallString", "DisplayVersion"})
        ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", entryKey.c_str(), "REG_SZ", value, "this run's", nullptr),
                  0);

    EXPECT_EQ(wini.RevertUninstallation(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(readFile(logPath), log);
    EXPECT_EQ(readFile(backupPath), std::string(kEmptyBackupFile, sizeof kEmptyBackupFile - 1));
    EXPECT_EQ(otherEntryValues(), entry);
    EXPECT_EQ(errorsOf(wini), notPutBack());
    // The copies were moved back; the backup set's files go at the run's end.
    wini.Cleanup();
    EXPECT_EQ(temporaryFiles(root()), temporary);
}

// Its uninstall gave a user's file that it had installed over the user's
// bytes back; the revert gives it the bytes it had installed, unless the
// file changed again since (the parameter).
class OtherInstallationOverAUsersFile : public OtherInstallation, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherInstallationOverAUsersFile, ARevertGivesTheFileItsBytesAgainUnlessItChangedSince) {
    const bool changedSince = GetParam();
    const std::string userBytes = "the user's bytes";
    const std::string productBytes = "Kavo Other's bytes";
    const std::string changed = "changed again";
    const std::string userFile = onDriveC("C:\\Kavo\\user.txt");
    const std::string backupPath = onDriveC("C:\\Kavo\\Other\\install.bak");
    writeFile(userFile, userBytes);
    {
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite("C:\\Kavo\\Other\\install.bak"), 0);
        const std::string path = "C:\\Kavo\\user.txt";
        ASSERT_FALSE(backup
                         .addFile(path.c_str(), static_cast<int>(path.size()) + 1,
                                  ContentChecksum(productBytes.data(), productBytes.size()), true)
                         .isSet());
        ASSERT_EQ(backup.close(), 0);
    }
    writeFile(userFile, productBytes);
    records_.push_back("FILE\tOVER\tC:\\Kavo\\user.txt");
    writeLog("NUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kavo\\Other\r\n");
    const std::string backupBytes = readFile(backupPath);

    ASSERT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0) << wini.engineLog.text();
    EXPECT_EQ(readFile(userFile), userBytes);
    if (changedSince) writeFile(userFile, changed);
    EXPECT_EQ(wini.RevertUninstallation(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(readFile(userFile), changedSince ? changed : productBytes);
    EXPECT_EQ(readFile(backupPath), backupBytes);
    EXPECT_EQ(errorsOf(wini), notPutBack());
    const std::vector<std::string> details = ui.callsTo("AddDetailLine");
    const auto left = [](const std::string& line) {
        return line.rfind("AddDetailLine \"Left C:\\Kavo\\user.txt\"", 0) == 0;
    };
    EXPECT_EQ(std::count_if(details.begin(), details.end(), left), changedSince ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(AsLeftOrChanged, OtherInstallationOverAUsersFile, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ChangedSince" : "AsItsUninstallLeftIt";
                         });

// An upgrade whose uninstall of the earlier installation fails puts that
// installation back, as a revert of a failed upgrade does, before the run's
// own first change.
// The upgrade is judged by what the earlier uninstall undid: a folder it
// keeps by design, as it holds the user's file, lets the upgrade go on; a
// file it could not delete puts the earlier installation back.
TEST_F(OtherInstallation, AnUpgradeGoesOnOverWhatTheEarlierUninstallKeepsAndPutsBackAFailedOne) {
    const std::string log = readFile(onDriveC("C:\\Kavo\\Other\\install.log"));
    const std::string entry = uninstallEntry();
    writeFile(onDriveC("C:\\Kavo\\Other\\bin\\mine.txt"), "the user's");
    const auto upgrade = [this] {
        auto engine = std::make_unique<OtherProductWini>();
        EXPECT_EQ(engine->Load("<?xml version='1.0'?><OrvikGroupInstallation>"
                               "<ProductDesc><Fullname>Kavo Other</Fullname></ProductDesc>"
                               "<InstallerControlVariables><ShouldUninstall>SHOULD</ShouldUninstall>"
                               "<UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>"
                               "<DefValues><Value Name='SHOULD' DataType='value'>1</Value></DefValues>"
                               "<Dialogs><Welcome/></Dialogs></OrvikGroupInstallation>"),
                  0);
        return engine;
    };
    {
        // The first file the uninstall deletes.
        const plat::ScopedFault stays(plat::Facility::files, 1, EIO, "unlinkat");
        const auto refused = upgrade();
        EXPECT_EQ(refused->UninstallPreviousInstallations(&ui), 1) << refused->engineLog.text();
        EXPECT_TRUE(stays.fired());
        for (const auto& [path, bytes] : installedFiles()) EXPECT_EQ(readFile(onDriveC(path)), bytes) << path;
        EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Other\\install.log")), log);
        EXPECT_EQ(uninstallEntry(), entry);
        std::vector<std::string> errors = errorsOf(*refused);
        ASSERT_GT(errors.size(), notPutBack().size());
        EXPECT_EQ(
            std::vector<std::string>(errors.end() - static_cast<std::ptrdiff_t>(notPutBack().size()), errors.end()),
            notPutBack());
        errors.resize(errors.size() - notPutBack().size());
        EXPECT_EQ(errors.back(), "ERROR: The earlier installation \"Kavo Other\" could not be uninstalled");
        EXPECT_TRUE(refused->engineLog.contains("The earlier installation was put back"));
        // Put back once: nothing is left for a revert of the run to unpack.
        EXPECT_EQ(refused->backupSets().getCount(), 0);
    }
    const auto goesOn = upgrade();
    EXPECT_EQ(goesOn->UninstallPreviousInstallations(&ui), 0) << goesOn->engineLog.text();
    EXPECT_EQ(goesOn->GetErrorList()->GetCount(), 0);
    EXPECT_TRUE(
        goesOn->engineLog.contains("Kavo Other stays by design: FAILED to remove C:\\Kavo\\Other\\bin: it holds files "
                                   "the installation did not make"));
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Other\\bin\\mine.txt")), "the user's");
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Other\\bin\\app.exe")));
}

TEST_F(OtherInstallation, AnUninstallEntryThatCannotBeWrittenBackIsNamed) {
    ASSERT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0) << wini.engineLog.text();
    ASSERT_EQ(wini.UnregisterApplication("Kavo Other"), 1);
    {
        const plat::ScopedFault storeFails(plat::Facility::registry, 1, EIO, "rename");
        EXPECT_EQ(wini.RevertUninstallation(&ui), 1);
        EXPECT_TRUE(storeFails.fired());
    }
    std::vector<std::string> expected = {
        "FAILED to write back the uninstall entry HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\"
        "CurrentVersion\\Uninstall\\Kavo Other of the earlier installation: Input/output error"};
    for (const std::string& change : notPutBack()) expected.push_back(change);
    EXPECT_EQ(errorsOf(wini), expected);
    // The files came back all the same.
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Other\\install.log")));
}

TEST_F(OtherInstallation, WhatCannotBeKeptForARevertLeavesTheProductInstalled) {
    const std::vector<std::string> temporary = temporaryFiles(root());
    // The writes after the copy the uninstall reads: the saved entry, then
    // the kept copy of the action log.
    const std::vector<std::pair<int, std::string>> rows = {
        {2, "its uninstall entry could not be saved"},
        {3, "its action log C:\\Kavo\\Other\\install.log could not be copied"},
    };
    for (const auto& [nth, reason] : rows) {
        SCOPED_TRACE(nth);
        try {
            plat::ScopedFault full(plat::Facility::files, nth, ENOSPC, "write");
            wini.UninstallApplication(&ui, "Kavo Other", 1);
            ADD_FAILURE() << "no refusal";
        } catch (const InstallerError& refusal) {
            EXPECT_EQ(refusal.GetText(), "ERROR: Failed to keep what \"Kavo Other\" needs to come back: " + reason +
                                             "; it was not uninstalled");
        }
        for (const auto& [path, bytes] : installedFiles()) EXPECT_EQ(readFile(onDriveC(path)), bytes) << path;
        EXPECT_EQ(wini.backupSets().getCount(), 0);
        EXPECT_EQ(temporaryFiles(root()), temporary);
    }
}

// What stands in place of the action log when the revert puts it back: the
// same bytes are the log already; other bytes may be this run's log, kept
// for what its own revert left, which stays, and so does the copy.
class OtherInstallationLogInPlace : public OtherInstallation, public ::testing::WithParamInterface<bool> {};

TEST_P(OtherInstallationLogInPlace, IsLeftAndNamedUnlessItIsTheLog) {
    const bool same = GetParam();
    const std::string logPath = onDriveC("C:\\Kavo\\Other\\install.log");
    const std::string log = readFile(logPath);
    ASSERT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0) << wini.engineLog.text();
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Other\\", nullptr), 0);
    writeFile(logPath, same ? log : "this run's log");
    EXPECT_EQ(wini.RevertUninstallation(&ui), same ? 0 : 1) << wini.engineLog.text();
    EXPECT_EQ(readFile(logPath), same ? log : "this run's log");
    const std::vector<std::string> errors = errorsOf(wini);
    if (same) {
        EXPECT_EQ(errors, notPutBack());
        return;
    }
    ASSERT_EQ(errors.size(), notPutBack().size() + 1);
    const std::string failure = errors[0];
    const std::string named =
        "FAILED to put back C:\\Kavo\\Other\\install.log of the earlier installation: File exists; it is kept at ";
    ASSERT_EQ(failure.rfind(named, 0), 0u) << failure;
    wini.Cleanup();
    EXPECT_EQ(readFile(onDriveC(failure.substr(named.size()))), log);
}

INSTANTIATE_TEST_SUITE_P(SameOrOther, OtherInstallationLogInPlace, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "TheSameBytes" : "OtherBytes");
                         });

TEST_F(OtherInstallation, ABackupOfShortcutsAloneCountsTheirProgress) {
    writeFile(onDriveC("C:\\Kavo\\links.log"),
              "C:\\Kavo\\Other\\uninstall.xml\r\nC:\\Kavo\\links.bak\r\nNUMVARS\t0\r\n"
              "SHORTCUT\tCREATE\tC:\\Kavo\\Other\\Other.lnk\r\n");
    EXPECT_TRUE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\links.files", "C:\\Kavo\\links.dirs", "C:\\Kavo\\links.log"));
    EXPECT_EQ(ui.callsTo("SetProgress"), std::vector<std::string>{"SetProgress 100"});
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\links.dirs")), "FILE\tC:\\Kavo\\Other\\Other.lnk\r\n");
}

// The files the uninstall would take are the files saved: a record with a
// run of TABs is read as the uninstall reads it, one of another kind or a
// relative path is not.
TEST_F(OtherInstallation, TheBackupSavesTheFilesTheUninstallReads) {
    writeFile(onDriveC("C:\\Kavo\\Other\\tabs.txt"), "tabs");
    writeFile(onDriveC("C:\\Kavo\\saved.log"),
              "C:\\Kavo\\Other\\uninstall.xml\r\nC:\\Kavo\\saved.bak\r\nNUMVARS\t0\r\n"
              "FILE\t\tCREATE\t\tC:\\Kavo\\Other\\tabs.txt\r\nFILE\tCREATE\tC:Kavo\\Other\\tabs.txt\r\n"
              "FUTUREKIND\tCREATE\tC:\\Kavo\\Other\\tabs.txt\r\n");
    EXPECT_TRUE(wini.BackupInstalledFiles(&ui, "C:\\Kavo\\saved.files", "C:\\Kavo\\saved.dirs", "C:\\Kavo\\saved.log"));
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\saved.dirs")), "FILE\tC:\\Kavo\\Other\\tabs.txt\r\n");
}

TEST_F(OtherInstallation, ALogWithoutVariablesFallsBackToTheDefaults) {
    writeLog("");
    EXPECT_EQ(wini.UninstallApplication(&ui, "Kavo Other", 1), 0) << wini.engineLog.text();
    EXPECT_TRUE(
        wini.engineLog.contains("ERROR: No variable number found in the provided log file!\r\n"
                                "Uninstall: Initializing default values"));
    // The wildcard found the log in the default folder.
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Other")));
}

TEST_F(OtherInstallation, ALogOthersMayChangeIsRefused) {
    fs::permissions(onDriveC("C:\\Kavo\\Other\\install.log"), fs::perms::group_write, fs::perm_options::add);
    try {
        wini.UninstallApplication(&ui, "Kavo Other", 1);
        ADD_FAILURE() << "no refusal";
    } catch (const InstallerError& refusal) {
        EXPECT_STREQ(
            refusal.GetText(),
            "ERROR: The action log C:\\Kavo\\Other\\install.log can be changed by other users; it is not used.");
    }
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Other\\bin\\app.exe")));
    EXPECT_EQ(wini.backupSets().getCount(), 0);
}

TEST_F(OtherInstallation, ANullNameOrAnUnknownProductUninstallsNothing) {
    EXPECT_EQ(wini.UninstallApplication(&ui, nullptr, 1), -1);
    EXPECT_THROW(wini.UninstallApplication(&ui, "Kavo Unknown", 1), InstallerError);
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Other\\bin\\app.exe")));
}

}  // namespace
}  // namespace uninstall_application_test
