#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/uiaction.h>

#include "operations/payload/cabinet.h"
#include "operations/program/program_window.h"
#include "platform/events.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/gui/demo_setup.h"
#include "tests/gui/window_harness.h"
#include "tests/gui/x11_windows.h"
#include "tests/support/suite_labels.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/checksum.h"

// The installer program with its window: the entry's own boxes in a child of
// this program, and the packaged demo setup run as a process of its own that
// the tests drive only with the keys a user would press. While they do, this
// program shows no window: it would take the keyboard from the setup's.

namespace installer_window_program_test {
namespace {

namespace fs = std::filesystem;

constexpr char kEntryCaption[] = "Orvik Software installer";
// How long a page of the program takes at most to be built and drawn once
// it is entered.
constexpr std::chrono::milliseconds kPageSettleTime(500);

TEST(ProgramEntryWindowChild, ShowsTheEntrysBoxes) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    guitest::ScriptedMessageBoxes boxes;
    std::string why;
    const ProgramWindow* window = FindProgramWindow(why);
    ASSERT_NE(window, nullptr) << why;
    ASSERT_TRUE(window->toolkitStarts());
    // A toolkit run of its own after the test that started and ended one.
    window->showMessageBox("Needs rights", ProgramMessageIcon::warning);
    window->showMessageBox("Broken download", ProgramMessageIcon::error);
    EXPECT_EQ(ActiveWxGUI, nullptr);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Needs rights");
    EXPECT_EQ(boxes.shown[1].text, "Broken download");
    for (const auto& box : boxes.shown) EXPECT_EQ(box.caption, kEntryCaption);
    EXPECT_TRUE(boxes.shown[0].style & wxICON_WARNING);
    EXPECT_TRUE(boxes.shown[1].style & wxICON_ERROR);
}

TEST(ProgramEntryWindow, TheToolkitStartsAgainForEachBox) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    const ProgramRun run = guitest::RunTestInChild("ProgramEntryWindowChild.ShowsTheEntrysBoxes");
    EXPECT_TRUE(guitest::ChildPassed(run)) << run.out << run.err;
}

class InstallerWindowProgram : public guitest::PackedDemoSuite {
protected:
    void SetUp() override {
        PackedDemoSuite::SetUp();
        ASSERT_TRUE(guitest::Toolkit::Start());
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }

    void TearDown() override {
        if (running_ > 0) {
            kill(running_, SIGKILL);
            waitForProgram(running_);
        }
        PackedDemoSuite::TearDown();
    }

    std::string productFolder() const { return root() + "/drives/c/Program Files/Kavo Demo"; }

    ProgramRun run(std::vector<std::string> arguments, const std::string& program = setup()) {
        arguments.insert(arguments.begin(), program);
        return runProgram(arguments, work());
    }

    void start(std::vector<std::string> arguments, const std::string& program = setup()) {
        arguments.insert(arguments.begin(), program);
        running_ = startProgram(arguments, work(), "window");
        ASSERT_GT(running_, 0);
    }

    // Whether the started program has ended; its exit code goes to exitCode.
    bool ended() {
        int status = 0;
        if (waitpid(running_, &status, WNOHANG) != running_) return false;
        running_ = -1;
        exitCode_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        return true;
    }

    // Presses a key on the display, as a user would, once the window with
    // that title shows and has the focus, and again while it stays: until
    // the started program has ended. Its exit code, or -1 when it never
    // ended.
    int pressUntilEnded(const std::string& title, int key) {
        wxUIActionSimulator keyboard;
        auto lastPress = std::chrono::steady_clock::time_point();
        const bool done = eventually([&] {
            if (ended()) return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPress > std::chrono::milliseconds(300) && guitest::FocusShownWindow(title)) {
                keyboard.Char(key);
                lastPress = now;
                ++keysPressed_;
            }
            return false;
        });
        return done ? exitCode_ : -1;
    }

    std::string windowOutput() const { return readFile(work() + "/window.out"); }

    struct Key {
        int code;
        int modifiers = wxMOD_NONE;
    };
    struct PageKey {
        const char* page;
        std::vector<Key> keys;
    };

    // Presses each page's keys once the debug log shows that page entered
    // after the one before, with the window that has the title focused:
    // whether every page came.
    bool pressOnPages(const std::string& title, const std::vector<PageKey>& pages) {
        wxUIActionSimulator keyboard;
        const std::string log = root() + "/drives/c/Temp/installer_debug.log";
        size_t from = 0;
        for (const PageKey& step : pages) {
            const std::string entered = std::string("Setting dialog \"") + step.page + "\"";
            size_t at = std::string::npos;
            if (!eventually([&] {
                    at = readFile(log).find(entered, from);
                    return at != std::string::npos && guitest::FocusShownWindow(title);
                })) {
                ADD_FAILURE() << "never entered " << step.page << "\n" << readFile(log);
                return false;
            }
            from = at + entered.size();
            // The page is entered before it is built and shown: its keys
            // wait until it has settled, as a person's would.
            std::this_thread::sleep_for(kPageSettleTime);
            if (!guitest::FocusShownWindow(title)) return false;
            for (const Key& key : step.keys) keyboard.Char(key.code, key.modifiers);
        }
        return true;
    }

    pid_t running_ = -1;
    int exitCode_ = -1;
    // Keys pressed by pressUntilEnded, each in a window it found showing.
    int keysPressed_ = 0;
};

KAVO_SUITE_LABEL(InstallerWindowProgram, display);

TEST_F(InstallerWindowProgram, WithoutADisplayItSaysSoAndRunsAsOnTheConsole) {
    const ProgramRun console = run({"-gui=0"});
    const ScopedEnvironment secondRoot("KAVO_PLATFORM_ROOT", (work() + "/second").c_str());
    const ScopedEnvironment noDisplay("DISPLAY", nullptr);
    const ProgramRun windowless = run({});
    EXPECT_EQ(windowless.err, "No display: running on the console.\n");
    EXPECT_EQ(windowless.out, console.out);
    EXPECT_EQ(windowless.exitCode, console.exitCode);
    EXPECT_NE(console.out.find("Welcome to the Kavo Demo installer."), std::string::npos) << console.out;
}

// The setup with the byte at that offset from its payload's start changed,
// and a checksum trailer of its own: the payload, not the download, is what
// is refused.
std::string SetupWithDamagedPayload(const std::string& setup, const std::string& damaged, size_t fromPayload) {
    std::string bytes = readFile(setup);
    bytes.resize(bytes.size() - std::strlen("v2sum: ") - 16);
    const size_t at = fs::file_size(INSTALLER_PATH) + fromPayload;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    writeFile(damaged, bytes);
    EXPECT_EQ(KUtils::appendChecksum(damaged.c_str()), 0);
    fs::permissions(damaged, fs::perms::owner_all);
    return damaged;
}

// Where the stored bytes of the payload's description begin.
size_t DescriptionBytesInPayload(const std::string& setup) {
    const std::string bytes = readFile(setup);
    size_t at = fs::file_size(INSTALLER_PATH) + sizeof(CabinetHeader);
    while (at + sizeof(CabinetFileHeader) <= bytes.size()) {
        CabinetFileHeader header;
        std::memcpy(&header, &bytes[at], sizeof header);
        if (header.tag != kCabinetFileTag) break;
        if (std::strncmp(header.payloadName, "install.xml", sizeof header.payloadName) == 0)
            return at + sizeof header - fs::file_size(INSTALLER_PATH);
        at += sizeof header + static_cast<size_t>(header.storedSize);
    }
    ADD_FAILURE() << "no install.xml in the payload";
    return 0;
}

TEST_F(InstallerWindowProgram, TheEntrysBoxesWaitForTheUserAndTheRunEndsWithNothingInstalled) {
    const std::string bytes = readFile(setup());
    std::string damaged = bytes;
    damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
    const std::string damagedSetup = work() + "/damaged-setup";
    writeFile(damagedSetup, damaged);
    fs::permissions(damagedSetup, fs::perms::owner_all);
    const std::string damagedMagic = SetupWithDamagedPayload(setup(), work() + "/damaged-magic", 0);
    const std::string damagedDescription =
        SetupWithDamagedPayload(setup(), work() + "/damaged-description", DescriptionBytesInPayload(setup()) + 10);

    struct Case {
        const char* label;
        std::string program;
        bool withoutProgramFolder;
        int exitCode;
    };
    const Case cases[] = {
        {"checksum", damagedSetup, false, 1},
        {"payload", damagedMagic, false, 1},
        {"description", damagedDescription, false, 1},
        {"administrator", setup(), true, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.withoutProgramFolder) {
            plat::Registry& registry = plat::current().registry();
            plat::RegistryKey key;
            ASSERT_EQ(registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", plat::kKeyAllAccess, key),
                      0);
            ASSERT_EQ(registry.deleteValue(key, "ProgramFilesDir"), 0);
        }
        start({}, c.program);
        keysPressed_ = 0;
        EXPECT_EQ(pressUntilEnded(kEntryCaption, WXK_RETURN), c.exitCode);
        EXPECT_GT(keysPressed_, 0) << "no box";
        EXPECT_EQ(windowOutput(), "");
        EXPECT_FALSE(fs::exists(productFolder()));
    }
}

// What the take-back of a killed run tells shows in a box the user
// confirms before the window's first page.
TEST_F(InstallerWindowProgram, ShowsTheTakeBackOfAKilledRunBeforeItsFirstPage) {
    const std::string plan = work() + "/plan";
    writeFile(plan, "registry 4 kill rename\n");
    {
        const ScopedEnvironment planned("KAVO_FAULT_PLAN", plan.c_str());
        ASSERT_EQ(run({"-auto", "-gui=0"}).exitCode, 128 + SIGKILL);
    }
    start({"-debug=1"});
    const std::string log = root() + "/drives/c/Temp/installer_debug.log";
    ASSERT_TRUE(eventually([] { return guitest::FocusShownWindow(kEntryCaption); }));
    EXPECT_EQ(readFile(log).find("Setting dialog"), std::string::npos) << "a page came before the box";
    if (const char* folder = getenv("KAVO_SCREENSHOT_DIR")) {
        // Focused before it is drawn, as a page is.
        std::this_thread::sleep_for(kPageSettleTime);
        guitest::SavePicture(guitest::ReadScreenArea(wxRect(wxPoint(0, 0), wxGetDisplaySize())), folder,
                             "take-back-box");
    }
    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_RETURN);
    EXPECT_TRUE(eventually([&] { return readFile(log).find("Setting dialog \"Welcome\"") != std::string::npos; }));
    EXPECT_NE(readFile(log).find("Undoing the installation of Kavo Demo"), std::string::npos);
    EXPECT_NE(windowOutput().find("An interrupted installation of Kavo Demo was undone.\n"), std::string::npos)
        << windowOutput();
    EXPECT_FALSE(fs::exists(productFolder()));
}

// A display connection that breaks (a logout, a dropped remote session)
// ends the run failed, with a line that says so: what it began stays named
// in the lock file for the next run, as after a kill.
TEST_F(InstallerWindowProgram, ALostDisplayEndsTheRunWithALineThatSaysSo) {
    start({"-debug=1"});
    ASSERT_TRUE(pressOnPages("Kavo Demo Setup", {{"Welcome", {{WXK_RETURN}}},
                                                 {"Licence", {{WXK_TAB, wxMOD_SHIFT}, {WXK_SPACE}, {WXK_RETURN}}},
                                                 {"Destination", {}}}));
    ASSERT_TRUE(guitest::CutShownWindowsConnection("Kavo Demo Setup"));
    ASSERT_TRUE(eventually([this] { return ended(); }));
    EXPECT_EQ(exitCode_, 1);
    const std::string err = readFile(work() + "/window.err");
    EXPECT_NE(err.find("The display :"), std::string::npos) << err;
    EXPECT_NE(err.find(" was lost ("), std::string::npos) << err;
    EXPECT_NE(err.find("the run ends here, and the next run of the installer takes back what it changed and did not "
                       "finish.\n"),
              std::string::npos)
        << err;
    EXPECT_FALSE(fs::exists(productFolder()));
}

TEST_F(InstallerWindowProgram, KeysAloneInstallTheDemoAndItsUninstallEntryRemovesIt) {
    start({"-debug=1"});
    // On the licence page the focus is on Back; the accept box is the
    // page's last control, before it.
    ASSERT_TRUE(pressOnPages("Kavo Demo Setup", {{"Welcome", {{WXK_RETURN}}},
                                                 {"Licence", {{WXK_TAB, wxMOD_SHIFT}, {WXK_SPACE}, {WXK_RETURN}}},
                                                 {"Destination", {{WXK_RETURN}}},
                                                 {"Finish", {{WXK_SPACE}}}}));
    ASSERT_TRUE(eventually([this] { return ended(); }));
    EXPECT_EQ(exitCode_, 0) << windowOutput();
    for (const char* name : {"readme.txt", "licence.md", "install.log"})
        EXPECT_TRUE(fs::exists(productFolder() + "/" + name)) << name;

    // The uninstall entry's command, as the list of installed programs runs it.
    plat::Registry& registry = plat::current().registry();
    plat::RegistryKey entry;
    ASSERT_EQ(
        registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo", plat::kKeyRead, entry),
        0);
    uint8_t data[2048] = {};
    uint32_t type = 0;
    uint32_t size = sizeof data;
    ASSERT_EQ(registry.queryValue(entry, "UninstallString", type, data, size), 0);
    std::string command;
    for (uint32_t i = 0; i + 1 < size && (data[i] || data[i + 1]); i += 2) command += static_cast<char>(data[i]);
    // "PROGRAM" -uninstall="LOG" -uninstallApp="NAME"
    const size_t programEnd = command.find('"', 1);
    ASSERT_NE(programEnd, std::string::npos) << command;
    std::string program = command.substr(1, programEnd - 1);
    program = root() + "/drives/" + static_cast<char>(std::tolower(program[0])) + "/" + program.substr(3);
    std::replace(program.begin(), program.end(), '\\', '/');
    std::vector<std::string> arguments;
    for (const char* option : {"-uninstall=", "-uninstallApp="}) {
        const size_t at = command.find(option);
        ASSERT_NE(at, std::string::npos) << command;
        const size_t value = at + std::strlen(option) + 1;
        arguments.push_back(option + command.substr(value, command.find('"', value) - value));
    }
    arguments.push_back("-debug=1");

    std::unique_ptr<plat::NamedEvent> uninstallerEnd;
    ASSERT_EQ(plat::current().events().createEvent("KavoUninstallerEnd", false, false, uninstallerEnd), 0);
    const ProgramRun launcher = run(arguments, program);
    EXPECT_EQ(launcher.exitCode, 0) << launcher.out << launcher.err;
    ASSERT_TRUE(pressOnPages("Kavo Demo Setup", {{"Welcome", {{WXK_RETURN}}}, {"Finish", {{WXK_RETURN}}}}));
    EXPECT_TRUE(eventually([&] { return uninstallerEnd->wait(0) == plat::kWaitObject0; }));
    EXPECT_FALSE(fs::exists(productFolder()));
    plat::RegistryKey gone;
    EXPECT_NE(
        registry.openKey(plat::rootKey(plat::RegistryRoot::localMachine),
                         "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kavo Demo", plat::kKeyRead, gone),
        0);
}

}  // namespace
}  // namespace installer_window_program_test
