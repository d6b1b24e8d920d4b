/*
 * Runs the Environment and IniFiles actions of an installation description and checks what they
 * leave behind. Each test wraps its elements in a small description, loads it into the engine and
 * then calls EnvironmentActions or IniFileActions, which work on what was loaded. The outcome is
 * read from several sides: the action log with the records for the uninstall, the detail lines
 * sent to the scripted UI, the error list, and the variables and files in a temporary platform
 * root. A failure that is not ignored ends its element, later elements still run, and the call
 * returns 1.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/environment_witness.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace environment_ini_actions_test {
namespace {

namespace fs = std::filesystem;

// The actions can use two values: [INSTALLDIR] gives C:\Kavo and [LONG] gives 600 letters, more
// than 511 bytes. The actions are pasted in unescaped, so they have to be well-formed XML
// themselves.
std::string describeActions(const std::string& actions) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value>"
           "<Value Name='LONG' DataType='value'>" +
           std::string(600, 'l') +
           "</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           actions + "</OrvikGroupInstallation>";
}

// The test framework makes a new fixture for each test, so records, errors and UI calls do not
// carry over. C:\Kavo has to exist before the actions run: it is the install folder, and some
// tests also name it as an ini file to get a failure, because it is a directory.
class EnvironmentIniActions : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
    }

    void load(const std::string& actions) {
        ASSERT_EQ(wini.Load(describeActions(actions)), 0) << wini.engineLog.text();
    }

    SystemVariable query(const std::string& name) { return queryVariable(name, work()); }
    std::string broadcasts() { return readFile(root() + "/broadcast.log"); }
    // Drive C: of the platform is the folder drives/c under the root, so this reaches a file
    // without the platform layer; the name takes forward slashes.
    std::string drive(const std::string& name) { return root() + "/drives/c/" + name; }

    TestWini wini;
    ScriptedUI ui;
    LogCapture actionLog;
};

// One broadcast leaves two lines, A before W. A second one would add another pair, so comparing
// the whole log also proves that there was only one.
const std::string kBothBroadcasts = "WM_SETTINGCHANGE A Environment\nWM_SETTINGCHANGE W Environment\n";

// Element names match in either case: append and REPLACE both act. The two backslashes after
// [INSTALLDIR] come out as one, in the variable and in the record. Remove has no effect here, and
// Condition='0' skips the change to GONE. PATH and KAVO_HOME are changed by different elements,
// yet there is a single broadcast.
TEST_F(EnvironmentIniActions, EachChangeIsRecordedAndOneBroadcastFollows) {
    ASSERT_EQ(seedVariable("PATH", expandableVariable("%SystemRoot%")), 0);
    load(
        "<Environment><append VarName='PATH' IsPath='0'>[INSTALLDIR]\\\\bin</append>"
        "<Remove VarName='PATH'>x</Remove><Replace VarName='GONE' Condition='0'>x</Replace></Environment>"
        "<Environment Condition='1'><REPLACE VarName='KAVO_HOME'>[INSTALLDIR]</REPLACE></Environment>");
    EXPECT_EQ(wini.EnvironmentActions(&actionLog, &ui), 0);
    // ADD names the item that went into an existing variable; CREATE, for a variable that was
    // absent, names only the variable.
    EXPECT_EQ(actionLog.text(),
              "ENV\tADD\tPATH\tC:\\Kavo\\bin\r\n"
              "ENV\tCREATE\tKAVO_HOME\r\n");
    // The variable keeps its type, and %SystemRoot% is stored unexpanded. A variable made here
    // gets REG_SZ.
    EXPECT_EQ(query("PATH"), (SystemVariable{true, "REG_EXPAND_SZ", "%SystemRoot%;C:\\Kavo\\bin"}));
    EXPECT_EQ(query("KAVO_HOME"), (SystemVariable{true, "REG_SZ", "C:\\Kavo"}));
    EXPECT_EQ(query("GONE"), SystemVariable{});
    EXPECT_EQ(broadcasts(), kBothBroadcasts);
    // The null line closes an element, so two elements with one change each give four lines.
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"Add to PATH\" 0", "AddDetailLine null 1",
                                        "AddDetailLine \"Create KAVO_HOME\" 0", "AddDetailLine null 1"}));
}

TEST_F(EnvironmentIniActions, AnElementWhoseConditionFailsDoesNothing) {
    load("<Environment Condition='0'><Replace VarName='FOO'>x</Replace></Environment>");
    EXPECT_EQ(wini.EnvironmentActions(&actionLog, &ui), 0);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_EQ(query("FOO"), SystemVariable{});
    EXPECT_FALSE(fs::exists(root() + "/broadcast.log"));
}

TEST_F(EnvironmentIniActions, AFailedChangeSkipsTheRestOfItsElementAndTheBroadcast) {
    load(
        "<Environment><Replace VarName='FIRST'>1</Replace><Replace VarName='SKIPPED'>2</Replace></Environment>"
        "<Environment><Replace VarName='LATER'>3</Replace></Environment>");
    {
        // Only the first rename fails, which hits FIRST; LATER is then stored as usual. The fault
        // ends with the block, before the variables are read back.
        plat::ScopedFault unwritable(plat::Facility::registry, 1, EACCES, "rename");
        EXPECT_EQ(wini.EnvironmentActions(&actionLog, &ui), 1);
        EXPECT_TRUE(unwritable.fired());
    }
    EXPECT_EQ(actionLog.text(), "ENV\tCREATE\tLATER\r\n");
    EXPECT_EQ(query("FIRST"), SystemVariable{});
    EXPECT_EQ(query("SKIPPED"), SystemVariable{});
    EXPECT_EQ(query("LATER"), (SystemVariable{true, "REG_SZ", "3"}));
    // LATER did change, but one failure in the run holds back the broadcast for all of it.
    EXPECT_FALSE(fs::exists(root() + "/broadcast.log"));
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_STREQ(wini.GetErrorList()->At(0), "FAILED to create FIRST: Permission denied");
}

// A value is taken whole, past the 511 bytes it was once cut to; one that
// would break its record is refused.
TEST_F(EnvironmentIniActions, ALongValueIsTakenWholeAndABrokenOneRefused) {
    load(
        "<Environment><Append VarName='PATH'>[LONG]</Append></Environment>"
        "<Environment><Append VarName='PATH'>C:\\Kavo\n  bin</Append></Environment>");
    EXPECT_EQ(wini.EnvironmentActions(&actionLog, &ui), 1);
    // Appending to an absent PATH gives two records, the item first and then the creation of the
    // variable. The refused value adds none, and PATH keeps its 600 letters.
    EXPECT_EQ(actionLog.text(), "VARITEM\tMADE\tPATH\t" + std::string(600, 'l') + "\r\nENV\tCREATE\tPATH\r\n");
    EXPECT_EQ(query("PATH"), (SystemVariable{true, "REG_SZ", std::string(600, 'l')}));
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{
                  "AddDetailLine \"Add to PATH\" 0", "AddDetailLine null 1",
                  "AddDetailLine \"FAILED to add to PATH: its name or value holds a tab or line break\" 0",
                  "AddDetailLine null 1"}));
}

// An ini file that names no place of its own is refused with its reason,
// also where errors are ignored; nothing is written where the program runs.
TEST_F(EnvironmentIniActions, AnIniFileThatNamesNoPlaceOfItsOwnIsRefused) {
    // A relative name would resolve against the working directory, so the program moves into the
    // empty work folder, where a stray settings.ini would show.
    fs::current_path(work());
    // The first two entries carry IgnoreErrors, so the element goes on after each refusal. The
    // third does not and ends it, so the fourth, whose path is absolute, is not reached.
    // C:settings.ini names a drive but no folder from its root, so it counts as relative.
    load(
        "<IniFiles><Add FileName='C:settings.ini' Section='S' Key='K' IgnoreErrors=''>v</Add>"
        "<Add FileName='\\\\server\\share\\s.ini' Section='S' Key='K' IgnoreErrors=''>v</Add>"
        "<Add FileName='settings.ini' Section='S' Key='K'>v</Add>"
        "<Add FileName='[INSTALLDIR]\\skipped.ini' Section='S' Key='K'>v</Add></IniFiles>");
    EXPECT_EQ(wini.IniFileActions(&actionLog, &ui), 1);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_TRUE(fs::is_empty(work()));
    EXPECT_FALSE(fs::exists(drive("Kavo/skipped.ini")));
    const ErrorList& errors = *wini.GetErrorList();
    ASSERT_EQ(errors.GetCount(), 3);
    EXPECT_STREQ(errors.At(0), "ERROR: The ini file \"C:settings.ini\" is not an absolute path");
    EXPECT_STREQ(errors.At(1),
                 "ERROR: The ini file \"\\\\server\\share\\s.ini\" is a network path, and this system has no "
                 "network shares");
    EXPECT_STREQ(errors.At(2), "ERROR: The ini file \"settings.ini\" is not an absolute path");
}

// An ignored failure changed nothing, so the uninstall has nothing to undo.
TEST_F(EnvironmentIniActions, IniEntriesAreRecordedAndIgnoredErrorsLoggedWithoutARecord) {
    writeFile(drive("a.ini"), "[Paths]\r\nBin=old\r\nOther=1\r\n");
    // Of the six entries only the first and the last change the file. Remove, the entry without a
    // Key and the one with Condition='0' are passed over without a detail line. C:\Kavo is a
    // directory, so that entry fails, but IgnoreErrors counts even when empty: the element goes on
    // and the call returns 0.
    load(
        "<IniFiles>"
        "<Add FileName='C:\\\\a.ini' Section='Paths' Key='Bin' IsPath='1'>[INSTALLDIR]\\bin</Add>"
        "<Remove FileName='C:\\a.ini' Section='Paths' Key='Bin'>x</Remove>"
        "<add FileName='C:\\a.ini' Section='Paths'>no key</add>"
        "<Add FileName='C:\\a.ini' Section='Paths' Key='Skipped' Condition='0'>x</Add>"
        "<Add FileName='C:\\Kavo' Section='S' Key='K' IgnoreErrors=''>v</Add>"
        "<Add FileName='C:\\a.ini' Section='Paths' Key='Lib' BeforeKey='Bin'>[INSTALLDIR]\\lib</Add>"
        "</IniFiles>");
    EXPECT_EQ(wini.IniFileActions(&actionLog, &ui), 0);
    // REPLACE holds the old value, which an undo needs to put back; CREATE holds the new one.
    EXPECT_EQ(actionLog.text(),
              "INI\tREPLACE\tC:\\a.ini\tPaths\tBin\told\r\n"
              "INI\tCREATE\tC:\\a.ini\tPaths\tLib\tC:\\Kavo\\lib\r\n");
    // Without a BeforeKey a key keeps its line.
    EXPECT_EQ(readFile(drive("a.ini")), "[Paths]\r\nLib=C:\\Kavo\\lib\r\nBin=C:\\Kavo\\bin\r\nOther=1\r\n");
    EXPECT_EQ(
        ui.callsTo("AddDetailLine"),
        (std::vector<std::string>{"AddDetailLine \"Replace [Paths]/Bin in C:\\a.ini\" 0",
                                  "AddDetailLine \"FAILED to create [S]/K in C:\\Kavo: Is a directory\" 0",
                                  "AddDetailLine \"Create [Paths]/Lib in C:\\a.ini\" 0", "AddDetailLine null 1"}));
}

// A path already listed leaves the variable or the section as it was: there
// is nothing for the uninstall to undo, and nothing to broadcast.
TEST_F(EnvironmentIniActions, AChangeThatWasNotNeededGetsNoRecord) {
    ASSERT_EQ(seedVariable("PATH", textVariable("A;C:\\Kavo")), 0);
    writeFile(drive("a.ini"), "[Paths]\r\nHome=C:\\Kavo\r\n");
    load(
        "<Environment><Append VarName='PATH' IsPath=''>[INSTALLDIR]</Append>"
        "<Insert VarName='PATH' IsPath=''>[INSTALLDIR]\\</Insert></Environment>"
        "<IniFiles><Add FileName='C:\\a.ini' Section='Paths' Key='Bin' IsPath=''>[INSTALLDIR]</Add></IniFiles>");
    EXPECT_EQ(wini.EnvironmentActions(&actionLog, &ui), 0);
    EXPECT_EQ(wini.IniFileActions(&actionLog, &ui), 0);
    EXPECT_EQ(actionLog.text(), "");
    EXPECT_EQ(query("PATH"), (SystemVariable{true, "REG_SZ", "A;C:\\Kavo"}));
    EXPECT_EQ(readFile(drive("a.ini")), "[Paths]\r\nHome=C:\\Kavo\r\n");
    EXPECT_FALSE(fs::exists(root() + "/broadcast.log"));
}

TEST_F(EnvironmentIniActions, AFailedIniEntrySkipsTheRestOfItsElement) {
    // C:\Kavo is a directory and C:\Missing does not exist, so the first two elements fail at
    // their first entry and do not reach Skipped. The third still runs and makes a.ini.
    load(
        "<IniFiles><Add FileName='C:\\Kavo' Section='S' Key='K'>v</Add>"
        "<Add FileName='C:\\a.ini' Section='S' Key='Skipped'>v</Add></IniFiles>"
        "<IniFiles><Add FileName='C:\\Missing\\a.ini' Section='S' Key='K'>v</Add>"
        "<Add FileName='C:\\a.ini' Section='S' Key='Skipped'>v</Add></IniFiles>"
        "<IniFiles><Add FileName='C:\\a.ini' Section='S' Key='Later'>v</Add></IniFiles>");
    EXPECT_EQ(wini.IniFileActions(&actionLog, &ui), 1);
    // The file the last entry made goes with its key.
    EXPECT_EQ(actionLog.text(), "NEWINI\tFILE\tC:\\a.ini\r\nINI\tCREATE\tC:\\a.ini\tS\tLater\tv\r\n");
    EXPECT_EQ(readFile(drive("a.ini")), "[S]\r\nLater=v\r\n");
    EXPECT_EQ(wini.GetErrorList()->GetCount(), 2);
}

// Every field is taken whole, past the 511 bytes it was once cut to: the
// ini file's name, section, key, BeforeKey and value.
TEST_F(EnvironmentIniActions, LongIniFieldsAreTakenWhole) {
    const std::string folders = std::string(250, 'f') + "\\" + std::string(250, 'g');
    ASSERT_TRUE(fs::create_directories(drive("Kavo/" + std::string(250, 'f') + "/" + std::string(250, 'g'))));
    const std::string linuxFile = drive("Kavo/" + std::string(250, 'f') + "/" + std::string(250, 'g') + "/a.ini");
    const std::string longText(600, 'l');
    // The section and the key named by BeforeKey are already there, so a shortened name would
    // match neither and the new line would not land between them.
    writeFile(linuxFile, "[" + longText + "]\r\nb" + longText + "=1\r\n");
    load("<IniFiles><Add FileName='[INSTALLDIR]\\" + folders +
         "\\a.ini' Section='[LONG]' Key='k[LONG]' BeforeKey='b[LONG]'>v[LONG]</Add></IniFiles>");
    EXPECT_EQ(wini.IniFileActions(&actionLog, &ui), 0);
    EXPECT_EQ(readFile(linuxFile),
              "[" + longText + "]\r\nk" + longText + "=v" + longText + "\r\nb" + longText + "=1\r\n");
    EXPECT_EQ(actionLog.text(), "INI\tCREATE\tC:\\Kavo\\" + folders + "\\a.ini\t" + longText + "\tk" + longText +
                                    "\tv" + longText + "\r\n");
}

}  // namespace
}  // namespace environment_ini_actions_test
