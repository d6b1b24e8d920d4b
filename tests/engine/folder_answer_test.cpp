/*
 * Checks how the installer judges the folder a user answers with, and the folders that a run's
 * variables name. A test parses a small XML description into a FakeInstaller, reads the file sets
 * and sets or reads the variables, in that order, and then asks for a problem: an empty text means
 * the folder is taken, anything else is the exact reason shown. The limits come from arithmetic on
 * path lengths, so folders of an exact length are built to sit on the limit and one character past
 * it. The log is captured to show that judging looks up no variable it does not need.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/file_operations.h"
#include "tests/support/fake_installer.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace folder_answer_test {
namespace {

namespace fs = std::filesystem;

// The product's files below INSTALLDIR: its longest path is the folder's
// and this.
constexpr char kLongestFile[] = "\\docs\\a-rather-long-manual-name.pdf";

// Only INSTALLDIR has an uninstall wildcard and the long file name; DATADIR has one short file and
// no wildcard. The same folder can therefore be refused for one and taken for the other.
constexpr char kDescription[] = R"(<OrvikGroupInstallation>
  <Installation><Uninstall>
    <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
    <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
    <UninstallXmlFile>[INSTALLDIR]\uninstall.xml</UninstallXmlFile>
    <UninstallCmd>[INSTALLDIR]\installer.exe</UninstallCmd>
  </Uninstall></Installation>
  <FileSet Name="Program">
    <FN Dest="[INSTALLDIR]">readme.txt</FN>
    <FN Dest="[INSTALLDIR]\docs">a-rather-long-manual-name.pdf</FN>
    <FN Dest="[DATADIR]">data.bin</FN>
  </FileSet>
  <UninstallWildcards>
    <Files Dest="[INSTALLDIR]">install.*</Files>
  </UninstallWildcards>
</OrvikGroupInstallation>)";

// A folder on drive C of exactly length characters, in names of 200.
std::string FolderOfLength(size_t length) {
    // For 1555 characters the loop stops at 1402, and a separator and 152 letters make up the
    // rest. Names stay below 255 bytes, so the limit on a single name does not get in the way of
    // the limit on the path. The length has to be at least 3, for "C:\", or the subtraction would
    // wrap around.
    std::string folder = "C:";
    while (folder.size() + 200 < length) folder += "\\" + std::string(199, 'l');
    return folder + "\\" + std::string(length - folder.size() - 1, 'l');
}

// The expected texts are built in full, as the reason is compared as a whole and quotes the answer
// as it was given.
std::string NotOnADrive(const std::string& folder) {
    return "\"" + folder + "\" is not an absolute path on a drive, such as C:\\Program Files.";
}

// Takes the finished spelling, since a byte is reported as "0x9B" but a whole encoded character as
// "U+009B".
std::string Control(const char* byte) {
    return std::string("A folder cannot hold a tab, a line break or another control character (the answer holds ") +
           byte + ").";
}

std::string Reserved(char c) {
    return std::string("A folder cannot hold the character '") + c +
           "': none of * ? | < > \" may appear in it, nor ':' after the drive.";
}

class FolderAnswer : public TempPlatformRoot {};

// The one check that the console, the window and unattended runs ask: a
// table of answers, each taken (no reason) or refused with its reason.
TEST_F(FolderAnswer, IsTakenOnlyWhereTheInstallAndTheUninstallCanWork) {
    const std::string c = root() + "/drives/c";
    fs::create_directories(c + "/Program Files/Kavo");
    fs::create_directories(c + "/Target");
    writeFile(c + "/notes.txt", "a file");
    // One link leads to a real folder and the other to nothing. Both must be refused for being
    // links, before their targets matter.
    fs::create_directory_symlink(c + "/Target", c + "/Link");
    fs::create_directory_symlink(c + "/Gone", c + "/Dangling");
    // Neither a folder nor a regular file; the expected reason calls it a file all the same.
    ASSERT_EQ(::mkfifo((c + "/pipe").c_str(), 0600), 0);

    LogCapture log;
    FakeInstaller engine;
    engine.SetLog(&log);
    ASSERT_EQ(engine.description().parse(kDescription), 0);
    engine.ReadFileSets();
    // DATADIR is deliberately left without a value, which the check of the log at the end relies
    // on.
    engine.DefineVariable("INSTALLDIR", "C:\\Program Files\\Kavo");

    const size_t limit = kMaxPathChars;
    // The longest file adds 35 characters, so a folder of 1524 reaches exactly 1559 and one of
    // 1525 makes 1560.
    const std::string fits = FolderOfLength(limit - std::strlen(kLongestFile));
    const std::string overByOne = FolderOfLength(limit - std::strlen(kLongestFile) + 1);
    // Short enough to be a path itself, but not with a file in it: 1555 + 35 = 1590 for
    // INSTALLDIR, and 1555 + 9 = 1564 for DATADIR, whose file is data.bin.
    const std::string nearTheLimit = FolderOfLength(1555);
    const std::string longName = "C:\\Program Files\\" + std::string(256, 'n');
    // Some byte rows need care. The C1 character U+009B is C2 9B in UTF-8, while a 9B alone, or an
    // 85 after a cut-off character, is reported as a byte. The dash E2 80 94 has bytes in the same
    // range but is a whole character and is taken, as is C2 A0, just past the C1 range. The
    // literals before "2J" are split because the hex escape would otherwise take in the 2.
    const struct {
        const char* what;
        // A std::string, as one row holds a NUL. Its length of 32 is given: 21 characters up to
        // "Kavo", the NUL, and 10 for "\Elsewhere". A C string would end at Kavo and look
        // acceptable.
        std::string folder;
        // The variable matters as much as the folder: it decides which files and wildcards are
        // counted below the answer.
        const char* variable;
        std::string reason;  // empty: taken
    } cases[] = {
        {"a folder that is there", "C:\\Program Files\\Kavo", "INSTALLDIR", ""},
        {"levels still to make", "C:\\Program Files\\New\\Deeper", "INSTALLDIR", ""},
        {"lower-case drive and '/'", "c:/Target/Kavo", "INSTALLDIR", ""},
        {"a name of 255 bytes", "C:\\Program Files\\" + std::string(255, 'n'), "INSTALLDIR", ""},
        {"the longest file just fits", fits, "INSTALLDIR", ""},
        {"below a drive's root where no wildcard is deleted", "C:\\Data", "DATADIR", ""},
        {"the longest file one over", overByOne, "INSTALLDIR",
         "The folder is too long for the product: the path of its file \"a-rather-long-manual-name.pdf\" would "
         "have 1560 characters, more than the 1559 a path may have."},
        {"near the limit", nearTheLimit, "INSTALLDIR",
         "The folder is too long for the product: the path of its file \"a-rather-long-manual-name.pdf\" would "
         "have 1590 characters, more than the 1559 a path may have."},
        {"near the limit, for a variable with one short file", nearTheLimit, "DATADIR",
         "The folder is too long for the product: the path of its file \"data.bin\" would have 1564 characters, "
         "more than the 1559 a path may have."},
        {"directly below a drive's root", "C:\\Kavo", "INSTALLDIR", ""},
        {"a drive's root", "C:\\", "INSTALLDIR",
         "The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root."},

        {"nothing", "", "INSTALLDIR", "No folder was given."},
        {"longer than a path", FolderOfLength(limit + 1), "INSTALLDIR", "The folder is longer than 1559 characters."},
        {"a name longer than 255 bytes", longName, "INSTALLDIR",
         "A folder name may have at most 255 bytes; one has 256."},
        {"relative", "Kavo", "INSTALLDIR", NotOnADrive("Kavo")},
        {"relative to a drive", "C:Kavo", "INSTALLDIR", NotOnADrive("C:Kavo")},
        {"a share", "\\\\server\\share\\Kavo", "INSTALLDIR", NotOnADrive("\\\\server\\share\\Kavo")},
        {"a Linux path", "/opt/kavo", "INSTALLDIR", NotOnADrive("/opt/kavo")},
        {"no such drive", "Q:\\Kavo", "INSTALLDIR", "There is no drive Q: on this computer."},
        {"a \"..\" level", "C:\\Program Files\\..\\..\\escape", "INSTALLDIR",
         "\"C:\\Program Files\\..\\..\\escape\" holds a \"..\" level: name the folder without it."},
        {"a \".\" level", "C:\\Program Files\\.\\Kavo", "INSTALLDIR",
         "\"C:\\Program Files\\.\\Kavo\" holds a \".\" level: name the folder without it."},
        {"a link on the way", "C:\\Link\\Kavo", "INSTALLDIR",
         "\"C:\\Link\" is a symbolic link: the installation's folder must be reached without one."},
        {"a link as the folder", "C:\\Link", "DATADIR",
         "\"C:\\Link\" is a symbolic link: the installation's folder must be reached without one."},
        {"a dangling link as the folder", "C:\\Dangling", "DATADIR",
         "\"C:\\Dangling\" is a symbolic link: the installation's folder must be reached without one."},
        {"a file as the folder", "C:\\notes.txt", "DATADIR", "\"C:\\notes.txt\" is a file, not a folder."},
        {"a file on the way", "C:\\notes.txt\\Kavo", "INSTALLDIR", "\"C:\\notes.txt\" is a file, not a folder."},
        {"a pipe on the way", "C:\\pipe\\Kavo", "INSTALLDIR", "\"C:\\pipe\" is a file, not a folder."},
        {"a tab", "C:\\Program Files\\Ka\tvo", "INSTALLDIR", Control("0x09")},
        {"a line break", "C:\\Program Files\\Kavo\n", "INSTALLDIR", Control("0x0A")},
        {"an escape", "C:\\Program Files\\\x1b[2JKavo", "INSTALLDIR", Control("0x1B")},
        {"a first control character", "C:\\Program Files\\\x01Kavo", "INSTALLDIR", Control("0x01")},
        {"a delete", "C:\\Program Files\\Kavo\x7f", "INSTALLDIR", Control("0x7F")},
        {"a C1 control",
         "C:\\Program Files\\Kavo\xc2\x9b"
         "2J",
         "INSTALLDIR", Control("U+009B")},
        {"a lone C1 byte",
         "C:\\Program Files\\Kavo\x9b"
         "2J",
         "INSTALLDIR", Control("0x9B")},
        {"a C1 byte after a cut-off character", "C:\\Program Files\\Kavo\xe2\x85", "INSTALLDIR", Control("0x85")},
        {"letters beyond ASCII", "C:\\Program Files\\Caf\xc3\xa9 \xe2\x80\x94 \xc2\xa0Kavo", "INSTALLDIR", ""},
        {"a NUL, which a C text would cut", std::string("C:\\Program Files\\Kavo\0\\Elsewhere", 32), "INSTALLDIR",
         Control("0x00")},
        {"'*'", "C:\\Program Files\\Kavo*", "INSTALLDIR", Reserved('*')},
        {"'?'", "C:\\Program Files\\Kavo?", "INSTALLDIR", Reserved('?')},
        {"'|'", "C:\\Program Files\\Ka|vo", "INSTALLDIR", Reserved('|')},
        {"'<'", "C:\\Program Files\\<Kavo", "INSTALLDIR", Reserved('<')},
        {"'>'", "C:\\Program Files\\Kavo>", "INSTALLDIR", Reserved('>')},
        {"'\"'", "C:\\Program Files\\\"Kavo\"", "INSTALLDIR", Reserved('"')},
        {"':' after the drive", "C:\\Program Files\\Kavo:stream", "INSTALLDIR", Reserved(':')},
        {"a name in square brackets", "C:\\Program Files\\Kavo [x86]", "INSTALLDIR",
         "A folder cannot hold a '[' before a ']': the installer would take the text between them for a variable."},
        {"a '[' after the last ']'", "C:\\Program Files\\Kavo] [x86", "INSTALLDIR", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine.DirectoryAnswerProblem(c.variable, c.folder), c.reason);
    }
    // Judging changes nothing, and looks up no other variable.
    char value[kPathSize] = {};
    // The answers were only judged, so the variable still has the value set before the table.
    engine.GetVariable("INSTALLDIR", value, sizeof value);
    EXPECT_STREQ(value, "C:\\Program Files\\Kavo");
    // DATADIR has no value, so looking it up while judging INSTALLDIR would leave this message in
    // the log.
    EXPECT_EQ(log.text().find("not initialized"), std::string::npos) << log.text();
}

// A product whose places lie below APPDIR, which follows INSTALLDIR; each
// case adds one place, with the path below the folder that it writes.
constexpr char kFollowingHead[] = R"(<OrvikGroupInstallation>
  <DefValues>
    <Value Name="INSTALLDIR" DataType="value">C:\Program Files\Kavo</Value>
    <Value Name="APPDIR" DataType="value" Recalculate="1">$INSTALLDIR\app</Value>
    <Value Name="FIXED" DataType="value">C:\Fixed</Value>
  </DefValues>
)";

// The folder answer counts every place that the description writes below
// it, also through a variable recalculated from it, and only those.
TEST_F(FolderAnswer, CountsEveryPlaceTheFolderReaches) {
    // Each row puts one place below APPDIR, which is INSTALLDIR and "\app". An answer for
    // INSTALLDIR is therefore measured through the second variable as well.
    const struct {
        const char* what;
        const char* place;
        // The expanded rest of the path, with the "\app" that comes from APPDIR. For the payload
        // file it has 25 characters, so the longest folder that fits has 1559 - 25 = 1534.
        const char* belowFolder;  // what the longest path adds to the folder
        const char* name;         // the file the reason names
    } cases[] = {
        {"a payload file", "<FileSet Name='P'><FN Dest='[APPDIR]\\bin'>payload-file.exe</FN></FileSet>",
         "\\app\\bin\\payload-file.exe", "payload-file.exe"},
        {"a created file",
         "<AdditionalInstall><CreateFile Dest='[APPDIR]\\made'>created.txt</CreateFile></AdditionalInstall>",
         "\\app\\made\\created.txt", "created.txt"},
        {"a copied file",
         "<AdditionalInstall><CopyFile "
         "Dest='[APPDIR]\\copies\\copied.txt'>C:\\source.txt</CopyFile></AdditionalInstall>",
         "\\app\\copies\\copied.txt", "copied.txt"},
        {"a shortcut", "<Shortcuts><Add Type='File' Dest='[APPDIR]\\menu' Target='x'>Short cut.lnk</Add></Shortcuts>",
         "\\app\\menu\\Short cut.lnk", "Short cut.lnk"},
        {"an ini file", "<IniFiles><Add FileName='[APPDIR]\\conf\\settings.ini' Section='S' Key='K'>v</Add></IniFiles>",
         "\\app\\conf\\settings.ini", "settings.ini"},
        {"a modified file", "<ModifyFiles><File Path='[APPDIR]\\hosts.txt' Command='AddAfter'>x</File></ModifyFiles>",
         "\\app\\hosts.txt", "hosts.txt"},
        {"an own file",
         "<Installation><Uninstall><InstallLogFile>[APPDIR]\\logs\\install.log</InstallLogFile></Uninstall>"
         "</Installation>",
         "\\app\\logs\\install.log", "install.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        FakeInstaller engine;
        engine.SetLog(&log);
        // The places of a folder that no variable reaches count for none.
        const std::string unreached = "<FileSet Name='U'><FN Dest='[FIXED]\\" + std::string(1600, 'u') +
                                      "'>x</FN></FileSet><IniFiles><Add FileName='[UNSET]\\u.ini' Section='S' "
                                      "Key='K'>v</Add></IniFiles>";
        // The place below FIXED has a level of 1600 characters, over the limit by itself, and
        // UNSET has no value. Counting the first would refuse even the folder that fits, and
        // looking up the second would leave "not initialized" in the log.
        ASSERT_EQ(
            engine.description().parse((kFollowingHead + unreached + c.place + "</OrvikGroupInstallation>").c_str()),
            0);
        engine.ReadFileSets();
        // Gives INSTALLDIR and APPDIR their values from the description just parsed; without them
        // the places would have no folder to follow.
        engine.ReadDefValues(engine.description());
        const size_t fits = kMaxPathChars - std::strlen(c.belowFolder);
        EXPECT_EQ(engine.DirectoryAnswerProblem("INSTALLDIR", FolderOfLength(fits)), "");
        // One character more in the folder makes the same path 1560 long, so the limit is exact
        // for every kind of place.
        EXPECT_EQ(engine.DirectoryAnswerProblem("INSTALLDIR", FolderOfLength(fits + 1)),
                  "The folder is too long for the product: the path of its file \"" + std::string(c.name) +
                      "\" would have 1560 characters, more than the 1559 a path may have.");
        // The variable reached through another is judged as well.
        EXPECT_EQ(engine.DirectoryAnswerProblem("APPDIR", FolderOfLength(fits + 1) + "\\app"),
                  "The folder is too long for the product: the path of its file \"" + std::string(c.name) +
                      "\" would have 1560 characters, more than the 1559 a path may have.");
        char value[kPathSize] = {};
        engine.GetVariable("APPDIR", value, sizeof value);
        // The recalculated value is used only for judging: APPDIR still follows the INSTALLDIR of
        // the description.
        EXPECT_STREQ(value, "C:\\Program Files\\Kavo\\app");
        EXPECT_EQ(log.text().find("not initialized"), std::string::npos) << log.text();
    }
}

// Every folder variable of the run's places is judged as a folder page
// would judge it: one that a place begins with, or that such a variable is
// recalculated from; not a name within a path, nor the folder of a place
// that this run does not write.
TEST_F(FolderAnswer, EveryFolderVariableOfTheRunIsJudgedAsAPageWould) {
    // Each variable plays one part. APPDIR begins two places and follows INSTALLDIR; DATADIR
    // begins a place and has the wildcard; NAME stands only within a path. FEATUREDIR is empty,
    // which matters only when FEATURE is 1 and its file is written.
    constexpr char kRun[] = R"(<OrvikGroupInstallation>
  <Installation><Uninstall><InstallLogFile>[APPDIR]\install.log</InstallLogFile></Uninstall></Installation>
  <DefValues>
    <Value Name="INSTALLDIR" DataType="value">C:\Program Files\Kavo</Value>
    <Value Name="APPDIR" DataType="value" Recalculate="1">$INSTALLDIR\app</Value>
    <Value Name="DATADIR" DataType="value">C:\Data\Kavo</Value>
    <Value Name="NAME" DataType="value">tools</Value>
    <Value Name="FEATURE" DataType="value">0</Value>
    <Value Name="FEATUREDIR" DataType="value"></Value>
  </DefValues>
  <FileSet Name="Program">
    <FN Dest="[APPDIR]\[NAME]">tool.exe</FN>
    <FN Dest="[FEATUREDIR]" Condition="'[FEATURE]'=='1'">feature.dat</FN>
  </FileSet>
  <AdditionalInstall><CopyFile Dest="[DATADIR]\copy.txt">C:\source.txt</CopyFile></AdditionalInstall>
  <UninstallWildcards><Files Dest="[DATADIR]">*.tmp</Files></UninstallWildcards>
</OrvikGroupInstallation>)";
    // The reason is the one a folder page would give, set in a message that names the variable and
    // its value, as no one is there to answer again.
    const auto refused = [](const char* variable, const std::string& value, const std::string& reason) {
        return "ERROR: Nothing was installed, as the folder " + std::string(variable) + " names, \"" + value +
               "\", was refused: " + reason;
    };
    // The reason says "C:\" even where the variable holds "C:", as a drive alone is judged as its
    // root.
    const std::string rootRefused = "The uninstall could not delete \"*.tmp\" in \"C:\\\": the folder is a root.";
    // Setting INSTALLDIR to "Kavo" is reported for APPDIR, whose value has become "Kavo\app". With
    // "C:" the same recalculation gives "C:\app", an absolute path, so it is taken.
    const struct {
        const char* what;
        const char* variable;
        const char* value;
        std::string problem;  // empty: taken
    } cases[] = {
        {"as described", nullptr, nullptr, ""},
        {"a name within a path", "NAME", "", ""},
        {"a folder recalculated from a refused base", "INSTALLDIR", "Kavo",
         refused("APPDIR", "Kavo\\app", NotOnADrive("Kavo\\app"))},
        // Its places go on with a separator: C:\app.
        {"a drive alone, as its root", "INSTALLDIR", "C:", ""},
        {"a drive's root for wildcards", "DATADIR", "C:\\", refused("DATADIR", "C:\\", rootRefused)},
        {"directly below a drive's root for wildcards", "DATADIR", "C:\\Data", ""},
        {"a drive alone, at a root the wildcards refuse", "DATADIR", "C:", refused("DATADIR", "C:", rootRefused)},
        {"the folder of a place the run writes", "FEATURE", "1", refused("FEATUREDIR", "", "No folder was given.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeInstaller engine;
        ASSERT_EQ(engine.description().parse(kRun), 0);
        engine.ReadFileSets();
        engine.ReadDefValues(engine.description());
        // Set after the description's values were read, so that the row's value replaces the
        // default. A null variable leaves everything as described.
        if (c.variable) engine.SetVariable(c.variable, c.value);
        EXPECT_EQ(engine.DestinationFolderProblem(), c.problem);
    }
}

}  // namespace
}  // namespace folder_answer_test
