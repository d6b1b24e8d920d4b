/*
 * Runs the program's start and end steps against a temporary platform root: the administrator
 * check, the uninstaller's named events, the wait for a launcher, the recognition of a launcher's
 * copy and the check of an action log's permissions. The fixture derives from TempPlatformRoot,
 * and its helpers turn platform state, such as the temporary folder and the ProgramFilesDir
 * registry value, into something a test can read or change. The tests then call the entry
 * functions directly and look at what is left behind: files, events, environment variables and the
 * text on standard output or in a captured log.
 */
#include "operations/program_entry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

namespace {

namespace fs = std::filesystem;

class ProgramEntry : public TempPlatformRoot {
protected:
    std::string temporaryFolder() {
        std::string folder;
        EXPECT_EQ(plat::current().files().getTempPath(folder), 0);
        return folder;
    }

    std::string programFilesFolder() {
        std::string resolved;
        EXPECT_EQ(plat::platformRoot(resolved), 0);
        return resolved + "/drives/c/Program Files";
    }

    // A null folder deletes the value instead of setting it, so one helper covers both a wrong and
    // a missing setting. The ASSERT macros return from this helper only; the calling test goes on.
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
        // Widens char by char, which is right for ASCII folder names only.
        std::u16string wide(folder, folder + std::char_traits<char>::length(folder));
        // The size is in bytes and counts the terminator: "C:\No such folder" has 17 characters,
        // so 2 * 18 = 36.
        ASSERT_EQ(registry.setValue(key, "ProgramFilesDir", plat::kRegSz, wide.c_str(),
                                    static_cast<uint32_t>(2 * (wide.size() + 1))),
                  0);
    }
};

TEST_F(ProgramEntry, TheAdministratorMayCreateFilesInTheProgramFolder) {
    EXPECT_EQ(IsAdministrator(), 1);
    EXPECT_TRUE(fs::is_empty(programFilesFolder())) << "the probe file stays behind";
    setProgramFilesDir("C:\\No such folder");
    EXPECT_EQ(IsAdministrator(), 0);
    setProgramFilesDir(nullptr);
    EXPECT_EQ(IsAdministrator(), 0);
}

TEST_F(ProgramEntry, AProbeThatCannotBeRemovedFailsTheCheckNamingIt) {
    // The first unlink under the files facility fails with EIO, so the probe file is created but
    // its removal fails; that alone turns the result to 0.
    const plat::ScopedFault unlinkFails(plat::Facility::files, 1, EIO, "unlink");
    const std::string said = testsupport::captureStandardOutput([] { EXPECT_EQ(IsAdministrator(), 0); });
    EXPECT_TRUE(unlinkFails.fired());
    EXPECT_EQ(said, "The test file \"C:\\Program Files\\test$$$1234ajgtr.tmp\" could not be removed.\n");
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
        // The event starts unsignalled; without this check the wait after the signal would prove
        // nothing.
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
        ScopedEnvironment named("KAVO_UNINSTALL_LAUNCHER", std::to_string(launcher->id()).c_str());
        WaitForLauncherEnd(log);
        // A wait of 0 only polls, so success shows that the launcher had ended by the time
        // WaitForLauncherEnd returned.
        EXPECT_EQ(launcher->wait(0), plat::kWaitObject0);
        EXPECT_EQ(std::getenv("KAVO_UNINSTALL_LAUNCHER"), nullptr);
    }
    // Texts that name no process are dropped at once.
    for (const char* text : {"", "x", "12x", "-1", " 5", "0", "2147483647", "99999999999999999999"}) {
        ScopedEnvironment named("KAVO_UNINSTALL_LAUNCHER", text);
        WaitForLauncherEnd(log);
        EXPECT_EQ(std::getenv("KAVO_UNINSTALL_LAUNCHER"), nullptr) << text;
    }
}

TEST_F(ProgramEntry, OnlyALaunchersCopyCountsAsOne) {
    // The cases append names straight to this folder, so they rely on it ending in a separator. A
    // copy needs kavouninst- with six more characters directly below it and the file name
    // kavouninst.log; a1B2c is one short.
    const std::string temp = temporaryFolder();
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

TEST_F(ProgramEntry, AnActionLogOthersMayChangeIsRefused) {
    const std::string path = work() + "/install.log";
    writeFile(path, "uninstall.xml\r\n");
    // Reading by the group does not make the log refused; write permission for others, added
    // below, does.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    LogCapture log;
    bool trusted = false;
    std::string output = testsupport::captureStandardOutput([&] { trusted = ActionLogTrusted(path.c_str(), log); });
    EXPECT_TRUE(trusted);
    EXPECT_EQ(output, "");

    fs::permissions(path, fs::perms::others_write, std::filesystem::perm_options::add);
    output = testsupport::captureStandardOutput([&] { trusted = ActionLogTrusted(path.c_str(), log); });
    EXPECT_FALSE(trusted);
    const std::string message = "ERROR: The action log " + path + " can be changed by other users; it is not used.";
    EXPECT_EQ(output, message + "\n");
    EXPECT_EQ(log.text(), message + "\r\n");
}

}  // namespace
