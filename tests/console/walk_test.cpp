#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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
        std::string shown;
        std::string typed;  // empty: nothing
    };
    // A folder answer is asked again, with the engine's reason, until the
    // install and the uninstall can both work there: not relative (to the
    // working folder or to a drive's), below a file, longer than a path,
    // through a ".." level or a link, holding a control character or a NUL,
    // or where the uninstall would not delete its wildcards.
    namespace fs = std::filesystem;
    fs::create_directories(root() + "/drives/c/Target");
    fs::create_directory_symlink(root() + "/drives/c/Target", root() + "/drives/c/Link");
    std::ofstream(root() + "/drives/c/notes.txt") << "a file";
    const std::string overLong(1600, 'n');
    const std::string folderPrompt = "Install to [C:\\Program Files\\Console Fixture]:";
    const char* const nextPage = "Press ENTER for the next page...";
    const Step steps[] = {
        {"Welcome to the Console Fixture installer.", ""},
        {"Please read the licence agreement.", ""},
        {"Press Enter to continue...", "\n"},
        // The licence is longer than one page: a stop inside it and one at its end.
        {"CONSOLE FIXTURE LICENCE AGREEMENT", ""},
        {nextPage, "\n"},
        {"End of the licence agreement.", ""},
        {nextPage, "\n"},
        {"Do you accept the licence? ([no] or yes): ", "yes\n"},
        {"Press Enter to continue...", "\n"},
        {"Release notes", ""},
        {nextPage, "\n"},
        {folderPrompt, "/srv/walk\n"},
        {"\"\\srv\\walk\" is not an absolute path on a drive, such as C:\\Program Files.", ""},
        {folderPrompt, "Walk\\Here\n"},
        {"\"Walk\\Here\" is not an absolute path on a drive, such as C:\\Program Files.", ""},
        {folderPrompt, "C:Walk\n"},
        {"\"C:Walk\" is not an absolute path on a drive, such as C:\\Program Files.", ""},
        {folderPrompt, "C:\\notes.txt\\Sub\n"},
        {"\"C:\\notes.txt\" is a file, not a folder.", ""},
        {folderPrompt, "C:\\" + overLong + "\n"},
        {"The folder is longer than 1559 characters.", ""},
        {folderPrompt, "C:\\Program Files\\..\\..\\escape\n"},
        {"\"C:\\Program Files\\..\\..\\escape\" holds a \"..\" level: name the folder without it.", ""},
        {folderPrompt, "C:\\Link\\Walk\n"},
        {"\"C:\\Link\" is a symbolic link: the installation's folder must be reached without one.", ""},
        {folderPrompt, "C:\\Walk\x1b[2J\n"},
        {"(the answer holds 0x1B).", ""},
        {folderPrompt, std::string("C:\\Walk\0\\Elsewhere\n", 19)},
        {"An answer cannot hold a NUL byte; type it again:", "C:\\\n"},
        {"The uninstall could not delete \"install.*\" in \"C:\\\": the folder is a root.", ""},
        {folderPrompt, "C:\\Walk\n"},
        {"  2) Standard (program and examples)", ""},
        {"Enter your choice [1-3, default is 2]: ", "3\n"},
        {"Send anonymous usage reports? (no or yes): ", "no\n"},
    };
    TerminalSession session(80, 24, Arguments());
    ASSERT_TRUE(session.started());
    for (const Step& step : steps) {
        ASSERT_TRUE(session.waitFor(step.shown)) << step.shown << "\n" << session.output();
        if (!step.typed.empty()) session.type(step.typed);
    }
    EXPECT_EQ(session.finish(), 0) << session.output();
    const std::string& output = session.output();
    EXPECT_LT(output.find(nextPage), output.find("End of the licence agreement."));
    for (const char* line : {"VAR ACCEPT=1", "VAR INSTALLDIR=C:\\Walk", "VAR FLAVOUR=2", "VAR REPORTS=0"})
        EXPECT_NE(output.find(line), std::string::npos) << line << "\n" << output;
    EXPECT_NE(output.find("The Console Fixture is installed."), std::string::npos);
}

// A prompt's end, and what is typed there.
struct Answer {
    const char* prompt;
    const char* typed;
};

// Input that ends at any prompt: each question with a default takes it and
// says so, the first without one cancels the run, which exits with 1, as
// does a question whose answer was refused.
TEST_F(ConsoleWalk, EndOfInputTakesTheDefaultsAndCancelsAtTheQuestionWithoutOne) {
    const std::string folder = "Input has ended: taking the default C:\\Program Files\\Console Fixture.";
    const std::string flavour = "Input has ended: taking the default 2) Standard (program and examples).";
    const std::string cancelled =
        "Input has ended and the question has no usable default: the installation is cancelled.";
    const std::string refused = "Input has ended after a refused answer: the installation is cancelled.";
    const std::string continuing = "Input has ended: continuing.";
    const std::vector<Answer> toTheLicence = {{"continue...", "\n"}, {"page...", "\n"}, {"page...", "\n"}};
    std::vector<Answer> toTheFolder = toTheLicence;
    toTheFolder.insert(toTheFolder.end(), {{"yes): ", "yes\n"}, {"continue...", "\n"}, {"page...", "\n"}});
    std::vector<Answer> refusedFolder = toTheFolder;
    refusedFolder.push_back({"]:", "Q:\\Walk\n"});
    std::vector<Answer> toTheFlavour = toTheFolder;
    toTheFlavour.push_back({"]:", "\n"});
    std::vector<Answer> refusedFlavour = toTheFlavour;
    refusedFlavour.push_back({"]: ", "9\n"});
    std::vector<Answer> toTheReports = toTheFlavour;
    toTheReports.push_back({"]: ", "\n"});
    const struct {
        const char* what;
        std::vector<Answer> typed;  // before input ends
        std::vector<std::string> said;
        const char* accept;
    } cases[] = {
        // Each wait for Enter goes on, as an empty line would, and says so.
        {"at the first wait",
         {},
         {continuing, continuing, continuing, "Input has ended: taking the default no.", folder, flavour, cancelled},
         "0"},
        {"at the licence question",
         toTheLicence,
         {"Input has ended: taking the default no.", folder, flavour, cancelled},
         "0"},
        {"at the folder question", toTheFolder, {folder, flavour, cancelled}, "1"},
        {"at the question without a default", toTheReports, {cancelled}, "1"},
        {"at the folder asked again", refusedFolder, {refused}, "1"},
        {"at the choice asked again", refusedFlavour, {refused}, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalSession session(80, 24, Arguments());
        ASSERT_TRUE(session.started());
        for (const Answer& answer : c.typed) {
            ASSERT_TRUE(session.waitFor(answer.prompt)) << answer.prompt << "\n" << session.output();
            session.type(answer.typed);
        }
        // Ctrl-D at the start of a line ends a terminal's input.
        session.type("\x04");
        EXPECT_EQ(session.finish(), 1) << session.output();
        const std::string& output = session.output();
        size_t from = 0;
        for (const std::string& line : c.said) {
            const size_t at = output.find(line, from);
            EXPECT_NE(at, std::string::npos) << line << "\n" << output;
            if (at != std::string::npos) from = at + line.size();
        }
        EXPECT_EQ(Occurrences(output, "Input has ended"), c.said.size()) << output;
        EXPECT_NE(output.find(std::string("VAR ACCEPT=") + c.accept), std::string::npos) << output;
        EXPECT_NE(output.find("VAR REPORTS=ask"), std::string::npos) << output;
        EXPECT_EQ(output.find("Installing..."), std::string::npos);
    }
}

TEST_F(ConsoleWalk, AutomaticInstallationAsksNothing) {
    TerminalSession session(80, 24, Arguments("autoInstall"));
    ASSERT_TRUE(session.started());
    // Nothing is typed: a question would keep the program waiting.
    EXPECT_EQ(session.finish(), 0) << session.output();
    const std::string& output = session.output();
    EXPECT_NE(output.find("Automatic installation was successful!"), std::string::npos) << output;
    EXPECT_EQ(output.find("(no or yes)"), std::string::npos);
    EXPECT_NE(output.find("VAR INSTALLDIR=C:\\Program Files\\Console Fixture"), std::string::npos);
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
