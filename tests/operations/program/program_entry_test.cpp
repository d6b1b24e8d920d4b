/*
 * Tests the helpers of the program entry against a temporary platform root: the administrator
 * test, the uninstaller's events, the wait for the launcher, the recognition of a launcher's copy
 * and the opening of the action log. A test changes what the helper meets, by a registry value,
 * file modes, an environment variable, a replaced platform or a ScopedFault that makes a chosen
 * system call fail. It then compares the result, the text on standard output and what is left on
 * disk. Platforms and faults are set by scope objects, so these have to live until the helper has
 * returned.
 */
#include "operations/program/program_entry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/events.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "platform/system_call.h"
#include "tests/support/console_capture.h"
#include "tests/support/log_capture.h"
#include "tests/support/passing_files.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace program_entry_test {
namespace {

namespace fs = std::filesystem;

class ProgramEntry : public TempPlatformRoot {
protected:
    // The path ends in a separator: the tests append names to it directly.
    std::string temporaryFolder() {
        std::string folder;
        EXPECT_EQ(plat::current().files().getTempPath(folder), 0);
        return folder;
    }

    // The host's path of the folder that the program knows as C:\Program Files, for checks through
    // std::filesystem.
    std::string programFilesFolder() {
        std::string resolved;
        EXPECT_EQ(plat::platformRoot(resolved), 0);
        return resolved + "/drives/c/Program Files";
    }

    // Points the administrator test at another folder; null deletes the value instead. An ASSERT
    // that fails in here leaves this helper but not the test that called it.
    static void setProgramFilesDir(const char* folder) {
        plat::Registry& registry = plat::current().registry();
        plat::RegistryKey key;
        ASSERT_EQ(registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                   "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", plat::kKeyAllAccess, key),
                  0);
        if (!folder) {
            ASSERT_EQ(registry.deleteValue(key, "ProgramFilesDir"), 0);
            return;
        }
        // Widens char by char, which is right for ASCII text alone.
        std::u16string wide(folder, folder + std::char_traits<char>::length(folder));
        // The size is in bytes and counts the closing zero: the 17 characters of "C:\No such
        // folder" make 2 * 18 = 36.
        ASSERT_EQ(registry.setValue(key, "ProgramFilesDir", plat::kRegSz, wide.c_str(),
                                    static_cast<uint32_t>(2 * (wide.size() + 1))),
                  0);
    }
};

// A folder that does not exist and a missing registry value both read as 0, the answer for missing
// rights, and not as the -1 of a failed test.
TEST_F(ProgramEntry, TheAdministratorMayCreateFilesInTheProgramFolder) {
    EXPECT_EQ(IsAdministrator(), 1);
    EXPECT_TRUE(fs::is_empty(programFilesFolder())) << "the probe file stays behind";
    setProgramFilesDir("C:\\No such folder");
    EXPECT_EQ(IsAdministrator(), 0);
    setProgramFilesDir(nullptr);
    EXPECT_EQ(IsAdministrator(), 0);
}

// The Linux platform on a file system that has no files without a name:
// the administrator test makes a named probe.
class NoUnnamedFiles : public PassingFiles {
public:
    int tryUnnamedFileIn(const char*) override { return plat::kErrorNotSupported; }
};

// Replaces files() and leaves the rest to plat::Platform.
class NoUnnamedFilesPlatform : public plat::Platform {
public:
    plat::Files& files() override { return files_; }

private:
    NoUnnamedFiles files_;
};

TEST_F(ProgramEntry, WithoutUnnamedFilesTheTestMakesANamedProbeAndRemovesIt) {
    NoUnnamedFilesPlatform platform;
    // Declared after the platform, so it is destroyed first and the platform outlives its use.
    const plat::ScopedPlatform scope(platform);
    EXPECT_EQ(IsAdministrator(), 1);
    EXPECT_TRUE(fs::is_empty(programFilesFolder())) << "the probe file stays behind";
}

TEST_F(ProgramEntry, AProbeThatCannotBeRemovedFailsTheCheckNamingIt) {
    NoUnnamedFilesPlatform platform;
    const plat::ScopedPlatform scope(platform);
    // The count of 1 makes the first unlink fail, which is the removal of the named probe. The
    // file therefore stays, and this test does not look for an empty folder.
    const plat::ScopedFault unlinkFails(plat::Facility::files, 1, EIO, "unlink");
    const std::string said = testsupport::captureStandardOutput([] { EXPECT_EQ(IsAdministrator(), -1); });
    EXPECT_TRUE(unlinkFails.fired());
    EXPECT_EQ(said,
              "The test file \"C:\\Program Files\\test$$$1234ajgtr.tmp\" could not be removed: "
              "Input/output error.\n");
}

// Only a refusal of rights reads as missing them: any other failure of the
// test says so with its reason, and leaves no probe behind.
TEST_F(ProgramEntry, AnAdministratorTestThatFailsOtherwiseNamesTheReason) {
    struct Case {
        plat::Facility facility;
        const char* call;
        int error;
        int expected;
        const char* said;
        // True runs the case on the platform without unnamed files, where the probe has a name
        // that the message can give.
        bool named;
    };
    // EPERM and EROFS on open are the refusals: they give 0 and print nothing. EIO gives -1, and
    // the step that failed picks the words: open and fstat say "could not create", close says
    // "could not write".
    const Case cases[] = {
        {plat::Facility::files, "open", EPERM, 0, "", false},
        {plat::Facility::files, "open", EROFS, 0, "", false},
        {plat::Facility::files, "open", EIO, -1,
         "The administrator test could not make a file in C:\\Program Files: Input/output error.\n", false},
        {plat::Facility::files, "open", EPERM, 0, "", true},
        {plat::Facility::files, "open", EROFS, 0, "", true},
        {plat::Facility::files, "open", EIO, -1,
         "The administrator test could not create \"C:\\Program Files\\test$$$1234ajgtr.tmp\": "
         "Input/output error.\n",
         true},
        {plat::Facility::files, "fstat", EIO, -1,
         "The administrator test could not create \"C:\\Program Files\\test$$$1234ajgtr.tmp\": "
         "Input/output error.\n",
         true},
        {plat::Facility::files, "close", EIO, -1,
         "The administrator test could not write \"C:\\Program Files\\test$$$1234ajgtr.tmp\": "
         "Input/output error.\n",
         true},
        {plat::Facility::registry, "open", EIO, -1,
         "The administrator test could not read ProgramFilesDir: Input/output error.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error) + (c.named ? " named" : ""));
        NoUnnamedFilesPlatform platform;
        // Filled for the named cases alone; the others run on the platform that the fixture has
        // set.
        std::optional<plat::ScopedPlatform> scope;
        if (c.named) scope.emplace(platform);
        // The probe's calls are the last of their names in a test that passes.
        int last = 0;
        {
            // A count of INT_MAX is not reached, so nothing fails and the fault merely counts the
            // calls of that name in a passing run. The block ends the counting before the real
            // fault is set.
            const plat::ScopedFault counting(c.facility, INT_MAX, EIO, c.call);
            EXPECT_EQ(IsAdministrator(), 1);
            last = counting.calls();
        }
        // If the passing run made three opens, last is 3 and the third open fails, so the earlier
        // ones, which are not the probe's, still succeed.
        const plat::ScopedFault fault(c.facility, last, c.error, c.call);
        const std::string said = testsupport::captureStandardOutput([&] { EXPECT_EQ(IsAdministrator(), c.expected); });
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(said, c.said);
        EXPECT_TRUE(fs::is_empty(programFilesFolder())) << "the probe file stays behind";
    }
}

TEST_F(ProgramEntry, TheUninstallerSignalsOnlyEventsThatExist) {
    SignalUninstallerStart();
    SignalUninstallerEnd();
    std::vector<plat::NamedEventState> events;
    ASSERT_EQ(plat::listNamedEvents(events), 0);
    EXPECT_TRUE(events.empty()) << "signalling made an event";

    for (const char* name : {"KavoUninstallerStart", "KavoUninstallerEnd"}) {
        std::unique_ptr<plat::NamedEvent> event;
        ASSERT_EQ(plat::current().events().createEvent(name, false, false, event), 0);
        // The new event starts unsignalled. Without this check the second wait would not prove
        // that the signal came from the call between them.
        EXPECT_EQ(event->wait(0), plat::kWaitTimeout) << name;
        if (std::string(name) == "KavoUninstallerStart") {
            SignalUninstallerStart();
        } else {
            SignalUninstallerEnd();
        }
        EXPECT_EQ(event->wait(0), plat::kWaitObject0) << name;
    }
}

TEST_F(ProgramEntry, TheCopyWaitsForItsLauncherToEnd) {
    plat::Processes& processes = plat::current().processes();
    LogCapture log;
    std::unique_ptr<plat::Process> launcher;
    ASSERT_EQ(processes.start("sleep 0.3", nullptr, launcher), 0);
    {
        // The launcher's process id reaches the copy through this variable.
        ScopedEnvironment named("KAVO_UNINSTALL_LAUNCHER", std::to_string(launcher->id()).c_str());
        WaitForLauncherEnd(log);
        // A wait of 0 succeeds at once because the helper came back after the process had ended;
        // had it returned early, the sleep of 0.3 seconds would still be running.
        EXPECT_EQ(launcher->wait(0), plat::kWaitObject0);
        EXPECT_EQ(std::getenv("KAVO_UNINSTALL_LAUNCHER"), nullptr);
    }
    // Texts that name no process are dropped at once.
    for (const char* text : {"", "x", "12x", "-1", " 5", "0", "2147483647", "99999999999999999999"}) {
        // The whole text has to be a positive number. A lenient reading would take 12 from "12x"
        // or 5 from " 5" and wait for an unrelated process; 2147483647 is above the highest
        // process id of Linux, and the last text does not fit 64 bits.
        ScopedEnvironment named("KAVO_UNINSTALL_LAUNCHER", text);
        WaitForLauncherEnd(log);
        EXPECT_EQ(std::getenv("KAVO_UNINSTALL_LAUNCHER"), nullptr) << text;
    }
}

TEST_F(ProgramEntry, OnlyALaunchersCopyCountsAsOne) {
    const std::string temp = temporaryFolder();
    // A copy's log lies in a folder directly below the temporary one, named kavouninst- and six
    // characters; five are refused, and so is a folder one level deeper. Both separators count,
    // and "sub\.." is resolved before the comparison. The test creates none of these folders, so
    // the answer does not need them to exist.
    const struct {
        std::string path;
        bool copy;
    } cases[] = {
        {temp + "kavouninst-a1B2c3\\kavouninst.log", true},
        {temp + "kavouninst-a1B2c3/kavouninst.log", true},
        {temp + "kavouninst-a1B2c3\\sub\\..\\kavouninst.log", true},
        {temp + "kavouninst.log", false},
        {temp + "kavouninst-a1B2c\\kavouninst.log", false},
        {temp + "other-a1B2c3\\kavouninst.log", false},
        {temp + "kavouninst-a1B2c3\\install.log", false},
        {temp + "x\\kavouninst-a1B2c3\\kavouninst.log", false},
        {"C:\\Program Files\\kavouninst-a1B2c3\\kavouninst.log", false},
        {work() + "/kavouninst-a1B2c3/kavouninst.log", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLauncherCopy(c.path.c_str()), c.copy) << c.path;
}

// The log as OpenUninstallLog leaves it: its refusal, as said on the log
// and on standard output, and what its stream reads.
struct UninstallLogOpen {
    std::string refusal;
    std::string logged;
    std::string printed;
    std::string bytes;
};

UninstallLogOpen openUninstallLog(const std::string& path) {
    UninstallLogOpen result;
    LogCapture log;
    // Declared outside the lambda, so the stream is still open for reading after the capture has
    // ended.
    OpenedActionLog opened;
    result.printed = testsupport::captureStandardOutput([&] { opened = OpenUninstallLog(path.c_str(), log); });
    result.refusal = opened.refusal;
    result.logged = log.text();
    // Without a stream bytes stays empty, which is how the tests see that a refused log was not
    // opened.
    if (!opened.stream) return result;
    char piece[64];
    for (size_t got; (got = std::fread(piece, 1, sizeof piece, opened.stream.get())) > 0;)
        result.bytes.append(piece, got);
    return result;
}

TEST_F(ProgramEntry, AnActionLogThatOthersMayChangeOrReplaceIsRefusedNamingWhy) {
    const std::string folder = work() + "/product";
    const std::string path = folder + "/install.log";
    fs::create_directory(folder);
    writeFile(path, "uninstall.xml\r\n");
    // The link leads to the same file that the first case accepts, so its refusal comes from the
    // link itself.
    fs::create_symlink(path, folder + "/link.log");
    // Write permission decides, not read: 0640 passes, while 0660 lets the group write and 0602
    // everyone else. A folder with 0775 or 0777 lets others rename entries; the sticky bit in
    // 01777 keeps that to the owners and root, so the log is used.
    const struct {
        std::string log;
        mode_t file;
        mode_t folder;
        const char* reason;  // null: used
    } cases[] = {
        {path, 0640, 0755, nullptr},
        {path, 0660, 0755, "can be changed by other users"},
        {path, 0602, 0755, "can be changed by other users"},
        {folder + "/link.log", 0600, 0755, "is a symbolic link"},
        {path, 0600, 0777, "lies in a folder where other users can put another file in its place"},
        {path, 0600, 0775, "lies in a folder where other users can put another file in its place"},
        {path, 0600, 01777, nullptr},
    };
    for (const auto& c : cases) {
        // Sets both modes anew for each case, so none depends on the one before. Unlike the mode
        // given at creation, chmod is not cut by the umask.
        ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
        ASSERT_EQ(::chmod(folder.c_str(), c.folder), 0);
        const UninstallLogOpen opened = openUninstallLog(c.log);
        if (!c.reason) {
            EXPECT_EQ(opened.refusal, "") << c.log << " " << std::oct << c.file << " in " << c.folder;
            EXPECT_EQ(opened.printed, "");
            EXPECT_EQ(opened.bytes, "uninstall.xml\r\n");
            continue;
        }
        // The same sentence is expected three times: bare in the result, with "\n" on standard
        // output and with "\r\n" in the log.
        const std::string refusal = "ERROR: The action log " + c.log + " " + c.reason + "; it is not used.";
        EXPECT_EQ(opened.refusal, refusal) << std::oct << c.file << " in " << c.folder;
        EXPECT_EQ(opened.printed, refusal + "\n");
        EXPECT_EQ(opened.logged, refusal + "\r\n");
        EXPECT_EQ(opened.bytes, "");
    }
    // One that cannot be opened is named where it is read.
    const UninstallLogOpen missing = openUninstallLog(folder + "/missing.log");
    // An empty refusal thus does not mean that the log was opened; a caller has to look at the
    // stream as well.
    EXPECT_EQ(missing.refusal, "");
    EXPECT_EQ(missing.printed, "");
}

TEST_F(ProgramEntry, AnActionLogOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string path = work() + "/install.log";
    writeFile(path, "uninstall.xml\r\n");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    // Any id but root's would do, as the test runs as root here. The mode 0600 set before rules
    // out a refusal for write permission.
    ASSERT_EQ(::chown(path.c_str(), 4242, 4242), 0);
    EXPECT_EQ(openUninstallLog(path).refusal,
              "ERROR: The action log " + path + " belongs to another user; it is not used.");
}

}  // namespace
}  // namespace program_entry_test
