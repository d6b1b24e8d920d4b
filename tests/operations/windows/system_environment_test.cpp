/*
 * Changes system environment variables in a temporary registry, undoes the changes and checks that
 * each value comes back whole and with its type. A change hands back a payload, the text of its
 * log record, and for some appends and inserts a set of item fields as well. The undo works from
 * these and from the value it finds, so a change must record whatever the undo cannot see for
 * itself. Two tables drive the change and the undo in turn; the other tests cover failing reads
 * and writes, record buffers that are too small, the comparison of folders and the broadcast.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "operations/windows/system_environment.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/system_call.h"
#include "tests/support/environment_witness.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_wini.h"

namespace system_environment_test {
namespace {

namespace fs = std::filesystem;

class SystemEnvironment : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // Both folders must exist, because a missing folder does not match even itself in the
        // comparisons. They start empty so that a test can show that comparing them wrote nothing
        // there.
        for (const char* folder : {"C:\\Tools", "C:\\Other"})
            ASSERT_EQ(plat::current().files().createDirectory(folder), 0) << folder;
    }

    SystemVariable query(const std::string& name) { return queryVariable(name, work()); }
    void seed(const std::string& name, const SystemVariable& variable) {
        ASSERT_EQ(seedVariable(name, variable), 0) << name;
    }
    std::string drive(const std::string& folder) { return root() + "/drives/c/" + folder; }

    // The detail lines the front end was given.
    static std::vector<std::string> detailLines(const ScriptedUI& ui) {
        std::vector<std::string> lines;
        // Cuts off "AddDetailLine ", 13 letters and a blank, and keeps the arguments: the text in
        // quotes and the flag behind it.
        for (const std::string& call : ui.callsTo("AddDetailLine")) lines.push_back(call.substr(14));
        return lines;
    }

    static SystemVariable sz(const std::string& data) { return textVariable(data); }
    static SystemVariable expandSz(const std::string& data) { return expandableVariable(data); }
};

// A default SystemVariable has present false, which is how the tests write a variable that is not
// there.
const SystemVariable kAbsent{};

// Kind 1 sets the value, 2 appends an item and 3 inserts one at the front. An empty payload marks
// a change that is refused: it returns 0 and lists one error. NONE marks one that succeeds with
// nothing to do, so no line is sent. Where undoLine is empty there is nothing to undo, and undone
// is not looked at.
struct EnvironmentChangeRow {
    const char* label;
    SystemVariable initial;
    int kind;
    int isPath;
    std::string value;
    std::string payload;
    SystemVariable changed;
    std::string line;  // "" when no line is sent
    SystemVariable undone;
    std::string undoLine;
    // The fields of the "VARITEM" record that goes before the change's.
    std::vector<std::string> itemFields = {};
};

TEST_F(SystemEnvironment, ChangesAndTheirUndoKeepEveryValueWholeAndItsType) {
    // 2995 letters and the five characters of ;C:\a make a list of 3000. Together with the
    // 5000-character value it shows that neither the value nor the payload is cut.
    const std::string longPath = std::string(2995, 'p') + ";C:\\a";
    const std::string longValue(5000, 'v');
    // A replacement records the old value, an append or insert only the item, and an insert keeps
    // the separator it added: "C:\x;" against "C:\x". Item fields are needed where the payload
    // says too little: NOSEPARATOR when the list already ended in ';', so that the undo leaves
    // that one in place, and MADE when the variable was missing, because CREATE alone does not
    // tell which item was put in.
    const std::vector<EnvironmentChangeRow> rows = {
        {"create", kAbsent, 1, 0, "v1", "CREATE\tFOO", sz("v1"), "\"Create FOO\" 0", kAbsent, "\"Remove FOO\" 0"},
        {"replace", sz("abc"), 1, 0, "xyz", "REPLACE\tFOO\tabc", sz("xyz"), "\"Replace FOO\" 0", sz("abc"),
         "\"Restore FOO\" 0"},
        {"append", sz("A;B"), 2, 0, "C:\\x", "ADD\tFOO\tC:\\x", sz("A;B;C:\\x"), "\"Add to FOO\" 0", sz("A;B"),
         "\"Erase from FOO\" 0"},
        {"append leaves the list's own runs of ';'",
         sz("A;;B;"),
         2,
         0,
         "C:\\x",
         "ADD\tFOO\tC:\\x",
         sz("A;;B;C:\\x"),
         "\"Add to FOO\" 0",
         sz("A;;B;"),
         "\"Erase from FOO\" 0",
         {"NOSEPARATOR", "FOO", "C:\\x"}},
        {"insert", sz("A;B"), 3, 0, "C:\\x", "ADD\tFOO\tC:\\x;", sz("C:\\x;A;B"), "\"Add to FOO\" 0", sz("A;B"),
         "\"Erase from FOO\" 0"},
        {"append to a missing variable",
         kAbsent,
         2,
         0,
         "C:\\x",
         "CREATE\tFOO",
         sz("C:\\x"),
         "\"Add to FOO\" 0",
         kAbsent,
         "\"Remove FOO\" 0",
         {"MADE", "FOO", "C:\\x"}},
        {"insert into a missing variable",
         kAbsent,
         3,
         0,
         "C:\\x",
         "CREATE\tFOO",
         sz("C:\\x"),
         "\"Add to FOO\" 0",
         kAbsent,
         "\"Remove FOO\" 0",
         {"MADE", "FOO", "C:\\x"}},
        {"the undo takes out whole items only", sz("C:\\x64;A"), 2, 0, "C:\\x", "ADD\tFOO\tC:\\x",
         sz("C:\\x64;A;C:\\x"), "\"Add to FOO\" 0", sz("C:\\x64;A"), "\"Erase from FOO\" 0"},
        {"a 3000-character list", sz(longPath), 2, 0, "C:\\x", "ADD\tFOO\tC:\\x", sz(longPath + ";C:\\x"),
         "\"Add to FOO\" 0", sz(longPath), "\"Erase from FOO\" 0"},
        {"a 5000-character value", sz("A;B"), 2, 0, longValue, "ADD\tFOO\t" + longValue, sz("A;B;" + longValue),
         "\"Add to FOO\" 0", sz("A;B"), "\"Erase from FOO\" 0"},
        {"replacing a long value records it whole", sz(longPath), 1, 0, "short", "REPLACE\tFOO\t" + longPath,
         sz("short"), "\"Replace FOO\" 0", sz(longPath), "\"Restore FOO\" 0"},
        {"an expandable list stays expandable", expandSz("%SystemRoot%\\system32;A"), 2, 0, "C:\\x", "ADD\tFOO\tC:\\x",
         expandSz("%SystemRoot%\\system32;A;C:\\x"), "\"Add to FOO\" 0", expandSz("%SystemRoot%\\system32;A"),
         "\"Erase from FOO\" 0"},
        {"an expandable value replaced and restored", expandSz("%TEMP%"), 1, 0, "x", "REPLACE\tFOO\t%TEMP%",
         expandSz("x"), "\"Replace FOO\" 0", expandSz("%TEMP%"), "\"Restore FOO\" 0"},
        {"the folder with a trailing separator",
         sz("A;C:\\Tools\\;B"),
         2,
         1,
         "\"C:\\Tools\"",
         "NONE",
         sz("A;C:\\Tools\\;B"),
         "",
         {},
         ""},
        {"the folder through '..'",
         sz("C:\\Other\\..\\Tools"),
         3,
         1,
         "C:\\Tools",
         "NONE",
         sz("C:\\Other\\..\\Tools"),
         "",
         {},
         ""},
        {"the folder quoted", sz("A;\"C:\\Tools\""), 2, 1, "\"C:\\Tools\"", "NONE", sz("A;\"C:\\Tools\""), "", {}, ""},
        {"another folder is added", sz("C:\\Other"), 2, 1, "C:\\Tools", "ADD\tFOO\tC:\\Tools",
         sz("C:\\Other;C:\\Tools"), "\"Add to FOO\" 0", sz("C:\\Other"), "\"Erase from FOO\" 0"},
        {"a missing folder never matches", sz("C:\\Missing"), 2, 1, "C:\\Missing\\", "ADD\tFOO\tC:\\Missing\\",
         sz("C:\\Missing;C:\\Missing\\"), "\"Add to FOO\" 0", sz("C:\\Missing"), "\"Erase from FOO\" 0"},
        {"a line break is refused",
         sz("A;B"),
         2,
         0,
         "C:\\x\n  ",
         "",
         sz("A;B"),
         "\"FAILED to add to FOO: its name or value holds a tab or line break\" 0",
         {},
         ""},
        {"a TAB in the old value is refused",
         sz("a\tb"),
         1,
         0,
         "x",
         "",
         sz("a\tb"),
         "\"FAILED to replace FOO: its name or value holds a tab or line break\" 0",
         {},
         ""},
    };
    // Each row has a variable of its own, so that the witness reads them all
    // at once after the changes and again after their undo.
    const auto named = [](std::string text, size_t row) {
        // In row 12 this turns "ADD\tFOO\tC:\x" into "ADD\tFOO12\tC:\x". The number goes in behind
        // FOO, and the search goes on 4 characters later, past the name and its first digit, so
        // the same place is not found twice.
        for (size_t at = text.find("FOO"); at != std::string::npos; at = text.find("FOO", at + 4))
            text.insert(at + 3, std::to_string(row));
        return text;
    };
    // Variables that start out missing are not seeded, since an empty text is a different case
    // from no variable: the append and insert rows for a missing one expect CREATE, not ADD.
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].initial.present) seed(named("FOO", i), rows[i].initial);
    ErrorList errors;
    std::vector<std::string> payloads(rows.size());
    std::vector<std::vector<std::string>> itemFields(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const EnvironmentChangeRow& row = rows[i];
        SCOPED_TRACE(row.label);
        ScriptedUI ui;
        // The error list is shared by the rows, so each row is judged by how many entries it
        // added, not by the total.
        const int failures = errors.GetCount();
        const std::string name = named("FOO", i);
        SystemVariableChange change;
        change.name = name.c_str();
        change.value = row.value.c_str();
        change.kind = row.kind;
        change.isPath = row.isPath;
        EXPECT_EQ(ChangeSystemVariable(change, payloads[i], itemFields[i], &ui, &errors), row.payload.empty() ? 0 : 1);
        EXPECT_EQ(payloads[i], named(row.payload, i));
        std::vector<std::string> expectedFields = row.itemFields;
        for (std::string& field : expectedFields) field = named(field, i);
        EXPECT_EQ(itemFields[i], expectedFields);
        const std::vector<std::string> line{named(row.line, i)};
        EXPECT_EQ(detailLines(ui), row.line.empty() ? std::vector<std::string>{} : line);
        EXPECT_EQ(errors.GetCount() - failures, row.payload.empty() ? 1 : 0);
    }
    // Read once, before the first undo, so the loop below can undo row by row and still compare
    // each row with the state after the changes.
    const auto changed = queryVariables(work());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].label);
        const auto found = changed.find(named("FOO", i));
        EXPECT_EQ(found == changed.end() ? kAbsent : found->second, rows[i].changed);
        // A row that changed nothing left NONE or an empty payload, and undoing either of them
        // fails, so these rows stop here.
        if (rows[i].undoLine.empty()) continue;
        ScriptedUI ui;
        // The undo gets exactly what the change handed back, the payload as a writable buffer and
        // the item fields beside it.
        EXPECT_EQ(RevertSystemVariable(payloads[i].data(), itemFields[i], &ui, &errors), 1);
        EXPECT_EQ(detailLines(ui), std::vector{named(rows[i].undoLine, i)});
    }
    const auto undone = queryVariables(work());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].undoLine.empty()) continue;
        SCOPED_TRACE(rows[i].label);
        const auto found = undone.find(named("FOO", i));
        EXPECT_EQ(found == undone.end() ? kAbsent : found->second, rows[i].undone);
    }
    // The folders were compared without anything written into them.
    EXPECT_TRUE(fs::is_empty(drive("Tools")));
    EXPECT_TRUE(fs::is_empty(drive("Other")));
}

// An append or insert, then what the user made of the list afterwards
// ("" for nothing), then its undo.
struct ItemUndoRow {
    const char* label;
    SystemVariable initial;
    int kind;
    std::string value;
    std::string changed;
    std::string userList;
    std::string undone;
};

TEST_F(SystemEnvironment, UndoingAnAppendOrInsertTakesTheSeparatorItAdded) {
    const std::string fern = "%SystemRoot%\\fern";
    // The undo takes the item and the one separator that came with it. A;B; becomes A;B;P without
    // a new separator, so after the user makes it A;B;P;U the undo gives A;B;;U and keeps both of
    // the others. Where the item occurs twice, the side counts: an append to P;A loses the last P
    // of P;A;P, an insert into A;P the first. A variable the append made stays when the user has
    // put something else in it, as with X.
    const std::vector<ItemUndoRow> rows = {
        {"append, at the end", expandSz("C:\\Tools"), 2, fern, "C:\\Tools;" + fern, "", "C:\\Tools"},
        {"append, the user appended after it", expandSz("C:\\Tools"), 2, fern, "C:\\Tools;" + fern,
         "C:\\Tools;" + fern + ";C:\\User Tools", "C:\\Tools;C:\\User Tools"},
        {"append, the user inserted before the list", sz("A;B"), 2, "P", "A;B;P", "U;A;B;P", "U;A;B"},
        {"append to an empty list, at the start", sz(""), 2, "P", "P", "P;U", "U"},
        {"append to a missing variable, at the start", kAbsent, 2, "P", "P", "P;U", "U"},
        {"append to a missing variable, the user replaced it", kAbsent, 2, "P", "P", "X", "X"},
        {"append to a list that ends in ';'", sz("A;B;"), 2, "P", "A;B;P", "", "A;B;"},
        {"append to a list that ends in ';;'", sz("A;;B;;"), 2, "P", "A;;B;;P", "", "A;;B;;"},
        // The user's separator and item stay as they were added.
        {"append to a list that ends in ';', the user appended after it", sz("A;B;"), 2, "P", "A;B;P", "A;B;P;U",
         "A;B;;U"},
        {"append to a list of separators only", sz(";"), 2, "P", ";P", "", ";"},
        {"append of an item the list holds already", sz("P;A"), 2, "P", "P;A;P", "", "P;A"},
        {"append of two items", sz("A"), 2, "P;Q", "A;P;Q", "", "A"},
        {"append keeps trailing blanks", sz("A;B "), 2, "P ", "A;B ;P ", "", "A;B "},
        {"append of nothing", sz("A;B"), 2, "", "A;B", "", "A;B"},
        {"insert, at the start", sz("A;B"), 3, "P", "P;A;B", "", "A;B"},
        {"insert, the user inserted before it", sz("A;B"), 3, "P", "P;A;B", "U;P;A;B", "U;A;B"},
        {"insert, the user left it at the end", sz("A"), 3, "P", "P;A", "X;P", "X"},
        {"insert into an empty list", sz(""), 3, "P", "P;", "P;U", "U"},
        {"insert into a missing variable, the user inserted before it", kAbsent, 3, "P", "P", "U;P", "U"},
        {"insert of an item the list holds already", sz("A;P"), 3, "P", "P;A;P", "", "A;P"},
        {"insert of nothing", sz("A;B"), 3, "", "A;B", "", "A;B"},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const ItemUndoRow& row = rows[i];
        SCOPED_TRACE(row.label);
        const std::string name = "FOO" + std::to_string(i);
        if (row.initial.present) seed(name, row.initial);
        // Both the change and the undo have to keep the type. REG_SZ applies only where the change
        // makes the variable itself.
        const std::string type = row.initial.present ? row.initial.type : "REG_SZ";
        SystemVariableChange change;
        change.name = name.c_str();
        change.value = row.value.c_str();
        change.kind = row.kind;
        std::string payload;
        std::vector<std::string> itemFields;
        // Neither a front end nor an error list is given, so changes and undos have to work
        // without them.
        ASSERT_EQ(ChangeSystemVariable(change, payload, itemFields, nullptr, nullptr), 1);
        EXPECT_EQ(readVariable(name), (SystemVariable{true, type, row.changed}));
        // Stands for an edit by the user between install and uninstall, with the type left as it
        // was. An empty userList leaves the value as the change made it.
        if (!row.userList.empty()) seed(name, SystemVariable{true, type, row.userList});
        EXPECT_EQ(RevertSystemVariable(payload.data(), itemFields, nullptr, nullptr), 1);
        EXPECT_EQ(readVariable(name), (SystemVariable{true, type, row.undone}));
    }
}

// NONE, an empty payload and an unknown word return 0 without a line and without touching the list
// A;B. The last payload does remove B, which is why FOO is A from then on and why exactly one line
// is expected.
TEST_F(SystemEnvironment, UndoingNothingOrAnUnknownKindFailsWithoutALine) {
    seed("FOO", sz("A;B"));
    TestWini wini;
    ScriptedUI ui;
    for (std::string payload : {"NONE", "", "REMOVE\tFOO", "ADDED\tFOO\tB"}) {
        SCOPED_TRACE(payload);
        const int expected = payload.rfind("ADD", 0) == 0 ? 1 : 0;
        EXPECT_EQ(wini.RevertEnvironmentVariable(payload.data(), &ui), expected);
    }
    // "ADDED" is taken for "ADD" by its first three letters, as the log's readers do.
    EXPECT_EQ(query("FOO"), sz("A"));
    EXPECT_EQ(detailLines(ui), std::vector<std::string>{"\"Erase from FOO\" 0"});
    // An empty name changes nothing and counts as done.
    ui.journal.clear();
    // The loop runs over records with a known word but no name behind the tab. They return 1, send
    // nothing to the front end and leave FOO as it was.
    for (std::string payload : {"CREATE\t", "REPLACE\t", "ADD\t"})
        EXPECT_EQ(wini.RevertEnvironmentVariable(payload.data(), &ui), 1) << payload;
    EXPECT_TRUE(ui.journal.empty());
    EXPECT_EQ(query("FOO"), sz("A"));
}

// A variable that is gone is as an undo leaves it, with the item it held,
// as an uninstall ended part way or failed leaves it for the next; an item
// cannot be taken out of a variable that is no longer a text.
TEST_F(SystemEnvironment, UndoFailuresAreReportedAndListed) {
    seed("NUMBER", {true, "REG_DWORD", "7"});
    TestWini wini;
    ScriptedUI ui;
    std::string erase = "ADD\tMISSING\tC:\\x";
    std::string remove = "CREATE\tMISSING";
    std::string removeMade = "CREATE\tMISSING";
    std::string eraseFromNumber = "ADD\tNUMBER\tC:\\x";
    EXPECT_EQ(wini.RevertEnvironmentVariable(erase.data(), &ui), 1);
    EXPECT_EQ(wini.RevertEnvironmentVariable(remove.data(), &ui), 1);
    // Called directly because the engine's RevertEnvironmentVariable takes only the payload and
    // has no place for the item fields.
    EXPECT_EQ(RevertSystemVariable(removeMade.data(), {"MADE", "MISSING", "C:\\x"}, &ui, wini.GetErrorList()), 1);
    EXPECT_EQ(wini.RevertEnvironmentVariable(eraseFromNumber.data(), &ui), 0);
    EXPECT_EQ(detailLines(ui),
              (std::vector<std::string>{"\"Erase from MISSING\" 0", "\"Remove MISSING\" 0", "\"Remove MISSING\" 0",
                                        "\"FAILED to erase from NUMBER: it is no longer set as a text\" 0"}));
    // The three undos of the missing variable are done as far as the uninstall is concerned: they
    // send their usual lines and list no error. Only the number, which holds no list to take an
    // item from, fails.
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_STREQ(wini.GetErrorList()->At(0), "FAILED to erase from NUMBER: it is no longer set as a text");
    EXPECT_EQ(query("MISSING"), kAbsent);
}

TEST_F(SystemEnvironment, AnUnreadableOrUnwritableStoreChangesNothing) {
    seed("PATH", sz("C:\\a;C:\\b"));
    TestWini wini;
    ScriptedUI ui;
    // Not initialised, so finding "" after the failed read shows that the call itself ends the
    // buffer, even when it refuses the change.
    char record[256];
    {
        // A value that cannot be read is not taken for a missing one, which
        // the append would overwrite with its text alone.
        plat::ScopedFault unreadable(plat::Facility::registry, 1, EIO, "stat");
        EXPECT_EQ(wini.ChangeEnvironmentVariable("PATH", "C:\\x", 2, record, sizeof record, &ui, 0), 0);
        EXPECT_TRUE(unreadable.fired());
    }
    EXPECT_STREQ(record, "");
    {
        // The payload is complete before the write fails.
        plat::ScopedFault unwritable(plat::Facility::registry, 1, EACCES, "rename");
        // The new value takes effect with the rename, so a rename that fails leaves the old list
        // in place. The record is filled by then although the call returns 0: a caller must go by
        // the result and not by whether the record holds text.
        EXPECT_EQ(wini.ChangeEnvironmentVariable("PATH", "C:\\x", 2, record, sizeof record, &ui, 0), 0);
        EXPECT_TRUE(unwritable.fired());
    }
    EXPECT_STREQ(record, "ADD\tPATH\tC:\\x");
    EXPECT_EQ(query("PATH"), sz("C:\\a;C:\\b"));
    EXPECT_EQ(detailLines(ui), (std::vector<std::string>{"\"FAILED to add to PATH: Input/output error\" 0",
                                                         "\"FAILED to add to PATH: Permission denied\" 0"}));
}

TEST_F(SystemEnvironment, APayloadThatDoesNotFitItsRecordRefusesTheChange) {
    seed("FOO", sz(std::string(100, 'a')));
    TestWini wini;
    char record[64];
    // REPLACE has to record the old value: 12 characters for the word, the name and the tabs and
    // 100 for the value, far more than 64 bytes. A cut record would restore a cut value later, so
    // the change is refused before anything is written and the record is left empty.
    EXPECT_EQ(wini.ChangeEnvironmentVariable("FOO", "b", 1, record, sizeof record, nullptr, 0), 0);
    EXPECT_STREQ(record, "");
    EXPECT_EQ(query("FOO"), sz(std::string(100, 'a')));
    // Without a front end, as a killed run's revert runs, the failure is
    // still listed.
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_EQ(std::string(wini.GetErrorList()->At(0)).rfind("FAILED to replace FOO", 0), 0u)
        << wini.GetErrorList()->At(0);
    // A change of another kind needs no record of its own.
    EXPECT_EQ(wini.ChangeEnvironmentVariable("FOO", "b", 4, record, sizeof record, nullptr, 0), 1);
    EXPECT_STREQ(record, "NONE");
}

TEST_F(SystemEnvironment, OnlyTextValuesAreVariables) {
    ASSERT_EQ(seedVariable("NUMBER", {true, "REG_DWORD", "5"}), 0);
    seed("TEXT", expandSz("%A%"));
    // Starts with a text of its own to show that a lookup that fails leaves the caller's value
    // alone, for a number as well as for a missing name.
    std::string value = "kept";
    uint32_t type = 0;
    EXPECT_EQ(GetSystemEnvironmentValue("NUMBER", value, type), 0);
    EXPECT_EQ(GetSystemEnvironmentValue("MISSING", value, type), 0);
    EXPECT_EQ(value, "kept");
    // Names are matched without regard to case, so "text" finds TEXT. The value comes back as
    // stored, with %A% not expanded, and the type tells the caller that it is expandable.
    EXPECT_EQ(GetSystemEnvironmentValue("text", value, type), 1);
    EXPECT_EQ(value, "%A%");
    EXPECT_EQ(type, plat::kRegExpandSz);
    // Deleting does not look at the type: the number that could not be read as a variable is
    // removed all the same. Only the missing name gives 0.
    EXPECT_EQ(DeleteSystemEnvironmentValue("MISSING"), 0);
    EXPECT_EQ(DeleteSystemEnvironmentValue("NUMBER"), 1);
    EXPECT_EQ(query("NUMBER"), kAbsent);
}

TEST_F(SystemEnvironment, SameDirectoryComparesIdentitiesOfWritableFolders) {
    const std::string file = drive("Tools/file.txt");
    std::ofstream(file) << "x";
    fs::create_directory(drive("Locked"));
    // Takes the write permission away and leaves reading and entering, so a folder that exists but
    // cannot be written to can be told apart from a missing one.
    fs::permissions(drive("Locked"), fs::perms::owner_read | fs::perms::owner_exec);
    // From here on root is this flag and hides the fixture's root() within the test; drive() still
    // uses the method. Permissions do not hold root back, so the result for Locked depends on who
    // runs the test.
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* a;
        const char* b;
        int same;
    } cases[] = {
        {"C:\\Tools", "C:/Tools/", 1},
        {"C:\\Tools", "C:\\Other\\..\\Tools", 1},
        {"C:\\Tools", "C:\\Other", 0},
        {"C:\\Missing", "C:\\Missing", 0},
        {"C:\\Tools\\file.txt", "C:\\Tools\\file.txt", 0},
        // Root may write anywhere.
        {"C:\\Locked", "C:\\Locked", root ? 1 : 0},
    };
    // Equal texts are not enough: a missing folder, a file and, for an ordinary user, a folder
    // without write permission give 0 even against themselves. Different spellings of one writable
    // folder give 1, be it with slashes, a separator at the end or a way through "..".
    for (const Case& c : cases) EXPECT_EQ(IsSameDirectory(c.a, c.b), c.same) << c.a << " " << c.b;
    // Empty items, quotes around an item and a separator at its end must not keep the list from
    // matching. The quotes may be on the folder that is looked for as well, as in the next check.
    EXPECT_EQ(IsDirectoryInList("C:\\Tools", ";;\"C:\\Other\";C:\\Tools\\"), 1);
    EXPECT_EQ(IsDirectoryInList("\"C:\\Tools\"", "C:\\Other;C:\\Missing"), 0);
    // The test makes no folder of the 600-letter name, so the item can match only if the name and
    // the ".." behind it are cancelled in the text before the disk is asked. It also shows that a
    // long item is not cut.
    const std::string longItem = "C:\\" + std::string(600, 's') + "\\..\\Tools";
    EXPECT_EQ(IsDirectoryInList("C:\\Tools", ("A;" + longItem).c_str()), 1);
    EXPECT_EQ(fs::directory_iterator(drive("Tools"))->path().filename(), "file.txt");
}

// The order of the two lines is part of the check: the A message goes out before the W message,
// each with the text Environment. They are read from the log that the temporary platform keeps in
// its root.
TEST_F(SystemEnvironment, TheBroadcastSendsNarrowThenWide) {
    TestWini wini;
    EXPECT_EQ(wini.BroadcastEnvironmentChange(), 1);
    std::ifstream log(root() + "/broadcast.log");
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "WM_SETTINGCHANGE A Environment\nWM_SETTINGCHANGE W Environment\n");
}

}  // namespace
}  // namespace system_environment_test
