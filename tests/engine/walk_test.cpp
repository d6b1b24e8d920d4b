#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/memory_payload.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/work_recording_installer.h"

namespace walk_test {
namespace {

namespace fs = std::filesystem;

using Lines = std::vector<std::string>;

const fs::path kWalkDescriptions = testsupport::fixturesFolder() / "engine";

Lines Joined(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Runs a description from the fixtures headless, the front end answering
// by script and then pressing Next until the engine is done.
class HeadlessWalk : public TempPlatformRoot {
protected:
    int run(const char* fixture, const Lines& script) {
        payload.files["install.xml"] = readFile((kWalkDescriptions / fixture).string());
        engine.SetPayloadSource(&payload);
        ui.script.assign(script.begin(), script.end());
        return engine.Run(&ui, &recorded.log);
    }
    // The commands, the pages entered and shown, the task items and the
    // work, in the order they happened.
    Lines transcript() const {
        Lines lines;
        for (const std::string& line : ui.journal) {
            for (const char* kind : {"> ", "EnterDialog", "ShowDialog", "SetTaskItem", "work "}) {
                if (line.rfind(kind, 0) == 0) lines.push_back(line);
            }
        }
        return lines;
    }

    MemoryPayload payload;
    RecordedEngine recorded;
    WorkRecordingInstaller& engine = recorded.engine;
    ScriptedUI& ui = recorded.ui;
};

TEST_F(HeadlessWalk, MinimalDescriptionFromWelcomeToFinish) {
    ASSERT_EQ(run("minimal.xml", {}), 0);
    // Custom's condition is false; RunningApps holds; CopyProgress moves on
    // by itself and PostInstall always does.
    const Lines expected = {"EnterDialog 0",    "> next",        "EnterDialog 1", "> next",
                            "EnterDialog 3",    "EnterDialog 4", "work Install",  "EnterDialog 5",
                            "work PostInstall", "EnterDialog 6", "> next"};
    EXPECT_EQ(transcript(), expected);
    EXPECT_TRUE(engine.IsFinished());
    EXPECT_EQ(engine.GetResult(), 0);
    EXPECT_FALSE(ui.stepLimitReached);
    // The Options page's End trigger ran as it was left.
    EXPECT_EQ(engine.value("EXTRA_DIR"), "/tmp/fixture/app/extra");
    EXPECT_EQ(engine.states, (std::vector<int>{kStateBusy, kStateInstalling, kStateReady}));
}

TEST_F(HeadlessWalk, TasksTriggersAndBack) {
    ASSERT_EQ(run("walk_tasks.xml", {"next", "next", "back", "back", "next", "next", "next", "next"}), 0);
    // "Configure" is the third task: "Download" has no sub-dialog.
    const Lines intoTheTasks = {"EnterDialog 1", "SetTaskItem \"Prepare\" \"Preparing\" 1", "ShowDialog 1 0"};
    const Lines toConfigure = {"SetTaskItem \"Prepare\" \"Prepared\" 2", "SetTaskItem \"Configure\" \"Configuring\" 1",
                               "ShowDialog 1 1"};
    const Lines backToPrepare = {"SetTaskItem \"Configure\" \"Configure\" 0", "SetTaskItem \"Prepare\" \"Preparing\" 1",
                                 "ShowDialog 1 0"};
    const Lines expected = Joined({
        // The first dialog moves on by itself, but not when the front end
        // enters it.
        {"EnterDialog 0", "> next"},
        intoTheTasks,
        {"> next"},
        toConfigure,
        {"> back"},
        backToPrepare,
        // Back from the first sub-dialog marks nothing.
        {"> back", "EnterDialog 0", "> next"},
        intoTheTasks,
        {"> next"},
        toConfigure,
        // "Skipped" is passed over.
        {"> next", "EnterDialog 3", "work Install", "> next", "EnterDialog 4", "> next"},
    });
    EXPECT_EQ(transcript(), expected);
    EXPECT_TRUE(engine.IsFinished());
    EXPECT_EQ(engine.GetResult(), 0);
    // Welcome's trigger runs on entry and exit ("W"), and the first entry
    // leaves the page it enters; Configure's only as it is left ("C").
    EXPECT_EQ(engine.value("VISITS"), "-WWWCWWC");
    EXPECT_EQ(engine.states, (std::vector<int>{kStateBusy, kStateInstalling, kStateReady}));
    EXPECT_EQ(engine.FindLastDialog(), 4);
}

// The values an installation used come back from its action log; the
// description's defaults fill in only what the log does not hold.
TEST_F(HeadlessWalk, AnUninstallKeepsTheValuesOfItsActionLog) {
    const std::string description = work() + "/install.xml";
    writeFile(description, readFile((kWalkDescriptions / "uninstall_walk.xml").string()));
    const std::string log = work() + "/install.log";
    writeFile(log, description + "\r\n" + work() + "/backup.bin\r\n" +
                       "NUMVARS\t2\r\nVAR\tINSTALLDIR\tC:\\Tern\r\nVAR\tEDITION\tPro\r\n");
    engine.AttachUninstallLog(std::fopen(log.c_str(), "rb"));
    ScriptedUI uninstallUI(1);
    uninstallUI.SetEngine(&engine);
    engine.journal = &uninstallUI.journal;

    ASSERT_EQ(engine.Run(&uninstallUI, &recorded.log), 0);
    EXPECT_EQ(engine.lines("work Uninstall"), Lines{"work Uninstall"});
    EXPECT_TRUE(engine.IsFinished());
    EXPECT_EQ(engine.value("INSTALLDIR"), "C:\\Tern");
    EXPECT_EQ(engine.value("EDITION"), "Pro");
    EXPECT_EQ(engine.value("LOGDIR"), "C:\\Tern\\logs");
    EXPECT_EQ(engine.value("CHANNEL"), "stable");
}

}  // namespace
}  // namespace walk_test
