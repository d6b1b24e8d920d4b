#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/console_capture.h"
#include "tests/support/temp_platform_root.h"

namespace walk_test {
namespace {

using testsupport::TerminalSession;

size_t Occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// The console fixture walked by console_walk in an 80x24 terminal.
class ConsoleWalk : public TempPlatformRoot {
protected:
    static std::vector<std::string> Arguments(const char* input = nullptr) {
        std::vector<std::string> arguments{CONSOLE_WALK_PATH, CONSOLE_FIXTURES};
        if (input) arguments.emplace_back(input);
        return arguments;
    }
};

TEST_F(ConsoleWalk, InteractiveAnswersReachTheVariables) {
    struct Step {
        const char* shown;
        const char* typed;  // null: nothing
    };
    const char* const nextPage = "Press ENTER for the next page...";
    const Step steps[] = {
        {"Welcome to the Console Fixture installer.", nullptr},
        {"Please read the licence agreement.", nullptr},
        {"Press Enter to continue...", "\n"},
        // The licence is longer than one page: a stop inside it and one at its end.
        {"CONSOLE FIXTURE LICENCE AGREEMENT", nullptr},
        {nextPage, "\n"},
        {"End of the licence agreement.", nullptr},
        {nextPage, "\n"},
        {"Do you accept the licence? ([no] or yes): ", "yes\n"},
        {"Press Enter to continue...", "\n"},
        {"Release notes", nullptr},
        {nextPage, "\n"},
        {"Install to [/opt/console-fixture]:", "/srv/walk\n"},
        {"  2) Standard (program and examples)", nullptr},
        {"Enter your choice [1-3, default is 2]: ", "3\n"},
        {"Send anonymous usage reports? (no or yes): ", "no\n"},
    };
    TerminalSession session(80, 24, Arguments());
    ASSERT_TRUE(session.started());
    for (const Step& step : steps) {
        ASSERT_TRUE(session.waitFor(step.shown)) << step.shown << "\n" << session.output();
        if (step.typed) session.type(step.typed);
    }
    EXPECT_EQ(session.finish(), 0) << session.output();
    const std::string& output = session.output();
    EXPECT_LT(output.find(nextPage), output.find("End of the licence agreement."));
    for (const char* line : {"VAR ACCEPT=1", "VAR INSTALLDIR=\\srv\\walk", "VAR FLAVOUR=2", "VAR REPORTS=0"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(output.find("The Console Fixture is installed."), std::string::npos);
}

TEST_F(ConsoleWalk, EndOfInputTakesTheDefaultsAndCancelsAtTheQuestionWithoutOne) {
    TerminalSession session(80, 24, Arguments(), "/dev/null");
    ASSERT_TRUE(session.started());
    EXPECT_EQ(session.finish(), 0) << session.output();
    const std::string& output = session.output();
    EXPECT_EQ(Occurrences(output, "Input has ended and the question has no default: the installation is cancelled."),
              1u)
        << output;
    for (const char* line :
         {"VAR ACCEPT=0", "VAR INSTALLDIR=\\opt\\console-fixture", "VAR FLAVOUR=1", "VAR REPORTS=ask"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_EQ(output.find("Installing..."), std::string::npos);
}

TEST_F(ConsoleWalk, AutomaticInstallationAsksNothing) {
    TerminalSession session(80, 24, Arguments("autoInstall"));
    ASSERT_TRUE(session.started());
    // Nothing is typed: a question would keep the program waiting.
    EXPECT_EQ(session.finish(), 0) << session.output();
    const std::string& output = session.output();
    EXPECT_NE(output.find("Automatic installation was successful!"), std::string::npos) << output;
    EXPECT_EQ(output.find("(no or yes)"), std::string::npos);
    EXPECT_NE(output.find("VAR INSTALLDIR=\\opt\\console-fixture"), std::string::npos);
}

// A licence that cannot be read stops the walk at its page with why, before
// the question that asks to accept it; an unattended run answers by its
// command as before, and says that the licence could not be shown.
TEST_F(ConsoleWalk, AnUnreadableLicenceStopsTheWalkWithItsMessage) {
    namespace fs = std::filesystem;
    const fs::path fixtures = CONSOLE_FIXTURES;
    const fs::path folder = fs::path(work()) / "cut-off licence";
    fs::create_directory(folder);
    fs::copy_file(fixtures / "install.xml", folder / "install.xml");
    fs::copy_file(fixtures / "notes.md", folder / "notes.md");
    fs::copy_file(fixtures.parent_path() / "rtf" / "licence_cutoff.rtf", folder / "licence.rtf");
    const char* const message =
        "The text \"licence.rtf\" cannot be shown: its RTF is cut off or its braces do not pair.";

    TerminalSession session(80, 24, {CONSOLE_WALK_PATH, folder.string()});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.waitFor("Please read the licence agreement.")) << session.output();
    ASSERT_TRUE(session.waitFor(message)) << session.output();
    ASSERT_TRUE(
        session.waitFor("The installation cannot continue: the page \"Licence\" asks about a text that "
                        "cannot be shown, and cannot be passed."))
        << session.output();
    EXPECT_NE(session.finish(), 0) << session.output();
    const std::string& output = session.output();
    for (const char* unasked : {"Press Enter to continue...", "Do you accept the licence?", "Installing..."})
        EXPECT_EQ(output.find(unasked), std::string::npos) << unasked << "\n" << output;
    EXPECT_NE(output.find("VAR ACCEPT=0"), std::string::npos) << output;

    TerminalSession unattended(80, 24, {CONSOLE_WALK_PATH, folder.string(), "autoInstall"});
    ASSERT_TRUE(unattended.started());
    EXPECT_EQ(unattended.finish(), 0) << unattended.output();
    EXPECT_NE(unattended.output().find(message), std::string::npos) << unattended.output();
    EXPECT_NE(unattended.output().find("Automatic installation was successful!"), std::string::npos)
        << unattended.output();
}

}  // namespace
}  // namespace walk_test
