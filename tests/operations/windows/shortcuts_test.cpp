/*
 * Runs shortcut actions against a temporary drive C: and checks what they leave in the link files,
 * the action log, the detail lines of a scripted front end and the engine's error list. Many tests
 * build an installation description, load it into wini and call ShortcutActions; others call the
 * create and remove functions directly. The records matter as much as the files, since an
 * uninstall works from them: a new folder gives DIR, a new link SHORTCUT, and a user's file that
 * was replaced FILE OVER. The second fixture adds a backup file and restores it to show that the
 * user's bytes come back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "operations/undo/backup_file.h"
#include "operations/windows/shortcuts.h"
#include "platform/platform.h"
#include "platform/shell_links.h"
#include "platform/system_call.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace shortcuts_test {
namespace {

namespace fs = std::filesystem;

// A product whose shortcuts go below C:\Menu; uninstall is left out when
// the text is empty.
const std::string kShortcutsUninstallCommand = "<UninstallCmd>[INSTALLDIR]\\uninst.exe</UninstallCmd>";

// Puts shortcuts in as raw elements after the dialogs and uninstall as raw elements behind
// InstallLogFile. That second slot takes more than the command: a test can add an
// InstallBackupFile element to it or pass that element alone. Nothing is escaped, so both
// arguments must be well-formed markup. LONG is 500 characters, so a test reaches 2000 by naming
// it four times.
std::string describeShortcuts(const std::string& shortcuts, const std::string& uninstall = kShortcutsUninstallCommand) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Viewer</Fullname></ProductDesc>"
           "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]\\kavouninst.log</InstallLogFile>" +
           uninstall +
           "</Uninstall></Installation>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value>"
           "<Value Name='MENU' DataType='value'>C:\\Menu</Value>"
           "<Value Name='LONG' DataType='value'>" +
           std::string(500, 'l') +
           "</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           shortcuts + "</OrvikGroupInstallation>";
}

// Each test gets an engine, a front end and a log of its own, so the error count and the journal
// start empty and can be compared exactly.
class Shortcuts : public TempPlatformRoot {
protected:
    // A fatal assertion returns only from the function it stands in, so a failed load ends this
    // helper but not the test that called it. The engine log printed here is then the first thing
    // to read, before the failures that follow.
    void load(const std::string& shortcuts) {
        ASSERT_EQ(wini.Load(describeShortcuts(shortcuts)), 0) << wini.engineLog.text();
    }
    // The same file has two names in these tests: the engine is given C:\Menu\a.lnk, while the
    // checks open drive("Menu/a.lnk"), the host's path to it below the temporary root.
    std::string drive(const std::string& name) { return root() + "/drives/c/" + name; }

    // Reads the link back through the platform, so that tests compare its fields and not the bytes
    // of the file. A load that fails is reported with its path and the test goes on.
    plat::ShellLink loadLink(const std::string& path) {
        plat::ShellLink link;
        EXPECT_EQ(plat::current().shellLinks().loadLink(path.c_str(), link), 0) << path;
        return link;
    }

    TestWini wini;
    ScriptedUI ui;
    LogCapture actionLog;
};

// Three of the six entries make a shortcut. The element name is matched without regard to case, as
// "add" works, but the Type is not, as "file" is passed over. A Remove entry and one whose
// Condition is 0 are passed over too, and none of this counts as a failure, so the result is 0.
TEST_F(Shortcuts, EachShortcutAndEachNewFolderIsRecorded) {
    load(
        "<Shortcuts>"
        "<Add Type='File' Dest='[MENU]\\\\Kavo' Target='[INSTALLDIR]\\\\bin\\kavo.exe' Arguments='-v' "
        "StartPath='[INSTALLDIR]'>Kavo.lnk</Add>"
        "<add Type='URL' Dest='[MENU]\\Kavo\\' Target='https://kavo.example//docs' "
        "Description='Kavo online'>Kavo site.url</add>"
        "<Add Type='file' Dest='[MENU]' Target='x'>Ignored.lnk</Add>"
        "<Remove Type='File' Dest='[MENU]' Target='x'>Ignored too.lnk</Remove>"
        "<Add Type='File' Dest='[MENU]' Target='x' Condition='0'>Skipped.lnk</Add>"
        "<Add Type='Uninstall' Dest='[MENU]\\Kavo' Description='Remove Kavo'>Uninstall Kavo.lnk</Add>"
        "</Shortcuts>");
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui), 0);
    // Neither C:\Menu nor the folder in it existed, so DIR gives 2, the number of levels made, and
    // names the deepest. It comes before the links in that folder. The later entries add no second
    // DIR, although each writes its Dest differently: with a doubled backslash, with one at the
    // end, or with neither.
    EXPECT_EQ(actionLog.text(),
              "DIR\t2\tC:\\Menu\\Kavo\\\r\n"
              "SHORTCUT\tCREATE\tC:\\Menu\\Kavo\\Kavo.lnk\r\n"
              "SHORTCUT\tCREATE\tC:\\Menu\\Kavo\\Kavo site.url\r\n"
              "SHORTCUT\tCREATE\tC:\\Menu\\Kavo\\Uninstall Kavo.lnk\r\n");
    // Doubled backslashes in Dest and Target come out single, an entry without a Description gets
    // the default text, and StartPath becomes the working folder.
    plat::ShellLink file;
    file.target = "C:\\Kavo\\bin\\kavo.exe";
    file.description = "Orvik Group installer shortcut";
    file.arguments = "-v";
    file.workingFolder = "C:\\Kavo";
    EXPECT_EQ(loadLink(drive("Menu/Kavo/Kavo.lnk")), file);
    // The second // of the address must survive, unlike the doubled backslashes of a file target:
    // folding it would change the address.
    EXPECT_EQ(readFile(drive("Menu/Kavo/Kavo site.url")), "[InternetShortcut]\r\nURL=https://kavo.example//docs\r\n");
    // The entry gives no Target of its own. The target is taken from UninstallCmd, and the
    // arguments are put together from InstallLogFile and Fullname, each in quotes because a path
    // or a name may hold blanks. No working folder is set.
    plat::ShellLink uninstall;
    uninstall.target = "C:\\Kavo\\uninst.exe";
    uninstall.description = "Remove Kavo";
    uninstall.arguments = "-uninstall=\"C:\\Kavo\\kavouninst.log\" -uninstallApp=\"Kavo Viewer\"";
    EXPECT_EQ(loadLink(drive("Menu/Kavo/Uninstall Kavo.lnk")), uninstall);
    EXPECT_FALSE(fs::exists(drive("Menu/Ignored.lnk")));
    EXPECT_FALSE(fs::exists(drive("Menu/Skipped.lnk")));
    // The null line with a 1 comes once, after the last entry of a Shortcuts element. A
    // description with two elements gets it twice, even when both fail.
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"Create  shortcut C:\\Menu\\Kavo\\Kavo.lnk\" 0",
                                        "AddDetailLine \"Create  shortcut C:\\Menu\\Kavo\\Kavo site.url\" 0",
                                        "AddDetailLine \"Create  shortcut C:\\Menu\\Kavo\\Uninstall Kavo.lnk\" 0",
                                        "AddDetailLine null 1"}));
}

// The refused Symlink entry ends the first element, so the entry behind it is not tried, yet the
// second element still runs. A result of 1 therefore means that something failed, not that nothing
// was made.
TEST_F(Shortcuts, AFailedShortcutStopsItsElementOnly) {
    load(
        "<Shortcuts><Add Type='Symlink' Dest='[MENU]' Target='x'>Link</Add>"
        "<Add Type='File' Dest='[MENU]' Target='x'>Skipped.lnk</Add></Shortcuts>"
        "<Shortcuts><Add Type='File' Dest='[MENU]' Target='x'>Made.lnk</Add></Shortcuts>");
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui), 1);
    EXPECT_EQ(actionLog.text(), "DIR\t1\tC:\\Menu\\\r\nSHORTCUT\tCREATE\tC:\\Menu\\Made.lnk\r\n");
    EXPECT_FALSE(fs::exists(drive("Menu/Skipped.lnk")));
    EXPECT_FALSE(fs::exists(drive("Menu/Link")));
    EXPECT_TRUE(fs::exists(drive("Menu/Made.lnk")));
    // A refused kind adds this single entry. A folder that fails or is refused, as in the next
    // tests, adds two: the FAILED line and then an ERROR line for the same shortcut.
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_STREQ(wini.GetErrorList()->At(0),
                 "FAILED to create  shortcut C:\\Menu\\Link: shortcuts of its kind are not made");
}

// Two elements fail for different reasons. In the first, C:\Menu is a file, so nothing can be made
// below it and no DIR is recorded. In the second, C:\Other is made and recorded although its link
// is refused; it stays behind empty, and the record lets the uninstall find it.
TEST_F(Shortcuts, AFolderThatCannotBeMadeOrALinkPathTooLongToSaveFails) {
    ASSERT_TRUE(fs::create_directories(drive("")));
    writeFile(drive("Menu"), "a file where the folder belongs");
    // One unit past what a save takes, never saved under a cut name.
    const std::string name = std::string(kMaxShortcutPathUnits + 1 - 9 - 4, 'n') + ".lnk";
    load(
        "<Shortcuts><Add Type='File' Dest='[MENU]\\Kavo' Target='x'>Kavo.lnk</Add></Shortcuts>"
        "<Shortcuts><Add Type='File' Dest='C:\\Other' Target='x'>" +
        name + "</Add></Shortcuts>");
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui), 1);
    EXPECT_EQ(actionLog.text(), "DIR\t1\tC:\\Other\\\r\n");
    EXPECT_TRUE(fs::is_empty(drive("Other")));
    EXPECT_EQ(
        ui.callsTo("AddDetailLine"),
        (std::vector<std::string>{
            "AddDetailLine \"FAILED to create  shortcut C:\\Menu\\Kavo\\Kavo.lnk: its folder could not be created: "
            "Not a directory\" 0",
            "AddDetailLine null 1",
            "AddDetailLine \"FAILED to create  shortcut C:\\Other\\" + name +
                ": its path is longer than a shortcut file can hold\" 0",
            "AddDetailLine null 1"}));
    EXPECT_STREQ(wini.GetErrorList()->At(1),
                 "ERROR: The shortcut C:\\Menu\\Kavo\\Kavo.lnk was not made: its folder could not be created: Not a "
                 "directory");
}

// A folder that names no place of its own is refused with its reason, and
// nothing is made where the program runs.
TEST_F(Shortcuts, AFolderThatNamesNoPlaceOfItsOwnIsRefused) {
    // A relative Dest that was used after all would put its folder in the current one. Making
    // work() the current folder lets the is_empty check below find it. C:Menu is relative as well:
    // it names a drive but does not start at its root.
    std::filesystem::current_path(work());
    load(
        "<Shortcuts><Add Type='File' Dest='Menu' Target='x'>Kavo.lnk</Add></Shortcuts>"
        "<Shortcuts><Add Type='File' Dest='C:Menu' Target='x'>Kavo.lnk</Add></Shortcuts>"
        "<Shortcuts><Add Type='File' Dest='\\\\server\\share' Target='x'>Kavo.lnk</Add></Shortcuts>");
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui), 1);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_TRUE(fs::is_empty(work()));
    // Three elements with two entries each, so the ERROR lines stand at 1, 3 and 5.
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 6);
    EXPECT_STREQ(wini.GetErrorList()->At(1),
                 "ERROR: The shortcut Menu\\Kavo.lnk was not made: its folder is not an absolute path");
    EXPECT_STREQ(wini.GetErrorList()->At(3),
                 "ERROR: The shortcut C:Menu\\Kavo.lnk was not made: its folder is not an absolute path");
    EXPECT_STREQ(wini.GetErrorList()->At(5),
                 "ERROR: The shortcut \\\\server\\share\\Kavo.lnk was not made: its folder is a network path, and "
                 "this system has no network shares");
}

// A shortcut's texts are taken whole, past the 1559 bytes they were once
// cut to.
TEST_F(Shortcuts, LongTextsAreSavedWhole) {
    // Four times the 500 characters of LONG. With their prefixes the target and the working folder
    // are 2003 characters long and the arguments 2001.
    const std::string longText(2000, 'l');
    load(
        "<Shortcuts><Add Type='File' Dest='[MENU]' Target='C:\\[LONG][LONG][LONG][LONG]' "
        "Arguments='-[LONG][LONG][LONG][LONG]' StartPath='C:\\[LONG][LONG][LONG][LONG]'>Kavo.lnk</Add></Shortcuts>");
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui), 0);
    plat::ShellLink link;
    link.target = "C:\\" + longText;
    link.description = "Orvik Group installer shortcut";
    link.arguments = "-" + longText;
    link.workingFolder = "C:\\" + longText;
    EXPECT_EQ(loadLink(drive("Menu/Kavo.lnk")), link);
}

TEST_F(Shortcuts, TheLevelsMadeOnTheWayToAFolderThatFailedAreRecorded) {
    load("<Shortcuts><Add Type='File' Dest='C:\\Made\\Deep' Target='x'>Kavo.lnk</Add></Shortcuts>");
    {
        // The first mkdir makes C:\Made, the second, for Deep, gets EIO. The level that was made
        // must still be recorded, with a count of 1, or the uninstall would leave it behind. The
        // fired() check keeps the test from passing when the fault did not strike.
        plat::ScopedFault fault(plat::Facility::files, 2, EIO, "mkdir");
        EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui), 1);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(actionLog.text(), "DIR\t1\tC:\\Made\\\r\n");
    EXPECT_FALSE(fs::exists(drive("Made/Deep")));
}

TEST_F(Shortcuts, TheRemovalNeverPassesALinkOnTheWay) {
    // Someone put a link where the shortcut's folder was, to their own file
    // of the shortcut's name.
    fs::create_directories(drive("Theirs"));
    writeFile(drive("Theirs/Kavo.lnk"), "theirs");
    fs::create_directory_symlink(drive("Theirs"), drive("Menu"));
    // The recorded path now leads through the link to C:\Theirs\Kavo.lnk, so following it would
    // delete a file the install did not make. The removal returns 0 and lists one error instead.
    char payload[] = "CREATE\tC:\\Menu\\Kavo.lnk";
    EXPECT_EQ(RemoveShortcutRecord(payload, &ui, wini.GetErrorList()), 0);
    EXPECT_EQ(readFile(drive("Theirs/Kavo.lnk")), "theirs");
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 1);
}

TEST_F(Shortcuts, CreatingKeepsToTheKindsTheSystemMakes) {
    load("");
    ASSERT_TRUE(fs::create_directories(drive("Menu")));
    char record[4096] = "untouched";
    // A kind that is not made returns 0 and leaves the record buffer as it was, whether a front
    // end is given or, as for kind 7, none.
    EXPECT_EQ(wini.CreateShortcut(kSymlinkShortcut, "C:\\Menu\\a", "C:\\x", "d", "", "", record, sizeof record, &ui),
              0);
    EXPECT_EQ(wini.CreateShortcut(7, "C:\\Menu\\b", "C:\\x", "d", "", "", record, sizeof record, nullptr), 0);
    EXPECT_STREQ(record, "untouched");
    // CREATE, the tab and C:\Menu\c.lnk make 20 characters, plus the terminator, which 12 bytes
    // cannot hold. No link may be left in that case, since the uninstall would have no record of
    // it.
    EXPECT_EQ(wini.CreateShortcut(kFileShortcut, "C:\\Menu\\c.lnk", "C:\\x", "d", nullptr, nullptr, record, 12, &ui),
              0);
    EXPECT_FALSE(fs::exists(drive("Menu/c.lnk")));
    EXPECT_EQ(wini.CreateShortcut(kFileShortcut, "C:\\Menu\\c.lnk", "C:\\x", "d", nullptr, nullptr, record,
                                  sizeof record, &ui),
              1);
    EXPECT_STREQ(record, "CREATE\tC:\\Menu\\c.lnk");
    EXPECT_EQ(
        ui.callsTo("AddDetailLine"),
        (std::vector<std::string>{"AddDetailLine \"FAILED to create  shortcut C:\\Menu\\a: shortcuts of its kind "
                                  "are not made\" 0",
                                  "AddDetailLine \"FAILED to create  shortcut C:\\Menu\\c.lnk: its record would be "
                                  "too long for the action log\" 0",
                                  "AddDetailLine \"Create  shortcut C:\\Menu\\c.lnk\" 0"}));
    // Three of the four calls were given the front end, and the two refused ones among them count
    // here like the one that succeeded.
    EXPECT_EQ(ui.callsTo("KeepAliveQuiet").size(), 3u);
}

// The folder exists, so only the absent UninstallCmd stands in the way. The null target is no
// mistake for this kind, whose target comes from the description. Both ways of asking for the
// shortcut must return 0 and leave no file.
TEST_F(Shortcuts, WithoutAnUninstallCommandNoUninstallShortcutIsMade) {
    ASSERT_EQ(wini.Load(describeShortcuts("", "")), 0);
    ASSERT_TRUE(fs::create_directories(drive("Menu")));
    char record[4096] = {};
    EXPECT_EQ(wini.CreateShortcut(kUninstallShortcut, "C:\\Menu\\u.lnk", nullptr, "d", nullptr, nullptr, record,
                                  sizeof record, nullptr),
              0);
    EXPECT_EQ(MakeUninstallShortcut(wini, "C:\\Menu\\u.lnk", "d"), 0);
    EXPECT_FALSE(fs::exists(drive("Menu/u.lnk")));
}

// Gives the same target and arguments as an Uninstall entry in the description does, but without
// ShortcutActions to make the folder, so the test creates it first.
TEST_F(Shortcuts, MakeUninstallShortcutPointsAtTheUninstaller) {
    load("");
    ASSERT_TRUE(fs::create_directories(drive("Menu")));
    EXPECT_EQ(MakeUninstallShortcut(wini, "C:\\Menu\\u.lnk", "Remove it"), 1);
    const plat::ShellLink link = loadLink(drive("Menu/u.lnk"));
    EXPECT_EQ(link.target, "C:\\Kavo\\uninst.exe");
    EXPECT_EQ(link.description, "Remove it");
    EXPECT_EQ(link.arguments, "-uninstall=\"C:\\Kavo\\kavouninst.log\" -uninstallApp=\"Kavo Viewer\"");
    EXPECT_FALSE(link.workingFolder);
}

TEST_F(Shortcuts, ALinkPathIsNeverCut) {
    // The length is spread over two folders of 200 letters because common file systems allow a
    // single name no more than 255 bytes.
    const std::string folder = "Menu/" + std::string(200, 'a') + "/" + std::string(200, 'b');
    ASSERT_TRUE(fs::create_directories(drive(folder)));
    // 519 units in all; "😀" counts two.
    const std::string windowsFolder = "C:\\Menu\\" + std::string(200, 'a') + "\\" + std::string(200, 'b') + "\\";
    const std::string fits = windowsFolder + std::string(103, 'n') + "😀.lnk";
    const std::string tooLong = windowsFolder + std::string(104, 'n') + "😀.lnk";
    EXPECT_EQ(CreateFileShortcut(fits.c_str(), "C:\\x", "d", nullptr, nullptr), 1);
    EXPECT_EQ(CreateFileShortcut(tooLong.c_str(), "C:\\x", "d", nullptr, nullptr), 0);
    EXPECT_EQ(CreateInternetShortcut(tooLong.c_str(), "https://kavo.example"), 0);
    EXPECT_EQ(CreateUninstallShortcut(tooLong.c_str(), "\"C:\\u.exe\"", "d", ""), 0);
    // The one file is the link that fits. A second would mean that a refused path had been saved
    // under a shortened name.
    EXPECT_EQ(std::distance(fs::directory_iterator(drive(folder)), fs::directory_iterator()), 1);
}

TEST_F(Shortcuts, ANonAsciiNameIsSavedUnchangedForBothKinds) {
    ASSERT_TRUE(fs::create_directories(drive("Menü")));
    EXPECT_EQ(CreateFileShortcut("C:\\Menü\\Kävö 概要.lnk", "C:\\x", "d", "", ""), 1);
    EXPECT_EQ(CreateInternetShortcut("C:\\Menü\\Kävö 概要.url", "kavo.example"), 1);
    EXPECT_TRUE(fs::exists(drive("Menü/Kävö 概要.lnk")));
    EXPECT_EQ(readFile(drive("Menü/Kävö 概要.url")), "[InternetShortcut]\r\nURL=http://kavo.example\r\n");
}

TEST_F(Shortcuts, RemovingDeletesTheRecordedFileOnce) {
    load("");
    writeFile(work() + "/a.lnk", "link");
    // The field between the two tabs is empty and the path behind it is still found. Each call
    // below gets its own copy of the payload, because it takes a writable buffer.
    const std::string payload = "CREATE\t\t" + work() + "/a.lnk";
    std::string first = payload;
    EXPECT_EQ(wini.RemoveShortcut(first.data(), &ui), 1);
    EXPECT_FALSE(fs::exists(work() + "/a.lnk"));
    std::string second = payload;
    EXPECT_EQ(wini.RemoveShortcut(second.data(), &ui), 0);
    // An OVER record returns 1 but leaves the file alone and sends no detail line: a file that was
    // there before the install is not for the removal to delete.
    std::string other = "OVER\t" + work() + "/b.lnk";
    writeFile(work() + "/b.lnk", "link");
    EXPECT_EQ(wini.RemoveShortcut(other.data(), &ui), 1);
    EXPECT_TRUE(fs::exists(work() + "/b.lnk"));
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{
                  "AddDetailLine \"Remove  shortcut " + work() + "/a.lnk\" 0",
                  "AddDetailLine \"FAILED to remove  shortcut " + work() + "/a.lnk: No such file or directory\" 0"}));
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_EQ(RemoveShortcutFile((work() + "/b.lnk").c_str()), 1);
    EXPECT_EQ(RemoveShortcutFile((work() + "/b.lnk").c_str()), 0);
}

// Someone else's file where a shortcut goes is saved before the shortcut
// replaces it, with the checksum of the shortcut's bytes, so that the
// restore of the backup file, the first step of every uninstall, puts it
// back; no SHORTCUT record would have the uninstall delete it.
class ShortcutsOverFiles : public Shortcuts {
protected:
    // The base SetUp has to run first, since drive() builds on the root it prepares. The user's
    // files must be in place before an engine runs, as it is their presence that turns a plain
    // creation into a replacement.
    void SetUp() override {
        Shortcuts::SetUp();
        ASSERT_TRUE(fs::create_directories(drive("Menu")));
        writeFile(drive("Menu/Kavo.lnk"), userLink);
        writeFile(drive("Menu/Kavo.url"), userAddress);
        ASSERT_EQ(backup.openForWrite(backupPath().c_str()), 0);
    }

    // InstallBackupFile only names a backup in the description. The copies go into the BackupFile
    // object that a test passes to ShortcutActions, which lies in work(). Replacing a file takes
    // both, the name and the open object.
    void loadWithBackupFile(const std::string& shortcuts) {
        ASSERT_EQ(
            wini.Load(describeShortcuts(shortcuts, kShortcutsUninstallCommand +
                                                       "<InstallBackupFile>C:\\Kavo\\install.bak</InstallBackupFile>")),
            0)
            << wini.engineLog.text();
    }

    std::string backupPath() { return work() + "/install.bak"; }
    // What the run left in the private temporary folder.
    std::vector<std::string> temporaryFiles() {
        // A missing Temp folder counts as empty; without the check, directory_iterator would throw
        // on it.
        std::vector<std::string> names;
        if (!fs::exists(drive("Temp"))) return names;
        for (const auto& entry : fs::directory_iterator(drive("Temp"))) names.push_back(entry.path().string());
        return names;
    }

    // Closes the backup file and restores it as the uninstall does.
    RestoreReport restoreBackup() {
        // The backup has to be closed before it can be read back, so this comes after the last
        // ShortcutActions of a test. Both paths are asked for even where a test saved one file or
        // none: a path without a copy has no entry in the report and does not make the restore
        // fail.
        EXPECT_EQ(backup.close(), 0);
        BackupFile saved;
        RestoreReport report;
        EXPECT_EQ(saved.openForRead(backupPath().c_str()), 0);
        EXPECT_EQ(saved.restore({"C:\\Menu\\Kavo.lnk", "C:\\Menu\\Kavo.url"}, nullptr, nullptr, &report), 0);
        return report;
    }

    const std::string userLink = "the user's own link\r\n";
    const std::string userAddress = "[InternetShortcut]\r\nURL=https://user.example/\r\n";
    BackupFile backup;
};

// The order counts: when the entry for Kavo.lnk fails, the element stops and Kavo.url is not
// reached, so the failure tests need to look at the first file only.
const char* const kShortcutsOverFiles =
    "<Shortcuts><Add Type='File' Dest='[MENU]' Target='[INSTALLDIR]\\kavo.exe'>Kavo.lnk</Add>"
    "<Add Type='URL' Dest='[MENU]' Target='https://kavo.example'>Kavo.url</Add></Shortcuts>";

TEST_F(ShortcutsOverFiles, AreSavedAndRecordedAsOverwrittenFiles) {
    loadWithBackupFile(kShortcutsOverFiles);
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui, &backup), 0) << wini.engineLog.text();
    // There is no DIR record because SetUp had already made C:\Menu.
    EXPECT_EQ(actionLog.text(), "FILE\tOVER\tC:\\Menu\\Kavo.lnk\r\nFILE\tOVER\tC:\\Menu\\Kavo.url\r\n");
    EXPECT_EQ(loadLink(drive("Menu/Kavo.lnk")).target, "C:\\Kavo\\kavo.exe");
    EXPECT_EQ(readFile(drive("Menu/Kavo.url")), "[InternetShortcut]\r\nURL=https://kavo.example\r\n");
    EXPECT_EQ(
        ui.callsTo("AddDetailLine"),
        (std::vector<std::string>{"AddDetailLine \"Back up C:\\Menu\\Kavo.lnk\" 0",
                                  "AddDetailLine \"Create  shortcut C:\\Menu\\Kavo.lnk\" 0",
                                  "AddDetailLine \"Back up C:\\Menu\\Kavo.url\" 0",
                                  "AddDetailLine \"Create  shortcut C:\\Menu\\Kavo.url\" 0", "AddDetailLine null 1"}));
    EXPECT_TRUE(temporaryFiles().empty());

    const RestoreReport report = restoreBackup();
    ASSERT_EQ(report.entries.size(), 2u);
    EXPECT_EQ(report.entries[0].mark, RestoreMark::Restored);
    EXPECT_EQ(report.entries[1].mark, RestoreMark::Restored);
    EXPECT_EQ(readFile(drive("Menu/Kavo.lnk")), userLink);
    EXPECT_EQ(readFile(drive("Menu/Kavo.url")), userAddress);
}

TEST_F(ShortcutsOverFiles, StayWhenTheirBytesCouldNotLast) {
    const struct {
        const char* label;
        bool backupFileNamed;
        bool backupOpen;
    } cases[] = {{"no backup file named", false, true}, {"no backup file open", true, false}};
    // Each case has its own engine, front end and log, so the counts start from nothing. The
    // user's files and the backup are shared, and a case that changed them would spoil the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestWini engine;
        ScriptedUI journal;
        LogCapture records;
        const std::string backupFile = "<InstallBackupFile>C:\\Kavo\\install.bak</InstallBackupFile>";
        ASSERT_EQ(engine.Load(describeShortcuts(kShortcutsOverFiles, c.backupFileNamed ? backupFile : "")), 0);
        EXPECT_EQ(engine.ShortcutActions(&records, &journal, c.backupOpen ? &backup : nullptr), 1);
        EXPECT_EQ(records.text(), "");
        EXPECT_EQ(readFile(drive("Menu/Kavo.lnk")), userLink);
        ASSERT_EQ(engine.GetErrorList()->GetCount(), 2);
        EXPECT_STREQ(engine.GetErrorList()->At(0),
                     "FAILED to create  shortcut C:\\Menu\\Kavo.lnk: no backup file could keep it");
        EXPECT_STREQ(engine.GetErrorList()->At(1),
                     "ERROR: The shortcut C:\\Menu\\Kavo.lnk was not made in place of "
                     "the file there: no backup file could keep it");
    }
    // The backup was open during the first case, so an empty report shows that nothing was copied
    // into it before the refusal.
    EXPECT_TRUE(restoreBackup().entries.empty());
}

// A second shortcut there could only be saved as the first one's bytes.
TEST_F(ShortcutsOverFiles, ASecondShortcutWhereTheRunReplacedAFileIsRefused) {
    // The two Dest values differ by a backslash at the end but lead to the same path, so the
    // refusal has to compare finished paths and not the text of the entries.
    loadWithBackupFile(
        "<Shortcuts><Add Type='File' Dest='[MENU]' Target='C:\\a.exe'>Kavo.lnk</Add>"
        "<Add Type='File' Dest='C:\\Menu\\' Target='C:\\b.exe'>Kavo.lnk</Add></Shortcuts>");
    EXPECT_EQ(wini.ShortcutActions(&actionLog, &ui, &backup), 1);
    EXPECT_EQ(actionLog.text(), "FILE\tOVER\tC:\\Menu\\Kavo.lnk\r\n");
    EXPECT_EQ(loadLink(drive("Menu/Kavo.lnk")).target, "C:\\a.exe");
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 2);
    EXPECT_STREQ(wini.GetErrorList()->At(1),
                 "ERROR: The shortcut C:\\Menu\\Kavo.lnk was not made: another shortcut "
                 "of the run took the place of the file there");
    // The backup must still hold the user's bytes. A second copy, taken after the first
    // replacement, would have held the link to a.exe.
    restoreBackup();
    EXPECT_EQ(readFile(drive("Menu/Kavo.lnk")), userLink);
}

// The file stays the only copy of its bytes unless both its copy and its
// record are on the disk.
TEST_F(ShortcutsOverFiles, StayWhenTheirCopyOrTheirRecordIsLost) {
    const struct {
        const char* label;
        int nth;  // of the write calls of the files facility
        const char* error;
    } cases[] = {
        // After the staged shortcut's write: the copy's record, written whole,
        {"the copy", 2,
         "ERROR: The shortcut C:\\Menu\\Kavo.lnk was not made in place of the file there: it could "
         "not be backed up: [BackupFile::addFile] Error writing the record: No space left on device"},
        // then the action log's record.
        {"the record", 3,
         "ERROR: The shortcut C:\\Menu\\Kavo.lnk was not made in place of the file there: the "
         "action log could not record it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TestWini engine;
        ASSERT_EQ(engine.Load(describeShortcuts(kShortcutsOverFiles,
                                                "<InstallBackupFile>C:\\Kavo\\install.bak</InstallBackupFile>")),
                  0);
        PFileConsole records;
        ASSERT_EQ(records.open((work() + "/install.log").c_str(), 0), 0);
        BackupFile saved;
        ASSERT_EQ(saved.openForWrite((work() + "/saved.bak").c_str()), 0);
        {
            // The backup and the log were opened before the fault is set, so their own writes do
            // not count. Write 1 is the staged shortcut, write 2 the copy in the backup, write 3
            // the record in the action log.
            plat::ScopedFault fault(plat::Facility::files, c.nth, ENOSPC, "write");
            EXPECT_EQ(engine.ShortcutActions(&records, nullptr, &saved), 1);
            EXPECT_TRUE(fault.fired());
        }
        records.close();
        EXPECT_EQ(readFile(work() + "/install.log"), "");
        EXPECT_EQ(readFile(drive("Menu/Kavo.lnk")), userLink);
        // A copy the log does not record would fail the uninstall's restore.
        EXPECT_EQ(saved.close(), 0);
        // Both cases must end with the same size. In the second the copy was already written when
        // the log failed, so it has to be taken out of the backup again.
        EXPECT_EQ(readFile(work() + "/saved.bak").size(), BackupFile::kHeaderSize + 3u);
        ASSERT_GE(engine.GetErrorList()->GetCount(), 1);
        EXPECT_STREQ(engine.GetErrorList()->At(engine.GetErrorList()->GetCount() - 1), c.error);
        EXPECT_TRUE(temporaryFiles().empty());
    }
}

}  // namespace
}  // namespace shortcuts_test
