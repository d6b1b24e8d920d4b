#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <wx/uiaction.h>

#include "operations/program_window.h"
#include "platform/platform.h"
#include "platform/registry.h"
#include "platform/root.h"
#include "tests/gui/window_harness.h"
#include "tests/gui/x11_windows.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"

// The installer program with its window: the entry's own boxes in a child of
// this program, and the packaged demo setup run as a process of its own that
// the tests drive only with the keys a user would press. While they do, this
// program shows no window: it would take the keyboard from the setup's.

namespace {

namespace fs = std::filesystem;

constexpr char kEntryCaption[] = "Orvik Software installer";

TEST(ProgramEntryWindow, DISABLED_ChildShowsTheEntrysBoxes)
{
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    guitest::ScriptedMessageBoxes boxes;
    ASSERT_TRUE(WindowToolkitStarts());
    // A toolkit run of its own after the test that started and ended one.
    ShowProgramMessageBox("Needs rights", ProgramMessageIcon::warning);
    ShowProgramMessageBox("Broken download", ProgramMessageIcon::error);
    EXPECT_EQ(ActiveWxGUI, nullptr);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].text, "Needs rights");
    EXPECT_EQ(boxes.shown[1].text, "Broken download");
    for (const auto& box : boxes.shown)
        EXPECT_EQ(box.caption, kEntryCaption);
    EXPECT_TRUE(boxes.shown[0].style & wxICON_WARNING);
    EXPECT_TRUE(boxes.shown[1].style & wxICON_ERROR);
}

TEST(ProgramEntryWindow, TheToolkitStartsAgainForEachBox)
{
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    const ProgramRun run = guitest::RunTestInChild("ProgramEntryWindow.DISABLED_ChildShowsTheEntrysBoxes");
    EXPECT_TRUE(guitest::ChildPassed(run)) << run.out << run.err;
}

// The demo product packed into a setup once for the suite; each test runs it
// in a fresh platform root.
class InstallerWindowProgram : public TempPlatformRoot {
protected:
    static void SetUpTestSuite()
    {
        std::string pattern = (fs::temp_directory_path() / "kavo-window-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        windowSuiteFolder_ = pattern;
        const std::string product = windowSuiteFolder_ + "/product";
        fs::copy(DEMO_PRODUCT, product, fs::copy_options::recursive);
        fs::copy_file(INSTALLER_PATH, product + "/installer.exe");
        const ProgramRun packed = runProgram(
            {PACKAGER_PATH, "--level", "1", "--exe", INSTALLER_PATH, "--out", setup(), product}, windowSuiteFolder_);
        ASSERT_EQ(packed.exitCode, 0) << packed.err;
    }

    static void TearDownTestSuite() { fs::remove_all(windowSuiteFolder_); }

    void SetUp() override
    {
        TempPlatformRoot::SetUp();
        ASSERT_TRUE(guitest::Toolkit::Start());
        std::string resolved;
        ASSERT_EQ(plat::platformRoot(resolved), 0);
    }

    void TearDown() override
    {
        if (running_ > 0) {
            kill(running_, SIGKILL);
            waitForProgram(running_);
        }
        TempPlatformRoot::TearDown();
    }

    static std::string setup() { return windowSuiteFolder_ + "/setup"; }
    std::string productFolder() const { return root() + "/drives/c/Program Files/Kavo Demo"; }

    ProgramRun run(std::vector<std::string> arguments, const std::string& program = setup())
    {
        arguments.insert(arguments.begin(), program);
        return runProgram(arguments, work());
    }

    void start(std::vector<std::string> arguments, const std::string& program = setup())
    {
        arguments.insert(arguments.begin(), program);
        running_ = startProgram(arguments, work(), "window");
        ASSERT_GT(running_, 0);
    }

    // Whether the started program has ended; its exit code goes to exitCode.
    bool ended()
    {
        int status = 0;
        if (waitpid(running_, &status, WNOHANG) != running_)
            return false;
        running_ = -1;
        exitCode_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
        return true;
    }

    // Presses a key on the display, as a user would, once the window with
    // that title shows and has the focus, and again while it stays: until
    // the started program has ended. Its exit code, or -1 when it never
    // ended.
    int pressUntilEnded(const std::string& title, int key)
    {
        wxUIActionSimulator keyboard;
        auto lastPress = std::chrono::steady_clock::time_point();
        const bool done = eventually([&] {
            if (ended())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastPress > std::chrono::milliseconds(300) && guitest::FocusShownWindow(title)) {
                keyboard.Char(key);
                lastPress = now;
            }
            return false;
        });
        return done ? exitCode_ : -1;
    }

    std::string windowOutput() const { return readFile(work() + "/window.out"); }

    static std::string windowSuiteFolder_;
    pid_t running_ = -1;
    int exitCode_ = -1;
};

std::string InstallerWindowProgram::windowSuiteFolder_;

TEST_F(InstallerWindowProgram, WithoutADisplayItSaysSoAndRunsAsOnTheConsole)
{
    const ProgramRun console = run({"-gui=0"});
    const ScopedEnvironment secondRoot("KAVO_PLATFORM_ROOT", (work() + "/second").c_str());
    const ScopedEnvironment noDisplay("DISPLAY", nullptr);
    const ProgramRun windowless = run({});
    EXPECT_EQ(windowless.err, "No display: running on the console.\n");
    EXPECT_EQ(windowless.out, console.out);
    EXPECT_EQ(windowless.exitCode, console.exitCode);
    EXPECT_NE(console.out.find("Welcome to the Kavo Demo installer."), std::string::npos) << console.out;
}

TEST_F(InstallerWindowProgram, TheEntrysBoxesWaitForTheUserAndTheRunEndsWithNothingInstalled)
{
    const std::string bytes = readFile(setup());
    std::string damaged = bytes;
    damaged.back() = static_cast<char>(damaged.back() ^ 0x01);
    const std::string damagedSetup = work() + "/damaged-setup";
    writeFile(damagedSetup, damaged);
    fs::permissions(damagedSetup, fs::perms::owner_all);

    struct Case {
        const char* label;
        std::string program;
        bool withoutProgramFolder;
        int exitCode;
    };
    const Case cases[] = {
        {"checksum", damagedSetup, false, 1},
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
        EXPECT_EQ(pressUntilEnded(kEntryCaption, WXK_RETURN), c.exitCode);
        EXPECT_EQ(windowOutput(), "");
        EXPECT_FALSE(fs::exists(productFolder()));
    }
}

}  // namespace
