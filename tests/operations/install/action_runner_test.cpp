/*
 * Runs single actions or small groups of them through a real engine and checks the group's result,
 * the engine's log and error list, the calls made to the front end, and the files or registry
 * values left behind. A test puts its action XML into a complete description, loads that into a
 * Wini that records program runs, and runs the group by its tag. An engine loads one description,
 * so tables build a new engine for each case while the files and the registry of the temporary
 * root carry over from case to case. The fixtures build on one another: the root comes first, then
 * C:\Kavo, then a payload or an action log. Failures of the system are brought about by scoped
 * faults, whose lifetime must span the run they are meant to hit.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "operations/payload/cabinet.h"
#include "operations/payload/cabinet_writer.h"
#include "operations/windows/registry_changes.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/system_call.h"
#include "tests/support/pipe_wait.h"
#include "tests/support/run_program.h"
#include "tests/support/scripted_ui.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "tests/support/test_wini.h"

namespace action_runner_test {
namespace {

namespace fs = std::filesystem;

// The group is pasted in as it stands, so callers pass well-formed XML and quote attributes with
// single quotes. The default values give the tests known expansions: "[PRODUCT]" becomes "Kavo",
// and "[W]" grows from three bytes to five. The InstallLogFile element puts the action log at
// C:\Kavo\install.log, where actionLogText looks for it.
std::string describeActionGroup(const std::string& group) {
    return "<?xml version='1.0'?><OrvikGroupInstallation>"
           "<ProductDesc><Fullname>Kavo Product</Fullname></ProductDesc>"
           "<Installation><Uninstall><InstallLogFile>[INSTALLDIR]\\install.log</InstallLogFile></Uninstall>"
           "</Installation>"
           "<DefValues><Value Name='INSTALLDIR' DataType='value'>C:\\Kavo</Value>"
           "<Value Name='PRODUCT' DataType='value'>Kavo</Value>"
           "<Value Name='W' DataType='value'>wwwww</Value></DefValues>"
           "<Dialogs><Welcome/><Finish Special='Finish'/></Dialogs>" +
           group + "</OrvikGroupInstallation>";
}

// A Wini whose program runs are recorded instead of made, one line each:
// path|arguments|flags|working folder|front end|poll interval.
class ProgramRecordingWini : public TestWini {
public:
    // Starts nothing: the call is noted and programResult handed back, so a test can make the same
    // action succeed or fail without a program on disk.
    int RunProgram(const char* path, const char* arguments, int flags, const char* workingDir, InstallerUI* ui,
                   int pollMilliseconds) override {
        // An int of 32 bits prints as at most "0x" and eight digits, eleven bytes with the
        // terminator.
        char flagText[16];
        std::snprintf(flagText, sizeof flagText, "0x%x", flags);
        // A null pointer is written as "null" so that it differs from an empty text.
        // "C:\App\run.exe||0x2|null|ui|0" therefore means empty arguments but no working folder at
        // all.
        programRuns.push_back(std::string(path) + "|" + (arguments ? arguments : "null") + "|" + flagText + "|" +
                              (workingDir ? workingDir : "null") + "|" + (ui ? "ui" : "no ui") + "|" +
                              std::to_string(pollMilliseconds));
        return programResult;
    }

    // In the order of the calls; an action that was skipped or refused leaves no line here.
    std::vector<std::string> programRuns;
    // To be set before the group runs. The tests use 1 for a program that was started and 0 for
    // one that was not, which makes the engine log its failure line.
    int programResult = 1;
};

// Gives a test C:\Kavo, the folder INSTALLDIR names, plus one engine and one front end for a
// single run. Tests that go through a table leave these two alone and make their own.
class ActionRunner : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        // The base must be set up first, as the folder is to land below the test's own root. A
        // failed ASSERT in SetUp makes GoogleTest skip the test body, so no test runs without the
        // folder.
        ASSERT_EQ(plat::current().files().createDirectory("C:\\Kavo"), 0);
    }

    // Each engine loads its description once.
    static int runGroup(ProgramRecordingWini& engine, const std::string& actions, InstallerUI* front) {
        // -2 stands for a description that did not load. No test expects it as a result, so a
        // mistake in a test's XML cannot pass for a group that failed with 1 or was refused with
        // -1.
        if (engine.Load(describeActionGroup("<AdditionalInstall>" + actions + "</AdditionalInstall>")) != 0) return -2;
        return engine.RunActions(front, "AdditionalInstall");
    }
    // Uses up the fixture's engine, as it loads the description. A test that needs a second run
    // takes another engine and calls runGroup.
    int run(const std::string& actions) { return runGroup(wini, actions, &ui); }
    // Takes a path below C: with forward slashes and gives the Linux path behind it: "Kavo/x"
    // becomes <root>/drives/c/Kavo/x.
    std::string drive(const std::string& path) { return root() + "/drives/c/" + path; }
    // A missing log and an empty one both give "". A test that has to tell them apart asks
    // fs::exists itself.
    std::string actionLogText() {
        const std::string path = drive("Kavo/install.log");
        return fs::exists(path) ? readFile(path) : "";
    }
    // The key's values as "standin reg query" shows them, a line each.
    std::string queryKey(const std::string& key) {
        // The values are read by a separate program, so the checks rest on what reached the store
        // and not on anything the engine holds in memory.
        const ProgramRun shown = runProgram({STANDIN_PATH, "reg", "query", key}, work());
        std::string values;
        size_t start = 0;
        // Takes the lines that end in a line feed; a rest without one is left out.
        for (size_t end; (end = shown.out.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = shown.out.substr(start, end - start);
            // Value lines are known by their indent of four spaces, which is cut off. Lines
            // without it, such as a key's own name, are passed over.
            if (line.rfind("    ", 0) == 0) values += line.substr(4) + "\n";
        }
        // "(missing)" is for a key the program could not show, while a key that exists without
        // values gives "". Tests of rolled back keys depend on that difference.
        return shown.exitCode == 0 ? values : "(missing)";
    }

    // A path of exactly length bytes below C:\Kavo ending in tail, in levels
    // a Linux name can hold; its folders are made.
    std::string deepPath(size_t length, const std::string& tail) {
        // These eight bytes count towards length. The length must exceed them and the tail
        // together, since the subtractions below are unsigned and would wrap round to a huge
        // number.
        std::string path = "C:\\Kavo\\";
        // Below the 255 bytes that common Linux file systems allow for one name, with room for a
        // short tail on the last level.
        constexpr size_t kLevel = 200;
        while (length - path.size() - tail.size() > kLevel + 1) path += std::string(kLevel, 'd') + "\\";
        // The loop leaves between 1 and 201 bytes to fill, so the last name is never empty. For
        // 1559 bytes and ".txt", 1547 remain after the start and the tail; seven levels of 201
        // bytes with their backslashes take 1407, and 140 times "n" fills the rest.
        path += std::string(length - path.size() - tail.size(), 'n') + tail;
        // Makes the parent folders but not the last name: whether a file, a folder or nothing
        // stands there is up to the test.
        fs::create_directories(fs::path(onDriveC(path)).parent_path());
        return path;
    }

    ProgramRecordingWini wini;
    ScriptedUI ui;
};

// The text an action over its limit must log. The length is that of the expanded text, not of the
// one written in the description. For a target of 1560 bytes it ends in "is 1560 bytes, more than
// 1559". Callers compare it as a part or as the start of a message.
std::string refusal(const std::string& kind, const std::string& field, size_t length, size_t longest) {
    return "ERROR: " + kind + " was not carried out: the expansion of its " + field + " is " + std::to_string(length) +
           " bytes, more than " + std::to_string(longest);
}

// A tag without actions still counts as a group that ran and gives 0; a null tag gives -1, which
// sets a wrong call apart from a group whose action failed.
TEST_F(ActionRunner, AnActionlessTagIsLoggedAndANullTagRefused) {
    EXPECT_EQ(run(""), 0);
    EXPECT_TRUE(wini.engineLog.contains("Running Files for installation tag: <AdditionalInstall>"));
    EXPECT_EQ(wini.RunActions(&ui, nullptr), -1);
}

// Each row is run twice, once with a program that starts and once with one that does not. An
// attribute left empty is not the same as one left out: Wait='' with ErrorOutput='' gives 0x2,
// none at all gives 0x0. OpenDocument differs from RunProgram in that its Arguments are not passed
// on, no front end is handed over, and a ProgressUpdate of 5 gives an interval of 100 instead of
// 50.
TEST_F(ActionRunner, ProgramsAndDocumentsGetTheirFlagsAndArguments) {
    struct Case {
        const char* action;
        // Empty when nothing may be started, as with Condition='0' or an element that names no
        // program.
        std::vector<std::string> runs;
        // Null where the log is not looked at for this row.
        const char* failureLine;
    };
    // The WorkDir row shows the whole treatment of a folder: the blanks around it go, the variable
    // is expanded and the slashes are made single backslashes, so " [INSTALLDIR]//bin/ " arrives
    // as "C:\Kavo\bin\".
    const Case cases[] = {
        {"<runprogram Arguments='-x [PRODUCT]'>C:\\App\\run.exe</runprogram>",
         {"C:\\App\\run.exe|-x Kavo|0x0|null|ui|0"},
         "ERROR: Program was not started : \"C:\\App\\run.exe -x Kavo\""},
        {"<RunProgram Condition='0' Log='never shown'>C:\\App\\run.exe</RunProgram>", {}, nullptr},
        {"<RunProgram Wait='' ErrorOutput=''>C:\\App\\run.exe</RunProgram>",
         {"C:\\App\\run.exe||0x2|null|ui|0"},
         nullptr},
        {"<RunProgram AsRoot='1' Asynchronous='1' ErrorOutput='0' Wait='0'>C:\\App\\run.exe</RunProgram>",
         {"C:\\App\\run.exe||0x2c|null|ui|0"},
         nullptr},
        {"<RunProgram ProgressUpdate='5'>C:\\App\\run.exe</RunProgram>",
         {"C:\\App\\run.exe||0x10|null|ui|50"},
         nullptr},
        {"<RunProgram WorkDir=' [INSTALLDIR]//bin/ '>C:\\App\\run.exe</RunProgram>",
         {"C:\\App\\run.exe||0x0|C:\\Kavo\\bin\\|ui|0"},
         nullptr},
        {"<OPENDOCUMENT Wait='1' ProgressUpdate='5' Arguments='-x'>C:\\Kavo\\read me.txt</OPENDOCUMENT>",
         {"C:\\Kavo\\read me.txt|null|0x3|null|no ui|100"},
         "ERROR: Document was not opened : \"C:\\Kavo\\read me.txt\""},
        {"<RunProgram Wait='1'/>", {}, nullptr},
    };
    for (const Case& c : cases) {
        for (const int result : {1, 0}) {
            SCOPED_TRACE(std::string(c.action) + (result ? " succeeding" : " failing"));
            ProgramRecordingWini engine;
            engine.programResult = result;
            ScriptedUI front;
            // A program that could not be started is logged but does not fail the group, so 0 is
            // expected for both results.
            EXPECT_EQ(runGroup(engine, c.action, &front), 0);
            EXPECT_EQ(engine.programRuns, c.runs);
            if (c.failureLine) {
                // Checks both directions: the line must be there after a failure and must not be
                // there after a success.
                EXPECT_EQ(engine.engineLog.contains(c.failureLine), result == 0);
            }
            // The null line closes the group even when its action was skipped. It is the sole
            // call, which also shows that the Log text of an action with Condition='0' is not
            // displayed.
            EXPECT_EQ(front.callsTo("AddDetailLine"), std::vector<std::string>{"AddDetailLine null 1"});
        }
    }
}

// The number at the end of a detail line is 1 where the display is flushed. That happens for the
// actions at index 0 and 32, and for the null line that closes the group.
TEST_F(ActionRunner, ALogTextIsExpandedAndFlushedAtEveryThirtySecondAction) {
    std::string actions;
    // 33 actions are the fewest that reach a second flush, at index 32.
    for (int i = 0; i < 33; ++i)
        actions += "<RunProgram Log='Run [PRODUCT] " + std::to_string(i) + "'>C:\\x.exe</RunProgram>";
    EXPECT_EQ(run(actions), 0);
    const std::vector<std::string> lines = ui.callsTo("AddDetailLine");
    // 33 texts and the closing null line. The ASSERT keeps the indexing below inside the vector.
    ASSERT_EQ(lines.size(), 34u);
    EXPECT_EQ(lines[0], "AddDetailLine \"Run Kavo 0\" 1");
    EXPECT_EQ(lines[1], "AddDetailLine \"Run Kavo 1\" 0");
    EXPECT_EQ(lines[32], "AddDetailLine \"Run Kavo 32\" 1");
    EXPECT_EQ(lines[33], "AddDetailLine null 1");
}

// A copy that is not made whole fails its group, as a failed CreateFile
// does, and leaves no cut file at its destination. Outside an install run
// nothing could save a file there: it is not written over.
TEST_F(ActionRunner, CopyFileCopiesOrFailsItsGroupSayingWhy) {
    writeFile(drive("Kavo/source.txt"), "payload");
    // A missing Dest is logged but leaves the result at 0, unlike the failures below it, which
    // give 1. Its row names source.txt as the destination just to check that the source is
    // unharmed.
    const struct {
        const char* label;
        std::string action;
        // Makes the first write of the run fail as if the disk were full.
        bool writeFails;
        int result;
        // Null where no line is looked for. Otherwise it may be the beginning of a message, as in
        // the row of the failed write, which stops before the system's reason.
        const char* logLine;
        const char* destination;             // under C:\Kavo
        std::optional<std::string> content;  // of the destination afterwards; none: missing
    } cases[] = {
        {"copied", "<CopyFile Dest='[INSTALLDIR]//copy.txt'>[INSTALLDIR]\\source.txt</CopyFile>", false, 0, nullptr,
         "copy.txt", "payload"},
        {"without Dest", "<CopyFile>[INSTALLDIR]\\source.txt</CopyFile>", false, 0,
         "ERROR: Copy file without Dest attribute!", "source.txt", "payload"},
        {"missing source, an earlier file at the destination kept",
         "<CopyFile Dest='[INSTALLDIR]\\earlier.txt'>[INSTALLDIR]\\gone.txt</CopyFile>", false, 1,
         "ERROR: Could not copy \"C:\\Kavo\\gone.txt\" to \"C:\\Kavo\\earlier.txt\": its source cannot be read",
         "earlier.txt", "earlier"},
        {"a file there, outside an install run, is not written over",
         "<CopyFile Dest='[INSTALLDIR]\\earlier.txt'>[INSTALLDIR]\\source.txt</CopyFile>", false, 1,
         "ERROR: Could not copy \"C:\\Kavo\\source.txt\" to \"C:\\Kavo\\earlier.txt\": a file is there, and no "
         "install run is open to save it",
         "earlier.txt", "earlier"},
        {"a write of the copy fails", "<CopyFile Dest='[INSTALLDIR]\\cut.txt'>[INSTALLDIR]\\source.txt</CopyFile>",
         true, 1, "ERROR: Could not copy \"C:\\Kavo\\source.txt\" to \"C:\\Kavo\\cut.txt\": ", "cut.txt", std::nullopt},
        {"unresolved destination", "<CopyFile Dest='[NOWHERE]\\copy3.txt'>[INSTALLDIR]\\source.txt</CopyFile>", false,
         1, "ERROR: Destination \"[NOWHERE]\\copy3.txt\" is not an absolute path!", "copy3.txt", std::nullopt},
        {"relative destination", "<CopyFile Dest='relative.txt'>[INSTALLDIR]\\source.txt</CopyFile>", false, 1,
         "ERROR: Destination \"relative.txt\" is not an absolute path!", "relative.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Written anew for each case, so that a row expecting "earlier" does not depend on what
        // the row before it did.
        writeFile(drive("Kavo/earlier.txt"), "earlier");
        ProgramRecordingWini engine;
        ScriptedUI front;
        if (c.writeFails) {
            // Alive just for this run, so that the fault cannot hit the next case.
            plat::ScopedFault diskFull(plat::Facility::files, 1, ENOSPC, "write");
            EXPECT_EQ(runGroup(engine, c.action, &front), c.result);
            // Without this the case could pass although the copy never came as far as writing.
            EXPECT_TRUE(diskFull.fired());
        } else {
            EXPECT_EQ(runGroup(engine, c.action, &front), c.result);
        }
        if (c.logLine) {
            EXPECT_TRUE(engine.engineLog.contains(c.logLine)) << engine.engineLog.text();
        }
        const std::string destination = drive("Kavo/" + std::string(c.destination));
        if (c.content) {
            EXPECT_EQ(readFile(destination), *c.content);
        } else {
            // For the failed write this is the check that no cut copy stays behind.
            EXPECT_FALSE(fs::exists(destination));
        }
    }
    // A relative destination must not have been resolved against the work folder either.
    EXPECT_FALSE(fs::exists(work() + "/relative.txt"));
}

// Only a plain file is ever written over, and none through a symbolic link;
// looking at what stands there never blocks.
TEST_F(ActionRunner, CopyFileWritesOverNothingButAPlainFile) {
    writeFile(drive("Kavo/source.txt"), "payload");
    // Opening a pipe for writing waits until someone reads it, so an engine that opened it before
    // looking at its type would hang here instead of failing.
    ASSERT_EQ(::mkfifo(drive("Kavo/pipe").c_str(), 0600), 0);
    // The link leads to the very file that is copied. A write through it would change the source,
    // which the last check of the test would show.
    fs::create_symlink(drive("Kavo/source.txt"), drive("Kavo/link"));
    fs::create_directories(drive("Kavo/folder"));
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"pipe", "what stands in its place is no plain file"},
        {"link", "a symbolic link stands in its place"},
        {"folder", "a folder stands in its place"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRecordingWini engine;
        // Passes no front end, so a group has to run and report its failure through the log alone.
        EXPECT_EQ(
            runGroup(engine,
                     "<CopyFile Dest='[INSTALLDIR]\\" + std::string(c.name) + "'>[INSTALLDIR]\\source.txt</CopyFile>",
                     nullptr),
            1);
        EXPECT_TRUE(engine.engineLog.contains("ERROR: Could not copy \"C:\\Kavo\\source.txt\" to \"C:\\Kavo\\" +
                                              std::string(c.name) + "\": " + c.reason))
            << engine.engineLog.text();
    }
    // Each thing must still be what it was: a copy that first removed the destination and then
    // wrote a plain file would fail here.
    EXPECT_EQ(fs::status(drive("Kavo/pipe")).type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_symlink(drive("Kavo/link")));
    EXPECT_EQ(readFile(drive("Kavo/source.txt")), "payload");
}

// What a removal or a copy takes names a place of its own, or the action is
// refused with its reason: nothing where the program runs is touched.
// A copy from a pipe or a device would wait for a writer for ever: anything
// but a plain file as the source is refused at once, and nothing is copied.
TEST_F(ActionRunner, CopyFileCopiesFromNothingButAPlainFile) {
    const std::string pipe = drive("Kavo/pipe");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    ProgramRecordingWini engine;
    int result = 0;
    // The run is made inside the helper, which tells whether it came back without waiting on the
    // pipe. The group's result comes out through the captured variable, which starts at 0 so that
    // a run that never finished cannot look like the expected 1.
    EXPECT_TRUE(ReturnsWithoutWaitingOnPipe(pipe, [&] {
        result = runGroup(engine, "<CopyFile Dest='[INSTALLDIR]\\copy.txt'>[INSTALLDIR]\\pipe</CopyFile>", nullptr);
    }));
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(
        engine.engineLog.contains("ERROR: Could not copy \"C:\\Kavo\\pipe\" to \"C:\\Kavo\\copy.txt\": "
                                  "its source cannot be read: Not a regular file"))
        << engine.engineLog.text();
    EXPECT_FALSE(fs::exists(drive("Kavo/copy.txt")));
    EXPECT_TRUE(fs::is_fifo(pipe));
}

// A refused removal leaves the group's result at 0, a refused copy makes it 1. Either way the
// reason is the one entry in the error list, compared here in full.
TEST_F(ActionRunner, TargetsThatNameNoPlaceOfTheirOwnAreRefused) {
    writeFile(drive("Kavo/old.txt"), "x");
    // Both old.txt files are real, so a target that was wrongly resolved would find something to
    // remove: "old.txt" in the working folder, and "C:Kavo\old.txt" if it were read from the root
    // of the drive.
    writeFile(work() + "/old.txt", "x");
    // Makes the work folder the one that a relative path would be taken from.
    fs::current_path(work());
    const struct {
        const char* action;
        int result;
        const char* error;
    } cases[] = {
        {"<RemoveFile>old.txt</RemoveFile>", 0,
         "ERROR: RemoveFile was not carried out: its target \"old.txt\" is not an absolute path"},
        {"<RemoveFile>C:Kavo\\old.txt</RemoveFile>", 0,
         "ERROR: RemoveFile was not carried out: its target \"C:Kavo\\old.txt\" is not an absolute path"},
        {"<RemoveDir>\\\\server\\share\\dir</RemoveDir>", 0,
         "ERROR: RemoveDir was not carried out: its target \"\\\\server\\share\\dir\" is a network path, and this "
         "system has no network shares"},
        {"<CopyFile Dest='[INSTALLDIR]\\copy.txt'>old.txt</CopyFile>", 1,
         "ERROR: CopyFile was not carried out: its target \"old.txt\" is not an absolute path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        ProgramRecordingWini engine;
        EXPECT_EQ(runGroup(engine, c.action, nullptr), c.result);
        // An ASSERT, as the next line reads the first entry.
        ASSERT_EQ(engine.GetErrorList()->GetCount(), 1);
        EXPECT_STREQ(engine.GetErrorList()->At(0), c.error);
    }
    EXPECT_TRUE(fs::exists(drive("Kavo/old.txt")));
    EXPECT_TRUE(fs::exists(work() + "/old.txt"));
    EXPECT_FALSE(fs::exists(drive("Kavo/copy.txt")));
}

// The actions build on one another, so their order matters. The second RemoveFile finds the file
// already gone and gets a warning; the third names a folder and gets an error. Removing
// empty\inner also takes away the parent it leaves empty, which is why the RemoveDir after it
// warns that C:\Kavo\empty does not exist. None of this fails the group.
TEST_F(ActionRunner, RemoveFileAndRemoveDirSayWhatWentWrong) {
    writeFile(drive("Kavo/old.txt"), "x");
    fs::create_directories(drive("Kavo/empty/inner"));
    fs::create_directories(drive("Kavo/full"));
    writeFile(drive("Kavo/full/kept.txt"), "x");
    EXPECT_EQ(run("<RemoveFile>[INSTALLDIR]\\old.txt</RemoveFile>"
                  "<RemoveFile>[INSTALLDIR]\\old.txt</RemoveFile>"
                  "<RemoveFile>[INSTALLDIR]\\full</RemoveFile>"
                  "<RemoveDir>[INSTALLDIR]\\empty\\inner</RemoveDir>"
                  "<RemoveDir>[INSTALLDIR]\\empty</RemoveDir>"
                  "<RemoveDir>[INSTALLDIR]\\full</RemoveDir>"),
              0);
    EXPECT_FALSE(fs::exists(drive("Kavo/old.txt")));
    EXPECT_FALSE(fs::exists(drive("Kavo/empty")));
    // A folder that still holds a file is reported and kept with its content.
    EXPECT_TRUE(fs::exists(drive("Kavo/full/kept.txt")));
    const LogCapture& log = wini.engineLog;
    EXPECT_TRUE(log.contains("WARNING: Tried to remove a file that doesn't exist \"C:\\Kavo\\old.txt\"."));
    EXPECT_TRUE(log.contains("ERROR: Remove file could not remove file \"C:\\Kavo\\full\"!"));
    EXPECT_TRUE(log.contains("WARNING: Tried to remove a directory that doesn't exist \"C:\\Kavo\\empty\"."));
    EXPECT_TRUE(log.contains("ERROR: Remove dir could not remove directories \"C:\\Kavo\\full\"!"));
}

// A text is taken whole up to what takes it (a path 1559 bytes, a program's
// arguments 4095) and its action refused past that, the error naming the
// field; a refused CopyFile or CreateFile fails its group as a failed one
// does.
TEST_F(ActionRunner, ATextIsTakenWholeOrItsActionRefusedNeverCut) {
    writeFile(drive("Kavo/source.txt"), "payload");
    // A target past the 1023 bytes it was once cut to, and the file that
    // cut form names.
    const std::string old = deepPath(1027, "notes.txt.old");
    // Drops the last four bytes, ".old", so that the name ends in "notes.txt". Both files are
    // made: removing the long one must leave this one alone.
    const std::string oldCut = old.substr(0, 1023);
    // The pairs differ by a single byte, 1559 being the last length that is accepted and 1560 the
    // first that is refused.
    const std::string atLimit = deepPath(1559, ".txt");
    const std::string pastLimit = deepPath(1560, ".txt");
    const std::string copyAtLimit = deepPath(1559, ".copy");
    const std::string copyPastLimit = deepPath(1560, ".copy");
    const std::string folderPastLimit = deepPath(1560, "");
    for (const std::string& path : {old, oldCut, atLimit, pastLimit}) writeFile(onDriveC(path), "x");
    // The folder exists, so the refusal of CreateFile comes from the length of Dest and not from a
    // missing directory.
    fs::create_directories(onDriveC(folderPastLimit));
    const struct {
        const char* label;
        std::string action;
        int result;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::string refused;  // empty: none
    } cases[] = {
        {"target past 1023 bytes", "<RemoveFile>" + old + "</RemoveFile>", 0, {oldCut}, {old}, ""},
        {"target at the limit", "<RemoveFile>" + atLimit + "</RemoveFile>", 0, {}, {atLimit}, ""},
        {"target past the limit",
         "<RemoveFile>" + pastLimit + "</RemoveFile>",
         0,
         {pastLimit},
         {},
         refusal("RemoveFile", "target", 1560, 1559)},
        {"source past the limit",
         "<CopyFile Dest='[INSTALLDIR]\\copy.txt'>" + pastLimit + "</CopyFile>",
         1,
         {},
         {"C:\\Kavo\\copy.txt"},
         refusal("CopyFile", "target", 1560, 1559)},
        {"Dest at the limit",
         "<CopyFile Dest='" + copyAtLimit + "'>[INSTALLDIR]\\source.txt</CopyFile>",
         0,
         {copyAtLimit},
         {},
         ""},
        {"Dest past the limit",
         "<CopyFile Dest='" + copyPastLimit + "'>[INSTALLDIR]\\source.txt</CopyFile>",
         1,
         {},
         {copyPastLimit},
         refusal("CopyFile", "Dest", 1560, 1559)},
        {"Dest of a payload file past the limit",
         "<CreateFile Dest='" + folderPastLimit + "'>tool</CreateFile>",
         1,
         {},
         {folderPastLimit + "\\tool"},
         refusal("CreateFile", "Dest", 1560, 1559)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramRecordingWini engine;
        // The payload holds the alias, so that a CreateFile cannot fail for want of it.
        engine.payload.files["tool"] = "x";
        EXPECT_EQ(runGroup(engine, c.action, nullptr), c.result);
        for (const std::string& path : c.present) EXPECT_TRUE(fs::exists(onDriveC(path)));
        for (const std::string& path : c.absent) EXPECT_FALSE(fs::exists(onDriveC(path)));
        // A text within its limit must leave the error list empty, not merely lack the refusal.
        if (c.refused.empty()) {
            EXPECT_EQ(engine.GetErrorList()->GetCount(), 0);
            continue;
        }
        EXPECT_TRUE(engine.engineLog.contains(c.refused)) << engine.engineLog.text();
        ASSERT_EQ(engine.GetErrorList()->GetCount(), 1);
        // Asks whether the entry starts with the text, leaving room for more after it.
        EXPECT_EQ(std::string(engine.GetErrorList()->At(0)).rfind(c.refused, 0), 0u);
    }
    // At the full 1559 bytes the copy must be complete, not just present.
    EXPECT_EQ(readFile(onDriveC(copyAtLimit)), "payload");
}

// The limits apply to the expanded text. A refused text means that no program run is recorded at
// all, so no shortened command line gets through.
TEST_F(ActionRunner, AProgramGetsItsTextsWholeOrIsNotStarted) {
    // [W] expands to five bytes.
    const std::string program = "C:\\App\\" + std::string(1559 - 7, 'p');
    // The five bytes of "wwwww" are written as "[W]" in the actions. Past the limit, the attribute
    // as written has 4094 bytes and would fit, but it expands to 4096 and is refused.
    const std::string arguments = "wwwww" + std::string(4095 - 5, 'a');
    // substr(7) cuts off "C:\Kavo", which the actions write as "[INSTALLDIR]". The attribute at
    // the limit is thus 1564 bytes as written and is still accepted, because it expands to 1559.
    const std::string folder = "C:\\Kavo\\" + std::string(1559 - 8, 'f');
    const struct {
        const char* label;
        std::string action;
        std::vector<std::string> runs;
        std::string refused;  // empty: none
    } cases[] = {
        {"target at the limit", "<RunProgram>" + program + "</RunProgram>", {program + "||0x0|null|ui|0"}, ""},
        {"target past the limit",
         "<RunProgram>" + program + "p</RunProgram>",
         {},
         refusal("RunProgram", "target", 1560, 1559)},
        {"document past the limit",
         "<OpenDocument>" + program + "p</OpenDocument>",
         {},
         refusal("OpenDocument", "target", 1560, 1559)},
        {"Arguments at the limit",
         "<RunProgram Arguments='[W]" + arguments.substr(5) + "'>C:\\x.exe</RunProgram>",
         {"C:\\x.exe|" + arguments + "|0x0|null|ui|0"},
         ""},
        {"Arguments past the limit",
         "<RunProgram Arguments='[W]" + arguments.substr(5) + "a'>C:\\x.exe</RunProgram>",
         {},
         refusal("RunProgram", "Arguments", 4096, 4095)},
        {"WorkDir at the limit",
         "<RunProgram WorkDir='[INSTALLDIR]" + folder.substr(7) + "'>C:\\x.exe</RunProgram>",
         {"C:\\x.exe||0x0|" + folder + "|ui|0"},
         ""},
        {"WorkDir past the limit",
         "<RunProgram WorkDir='[INSTALLDIR]" + folder.substr(7) + "f'>C:\\x.exe</RunProgram>",
         {},
         refusal("RunProgram", "WorkDir", 1560, 1559)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ProgramRecordingWini engine;
        ScriptedUI front;
        // A program that is not started does not fail its group.
        EXPECT_EQ(runGroup(engine, c.action, &front), 0);
        // Compares the complete text that would reach the program, so a cut of even one byte
        // shows.
        EXPECT_EQ(engine.programRuns, c.runs);
        if (c.refused.empty()) {
            EXPECT_EQ(engine.GetErrorList()->GetCount(), 0);
            continue;
        }
        EXPECT_TRUE(engine.engineLog.contains(c.refused)) << engine.engineLog.text();
        EXPECT_EQ(engine.GetErrorList()->GetCount(), 1);
    }
}

// The alias "tool" and the installed name "kavo-tool.exe" differ on purpose of these tests: a file
// made under the alias would be noticed. This payload belongs to the fixture's engine; tests that
// make engines of their own fill in theirs.
class CreateFileAction : public ActionRunner {
protected:
    void SetUp() override {
        ActionRunner::SetUp();
        // Holds a reference, which shows whether the content was expanded on the way to the disk.
        wini.payload.files["tool"] = "home=[INSTALLDIR]";
        wini.payload.installedNames["tool"] = "kavo-tool.exe";
    }
};

// StripExeExt gives the first file the name kavo-tool, so the second action finds its own name
// free; otherwise it would be refused, as a file may not be written over outside an install run. A
// FileMod that cannot be parsed costs a warning, but the file is written all the same.
TEST_F(CreateFileAction, WritesThePayloadFileUnderItsInstalledName) {
    EXPECT_EQ(
        run("<CreateFile Dest='[INSTALLDIR]' ExpandVarsInFile='1' StripExeExt='1' FileMod='0755'>tool</CreateFile>"
            "<CreateFile Dest='[INSTALLDIR]//' FileMod='rwx'>tool</CreateFile>"),
        0);
    EXPECT_EQ(readFile(drive("Kavo/kavo-tool")), "home=C:\\Kavo");
    EXPECT_EQ(readFile(drive("Kavo/kavo-tool.exe")), "home=[INSTALLDIR]");
    EXPECT_TRUE(wini.engineLog.contains("WARNING: Failed to parse file modification - provided string: rwx"));
    // A mode that was parsed is not mentioned in the log.
    EXPECT_FALSE(wini.engineLog.contains("0755"));
}

// A missing Dest is the one row that leaves the result at 0. An alias that the payload lacks is
// logged as a mere warning and nevertheless fails the group.
TEST_F(CreateFileAction, AFailureIsLoggedAndMakesTheGroupFail) {
    struct Case {
        const char* action;
        const char* line;
        int result;
    };
    const Case cases[] = {
        {"<CreateFile Dest='C:\\Missing'>tool</CreateFile>",
         "ERROR: Destination directory does NOT exist (C:\\Missing)!", 1},
        {"<CreateFile Dest='[INSTALLDIR]'>gone</CreateFile>",
         "WARNING: Alias \"gone\" is not included in the installation", 1},
        {"<CreateFile Dest='[INSTALLDIR]'>empty</CreateFile>",
         "ERROR: Could not decompress the specified alias (empty)!", 1},
        {"<CreateFile Dest='[ELSEWHERE]'>tool</CreateFile>",
         "ERROR: Destination \"[ELSEWHERE]\" is not an absolute path!", 1},
        {"<CreateFile Dest='Kavo'>tool</CreateFile>", "ERROR: Destination \"Kavo\" is not an absolute path!", 1},
        {"<CreateFile Dest='C:Kavo'>tool</CreateFile>", "ERROR: Destination \"C:Kavo\" is not an absolute path!", 1},
        {"<CreateFile Dest='\\\\server\\share'>tool</CreateFile>",
         "ERROR: Destination \"\\\\server\\share\" is a network path, and this system has no network shares!", 1},
        {"<CreateFile>tool</CreateFile>", "ERROR: Create file without Dest attribute (alias: \"tool\")!", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ProgramRecordingWini engine;
        engine.payload.files["tool"] = "x";
        // A payload file without content is reported as one that could not be decompressed.
        engine.payload.files["empty"] = "";
        EXPECT_EQ(runGroup(engine, c.action, nullptr), c.result);
        EXPECT_TRUE(engine.engineLog.contains(c.line)) << engine.engineLog.text();
    }
}

// Outside an install run nothing could save a file there: it stays.
TEST_F(CreateFileAction, AFileThereOutsideAnInstallRunIsNotWrittenOver) {
    // It stands under the installed name, not under the alias, since that is the path CreateFile
    // would write to.
    writeFile(drive("Kavo/kavo-tool.exe"), "the user's");
    EXPECT_EQ(run("<CreateFile Dest='[INSTALLDIR]'>tool</CreateFile>"), 1);
    EXPECT_TRUE(
        wini.engineLog.contains("ERROR: Could not create file (C:\\Kavo\\kavo-tool.exe): a file is there, "
                                "and no install run is open to save it"))
        << wini.engineLog.text();
    EXPECT_EQ(readFile(drive("Kavo/kavo-tool.exe")), "the user's");
}

// The installed name comes from the payload and is joined to Dest, so it must not lead out of that
// folder. The names try climbing with either slash, a path from the root, a drive prefix, the
// parent itself and an empty name.
TEST_F(CreateFileAction, AnInstalledNameThatLeavesTheFolderIsRefused) {
    // One level below C:\Kavo, so that "..\x" would arrive at C:\Kavo\x, which is checked at the
    // end.
    fs::create_directories(drive("Kavo/inner"));
    for (const char* name : {"..\\x", "../x", "/x", "C:x", "..", ""}) {
        SCOPED_TRACE(name);
        ProgramRecordingWini engine;
        engine.payload.files["tool"] = "x";
        engine.payload.installedNames["tool"] = name;
        EXPECT_EQ(runGroup(engine, "<CreateFile Dest='[INSTALLDIR]\\inner'>tool</CreateFile>", nullptr), 1);
        EXPECT_TRUE(engine.engineLog.contains(std::string("ERROR: Could not create file (") + name + ")!"));
    }
    EXPECT_TRUE(fs::is_empty(drive("Kavo/inner")));
    EXPECT_FALSE(fs::exists(drive("Kavo/x")));
    EXPECT_FALSE(fs::exists(drive("x")));
}

TEST_F(CreateFileAction, ExpansionNeverCutsAndSkipsFilesOfAMebibyte) {
    // Exactly 1048576 bytes, with a reference at the start: the smallest file that is left
    // unexpanded, so it must arrive unchanged.
    const std::string large = "[W]" + std::string(1048576 - 3, 'l');
    const std::string references = [] {
        std::string text;
        // 307200 references make 921600 bytes, below the mebibyte, so the file is expanded. The
        // result is 1536000 bytes: the limit looks at the size before expansion, and the output
        // may grow past it.
        for (int i = 0; i < 900 * 1024 / 3; ++i) text += "[W]";
        return text;
    }();
    wini.payload.files["large"] = large;
    wini.payload.files["references"] = references;
    EXPECT_EQ(run("<CreateFile Dest='[INSTALLDIR]' ExpandVarsInFile='1'>large</CreateFile>"
                  "<CreateFile Dest='[INSTALLDIR]' ExpandVarsInFile='1'>references</CreateFile>"),
              0);
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both texts when they differ.
    EXPECT_TRUE(readFile(drive("Kavo/large")) == large);
    const std::string expanded = readFile(drive("Kavo/references"));
    // Three bytes of each reference become five. With the next check, that no byte other than "w"
    // occurs, this proves that nothing was cut or left unexpanded.
    EXPECT_EQ(expanded.size(), references.size() / 3 * 5);
    EXPECT_EQ(expanded.find_first_not_of('w'), std::string::npos);
}

// "tool" is added as entries 0 and 2, and the search gives 2. Names are compared with their case,
// so "Tool" gives -1, as do a null name and an engine without a payload source.
TEST(FindPayloadEntry, GivesTheIndexOfTheLastEntryOfTheName) {
    CabinetWriter writer(6, 0);
    for (const char* name : {"tool", "readme", "tool"}) ASSERT_EQ(writer.Add(name, name, name), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(writer.Write(bytes), 0);
    Cabinet cabinet;
    ASSERT_EQ(cabinet.OpenBytes(bytes.data(), static_cast<int64_t>(bytes.size()), nullptr), 0);
    // Declared after the cabinet it is given a pointer to, so it is destroyed before it.
    TestWini engine;
    engine.SetPayloadSource(&cabinet);
    EXPECT_EQ(engine.FindPayloadEntry("tool"), 2);
    EXPECT_EQ(engine.FindPayloadEntry("readme"), 1);
    EXPECT_EQ(engine.FindPayloadEntry("Tool"), -1);
    EXPECT_EQ(engine.FindPayloadEntry(nullptr), -1);
    engine.SetPayloadSource(nullptr);
    EXPECT_EQ(engine.FindPayloadEntry("tool"), -1);
}

// For tests of the changes inside a Registry element. A change that is to be recorded is not made
// when no action log is in place, so without the file made in SetUp most of these groups would
// fail.
class RegistryGroup : public ActionRunner {
protected:
    // The installation's action log in place, which the records join.
    void SetUp() override {
        ActionRunner::SetUp();
        writeFile(drive("Kavo/install.log"), "");
    }

    // Goes through run and so, like it, serves for one call in a test.
    int runRegistry(const std::string& changes) { return run("<Registry>" + changes + "</Registry>"); }
};

// One run covers the value types, the spellings of places and paths, and what goes into the action
// log. Errors such as a missing Place or an unknown action are passed over: the group still gives
// 0.
TEST_F(RegistryGroup, AdditionalInstallLeavesValuesAndRecordsThem) {
    EXPECT_EQ(
        runRegistry(
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\Sub' Value='Text'>h\xc3\xa9llo</AddValue>"
            "<AddValue Place='hkey_local_machine' Path='Software/Kavo//Sub' Value='Count' "
            "Type='reg_dword'>10</AddValue>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\Sub' Value='Bytes' "
            "Type='REG_BINARY'>0A0b</AddValue>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\Sub' Value='Odd' "
            "Type='REG_BINARY'>0A0b1</AddValue>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\Sub' Value='Other' "
            "Type='REG_QWORD'>1</AddValue>"
            "<AddKey Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo'/>"
            "<AddKey Place='HKEY_CURRENT_USER' Path='Software\\Kavo' Log='Key added'/>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo' Value='Quiet' ActionLog='0'>q</AddValue>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\[PRODUCT]' Value='[PRODUCT]Dir' Expand='1' "
            "Log='Set [PRODUCT]'>[INSTALLDIR]</AddValue>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\[PRODUCT]' Value='Raw'>[INSTALLDIR]</AddValue>"
            "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo' Value='Skipped' Condition='0'>x</AddValue>"
            "<AddValue Path='Software\\Kavo' Value='NoPlace'>x</AddValue>"
            "<Frobnicate Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo'/>"),
        0);
    // A REG_DWORD text is read as hexadecimal, so "10" becomes 0x10. In binary data a last digit
    // without a partner is dropped, so "0A0b1" is stored as 0A0B. The type REG_QWORD ends up as an
    // empty REG_SZ.
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo\\Sub"),
              "Bytes    REG_BINARY    0A0B\n"
              "Count    REG_DWORD    0x10\n"
              "Odd    REG_BINARY    0A0B\n"
              "Other    REG_SZ    \n"
              "Text    REG_SZ    h\xc3\xa9llo\n");
    // Expand='1' covers the path, the value's name and its data together. Without it the key is
    // literally called "[PRODUCT]", as the next check shows. The values with Condition='0' and
    // without a Place are absent here.
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "KavoDir    REG_SZ    C:\\Kavo\nQuiet    REG_SZ    q\n");
    EXPECT_EQ(queryKey("HKLM\\Software\\[PRODUCT]"), "Raw    REG_SZ    [INSTALLDIR]\n");
    plat::RegistryKey key;
    ASSERT_EQ(plat::current().registry().openKey(plat::rootKey(plat::RegistryRoot::localMachine), "Software\\Kavo\\Sub",
                                                 plat::kKeyRead, key),
              0);
    uint32_t type = 0;
    uint32_t size = 0;
    // No buffer is passed, so the call just reports the size of the data in bytes.
    ASSERT_EQ(plat::current().registry().queryValue(key, "Text", type, nullptr, size), 0);
    // "héllo" is stored as UTF-16: five units and the terminator, two bytes each.
    EXPECT_EQ(size, 12u);
    // The number in a REGKEY record tells how many levels were made: 2 for Kavo and Sub, as
    // Software was there, and 2 under HKEY_CURRENT_USER, where Software had to be made as well. A
    // key that already stood gets no such record, and ActionLog='0' keeps Quiet out. Places and
    // paths are recorded as they were written, apart from expansion.
    EXPECT_EQ(actionLogText(),
              "REGKEY\t2\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\\Sub\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\\Sub\tText\r\n"
              "REGVAL\thkey_local_machine\tSoftware/Kavo//Sub\tCount\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\\Sub\tBytes\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\\Sub\tOdd\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\\Sub\tOther\r\n"
              "REGKEY\t2\tHKEY_CURRENT_USER\tSoftware\\Kavo\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\tKavoDir\r\n"
              "REGKEY\t1\tHKEY_LOCAL_MACHINE\tSoftware\\[PRODUCT]\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\[PRODUCT]\tRaw\r\n");
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Usupported registry action \"Frobnicate\""));
    // The texts of registry actions come without a flush. Two null lines follow, where a group
    // without a Registry element ends with one.
    EXPECT_EQ(ui.callsTo("AddDetailLine"),
              (std::vector<std::string>{"AddDetailLine \"Key added\" 0", "AddDetailLine \"Set Kavo\" 0",
                                        "AddDetailLine null 1", "AddDetailLine null 1"}));
}

TEST_F(RegistryGroup, RemovalsUndoWhatWasWritten) {
    // Written directly and not through the engine, so the action log is still empty when the group
    // begins.
    ASSERT_EQ(WriteRegistryValue("HKEY_CURRENT_USER", "Software\\Kavo\\A\\B", "REG_SZ", "Gone", "x", nullptr), 0);
    ASSERT_EQ(WriteRegistryValue("HKEY_CURRENT_USER", "Software\\Kavo", nullptr, "Kept", "x", nullptr), 0);
    ASSERT_EQ(WriteRegistryValue("HKEY_CURRENT_USER", "Software\\Kavo", nullptr, "Removed", "x", nullptr), 0);
    // KeyCount='2' removes B and then A, together with the value in B, and stops short of Kavo.
    // The AddValue without text leaves no value behind, and the actions that report errors do not
    // fail the group.
    EXPECT_EQ(runRegistry("<RemoveValue Place='HKEY_CURRENT_USER' Path='Software\\Kavo' Value='Removed'/>"
                          "<RemoveKey Place='HKEY_CURRENT_USER' Path='Software\\Kavo\\A\\B' KeyCount='2'/>"
                          "<RemoveValue Place='HKEY_CURRENT_USER' Path='Software\\Kavo'/>"
                          "<AddValue Place='HKEY_CURRENT_USER' Path='Software\\Kavo' Value='Empty'/>"
                          "<RemoveValue Place='HKEY_CURRENT_USER' Path='Software\\Kavo' Value='Never'/>"),
              0);
    EXPECT_EQ(queryKey("HKCU\\Software\\Kavo"), "Kept    REG_SZ    x\n");
    EXPECT_EQ(queryKey("HKCU\\Software\\Kavo\\A"), "(missing)");
    // Removals are not recorded, so the log stays empty.
    EXPECT_EQ(actionLogText(), "");
    const std::string log = wini.engineLog.text();
    size_t missingNames = 0;
    // Moving on by one byte after a find keeps the search from finding the same message again.
    for (size_t at = 0; (at = log.find("ERROR: No registry value name supplied!", at)) != std::string::npos; ++at)
        ++missingNames;
    EXPECT_EQ(missingNames, 2u);
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Could not remove registry value \"Never\""));
}

// A record is a line whose fields are separated by tabs. A tab inside a name would read as one
// more field and a line break as a new record, so an uninstall could not tell what was changed.
TEST_F(RegistryGroup, ANameThatWouldBreakItsRecordIsRefusedBeforeAnyChange) {
    // The refused value fails the group, as the product lacks it.
    EXPECT_EQ(runRegistry("<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo' Value='a\tb'>x</AddValue>"
                          "<AddKey Place='HKEY_LOCAL_MACHINE' Path='Software\\Ka\nvo'/>"),
              1);
    // Not even the key of the refused value was made.
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "(missing)");
    EXPECT_EQ(actionLogText(), "");
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Registry key or value name holds a tab or line break"));
}

TEST_F(RegistryGroup, AValueThatCannotBeWrittenFailsTheGroupAndLeavesNoKeyBehind) {
    {
        // The store's renames: the levels Kavo and Sub, then the value.
        plat::ScopedFault fault(plat::Facility::registry, 3, EIO, "rename");
        EXPECT_EQ(
            runRegistry("<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\Sub' Value='Lost'>x</AddValue>"
                        "<RemoveValue Place='HKEY_LOCAL_MACHINE' Path='Software' Value='Absent'/>"
                        "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software' Value='Kept'>y</AddValue>"),
            1);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "(missing)");
    EXPECT_NE(queryKey("HKLM\\Software").find("Kept    REG_SZ    y\n"), std::string::npos);
    // Neither the lost value nor the levels made for it may leave a record, or an uninstall would
    // act on keys that do not exist.
    EXPECT_EQ(actionLogText(), "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\tKept\r\n");
    const std::string failure =
        "ERROR: Could not write registry value \"Lost\" of \"HKEY_LOCAL_MACHINE\\Software\\Kavo\\Sub\": "
        "Input/output error";
    EXPECT_TRUE(wini.engineLog.contains(failure)) << wini.engineLog.text();
    ASSERT_EQ(wini.GetErrorList()->GetCount(), 1);
    EXPECT_EQ(std::string(wini.GetErrorList()->At(0)).rfind(failure, 0), 0u);
}

// A level of the value's key that cannot be made fails the value with the
// system's reason for it, never with the "not found" of the key it left
// missing; no level of it stays.
TEST_F(RegistryGroup, AValueWhoseKeyCannotBeMadeNamesWhy) {
    struct Case {
        const char* what;
        // Which rename of the run fails. With 2 the level Kavo has already been made and must be
        // removed again.
        int nth;
        int error;
        const char* reason;
    };
    // The store's renames make the levels Kavo, then Sub.
    const Case cases[] = {
        {"the first level on a full disk", 1, ENOSPC, "No space left on device"},
        {"the second level", 2, EIO, "Input/output error"},
        // ENOSPC gives the same number: the words are the failed call's own.
        {"the first level over the quota", 1, EDQUOT, "Disk quota exceeded"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramRecordingWini engine;
        {
            plat::ScopedFault fault(plat::Facility::registry, c.nth, c.error, "rename");
            EXPECT_EQ(runGroup(engine,
                               "<Registry><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\Sub' "
                               "Value='Lost'>x</AddValue></Registry>",
                               nullptr),
                      1);
            EXPECT_TRUE(fault.fired());
        }
        // No key stays behind, which also gives the next case the same start.
        EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "(missing)");
        EXPECT_EQ(actionLogText(), "");
        ASSERT_EQ(engine.GetErrorList()->GetCount(), 1);
        EXPECT_EQ(std::string(engine.GetErrorList()->At(0)),
                  "ERROR: Could not write registry value \"Lost\" of \"HKEY_LOCAL_MACHINE\\Software\\Kavo\\Sub\": " +
                      std::string(c.reason));
    }
    // Looking for the levels that are missing fails the same way: the
    // store's second look is the first of that search.
    plat::ScopedFault fault(plat::Facility::registry, 2, EIO, "stat");
    // Called directly, to see the error number itself where the cases above see the words made
    // from it.
    EXPECT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", "Software\\Kavo\\Sub", nullptr, "Lost", "x", nullptr),
              plat::kErrorIoDevice);
    EXPECT_TRUE(fault.fired());
}

// Nothing could undo a change without its record; no log is made for it,
// which would hold that record alone.
TEST_F(RegistryGroup, WithoutAnActionLogInPlaceAChangeToBeRecordedIsNotMade) {
    // Of the two values, one is to be recorded and the other has ActionLog='0'. The first must be
    // refused and the second written in the same run, so the group gives 1 and the key holds
    // Unrecorded alone.
    const std::string description = describeActionGroup(
        "<OnEnter><Registry><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo' "
        "Value='V'>x</AddValue><AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo' "
        "Value='Unrecorded' ActionLog='0'>y</AddValue></Registry></OnEnter>");
    // The start of the log's path in the description. The 12 bytes of "[INSTALLDIR]" there are
    // replaced by each folder in turn: one that does not exist, one without a log, and one with
    // the log of an earlier installation.
    const size_t logPath = description.find("[INSTALLDIR]\\install.log");
    fs::create_directories(drive("Kavo/Other"));
    // After a failed run was reverted, the log in place is the earlier
    // installation's, put back.
    fs::create_directories(drive("Kavo/Earlier"));
    writeFile(drive("Kavo/Earlier/install.log"), "earlier\r\n");
    for (const std::string& folder :
         {std::string("C:\\Missing"), std::string("C:\\Kavo\\Other"), std::string("C:\\Kavo\\Earlier")}) {
        SCOPED_TRACE(folder);
        ProgramRecordingWini engine;
        ASSERT_EQ(engine.Load(std::string(description).replace(logPath, 12, folder)), 0);
        // Must come after loading and before the run: from here on the engine treats the log in
        // place as not its own.
        if (folder == "C:\\Kavo\\Earlier") engine.revertedItsRun();
        EXPECT_EQ(engine.RunActions(nullptr, "OnEnter"), 1);
        EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "Unrecorded    REG_SZ    y\n");
        EXPECT_TRUE(engine.engineLog.contains("WARNING: The registry change could not be recorded in the action log (" +
                                              folder + "\\install.log)"));
        EXPECT_TRUE(
            engine.engineLog.contains("ERROR: The change of \"HKEY_LOCAL_MACHINE\\Software\\Kavo\" could not "
                                      "be recorded in the action log; it was not made"));
        EXPECT_FALSE(fs::exists(drive("Kavo/Other/install.log")));
    }
    // The earlier installation's log got no record of this run.
    EXPECT_EQ(readFile(drive("Kavo/Earlier/install.log")), "earlier\r\n");
}

// Key paths and value names are taken whole, past the 511 and 1023 bytes
// they were once cut to; only the store refuses what it cannot hold: a
// level of more than 255 characters.
TEST_F(RegistryGroup, KeyPathsAndValueNamesAreTakenWhole) {
    const std::string level(255, 'k');
    // 781 bytes, three levels of 255 characters after "Software\Kavo\". The value name has 1504
    // bytes.
    const std::string path = "Software\\Kavo\\" + level + "\\" + level + "\\" + level;
    const std::string name = "Kavo" + std::string(1500, 'n');
    // The actions write "[PRODUCT]" for "Kavo", hence substr(4), so the long texts also pass
    // through expansion.
    const std::string written = "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\[PRODUCT]\\" + level + "\\" +
                                level + "\\" + level + "' Value='[PRODUCT]" + name.substr(4) +
                                "' Expand='1'>x</AddValue>";
    // The added "k" makes a level of 256 characters. That AddKey is the reason for the result 1;
    // the value before it is written in full.
    EXPECT_EQ(runRegistry(written + "<AddKey Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo\\" + level + "k'/>"), 1);
    plat::Registry& registry = plat::current().registry();
    const plat::RegistryKey machine = plat::rootKey(plat::RegistryRoot::localMachine);
    plat::RegistryKey key;
    ASSERT_EQ(registry.openKey(machine, path.c_str(), plat::kKeyRead, key), 0);
    uint32_t type = 0;
    uint32_t size = 0;
    EXPECT_EQ(registry.queryValue(key, name.c_str(), type, nullptr, size), 0);
    EXPECT_NE(registry.openKey(machine, ("Software\\Kavo\\" + level + "k").c_str(), plat::kKeyRead, key), 0);
    EXPECT_TRUE(wini.engineLog.contains("ERROR: Could not create registry key \"HKEY_LOCAL_MACHINE\\Software\\Kavo\\" +
                                        level + "k\""));
    // Four levels were made, Kavo and the three long ones. The record must hold the complete path
    // and name, as an uninstall finds the value by them.
    EXPECT_EQ(actionLogText(), "REGKEY\t4\tHKEY_LOCAL_MACHINE\t" + path + "\r\nREGVAL\tHKEY_LOCAL_MACHINE\t" + path +
                                   "\t" + name + "\r\n");
    // The uninstall's removal of the levels made takes the whole path too.
    EXPECT_EQ(DeleteCreatedRegistryKeys("HKEY_LOCAL_MACHINE", path.c_str(), 4), 4);
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "(missing)");
}

// What a value held goes into the log before the value changes, and the
// value keeps it when that record is lost.
TEST_F(RegistryGroup, AValueThatStoodChangesOnlyOnceWhatItHeldIsRecorded) {
    ASSERT_EQ(WriteRegistryValue("HKEY_LOCAL_MACHINE", "Software\\Kavo", nullptr, "Mode", "user-mode", nullptr), 0);
    const std::string change =
        "<AddValue Place='HKEY_LOCAL_MACHINE' Path='Software\\Kavo' Value='Mode'>product-mode</AddValue>";
    {
        // The first write of the run is that of the record, which comes before the change of the
        // value. When it fails, the value must still be "user-mode" and the log must hold no part
        // of a record.
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_EQ(runRegistry(change), 1);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "Mode    REG_SZ    user-mode\n");
    EXPECT_EQ(actionLogText(), "");
    EXPECT_TRUE(
        wini.engineLog.contains("ERROR: The change of \"HKEY_LOCAL_MACHINE\\Software\\Kavo\" could not be "
                                "recorded in the action log; it was not made"));
    // The same change again without the fault, on a new engine, as the first has already loaded
    // its description.
    ProgramRecordingWini second;
    EXPECT_EQ(runGroup(second, "<Registry>" + change + "</Registry>", nullptr), 0);
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo"), "Mode    REG_SZ    product-mode\n");
    // REGPRIOR holds the earlier data byte by byte, with zero bytes as %00. In UTF-16 each letter
    // of "user-mode" is followed by one, and the terminator adds two more, hence the three at the
    // end. It stands before the REGVAL line; there is no REGKEY line because the key existed.
    EXPECT_EQ(actionLogText(),
              "REGPRIOR\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\tMode\tu%00s%00e%00r%00-%00m%00o%00d%00e%00%00%00\t1\r\n"
              "REGVAL\tHKEY_LOCAL_MACHINE\tSoftware\\Kavo\tMode\r\n");
}

// CreateRegistryKey gives the number of levels it made: 2 for Kavo and A, then 0 as both exist. A
// failure and an unknown root also give 0, so 0 alone does not tell whether the key is there.
TEST_F(RegistryGroup, KeysAreCreatedLevelByLevelAndRolledBackOnFailure) {
    // The store starts with HKLM\\Software.
    EXPECT_EQ(CreateRegistryKey("HKEY_LOCAL_MACHINE", "Software/Kavo//A"), 2);
    EXPECT_EQ(CreateRegistryKey("HKEY_LOCAL_MACHINE", "Software\\Kavo\\A"), 0);
    EXPECT_EQ(CreateRegistryKey("HKEY_LOCAL_MACHINE", "Software\\Other\\Bad\x01Name"), 0);
    // Other was made before the level with the bad name failed, and had to be removed again.
    EXPECT_EQ(queryKey("HKLM\\Software\\Other"), "(missing)");
    EXPECT_EQ(CreateRegistryKey("HKEY_NOWHERE", "Software"), 0);

    EXPECT_EQ(CreateRegistryKeyLevel("HKEY_LOCAL_MACHINE", "Software\\Kavo", "Level"), 0);
    // An empty text means that the key exists without values; a missing one would give
    // "(missing)".
    EXPECT_EQ(queryKey("HKLM\\Software\\Kavo\\Level"), "");
    // A single level needs its parent: when that is missing the call gives the system's error
    // number 2, not found, and makes nothing above it. Arguments it cannot use give -1.
    EXPECT_EQ(CreateRegistryKeyLevel("HKEY_LOCAL_MACHINE", "Software\\Missing", "Level"), 2);
    EXPECT_EQ(CreateRegistryKeyLevel("HKEY_NOWHERE", "Software", "Level"), -1);
    EXPECT_EQ(CreateRegistryKeyLevel("HKEY_LOCAL_MACHINE", nullptr, "Level"), -1);
}

TEST_F(RegistryGroup, DeletionsRefuseWhatTheyCannotName) {
    ASSERT_EQ(CreateRegistryKey("HKEY_USERS", "Kavo\\A\\B"), 3);
    // A still holds B, and a key with subkeys is not deleted; 5 is the system's number for access
    // denied.
    EXPECT_EQ(DeleteRegistryKey("HKEY_USERS", "Kavo", "A"), 5);
    // The path has three levels, so a count of 4 removes nothing instead of taking as many as
    // there are. The later call with 3 finds them all still in place.
    EXPECT_EQ(DeleteCreatedRegistryKeys("HKEY_USERS", "Kavo\\A\\B", 4), 0);
    EXPECT_EQ(DeleteCreatedRegistryKeys("HKEY_USERS", "Kavo\\A\\B", 0), -1);
    EXPECT_EQ(DeleteCreatedRegistryKeys("HKEY_USERS", "", 1), -1);
    EXPECT_EQ(DeleteCreatedRegistryKeys("", "Kavo", 1), -1);
    EXPECT_EQ(DeleteCreatedRegistryKeys("HKEY_USERS", "Kavo/A/B", 3), 3);
    EXPECT_EQ(queryKey("HKU\\Kavo"), "(missing)");
    EXPECT_EQ(DeleteRegistryKey("HKEY_NOWHERE", "Kavo", "A"), -1);
    EXPECT_EQ(DeleteRegistryValue("HKEY_USERS", "Kavo", nullptr), -1);
    EXPECT_EQ(DeleteRegistryValue("HKEY_USERS", "Kavo", "V"), 2);
    // Starts at a value no call here would give, which shows that the refused write sets it to 0.
    int levels = 7;
    EXPECT_EQ(WriteRegistryValue("HKEY_NOWHERE", "Kavo", nullptr, "V", "x", &levels), -1);
    EXPECT_EQ(levels, 0);
    EXPECT_EQ(WriteRegistryValue("HKEY_USERS", "Kavo", nullptr, nullptr, "x", nullptr), -1);
    // The byte 0xff cannot occur in UTF-8, so the text cannot be converted and the write gives 87,
    // invalid parameter. The check below shows that no level of its key was left behind.
    EXPECT_EQ(WriteRegistryValue("HKEY_USERS", "Kavo\\Text", "REG_SZ", "V", "\xff", &levels), 87);
    EXPECT_EQ(queryKey("HKU\\Kavo"), "(missing)");
}

}  // namespace
}  // namespace action_runner_test
