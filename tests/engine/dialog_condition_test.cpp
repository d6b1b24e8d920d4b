/*
 * Checks the conditions that can hold the user on a page: listed programs that must not be
 * running, and USB devices that must be attached or detached. The first tests evaluate condition
 * objects directly against a fake engine; the rest read pages from a description and enter them
 * through SetDialog or Next, which build the conditions and evaluate them. All running-apps pages
 * share one process-wide condition that is refilled on each entry, while a USB condition belongs
 * to its dialog record and is built once. The scripted UI journals its calls, so the tests can
 * also tell what was shown and how often.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/support/work_recording_installer.h"

namespace dialog_condition_test {
namespace {

using Lines = std::vector<std::string>;

// Expected as an additional details line when the UI is not graphical.
constexpr char kConsoleLine[] = "The installation can not continue, because the processes listed above are running.";

// An empty directory means that an instance in any folder counts.
RunningAppEntry App(const char* name, const char* directory = "") {
    RunningAppEntry entry;
    entry.name = name;
    entry.directory = directory;
    return entry;
}

// The steps build on each other: one condition object remembers which programs it listed last, and
// the details are rewritten only when that set changes. That is why repeating a step expects an
// empty journal, and why the fourth step, where b.exe and a.exe have ended, still clears the old
// list.
TEST(RunningAppsCondition, DetailsListExactlyTheRunningProgramsAndChangeOnlyWithThem) {
    struct Step {
        std::set<std::string> running;
        int holds;
        Lines details;
    };
    const Step steps[] = {
        {{"b.exe"}, 0, {"ClearDetails", "AddDetailLine \"b.exe\" 0", "AddDetailLine null 1"}},
        {{"b.exe"}, 0, {}},
        {{"a.exe", "b.exe"},
         0,
         {"ClearDetails", "AddDetailLine \"a.exe\" 0", "AddDetailLine \"b.exe\" 0", "AddDetailLine null 1"}},
        {{}, 1, {"ClearDetails", "AddDetailLine null 1"}},
        {{}, 1, {}},
    };
    FakeInstaller engine;
    ScriptedUI ui;
    RunningAppsCondition condition;
    condition.AddEntry(App("a.exe"));
    condition.AddEntry(App("b.exe"));
    for (const Step& step : steps) {
        engine.runningPrograms = step.running;
        // Without this the calls of earlier steps would still be in the journal, and the unchanged
        // steps could not be told apart.
        ui.journal.clear();
        EXPECT_EQ(condition.Evaluate(&engine, &ui), step.holds);
        EXPECT_EQ(ui.journal, step.details);
    }
    // Without an engine or without a UI the condition holds, even while a listed program is
    // running.
    EXPECT_EQ(condition.Evaluate(nullptr, &ui), 1);
    engine.runningPrograms = {"a.exe"};
    EXPECT_EQ(condition.Evaluate(&engine, nullptr), 1);
}

// An instance counts when it runs in the entry's folder or below it. Case and the kind of slash do
// not matter, so c:\program files\fixture\bin lies within C:/Program Files/Fixture, while the copy
// in Downloads is ignored.
TEST(RunningAppsCondition, AFolderLimitsWhichInstancesCount) {
    FakeInstaller engine;
    ScriptedUI ui;
    engine.processes = {{"tool.exe", "C:\\Users\\me\\Downloads"}};
    RunningAppsCondition condition;
    condition.AddEntry(App("tool.exe", "C:/Program Files/Fixture"));
    EXPECT_EQ(condition.Evaluate(&engine, &ui), 1);

    engine.processes.push_back({"TOOL.EXE", "c:\\program files\\fixture\\bin"});
    EXPECT_EQ(condition.Evaluate(&engine, &ui), 0);
}

// An entry is met when the device's presence equals its mustBeAttached, so a device that must be
// absent fails the condition by being there. Unlike the running-apps condition, this one does its
// work without a UI.
TEST(AttachedUsbCondition, EachDeviceMustBeAsItsEntryAsks) {
    struct Case {
        bool attached;
        uint8_t mustBeAttached;
        int holds;
    };
    const Case cases[] = {{true, 1, 1}, {false, 1, 0}, {true, 0, 0}, {false, 0, 1}};
    for (const Case& c : cases) {
        FakeInstaller engine;
        if (c.attached) engine.attachedDevices.insert({0x1234, 0xABCD});
        AttachedUsbCondition condition;
        condition.AddDevice({0x1234, 0xABCD, c.mustBeAttached});
        // The cast makes a failure print 0 or 1; a uint8_t would be written as a character.
        EXPECT_EQ(condition.Evaluate(&engine, nullptr), c.holds) << c.attached << int(c.mustBeAttached);
    }

    // Nothing to check, or no engine to ask, both count as met.
    FakeInstaller engine;
    AttachedUsbCondition empty;
    EXPECT_EQ(empty.Evaluate(&engine, nullptr), 1);
    AttachedUsbCondition condition;
    condition.AddDevice({1, 2, 1});
    EXPECT_EQ(condition.Evaluate(nullptr, nullptr), 1);
}

// The dialogs of one description, read and walked.
struct ConditionPages : RecordedEngine {
    // The walk starts on the first dialog of the description, so the first call to Next tries the
    // dialog at index 1.
    explicit ConditionPages(const char* dialogs) {
        engine.description().parse(
            (std::string("<OrvikGroupInstallation><Dialogs>") + dialogs + "</Dialogs></OrvikGroupInstallation>")
                .c_str());
        EXPECT_EQ(engine.ReadDialogs(0), 0);
        engine.setCurrentPage(0, -1);
    }
    // Returns the first dialog of that exact name, or -1, so pages that share a name have to be
    // addressed by index.
    int dialog(const char* name) {
        for (int d = 0; d < engine.dialogs().getCount(); ++d)
            if (std::string(engine.dialogs()[d].name) == name) return d;
        return -1;
    }
    // Goes straight to the page, without the walk that Next makes past pages whose condition
    // already holds.
    int enter(const char* name) { return engine.SetDialog(dialog(name), &ui); }
    // The shared holder is typed as the base class, and the cast is unchecked. It is empty until a
    // RunningApps page has been entered, so testedApps may only be called after that.
    RunningAppsCondition* runningApps() { return static_cast<RunningAppsCondition*>(SharedRunningAppsCondition.get()); }
    std::vector<std::string> testedApps() {
        std::vector<std::string> names;
        for (const RunningAppEntry& entry : runningApps()->GetEntries()) {
            // An entry without a folder can give a null pointer here, which must not reach
            // std::string; it is listed as "helper.exe|".
            const char* directory = entry.directory.c_str();
            names.push_back(std::string(entry.name.c_str()) + "|" + (directory ? directory : ""));
        }
        return names;
    }
};

// TerminateApp and TerminateSequence act when the page is entered, while TestApp only names what
// to wait for. The page mixes tag case, an empty sequence, a condition that is never true, and
// variables in a folder and in a condition, which take the values they have at the time of entry.
constexpr char kRunningAppsDialogs[] =
    "<Start/>"
    "<RunningApps>"
    "  <TerminateApp Service='TRUE'>svc.exe</TerminateApp>"
    "  <terminateapp>old.exe</terminateapp>"
    "  <TerminateApp Condition=\"1==2\">never.exe</TerminateApp>"
    "  <TerminateSequence>CloseViewer</TerminateSequence>"
    "  <TerminateSequence/>"
    "  <TestApp Directory='[APPDIR]/bin'>tool.exe</TestApp>"
    "  <TestApp Condition=\"'[WITH_HELPER]'=='1'\">helper.exe</TestApp>"
    "  <Text x='1' y='1'>Please close these programs.</Text>"
    "</RunningApps>"
    "<After/>";

// Every entry runs the terminations again and rebuilds the list of tested programs from the
// current variables.
TEST(RunningAppsPage, StopsProgramsAndRebuildsItsTestsOnEveryEntry) {
    ConditionPages pages(kRunningAppsDialogs);
    pages.engine.runningPrograms = {"svc.exe", "old.exe", "never.exe"};
    pages.engine.SetVariable("APPDIR", "/opt/fixture");
    pages.engine.SetVariable("WITH_HELPER", "1");

    pages.enter("RunningApps");
    // never.exe is running too, but its condition 1==2 keeps it out of the list.
    EXPECT_EQ(pages.engine.terminated, (Lines{"svc.exe", "old.exe"}));
    EXPECT_EQ(pages.engine.stoppedServices, Lines{"svc.exe"});
    EXPECT_EQ(pages.engine.lines("work"), Lines{"work RunActions CloseViewer"});
    EXPECT_EQ(pages.testedApps(), (Lines{"tool.exe|/opt/fixture/bin", "helper.exe|"}));

    pages.engine.runningPrograms = {"svc.exe"};
    pages.engine.SetVariable("WITH_HELPER", "0");
    pages.enter("Start");
    pages.enter("RunningApps");
    // The lists of the fake engine keep growing over both entries. The second adds only svc.exe,
    // because old.exe is no longer running.
    EXPECT_EQ(pages.engine.terminated, (Lines{"svc.exe", "old.exe", "svc.exe"}));
    // One CloseViewer per entry; the empty TerminateSequence starts nothing.
    EXPECT_EQ(pages.engine.lines("work").size(), 2u);
    // With WITH_HELPER at 0 the helper is gone from the tests, so the entries of the first visit
    // were replaced and not added to.
    EXPECT_EQ(pages.testedApps(), Lines{"tool.exe|/opt/fixture/bin"});
}

// Next returns 0 when it moved to another page, even one that then holds the user, and -1 when the
// current page keeps them.
TEST(RunningAppsPage, WaitsWhileAListedProgramRunsInItsFolder) {
    for (const int graphical : {0, 1}) {
        SCOPED_TRACE(graphical ? "window" : "console");
        ConditionPages pages(kRunningAppsDialogs);
        pages.ui.graphical = graphical;
        pages.engine.SetVariable("APPDIR", "/opt/fixture");
        pages.engine.processes = {{"tool.exe", "/opt/fixture/bin"}};

        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
        EXPECT_EQ(pages.engine.GetCurrentDialog(), pages.dialog("RunningApps"));
        EXPECT_EQ(pages.engine.GetState(), kStateConditionNotMet);
        EXPECT_TRUE(pages.log.contains("Running applications found"));
        EXPECT_EQ(pages.ui.callsTo("EnableControls").size(), 1u);
        Lines details = {"AddDetailLine \"tool.exe\" 0", "AddDetailLine null 1"};
        // Only the console gets the explanation, after the program names and the null line that
        // ends them.
        if (!graphical) details.push_back("AddDetailLine \"" + std::string(kConsoleLine) + "\" 1");
        EXPECT_EQ(pages.ui.callsTo("AddDetailLine"), details);
        EXPECT_EQ(pages.engine.EvaluateDialogCondition(&pages.ui), 0);

        // Next enters the page again and keeps it while the program runs.
        pages.ui.journal.clear();
        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), -1);
        EXPECT_EQ(pages.ui.callsTo("EnterDialog"), Lines{"EnterDialog 1"});

        pages.engine.processes.clear();
        EXPECT_EQ(pages.engine.EvaluateDialogCondition(&pages.ui), 1);
        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
        EXPECT_EQ(pages.engine.GetCurrentDialog(), pages.dialog("After"));
    }
}

// One call to Next passes over RunningApps at index 1 and shows After at index 2. With nothing
// found, the condition has no change to report, so the details are not even cleared and no state
// is set.
TEST(RunningAppsPage, IsPassedWithoutTouchingTheDetailsWhenNothingRuns) {
    ConditionPages pages(kRunningAppsDialogs);
    pages.engine.SetVariable("APPDIR", "/opt/fixture");
    // The same program elsewhere does not count.
    pages.engine.processes = {{"tool.exe", "/home/me/tool"}};

    EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
    EXPECT_EQ(pages.engine.GetCurrentDialog(), pages.dialog("After"));
    EXPECT_TRUE(pages.ui.callsTo("ClearDetails").empty());
    EXPECT_TRUE(pages.ui.callsTo("AddDetailLine").empty());
    EXPECT_EQ(pages.ui.callsTo("EnableControls"), Lines{"EnableControls 2 -1 1"});
    EXPECT_TRUE(pages.engine.states.empty());
}

// Checked in a fresh process, before any page could have filled it.
TEST(RunningAppsPage, SharedConditionHolderStartsEmpty) {
    // The threadsafe style runs the test binary anew for the child, which then executes only this
    // test. A plain fork would inherit a holder that earlier tests may have filled. The exit code
    // is 0 only if there is neither a condition nor a holder.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(SharedRunningAppsCondition.get() || SharedRunningAppsCondition.holders() ? 1 : 0),
                ::testing::ExitedWithCode(0), "");
    // The flag is global to the run, so it is put back for the tests that follow.
    GTEST_FLAG_SET(death_test_style, style);
}

// Both pages hold the same object, and entering the second replaces the entries of the first,
// leaving only b.exe. A page of another kind gets no condition.
TEST(RunningAppsPage, EveryRunningAppsPageSharesTheOneCondition) {
    ConditionPages pages(
        "<RunningApps><TestApp>a.exe</TestApp></RunningApps>"
        "<Other/>"
        "<RunningApps><TestApp>b.exe</TestApp></RunningApps>");
    pages.engine.SetDialog(0, &pages.ui);
    pages.engine.SetDialog(2, &pages.ui);
    DlgCondition* shared = SharedRunningAppsCondition.get();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(pages.engine.dialogs()[0].dlgCondition.get(), shared);
    EXPECT_EQ(pages.engine.dialogs()[2].dlgCondition.get(), shared);
    EXPECT_EQ(pages.engine.dialogs()[1].dlgCondition.get(), nullptr);
    EXPECT_EQ(pages.testedApps(), Lines{"b.exe|"});
}

// A busy page is shown as it is entered; a condition that then fails only
// holds the page there, without showing it a second time.
TEST(ConditionPage, BusyPageWhoseConditionFailsIsShownOnce) {
    // Every case is set up to fail: tool.exe runs, the device 1:2 that must be detached is
    // attached, and the device 3:4 that must be attached is not.
    const char* const cases[] = {
        "<Start/><RunningApps Special='Busy'><TestApp>tool.exe</TestApp></RunningApps><End/>",
        "<Start/><DetachUSB Special='Busy'><TestUsb VID='1' PID='2'/></DetachUSB><End/>",
        "<Start/><AttachUSB Special='Busy'><TestUsb VID='3' PID='4'/></AttachUSB><End/>",
    };
    for (const char* dialogs : cases) {
        SCOPED_TRACE(dialogs);
        ConditionPages pages(dialogs);
        pages.engine.runningPrograms = {"tool.exe"};
        pages.engine.attachedDevices.insert({1, 2});

        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
        EXPECT_EQ(pages.engine.GetCurrentDialog(), 1);
        EXPECT_EQ(pages.ui.callsTo("EnableControls"), Lines{"EnableControls 1 -1 1"});
        // The page becomes busy first and then changes to the unmet condition; only the first of
        // the two shows it.
        EXPECT_EQ(pages.engine.states, (std::vector<int>{kStateBusy, kStateConditionNotMet}));
    }
}

// An entry is dropped when an id is missing, zero or not a number, when its Condition is false, or
// when its tag is another one. The tag matches in any case.
TEST(UsbPage, TestUsbChildrenBecomeDevicesOnTheFirstEntry) {
    ConditionPages pages(
        "<DetachUSB>"
        "  <TestUsb VID='0x1234' PID='abcd'/>"
        "  <testusb VID=' 12345' PID='1'/>"
        "  <TestUsb VID='123456789' PID='5z'/>"
        "  <TestUsb VID='1234' PID='0'/>"
        "  <TestUsb PID='1'/>"
        "  <TestUsb VID='xyz' PID='1'/>"
        "  <TestUsb VID='7' PID='8' Condition=\"'[EXTRA]'=='1'\"/>"
        "  <Other VID='1' PID='2'/>"
        "</DetachUSB>");
    pages.engine.SetDialog(0, &pages.ui);
    auto* condition = static_cast<AttachedUsbCondition*>(pages.engine.dialogs()[0].dlgCondition.get());
    ASSERT_NE(condition, nullptr);
    const auto devices = [&] {
        std::vector<std::string> found;
        for (const UsbDeviceEntry& device : condition->GetDevices()) {
            char text[32];
            std::snprintf(text, sizeof text, "%04X:%04X:%d", device.vendorId, device.productId, device.mustBeAttached);
            found.push_back(text);
        }
        return found;
    };
    // Ids are hexadecimal, 32-bit numbers cut to 16 bits.
    EXPECT_EQ(devices(), (Lines{"1234:ABCD:0", "2345:0001:0", "FFFF:0005:0"}));

    // The condition is built once per dialog record.
    pages.engine.SetVariable("EXTRA", "1");
    pages.engine.SetDialog(0, &pages.ui);
    EXPECT_EQ(pages.engine.dialogs()[0].dlgCondition.get(), condition);
    EXPECT_EQ(devices().size(), 3u);
}

// A page whose condition holds at once is skipped, so Next lands on index 2; otherwise it stops at
// index 1.
TEST(UsbPage, AttachAndDetachFollowTheDeviceList) {
    struct Case {
        const char* page;
        bool attached;
        bool holds;
    };
    const Case cases[] = {
        {"AttachUSB", true, true},
        {"AttachUSB", false, false},
        {"DetachUSB", true, false},
        {"DetachUSB", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + (c.attached ? " attached" : " detached"));
        const std::string dialogs =
            std::string("<Start/><") + c.page + "><TestUsb VID='1' PID='2'/></" + c.page + "><End/>";
        ConditionPages pages(dialogs.c_str());
        if (c.attached) pages.engine.attachedDevices.insert({1, 2});

        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
        EXPECT_EQ(pages.engine.GetCurrentDialog(), c.holds ? 2 : 1);
        EXPECT_EQ(pages.log.contains("Found an attached USB device to the computer"), !c.holds);
        EXPECT_EQ(pages.engine.GetState(), c.holds ? kStateReady : kStateConditionNotMet);
        // A page passed on is never shown; the one after it is.
        const Lines shown = c.holds ? Lines{"EnableControls 2 -1 1"} : Lines{"EnableControls 1 -1 1"};
        EXPECT_EQ(pages.ui.callsTo("EnableControls"), shown);
        if (c.holds) continue;

        // The page stays until the device list changes.
        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), -1);
        EXPECT_EQ(pages.engine.GetCurrentDialog(), 1);
        // Attaching or removing the device turns the condition around, and the next call to Next
        // goes on to the last page.
        if (c.attached) {
            pages.engine.attachedDevices.clear();
        } else {
            pages.engine.attachedDevices.insert({1, 2});
        }
        EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
        EXPECT_EQ(pages.engine.GetCurrentDialog(), 2);
    }
}

// The entry with VID 0 is dropped, which leaves a condition without devices. That counts as met,
// so AttachUSB is passed over although nothing is attached.
TEST(UsbPage, PageWithoutUsableDevicesAlwaysHolds) {
    ConditionPages pages("<Start/><AttachUSB><TestUsb VID='0' PID='2'/></AttachUSB><End/>");
    EXPECT_EQ(pages.engine.Next(&pages.ui, 1), 0);
    EXPECT_EQ(pages.engine.GetCurrentDialog(), 2);
}

}  // namespace
}  // namespace dialog_condition_test
