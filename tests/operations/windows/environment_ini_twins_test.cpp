/*
 * Runs the free functions that change a system variable and an ini file as one chain on a
 * temporary platform root. The table holds a call and the state expected after it, and the loop
 * makes the calls in table order. A row starts from the variable and file its predecessor left, so
 * moving, adding or dropping a row changes what the later ones must expect. The calls share one
 * record buffer, one scripted UI and one error list, captured by reference, and the list is
 * examined only after the last step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/errors.h"
#include "operations/windows/ini_files.h"
#include "operations/windows/system_environment.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "tests/support/environment_witness.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace environment_ini_twins_test {
namespace {

using FreeFunctions = TempPlatformRoot;

// One call of a free function: its result, the system variable FOO and the
// ini file afterwards, and the detail line it sent ("" for none).
struct Step {
    const char* label;
    std::function<int()> call;
    int result;
    // The value-initialized {} is what the rows expect once RemoveSystemVariable has taken FOO
    // away.
    SystemVariable variable;
    // The whole file text, so section, key order and CRLF endings are compared too. SetIniValueAt,
    // for instance, must put J in front of the K passed as its last argument.
    std::string ini;
    std::string line;
};

TEST_F(FreeFunctions, TheFreeFunctionsMakeTheOperationsChanges) {
    // The last row needs this directory: it passes C:\Tools as an ini file to provoke the write
    // failure.
    ASSERT_EQ(plat::current().files().createDirectory("C:\\Tools"), 0);
    ScriptedUI ui;
    ErrorList errors;
    char record[256];
    const auto sz = [](const std::string& data) { return SystemVariable{true, "REG_SZ", data}; };
    const std::vector<Step> steps = {
        {"ReplaceSystemVariable",
         [&] { return ReplaceSystemVariable("FOO", "a", record, sizeof record, &ui, &errors); }, 1, sz("a"), "",
         "Create FOO"},
        {"AppendToSystemVariable",
         [&] { return AppendToSystemVariable("FOO", "C:\\Tools", record, sizeof record, &ui, 1, &errors); }, 1,
         sz("a;C:\\Tools"), "", "Add to FOO"},
        {"AppendToSystemVariable, the folder listed",
         [&] { return AppendToSystemVariable("FOO", "C:\\Tools\\", record, sizeof record, &ui, 1, &errors); }, 1,
         sz("a;C:\\Tools"), "", ""},
        {"InsertIntoSystemVariable",
         [&] { return InsertIntoSystemVariable("FOO", "b", record, sizeof record, &ui, 0, &errors); }, 1,
         sz("b;a;C:\\Tools"), "", "Add to FOO"},
        {"EraseFromSystemVariable",
         [&] {
             // The record is handed over as a writable buffer, hence a local string and data().
             // The name ends at the tab and the rest is the text to cut: taking "b;" from
             // "b;a;C:\Tools" leaves "a;C:\Tools".
             std::string text = "FOO\tb;";
             return EraseFromSystemVariable(text.data(), &ui, &errors);
         },
         1, sz("a;C:\\Tools"), "", "Erase from FOO"},
        {"EraseFromSystemEnvironmentValue", [] { return EraseFromSystemEnvironmentValue("FOO", "C:\\Tools"); }, 1,
         sz("a"), "", ""},
        {"RestoreSystemVariable",
         [&] {
             // The text after the tab replaces the whole value, so "a" becomes "older".
             std::string text = "FOO\tolder";
             return RestoreSystemVariable(text.data(), &ui, &errors);
         },
         1, sz("older"), "", "Restore FOO"},
        {"RemoveSystemVariable", [&] { return RemoveSystemVariable("FOO", &ui, &errors); }, 1, {}, "", "Remove FOO"},
        {"EraseFromSystemEnvironmentValue, no variable",
         [] { return EraseFromSystemEnvironmentValue("FOO", "x"); },
         0,
         {},
         "",
         ""},
        {"ChangeIniValue",
         [&] {
             return ChangeIniValue("C:\\t.ini", "S", "K", "C:\\Tools", record, sizeof record, &ui, 1, nullptr, &errors);
         },
         1,
         {},
         "[S]\r\nK=C:\\Tools\r\n",
         "Create [S]/K in C:\\t.ini"},
        {"IsDirectoryInIniSection",
         [] { return IsDirectoryInIniSection("C:\\t.ini", "s", "C:\\Tools\\"); },
         1,
         {},
         "[S]\r\nK=C:\\Tools\r\n",
         ""},
        {"SetIniValueAt",
         [] { return SetIniValueAt("C:\\t.ini", "S", "J", "w", "K"); },
         1,
         {},
         "[S]\r\nJ=w\r\nK=C:\\Tools\r\n",
         ""},
        {"RestoreIniValue",
         [&] {
             // File, section, key and old value, parted by tabs. Only K goes back to "old"; J
             // stays as it is.
             std::string text = "C:\\t.ini\tS\tK\told";
             return RestoreIniValue(text.data(), &ui, &errors);
         },
         1,
         {},
         "[S]\r\nJ=w\r\nK=old\r\n",
         "Restore [S]/K in C:\\t.ini"},
        {"RemoveIniValue",
         [&] {
             // This record begins with an empty field and ends with the value w, while the failing
             // row below has neither.
             std::string text = "\tC:\\t.ini\tS\tJ\tw";
             return RemoveIniValue(text.data(), &ui, &errors);
         },
         1,
         {},
         "[S]\r\nK=old\r\n",
         "Remove [S]/J in C:\\t.ini"},
        {"RemoveIniKey", [] { return RemoveIniKey("C:\\t.ini", "S", "K"); }, 1, {}, "[S]\r\n", ""},
        {"RemoveIniValue, a file that cannot be written",
         [&] {
             std::string text = "C:\\Tools\tS\tK";
             return RemoveIniValue(text.data(), &ui, &errors);
         },
         0,
         {},
         "[S]\r\n",
         "FAILED to remove [S]/K in C:\\Tools: Is a directory"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        // Without this the journal would still hold the detail lines of earlier steps.
        ui.journal.clear();
        // The call must come first, since the checks below read the state it leaves.
        EXPECT_EQ(step.call(), step.result);
        EXPECT_EQ(readVariable("FOO"), step.variable);
        EXPECT_EQ(readFile(root() + "/drives/c/t.ini"), step.ini);
        const std::vector<std::string> lines = ui.callsTo("AddDetailLine");
        // An empty line means that no AddDetailLine call was made at all, not one with empty text.
        EXPECT_EQ(lines, step.line.empty() ? std::vector<std::string>{}
                                           : std::vector<std::string>{"AddDetailLine \"" + step.line + "\" 0"});
    }
    // Stops the test when the list is empty, before At(0) is used.
    ASSERT_EQ(errors.GetCount(), 1);
    EXPECT_STREQ(errors.At(0), "FAILED to remove [S]/K in C:\\Tools: Is a directory");
}

}  // namespace
}  // namespace environment_ini_twins_test
