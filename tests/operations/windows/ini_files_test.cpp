/*
 * Exercises the INI editing of the installer engine against files on a temporary drive C. A change
 * goes through ModifyIniFile, which edits the file, reports a detail line to the scripted front
 * end and fills a record with a tab-separated payload. RevertIniFile later works from that payload
 * alone, so the tests feed the record of one call into the other and compare the file byte for
 * byte after both. The free functions that look up sections, folders and values, and that remove
 * what a change made, are checked on the same files, as are the plain writes of WriteIniValue.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "operations/windows/ini_files.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/system_call.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace ini_files_test {
namespace {

namespace fs = std::filesystem;

class IniFiles : public TempPlatformRoot {
protected:
    // The folders have to exist on disk: the folder comparison matches an entry only to a
    // directory that is there, as the C:\Missing case below shows.
    void SetUp() override {
        TempPlatformRoot::SetUp();
        for (const char* folder : {"C:\\Tools", "C:\\Other"})
            ASSERT_EQ(plat::current().files().createDirectory(folder), 0) << folder;
    }

    // The Linux path of a file on drive C.
    std::string drive(const std::string& name) { return root() + "/drives/c/" + name; }

    // A journal entry is the name of the call, a blank and its arguments. "AddDetailLine" has 13
    // letters, so the arguments start at index 14; the quotes and the trailing number stay in the
    // line.
    static std::vector<std::string> detailLines(const ScriptedUI& ui) {
        std::vector<std::string> lines;
        for (const std::string& call : ui.callsTo("AddDetailLine")) lines.push_back(call.substr(14));
        return lines;
    }

    // One change through the engine: its result, with the record in payload.
    int modify(TestWini& wini, ScriptedUI* ui, const char* key, const char* value, std::string& payload, int isPath = 0,
               const char* beforeKey = nullptr) {
        // Large enough for the longest payload of these tests, which carries an old value of 2000
        // characters. A record that is too small would refuse the change.
        std::vector<char> record(8192);
        const int result = wini.ModifyIniFile("C:\\a.ini", "Paths", key, value, 1, record.data(),
                                              static_cast<int>(record.size()), ui, isPath, beforeKey);
        // Copies up to the first NUL, so a record that was left empty gives an empty payload.
        payload = record.data();
        return result;
    }
};

// One change and its undo. The four texts after the value describe the state after the change
// (payload, changed, line) and, from reverted on, the state after the undo.
struct ChangeRow {
    const char* label;
    std::optional<std::string> initial;  // none: the file does not exist
    const char* key;
    const char* value;
    // Empty marks a change that is refused: the test then expects result 0, one entry in the error
    // list and no undo step.
    std::string payload;
    std::string changed;
    std::string line;
    std::string reverted;
    std::string undoLine;
};

// Each row makes a change, compares record, file and report, and then undoes it from the record. A
// REPLACE payload holds the old value, which the undo writes back; a CREATE payload holds the new
// one, and the undo removes the key.
TEST_F(IniFiles, ChangesAreRecordedAndUndone) {
    const std::string file = "[Main]\r\nA=1\r\n[Paths]\r\nBin=C:\\bin\r\n\r\n[Last]\r\nZ=2\r\n";
    const std::string longOld(2000, 'o');
    // In the first row Dir lands behind Bin=C:\bin and ahead of the blank line that ends [Paths],
    // so the gap before [Last] is kept. Undoing a CREATE takes away just the key: a header or file
    // made for it stays, as the rows for a new section and a missing file show.
    const std::vector<ChangeRow> rows = {
        {"a new key in a section that exists", file, "Dir", "C:\\d", "CREATE\tC:\\a.ini\tPaths\tDir\tC:\\d",
         "[Main]\r\nA=1\r\n[Paths]\r\nBin=C:\\bin\r\nDir=C:\\d\r\n\r\n[Last]\r\nZ=2\r\n",
         "\"Create [Paths]/Dir in C:\\a.ini\" 0", file, "\"Remove [Paths]/Dir in C:\\a.ini\" 0"},
        {"a key that has a value", file, "Bin", "C:\\new", "REPLACE\tC:\\a.ini\tPaths\tBin\tC:\\bin",
         "[Main]\r\nA=1\r\n[Paths]\r\nBin=C:\\new\r\n\r\n[Last]\r\nZ=2\r\n", "\"Replace [Paths]/Bin in C:\\a.ini\" 0",
         file, "\"Restore [Paths]/Bin in C:\\a.ini\" 0"},
        {"a key in other letter case is the same key", "[Paths]\r\ndir=x\r\n", "Dir", "y",
         "REPLACE\tC:\\a.ini\tPaths\tDir\tx", "[Paths]\r\ndir=y\r\n", "\"Replace [Paths]/Dir in C:\\a.ini\" 0",
         "[Paths]\r\ndir=x\r\n", "\"Restore [Paths]/Dir in C:\\a.ini\" 0"},
        {"a section in other letter case gets no second header", "[paths]\r\nBin=1\r\n", "Dir", "y",
         "CREATE\tC:\\a.ini\tPaths\tDir\ty", "[paths]\r\nBin=1\r\nDir=y\r\n", "\"Create [Paths]/Dir in C:\\a.ini\" 0",
         "[paths]\r\nBin=1\r\n", "\"Remove [Paths]/Dir in C:\\a.ini\" 0"},
        {"an empty value is restored empty", "[Paths]\r\nDir=\r\nKeep=1\r\n", "Dir", "z",
         "REPLACE\tC:\\a.ini\tPaths\tDir\t", "[Paths]\r\nDir=z\r\nKeep=1\r\n", "\"Replace [Paths]/Dir in C:\\a.ini\" 0",
         "[Paths]\r\nDir=\r\nKeep=1\r\n", "\"Restore [Paths]/Dir in C:\\a.ini\" 0"},
        {"LF line ends and no final line end stay", "[Paths]\nBin=1\n[Last]\nZ=2", "Dir", "v",
         "CREATE\tC:\\a.ini\tPaths\tDir\tv", "[Paths]\nBin=1\nDir=v\n[Last]\nZ=2",
         "\"Create [Paths]/Dir in C:\\a.ini\" 0", "[Paths]\nBin=1\n[Last]\nZ=2",
         "\"Remove [Paths]/Dir in C:\\a.ini\" 0"},
        {"a value is read untrimmed", "[Paths]\r\nDir= \"q\" \r\n", "Dir", "z",
         "REPLACE\tC:\\a.ini\tPaths\tDir\t \"q\" ", "[Paths]\r\nDir=z\r\n", "\"Replace [Paths]/Dir in C:\\a.ini\" 0",
         "[Paths]\r\nDir= \"q\" \r\n", "\"Restore [Paths]/Dir in C:\\a.ini\" 0"},
        {"a long old value is kept whole", "[Paths]\r\nDir=" + longOld + "\r\n", "Dir", "z",
         "REPLACE\tC:\\a.ini\tPaths\tDir\t" + longOld, "[Paths]\r\nDir=z\r\n", "\"Replace [Paths]/Dir in C:\\a.ini\" 0",
         "[Paths]\r\nDir=" + longOld + "\r\n", "\"Restore [Paths]/Dir in C:\\a.ini\" 0"},
        {"a new section's header stays", "[Main]\r\nA=1\r\n", "Dir", "v", "CREATE\tC:\\a.ini\tPaths\tDir\tv",
         "[Main]\r\nA=1\r\n[Paths]\r\nDir=v\r\n", "\"Create [Paths]/Dir in C:\\a.ini\" 0",
         "[Main]\r\nA=1\r\n[Paths]\r\n", "\"Remove [Paths]/Dir in C:\\a.ini\" 0"},
        {"a missing file is made", std::nullopt, "Dir", "v", "CREATE\tC:\\a.ini\tPaths\tDir\tv", "[Paths]\r\nDir=v\r\n",
         "\"Create [Paths]/Dir in C:\\a.ini\" 0", "[Paths]\r\n", "\"Remove [Paths]/Dir in C:\\a.ini\" 0"},
        {"a TAB is refused", file, "Dir", "a\tb", "", file,
         "\"FAILED to create [Paths]/Dir in C:\\a.ini: its file, section, key or value holds a tab or line break\" 0",
         "", ""},
    };
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.label);
        // The file of the previous row must go first, or the row without an initial text would
        // start with a file that exists.
        fs::remove(drive("a.ini"));
        if (row.initial) writeFile(drive("a.ini"), *row.initial);
        TestWini wini;
        ScriptedUI ui;
        std::string payload;
        // The return value follows the payload: 1 with a record, 0 with an empty one for the
        // refused TAB, which would otherwise split the tab-separated record into wrong fields.
        EXPECT_EQ(modify(wini, &ui, row.key, row.value, payload), row.payload.empty() ? 0 : 1);
        EXPECT_EQ(payload, row.payload);
        EXPECT_EQ(readFile(drive("a.ini")), row.changed);
        // Comparing the whole list also proves that the change reported exactly one line.
        EXPECT_EQ(detailLines(ui), std::vector{row.line});
        EXPECT_EQ(wini.GetErrorList()->GetCount(), row.payload.empty() ? 1 : 0);
        if (row.payload.empty()) continue;
        // Drops the line of the change, so that the list compared below holds the undo's line
        // alone.
        ui.journal.clear();
        EXPECT_EQ(wini.RevertIniFile(payload.data(), &ui), 1);
        EXPECT_EQ(readFile(drive("a.ini")), row.reverted);
        EXPECT_EQ(detailLines(ui), std::vector{row.undoLine});
    }
}

// What a change makes is taken away only while it holds nothing else.
TEST_F(IniFiles, AMadeSectionOrFileGoesOnlyWhenNothingElseIsInIt) {
    // The file has [paths] in lower case. Asking for Paths finds it and needs nothing made, New
    // would need a header, and a file that is missing would have to be made itself. The empty
    // section stands for the keys before the first header, which need no header at all.
    writeFile(drive("a.ini"), "[Main]\r\nA=1\r\n[paths]\r\n");
    EXPECT_EQ(IniPartToMake("C:\\a.ini", "Paths"), IniPart::none);
    EXPECT_EQ(IniPartToMake("C:\\a.ini", "New"), IniPart::section);
    EXPECT_EQ(IniPartToMake("C:\\a.ini", ""), IniPart::none);
    EXPECT_EQ(IniPartToMake("C:\\none.ini", "New"), IniPart::file);

    // The section now holds a key the change did not make, so the header must survive. The call
    // still returns 1: leaving the section alone counts as success, and so does a file that is
    // gone.
    writeFile(drive("a.ini"), "[Main]\r\nA=1\r\n[New]\r\nUser=1\r\n");
    EXPECT_EQ(RemoveMadeIniSection("C:\\a.ini", "new"), 1);
    EXPECT_EQ(readFile(drive("a.ini")), "[Main]\r\nA=1\r\n[New]\r\nUser=1\r\n");
    // With no key left under it the header goes, and the name matches in other letter case here
    // too. The [Main] section ahead of it is untouched.
    writeFile(drive("a.ini"), "[Main]\r\nA=1\r\n[New]\r\n");
    EXPECT_EQ(RemoveMadeIniSection("C:\\a.ini", "new"), 1);
    EXPECT_EQ(readFile(drive("a.ini")), "[Main]\r\nA=1\r\n");
    EXPECT_EQ(RemoveMadeIniSection("C:\\gone.ini", "New"), 1);

    // One key is enough to keep the file, whether it stands under a header or before the first
    // one.
    for (const char* keyed : {"[Main]\r\nA=1\r\n", "A=1\r\n[Main]\r\n"}) {
        writeFile(drive("a.ini"), keyed);
        EXPECT_EQ(RemoveMadeIniFile("C:\\a.ini"), 1);
        EXPECT_TRUE(fs::exists(drive("a.ini"))) << keyed;
    }
    // Headers alone do not count as content: a file of two empty sections is removed just like one
    // of zero bytes.
    for (const char* keyless : {"", "[Main]\r\n[Other]\r\n"}) {
        writeFile(drive("a.ini"), keyless);
        EXPECT_EQ(RemoveMadeIniFile("C:\\a.ini"), 1);
        EXPECT_FALSE(fs::exists(drive("a.ini"))) << keyless;
    }
}

// The key is changed where it stands, in the spelling of the file.
TEST_F(IniFiles, AnOutsideReaderSeesTheChangedKey) {
    // The file spells section and key in lower case while the change asks for Paths and Bin. A
    // second header or a second key added by mistake would show up as an extra line in the output
    // of the script.
    writeFile(drive("a.ini"), "[paths]\r\nbin=C:\\bin\r\n");
    TestWini wini;
    std::string payload;
    // Also shows that a change works without a front end.
    ASSERT_EQ(modify(wini, nullptr, "Bin", "C:\\x y", payload), 1);
    // configparser lower-cases key names by default. Setting optionxform to str keeps the spelling
    // of the file, without which "Bin" and "bin" would look the same here. The raw parser leaves
    // percent signs in values alone.
    const char* script =
        "import configparser, sys\n"
        "parser = configparser.RawConfigParser()\n"
        "parser.optionxform = str\n"
        "parser.read(sys.argv[1])\n"
        "for section in parser.sections():\n"
        "    for key, value in parser.items(section):\n"
        "        print(section + '/' + key + '=' + value)\n";
    const ProgramRun run = runProgram({"python3", "-c", script, drive("a.ini")}, work());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "paths/bin=C:\\x y\n");
}

// With isPath set, a folder that some key of the section already names is not written again. The
// call still returns 1, but records NONE, so that a later undo does not remove an entry that was
// there before.
TEST_F(IniFiles, AFolderAlreadyInTheSectionIsNotAddedAgain) {
    const std::string file = "[paths]\r\nOld=C:\\Other\\..\\Tools\\\r\nEmpty=\r\n";
    writeFile(drive("a.ini"), file);
    TestWini wini;
    ScriptedUI ui;
    std::string payload;
    EXPECT_EQ(modify(wini, &ui, "New", "C:\\Tools", payload, 1), 1);
    EXPECT_EQ(payload, "NONE");
    EXPECT_EQ(readFile(drive("a.ini")), file);
    EXPECT_TRUE(ui.journal.empty());
    // NONE is no change to undo: the result is 0 and nothing is reported.
    EXPECT_EQ(wini.RevertIniFile(payload.data(), &ui), 0);
    EXPECT_TRUE(ui.journal.empty());

    // Another folder, or one that does not exist, is set as usual.
    EXPECT_EQ(modify(wini, &ui, "New", "C:\\Other", payload, 1), 1);
    EXPECT_EQ(payload, "CREATE\tC:\\a.ini\tPaths\tNew\tC:\\Other");
    // Both texts are the same here, yet the key is added, because a folder that does not exist
    // matches nothing.
    writeFile(drive("a.ini"), "[Paths]\r\nOld=C:\\Missing\r\n");
    EXPECT_EQ(modify(wini, &ui, "New", "C:\\Missing", payload, 1), 1);
    EXPECT_EQ(payload, "CREATE\tC:\\a.ini\tPaths\tNew\tC:\\Missing");
    // Comparing folders must leave nothing behind in them.
    EXPECT_TRUE(fs::is_empty(drive("Tools")));
    EXPECT_TRUE(fs::is_empty(drive("Other")));

    // Any number of keys of any length is looked through.
    std::string many = "[Paths]\r\n";
    // The 300 names have 24 to 26 characters each, 7690 in all, and the matching key stands behind
    // them. A search through a name list of limited size would miss it.
    for (int i = 0; i < 300; ++i) many += "Key" + std::to_string(i) + std::string(20, 'k') + "=C:\\Other\r\n";
    many += "Last=C:\\Tools\r\n";
    writeFile(drive("a.ini"), many);
    EXPECT_EQ(IsDirectoryInIniSection("C:\\a.ini", "PATHS", "C:\\Tools\\"), 1);
    // A section or a file that is missing answers 0, the same as a folder that is not listed.
    EXPECT_EQ(IsDirectoryInIniSection("C:\\a.ini", "Main", "C:\\Tools"), 0);
    EXPECT_EQ(IsDirectoryInIniSection("C:\\missing.ini", "Paths", "C:\\Tools"), 0);
}

// Tells two failures apart. When writing fails the record is already complete, because the old
// state was read; when reading fails the record is left empty, because the old state is unknown.
TEST_F(IniFiles, AFileThatCannotBeWrittenFailsWithACompletePayload) {
    TestWini wini;
    ScriptedUI ui;
    char record[256];
    {
        // The fault is scoped to this block. Checking fired() makes sure that the failure came
        // from the planted write error and not from something earlier.
        const plat::ScopedFault fullDisk(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_EQ(wini.ModifyIniFile("C:\\b.ini", "S", "K", "v", 1, record, sizeof record, &ui, 0, nullptr), 0);
        EXPECT_TRUE(fullDisk.fired());
    }
    EXPECT_STREQ(record, "CREATE\tC:\\b.ini\tS\tK\tv");
    EXPECT_EQ(detailLines(ui),
              std::vector<std::string>{"\"FAILED to create [S]/K in C:\\b.ini: No space left on device\" 0"});
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_STREQ(wini.GetErrorList()->At(0), "FAILED to create [S]/K in C:\\b.ini: No space left on device");
    ui.journal.clear();
    // The key was never written, yet undoing its CREATE succeeds. The file is not made by it
    // either, as the checks for b.ini further down show.
    EXPECT_EQ(wini.RevertIniFile(record, &ui), 1);

    // What cannot be read is not changed, nor recorded as if the key were new.
    ui.journal.clear();
    // A directory in place of the file makes the read fail.
    EXPECT_EQ(wini.ModifyIniFile("C:\\Tools", "S", "K", "v", 1, record, sizeof record, &ui, 0, nullptr), 0);
    EXPECT_STREQ(record, "");
    EXPECT_EQ(detailLines(ui), std::vector<std::string>{"\"FAILED to create [S]/K in C:\\Tools: Is a directory\" 0"});
    writeFile(drive("a.ini"), "[S]\r\nK=old\r\n");
    {
        // The key exists with the value old. Taken for a new key after the failed read it would be
        // recorded as CREATE, and the undo would then delete the user's value.
        const plat::ScopedFault unreadable(plat::Facility::files, 1, EIO, "read");
        EXPECT_EQ(wini.ModifyIniFile("C:\\a.ini", "S", "K", "v", 1, record, sizeof record, &ui, 0, nullptr), 0);
        EXPECT_TRUE(unreadable.fired());
    }
    EXPECT_STREQ(record, "");
    EXPECT_EQ(readFile(drive("a.ini")), "[S]\r\nK=old\r\n");
    EXPECT_EQ(IniPartToMake("C:\\Tools", "S"), IniPart::unreadable);

    // A payload that does not fit the record refuses the change.
    EXPECT_EQ(wini.ModifyIniFile("C:\\b.ini", "S", "K", "v", 1, record, 10, nullptr, 0, nullptr), 0);
    EXPECT_STREQ(record, "");
    EXPECT_FALSE(fs::exists(drive("b.ini")));
    // Only kind 1 changes anything.
    EXPECT_EQ(wini.ModifyIniFile("C:\\b.ini", "S", "K", "v", 2, record, sizeof record, nullptr, 0, nullptr), 1);
    EXPECT_FALSE(fs::exists(drive("b.ini")));
}

// Payloads are written by hand here to pin down how the undo splits them. Tabs in a row are
// treated differently by position: after the file they mean an empty section, before the file they
// are skipped.
TEST_F(IniFiles, UndoReadsEveryFieldAndRecognisesTwoKinds) {
    writeFile(drive("a.ini"), "K=top\r\n[S]\r\nK=v\r\n");
    TestWini wini;
    ScriptedUI ui;
    // An empty section stays a field of its own: the keys before the first header.
    std::string empty = "CREATE\tC:\\a.ini\t\tK\ttop";
    EXPECT_EQ(wini.RevertIniFile(empty.data(), &ui), 1);
    EXPECT_EQ(readFile(drive("a.ini")), "[S]\r\nK=v\r\n");
    std::string extraTabs = "REPLACE\t\t\tC:\\a.ini\tS\tK\told";
    EXPECT_EQ(wini.RevertIniFile(extraTabs.data(), &ui), 1);
    EXPECT_EQ(readFile(drive("a.ini")), "[S]\r\nK=old\r\n");
    // Anything that starts with neither CREATE nor REPLACE gives 0 and reports nothing, so the
    // list below holds just the two lines from above.
    for (std::string other : {"NONE", "", "ADD\tC:\\a.ini\tS\tK"}) EXPECT_EQ(wini.RevertIniFile(other.data(), &ui), 0);
    EXPECT_EQ(detailLines(ui),
              (std::vector<std::string>{"\"Remove []/K in C:\\a.ini\" 0", "\"Restore [S]/K in C:\\a.ini\" 0"}));
}

// The fifth argument picks the action: 1 sets a key, 2 sets it ahead of the named key, 3 removes
// it, and 4 is refused with 0.
TEST_F(IniFiles, PlainWritesSetPlaceAndRemoveKeys) {
    writeFile(drive("a.ini"), "[S]\r\nA=1\r\nB=2\r\n");
    TestWini wini;
    // Action 1 ignores the named key, so C goes to the end of the section, while action 2 puts D
    // ahead of A. That gives D, A, B, C.
    EXPECT_EQ(wini.WriteIniValue("C:\\a.ini", "S", "C", "3", 1, "A"), 1);
    EXPECT_EQ(wini.WriteIniValue("C:\\a.ini", "S", "D", "4", 2, "A"), 1);
    EXPECT_EQ(readFile(drive("a.ini")), "[S]\r\nD=4\r\nA=1\r\nB=2\r\nC=3\r\n");
    EXPECT_EQ(wini.WriteIniValue("C:\\a.ini", "S", "A", "ignored", 3, nullptr), 1);
    EXPECT_EQ(wini.WriteIniValue("C:\\a.ini", "S", "B", "x", 4, nullptr), 0);
    // Without a key nothing is written: the editor would drop the section.
    EXPECT_EQ(wini.WriteIniValue("C:\\a.ini", "S", nullptr, "x", 1, nullptr), 0);
    EXPECT_EQ(readFile(drive("a.ini")), "[S]\r\nD=4\r\nB=2\r\nC=3\r\n");
    std::string value;
    EXPECT_EQ(ReadIniValue("C:\\a.ini", "s", "b", value), 1);
    EXPECT_EQ(value, "2");
    // A key that is missing leaves the caller's string as it was: it still holds the 2 of the read
    // before.
    EXPECT_EQ(ReadIniValue("C:\\a.ini", "S", "A", value), 0);
    EXPECT_EQ(value, "2");
    EXPECT_EQ(wini.WriteIniValue("C:\\a.ini", "S", "Empty", "", 1, nullptr), 1);
    // A key with an empty value is found and returns 1, which tells it apart from a missing key.
    EXPECT_EQ(ReadIniValue("C:\\a.ini", "S", "Empty", value), 1);
    EXPECT_EQ(value, "");
}

}  // namespace
}  // namespace ini_files_test
