/*
 * Checks named events, which processes share by name under one platform root, and at the end the
 * log of setting broadcasts. The fixture creates events, tries to open them and starts the standin
 * program as a second process, which answers through its exit code. An event goes away with its
 * last handle, so a test keeps the returned pointer for as long as the event must live and resets
 * it to let go.
 */
#include "platform/events.h"

#include <gtest/gtest.h>

#include "platform/broadcast.h"
#include "platform/errors.h"
#include "platform/platform.h"
#include "platform/processes.h"
#include "platform/root.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_platform_root.h"

namespace events_test {
namespace {

namespace fs = std::filesystem;

plat::NamedEvents& events() { return plat::current().events(); }

// The quotes keep a path with spaces in it together as one word of the command line.
std::string standin(const std::string& words) { return std::string("\"") + STANDIN_PATH + "\" " + words; }

class NamedEvents : public TempPlatformRoot {
protected:
    std::unique_ptr<plat::NamedEvent> create(const char* name, bool manualReset = false, bool initiallySet = false) {
        std::unique_ptr<plat::NamedEvent> event;
        EXPECT_EQ(events().createEvent(name, manualReset, initiallySet, event), 0) << name;
        return event;
    }

    // The handle closes again on return, so this only tells whether the event can be opened and
    // does not keep it alive.
    static int open(const char* name) {
        std::unique_ptr<plat::NamedEvent> event;
        return events().openEvent(name, event);
    }

    // Starts a standin command; the test fails when it cannot start.
    static std::unique_ptr<plat::Process> start(const std::string& words) {
        std::unique_ptr<plat::Process> process;
        EXPECT_EQ(plat::current().processes().start(standin(words), nullptr, process), 0) << words;
        return process;
    }

    // Waits for the process to end first, so that the code read is its final one.
    static uint32_t exitCodeOf(plat::Process& process) {
        EXPECT_EQ(process.wait(plat::kInfinite), plat::kWaitObject0);
        uint32_t code = 0;
        EXPECT_EQ(process.exitCode(code), 0);
        return code;
    }
};

TEST_F(NamedEvents, AutoResetReleasesOneWaitAndManualResetStays) {
    auto automatic = create("Auto");
    EXPECT_EQ(automatic->wait(0), plat::kWaitTimeout);
    EXPECT_EQ(automatic->wait(20), plat::kWaitTimeout);
    ASSERT_EQ(automatic->set(), 0);
    // An auto-reset event holds one signal at most: after two sets the first wait succeeds and the
    // second times out.
    ASSERT_EQ(automatic->set(), 0);
    EXPECT_EQ(automatic->wait(0), plat::kWaitObject0);
    EXPECT_EQ(automatic->wait(0), plat::kWaitTimeout);

    auto manual = create("Manual", true, true);
    EXPECT_EQ(manual->wait(0), plat::kWaitObject0);
    // A wait without a limit returns here only because the wait before it left the manual-reset
    // event signalled.
    EXPECT_EQ(manual->wait(plat::kInfinite), plat::kWaitObject0);

    // Creating an existing event opens it, whatever kind was asked for.
    auto again = create("Auto", true, true);
    // The request for a signalled manual-reset event had no effect on the existing one. Both
    // handles share one state, so a signal set through again is used up by the wait through
    // automatic.
    EXPECT_EQ(automatic->wait(0), plat::kWaitTimeout);
    ASSERT_EQ(again->set(), 0);
    EXPECT_EQ(automatic->wait(0), plat::kWaitObject0);
    EXPECT_EQ(again->wait(0), plat::kWaitTimeout);
}

TEST_F(NamedEvents, AnEventLivesUntilItsLastHandleCloses) {
    EXPECT_EQ(open("KavoUninstallerEnd"), plat::kErrorFileNotFound);
    auto creator = create("KavoUninstallerEnd");
    std::unique_ptr<plat::NamedEvent> opened;
    ASSERT_EQ(events().openEvent("KavoUninstallerEnd", opened), 0);
    // Names are case-sensitive, so this spelling finds nothing while the event is alive.
    EXPECT_EQ(open("kavouninstallerend"), plat::kErrorFileNotFound);
    // The creator's handle has no special role: the event stays usable through the other one and
    // goes, along with its file, when that closes too.
    creator.reset();
    ASSERT_EQ(opened->set(), 0);
    opened.reset();
    EXPECT_EQ(open("KavoUninstallerEnd"), plat::kErrorFileNotFound);
    EXPECT_FALSE(fs::exists(root() + "/events/KavoUninstallerEnd"));

    // An empty name, the two dot entries and names with a slash or backslash are refused for
    // creating and opening alike.
    for (const char* name : {"", ".", "..", "Global\\Name", "a/b"}) {
        std::unique_ptr<plat::NamedEvent> event;
        EXPECT_EQ(events().createEvent(name, false, false, event), plat::kErrorInvalidParameter) << name;
        EXPECT_EQ(events().openEvent(name, event), plat::kErrorInvalidParameter) << name;
    }
}

TEST_F(NamedEvents, ASetInOneProcessReleasesAWaitInAnother) {
    // This variable hides the fixture's start(), which is why the calls below go through this->.
    auto start = create("KavoUninstallerStart");
    auto setter = this->start("event set KavoUninstallerStart");
    EXPECT_EQ(exitCodeOf(*setter), 0u);
    // The setter has already ended, so a signal outlasts the process that gave it as long as a
    // handle keeps the event.
    EXPECT_EQ(start->wait(plat::kInfinite), plat::kWaitObject0);
    EXPECT_EQ(start->wait(0), plat::kWaitTimeout);

    auto waiter = this->start("event wait KavoUninstallerStart");
    // It does not matter whether the waiter is waiting yet, as the signal stays until a wait takes
    // it.
    ASSERT_EQ(start->set(), 0);
    EXPECT_EQ(exitCodeOf(*waiter), 0u);
    // The other process took the one signal.
    EXPECT_EQ(start->wait(0), plat::kWaitTimeout);

    auto timedOut = this->start("event wait KavoUninstallerStart /t 10");
    EXPECT_EQ(exitCodeOf(*timedOut), 1u);
    // Setting an event that no process holds ends with 1, the same code as the wait that ran out
    // of time above.
    EXPECT_EQ(exitCodeOf(*this->start("event set Nobody")), 1u);
}

TEST_F(NamedEvents, AnEventOfAProcessThatEndedIsGone) {
    // Nothing in this test creates the event, so with /c the standin has to do it, and the test
    // polls until it appears.
    auto holder = start("event wait Held /c");
    std::unique_ptr<plat::NamedEvent> seen;
    ASSERT_TRUE(eventually([&] { return events().openEvent("Held", seen) == 0; }));
    // This handle has to close, or the test itself would keep the event alive after the holder has
    // ended.
    seen.reset();
    EXPECT_EQ(open("Held"), 0);
    ASSERT_EQ(plat::current().processes().terminate(holder->id()), 0);
    // Ended but not yet reaped, the holder no longer counts.
    EXPECT_TRUE(eventually([&] { return open("Held") == plat::kErrorFileNotFound; }));
    // 137 is 128 plus 9, the usual code for a process ended by SIGKILL.
    EXPECT_EQ(exitCodeOf(*holder), 137u);
    EXPECT_EQ(open("Held"), plat::kErrorFileNotFound);

    auto released = start("event wait Released /c");
    ASSERT_TRUE(eventually([&] { return events().openEvent("Released", seen) == 0; }));
    ASSERT_EQ(seen->set(), 0);
    // Once this handle is closed the standin's is the last, so the event and its file must be gone
    // when the standin ends.
    seen.reset();
    EXPECT_EQ(exitCodeOf(*released), 0u);
    EXPECT_EQ(open("Released"), plat::kErrorFileNotFound);
    EXPECT_FALSE(fs::exists(root() + "/events/Released"));
}

TEST_F(NamedEvents, StandinListsTheLivingEvents) {
    auto automatic = create("KavoUninstallerStart");
    auto manual = create("Manual", true, true);
    const ProgramRun run = runProgram({STANDIN_PATH, "event", "list"}, work());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The list is made by another process and still shows one handle for each event, so listing
    // does not count itself.
    EXPECT_EQ(run.out,
              "KavoUninstallerStart    auto-reset    not signalled    1 handle\n"
              "Manual    manual-reset    signalled    1 handle\n");
}

using SettingBroadcast = TempPlatformRoot;

TEST_F(SettingBroadcast, EachBroadcastIsOneLineOfTheLog) {
    plat::Broadcast& broadcast = plat::current().broadcast();
    ASSERT_EQ(broadcast.settingChange("Environment", plat::MessageText::narrow), 0);
    ASSERT_EQ(broadcast.settingChange("Environment", plat::MessageText::wide), 0);
    // Both calls send the same words and differ only in A for narrow and W for wide; the second
    // line is added after the first.
    EXPECT_EQ(readFile(root() + "/broadcast.log"), "WM_SETTINGCHANGE A Environment\nWM_SETTINGCHANGE W Environment\n");
}

}  // namespace
}  // namespace events_test
