/*
 * Fixes what the exchange interface answers when an implementation overrides nothing, so that
 * callers can tell "not provided" from a real answer. A table pairs each operation with a call and
 * the expected number, and one loop runs the rows on a single exchange. The text getters share one
 * buffer, which is checked once after the loop. Operations that return nothing are called last and
 * judged by the state they leave behind.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/exchange_info.h"

namespace exchange_info_test {
namespace {

// An exchange that answers with the interface's own defaults.
class PlainExchange : public InstallExchangeInfo {};

// One row of the table. Answers that are not numbers are reduced to one inside the call: 0 when
// the default came back as expected, usually a null pointer, and 1 otherwise.
struct DefaultCase {
    // Printed when the row fails, since all rows share one expectation and its line alone would
    // not tell which operation differed.
    const char* operation;
    int expected;
    // Takes the interface, not the plain class, so the call goes the way an engine's front end
    // would make it.
    std::function<int(InstallExchangeInfo&)> call;
};

TEST(InstallExchangeInfo, DefaultAnswers) {
    // The starting text shows whether a getter wrote anything. The calls capture the buffer by
    // reference, so they all work on this one array, and it has to outlive the table.
    char buffer[64] = "untouched";
    // The defaults fall into groups. Text getters, variables, the state, the current dialog and
    // the moves Back and Next answer -1. Counts, yes-or-no questions and object lookups answer 0
    // or null, so a loop over a count simply does not run. The installer directory calls answer 1,
    // and GetInstallerDir does so without filling the buffer. EvaluateDialogCondition answers 2,
    // the value the engine gives for a page without a condition, so a missing implementation does
    // not read as a failed one.
    const DefaultCase cases[] = {
        {"GetFullName", -1, [&](InstallExchangeInfo& e) { return e.GetFullName(buffer, sizeof buffer); }},
        {"GetTitle", -1, [&](InstallExchangeInfo& e) { return e.GetTitle(buffer, sizeof buffer); }},
        {"GetMajorVersion", -1, [&](InstallExchangeInfo& e) { return e.GetMajorVersion(buffer, sizeof buffer); }},
        {"GetVersion", -1, [&](InstallExchangeInfo& e) { return e.GetVersion(buffer, sizeof buffer); }},
        {"GetWebsite", -1, [&](InstallExchangeInfo& e) { return e.GetWebsite(buffer, sizeof buffer); }},
        {"GetSupportEmail", -1, [&](InstallExchangeInfo& e) { return e.GetSupportEmail(buffer, sizeof buffer); }},
        {"GetInstallLogFile", -1, [&](InstallExchangeInfo& e) { return e.GetInstallLogFile(buffer, sizeof buffer); }},
        {"GetInstallBackupFile", -1,
         [&](InstallExchangeInfo& e) { return e.GetInstallBackupFile(buffer, sizeof buffer); }},
        {"GetUninstallCmd", -1, [&](InstallExchangeInfo& e) { return e.GetUninstallCmd(buffer, sizeof buffer); }},
        {"GetUninstallXmlFile", -1,
         [&](InstallExchangeInfo& e) { return e.GetUninstallXmlFile(buffer, sizeof buffer); }},
        {"MakeTempFileName", -1, [&](InstallExchangeInfo& e) { return e.MakeTempFileName(buffer, sizeof buffer); }},
        {"GetInstallHelpURL", -1, [&](InstallExchangeInfo& e) { return e.GetInstallHelpURL(buffer, sizeof buffer); }},
        {"HasPreviousInstallation", 0, [](InstallExchangeInfo& e) { return e.HasPreviousInstallation(); }},
        {"IsUninstallMode", 0, [](InstallExchangeInfo& e) { return e.IsUninstallMode(); }},
        {"GetPayloadFile", 0,
         [](InstallExchangeInfo& e) {
             // Any value other than 0 would do: it shows that the default does not touch the size.
             // A caller therefore has to look at the data pointer first, as the size may still be
             // what it passed in.
             int size = 7;
             const RefBuffer<> bytes = e.GetPayloadFile("install.xml", &size);
             return bytes.data == nullptr && size == 7 ? 0 : 1;
         }},
        {"GetAliasDestination", -1,
         [&](InstallExchangeInfo& e) { return e.GetAliasDestination("readme", buffer, sizeof buffer); }},
        {"GetDialog", 0, [](InstallExchangeInfo& e) { return e.GetDialog(0, -1) == nullptr ? 0 : 1; }},
        {"GetDialogCount", 0, [](InstallExchangeInfo& e) { return e.GetDialogCount(); }},
        {"GetDialogWidth", 0, [](InstallExchangeInfo& e) { return e.GetDialogWidth(0); }},
        {"GetDialogHeight", 0, [](InstallExchangeInfo& e) { return e.GetDialogHeight(0); }},
        {"GetSubDialogCount", 0, [](InstallExchangeInfo& e) { return e.GetSubDialogCount(0); }},
        {"GetCurrentDialog", -1, [](InstallExchangeInfo& e) { return e.GetCurrentDialog(); }},
        {"GetCurrentSubDialog", -1, [](InstallExchangeInfo& e) { return e.GetCurrentSubDialog(); }},
        {"GetVariableUsage", 0, [](InstallExchangeInfo& e) { return e.GetVariableUsage("X", 0, -1); }},
        {"GetElement", 0, [](InstallExchangeInfo& e) { return e.GetElement(0, 0, -1) == nullptr ? 0 : 1; }},
        {"GetElementCount", 0, [](InstallExchangeInfo& e) { return e.GetElementCount(0, -1); }},
        {"GetButton", 0, [](InstallExchangeInfo& e) { return e.GetButton(0, 0, -1) == nullptr ? 0 : 1; }},
        {"GetButtonCount", 0, [](InstallExchangeInfo& e) { return e.GetButtonCount(0, -1); }},
        {"GetField", 0, [](InstallExchangeInfo& e) { return e.GetField(0, 0, -1) == nullptr ? 0 : 1; }},
        {"GetTaskCount", 0, [](InstallExchangeInfo& e) { return e.GetTaskCount(0); }},
        {"GetTask", 0, [](InstallExchangeInfo& e) { return e.GetTask(0, 0) == nullptr ? 0 : 1; }},
        {"GetFieldCount", 0, [](InstallExchangeInfo& e) { return e.GetFieldCount(0, -1); }},
        {"IsCancelled", 0, [](InstallExchangeInfo& e) { return e.IsCancelled(); }},
        {"IsFinished", 0, [](InstallExchangeInfo& e) { return e.IsFinished(); }},
        {"GetResult", 0, [](InstallExchangeInfo& e) { return e.GetResult(); }},
        {"SetInstallerDir", 1, [](InstallExchangeInfo& e) { return e.SetInstallerDir("/x"); }},
        {"GetInstallerDir", 1, [&](InstallExchangeInfo& e) { return e.GetInstallerDir(buffer, sizeof buffer); }},
        {"EvaluateDialogCondition", 2, [](InstallExchangeInfo& e) { return e.EvaluateDialogCondition(nullptr); }},
        {"SetState", -1, [](InstallExchangeInfo& e) { return e.SetState(1); }},
        {"GetState", -1, [](InstallExchangeInfo& e) { return e.GetState(); }},
        {"LookupVariable", -1, [&](InstallExchangeInfo& e) { return e.LookupVariable("X", buffer, sizeof buffer); }},
        {"GetVariable", -1, [&](InstallExchangeInfo& e) { return e.GetVariable("X", buffer, sizeof buffer); }},
        {"SetVariable", -1, [](InstallExchangeInfo& e) { return e.SetVariable("X", "1"); }},
        {"EvaluateCondition", 0, [](InstallExchangeInfo& e) { return e.EvaluateCondition("1"); }},
        {"ShowHelpPage", 0, [](InstallExchangeInfo& e) { return e.ShowHelpPage(nullptr); }},
        {"Back", -1, [](InstallExchangeInfo& e) { return e.Back(nullptr, 1); }},
        {"Next", -1, [](InstallExchangeInfo& e) { return e.Next(nullptr, 1); }},
        {"Cancel", 0, [](InstallExchangeInfo& e) { return e.Cancel(nullptr); }},
        {"SetDialog", 0, [](InstallExchangeInfo& e) { return e.SetDialog(0, nullptr); }},
        {"SetSubDialog", 0, [](InstallExchangeInfo& e) { return e.SetSubDialog(0, 0, nullptr); }},
        {"RefreshTaskList", 0, [](InstallExchangeInfo& e) { return e.RefreshTaskList(nullptr); }},
        {"SetTaskState", 0, [](InstallExchangeInfo& e) { return e.SetTaskState(nullptr, 0, 0, 2); }},
        {"HasColourTheme", 0, [](InstallExchangeInfo& e) { return e.HasColourTheme(); }},
        {"GetThemeColour", -1, [](InstallExchangeInfo& e) { return e.GetThemeColour(0); }},
        {"GetDialogColours", 0,
         [](InstallExchangeInfo& e) {
             // No colours means -1 in both halves of the pair, the same value GetThemeColour
             // gives. Testing both catches a default that sets only one of them.
             const ColourPair colours = e.GetDialogColours(0, -1);
             return colours.first == -1 && colours.second == -1 ? 0 : 1;
         }},
    };
    // One exchange serves all rows, so a default that remembered something would show in a later
    // row: SetState(1) runs before GetState, which must still answer -1.
    PlainExchange exchange;
    // Uses EXPECT so that a wrong default does not hide the rows after it.
    for (const DefaultCase& c : cases) EXPECT_EQ(c.call(exchange), c.expected) << c.operation;
    // Covers every getter above at once. A default that emptied the buffer would fail here even if
    // its return value were right.
    EXPECT_STREQ(buffer, "untouched");

    // The operations without a result leave the exchange as it was.
    exchange.RunButtonAction(nullptr, "Cancel");
    exchange.ShiftDialog(nullptr, 1);
    exchange.RunTriggers(7, 0, -1);
    // By now both Cancel from the table and the button action "Cancel" have run, and neither may
    // mark the exchange as cancelled.
    EXPECT_EQ(exchange.IsCancelled(), 0);
    // SetDialog(0) in the table and ShiftDialog by 1 were both asked to move, but without an
    // implementation there is still no current dialog.
    EXPECT_EQ(exchange.GetCurrentDialog(), -1);
}

}  // namespace
}  // namespace exchange_info_test
