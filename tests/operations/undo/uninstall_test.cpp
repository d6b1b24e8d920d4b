/*
 * Runs the uninstall engine against action logs that the tests write by hand in a temporary
 * platform root, and checks both what comes back and what the user is told about it. A typical
 * test makes a change, writes its records into C:\Kavo\install.log, opens that log with
 * OpenPayload, calls Uninstall, and then compares files, detail lines, error list and engine log
 * with exact texts. The description must be loaded and the log must stand on disk before
 * OpenPayload is called. Two tables of cases feed parameterised tests, one for changes that are
 * undone whole and one for undos that meet a failing system call. A second fixture builds a
 * product with an uninstall entry and gives each attempt an engine of its own, so that a failed
 * run can be followed by another from the same files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/action_log.h"
#include "engine/file_operations.h"
#include "operations/undo/backup_file.h"
#include "operations/install/file_modification.h"
#include "operations/windows/registry_changes.h"
#include "operations/undo/uninstall.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/shortcuts.h"
#include "operations/windows/system_environment.h"
#include "platform/firewall.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/system_call.h"
#include "tests/support/environment_witness.h"
#include "tests/support/failing_firewall.h"
#include "tests/support/log_capture.h"
#include "tests/support/passing_file.h"
#include "tests/support/passing_files.h"
#include "tests/support/passing_folder.h"
#include "tests/support/running_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace uninstall_test {
namespace {

namespace fs = std::filesystem;

// The four wildcards differ on purpose: the first deletes C:\Kavo\logs\*.log, the second has
// Condition 0 and is skipped, the third names a variable that nobody defines, and the fourth takes
// folders along with files. UNINSTALL_ERROR starts at 0, and UninstallError names it as the
// variable that a failed run sets, which tests read back as "1". A test that puts files below
// C:\Kavo\logs or C:\Kavo\cache has to reckon with these rules, since they run in each uninstall
// with this description.
const char* const kUninstallDescription = R"(<?xml version='1.0'?><OrvikGroupInstallation>
<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>
<InstallerControlVariables><UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>
<DefValues>
  <Value Name='INSTALLDIR' DataType='value'>C:\Kavo</Value>
  <Value Name='UNINSTALL_ERROR' DataType='value'>0</Value>
</DefValues>
<PreUninstall><RemoveFile>C:\Kavo\pre-uninstall.txt</RemoveFile></PreUninstall>
<UninstallWildcards>
  <Files Dest='[INSTALLDIR]\logs'>*.log</Files>
  <Files Dest='[INSTALLDIR]\logs' Condition='0'>*.txt</Files>
  <Files Dest='[UNKNOWN]\logs'>*.log</Files>
  <Files Dest='[INSTALLDIR]\cache' DeleteDirs='1'>*</Files>
</UninstallWildcards>
<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>
</OrvikGroupInstallation>)";

// The detail lines of a journal, without the flushes and the lines of the
// description's wildcards, which every uninstall sends.
std::vector<std::string> uninstallDetails(const ScriptedUI& journal) {
    std::vector<std::string> lines;
    for (const std::string& call : journal.callsTo("AddDetailLine"))
        if (call != "AddDetailLine null 1" && call.rfind("AddDetailLine \"Delete: ", 0) != 0) lines.push_back(call);
    return lines;
}

// An engine that uninstalls an action log written by the test into the
// platform root's drive C, "C:\Kavo" existing before each test.
class UninstallLog : public TempPlatformRoot {
protected:
    // The order counts: the base class sets up the platform root first, since the folder is made
    // on its drive C. ASSERT stops the test here when the folder or the description fails, as
    // every later expectation would then report a wrong cause.
    void SetUp() override {
        TempPlatformRoot::SetUp();
        ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
        ASSERT_EQ(wini.Load(kUninstallDescription), 0) << wini.engineLog.text();
        // A wait that goes through this function returns at once, so a test that makes the engine
        // poll does not spend real time.
        wini.SetPollSleep([](int) {});
    }

    // Opens an action log with these records and the backup path on line 2.
    void openLog(const std::vector<std::string>& records, const std::string& backupPath = "C:\\Kavo\\install.bak") {
        // The head has a fixed shape: the description's path, the backup file's path, the count of
        // variables, then that many variable lines. The count must agree with the lines after it,
        // because a line beyond the count is read as a record to undo, as
        // LinesOfNoKnownKindArePassedOverAndTabRunsReadAsOne shows.
        std::string text =
            "C:\\Kavo\\uninstall.xml\r\n" + backupPath + "\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kavo\r\n";
        // Each record gets its line end here, so callers pass bare records. A test that needs a
        // line cut short, or a line end of another form, writes its log itself instead.
        for (const std::string& record : records) text += record + "\r\n";
        writeFile(onDriveC("C:\\Kavo\\install.log"), text);
        // The log stays open in the engine after this call, and uninstall() works on it. What a
        // test changes between the two calls, such as a variable, is therefore what the uninstall
        // finds.
        ASSERT_EQ(wini.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    }

    // The null backup path leaves the choice to the log, whose second line names the backup file.
    // Returns 0 when the run counts as successful and -1 when something failed.
    int uninstall() { return wini.Uninstall(&ui, nullptr); }

    // What the user saw of the run, less the lines that each uninstall sends anyway, so that a
    // test can compare the whole list and notice an extra line as well as a missing one.
    std::vector<std::string> detailLines() const { return uninstallDetails(ui); }

    // Joins the error list into one text with a line feed after each entry. An empty text thus
    // means an empty list, and two entries cannot be mistaken for one that holds both texts.
    std::string errors() {
        std::string texts;
        for (int i = 0; i < wini.GetErrorList()->GetCount(); ++i)
            texts += std::string(wini.GetErrorList()->At(i)) + "\n";
        return texts;
    }

    // Tests use this engine for the install operations as well as for the uninstall, so its log
    // holds both. A test that loops over cases makes an engine of its own for each case instead,
    // to start with an empty error list.
    TestWini wini;
    ScriptedUI ui;
};

// Every file and folder of the platform root but the temporary folder and
// the broadcasts, with the files' bytes: what an installation may change.
std::map<std::string, std::string> uninstallSnapshot(const std::string& root) {
    // Keyed by path relative to the root, so two snapshots compare equal only when the same names
    // hold the same bytes. Folders get a fixed marker in place of bytes, which makes an empty
    // folder left behind, or one removed too many, show up as a difference.
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), root).string();
        if (relative == "tmp" || relative == "broadcast.log" || relative == "events") {
            // The comparison is with the whole relative path, so only entries directly in the root
            // are left out. Without this call the iterator would skip the folder "tmp" itself but
            // still go down into it and list its contents.
            it.disable_recursion_pending();
            continue;
        }
        entries[relative] = it->is_directory() ? "<folder>" : readFile(it->path().string());
    }
    return entries;
}

// A change made with the install run's own operation: the action-log
// records it gives.
struct RecordKindCase {
    const char* name;
    // What stood before the installation (may be empty).
    std::function<void(TestWini&, const std::string& root)> before;
    // Runs before the log is opened, against the state that the step above has set up. The texts
    // it returns become the log's lines, in the order in which the changes were made.
    std::function<std::vector<std::string>(TestWini&, const std::string& root)> install;
};

// The payload may hold TABs of its own: the operations hand back the fields of a record joined,
// without the keyword, and this puts the keyword before them.
std::string recordOf(const char* keyword, const char* payload) { return std::string(keyword) + "\t" + payload; }

// The records of a change of a system variable as the install writes them:
// its "VARITEM" record, when it has one, then its ENV record.
std::vector<std::string> environmentRecords(const char* name, const char* value, int kind) {
    SystemVariableChange change;
    change.name = name;
    change.value = value;
    change.kind = kind;
    std::string payload;
    std::vector<std::string> itemFields;
    // An ASSERT cannot stand in a function that returns a value, as it returns with none. The same
    // goes for the install steps in the tables below, which is why they use EXPECT throughout.
    EXPECT_EQ(ChangeSystemVariable(change, payload, itemFields, nullptr, nullptr), 1) << name;
    std::vector<std::string> records;
    // No item fields means that the change has no VARITEM record, and then the ENV record stands
    // alone. When both exist the VARITEM comes first: appending C:\Kavo\bin to a variable KAVO_NEW
    // that did not exist gives "VARITEM MADE KAVO_NEW C:\Kavo\bin", with TABs between the fields,
    // and then the ENV line.
    if (!itemFields.empty()) {
        std::string record = kVariableItemKeyword;
        for (const std::string& field : itemFields) record += "\t" + field;
        records.push_back(record);
    }
    records.push_back("ENV\t" + payload);
    return records;
}

// Both parameterised tests below run each entry, so a new kind of record needs only a new entry
// here to be checked for undoing and for undoing twice. The name becomes the test's suffix, so it
// has to be unique and made of letters, digits or underscores.
const RecordKindCase kRecordKindCases[] = {
    {"Dir", nullptr,
     [](TestWini&, const std::string&) {
         // C:\Kavo exists already, so the levels to be made are bin and data. The count goes into
         // the record and tells the uninstall how many levels, from the deepest up, belong to the
         // installation. The closing separator makes data a level of its own; without it the last
         // name would be taken for a file's.
         int created = 0;
         EXPECT_EQ(CreateDirectories("C:\\Kavo\\bin\\data\\", &created), 0);
         return std::vector<std::string>{"DIR\t" + std::to_string(created) + "\tC:\\Kavo\\bin\\data\\"};
     }},
    {"FileCreate", nullptr,
     [](TestWini&, const std::string& root) {
         // Creating a file needs no engine call: the record alone says that the file did not exist
         // before, and that the undo is to delete it.
         writeFile(root + "/drives/c/Kavo/app.txt", "installed");
         return std::vector<std::string>{"FILE\tCREATE\tC:\\Kavo\\app.txt"};
     }},
    {"EnvCreate", nullptr,
     [](TestWini& wini, const std::string&) {
         // The buffer receives the fields of the ENV record without its keyword. The call returns
         // 1 when the variable was changed, unlike the operations here that report success with 0.
         char record[4096] = {};
         EXPECT_EQ(wini.ChangeEnvironmentVariable("KAVO_HOME", "C:\\Kavo", kReplaceVariable, record, sizeof record,
                                                  nullptr, 0),
                   1);
         return std::vector<std::string>{recordOf("ENV", record)};
     }},
    {"EnvReplace",
     [](TestWini& wini, const std::string&) {
         // The record of this first change is dropped. It only sets up what the user had, and were
         // it logged, the uninstall would undo it too and "old" would not come back.
         char record[4096] = {};
         EXPECT_EQ(
             wini.ChangeEnvironmentVariable("KAVO_MODE", "old", kReplaceVariable, record, sizeof record, nullptr, 0),
             1);
     },
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         EXPECT_EQ(
             wini.ChangeEnvironmentVariable("KAVO_MODE", "new", kReplaceVariable, record, sizeof record, nullptr, 0),
             1);
         return std::vector<std::string>{recordOf("ENV", record)};
     }},
    {"EnvAdd",
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         EXPECT_EQ(wini.ChangeEnvironmentVariable("KAVO_PATH", "C:\\Tools;", kReplaceVariable, record, sizeof record,
                                                  nullptr, 0),
                   1);
     },
     [](TestWini&, const std::string&) { return environmentRecords("KAVO_PATH", "C:\\Kavo\\bin", kAppendToVariable); }},
    // Variables an append or insert made go with the product's items.
    {"EnvMadeForItems", nullptr,
     [](TestWini&, const std::string&) {
         std::vector<std::string> records;
         // The first append finds no KAVO_BIN and makes it, the second adds to what the first
         // made, and the insert makes KAVO_FIRST. Undoing all three must remove both variables
         // whole, and not leave one behind with an empty value.
         for (const auto& [name, value, kind] : {std::tuple{"KAVO_BIN", "C:\\Kavo\\bin", kAppendToVariable},
                                                 std::tuple{"KAVO_BIN", "C:\\Kavo\\lib", kAppendToVariable},
                                                 std::tuple{"KAVO_FIRST", "C:\\Kavo", kInsertIntoVariable}})
             for (std::string& record : environmentRecords(name, value, kind)) records.push_back(std::move(record));
         return records;
     }},
    // The folder was listed already: nothing changed, nothing to undo.
    {"EnvPathAlreadyListed",
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         // The last argument is 0 while the list is seeded and 1 in the append below, which is the
         // call that has to find its folder listed already.
         EXPECT_EQ(wini.ChangeEnvironmentVariable("KAVO_PATH", "C:\\Tools;C:\\Kavo", kReplaceVariable, record,
                                                  sizeof record, nullptr, 0),
                   1);
     },
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         EXPECT_EQ(wini.ChangeEnvironmentVariable("KAVO_PATH", "C:\\Kavo", kAppendToVariable, record, sizeof record,
                                                  nullptr, 1),
                   1);
         // C:\Tools;C:\Kavo already lists C:\Kavo, so the append leaves the value alone and writes
         // the single word NONE as its record. The uninstall must accept "ENV NONE" as a line with
         // nothing to do: taking it for malformed would fail the run.
         EXPECT_STREQ(record, "NONE");
         return std::vector<std::string>{recordOf("ENV", record)};
     }},
    {"IniCreateAndReplace",
     [](TestWini&, const std::string& root) { writeFile(root + "/drives/c/Kavo/app.ini", "[Main]\r\nmode=old\r\n"); },
     [](TestWini& wini, const std::string&) {
         std::vector<std::string> records;
         // The section holds mode but not dir, so the first key is created and the second
         // replaced. The undo has to tell these apart: dir must vanish with its line, while mode
         // must hold "old" again.
         for (const char* key : {"dir", "mode"}) {
             char record[4096] = {};
             EXPECT_EQ(wini.ModifyIniFile("C:\\Kavo\\app.ini", "Main", key, "new", kSetIniValue, record, sizeof record,
                                          nullptr, 0, nullptr),
                       1);
             records.push_back(recordOf("INI", record));
         }
         return records;
     }},
    // Values come back byte for byte: blanks at their end, an empty value,
    // an expandable list, a list that ends in ';'.
    {"EnvValuesKeepTheirBytes",
     [](TestWini&, const std::string&) {
         // Seeding sets each value directly with its type, without the engine, so that blanks, an
         // empty text and the unexpanded %SystemRoot% stand there exactly as given. An undo that
         // trimmed, expanded or changed the type would not give the same value back.
         EXPECT_EQ(seedVariable("KAVO_MODE", textVariable("old  ")), 0);
         EXPECT_EQ(seedVariable("KAVO_EMPTY", textVariable("")), 0);
         EXPECT_EQ(seedVariable("KAVO_PATH", expandableVariable("C:\\Tools;%SystemRoot%\\fern")), 0);
         EXPECT_EQ(seedVariable("KAVO_LIST", textVariable("A;B;")), 0);
     },
     [](TestWini&, const std::string&) {
         const struct {
             const char* name;
             const char* value;
             int kind;
         } changes[] = {
             {"KAVO_MODE", "new", kReplaceVariable},
             {"KAVO_EMPTY", "set", kReplaceVariable},
             {"KAVO_PATH", "C:\\Kavo\\bin ", kAppendToVariable},
             {"KAVO_LIST", "C:\\Kavo", kInsertIntoVariable},
             {"KAVO_LIST", "C:\\Kavo\\bin", kAppendToVariable},
         };
         // KAVO_LIST is changed twice, an insert and then an append, so two undos work on one
         // value. "A;B;" must come back with its closing separator, which is easily lost when
         // items are split and joined again.
         std::vector<std::string> records;
         for (const auto& change : changes)
             for (std::string& record : environmentRecords(change.name, change.value, change.kind))
                 records.push_back(std::move(record));
         return records;
     }},
    // An LF file without a final line end, keys and section in other case, a
    // value's blanks at its end and an empty value.
    {"IniFileKeepsItsBytes",
     [](TestWini&, const std::string& root) {
         // The file stands for one that a person or another program wrote. Its LF line ends, the
         // two blanks after "old" and the missing line end after "x=1" are all compared byte by
         // byte once the undo is done.
         writeFile(root + "/drives/c/Kavo/lf.ini", "[Paths]\nDir=old  \nEmpty=\n[Other]\nx=1");
     },
     [](TestWini& wini, const std::string&) {
         std::vector<std::string> records;
         // DIR and empty meet the keys Dir and Empty under the section asked for as "paths", so
         // matching has to ignore case while the spelling in the file is kept. New has no match
         // and is added, and its line must go again without touching the lines beside it.
         for (const char* key : {"DIR", "empty", "New"}) {
             char record[4096] = {};
             EXPECT_EQ(wini.ModifyIniFile("C:\\Kavo\\lf.ini", "paths", key, "new", kSetIniValue, record, sizeof record,
                                          nullptr, 0, nullptr),
                       1);
             records.push_back(recordOf("INI", record));
         }
         return records;
     }},
    // A file and a section the install made go with their keys.
    {"IniPartsMade",
     [](TestWini&, const std::string& root) { writeFile(root + "/drives/c/Kavo/main.ini", "[Main]\nA=1\n"); },
     [](TestWini& wini, const std::string&) {
         std::vector<std::string> records;
         const struct {
             const char* file;
             const char* section;
         } changes[] = {{"C:\\Kavo\\made.ini", "Kavo"}, {"C:\\Kavo\\main.ini", "Kavo"}};
         for (const auto& change : changes) {
             // This has to be asked before the key is written, since afterwards both the file and
             // the section exist. For made.ini nothing exists yet; main.ini stands with [Main]
             // alone, so there only the section [Kavo] is to be made.
             const IniPart made = IniPartToMake(change.file, change.section);
             EXPECT_NE(made, IniPart::none) << change.file;
             // The record of the made part goes before the INI record of its first key. The undo
             // needs both: the INI record removes the key, and this one permits the empty section
             // or file to go as well, where it would otherwise stay.
             std::string record = kIniPartMadeKeyword;
             for (const std::string& field : MadeIniPartFields(made, change.file, change.section))
                 record += "\t" + field;
             records.push_back(record);
             char payload[4096] = {};
             EXPECT_EQ(wini.ModifyIniFile(change.file, change.section, "Dir", "C:\\Kavo", kSetIniValue, payload,
                                          sizeof payload, nullptr, 0, nullptr),
                       1);
             records.push_back(recordOf("INI", payload));
         }
         return records;
     }},
    {"ModifyFile",
     [](TestWini&, const std::string& root) {
         // The text to look for, [Kavo], stands in notes.txt, and key=1 is what gets added after
         // it. The line b=2 follows at once, so the undo has to take out the added line from
         // between two that were there before.
         writeFile(root + "/drives/c/Kavo/notes.txt", "[Kavo]\r\nb=2\r\n");
         writeFile(root + "/drives/c/Kavo/notes.mod", "1\r\n[Kavo]\r\n1\r\nkey=1\r\n");
     },
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         EXPECT_TRUE(
             wini.ModifyFile("C:\\Kavo\\notes.txt", "C:\\Kavo\\notes.mod", kAddAfter, record, sizeof record, nullptr));
         return std::vector<std::string>{recordOf("MODIFYFILE", record)};
     }},
    {"Shortcut", nullptr,
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         // The shortcut's target app.exe does not exist in this test. Only the link itself is
         // recorded and removed.
         EXPECT_EQ(wini.CreateShortcut(kFileShortcut, "C:\\Kavo\\App.lnk", "C:\\Kavo\\app.exe", "Kavo", nullptr,
                                       nullptr, record, sizeof record, nullptr),
                   1);
         return std::vector<std::string>{recordOf("SHORTCUT", record)};
     }},
    {"FirewallApplicationAndPort", [](TestWini&, const std::string&) { plat::setFirewallServiceRunning(true); },
     [](TestWini& wini, const std::string&) {
         // The records carry no more than is needed to find each exception again: the application
         // by its path and the port by its name "TCP 4711", not by its number. The name in the
         // record therefore has to be the one given to the port here.
         EXPECT_EQ(wini.AddFirewallApplication("C:\\Kavo\\app.exe", "Kavo"), 0);
         FirewallPortSpec port;
         port.port = 4711;
         // The name is a fixed array in the struct, so the copy is given the array's size as its
         // bound.
         KUtils::copyText(port.name, "TCP 4711", sizeof port.name);
         port.protocols = kProtocolTcp;
         EXPECT_EQ(wini.AddFirewallPort(port), 0);
         return std::vector<std::string>{"FIREWALL\tAPP\tC:\\Kavo\\app.exe", "FIREWALL\tPORT\tTCP 4711"};
     }},
    {"RegistryKeyAndValue", nullptr,
     [](TestWini&, const std::string&) {
         const int levels = CreateRegistryKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Kavo\\Settings");
         // SOFTWARE stands already, so Kavo and Settings are the two levels made, and the record
         // says 2. The undo may remove these two and must stop there, as going one level further
         // would reach SOFTWARE.
         EXPECT_EQ(levels, 2);
         EXPECT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft", "REG_SZ", "KavoValue", "1", nullptr),
                   0);
         return std::vector<std::string>{
             "REGKEY\t" + std::to_string(levels) + "\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo\\Settings",
             "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Microsoft\tKavoValue"};
     }},
};

// Joins the fixture that opens logs with gtest's parameter, so that each entry of the table gets a
// fresh platform root and a newly loaded engine.
class UninstallRecordKinds : public UninstallLog, public ::testing::WithParamInterface<RecordKindCase> {};

TEST_P(UninstallRecordKinds, EveryChangeIsUndone) {
    const RecordKindCase& kind = GetParam();
    if (kind.before) kind.before(wini, root());
    // Taken after the earlier state was set up and before the installation's change, since it is
    // exactly what the uninstall has to bring back. The change and the log file are both made
    // after it.
    const auto before = uninstallSnapshot(root());
    openLog(kind.install(wini, root()));
    // Guards the test against passing for nothing: were the state the same as before, an uninstall
    // that did nothing at all would also satisfy the comparison below.
    ASSERT_NE(uninstallSnapshot(root()), before);
    EXPECT_EQ(uninstall(), 0) << wini.engineLog.text() << errors();
    // The log itself was there before the uninstall.
    fs::remove(onDriveC("C:\\Kavo\\install.log"));
    EXPECT_EQ(uninstallSnapshot(root()), before);
    EXPECT_EQ(errors(), "");
    // The last status text is what the user is left with, so it is checked on its own, apart from
    // the result that the caller gets.
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"The uninstall was successful.\"");
}

// What an uninstall run again after a failure finds: every change the first
// run undid counts as undone, and nothing changes again.
TEST_P(UninstallRecordKinds, UndoingEveryChangeAgainChangesNothing) {
    const RecordKindCase& kind = GetParam();
    if (kind.before) kind.before(wini, root());
    openLog(kind.install(wini, root()));
    ASSERT_EQ(uninstall(), 0) << wini.engineLog.text() << errors();
    // The first uninstall leaves install.log in place, since this description has no rule that
    // covers it. The second run can therefore open the same records against a state in which they
    // are undone already.
    const auto undone = uninstallSnapshot(root());
    // A new engine stands for a new start of the program. The first one keeps its preparation once
    // it has run, so calling it again would not show what a second run from scratch does.
    TestWini again;
    ScriptedUI againUi;
    ASSERT_EQ(again.Load(kUninstallDescription), 0) << again.engineLog.text();
    again.SetPollSleep([](int) {});
    ASSERT_EQ(again.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    EXPECT_EQ(again.Uninstall(&againUi, nullptr), 0) << again.engineLog.text();
    EXPECT_EQ(uninstallSnapshot(root()), undone);
    // A file, key or variable that is already gone must not count as a failure. Otherwise an
    // uninstall that broke off halfway could not be completed by running it again.
    EXPECT_EQ(again.GetErrorList()->GetCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(UninstallRecordKinds, UninstallRecordKinds, ::testing::ValuesIn(kRecordKindCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A log without FILE or DIR records still has to go through all its steps up to the final status
// text.
TEST_F(UninstallLog, ALogOfModificationsOnlyUndoesThemAndReachesTheEnd) {
    writeFile(onDriveC("C:\\Kavo\\a.txt"), "one\r\n");
    writeFile(onDriveC("C:\\Kavo\\a.mod"), "1\r\none\r\n1\r\ntwo\r\n");
    char record[4096] = {};
    ASSERT_TRUE(wini.ModifyFile("C:\\Kavo\\a.txt", "C:\\Kavo\\a.mod", kAddAfter, record, sizeof record, nullptr));
    // The same record is given twice on purpose. The first undo takes out the added line, the
    // second finds nothing left to take out, and that has to pass as done and leave "one" alone.
    openLog({recordOf("MODIFYFILE", record), recordOf("MODIFYFILE", record)});
    EXPECT_EQ(uninstall(), 0);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\a.txt")), "one\r\n");
    EXPECT_EQ(detailLines(),
              (std::vector<std::string>{"AddDetailLine \"Undoing modifications to C:\\Kavo\\a.txt\" 0",
                                        "AddDetailLine \"Undoing modifications to C:\\Kavo\\a.txt\" 0"}));
    // Two records make each worth half of the bar: 0 at the start, 50 after the first and 100
    // after the second. Ending on exactly 100 matters because the user reads it as the end of the
    // work.
    EXPECT_EQ(ui.callsTo("SetProgress"),
              (std::vector<std::string>{"SetProgress 0", "SetProgress 50", "SetProgress 100"}));
    EXPECT_EQ(ui.callsTo("SetStatusText"),
              (std::vector<std::string>{"SetStatusText \"Uninstalling\"",
                                        "SetStatusText \"The uninstall was successful.\""}));
}

// A record holding a NUL, which no writer of the log puts in one, is not
// acted on: its last field would end early, at another path.
TEST_F(UninstallLog, ARecordHoldingANulIsLeft) {
    writeFile(onDriveC("C:\\Kavo\\keep.txt"), "the user's");
    // The length has to be given, or the string would end at the NUL. "FILE", "CREATE" and the two
    // TABs make 12 characters, the path 16 and the NUL one, and ".tmp" adds 4, which gives 33.
    // Read as a C string, the last field would be C:\Kavo\keep.txt, the user's file.
    const std::string record("FILE\tCREATE\tC:\\Kavo\\keep.txt\0.tmp", 33);
    openLog({record});
    EXPECT_EQ(uninstall(), -1);
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\keep.txt")), "the user's");
    // The message shows the NUL as a backslash and a zero and the TABs as blanks, so the whole
    // line can be read in the error list and does not end early there either.
    EXPECT_EQ(errors(),
              "FAILED to undo the action-log line \"FILE CREATE C:\\Kavo\\keep.txt\\0.tmp\": it is malformed\n");
}

// Each of the three records is wrong in its own way: a REGVAL with a field too many, a REGKEY with
// one too few, and a REGKEY whose key does not fit. None may be acted on, and each must be named.
TEST_F(UninstallLog, RegistryRecordsWithoutThreeFieldsAreWarnedAboutAndNamed) {
    ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft", "REG_SZ", "Kept", "1", nullptr), 0);
    // A key path longer than a key record holds would name another key.
    const std::string longKey = "SOFTWARE\\" + std::string(600, 'k');
    // SOFTWARE, the separator and 600 letters make 609 characters, while RegKeyEntry keeps 511.
    // Cut to that size the path would be a valid name of a different key, so the record is refused
    // and not shortened.
    openLog({"REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Microsoft\tKept\textra", "REGKEY\t1\tHKEY_LOCAL_MACHINE",
             "REGKEY\t1\tHKEY_LOCAL_MACHINE\t" + longKey});
    EXPECT_EQ(uninstall(), -1);
    EXPECT_EQ(errors(),
              "FAILED to undo the action-log line "
              "\"REGVAL HKEY_LOCAL_MACHINE SOFTWARE\\Microsoft Kept extra\": it is malformed\n"
              "FAILED to undo the action-log line \"REGKEY 1 HKEY_LOCAL_MACHINE\": it is malformed\n"
              "FAILED to undo the action-log line \"REGKEY 1 HKEY_LOCAL_MACHINE " +
                  longKey + "\": its key is too long\n");
    EXPECT_TRUE(
        wini.engineLog.contains("WARNING: Uninstall: a REGKEY record's key is too long; it is left: " + longKey));
    // Only the first two records have the wrong number of fields. The third has all three, so it
    // gets the warning about its length instead.
    for (const char* keyword : {"REGVAL", "REGKEY"})
        EXPECT_TRUE(wini.engineLog.contains(
            std::string("WARNING: (Dev) Wrong number of tokens in the install.log for ") + keyword))
            << wini.engineLog.text();
    // The value named by the REGVAL record with the extra field is still readable, which shows
    // that the record was not acted on with its surplus field dropped.
    char value[16] = {};
    EXPECT_EQ(wini.ReadRegistryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft", "Kept", value, sizeof value), 0);
}

// "OVER" files: the restore decides, and a backup that could not be read
// whole never costs a file its contents.
struct OverwrittenCase {
    const char* name;
    // What becomes of the backup after it was written.
    std::function<void(const std::string& backupFile)> damage;
    // What Uninstall returns. It is 0 also where a file keeps another product's bytes, since
    // leaving those alone is the intended outcome and no failure.
    int result;
    const char* first;   // the first file's bytes afterwards
    const char* second;  // the same for the second file
    std::vector<std::string> details;
    // The whole error list, one line feed after each entry. It can hold text although the result
    // is 0: bytes from before the installation that are not put back are named in any case.
    const char* error;
};

TEST_F(UninstallLog, OverwrittenFilesAreNeverDeletedAndEachOneNotRestoredIsNamed) {
    // Each case starts from the same three steps: the backup saves "old", the files get "new", and
    // then something happens to the backup or to a file. Between them the cases cover a backup
    // that is gone, is no backup, lacks a record, is cut, or can be written by others.
    const OverwrittenCase cases[] = {
        {"restored cleanly",
         nullptr,
         0,
         "old one",
         "old two",
         {"AddDetailLine \"Restore C:\\Kavo\\one.txt\" 1", "AddDetailLine \"Restore C:\\Kavo\\two.txt\" 0"},
         ""},
        // Gone, it took the earlier bytes with it: each file is named, and
        // the run fails, but nothing keeps the entry for a run again.
        {"backup missing",
         [](const std::string& path) { fs::remove(path); },
         -1,
         "new one",
         "new two",
         {"AddDetailLine \"Left C:\\Kavo\\one.txt: its bytes from before the installation are not put back: the "
          "backup file C:\\Kavo\\install.bak is gone\" 1",
          "AddDetailLine \"Left C:\\Kavo\\two.txt: its bytes from before the installation are not put back: the "
          "backup file C:\\Kavo\\install.bak is gone\" 0"},
         "Left C:\\Kavo\\one.txt: its bytes from before the installation are not put back: the backup file "
         "C:\\Kavo\\install.bak is gone\n"
         "Left C:\\Kavo\\two.txt: its bytes from before the installation are not put back: the backup file "
         "C:\\Kavo\\install.bak is gone\n"},
        {"not a backup file",
         [](const std::string& path) { writeFile(path, "text"); },
         -1,
         "new one",
         "new two",
         {"AddDetailLine \"Left C:\\Kavo\\one.txt\" 1", "AddDetailLine \"Left C:\\Kavo\\two.txt\" 0"},
         "FAILED to restore C:\\Kavo\\one.txt: no backup file could be read\n"
         "FAILED to restore C:\\Kavo\\two.txt: no backup file could be read\n"},
        // Written anew, after the files were overwritten, with the first alone.
        {"without a record of the second file",
         [](const std::string& path) {
             // By now the file holds "new one", so that is what this backup saves. Restoring it is
             // reported as done and yields "new one", while the second file has no record at all
             // and must be left as it is.
             BackupFile backup;
             ASSERT_EQ(backup.openForWrite(path.c_str()), 0);
             EXPECT_FALSE(backup.addFile("C:\\Kavo\\one.txt", 17, ContentChecksum("new one", 7), true).isSet());
         },
         -1,
         "new one",
         "new two",
         {"AddDetailLine \"Restore C:\\Kavo\\one.txt\" 1", "AddDetailLine \"Left C:\\Kavo\\two.txt\" 0"},
         "FAILED to restore C:\\Kavo\\two.txt: the backup file holds no copy of it\n"},
        {"cut after its first record",
         [](const std::string& path) { fs::resize_file(path, BackupFile::kHeaderSize + 2 + 16 + 12 + 7); },
         -1,
         "old one",
         "new two",
         {"AddDetailLine \"Restore C:\\Kavo\\one.txt\" 1", "AddDetailLine \"Left C:\\Kavo\\two.txt\" 0"},
         "FAILED to restore C:\\Kavo\\install.bak: the backup file is damaged\n"
         "FAILED to restore C:\\Kavo\\two.txt: the backup file is damaged\n"},
        // Written over since by another product, which saved the
        // installation's bytes to give back: they stay, and the saved bytes
        // are named as not put back, which fails nothing.
        {"other bytes over one",
         [this](const std::string&) { writeFile(onDriveC("C:\\Kavo\\one.txt"), "another product's"); },
         0,
         "another product's",
         "old two",
         {"AddDetailLine \"Left C:\\Kavo\\one.txt: other bytes stand there; its bytes from before the installation are "
          "not put back\" 1",
          "AddDetailLine \"Restore C:\\Kavo\\two.txt\" 0"},
         "Left C:\\Kavo\\one.txt: other bytes stand there; its bytes from before the installation are not put back\n"},
        {"others may change it",
         [](const std::string& path) { fs::permissions(path, fs::perms::others_write, fs::perm_options::add); },
         -1,
         "new one",
         "new two",
         {"AddDetailLine \"Left C:\\Kavo\\one.txt\" 1", "AddDetailLine \"Left C:\\Kavo\\two.txt\" 0"},
         "FAILED to restore C:\\Kavo\\install.bak: the backup file can be changed by other users\n"
         "FAILED to restore C:\\Kavo\\one.txt: the backup file can be changed by other users\n"
         "FAILED to restore C:\\Kavo\\two.txt: the backup file can be changed by other users\n"},
    };
    // The cases share one platform root, so each writes all its files anew and removes the backup
    // at its end. A case that broke off early could leave its files to the next one.
    for (const OverwrittenCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        TestWini engine;
        ScriptedUI journal;
        ASSERT_EQ(engine.Load(kUninstallDescription), 0);
        writeFile(onDriveC("C:\\Kavo\\one.txt"), "old one");
        writeFile(onDriveC("C:\\Kavo\\two.txt"), "old two");
        {
            // The block ends the writer's life before the backup is damaged or read, so that no
            // case works on a file that is still being written.
            BackupFile backup;
            ASSERT_EQ(backup.openForWrite("C:\\Kavo\\install.bak"), 0);
            // Each record carries the checksum of what the installation wrote.
            EXPECT_FALSE(backup.addFile("C:\\Kavo\\one.txt", 17, ContentChecksum("new one", 7), true).isSet());
            // The bytes saved are the ones that stand in the file at this moment, while the
            // checksum is that of the bytes still to come, 7 being the length of "new two". The
            // restore compares the standing file with this checksum to tell the installation's
            // bytes from another product's.
            EXPECT_FALSE(backup.addFile("C:\\Kavo\\two.txt", 17, ContentChecksum("new two", 7), true).isSet());
        }
        writeFile(onDriveC("C:\\Kavo\\one.txt"), "new one");
        writeFile(onDriveC("C:\\Kavo\\two.txt"), "new two");
        // The damage comes last, after the installation's bytes stand in both files. The case with
        // another product's bytes depends on this order: it writes over one.txt a second time and
        // leaves the backup whole.
        if (entry.damage) entry.damage(onDriveC("C:\\Kavo\\install.bak"));
        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n"
                  "FILE\tOVER\tC:\\Kavo\\one.txt\r\nFILE\tOVER\tC:\\Kavo\\two.txt\r\n");
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        EXPECT_EQ(engine.Uninstall(&journal, nullptr), entry.result) << engine.engineLog.text();
        for (const auto& [file, bytes] :
             {std::pair{"C:\\Kavo\\one.txt", entry.first}, {"C:\\Kavo\\two.txt", entry.second}}) {
            // Existence is checked apart from the bytes, since the first promise about an
            // overwritten file is that it is still there, whatever became of its backup. A null
            // text would stand for a file that is to be gone.
            EXPECT_EQ(fs::exists(onDriveC(file)), bytes != nullptr) << file;
            if (bytes) {
                EXPECT_EQ(readFile(onDriveC(file)), bytes) << file;
            }
        }
        EXPECT_EQ(uninstallDetails(journal), entry.details);
        std::string listed;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            listed += std::string(engine.GetErrorList()->At(i)) + "\n";
        EXPECT_EQ(listed, entry.error);
        // The engine is done with its log before the next case writes another one under the same
        // path.
        engine.Cleanup();
        fs::remove(onDriveC("C:\\Kavo\\install.bak"));
    }
}

// The Linux files, but that a file of the name cannot be read.
class UnreadFiles : public PassingFiles {
public:
    explicit UnreadFiles(std::string name) : name_(std::move(name)) {}

    // The failure is placed two layers down. The folder is opened by the real files and wrapped,
    // the wrapped folder wraps the one file whose name matches, and that file fails when it is
    // read. Opening thus succeeds all the way, and the uninstall meets the error at the point
    // where it wants to compare the bytes. A real error in opening the folder is passed on
    // unchanged.
    int openFolderOf(const char* path, std::unique_ptr<plat::Folder>& folder, std::string& name) override {
        std::unique_ptr<plat::Folder> opened;
        if (const int error = real().openFolderOf(path, opened, name)) return error;
        folder = std::make_unique<UnreadFolder>(std::move(opened), name_);
        return 0;
    }

private:
    class UnreadFile : public PassingFile {
    public:
        using PassingFile::PassingFile;
        // The count is set to 0 as well, so that a caller looking at it after the failure does not
        // work with bytes it never received.
        int read(void*, uint32_t, uint32_t& done) override {
            done = 0;
            return plat::win32Error(EIO);
        }
    };

    class UnreadFolder : public PassingFolder {
    public:
        UnreadFolder(std::unique_ptr<plat::Folder> folder, const std::string& unread)
            : PassingFolder(std::move(folder)), unread_(unread) {}
        int openFile(const char* name, std::unique_ptr<plat::File>& file) override {
            const int error = inner().openFile(name, file);
            // Wraps only a file that was really opened, since after an error there is nothing to
            // wrap. The comparison is with the bare name within the folder, so a file of that name
            // is unreadable in whichever folder it lies.
            if (error == 0 && unread_ == name) file = std::make_unique<UnreadFile>(std::move(file));
            return error;
        }

    private:
        // Refers to the name held by the UnreadFiles that opened the folder, so that object has to
        // outlive each folder it hands out. The test below keeps to this by declaring the platform
        // before the scope that puts it in use.
        const std::string& unread_;
    };

    std::string name_;
};

// Replaces the files alone and leaves the other facilities to plat::Platform. It takes effect
// while a ScopedPlatform made with it lives.
class UnreadPlatform : public plat::Platform {
public:
    explicit UnreadPlatform(std::string name) : unread(std::move(name)) {}
    plat::Files& files() override { return unread; }
    UnreadFiles unread;
};

// A file recorded created with the MD5 of its bytes (md5sum's of "new") goes
// only while it holds them: other bytes are another product's, written over
// it and saved to be given back, and stay by design, named in the details.
// One that cannot be read to tell stays too, but fails the run.
TEST_F(UninstallLog, AFileWhoseBytesWereRecordedIsDeletedOnlyWhileItHoldsThem) {
    const std::string path = "C:\\Kavo\\common.dat";
    // The four cases are what can stand at the recorded path: the installation's bytes, other
    // bytes, nothing, or bytes that cannot be judged. The last must not be treated like either of
    // the first two, because both deleting the file and calling it another product's would be a
    // guess.
    const struct {
        const char* name;
        const char* standing;  // null: missing
        bool unreadable;
        int result;
        std::string detail;
        std::string error;
    } cases[] = {
        {"the installation's bytes", "new", false, 0, "Delete " + path, ""},
        {"other bytes", "another product's", false, 0, "Left " + path + ": other bytes stand there", ""},
        {"missing", nullptr, false, 0, "Missing " + path, ""},
        {"unreadable", "new", true, -1,
         "FAILED to delete " + path +
             ": it could not be read to compare it with the bytes the installation wrote: Input/output error",
         "FAILED to delete " + path +
             ": it could not be read to compare it with the bytes the installation wrote: Input/output error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWini engine;
        ScriptedUI journal;
        ASSERT_EQ(engine.Load(kUninstallDescription), 0);
        // The unreadable case and the one with other bytes leave the file behind, so the path is
        // cleared before each case. Removing a file that does not exist is no error here.
        fs::remove(onDriveC(path));
        if (c.standing) writeFile(onDriveC(path), c.standing);
        // The MD5 record stands before the FILE record of the same path. Without it the created
        // file would go by its path alone, whatever bytes it holds.
        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\nMD5\t" + path +
                      "\t22af645d1859cb5ca6da0c484f1f37ea\r\nFILE\tCREATE\t" + path + "\r\n");
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        {
            // The platform is declared before the scope, so it is destroyed after it, and the
            // engine cannot be left with a platform that no longer exists. The scope is made only
            // for the unreadable case; a null pointer keeps the real files in use.
            UnreadPlatform unread("common.dat");
            std::unique_ptr<plat::ScopedPlatform> scope;
            if (c.unreadable) scope = std::make_unique<plat::ScopedPlatform>(unread);
            EXPECT_EQ(engine.Uninstall(&journal, nullptr), c.result) << engine.engineLog.text();
        }
        // A file left because it holds another product's bytes still counts as undone whole. Only
        // the unreadable one, where the question stays open, makes this false.
        EXPECT_EQ(engine.UninstallUndoneWhole(), c.result == 0);
        // True for two of the cases, the other bytes and the unreadable file. In both, the
        // contents must be unchanged as well, not merely the name still there.
        const bool stays = c.standing && std::string(c.name) != "the installation's bytes";
        EXPECT_EQ(fs::exists(onDriveC(path)), stays);
        if (stays) {
            EXPECT_EQ(readFile(onDriveC(path)), c.standing);
        }
        EXPECT_EQ(uninstallDetails(journal), std::vector<std::string>{"AddDetailLine \"" + c.detail + "\" 0"});
        std::string listed;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            listed += std::string(engine.GetErrorList()->At(i)) + "\n";
        EXPECT_EQ(listed, c.error);
        engine.Cleanup();
    }
}

// An overwritten file whose folder is gone comes back into the folder made
// again, which stays, named.
TEST_F(UninstallLog, AnOverwrittenFileWhoseFolderIsGoneComesBackIntoItMadeAgain) {
    const std::string path = "C:\\Kavo\\Shared\\Sub\\common.dat";
    fs::create_directories(onDriveC("C:\\Kavo\\Shared\\Sub"));
    writeFile(onDriveC(path), "the user's");
    {
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite("C:\\Kavo\\install.bak"), 0);
        // The backup has to be made while the user's bytes stand in the file; the folder is
        // removed only after that. The file as the installation wrote it never exists in this
        // test, only its checksum does.
        EXPECT_FALSE(backup.addFile(path.c_str(), 1024, ContentChecksum("installed", 9), true).isSet());
    }
    fs::remove_all(onDriveC("C:\\Kavo\\Shared"));
    openLog({"FILE\tOVER\t" + path});
    EXPECT_EQ(uninstall(), 0) << wini.engineLog.text();
    EXPECT_TRUE(wini.UninstallUndoneWhole());
    EXPECT_EQ(readFile(onDriveC(path)), "the user's");
    // Shared and Sub are both gone, so both are named as created, in the order in which they are
    // made. No record covers them and nothing would remove them later, so the user is told that
    // they stay.
    EXPECT_EQ(detailLines(),
              (std::vector<std::string>{"AddDetailLine \"Create C:\\Kavo\\Shared, C:\\Kavo\\Shared\\Sub for " + path +
                                            ", whose folder was missing; they stay\" 1",
                                        "AddDetailLine \"Restore " + path + "\" 1"}));
    EXPECT_EQ(errors(), "");
}

// An MTIME record gives its file the time it had with its bytes. One whose
// time is not as its writer writes it (no number, no time, a time before
// 1970, more seconds than a count holds) is named and not acted on: the
// bytes come back, dated by their restore. A time of the writer's form is
// given as far as the file system holds it, and only to a file restored.
TEST_F(UninstallLog, AFileTimeIsGivenBackOnlyFromARecordAsItsWriterWritesIt) {
    const std::string path = "C:\\Kavo\\one.txt";
    // A value that no restored file can be expected to have, as a time before 1970 is refused. For
    // the time far ahead it means that only the result and the bytes are checked, since file
    // systems differ in how late a time they hold.
    constexpr time_t kUnchecked = -1;
    // The nine digits after the dot are nanoseconds, so 1500000000.000000250 is 250 of them past
    // the second. The last case is 2 to the power of 63, one more than a signed 64-bit count
    // holds, while the eighteen nines of the time far ahead still fit. A well-formed time for
    // two.txt is no error, but it must not be given to one.txt.
    const struct {
        const char* name;
        std::string record;
        int result;
        time_t seconds;  // the restored file's, or kUnchecked; 0: the time of its restore
    } cases[] = {
        {"a time", "MTIME\t" + path + "\t1500000000.000000250", 0, 1500000000},
        {"a time far ahead", "MTIME\t" + path + "\t999999999999999999.999999999", 0, kUnchecked},
        {"another file's time", "MTIME\tC:\\Kavo\\two.txt\t1500000000.000000250", 0, 0},
        {"no number", "MTIME\t" + path + "\tyesterday", -1, 0},
        {"no time", "MTIME\t" + path, -1, 0},
        {"a time before 1970", "MTIME\t" + path + "\t-1.000000000", -1, 0},
        {"more seconds than a count holds", "MTIME\t" + path + "\t9223372036854775808.000000000", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(onDriveC(path), "old one");
        {
            BackupFile backup;
            ASSERT_EQ(backup.openForWrite("C:\\Kavo\\install.bak"), 0);
            EXPECT_FALSE(backup.addFile(path.c_str(), 17, ContentChecksum("new one", 7), true).isSet());
        }
        // Writing the new bytes also gives the file a new time, so the time checked at the end can
        // only come from the record or from the restore.
        writeFile(onDriveC(path), "new one");
        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n"
                  "FILE\tOVER\t" +
                      path + "\r\n" + c.record + "\r\n");
        // Taken before the run in whole seconds. A file that got no recorded time must not be
        // older than this, which rules out a time taken from a record that was to be ignored.
        const time_t beforeRestore = std::time(nullptr);
        TestWini engine;
        ASSERT_EQ(engine.Load(kUninstallDescription), 0);
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        // No user interface is passed here, and the uninstall has to give the same results without
        // one.
        EXPECT_EQ(engine.Uninstall(nullptr, nullptr), c.result) << engine.engineLog.text();
        EXPECT_EQ(readFile(onDriveC(path)), "old one");
        std::string listed;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            listed += std::string(engine.GetErrorList()->At(i)) + "\n";
        // The error list shows a record with blanks in place of its TABs, so the expected text is
        // made from the record in the same way.
        std::string shown = c.record;
        std::replace(shown.begin(), shown.end(), '\t', ' ');
        EXPECT_EQ(listed,
                  c.result == 0 ? "" : "FAILED to undo the action-log line \"" + shown + "\": it is malformed\n");
        struct stat restored {};
        ASSERT_EQ(::stat(onDriveC(path).c_str(), &restored), 0);
        if (c.seconds == 0) {
            EXPECT_GE(restored.st_mtim.tv_sec, beforeRestore);
        } else if (c.seconds != kUnchecked) {
            EXPECT_EQ(restored.st_mtim.tv_sec, c.seconds);
            // The nanoseconds are compared too, since a restore that kept only whole seconds would
            // pass the check above.
            EXPECT_EQ(restored.st_mtim.tv_nsec, 250);
        }
        engine.Cleanup();
        fs::remove(onDriveC("C:\\Kavo\\install.bak"));
    }
}

// Folders of an installation can only be removed from the inside out, and one that holds something
// else has to stay. The four records cover a single level, a level filled by the user, and two
// nested folders logged separately.
TEST_F(UninstallLog, CreatedDirectoriesGoDeepestFirstAndOnlyWhenEmpty) {
    // An empty folder that was there before, one the user filled, and two
    // nested ones of the installation.
    for (const char* folder : {"C:\\Kavo\\Vendor\\App\\", "C:\\Kavo\\Data\\Cache\\", "C:\\Kavo\\A\\B\\"})
        ASSERT_EQ(CreateDirectories(folder, nullptr), 0);
    writeFile(onDriveC("C:\\Kavo\\Data\\user.txt"), "mine");
    // The number says how many levels the installation made. For Vendor\App it is 1, so App goes
    // and Vendor stays although it is empty. For Data\Cache it is 2, so Cache goes, then Data is
    // tried and is found to hold user.txt. A and A\B are logged from the outside in and removed
    // the other way round.
    openLog({"DIR\t1\tC:\\Kavo\\Vendor\\App\\", "DIR\t2\tC:\\Kavo\\Data\\Cache\\", "DIR\t1\tC:\\Kavo\\A\\",
             "DIR\t1\tC:\\Kavo\\A\\B\\"});
    EXPECT_EQ(uninstall(), -1);
    // The expected order is that of the log read backwards. Were A tried before A\B it would not
    // be empty yet, and would be left with a failure that is none.
    EXPECT_EQ(detailLines(),
              (std::vector<std::string>{
                  "AddDetailLine \"Remove C:\\Kavo\\A\\B\" 0", "AddDetailLine \"Remove C:\\Kavo\\A\" 0",
                  "AddDetailLine \"Remove C:\\Kavo\\Data\\Cache\" 0",
                  "AddDetailLine \"FAILED to remove C:\\Kavo\\Data: it holds files the installation did not make\" 0",
                  "AddDetailLine \"Remove C:\\Kavo\\Vendor\\App\" 0"}));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Vendor")));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Data\\user.txt")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\A")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Data\\Cache")));
    EXPECT_EQ(errors(), "FAILED to remove C:\\Kavo\\Data: it holds files the installation did not make\n");
    EXPECT_TRUE(wini.engineLog.contains("Dir: C:\\Kavo\\Data (failed)"));
    // The variable is the one that the description names as its UninstallError. It starts at 0 and
    // is the way in which the description's own steps can learn of the failure.
    char flag[8] = {};
    wini.GetVariable("UNINSTALL_ERROR", flag, sizeof flag);
    EXPECT_STREQ(flag, "1");
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"There were errors during the uninstall.\"");
}

// A created folder holding a file whose deletion failed stays for that
// failure, which is named: it is no folder kept by design, and the run's
// result does not rest on it.
TEST_F(UninstallLog, AFolderHoldingAFileThatCouldNotBeDeletedIsNamedForIt) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Stuck\\", nullptr), 0);
    writeFile(onDriveC("C:\\Kavo\\Stuck\\app.dat"), "the installation's");
    openLog({"DIR\t1\tC:\\Kavo\\Stuck\\", "FILE\tCREATE\tC:\\Kavo\\Stuck\\app.dat"});
    {
        // Lets the first "unlinkat" after this point fail with EIO. That is the deletion of
        // app.dat, so the folder is not empty when its own turn comes. The block ends the fault
        // before the checks that follow.
        const plat::ScopedFault stuck(plat::Facility::files, 1, EIO, "unlinkat");
        EXPECT_EQ(uninstall(), -1);
        // Without this, a change in how files are deleted could leave the fault unused, and the
        // test would no longer show what it is about.
        EXPECT_TRUE(stuck.fired());
    }
    EXPECT_FALSE(wini.UninstallUndoneWhole());
    // The folder adds no second entry to the error list: it stays only because the file did, and
    // the file is already named as the cause. It appears in the details, with a text unlike the
    // one for a folder that holds files of the user.
    EXPECT_EQ(errors(), "FAILED to delete C:\\Kavo\\Stuck\\app.dat: Input/output error\n");
    const std::vector<std::string> details = detailLines();
    EXPECT_NE(std::find(details.begin(), details.end(),
                        "AddDetailLine \"Left C:\\Kavo\\Stuck: it holds what the uninstall could not delete\" 0"),
              details.end());
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Stuck\\app.dat")));
}

// A program of the installation that still runs is stopped so that its
// file can go, and the user is told: what it had not saved is lost.
TEST_F(UninstallLog, AProgramStoppedToDeleteItsFileIsNamed) {
    const std::string program = "C:\\Kavo\\busy.exe";
    // The program is really running from the file that the record names, so the engine has to deal
    // with the process before the file goes.
    const std::unique_ptr<plat::Process> running = startProgramAt(SERVICE_HELPER_PATH, program);
    ASSERT_NE(running, nullptr);
    openLog({"FILE\tCREATE\t" + program});
    EXPECT_EQ(uninstall(), 0) << wini.engineLog.text();
    // The wait has no time limit, so a program that was not stopped would hold the test here and
    // not let it pass.
    EXPECT_EQ(running->wait(plat::kInfinite), plat::kWaitObject0);
    EXPECT_FALSE(fs::exists(onDriveC(program)));
    // The text is expected in the details and in the engine log alike, since someone who lost
    // unsaved work may look in either place.
    const std::string stopped = "Stopped " + program + ", which was running.";
    EXPECT_EQ(detailLines(), (std::vector<std::string>{"AddDetailLine \"" + stopped + "\" 1",
                                                       "AddDetailLine \"Delete " + program + "\" 1"}));
    EXPECT_TRUE(wini.engineLog.contains(stopped)) << wini.engineLog.text();
}

// The created files of a folder are deleted through it, walked to once
// however many files it holds.
TEST_F(UninstallLog, AFolderOfCreatedFilesIsWalkedToOnce) {
    // Returns how many "openat" calls one whole uninstall makes with the given number of files in
    // each of two folders. The number itself is of no interest; the test compares it for ten files
    // and for one.
    const auto foldersOpened = [&](int filesPerFolder) {
        std::string log = "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n";
        std::vector<std::string> files;
        for (int i = 0; i < filesPerFolder; ++i) {
            // The folders take turns within the log: a\0, b\0, a\1, b\1 and so on. An engine that
            // kept only the last folder open would have to walk to a folder again for each file,
            // and the count would grow with the files.
            for (const char* folder : {"C:\\Kavo\\a\\", "C:\\Kavo\\b\\"}) {
                files.push_back(folder + std::to_string(i) + ".txt");
                fs::create_directories(onDriveC(folder));
                writeFile(onDriveC(files.back()), "installed");
                log += "FILE\tCREATE\t" + files.back() + "\r\n";
            }
        }
        writeFile(onDriveC("C:\\Kavo\\install.log"), log);
        TestWini engine;
        ScriptedUI journal;
        EXPECT_EQ(engine.Load(kUninstallDescription), 0);
        EXPECT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        // INT_MAX puts the failing call out of reach, so this fault only counts. It is made after
        // the log was opened, which leaves the setting up of the test out of the count.
        const plat::ScopedFault counting(plat::Facility::files, INT_MAX, EIO, "openat");
        EXPECT_EQ(engine.Uninstall(&journal, nullptr), 0) << engine.engineLog.text();
        engine.Cleanup();
        for (const std::string& file : files) EXPECT_FALSE(fs::exists(onDriveC(file))) << file;
        return counting.calls();
    };
    // Twenty files and two files must cost the same number of openings. A single walk too many for
    // each file would already make a difference of eighteen.
    EXPECT_EQ(foldersOpened(10), foldersOpened(1));
}

TEST_F(UninstallLog, RecordsOfRelativePathsOrClimbingPathsAreRefused) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Kept\\", nullptr), 0);
    writeFile(onDriveC("C:\\Kavo\\kept.txt"), "kept");
    // Makes C:\Kavo the current folder, so that the relative names kept.txt and Kept would really
    // find something if they were resolved. Without it the files would survive for the wrong
    // reason.
    ASSERT_EQ(::chdir(onDriveC("C:\\Kavo\\").c_str()), 0);
    // Two records are relative and two climb with "..", and once resolved all four would reach an
    // existing file or folder. The refusal goes by how the path is written, not by where it would
    // lead.
    openLog({"FILE\tCREATE\tkept.txt", "FILE\tCREATE\tC:\\Kavo\\Kept\\..\\kept.txt", "DIR\t1\tKept\\",
             "DIR\t1\tC:\\Kavo\\Other\\..\\Kept\\"});
    EXPECT_EQ(uninstall(), -1);
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\kept.txt")));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Kept")));
    std::string named;
    for (const char* line : {"FILE CREATE kept.txt", "FILE CREATE C:\\Kavo\\Kept\\..\\kept.txt", "DIR 1 Kept\\",
                             "DIR 1 C:\\Kavo\\Other\\..\\Kept\\"})
        named += std::string("FAILED to undo the action-log line \"") + line +
                 "\": it names a relative path or one with \"..\"\n";
    EXPECT_EQ(errors(), named);
    // One detail line for each refused record and nothing more, so no record was partly acted on.
    EXPECT_EQ(detailLines().size(), 4u);
    EXPECT_TRUE(wini.engineLog.contains(
        "WARNING: Uninstall: a FILE record names a relative path or one with \"..\"; it is left: kept.txt"));
    EXPECT_TRUE(
        wini.engineLog.contains("WARNING: Uninstall: a DIR record names a relative path or one with \"..\"; "
                                "it is left: C:\\Kavo\\Other\\..\\Kept\\"));
}

TEST_F(UninstallLog, WildcardsRunInDocumentOrderAndSkipAnUnresolvedFolder) {
    for (const char* file : {"C:\\Kavo\\logs\\a.log", "C:\\Kavo\\logs\\b.txt", "C:\\Kavo\\cache\\sub\\c.bin"}) {
        // The text has no closing separator, so its last name is taken for a file and only the
        // folders before it are made, such as C:\Kavo\logs for a.log. The file can then be written
        // into them.
        ASSERT_EQ(CreateDirectories(file, nullptr), 0);
        writeFile(onDriveC(file), "x");
    }
    // No records at all, so whatever goes in this test goes through the wildcards.
    openLog({});
    EXPECT_EQ(uninstall(), 0);
    // The first rule takes a.log. The second matches b.txt but has Condition 0, so the file stays.
    // The last takes sub with its file and then the folder cache itself, because that rule deletes
    // folders too.
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\logs\\a.log")));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\logs\\b.txt")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\cache")));
    std::vector<std::string> wildcardLines;
    for (const std::string& call : ui.callsTo("AddDetailLine"))
        if (call.find("Delete: ") != std::string::npos) wildcardLines.push_back(call);
    // Two lines, in the order of the description. The rule with Condition 0 and the one with the
    // unknown variable announce nothing, since nothing is deleted for them.
    EXPECT_EQ(wildcardLines, (std::vector<std::string>{"AddDetailLine \"Delete: C:\\Kavo\\logs/*.log\" 0",
                                                       "AddDetailLine \"Delete: C:\\Kavo\\cache/*\" 0"}));
    // The unknown variable stays in the text as it is written, and "[UNKNOWN]\logs" is no absolute
    // path. The rule is dropped with a warning and does not fail the run, as the result of 0 above
    // shows.
    EXPECT_TRUE(
        wini.engineLog.contains("WARNING: Uninstall: the folder \"[UNKNOWN]\\logs\" of the wildcard \"*.log\" "
                                "is not an absolute path; nothing is deleted there"))
        << wini.engineLog.text();
}

TEST_F(UninstallLog, OneBroadcastFollowsTheDirectoriesHoweverManyVariablesChanged) {
    std::vector<std::string> records;
    for (const char* name : {"KAVO_A", "KAVO_B", "KAVO_C"}) {
        char record[4096] = {};
        ASSERT_EQ(wini.ChangeEnvironmentVariable(name, "1", kReplaceVariable, record, sizeof record, nullptr, 0), 1);
        records.push_back(recordOf("ENV", record));
    }
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\bin\\", nullptr), 0);
    records.push_back("DIR\t1\tC:\\Kavo\\bin\\");
    // The changes that the test itself made have already written to this file. It is removed so
    // that the count below holds the uninstall's broadcasts alone.
    fs::remove(root() + "/broadcast.log");
    openLog(records);
    EXPECT_EQ(uninstall(), 0);
    std::vector<std::string> order;
    // Goes through the whole journal and not through one kind of call, because the point is how
    // the removal of the folder and the status texts follow each other.
    for (const std::string& call : ui.journal)
        if (call.find("Remove C:\\Kavo\\bin") != std::string::npos || call.find("SetStatusText") == 0)
            order.push_back(call);
    // The update of the environment comes after the folder has gone. Programs told about it then
    // find the variables and the folders in their final state.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "SetStatusText \"Uninstalling\"", "AddDetailLine \"Remove C:\\Kavo\\bin\" 0",
                         "SetStatusText \"Updating environment\"", "SetStatusText \"The uninstall was successful.\""}));
    const std::string broadcasts = readFile(root() + "/broadcast.log");
    // Three variables were undone and two lines are expected, so the number does not follow the
    // variables. A broadcast for each of them would raise it with every further change.
    EXPECT_EQ(std::count(broadcasts.begin(), broadcasts.end(), '\n'), 2) << broadcasts;
}

// The service runs while the exception is added and is stopped before the uninstall, so the record
// is valid but cannot be undone. A second record of an unknown kind shows that the run goes on
// after the first failure and names both.
TEST_F(UninstallLog, AFirewallExceptionThatAStoppedServiceKeepsIsNamed) {
    plat::setFirewallServiceRunning(true);
    FirewallPortSpec port;
    port.port = 4711;
    KUtils::copyText(port.name, "TCP 4711", sizeof port.name);
    port.protocols = kProtocolTcp;
    ASSERT_EQ(wini.AddFirewallPort(port), 0);
    ASSERT_EQ(plat::setFirewallServiceRunning(false), 0);
    openLog({"FIREWALL\tPORT\tTCP 4711", "FIREWALL\tOTHER\tx"});
    EXPECT_EQ(uninstall(), -1);
    const std::string unknownKind = "FAILED to undo the action-log line \"FIREWALL OTHER x\": it is malformed";
    const std::string stopped = "Firewall: Service is NOT switched on and no exceptions can be removed!";
    EXPECT_EQ(detailLines(), (std::vector<std::string>{"AddDetailLine \"" + stopped + "\" 0",
                                                       "AddDetailLine \"" + unknownKind + "\" 0"}));
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Uninstall: Failed to undo a FirwallAction (PORT\tTCP 4711)!"));
    // The two failures have different causes and get different texts: the service that does not
    // run for the port, and the form of the line for the unknown kind. The reason in brackets
    // tells the user what to change before trying again.
    EXPECT_EQ(errors(), "FAILED to remove port from firewall: TCP 4711 (the firewall service is not running)\n" +
                            unknownKind + "\n");
    EXPECT_NE(readFile(root() + "/firewall/rules.txt").find("4711"), std::string::npos) << "the exception stays";
}

// A removal that the firewall refuses without a failed call behind it
// names the firewall; one that a failed call stopped names the system's
// reason (see UninstallFailedUndo).
TEST_F(UninstallLog, AFirewallExceptionTheFirewallRefusesToRemoveIsNamed) {
    ASSERT_EQ(wini.AddFirewallApplication("C:\\Kavo\\app.exe", "Kavo"), 0);
    openLog({"FIREWALL\tAPP\tC:\\Kavo\\app.exe"});
    // Made after the exception was added, so that only the removal meets the failing firewall. The
    // failure is a result code from the firewall itself, with no failed system call behind it.
    FailingFirewallPlatform platform;
    platform.failing().failCall("removeApplication", plat::kHresultFail);
    {
        plat::ScopedPlatform scoped(platform);
        EXPECT_EQ(uninstall(), -1);
        EXPECT_TRUE(platform.failing().fired());
    }
    const std::string failure =
        "FAILED to remove application from firewall: C:\\Kavo\\app.exe: the firewall refused it";
    EXPECT_EQ(errors(), failure + "\n");
    // The same text has to reach the user in two ways, through the error list and through the
    // details, so it is built once and looked for in both.
    const std::vector<std::string> details = detailLines();
    EXPECT_NE(std::find(details.begin(), details.end(), "AddDetailLine \"" + failure + "\" 0"), details.end())
        << ::testing::PrintToString(details);
}

// Preparing runs the description's PreUninstall steps, which must happen once for each engine.
// Neither a second Uninstall with another backup path nor a direct call to prepare may start them
// again.
TEST_F(UninstallLog, ASecondUninstallKeepsItsPreparation) {
    openLog({}, "C:\\Kavo\\first.bak");
    EXPECT_EQ(uninstall(), 0);
    EXPECT_EQ(wini.Uninstall(&ui, "C:\\Kavo\\second.bak"), 0);
    EXPECT_EQ(wini.PrepareUninstall(&ui, nullptr), 0);
    const std::string& log = wini.engineLog.text();
    const std::string preUninstall = "Running Files for installation tag: <PreUninstall>";
    ASSERT_NE(log.find(preUninstall), std::string::npos) << log;
    // The first and the last place of the text are the same, so it occurs exactly once. The
    // assertion before it rules out that it is missing altogether, in which case the two would be
    // equal as well.
    EXPECT_EQ(log.find(preUninstall), log.rfind(preUninstall));
}

// With neither an open log nor a backup path there is nothing to go by. The call has to return an
// error and warn, and must not run on with empty records.
TEST_F(UninstallLog, WithoutALogPreparingWarnsAndUninstallingFails) {
    EXPECT_EQ(wini.Uninstall(&ui, nullptr), -1);
    EXPECT_TRUE(wini.engineLog.contains(
        "WARNING: PrepareUninstall called without open action log and no specified backup file!"));
}

TEST_F(UninstallLog, OneDirectoryIsRemovedOnlyWhenEmpty) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Empty\\", nullptr), 0);
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Full\\", nullptr), 0);
    writeFile(onDriveC("C:\\Kavo\\Full\\f.txt"), "f");
    LogCapture log;
    ErrorList list;
    // A folder that is already missing counts as removed, so that a repeated uninstall does not
    // fail over it. One that still holds a file is not emptied but reported as holding others.
    EXPECT_EQ(RemoveOneDirectory("C:\\Kavo\\Empty", &log, &ui, &list), FolderRemoval::removed);
    EXPECT_EQ(RemoveOneDirectory("C:\\Kavo\\Missing", &log, &ui, &list), FolderRemoval::removed);
    EXPECT_EQ(RemoveOneDirectory("C:\\Kavo\\Full", &log, &ui, &list), FolderRemoval::holdsOthers);
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Empty")));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo")));
    EXPECT_EQ(log.text(),
              "Dir: C:\\Kavo\\Empty (ok)\r\nDir: C:\\Kavo\\Missing (ok)\r\nDir: C:\\Kavo\\Full (failed)\r\n");
    EXPECT_EQ(detailLines(),
              (std::vector<std::string>{
                  "AddDetailLine \"Remove C:\\Kavo\\Empty\" 0", "AddDetailLine \"Remove C:\\Kavo\\Missing\" 0",
                  "AddDetailLine \"FAILED to remove C:\\Kavo\\Full: it holds files the installation did not "
                  "make\" 0"}));
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_STREQ(list.At(0), "FAILED to remove C:\\Kavo\\Full: it holds files the installation did not make");
    // A directory text without a closing separator is its own deepest level.
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\P\\Q\\", nullptr), 0);
    // The count is 1, so Q goes and P stays, although P is empty by then. The null arguments show
    // that the function works without a log, a user interface or an error list.
    EXPECT_EQ(RemoveCreatedDirectories(PPair<CharString, int>("C:\\Kavo\\P\\Q", 1), nullptr, nullptr, nullptr),
              FolderRemoval::removed);
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\P\\Q")));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\P")));
}

// A change whose undo meets a fault: the error list names what stays.
struct FailedUndoCase {
    const char* name;
    std::function<std::vector<std::string>(TestWini&, const std::string& root)> install;
    // The call that fails, counted from the uninstall's start.
    plat::Facility facility;
    // Used with the call's name below: only calls of that name within the facility count towards
    // it. Each case here lets the first one fail.
    int nth;
    const char* call;
    // The complete error list that is expected. It has to hold the failed change alone, so a
    // follow-up failure with the same cause would show up as a surplus line.
    const char* errors;
};

// Each case breaks the call that its undo depends on: a rename for the registry and the firewall,
// a write for the ini entry and the restored file, an "unlinkat" for the shortcut. Changing how
// one of these stores saves its data may mean changing the call named here. "Input/output error"
// is the system's text for the EIO that the test injects.
const FailedUndoCase kFailedUndoCases[] = {
    {"EnvironmentVariable",
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         EXPECT_EQ(wini.ChangeEnvironmentVariable("KAVO_HOME", "C:\\Kavo", kReplaceVariable, record, sizeof record,
                                                  nullptr, 0),
                   1);
         return std::vector<std::string>{recordOf("ENV", record)};
     },
     plat::Facility::registry, 1, "rename", "FAILED to remove KAVO_HOME: Input/output error\n"},
    {"IniEntry",
     [](TestWini& wini, const std::string& root) {
         // This table has no separate step for the earlier state, so the file that the user had is
         // written here. Only the key dir belongs to the installation, and the error names it with
         // its section and file.
         writeFile(root + "/drives/c/Kavo/app.ini", "[Main]\r\nmode=old\r\n");
         char record[4096] = {};
         EXPECT_EQ(wini.ModifyIniFile("C:\\Kavo\\app.ini", "Main", "dir", "new", kSetIniValue, record, sizeof record,
                                      nullptr, 0, nullptr),
                   1);
         return std::vector<std::string>{recordOf("INI", record)};
     },
     plat::Facility::files, 1, "write", "FAILED to remove [Main]/dir in C:\\Kavo\\app.ini: Input/output error\n"},
    {"Shortcut",
     [](TestWini& wini, const std::string&) {
         char record[4096] = {};
         EXPECT_EQ(wini.CreateShortcut(kFileShortcut, "C:\\Kavo\\App.lnk", "C:\\Kavo\\app.exe", "Kavo", nullptr,
                                       nullptr, record, sizeof record, nullptr),
                   1);
         return std::vector<std::string>{recordOf("SHORTCUT", record)};
     },
     // Deleted within its folder, held open: the run's one "unlinkat".
     plat::Facility::files, 1, "unlinkat", "FAILED to remove  shortcut C:\\Kavo\\App.lnk: Input/output error\n"},
    // The deepest level stays, and with it the level above, which is no
    // failure of its own.
    {"RegistryKey",
     [](TestWini&, const std::string&) {
         EXPECT_EQ(CreateRegistryKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Kavo\\Settings"), 2);
         return std::vector<std::string>{"REGKEY\t2\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo\\Settings"};
     },
     plat::Facility::registry, 1, "rename",
     "FAILED to delete registry key HKEY_LOCAL_MACHINE\\SOFTWARE\\Kavo\\Settings: Input/output error\n"},
    {"RegistryValue",
     [](TestWini&, const std::string&) {
         // The value lies in a key that the installation did not make, so nothing but the value is
         // recorded, and the failure names the value and not the key.
         EXPECT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", "SOFTWARE\\Microsoft", "REG_SZ", "KavoValue", "1", nullptr),
                   0);
         return std::vector<std::string>{"REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Microsoft\tKavoValue"};
     },
     plat::Facility::registry, 1, "rename",
     "FAILED to delete registry value \"KavoValue\" of HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft: Input/output error\n"},
    {"FirewallPort",
     [](TestWini& wini, const std::string&) {
         FirewallPortSpec port;
         port.port = 4711;
         // The name is what the record and the error message both use to refer to the exception,
         // so the three texts have to agree.
         KUtils::copyText(port.name, "TCP 4711", sizeof port.name);
         port.protocols = kProtocolTcp;
         EXPECT_EQ(wini.AddFirewallPort(port), 0);
         return std::vector<std::string>{"FIREWALL\tPORT\tTCP 4711"};
     },
     plat::Facility::firewall, 1, "rename", "FAILED to remove port from firewall: TCP 4711: Input/output error\n"},
    {"FirewallApplication",
     [](TestWini& wini, const std::string&) {
         EXPECT_EQ(wini.AddFirewallApplication("C:\\Kavo\\app.exe", "Kavo"), 0);
         return std::vector<std::string>{"FIREWALL\tAPP\tC:\\Kavo\\app.exe"};
     },
     plat::Facility::firewall, 1, "rename",
     "FAILED to remove application from firewall: C:\\Kavo\\app.exe: Input/output error\n"},
    // The backup's bytes cannot be written back over the installation's.
    {"RestoredFile",
     [](TestWini&, const std::string& root) {
         writeFile(root + "/drives/c/Kavo/one.txt", "old one");
         BackupFile backup;
         EXPECT_EQ(backup.openForWrite("C:\\Kavo\\install.bak"), 0);
         EXPECT_FALSE(backup.addFile("C:\\Kavo\\one.txt", 17, ContentChecksum("new one", 7), true).isSet());
         // Closed explicitly, as the object lives on until the step returns. The backup is thus
         // complete before the installation's bytes go over the file that it saved.
         EXPECT_EQ(backup.close(), 0);
         writeFile(root + "/drives/c/Kavo/one.txt", "new one");
         return std::vector<std::string>{"FILE\tOVER\tC:\\Kavo\\one.txt"};
     },
     plat::Facility::files, 1, "write", "FAILED to restore C:\\Kavo\\one.txt: Input/output error\n"},
};

// The same joining as for the table of successful undos, here with the cases that describe a
// fault.
class UninstallFailedUndo : public UninstallLog, public ::testing::WithParamInterface<FailedUndoCase> {};

TEST_P(UninstallFailedUndo, FailsTheRunAndIsNamed) {
    const FailedUndoCase& undo = GetParam();
    const auto before = uninstallSnapshot(root());
    openLog(undo.install(wini, root()));
    // A second snapshot, taken when the change and the log are both in place, so that a case whose
    // change did not happen is caught before the fault is armed.
    const auto installed = uninstallSnapshot(root());
    ASSERT_NE(installed, before);
    {
        // Armed only now, because the installation's own renames and writes would otherwise use up
        // the count and the fault would strike before the uninstall.
        plat::ScopedFault fault(undo.facility, undo.nth, EIO, undo.call);
        EXPECT_EQ(uninstall(), -1) << wini.engineLog.text();
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(errors(), undo.errors);
    // The uninstall must not claim a failure for something that it did undo: the failed case has
    // to leave a trace that a later run can still find.
    EXPECT_NE(uninstallSnapshot(root()), before) << "the change stays";
    EXPECT_EQ(ui.callsTo("SetStatusText").back(), "SetStatusText \"There were errors during the uninstall.\"");
    char flag[8] = {};
    wini.GetVariable("UNINSTALL_ERROR", flag, sizeof flag);
    EXPECT_STREQ(flag, "1");
}

INSTANTIATE_TEST_SUITE_P(UninstallFailedUndo, UninstallFailedUndo, ::testing::ValuesIn(kFailedUndoCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A line that no writer of the log makes, or one cut short by a write that
// failed, is named and never acted on: read anyway, it could name another
// file than the one the installation made.
struct MalformedLineCase {
    const char* name;
    // Goes into the log as it is, with its own line ends. That is what lets a case leave out the
    // line feed or the whole line end.
    const char* records;
    const char* error;
};

TEST_F(UninstallLog, MalformedLinesAreNamedAndNotActedOn) {
    // The cases fall into lines without a proper end, lines whose keyword or kind no writer makes,
    // paths that cannot be followed, and fields with an impossible value. Only the missing line
    // end is reported as cut short. FIDIR is what remains when a line breaks off after "FI" and
    // the next record follows directly.
    const MalformedLineCase cases[] = {
        {"cut short", "FILE\tCREATE\tC:\\Kavo\\kept",
         "FAILED to undo the action-log line \"FILE CREATE C:\\Kavo\\kept\": it was cut short\n"},
        {"cut before its line feed", "FILE\tCREATE\tC:\\Kavo\\kept\r",
         "FAILED to undo the action-log line \"FILE CREATE C:\\Kavo\\kept\": it was cut short\n"},
        {"a keyword run into another", "FILEFILE\tCREATE\tC:\\Kavo\\kept.txt\r\n",
         "FAILED to undo the action-log line \"FILEFILE CREATE C:\\Kavo\\kept.txt\": it is malformed\n"},
        {"two records run together", "FILE\tCREATE\tC:\\Kavo\\keptFILE\tCREATE\tC:\\Kavo\\kept.txt\r\n",
         "FAILED to undo the action-log line \"FILE CREATE C:\\Kavo\\keptFILE CREATE C:\\Kavo\\kept.txt\": "
         "it is malformed\n"},
        {"a file kind no writer makes", "FILE\tMOVE\tC:\\Kavo\\kept.txt\r\n",
         "FAILED to undo the action-log line \"FILE MOVE C:\\Kavo\\kept.txt\": it is malformed\n"},
        {"an unreadable level count", "DIR\t1x\tC:\\Kavo\\Empty\\\r\n",
         "FAILED to undo the action-log line \"DIR 1x C:\\Kavo\\Empty\\\": it is malformed\n"},
        {"a keyword cut and run into another", "FIDIR\t1\tC:\\Kavo\\Empty\\\r\n",
         "FAILED to undo the action-log line \"FIDIR 1 C:\\Kavo\\Empty\\\": it is malformed\n"},
        {"a network path", "FILE\tCREATE\t\\\\server\\share\\kept.txt\r\n",
         "FAILED to undo the action-log line \"FILE CREATE \\\\server\\share\\kept.txt\": it names a network "
         "path, and this system has no network shares\n"},
        {"a path from the drive's current folder", "FILE\tCREATE\tC:kept.txt\r\n",
         "FAILED to undo the action-log line \"FILE CREATE C:kept.txt\": it names a relative path or one with "
         "\"..\"\n"},
        {"more key levels than the key has", "REGKEY\t3\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo\r\n",
         "FAILED to undo the action-log line \"REGKEY 3 HKEY_LOCAL_MACHINE SOFTWARE\\Kavo\": it is malformed\n"},
        {"a value type that is no number", "REGPRIOR\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo\tV\t%00\tREG_SZ\r\n",
         "FAILED to undo the action-log line \"REGPRIOR HKEY_LOCAL_MACHINE SOFTWARE\\Kavo V %00 REG_SZ\": it is "
         "malformed\n"},
        {"a value's data cut in an escape", "REGPRIOR\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo\tV\t%0\t1\r\n",
         "FAILED to undo the action-log line \"REGPRIOR HKEY_LOCAL_MACHINE SOFTWARE\\Kavo V %0 1\": it is "
         "malformed\n"},
        {"an exception's state that is no state", "FWPRIOR\tAPP\tC:\\Kavo\\app.exe\tKavo\toff\r\n",
         "FAILED to undo the action-log line \"FWPRIOR APP C:\\Kavo\\app.exe Kavo off\": it is malformed\n"},
    };
    // These two are targets for the records below: the folder for the DIR cases and the key for
    // the registry cases. SOFTWARE\Kavo has two levels, so a REGKEY record with a count of 3
    // cannot have come from making it.
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Empty\\", nullptr), 0);
    ASSERT_EQ(CreateRegistryKey("HKEY_LOCAL_MACHINE", "SOFTWARE\\Kavo"), 1);
    for (const MalformedLineCase& entry : cases) {
        SCOPED_TRACE(entry.name);
        // Stands for the danger of a line that was cut: C:\Kavo\kept is what remains of
        // C:\Kavo\kept.txt when the end is lost, and here it is a file of its own. Acting on the
        // shortened line would delete it.
        writeFile(onDriveC("C:\\Kavo\\kept"), "kept");
        writeFile(onDriveC("C:\\Kavo\\kept.txt"), "kept");
        TestWini engine;
        ScriptedUI journal;
        ASSERT_EQ(engine.Load(kUninstallDescription), 0);
        // The second line is empty, so this log names no backup file. The error list can then hold
        // only what the bad record itself caused.
        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  std::string("C:\\Kavo\\uninstall.xml\r\n\r\nNUMVARS\t0\r\n") + entry.records);
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        EXPECT_EQ(engine.Uninstall(&journal, nullptr), -1);
        std::string listed;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            listed += std::string(engine.GetErrorList()->At(i)) + "\n";
        EXPECT_EQ(listed, entry.error);
        // All targets are checked after each case, not only the one that the record seems to name,
        // since a misread line could reach any of them.
        for (const char* kept : {"C:\\Kavo\\kept", "C:\\Kavo\\kept.txt", "C:\\Kavo\\Empty"})
            EXPECT_TRUE(fs::exists(onDriveC(kept))) << kept;
        plat::RegistryKey key;
        EXPECT_EQ(plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine), "SOFTWARE\\Kavo",
                                                     plat::kKeyRead, key),
                  0);
        engine.Cleanup();
    }
}

// What a later version writes, and what an earlier one wrote, that this
// one has no kind for is passed over with a warning for the developers: a
// record of a new keyword, the rest of a variable's value that held a line
// feed. Runs of TABs between the fields of the records whose fields are
// never empty read as one TAB, as the released readers read them.
TEST_F(UninstallLog, LinesOfNoKnownKindArePassedOverAndTabRunsReadAsOne) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Made\\", nullptr), 0);
    writeFile(onDriveC("C:\\Kavo\\Made\\app.txt"), "installed");
    // The count says two variables, but the value of NOTE holds a line feed and takes up two
    // lines. The reader uses up both of them, so the line of INSTALLDIR is left over and arrives
    // among the records. The log ends in an additional empty line, which is also passed over with
    // a warning.
    writeFile(onDriveC("C:\\Kavo\\install.log"),
              "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t2\r\nVAR\tNOTE\tfirst line\n"
              "second line\r\nVAR\tINSTALLDIR\tC:\\Kavo\r\n"
              "DIR\t\t1\tC:\\Kavo\\Made\\\r\nFILE\tCREATE\t\tC:\\Kavo\\Made\\app.txt\r\n"
              "FUTUREKIND\tX\tC:\\Kavo\\kept.txt\r\n\r\n");
    writeFile(onDriveC("C:\\Kavo\\kept.txt"), "kept");
    ASSERT_EQ(wini.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
    EXPECT_EQ(uninstall(), 0) << errors();
    EXPECT_EQ(errors(), "");
    // The DIR and FILE records with doubled TABs were acted on, so both the file and its folder
    // are gone. Had the empty field between two TABs counted, the path would have stood in the
    // wrong place.
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Made")));
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\kept.txt")));
    for (const char* line : {"VAR INSTALLDIR C:\\Kavo", "FUTUREKIND X C:\\Kavo\\kept.txt", ""})
        EXPECT_TRUE(wini.engineLog.contains(std::string("WARNING: Uninstall: the action-log line \"") + line +
                                            "\" is of no kind this version knows; it is passed over"))
            << line << "\n"
            << wini.engineLog.text();
    // The warning is meant for the engine log only. The user can do nothing about an unknown
    // keyword, so it must not turn up in the details.
    for (const std::string& detail : detailLines()) EXPECT_EQ(detail.find("FUTUREKIND"), std::string::npos) << detail;
}

// A key the installation made that the user put a value or a key of their
// own into stays by design, without the installation's values, and is named
// in the details; so are the levels above it, which hold it. Neither fails
// the uninstall.
TEST_F(UninstallLog, ACreatedKeyHoldingAUsersValueOrKeyStaysWithoutTheInstallationsValues) {
    // Each round uses a product key of its own, KavoValue or KavoKey, so that what the first
    // leaves in the registry cannot affect the second.
    for (const std::string users : {"Value", "Key"}) {
        SCOPED_TRACE(users);
        const std::string product = "SOFTWARE\\Kavo" + users;
        const std::string tool = product + "\\Tool";
        TestWini engine;
        ScriptedUI journal;
        ASSERT_EQ(engine.Load(kUninstallDescription), 0);
        int levels = 0;
        // Writing the value makes the key on the way and reports how many levels that took: the
        // product's key and Tool, hence 2. The REGKEY record in the log below repeats this number.
        ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", tool.c_str(), "REG_SZ", "InstallDir", "C:\\Kavo", &levels),
                  0);
        ASSERT_EQ(levels, 2);
        if (users == "Value") {
            ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", tool.c_str(), "REG_SZ", "UserSetting", "mine", nullptr),
                      0);
        } else {
            // Only Plugins is new below the two levels that exist, so the count is 1. It has no
            // record and so stands for a key made by the user.
            ASSERT_EQ(CreateRegistryKey("HKEY_LOCAL_MACHINE", (tool + "\\Plugins").c_str()), 1);
        }
        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t0\r\n"
                  "REGKEY\t2\tHKEY_LOCAL_MACHINE\t" +
                      tool + "\r\nREGVAL\tHKEY_LOCAL_MACHINE\t" + tool + "\tInstallDir\r\n");
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        EXPECT_EQ(engine.Uninstall(&journal, nullptr), 0);
        // Left by design is not the same as failed: the run counts as whole, with an empty error
        // list, although two keys of the installation are still there.
        EXPECT_TRUE(engine.UninstallUndoneWhole());
        EXPECT_EQ(engine.GetErrorList()->GetCount(), 0);
        const std::vector<std::string> details = journal.callsTo("AddDetailLine");
        for (const std::string& left : {"Left registry key HKEY_LOCAL_MACHINE\\" + tool +
                                            ": it holds a value or key that the installation did not make",
                                        "Left registry key HKEY_LOCAL_MACHINE\\" + product + ": a key below it stays"})
            EXPECT_NE(std::find(details.begin(), details.end(), "AddDetailLine \"" + left + "\" 0"), details.end())
                << left;
        char value[16] = {};
        // The installation's own value is gone even though its key stays, so keeping the key for
        // the user does not keep the product's settings with it.
        EXPECT_NE(engine.ReadRegistryValue("HKEY_LOCAL_MACHINE", tool.c_str(), "InstallDir", value, sizeof value), 0);
        plat::RegistryKey key;
        const plat::RegistryKey machine = plat::rootKey(plat::RegistryRoot::localMachine);
        // Plugins has to survive in the round that made it. In the other round it never existed,
        // and the lookup must fail with exactly the error for a missing key.
        EXPECT_EQ(plat::current().registry().openKey(machine, (tool + "\\Plugins").c_str(), plat::kKeyRead, key),
                  users == "Key" ? 0 : plat::kErrorFileNotFound);
        if (users == "Value") {
            EXPECT_EQ(engine.ReadRegistryValue("HKEY_LOCAL_MACHINE", tool.c_str(), "UserSetting", value, sizeof value),
                      0);
            EXPECT_STREQ(value, "mine");
        }
        engine.Cleanup();
    }
}

// A variable that the product's append made, to which the user then added an
// item of their own: the user's item stays, the product's goes.
TEST_F(UninstallLog, AMadeVariableKeepsTheItemsAddedSince) {
    std::vector<std::string> records = environmentRecords("KAVO_NEW", "C:\\Kavo\\bin", kAppendToVariable);
    // Makes sure of the premise: the record has to say that the variable was made by this append.
    // Otherwise the test would only show the simpler case of an item added to a variable that
    // stood before.
    ASSERT_EQ(records.front(), "VARITEM\tMADE\tKAVO_NEW\tC:\\Kavo\\bin");
    // Sets the value without the engine, as a user would, so no record mentions C:\User.
    ASSERT_EQ(seedVariable("KAVO_NEW", textVariable("C:\\Kavo\\bin;C:\\User")), 0);
    openLog(records);
    EXPECT_EQ(uninstall(), 0) << errors();
    // C:\Kavo\bin;C:\User has to become C:\User: the product's item goes together with its
    // separator, and the variable itself stays although the record says that it was made.
    EXPECT_EQ(queryVariable("KAVO_NEW", work()), textVariable("C:\\User"));
    EXPECT_EQ(detailLines(), std::vector<std::string>{"AddDetailLine \"Erase from KAVO_NEW\" 0"});
}

// The first record of a value tells whose it is: one the installation made
// goes, whatever a later change of it recorded; one that stood comes back as
// it was before its first change, under the name it has; one whose key has
// gone since has nothing to come back into.
TEST_F(UninstallLog, AValueThatStoodComesBackAsItWasBeforeItsFirstChange) {
    const char* const key = "SOFTWARE\\Kavo";
    // The two values hold what the last change left there. Neither text is in the log, because a
    // record tells only what stood before a change.
    ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", key, "REG_SZ", "Made", "second", nullptr), 0);
    ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", key, "REG_SZ", "Stood", "third", nullptr), 0);
    const std::string value = "HKEY_LOCAL_MACHINE\tSOFTWARE\\Kavo\t";
    const std::string prior = std::string(kRegistryPriorKeyword) + "\tHKEY_LOCAL_MACHINE\tsoftware/kavo\t";
    // Bytes that would break a record are written as a percent sign with two hexadecimal digits,
    // so %09%0A keeps a TAB and a line feed out of the line. For Made the first record is a
    // REGVAL, so the value goes and the earlier bytes that a later record gives are ignored. For
    // Stood the first one is a REGPRIOR, so those bytes count and not the later ones.
    openLog({"REGVAL\t" + value + "Made", prior + "Made\tf%00i%00r%00s%00t%00%00%00\t1", "REGVAL\t" + value + "Made",
             prior + "stood\tfirst%09%0A\t3", "REGVAL\t" + value + "Stood", prior + "Stood\ts%00%00%00\t1",
             "REGVAL\t" + value + "Stood",
             std::string(kRegistryPriorKeyword) + "\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Gone\tV\tx\t3",
             "REGVAL\tHKEY_LOCAL_MACHINE\tSOFTWARE\\Gone\tV"});
    EXPECT_EQ(uninstall(), 0) << wini.engineLog.text() << errors();
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey opened;
    ASSERT_EQ(registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), key, plat::kKeyRead, opened), 0);
    uint32_t type = 0;
    char data[16] = {};
    // The size is passed in as the room available and comes back as the length found, so it is set
    // again before the next query.
    uint32_t size = sizeof data;
    EXPECT_EQ(registry.queryValue(opened, "Made", type, nullptr, size), plat::kErrorFileNotFound);
    size = sizeof data;
    ASSERT_EQ(registry.queryValue(opened, "Stood", type, data, size), 0);
    // The type comes back with the bytes: the value was last written as REG_SZ, but the first
    // record says 3, which is binary.
    EXPECT_EQ(type, plat::kRegBinary);
    // Compared with its length, as binary data has no closing NUL. The seven bytes are "first",
    // the TAB and the line feed, decoded from the two escapes.
    EXPECT_EQ(std::string(data, size), "first\t\n");
    std::string name;
    std::vector<unsigned char> bytes;
    // The records spell the name "stood" and the key "software/kavo", and both still find their
    // targets. The value keeps the spelling it has in the registry, and being first in the key it
    // also shows that Made no longer stands before it.
    ASSERT_EQ(registry.enumValue(opened, 0, name, type, bytes), 0);
    EXPECT_EQ(name, "Stood");
    // The key that is gone was not made again merely to hold the earlier value. That would leave a
    // key behind which nothing removes.
    EXPECT_EQ(
        registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine), "SOFTWARE\\Gone", plat::kKeyRead, opened),
        plat::kErrorFileNotFound);
}

// What the record wants removed is already gone, for instance because the user deleted the link.
// The goal is reached, so the run succeeds and only the details mention it.
TEST_F(UninstallLog, AShortcutGoneBeforeTheUninstallIsNoFailure) {
    char record[4096] = {};
    ASSERT_EQ(wini.CreateShortcut(kFileShortcut, "C:\\Kavo\\App.lnk", "C:\\Kavo\\app.exe", "Kavo", nullptr, nullptr,
                                  record, sizeof record, nullptr),
              1);
    fs::remove(onDriveC("C:\\Kavo\\App.lnk"));
    openLog({recordOf("SHORTCUT", record)});
    EXPECT_EQ(uninstall(), 0);
    EXPECT_EQ(errors(), "");
    EXPECT_EQ(detailLines(), std::vector<std::string>{"AddDetailLine \"Missing C:\\Kavo\\App.lnk\" 1"});
}

// Keys reach the undo through these fixed-size fields, so copying one must never run past its end,
// whatever the source holds.
TEST(RegistryKeyRecord, AssignCopiesEachFieldWithinItsSize) {
    const std::string longPath(600, 'k');
    RegKeyEntry source("SOFTWARE\\Kavo", 3, "HKEY_LOCAL_MACHINE");
    RegKeyEntry copy;
    copy.assign(source);
    EXPECT_STREQ(copy.keyPath, "SOFTWARE\\Kavo");
    EXPECT_STREQ(copy.text, "HKEY_LOCAL_MACHINE");
    EXPECT_EQ(copy.number, 3);
    // Fills both arrays to their last byte and leaves no closing NUL in either. The copy must stop
    // on its own at one character less than the size and add the NUL, which gives 511 and 63
    // characters.
    std::memset(source.keyPath, 'k', sizeof source.keyPath);
    std::memset(source.text, 't', sizeof source.text);
    copy.assign(source);
    EXPECT_EQ(std::string(copy.keyPath), std::string(511, 'k'));
    EXPECT_EQ(std::string(copy.text), std::string(63, 't'));
}

// The backup file is named on the action log's second line: a log whose
// head cannot be read undoes nothing, so that no step deletes the backup
// whose saved bytes the restore could not find.
TEST_F(UninstallLog, ALogWhoseHeadCannotBeReadUndoesNothing) {
    writeFile(onDriveC("C:\\Kavo\\one.txt"), "old one");
    {
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite("C:\\Kavo\\install.bak"), 0);
        EXPECT_FALSE(backup.addFile("C:\\Kavo\\one.txt", 17, ContentChecksum("new one", 7), true).isSet());
    }
    writeFile(onDriveC("C:\\Kavo\\one.txt"), "new one");
    writeFile(onDriveC("C:\\Kavo\\a.txt"), "made");
    // Both kinds of record are in the log, one that would restore from the backup and one that
    // would delete. The checks at the end show that neither was started.
    openLog({"FILE\tOVER\tC:\\Kavo\\one.txt", "FILE\tCREATE\tC:\\Kavo\\a.txt"});
    {
        // Only reads after this point count, and the log was opened before it. The first one
        // therefore belongs to the uninstall itself, where it reads the head of the log.
        const plat::ScopedFault unreadable(plat::Facility::files, 1, EIO, "read");
        EXPECT_EQ(uninstall(), -1);
        EXPECT_TRUE(unreadable.fired());
    }
    EXPECT_EQ(errors(), "The action log could not be read (Input/output error); nothing was undone\n");
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\one.txt")), "new one");
    EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\a.txt")), "made");
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\install.bak")));
}

// A read of the action log that fails, wherever it falls, never hands the
// log's variables on as records: the uninstall undoes all of it, or nothing
// and says that the log could not be read.
TEST_F(UninstallLog, AFailedReadOfTheLogUndoesAllOrNothing) {
    // A limit against an endless loop. The number of reads is not fixed here: the sweep ends by
    // itself as soon as a fault finds no read left to strike.
    constexpr int kMostReads = 50;
    bool pastTheLastRead = false;
    for (int nth = 1; nth <= kMostReads && !pastTheLastRead; ++nth) {
        SCOPED_TRACE("read " + std::to_string(nth));
        TestWini engine;
        ASSERT_EQ(engine.Load(kUninstallDescription), 0);
        engine.SetPollSleep([](int) {});
        // Written anew in each pass, because a pass that succeeds deletes the file and a later one
        // needs it again.
        writeFile(onDriveC("C:\\Kavo\\a.txt"), "made");
        writeFile(onDriveC("C:\\Kavo\\install.log"),
                  "C:\\Kavo\\uninstall.xml\r\nC:\\Kavo\\install.bak\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\tC:\\Kavo\r\n"
                  "FILE\tCREATE\tC:\\Kavo\\a.txt\r\n");
        ASSERT_EQ(engine.OpenPayload("C:\\Kavo\\install.log", 0, kRunUninstall), 0);
        ScriptedUI journal;
        int result = 0;
        {
            const plat::ScopedFault fault(plat::Facility::files, nth, EIO, "read");
            result = engine.Uninstall(&journal, nullptr);
            // Asked while the fault still exists. When it did not fire, the run had fewer reads
            // than nth, so each read has had its turn and this last pass went through undisturbed.
            pastTheLastRead = !fault.fired();
        }
        std::string listed;
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            listed += std::string(engine.GetErrorList()->At(i)) + "\n";
        // Both outcomes are allowed for a fault that struck, but nothing in between: a success
        // with the file gone and no message, or a failure with the file intact and exactly one
        // message.
        if (result == 0) {
            EXPECT_EQ(listed, "");
            EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\a.txt")));
        } else {
            EXPECT_EQ(listed, "The action log could not be read (Input/output error); nothing was undone\n");
            EXPECT_EQ(readFile(onDriveC("C:\\Kavo\\a.txt")), "made");
        }
    }
    // Makes sure that the sweep really got past the last read. Had it stopped at the limit, some
    // reads would have gone untested without notice.
    EXPECT_TRUE(pastTheLastRead);
}

// A product with an uninstall entry, as its install leaves it in the folder
// the test names: its program, description and one file of its own, its
// action log, backup file and entry.
const char* const kRegisteredProduct = R"(<?xml version='1.0'?><OrvikGroupInstallation>
<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>
<Installation><Uninstall>
  <InstallLogFile>[INSTALLDIR]\install.log</InstallLogFile>
  <InstallBackupFile>[INSTALLDIR]\install.bak</InstallBackupFile>
  <UninstallXmlFile>[INSTALLDIR]\uninstall.xml</UninstallXmlFile>
  <UninstallCmd>[INSTALLDIR]\installer.exe</UninstallCmd>
</Uninstall></Installation>
<InstallerControlVariables><UninstallError>UNINSTALL_ERROR</UninstallError></InstallerControlVariables>
<DefValues><Value Name='UNINSTALL_ERROR' DataType='value'>0</Value></DefValues>
<UninstallWildcards><Files Dest='[INSTALLDIR]'>install.*</Files></UninstallWildcards>
<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>
</OrvikGroupInstallation>)";

// The last part is the product's full name from the description, and the tests pass the same name
// to -uninstallApp. The uninstall finds its entry under this key, so the texts have to stay alike.
constexpr const char* kProductEntry = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Product";

// Sets up no folder and loads no engine of its own, so each test first decides where the product
// lies and whether its folder stood before. install() must come first, since uninstall() works in
// the folder that it remembers.
class RegisteredProduct : public TempPlatformRoot {
protected:
    // folder: where the product is, as its INSTALLDIR; folderMade: whether
    // the action log records it as made by the installation.
    void install(const std::string& folder, bool registered, bool folderMade = false) {
        // Remembered before anything else, as each path below is built from it by at().
        folder_ = folder;
        // Each file holds its own name as its contents, which is enough to tell them apart. The
        // same three names are recorded as created further down, so both lists have to change
        // together.
        for (const char* name : {"installer.exe", "uninstall.xml", "app.txt"}) writeFile(onDriveC(at(name)), name);
        // A valid backup file without any records: nothing was overwritten, but the log names it
        // and the uninstall has to be able to read it.
        BackupFile backup;
        ASSERT_EQ(backup.openForWrite(at("install.bak").c_str()), 0);
        ASSERT_EQ(backup.close(), 0);
        std::string log =
            at("uninstall.xml") + "\r\n" + at("install.bak") + "\r\nNUMVARS\t1\r\nVAR\tINSTALLDIR\t" + folder + "\r\n";
        if (folderMade) log += "DIR\t1\t" + folder + "\\\r\n";
        for (const char* name : {"installer.exe", "uninstall.xml", "app.txt"})
            log += "FILE\tCREATE\t" + at(name) + "\r\n";
        writeFile(onDriveC(at("install.log")), log);
        // Without the entry the product is complete on disk but cannot be started again from the
        // system's list, which is the situation that the test in the drive's root needs first.
        if (!registered) return;
        // As the description names the log, with two separators in a drive's root.
        const std::string command =
            "\"" + at("installer.exe") + "\" -uninstall=\"" + folder + "\\install.log\" -uninstallApp=\"Kavo Product\"";
        ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", kProductEntry, "REG_SZ", "UninstallString", command.c_str(),
                                     nullptr),
                  0);
    }

    std::string at(const char* name) const { return folder_ + (folder_.back() == '\\' ? "" : "\\") + name; }

    // One uninstall by an engine of its own, as each run through the entry
    // is: its result; errors gets its error list, details, when given, its
    // detail lines and log its engine log. The uninstall's failingRead-th
    // read of a file, when given, fails (EIO).
    int uninstall(std::string& errors, std::string* details = nullptr, std::string* log = nullptr,
                  int failingRead = 0) {
        TestWini engine;
        ScriptedUI ui;
        EXPECT_EQ(engine.Load(kRegisteredProduct), 0) << engine.engineLog.text();
        engine.SetPollSleep([](int) {});
        EXPECT_EQ(engine.OpenPayload(at("install.log").c_str(), 0, kRunUninstall), 0);
        // This description gives INSTALLDIR no default, and the paths of its uninstall section and
        // its wildcard are built from it, so it is set from the folder under test.
        engine.SetVariable("INSTALLDIR", folder_.c_str());
        // Made only when a failing read is asked for, and after the log was opened, so that the
        // count starts with the uninstall. It lasts until the function returns.
        std::optional<plat::ScopedFault> cannotRead;
        if (failingRead > 0) cannotRead.emplace(plat::Facility::files, failingRead, EIO, "read");
        const int result = engine.Uninstall(&ui, nullptr);
        // Cleared first, because tests pass the same string to several runs and expect the errors
        // of the last one alone.
        errors.clear();
        for (int i = 0; i < engine.GetErrorList()->GetCount(); ++i)
            errors += std::string(engine.GetErrorList()->At(i)) + "\n";
        if (details) {
            details->clear();
            for (const std::string& line : ui.callsTo("AddDetailLine")) *details += line + "\n";
        }
        if (log) *log = engine.engineLog.text();
        return result;
    }

    // Looks for the key itself and not for its command, so an entry that was emptied but not
    // removed still counts as staying.
    bool entryStays() const {
        std::vector<std::string> names;
        bool hasSubkeys = false;
        return ReadRegistryKeyContents("HKEY_LOCAL_MACHINE", kProductEntry, names, hasSubkeys) == 0;
    }

    std::string folder_;
};

// A failed uninstall keeps the entry and what running it again needs, and
// names them; run again once the cause is gone, it removes them all.
TEST_F(RegisteredProduct, AFailedUninstallCanBeRunAgainFromItsEntry) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Product\\", nullptr), 0);
    // Taken with the empty folder in place. The log does not record that folder as made, so the
    // product's files must go from it while it stays.
    const auto before = uninstallSnapshot(root());
    install("C:\\Kavo\\Product", true);
    std::string errors;
    {
        // The first deletion fails, and the error list shows that this is app.txt. The program and
        // its description are still there then, and so they can be kept for the entry.
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "unlinkat");
        EXPECT_EQ(uninstall(errors), -1);
        EXPECT_TRUE(fault.fired());
    }
    // After the failure itself, the list names the entry and then each of the four files that
    // running it again needs: log, backup, program and description. If one of them were deleted,
    // the entry would remain but could no longer do its work.
    EXPECT_EQ(errors,
              "FAILED to delete C:\\Kavo\\Product\\app.txt: Input/output error\n"
              "Left the uninstall entry HKEY_LOCAL_MACHINE\\" +
                  std::string(kProductEntry) +
                  ", from which the uninstall can be run again\n"
                  "Left C:\\Kavo\\Product\\install.log: the uninstall entry needs it\n"
                  "Left C:\\Kavo\\Product\\install.bak: the uninstall entry needs it\n"
                  "Left C:\\Kavo\\Product\\installer.exe: the uninstall entry needs it\n"
                  "Left C:\\Kavo\\Product\\uninstall.xml: the uninstall entry needs it\n");
    EXPECT_TRUE(entryStays());

    // The same log runs again without the fault. Files that the first run already removed do not
    // count against it, and this time the entry and its four files go as well.
    EXPECT_EQ(uninstall(errors), 0) << errors;
    EXPECT_FALSE(entryStays());
    EXPECT_EQ(uninstallSnapshot(root()), before);
}

// Another installation's log that cannot be read may name a backup file in
// the wildcards' way: the uninstall fails before its first undo, changing
// nothing and keeping its entry, and says why; once it can be read, the
// uninstall goes whole, passing over that installation's folder.
TEST_F(RegisteredProduct, AnotherInstallationThatCannotBeToldStopsTheUninstallBeforeItsFirstUndo) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Product\\", nullptr), 0);
    install("C:\\Kavo\\Product", true);
    ASSERT_EQ(
        WriteRegistryValue(
            "HKEY_LOCAL_MACHINE", "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Other", "REG_SZ",
            "UninstallString",
            "\"C:\\Kavo\\Product\\Other\\setup.exe\" -uninstall=\"C:\\Kavo\\Product\\Other\\install.log\"", nullptr),
        0);
    // The log is there, and its read fails.
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Product\\Other\\", nullptr), 0);
    // Lies below the product's own folder and matches install.*, so a wildcard that went down into
    // it would delete another product's log.
    writeFile(onDriveC("C:\\Kavo\\Product\\Other\\install.log"), "C:\\Kavo\\Product\\Other\\uninstall.xml\r\n\r\n");
    const auto installed = uninstallSnapshot(root());
    std::string errors;
    std::string details;
    // The fifth read is the first of that log, after those of the
    // uninstall's own files.
    EXPECT_EQ(uninstall(errors, nullptr, nullptr, 5), -1);
    // The message is checked in two halves, since the system's reason for the failed read stands
    // between them and is not fixed here.
    EXPECT_NE(errors.find("The installations of the other uninstall entries cannot be told (the action log "
                          "C:\\Kavo\\Product\\Other\\install.log of Kavo Other cannot be read: "),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("); nothing was undone\n"), std::string::npos) << errors;
    // The comparison with the installed state is what proves "before its first undo": not one
    // file, key or entry may differ, not even those that belong to the product without doubt.
    EXPECT_EQ(uninstallSnapshot(root()), installed);
    EXPECT_TRUE(entryStays());

    EXPECT_EQ(uninstall(errors, &details), 0) << errors;
    // The folder is not only spared but named together with its owner, so that the user can see
    // why files below the product's folder remain.
    EXPECT_NE(details.find("Passed over C:\\Kavo\\Product\\Other: it holds the installation of Kavo Other"),
              std::string::npos)
        << details;
    EXPECT_FALSE(entryStays());
    EXPECT_TRUE(fs::exists(onDriveC("C:\\Kavo\\Product\\Other\\install.log")));
    EXPECT_FALSE(fs::exists(onDriveC("C:\\Kavo\\Product\\install.log")));
}

// An action log that names a user's file as its backup file: no run, failed
// or not, deletes or changes it, and each failed run can be run again.
TEST_F(RegisteredProduct, AUsersFileThatTheLogNamesAsItsBackupIsNeverTouched) {
    ASSERT_EQ(CreateDirectories("C:\\Kavo\\Product\\", nullptr), 0);
    ASSERT_EQ(CreateDirectories("C:\\Data\\", nullptr), 0);
    writeFile(onDriveC("C:\\Data\\user.bak"), "the user's");
    const auto before = uninstallSnapshot(root());
    install("C:\\Kavo\\Product", true);
    std::string log = readFile(onDriveC(at("install.log")));
    // The path of the backup stands on the log's second line, and only that text is exchanged. The
    // real install.bak stays on disk, now without being named by the log.
    log.replace(log.find(at("install.bak")), std::strlen(at("install.bak").c_str()), "C:\\Data\\user.bak");
    writeFile(onDriveC(at("install.log")), log);
    std::string errors;
    // Two failed runs in a row, as the first might leave something behind that makes the second
    // treat the file differently. The fault is made anew in each round and so strikes the first
    // deletion each time.
    for (int failedRun = 0; failedRun < 2; ++failedRun) {
        SCOPED_TRACE(failedRun);
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "unlinkat");
        EXPECT_EQ(uninstall(errors), -1);
        EXPECT_TRUE(fault.fired());
        // The file may not even be mentioned as kept for the entry, since it is not one of the
        // installation's own files.
        EXPECT_EQ(errors.find("user.bak"), std::string::npos) << errors;
        EXPECT_TRUE(entryStays());
        EXPECT_EQ(readFile(onDriveC("C:\\Data\\user.bak")), "the user's");
    }
    EXPECT_EQ(uninstall(errors), 0) << errors;
    EXPECT_FALSE(entryStays());
    // The user's file is part of this snapshot, so it is intact to the last byte, while the
    // installation's real backup file is gone with the rest.
    EXPECT_EQ(uninstallSnapshot(root()), before);
}

// The wildcard may not delete in a drive's root: the installation's own
// action log and backup file there go by their names once the entry that
// needs them is gone; without that entry, each is named as left.
TEST_F(RegisteredProduct, AWildcardRefusedInADriveRootDeletesOnlyTheInstallationsOwnFiles) {
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
    const auto before = uninstallSnapshot(root());
    // First without an entry: the log and the backup then have no entry whose removal would
    // release them, and the wildcard that matches them is refused in the root.
    install("C:\\", false);
    std::string errors;
    EXPECT_EQ(uninstall(errors), -1);
    const std::string refused = ": the wildcard deletion was refused: the folder is a root\n";
    for (const char* left : {"C:\\install.log", "C:\\install.bak"})
        EXPECT_NE(errors.find("FAILED to delete " + std::string(left) + refused), std::string::npos) << errors;
    // Exactly two entries, so the two files are named once each and nothing else went wrong.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 2) << errors;
    EXPECT_TRUE(fs::exists(onDriveC("C:\\install.log")));

    install("C:\\", true);
    // Matches install.* just like the installation's own two files, but belongs to the user. The
    // name alone must not be enough to delete it in a root.
    writeFile(onDriveC("C:\\install.txt"), "the user's");
    EXPECT_EQ(uninstall(errors), -1);
    EXPECT_NE(errors.find("FAILED to delete C:\\install.txt" + refused), std::string::npos) << errors;
    EXPECT_TRUE(entryStays());
    EXPECT_EQ(readFile(onDriveC("C:\\install.txt")), "the user's");

    // Takes away the cause of the failure by hand. The run that follows can then succeed, remove
    // its entry, and with it free the log and the backup to go by their names.
    fs::remove(onDriveC("C:\\install.txt"));
    EXPECT_EQ(uninstall(errors), 0) << errors;
    EXPECT_FALSE(entryStays());
    EXPECT_EQ(uninstallSnapshot(root()), before);
}

// Directly below a drive's root the wildcard deletes in a folder that the
// installation made. In one that stood before it deletes nothing and names
// each match there as passed over, without failing the run or keeping the
// entry; the installation's own action log and backup file still go by
// their names.
TEST_F(RegisteredProduct, AWildcardDirectlyBelowADriveRootDeletesOnlyInAFolderTheInstallationMade) {
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Games"), 0);
    writeFile(onDriveC("C:\\Games\\install.txt"), "the user's");
    // Not constant, because the second half of the test takes a new snapshot into it. Here it
    // holds the user's file and the folder that stood before.
    auto before = uninstallSnapshot(root());
    install("C:\\Games", true);
    std::string errors;
    std::string details;
    std::string log;
    EXPECT_EQ(uninstall(errors, &details, &log), 0) << errors;
    EXPECT_EQ(errors, "");
    // The text gives the match, the rule that it fell under and the reason. It is looked for in
    // the details, while the error list must stay empty, since passing over is no failure.
    const std::string passedOver =
        "Left C:\\Games\\install.txt: the wildcard deletion \"install.*\" in \"C:\\Games\" was passed over: the "
        "installation did not make the folder, which lies directly below a root";
    EXPECT_NE(details.find(passedOver), std::string::npos) << details;
    // The installation's own files go by their names, not as passed over.
    EXPECT_EQ(details.find("passed over"), details.rfind("passed over")) << details;
    EXPECT_NE(log.find("WARNING: Deleting \"install.*\" in \"C:\\Games\" passed over: "), std::string::npos) << log;
    EXPECT_FALSE(entryStays());
    EXPECT_EQ(uninstallSnapshot(root()), before);

    // The second half is the opposite case. The snapshot is taken before C:\Kavo exists, so the
    // folder itself has to disappear too for the states to be equal.
    before = uninstallSnapshot(root());
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
    // The last argument adds a DIR record with one level for C:\Kavo. That record is what tells
    // the uninstall that the folder is the installation's, and so lets the wildcard work directly
    // below the root.
    install("C:\\Kavo", true, true);
    // Has no record of its own, so only the wildcard can delete it. Were the rule passed over here
    // as well, the file would keep its folder from being removed.
    writeFile(onDriveC("C:\\Kavo\\install.txt"), "the product's");
    EXPECT_EQ(uninstall(errors), 0) << errors;
    EXPECT_FALSE(entryStays());
    EXPECT_EQ(uninstallSnapshot(root()), before);
}

// A wildcard whose folder is not an absolute path deletes nothing and names
// what it would have deleted; one whose variable the installation never had
// names no folder of the installation's.
TEST_F(UninstallLog, AWildcardOfARelativeFolderIsNamed) {
    openLog({});
    // Set after the log was opened, since that log carries a value for the variable too. Each
    // wildcard built on it now names a relative folder.
    wini.SetVariable("INSTALLDIR", "Kavo");
    EXPECT_EQ(uninstall(), -1);
    // Two of the four rules are named. The one with Condition 0 is not run at all, and the one
    // with the unknown variable earns only a warning, as
    // WildcardsRunInDocumentOrderAndSkipAnUnresolvedFolder shows.
    EXPECT_EQ(errors(),
              "FAILED to delete Kavo\\logs\\*.log: the folder is not an absolute path\n"
              "FAILED to delete Kavo\\cache\\*: the folder is not an absolute path\n");
}

}  // namespace
}  // namespace uninstall_test
