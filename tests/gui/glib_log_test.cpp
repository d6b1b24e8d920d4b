#include <glib.h>

#include <string>

#include "operations/program/program_window.h"
#include "tests/gui/window_harness.h"
#include "tests/support/test_files.h"
#include "ui/console/terminal_stream.h"

// GLib's log in a window run, whose standard error is the filtered stream:
// a child of this program starts the window's toolkit on it and writes to
// GLib's log, as the toolkit does.

namespace glib_log_test {
namespace {

TEST(GLibLogChild, WritesWhereTheWindowRunsToolkitLogs) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    FilterStandardStreams();
    std::string why;
    const ProgramWindow* window = FindProgramWindow(why);
    ASSERT_NE(window, nullptr) << why;
    ASSERT_TRUE(window->toolkitStarts());
    g_log("Kavo", G_LOG_LEVEL_WARNING, "%s", "a warning in \x1b[31mred\x1b[0m");
    g_log("KavoQuiet", G_LOG_LEVEL_DEBUG, "%s", "a hidden debug line");
    g_log("KavoShown", G_LOG_LEVEL_DEBUG, "%s", "a shown debug line");
}

TEST(GLibLog, TheToolkitsLinesReachTheFilteredStandardErrorWithoutColour) {
    ASSERT_TRUE(guitest::Toolkit::PrepareDisplay());
    // The toolkit says so while it starts, before the window's code runs.
    const ScopedEnvironment modules("GTK_MODULES", "kavo-missing-module");
    const ScopedEnvironment debug("G_MESSAGES_DEBUG", "KavoShown");
    const ProgramRun run = guitest::RunTestInChild("GLibLogChild.WritesWhereTheWindowRunsToolkitLogs");
    ASSERT_TRUE(guitest::ChildPassed(run)) << run.out << run.err;
    const std::string& err = run.err;
    EXPECT_NE(err.find("Gtk-Message: "), std::string::npos) << err;
    EXPECT_NE(err.find("Failed to load module \"kavo-missing-module\""), std::string::npos) << err;
    const size_t warning = err.find("Kavo-WARNING **: ");
    ASSERT_NE(warning, std::string::npos) << err;
    EXPECT_NE(err.find("a warning in ", warning), std::string::npos) << err;
    EXPECT_NE(err.find("red", warning), std::string::npos) << err;
    EXPECT_NE(err.find("KavoShown-DEBUG: "), std::string::npos) << err;
    EXPECT_NE(err.find("a shown debug line\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("a hidden debug line"), std::string::npos) << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
}

}  // namespace
}  // namespace glib_log_test
