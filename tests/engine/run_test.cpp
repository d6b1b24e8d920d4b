/*
 * Drives the engine through complete runs, from fetching the description to the front end's
 * result, and compares the run log line by line. RunEngine supplies a payload held in memory and a
 * log of its own, while the log handed to Run is a second, separate one. HandOverUI stands in for
 * the dialog walk and lets a test inspect the engine at the moment it is handed over. The expected
 * logs are derived from one list of install lines, to which the cases add or from which they cut.
 * Uninstall runs and earlier installations are fed from action logs written to a temporary folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fake_installer.h"
#include "tests/support/fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_payload.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace run_test {
namespace {

using Lines = std::vector<std::string>;

const std::filesystem::path kFixtures = testsupport::fixturesFolder() / "engine";

// The two names are the keys under which the tests register installed applications, so a change
// here has to be made there as well.
const char kProduct[] =
    "<ProductDesc><Fullname>Kavo Product</Fullname><LegacyApplication>Kavo Legacy</LegacyApplication></ProductDesc>";
// Maps each role to the name of the variable that carries it. A found product, for example, is
// reported by setting PREV to 1, and a found legacy application by setting LEGACY.
const char kControls[] =
    "<InstallerControlVariables><PreviousInstallation>PREV</PreviousInstallation>"
    "<LegacyInstallation>LEGACY</LegacyInstallation><ShouldUninstall>SHOULD</ShouldUninstall>"
    "<CustomizeSettings>CUSTOM</CustomizeSettings><ProgressDetails>DETAILS</ProgressDetails>"
    "<InstallError>IERR</InstallError><UninstallError>UERR</UninstallError><DlgCondition>DLG</DlgCondition>"
    "</InstallerControlVariables>";
// PREV's default would clear what the check found, were it not set again.
const char kDefaults[] =
    "<DefValues><Value Name='INSTALLDIR' DataType='value' UseOld='1'>/opt/default</Value>"
    "<Value Name='FRESH' DataType='value'>fresh</Value>"
    "<Value Name='PREV' DataType='value'>0</Value></DefValues>";
// The install list has two dialogs and the uninstall list three, so the dialog count tells which
// of them the engine loaded.
const char kDialogs[] =
    "<Dialogs><Welcome><Button x='1' y='1' Name='Next'>Next</Button></Welcome><Finish Special='Finish'/></Dialogs>"
    "<UninstallDialogs><PreUninstall/><CopyProgress/><Finish Special='Finish'/></UninstallDialogs>";

std::string describe(const std::string& sections) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>" + sections + "</OrvikGroupInstallation>";
}

// The parts are plain character arrays initialised from literals, so they are ready before this
// string is built at program start.
const std::string kDescription = describe(std::string(kProduct) + kControls + kDefaults + kDialogs);

// Splits at each CR LF. A final piece without a line end still counts as a line, but a text that
// ends in CR LF yields no empty line after it: "a\r\nb\r\n" gives two lines.
Lines linesOf(const std::string& text) {
    Lines lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find("\r\n", start);
        // Without a further line end, end is npos and the length becomes huge; substr limits it to
        // what is left of the text.
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 2;
    }
    return lines;
}

class RunEngine : public FakeInstaller {
public:
    // The constructor body runs after payload and engineLog have been built, so the base class
    // receives the addresses of finished objects.
    RunEngine() {
        SetLog(&engineLog);
        SetPayloadSource(&payload);
    }

    // A negative result from GetVariable marks a variable that does not exist, which keeps it
    // apart from one that exists with an empty value.
    std::string Value(const char* name) {
        char buffer[kPathSize];
        return GetVariable(name, buffer, sizeof buffer) >= 0 ? buffer : "<undefined>";
    }
    // Puts the engine into the state of a failed step without running one. GetResult then reports
    // it.
    void FailStep() { status_.error = 1; }
    int CurrentDialog() const { return currentDialog_; }

    MemoryPayload payload;
    LogCapture engineLog;
};

// A front end whose Run does not walk the dialogs: it notes what the engine
// looks like when it is handed over and returns result.
class HandOverUI : public ScriptedUI {
public:
    explicit HandOverUI(int uninstall = 0) : ScriptedUI(uninstall) {}

    // Replaces the scripted walk, so no dialog is entered. The "End" that follows "Run" in the
    // journals comes from the engine's own call after this returns.
    int Run() override {
        journal.push_back("Run");
        // Calling an empty std::function throws, and several tests set no callback.
        if (atStart) atStart();
        return result;
    }

    int result = 0;
    std::function<void()> atStart;
};

// Runs the engine over the description with its own log; the lines Run wrote.
Lines runLines(RunEngine& engine, InstallerUI* ui, int expectedResult) {
    // A fresh log for each call keeps these lines apart from those of engineLog and of earlier
    // reads.
    LogCapture runLog;
    // This has to be EXPECT: the ASSERT macros return without a value and would not compile in a
    // function that returns lines.
    EXPECT_EQ(engine.Run(ui, &runLog), expectedResult);
    return linesOf(runLog.text());
}

// The ten lines of a successful install without graphics. Tests cut pieces from this list by
// position: the first five end with the dialogs, and the last two belong to the front end. A line
// added or moved here shifts those pieces too.
const Lines kInstallLines = {
    "Decompressing installation file",
    "Parsing installation file",
    "Getting product description",
    "Getting file sets",
    "Getting UI dialogs",
    "Getting control variables names",
    "Checking for previous installations",
    "Initializing default values",
    "Starting installation UI",
    "Ending installation UI",
};

// Works on its own copy and inserts behind the first match. If the line to follow is not found,
// the addition goes to the end, so a mistyped line shows up as a failed comparison.
Lines withLines(Lines lines, const std::string& after, const Lines& added) {
    auto place = std::find(lines.begin(), lines.end(), after);
    lines.insert(place == lines.end() ? place : place + 1, added.begin(), added.end());
    return lines;
}

// What a run logs for a graphical front end or another.
Lines installLines(int graphical) {
    // A graphical front end adds two lines for the colour theme: its description is read after the
    // file sets, but it is initialised only after the control variables.
    if (!graphical) return kInstallLines;
    const Lines withTheme = withLines(kInstallLines, "Getting file sets", {"Getting GUI colour theme info"});
    return withLines(withTheme, "Getting control variables names", {"Initializing GUI colour theme"});
}

TEST(EngineRun, TheFixtureRunsFromThePayloadToTheFrontEndsEnd) {
    const std::string fixture = readFile((kFixtures / "minimal.xml").string());
    ASSERT_FALSE(fixture.empty());
    // Both kinds of front end have to get through the same fixture, with only the theme lines
    // differing in the log.
    for (const int graphical : {0, 1}) {
        RunEngine engine;
        engine.payload.files["install.xml"] = fixture;
        ScriptedUI ui;
        ui.graphical = graphical;
        // The front end drives the engine through this pointer, so it has to be set before the
        // run.
        ui.SetEngine(&engine);
        const Lines expected = installLines(graphical);
        // The installation steps fail without their operations, yet the
        // walk reaches Finish and the front end reports success.
        EXPECT_EQ(runLines(engine, &ui, 0), expected) << graphical;
        EXPECT_EQ(engine.IsFinished(), 1);
        ASSERT_FALSE(ui.journal.empty());
        EXPECT_EQ(ui.journal.front(), "Run");
        EXPECT_EQ(ui.journal.back(), "End");
        // The first dialog entered has to be number 0, whatever the engine did before.
        EXPECT_EQ(ui.callsTo("EnterDialog").front(), "EnterDialog 0");
        EXPECT_EQ(engine.Value("BASE"), "/tmp/fixture");
    }
}

// The description may be read before the run, while other work goes on;
// the run then goes on from it, and a description that could not be read
// ends the run before any dialog without being read again.
TEST(EngineRun, ADescriptionReadBeforeTheRunIsNotReadAgain) {
    const std::string fixture = readFile((kFixtures / "minimal.xml").string());
    ASSERT_FALSE(fixture.empty());
    for (const int graphical : {0, 1}) {
        RunEngine engine;
        engine.payload.files["install.xml"] = fixture;
        LogCapture aheadLog;
        // The graphical flag decides whether the theme is read, so it has to match the front end
        // used for the later run.
        EXPECT_EQ(engine.ReadDescription(graphical != 0, &aheadLog), 0);
        ScriptedUI ui;
        ui.graphical = graphical;
        ui.SetEngine(&engine);
        const Lines expected = installLines(graphical);
        // The place where the log divides. Lines before it belong to the early read and the rest
        // to the run, so 6 and 4 of the ten lines without graphics, and 8 and 4 of the twelve with
        // them.
        const auto run = std::find(expected.begin(), expected.end(), "Checking for previous installations");
        EXPECT_EQ(linesOf(aheadLog.text()), Lines(expected.begin(), run)) << graphical;
        EXPECT_EQ(runLines(engine, &ui, 0), Lines(run, expected.end())) << graphical;
        EXPECT_EQ(engine.IsFinished(), 1);
        EXPECT_EQ(engine.Value("BASE"), "/tmp/fixture");
    }

    // The payload of this engine is empty, so the early read fails. The run then returns -1
    // without logging a line, which shows that it did not try again.
    RunEngine engine;
    LogCapture aheadLog;
    EXPECT_EQ(engine.ReadDescription(false, &aheadLog), -1);
    HandOverUI ui;
    EXPECT_EQ(runLines(engine, &ui, -1), Lines{});
    EXPECT_TRUE(ui.callsTo("Run").empty());
    // The reason stays in the error list, where it can be fetched after the run has ended.
    EXPECT_EQ(engine.GetErrorList()->At(0), std::string("The payload holds no install.xml."));
}

TEST(EngineRun, EachStageThatFailsEndsTheRunBeforeAnyDialog) {
    const std::string missingConfig = "/nonexistent/kavo-config.xml";
    struct Case {
        const char* label;
        const char* description;  // null: the payload has none
        std::string configFile;
        Lines lines;
    };
    // The front end is not started in these cases, so its two lines are left out.
    const Lines untilDefaults(kInstallLines.begin(), kInstallLines.end() - 2);
    // Each case gets a stage further than the one before, except the last, which fails at the same
    // stage as its predecessor but for another reason. A missing ProductDesc or Dialogs element
    // adds no error line; the log just stops after the stage's own line.
    const Case cases[] = {
        {"no description in the payload",
         nullptr,
         "",
         {"Decompressing installation file", "ERROR: Decompressing installation file",
          "ERROR: Cannot continue due to error(s). Exiting!"}},
        {"no ProductDesc",
         "<Other/>",
         "",
         {"Decompressing installation file", "Parsing installation file", "Getting product description"}},
        {"no Dialogs", "<ProductDesc/><DefValues/>", "", Lines(kInstallLines.begin(), kInstallLines.begin() + 5)},
        {"no DefValues", "<ProductDesc/><Dialogs/>", "",
         [&] {
             // These descriptions have no control variables either, so the warning about them
             // comes before the error that ends the run.
             Lines lines =
                 withLines(untilDefaults, "Getting control variables names",
                           {"WARNING: There are no control variable names provided in the installation xml!"});
             lines.push_back("ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
             return lines;
         }()},
        {"configuration file missing", "<ProductDesc/><Dialogs/><DefValues/>", missingConfig,
         [&] {
             Lines lines =
                 withLines(untilDefaults, "Getting control variables names",
                           {"WARNING: There are no control variable names provided in the installation xml!"});
             lines.push_back("ERROR: Parsing XML Default values (This may indicate wrong configuration file format)");
             return lines;
         }()},
    };
    for (const Case& c : cases) {
        RunEngine engine;
        // A null description leaves the payload without install.xml, which is not the same as an
        // empty description.
        if (c.description) engine.payload.files["install.xml"] = describe(c.description);
        engine.configFile = c.configFile;
        HandOverUI ui;
        EXPECT_EQ(runLines(engine, &ui, -1), c.lines) << c.label;
        EXPECT_TRUE(ui.callsTo("Run").empty()) << c.label;
        EXPECT_TRUE(ui.callsTo("End").empty()) << c.label;
        // Of these failures, only the one with a configuration file named is also shown to the
        // user, in a single message box.
        EXPECT_EQ(ui.callsTo("ShowMessageBox").size(), c.configFile.empty() ? 0u : 1u) << c.label;
    }

    RunEngine engine;
    LogCapture runLog;
    // Without a front end the run stops before its first stage, so this message is the whole log.
    EXPECT_EQ(engine.Run(nullptr, &runLog), -1);
    EXPECT_EQ(runLog.text(), "No installer UI handler specified\r\n");
}

TEST(EngineRun, TheFrontEndsResultIsTheRunsResult) {
    struct Case {
        int uiResult;
        bool stepFailed;
        Lines tail;
    };
    // The two results are independent. A failed step with a front end result of 0 changes neither
    // the return value nor the log and is seen only through GetResult; a result of 3 is returned
    // and adds an error line although no step failed.
    const Case cases[] = {
        {0, true, {"Ending installation UI"}},
        {3, false, {"Ending installation UI", "ERROR: There were errors during the installation"}},
    };
    for (const Case& c : cases) {
        RunEngine engine;
        engine.payload.files["install.xml"] = kDescription;
        HandOverUI ui;
        ui.result = c.uiResult;
        ui.atStart = [&] {
            // The first dialog is already current when the front end takes over.
            EXPECT_EQ(engine.CurrentDialog(), 0);
            if (c.stepFailed) engine.FailStep();
        };
        const Lines lines = runLines(engine, &ui, c.uiResult);
        // Compares only as many lines as the case names, counted from the end. The cast makes the
        // unsigned size a signed offset for the iterator.
        EXPECT_EQ(Lines(lines.end() - static_cast<long>(c.tail.size()), lines.end()), c.tail);
        EXPECT_EQ(ui.journal, Lines({"Run", "End"}));
        EXPECT_EQ(engine.GetResult(), c.stepFailed ? 1 : 0);
    }
}

TEST(EngineRun, ADescriptionWithoutControlVariablesRunsOn) {
    RunEngine engine;
    engine.payload.files["install.xml"] = describe(std::string(kProduct) + kDefaults + kDialogs);
    // An installed legacy application would set SHOULD if the description named that role. Without
    // the control variables there is no name to set, so the variable stays undefined.
    engine.installedApps["Kavo Legacy"] = "";
    HandOverUI ui;
    const Lines lines = runLines(engine, &ui, 0);
    EXPECT_EQ(lines, withLines(kInstallLines, "Getting control variables names",
                               {"WARNING: There are no control variable names provided in the installation xml!"}));
    EXPECT_EQ(engine.Value("SHOULD"), "<undefined>");
}

class UninstallRun : public TempPlatformRoot {
protected:
    // An action log whose first line names the description file.
    FILE* actionLog(const std::string& descriptionPath, const std::string& variables) {
        const std::string path = work() + "/install.log";
        // The order is fixed: the description's path, then the backup file, then the variables.
        // The two blanks after the path are not part of it and have to be dropped before the file
        // can be opened.
        writeFile(path, descriptionPath + "  \r\n" + work() + "/backup.bin\r\n" + variables);
        // Opened as binary so that the CR LF line ends reach the engine unchanged.
        return std::fopen(path.c_str(), "rb");
    }
    std::string descriptionFile() {
        const std::string path = work() + "/install.xml";
        writeFile(path, kDescription);
        return path;
    }

    // NUMVARS announces how many VAR lines follow, here two. Fields are separated by tabs.
    const std::string kVariables = "NUMVARS\t2\r\nVAR\tINSTALLDIR\t/opt/chosen\r\nVAR\tFRESH\tlogged\r\n";
};

TEST_F(UninstallRun, TheDescriptionAndTheVariablesComeFromTheActionLog) {
    RunEngine engine;
    engine.AttachUninstallLog(actionLog(descriptionFile(), kVariables));
    // In an install run a missing configuration file ends the run with -1. Here the run succeeds,
    // so an uninstall does not depend on it.
    engine.configFile = work() + "/missing-config.xml";
    engine.installedApps["Kavo Product"] = "";
    HandOverUI ui(1);
    ui.atStart = [&] {
        // The logged values win over the defaults in the description, which would have been
        // /opt/default and "fresh".
        EXPECT_EQ(engine.Value("INSTALLDIR"), "/opt/chosen");
        EXPECT_EQ(engine.Value("FRESH"), "logged");
        EXPECT_EQ(engine.Value("SHOULD"), "<undefined>");
    };
    Lines expected = kInstallLines;
    // The first line is replaced before the two new ones are put in front of it; in the other
    // order, index 0 would be the wrong line.
    expected[0] = "Reading installation file";
    expected.insert(expected.begin(),
                    {"Reading installation file name from action log", "Reading previous installation variables"});
    EXPECT_EQ(runLines(engine, &ui, 0), expected);
    EXPECT_EQ(engine.IsUninstallMode(), 1);
    // Has to be ASSERT, because the next check dereferences the first dialog.
    ASSERT_EQ(engine.GetDialogCount(), 3);
    EXPECT_STREQ(engine.GetDialog(0, -1)->name, "PreUninstall");
    EXPECT_EQ(ui.journal, Lines({"Run", "End"}));
}

TEST_F(UninstallRun, AnActionLogThatCannotBeUsedStopsOrWarns) {
    const std::string description = descriptionFile();
    const std::string missing = work() + "/missing.xml";
    const Lines readingLines = {"Reading installation file name from action log",
                                "Reading previous installation variables"};
    struct Case {
        const char* label;
        std::string firstLine;
        std::string variables;
        int result;
        Lines lines;
        const char* engineLog;
    };
    Lines withoutVariables = readingLines;
    withoutVariables.push_back("ERROR: Failed to read variables from log");
    withoutVariables.push_back("Reading installation file");
    Lines missingFile = readingLines;
    missingFile.insert(missingFile.end(), {"Reading installation file", "ERROR: Failed reading installation file",
                                           "ERROR: Cannot continue due to error(s). Exiting!"});
    // Continues from the second install line, since "Reading installation file" has already taken
    // the place of the first.
    Lines runsOn = withoutVariables;
    runsOn.insert(runsOn.end(), kInstallLines.begin() + 1, kInstallLines.end());
    // Missing variables are only reported and the run goes on, but a description that cannot be
    // read ends it with -1.
    const Case cases[] = {
        {"no variables", description, "", 0, runsOn, "ERROR: No variable number found in the provided log file!\r\n"},
        {"description missing", missing, kVariables, -1, missingFile, ""},
    };
    for (const Case& c : cases) {
        RunEngine engine;
        engine.AttachUninstallLog(actionLog(c.firstLine, c.variables));
        HandOverUI ui(1);
        EXPECT_EQ(runLines(engine, &ui, c.result), c.lines) << c.label;
        // The cause of missing variables goes to the engine's own log, while the run log has just
        // the failed stage.
        EXPECT_EQ(engine.engineLog.text(), c.engineLog) << c.label;
    }

    RunEngine engine;
    const std::string empty = work() + "/empty.log";
    // An empty action log has no first line and so names no description. The run ends before it
    // looks for variables.
    writeFile(empty, "");
    engine.AttachUninstallLog(std::fopen(empty.c_str(), "rb"));
    HandOverUI ui(1);
    EXPECT_EQ(runLines(engine, &ui, -1),
              Lines({"Reading installation file name from action log",
                     "ERROR: Could not obtain installation file from action log. Exiting!"}));
}

class EarlierInstallationRun : public TempPlatformRoot {};

TEST_F(EarlierInstallationRun, TheEarlierLogIsReadBeforeTheDefaultsAndTheRolesAreSet) {
    const std::string earlierLog = work() + "/earlier.log";
    // Both values differ from the defaults. INSTALLDIR is marked UseOld and keeps /opt/earlier,
    // while FRESH is not and goes back to "fresh".
    writeFile(earlierLog, "x.xml\r\nb.bin\r\nNUMVARS\t2\r\nVAR\tINSTALLDIR\t/opt/earlier\r\nVAR\tFRESH\told\r\n");
    const std::string missingLog = work() + "/missing.log";
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> installed;
        const char* installDir;
        const char* previous;
        const char* legacy;
        const char* should;
        Lines extraLines;
    };
    // A product whose log cannot be opened still counts as a previous installation; only its old
    // values are lost, so INSTALLDIR falls back to the default. A legacy application alone leaves
    // PREV at its default of 0 but still sets SHOULD.
    const Case cases[] = {
        {"product and legacy installed",
         {{"Kavo Product", earlierLog}, {"Kavo Legacy", ""}},
         "/opt/earlier",
         "1",
         "1",
         "1",
         {"Initializing previous install's variable values from log"}},
        {"product's log missing",
         {{"Kavo Product", missingLog}},
         "/opt/default",
         "1",
         "<undefined>",
         "1",
         {"Initializing previous install's variable values from log",
          "ERROR: Opening action file (" + missingLog + ")"}},
        {"legacy only", {{"Kavo Legacy", ""}}, "/opt/default", "0", "1", "1", {}},
    };
    for (const Case& c : cases) {
        RunEngine engine;
        engine.payload.files["install.xml"] = kDescription;
        for (const auto& [name, log] : c.installed) engine.installedApps[name] = log;
        HandOverUI ui;
        // The values are checked at the handover, after the defaults were applied, so a role that
        // the defaults had overwritten would be noticed.
        ui.atStart = [&] {
            EXPECT_EQ(engine.Value("INSTALLDIR"), c.installDir) << c.label;
            EXPECT_EQ(engine.Value("FRESH"), "fresh") << c.label;
            EXPECT_EQ(engine.Value("PREV"), c.previous) << c.label;
            EXPECT_EQ(engine.Value("LEGACY"), c.legacy) << c.label;
            EXPECT_EQ(engine.Value("SHOULD"), c.should) << c.label;
        };
        EXPECT_EQ(runLines(engine, &ui, 0),
                  withLines(kInstallLines, "Checking for previous installations", c.extraLines))
            << c.label;
        EXPECT_EQ(engine.HasPreviousInstallation(), std::string(c.previous) == "1") << c.label;
    }
}

}  // namespace
}  // namespace run_test
