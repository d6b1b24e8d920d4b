#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iterator>
#include <string>

#include "engine/file_operations.h"
#include "operations/undo/backup_file.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace revert_test {
namespace {

namespace fs = std::filesystem;

const char* const kRevertedProduct = R"(<?xml version='1.0'?><OrvikGroupInstallation>
<ProductDesc><Fullname>Kavo Revert</Fullname></ProductDesc>
<Installation><Uninstall>
  <InstallLogFile>C:\Kavo\install.log</InstallLogFile>
  <InstallBackupFile>C:\Kavo\install.bak</InstallBackupFile>
</Uninstall></Installation>
<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\Kavo\App</Value></DefValues>
<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>
</OrvikGroupInstallation>)";

// The reverted product with its action log and backup file in folder.
std::string productWithLogIn(const std::string& folder) {
    std::string description = kRevertedProduct;
    for (const char* name : {"install.log", "install.bak"}) {
        const std::string path = std::string("C:\\Kavo\\") + name;
        description.replace(description.find(path), path.size(), folder + name);
    }
    return description;
}

// An engine whose run found an earlier installation, or kept its temporary
// log and backup because it could not put them in place.
class RevertingWini : public TestWini {
public:
    void foundEarlierInstallation() { earlier_.previousFound = 1; }
    void keepTemporaryFiles(const char* log, const char* backup) {
        tempLogPath_ = log;
        tempBackupPath_ = backup;
    }
    void attachLog(const char* path) { AttachUninstallLog(OpenFileUtf8(path, "rb")); }
    void savedFilesAt(const char* path) { savedFilesPath_ = path; }
    void ranItsInstall() { installWorkDone_ = true; }
};

class Revert : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\", nullptr), 0);
        ASSERT_EQ(wini.Load(kRevertedProduct), 0) << wini.engineLog.text();
    }

    // A backup file at path saving the files as they are now; with
    // installed, each record expects the file to hold that text afterwards.
    void writeBackup(const char* path, std::initializer_list<const char*> files,
                     const std::string* installed = nullptr) {
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite(path), 0);
        const uint32_t checksum = installed ? ContentChecksum(installed->data(), installed->size()) : 0;
        for (const char* file : files)
            ASSERT_FALSE(backup.addFile(file, kPathSize, checksum, installed != nullptr).isSet()) << file;
    }

    // The files an earlier installation had, saved into a backup set that
    // lists its directories and the files its log records, and removed.
    void saveEarlierInstallation(const char* name) {
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\Old\\deep\\er\\", nullptr), 0);
        writeFile(onDriveC("C:\\Kavo\\Old\\deep\\er\\data.txt"), "old data");
        writeFile(onDriveC("C:\\Kavo\\Old\\old.bak"), "set aside");
        const std::string files = std::string("C:\\Kavo\\") + name + ".files";
        const std::string dirs = std::string("C:\\Kavo\\") + name + ".dirs";
        writeBackup(files.c_str(), {"C:\\Kavo\\Old\\deep\\er\\data.txt"});
        writeFile(onDriveC(dirs), std::string("C:\\Kavo\\Old\\\r\nC:\\Kavo\\Old\\deep\\er\\\r\n") + kRecordedFileLine +
                                      "C:\\Kavo\\Old\\deep\\er\\data.txt\r\n");
        writeFile(onDriveC("C:\\Kavo\\aside.copy"), "set aside");
        fs::remove_all(onDriveC("C:\\Kavo\\Old"));
        wini.backupSets().append(PTriple<CharString, CharString, CharString>(name, files.c_str(), dirs.c_str()));
    }

    RevertingWini wini;
    ScriptedUI ui;
};

TEST_F(Revert, WithoutAnEarlierInstallationNothingIsUnpacked) {
    saveEarlierInstallation("Kavo Old");
    EXPECT_EQ(wini.RevertUninstallation(&ui), 0);
    EXPECT_EQ(wini.engineLog.text().substr(wini.engineLog.text().find("Reverting")), "Reverting uninstallation\r\n");
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Old")));
}

TEST_F(Revert, TheBackupSetsAreUnpackedDirectoriesFirst) {
    wini.foundEarlierInstallation();
    saveEarlierInstallation("Kavo Old");
    wini.setAsideFiles().append(PPair<CharString, CharString>("C:\\Kavo\\Old\\old.bak", "C:\\Kavo\\aside.copy"));
    EXPECT_EQ(wini.RevertUninstallation(&ui), 0) << wini.engineLog.text();
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Old\\deep\\er\\data.txt")), "old data");
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Old\\old.bak")), "set aside");
    EXPECT_TRUE(
        wini.engineLog.contains("Reverting uninstallation\r\n"
                                "Unpacking backup of previous installation and legacy applications\r\n"
                                "Unpacking backup for application: \"Kavo Old\"\r\n"));
    EXPECT_EQ(ui.callsTo("AddDetailLine")[0], "AddDetailLine \"Restore C:\\Kavo\\Old\\deep\\er\\data.txt\" 1");
    // Unpacking deletes nothing, and can be done again.
    EXPECT_EQ(wini.RevertUninstallation(&ui), 0);
}

TEST_F(Revert, AFailingSetDoesNotStopTheOthers) {
    wini.foundEarlierInstallation();
    wini.backupSets().append(
        PTriple<CharString, CharString, CharString>("Kavo Gone", "C:\\Kavo\\gone.files", "C:\\Kavo\\gone.dirs"));
    writeFile(onDriveC("C:\\Kavo\\cut.dirs"), "C:\\Kavo\\Cut\\\r\n");
    writeFile(onDriveC("C:\\Kavo\\cut.files"), "Orvik Software installer backup file.\n");
    wini.backupSets().append(
        PTriple<CharString, CharString, CharString>("Kavo Cut", "C:\\Kavo\\cut.files", "C:\\Kavo\\cut.dirs"));
    wini.backupSets().append(PTriple<CharString, CharString, CharString>("", "C:\\Kavo\\x", "C:\\Kavo\\y"));
    saveEarlierInstallation("Kavo Old");
    wini.setAsideFiles().append(PPair<CharString, CharString>("C:\\Kavo\\Old\\old.bak", "C:\\Kavo\\aside.copy"));
    EXPECT_EQ(wini.RevertUninstallation(&ui), 1);
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Could not open backup dirs file (C:\\Kavo\\gone.dirs)!"));
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Unpacking backup file (C:\\Kavo\\cut.files)!"));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Cut")));
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Old\\deep\\er\\data.txt")), "old data");
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Old\\old.bak")), "set aside");
}

TEST_F(Revert, AFolderThatCannotBeMadeIsNamedWithTheSystemsReason) {
    wini.foundEarlierInstallation();
    saveEarlierInstallation("Kavo Old");
    {
        const plat::ScopedFault full(plat::Facility::files, 1, ENOSPC, "mkdirat");
        EXPECT_EQ(wini.RevertUninstallation(&ui), 1);
        EXPECT_TRUE(full.fired());
    }
    const ErrorList& errors = *wini.GetErrorList();
    ASSERT_GE(errors.GetCount(), 1);
    EXPECT_EQ(errors.At(0), std::string("FAILED to restore the folder C:\\Kavo\\Old\\: No space left on device"));
}

// This run's installation: C:\Kavo\App made, one new file and one that
// replaced an earlier file, saved in the backup.
class RevertInstallation : public Revert {
protected:
    void SetUp() override {
        Revert::SetUp();
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\Shared\\", nullptr), 0);
        writeFile(onDriveC("C:\\Kavo\\Shared\\common.txt"), "earlier");
        ASSERT_EQ(CreateDirectories("C:\\Kavo\\App\\", nullptr), 0);
        writeFile(onDriveC("C:\\Kavo\\App\\app.txt"), "new");
        writeFile(onDriveC("C:\\Kavo\\run.log"),
                  "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\n"
                  "NUMVARS\t0\r\nDIR\t1\tC:\\Kavo\\App\\\r\n"
                  "FILE\tCREATE\tC:\\Kavo\\App\\app.txt\r\n"
                  "FILE\tOVER\tC:\\Kavo\\Shared\\common.txt\r\n");
        const std::string installed = "installed";
        writeBackup("C:\\Kavo\\run.bak", {"C:\\Kavo\\Shared\\common.txt"}, &installed);
        writeFile(onDriveC("C:\\Kavo\\Shared\\common.txt"), installed);
    }

    void expectReverted() {
        EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Shared\\common.txt")), "earlier");
        EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\App\\app.txt")));
    }
};

TEST_F(RevertInstallation, TheRunIsUndoneFromItsLog) {
    fs::rename(onDriveC("C:\\Kavo\\run.log"), onDriveC("C:\\Kavo\\install.log"));
    fs::rename(onDriveC("C:\\Kavo\\run.bak"), onDriveC("C:\\Kavo\\install.bak"));
    wini.placedItsLog();
    EXPECT_EQ(wini.RevertInstallation(&ui), 0) << wini.engineLog.text();
    expectReverted();
    EXPECT_TRUE(wini.engineLog.contains("Reverting installation!\r\nUninstalling current installation (Revert)\r\n"));
    // A revert says so, not that an uninstall succeeded.
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"The installation was reverted.\"");
    // The log and the backup file were the run's own, and go with it.
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\install.log")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\install.bak")));
    EXPECT_TRUE(fs::is_empty(onDriveC("C:\\Temp")));
    EXPECT_EQ(wini.IsUninstallMode(), 0);
}

// A log and backup file put on another file system than the temporary
// folder come back to the temporary names the lock's file gives them by a
// copy renamed into place, so that a run ended part way leaves each whole at
// one of its names; one whose copy fails stays where it was placed.
TEST_F(RevertInstallation, ALogOnAnotherFileSystemComesBackToItsTemporaryName) {
    struct RemovedAtEnd {
        std::string path = "/dev/shm/kavo-volume-XXXXXX";
        ~RemovedAtEnd() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } other;
    if (::mkdtemp(other.path.data()) == nullptr) GTEST_SKIP() << "no second file system";
    struct stat here {};
    struct stat there {};
    if (::stat(other.path.c_str(), &there) != 0 || ::stat(root().c_str(), &here) != 0 || here.st_dev == there.st_dev)
        GTEST_SKIP() << "the root and " << other.path << " lie on one file system";
    fs::create_directory_symlink(other.path, root() + "/drives/d");
    RevertingWini engine;
    ASSERT_EQ(engine.Load(productWithLogIn("D:\\Kavo\\")), 0);
    // Malformed, the last line keeps the revert from going whole: what it
    // set aside stays, to be seen.
    const std::string log = readFile(onDriveC("C:\\Kavo\\run.log")) + "a malformed line";
    const std::string placed = other.path + "/Kavo/";
    fs::create_directory(placed);
    writeFile(placed + "install.log", log);
    fs::copy_file(onDriveC("C:\\Kavo\\run.bak"), placed + "install.bak");
    engine.placedItsLog();
    {
        // The backup file's copy, the first file written.
        const plat::ScopedFault copyFails(plat::Facility::files, 1, EIO, "write");
        EXPECT_EQ(engine.RevertInstallation(&ui), 1);
        EXPECT_TRUE(copyFails.fired());
    }
    EXPECT_TRUE(IsBackupFile((placed + "install.bak").c_str()));
    EXPECT_FALSE(fs::exists(onDriveC(engine.lockedBackupName())));
    EXPECT_FALSE(fs::exists(placed + "install.log"));
    EXPECT_EQ(engine.KeptActionLog(), engine.lockedLogName());
    EXPECT_EQ(readFile(onDriveC(engine.lockedLogName())), log);
    EXPECT_EQ(std::distance(fs::directory_iterator(onDriveC("C:\\Temp")), fs::directory_iterator()), 1);
}

// A placed log that cannot be set aside is read where it lies; the log that
// comes to its path afterwards, an earlier installation's put back, is no
// log of the run: the run's end leaves it as it is.
TEST_F(RevertInstallation, ALogReadWhereItLiesIsNoLogOfTheRunAfterTheRevert) {
    fs::rename(onDriveC("C:\\Kavo\\run.log"), onDriveC("C:\\Kavo\\install.log"));
    fs::rename(onDriveC("C:\\Kavo\\run.bak"), onDriveC("C:\\Kavo\\install.bak"));
    wini.ranItsInstall();
    wini.placedItsLog();
    {
        // The backup file is set aside first, then the log.
        const plat::ScopedFault logStays(plat::Facility::files, 2, EIO, "rename");
        EXPECT_EQ(wini.RevertInstallation(&ui), 0) << wini.engineLog.text();
        EXPECT_TRUE(logStays.fired());
    }
    expectReverted();
    const std::string earlier =
        "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\nDIR\t1\tC:\\Kavo\\App\\\r\n";
    writeFile(onDriveC("C:\\Kavo\\install.log"), earlier);
    EXPECT_EQ(wini.PostInstall(&ui), 0);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\install.log")), earlier);
}

// A full disk, the likeliest end of a failed run, leaves the revert no
// room: it writes nothing before it has freed what the run took.
TEST_F(RevertInstallation, ARunThatFilledTheDiskIsUndoneWithoutRoomForACopyOfItsLog) {
    writeFile(onDriveC("C:\\Kavo\\install.log"),
              "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n"
              "DIR\t1\tC:\\Kavo\\App\\\r\nFILE\tCREATE\tC:\\Kavo\\App\\app.txt\r\n");
    writeBackup("C:\\Kavo\\install.bak", {});
    wini.placedItsLog();
    {
        const plat::ScopedFault full(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_EQ(wini.RevertInstallation(&ui), 0) << wini.engineLog.text();
    }
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\App")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\install.log")));
    EXPECT_TRUE(fs::is_empty(onDriveC("C:\\Temp")));
}

TEST_F(RevertInstallation, ALogThatWasNotPutInPlaceIsUndoneFromItsKeptTemporaryFile) {
    wini.keepTemporaryFiles("C:\\Kavo\\run.log", "C:\\Kavo\\run.bak");
    EXPECT_EQ(wini.RevertInstallation(&ui), 0) << wini.engineLog.text();
    expectReverted();
}

// A log that cannot be read undoes nothing, and is named with the system's
// reason.
TEST_F(RevertInstallation, ALogThatCannotBeReadIsNamedWithTheSystemsReason) {
    const struct {
        const char* call;
        int error;
        const char* reason;
    } cases[] = {
        {"open", EACCES, "Permission denied"},
        {"read", EIO, "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        RevertingWini engine;
        ASSERT_EQ(engine.Load(kRevertedProduct), 0);
        engine.keepTemporaryFiles("C:\\Kavo\\run.log", "C:\\Kavo\\run.bak");
        {
            const plat::ScopedFault fault(plat::Facility::files, 1, c.error, c.call);
            EXPECT_EQ(engine.RevertInstallation(&ui), 1);
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_TRUE(engine.engineLog.contains(
            "ERROR: Unable to read the installation log file (C:\\Kavo\\run.log: " + std::string(c.reason) + ")!"))
            << engine.engineLog.text();
        EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\App\\app.txt")), "new");
    }
}

TEST_F(RevertInstallation, WithoutALogOnlyTheUnpackingRuns) {
    // The run failed before it wrote its log, so it changed nothing; the log
    // at the final path is another installation's.
    fs::rename(onDriveC("C:\\Kavo\\run.log"), onDriveC("C:\\Kavo\\install.log"));
    EXPECT_EQ(wini.RevertInstallation(&ui), 0);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\App\\app.txt")), "new");
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\install.log")));
    EXPECT_TRUE(wini.engineLog.contains("Reverting installation!\r\nReverting uninstallation\r\n"));

    // The log the run put in place is gone.
    fs::remove(onDriveC("C:\\Kavo\\install.log"));
    wini.placedItsLog();
    EXPECT_EQ(wini.RevertInstallation(&ui), 1);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\App\\app.txt")), "new");
    EXPECT_TRUE(wini.engineLog.contains("ERROR: The installation log file is missing (C:\\Kavo\\install.log)!"));
}

TEST_F(RevertInstallation, AnUninstallingEngineSkipsItsUninstallPart) {
    fs::rename(onDriveC("C:\\Kavo\\run.log"), onDriveC("C:\\Kavo\\install.log"));
    wini.attachLog("C:\\Kavo\\install.log");
    wini.foundEarlierInstallation();
    saveEarlierInstallation("Kavo Old");
    EXPECT_EQ(wini.RevertInstallation(&ui), 1);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\App\\app.txt")), "new");
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Old\\deep\\er\\data.txt")), "old data");
}

// The run made C:\\Kavo\\App, where its log and backup file lie, and a file
// in it; its description names no files to delete by pattern.
TEST_F(RevertInstallation, TheRunsLogAndBackupFileGoAndSoDoesTheFolderTheyLieIn) {
    RevertingWini engine;
    ASSERT_EQ(engine.Load(productWithLogIn("C:\\Kavo\\App\\")), 0);
    writeFile(onDriveC("C:\\Kavo\\App\\install.log"),
              "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\App\\install.bak\r\n"
              "NUMVARS\t0\r\nDIR\t1\tC:\\Kavo\\App\\\r\n"
              "FILE\tCREATE\tC:\\Kavo\\App\\app.txt\r\n");
    writeBackup("C:\\Kavo\\App\\install.bak", {});
    engine.placedItsLog();
    EXPECT_EQ(engine.RevertInstallation(&ui), 0) << engine.engineLog.text();
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\App")));
    EXPECT_TRUE(fs::is_empty(onDriveC("C:\\Temp")));
}

// A user's file the run wrote over without BackupExisting, recorded created
// with its time: its saved bytes come back, and it is not deleted. Without
// them, it stays and is named, and the revert is told as not whole.
TEST_F(RevertInstallation, AFileWrittenOverWithoutABackupGetsItsSavedBytesBackOrStays) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "saved files readable" : "saved files gone");
        RevertingWini engine;
        std::string description = kRevertedProduct;
        description.insert(description.find("<DefValues>"),
                           "<InstallerControlVariables><UninstallError>UNINSTALL_ERROR</UninstallError>"
                           "</InstallerControlVariables>");
        description.insert(description.find("</DefValues>"),
                           "<Value Name='UNINSTALL_ERROR' DataType='value'>0</Value>");
        ASSERT_EQ(engine.Load(description), 0);
        writeFile(onDriveC("C:\\Kavo\\user.txt"), "the user's");
        const std::string installed = "the product's";
        writeBackup("C:\\Kavo\\saved.tmp", {"C:\\Kavo\\user.txt"}, &installed);
        writeFile(onDriveC("C:\\Kavo\\user.txt"), installed);
        if (!readable) fs::remove(onDriveC("C:\\Kavo\\saved.tmp"));
        writeFile(onDriveC("C:\\Kavo\\run.log"),
                  "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\run.bak\r\nNUMVARS\t0\r\n"
                  "FILE\tCREATE\tC:\\Kavo\\user.txt\r\n"
                  "MTIME\tC:\\Kavo\\user.txt\t1500000000.000000250\r\n");
        writeBackup("C:\\Kavo\\none.bak", {});
        engine.keepTemporaryFiles("C:\\Kavo\\run.log", "C:\\Kavo\\none.bak");
        engine.savedFilesAt("C:\\Kavo\\saved.tmp");
        EXPECT_EQ(engine.RevertInstallation(&ui), readable ? 0 : 1) << engine.engineLog.text();
        EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\user.txt")), readable ? "the user's" : installed);
        char variable[8] = {};
        engine.GetVariable("UNINSTALL_ERROR", variable, sizeof variable);
        EXPECT_STREQ(variable, readable ? "0" : "1");
        if (!readable) {
            EXPECT_TRUE(
                engine.engineLog.contains("FAILED to restore C:\\Kavo\\user.txt: its saved bytes could not be read"));
            EXPECT_EQ(ui.callsTo("SetStatusText").back(),
                      "SetStatusText \"The installation was not reverted whole; what was left is listed.\"");
        }
    }
}

// Lines that a failed write or a damaged disk leaves: two records run
// together, a registry record with a field too many, a record cut short.
TEST_F(RevertInstallation, AMalformedLineIsNamedAndNotActedOn) {
    writeFile(onDriveC("C:\\Kavo\\App\\other.txt"), "someone's");
    writeFile(onDriveC("C:\\Kavo\\App\\cut.txt"), "someone's");
    const std::string merged = "FILE\tCREATE\tC:\\Kavo\\App\\app.txtFILE\tCREATE\tC:\\Kavo\\App\\other.txt";
    const std::string extra = "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\tKavoTREGVAL\tHKEY_LOCAL_MACHINE\tSoftware";
    const std::string cut = "FILE\tCREATE\tC:\\Kavo\\App\\cut.txt";
    const std::string log = "C:\\Kavo\\App\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n" + merged +
                            "\r\nFILE\tOVER\tC:\\Kavo\\Shared\\common.txt\r\n" + extra + "\r\n" + cut;
    writeFile(onDriveC("C:\\Kavo\\install.log"), log);
    fs::rename(onDriveC("C:\\Kavo\\run.bak"), onDriveC("C:\\Kavo\\install.bak"));
    wini.placedItsLog();
    EXPECT_EQ(wini.RevertInstallation(&ui), 1);

    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\Shared\\common.txt")), "earlier");
    for (const char* left : {"app.txt", "other.txt", "cut.txt"})
        EXPECT_TRUE(fs::exists(onDriveC(std::string("C:\\Kavo\\App\\") + left))) << left;
    const ErrorList& errors = *wini.GetErrorList();
    ASSERT_GE(errors.GetCount(), 3);
    EXPECT_EQ(errors.At(0), "FAILED to undo the malformed action log line 4: " + merged);
    EXPECT_EQ(errors.At(1), "FAILED to undo the malformed action log line 6: " + extra);
    EXPECT_EQ(errors.At(2), "FAILED to undo the malformed action log line 7: " + cut);
    EXPECT_TRUE(wini.engineLog.contains("ERROR: FAILED to undo the malformed action log line 7: " + cut));

    // A revert that could not finish keeps what records its changes and the
    // files it saved, named, out of the way of the machine: at the temporary
    // names the lock's file gives them, where the next run looks.
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\install.log")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\install.bak")));
    ASSERT_FALSE(wini.KeptActionLog().empty());
    EXPECT_EQ(wini.KeptActionLog(), wini.lockedLogName());
    EXPECT_EQ(wini.KeptBackupFile(), wini.lockedBackupName());
    EXPECT_EQ(readFile(onDriveC(wini.KeptActionLog())), log);
    EXPECT_TRUE(IsBackupFile(onDriveC(wini.KeptBackupFile()).c_str()));
    EXPECT_TRUE(wini.engineLog.contains("ERROR: The installation was not reverted whole; its action log is kept at \"" +
                                        wini.KeptActionLog() + "\""));
}

}  // namespace
}  // namespace revert_test
