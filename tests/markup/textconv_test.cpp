/*
 * Runs the textconv program as a child process and compares its exit code, standard output and
 * standard error with expected text. Tests hand their arguments to the fixture, which adds the
 * program path and owns a temporary folder. Input is either a shared fixture file or a small file
 * written into that folder before the run. The expectations fix three exit codes: 0 for a
 * conversion, 1 for a file that cannot be read or parsed, 2 for wrong arguments.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/markup/markup_test_support.h"
#include "tests/support/run_program.h"
#include "tests/support/test_files.h"

namespace textconv_test {
namespace {

namespace fs = std::filesystem;

const fs::path kMarkdown = markup_test::kFixtures / "markup";
const fs::path kRtf = markup_test::kFixtures / "rtf";

// GoogleTest builds a new fixture object for each test, so folder_ starts fresh and two tests can
// both write unpaired.md with different content.
class Textconv : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so this must be a writable array, not
        // a pointer to a literal. If it fails, ASSERT_NE leaves SetUp before folder_ is set and
        // the test body is skipped.
        char pattern[] = "/tmp/textconv-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    ProgramRun textconv(const std::vector<std::string>& args) const {
        std::vector<std::string> words{TEXTCONV_PATH};
        words.insert(words.end(), args.begin(), args.end());
        return runProgram(words, folder_.string());
    }

    fs::path folder_;
};

const std::string kSample = (kMarkdown / "sample.md").string();

TEST_F(Textconv, WritesMarkdownAsHtml) {
    const ProgramRun run = textconv({"--md-html", kSample});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "<!DOCTYPE html>\n<html>\n<head>\n<title>EULA</title>\n</head>\n<body>\n"
              "<h1>Licence</h1>\n"
              "<p>Read this <strong>carefully</strong> before you install the program.</p>\n"
              "<ol>\n\t<li>Install it on <em>one</em> computer.\t</li>\n\t<li>Do not sell it.\t</li>\n</ol>\n"
              "<blockquote>\nA quoted note.</blockquote>\n"
              "</body>\n</html>\n");
}

TEST_F(Textconv, WritesMarkdownAsTheConsoleShowsIt) {
    const ProgramRun run = textconv({"--md-text", "--width", "30", kSample});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The first line of the paragraph has 26 characters with single blanks, and adding " you"
    // would make it 30. It is broken there instead and its three gaps are doubled, giving 29. The
    // paragraph's last line is not stretched.
    EXPECT_EQ(run.out,
              "Licence\n\n\n"
              "Read  this  carefully  before\nyou install the program.\n\n"
              "1. Install it on one computer.\n\n"
              "2. Do not sell it.\n\n"
              "A quoted note.\n");
}

TEST_F(Textconv, DumpsTheTreeAndTheResult) {
    ProgramRun run = textconv({"--md-dump", kSample});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Each level of depth adds a bar and five blanks. A list item with a single run of text holds
    // it directly, while the item that mixes plain and italic text gets a CMPS node around its
    // three runs.
    EXPECT_EQ(run.out,
              "+[DOC ]\n"
              "|     +[ H1 ] : Licence\n"
              "|     +[PAR ]\n"
              "|     |     +[PLN ] : Read this \n"
              "|     |     +[BOLD] : carefully\n"
              "|     |     +[PLN ] :  before you install the program.\n"
              "|     +[OLNU]\n"
              "|     |     +[ LI ]\n"
              "|     |     |     +[CMPS]\n"
              "|     |     |     |     +[PLN ] : Install it on \n"
              "|     |     |     |     +[ITAL] : one\n"
              "|     |     |     |     +[PLN ] :  computer.\n"
              "|     |     +[ LI ]\n"
              "|     |     |     +[PLN ] : Do not sell it.\n"
              "|     +[BLKQ]\n"
              "|     |     +[PLN ] : A quoted note.\n"
              "flags 0x0, line none\n");

    writeFile((folder_ / "unpaired.md").string(), "**Note\n");
    run = textconv({"--md-dump", (folder_ / "unpaired.md").string()});
    // The unmatched ** stays in the text as typed and shows up as flag 0x10, where the sample
    // above gave 0x0.
    EXPECT_EQ(run.out, "+[DOC ]\n|     +[PLN ] : **Note\nflags 0x10, line none\n");
}

TEST_F(Textconv, ShowsADocumentWhoseOnlyFaultIsUnpairedEmphasis) {
    writeFile((folder_ / "unpaired.md").string(), "a ** b\n\n- *item*\n");
    const ProgramRun run = textconv({"--md-text", "--width", "78", (folder_ / "unpaired.md").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "a ** b\n\n- item\n\n");
}

// Licences as editors save them: in UTF-16 with its byte-order mark, and
// with a zero byte inside, which is shown as a blank, not taken for the end.
TEST_F(Textconv, ReadsMarkdownFilesByTheirBytes) {
    // Width 78 leaves room for each paragraph on one line, so no stretching blanks get into the
    // expected text. The dash and the section sign show whether UTF-16 input comes out in the
    // encoding of these literals.
    const struct {
        const char* file;
        const char* text;
    } cases[] = {
        {"licence_utf16.md",
         "Licence\n\n\nThe licensee may use the software \u2014 see \u00a74.\n\n1. Keep this notice.\n\n"
         "2. Do not sell it.\n\n"},
        {"licence_nul.md", "Licence\n\n\nThe terms go on after a zero byte.\n\n- Keep this notice.\n\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = textconv({"--md-text", "--width", "78", (kMarkdown / c.file).string()});
        EXPECT_EQ(run.exitCode, 0) << c.file << ": " << run.err;
        EXPECT_EQ(run.out, c.text) << c.file;
    }
}

TEST_F(Textconv, WritesRtfAsText) {
    const std::string licence = (kRtf / "licence_richedit.rtf").string();
    ProgramRun run = textconv({"--rtf-text", "--mode", "2", "--width", "0", licence});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.substr(0, 27), "END USER LICENCE AGREEMENT\n");
    EXPECT_EQ(run.out.substr(run.out.size() - 22), "Italic closing words.\n");

    run = textconv({"--rtf-text", "--mode", "0", "--width", "0", licence});
    // Mode 0 puts ANSI escapes around the bold heading: 4 bytes to switch bold on, 26 of text, 4
    // to reset and the line feed make the 35 compared.
    EXPECT_EQ(run.out.substr(0, 35), "\033[1mEND USER LICENCE AGREEMENT\033[0m\n");

    run = textconv({"--rtf-text", "--width", "38", "--mode", "2", licence});
    // The second line fills the width: single blanks give 35 characters, and the 3 missing to 38
    // go into the last three of its four gaps. With line feeds, 27 and 39 make the 66 compared.
    EXPECT_EQ(run.out.substr(0, 66), "END USER LICENCE AGREEMENT\nCopyright (c)  2024  Example  Software\n");
}

TEST_F(Textconv, FailsWithAMessageWhenTheFileCannotBeRead) {
    const ProgramRun run = textconv({"--md-html", (folder_ / "missing.md").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot read"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("missing.md"), std::string::npos) << run.err;
}

// Its argument is a path of the host, as the packager's are: a relative one
// is taken from the working folder.
TEST_F(Textconv, ReadsAFileNamedRelativeToTheWorkingFolder) {
    writeFile((folder_ / "nul.md").string(), "# Title with `snake_case_name` inside\n");
    // The system resolves texts/../nul.md step by step, so texts has to exist although nothing is
    // read from it.
    fs::create_directories(folder_ / "texts");
    // env -C changes the current folder before it starts the program, so TEXTCONV_PATH must still
    // be valid from there; name is passed on unchanged.
    const auto inFolder = [this](const std::string& command, const std::string& name) {
        return runProgram({"env", "-C", folder_.string(), TEXTCONV_PATH, command, name}, folder_.string());
    };
    for (const char* name : {"nul.md", "./nul.md", "texts/../nul.md"}) {
        const ProgramRun run = inFolder("--md-dump", name);
        EXPECT_EQ(run.exitCode, 0) << name << ": " << run.err;
        EXPECT_EQ(run.out, "+[DOC ]\n|     +[ H1 ] : Title with `snake_case_name` inside\nflags 0x0, line none\n")
            << name;
    }
    const ProgramRun run = inFolder("--md-html", "missing.md");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "textconv: cannot read missing.md: No such file or directory\n");
}

// The console's text, as the console shows it: without terminal controls.
TEST_F(Textconv, WritesMarkdownTextWithoutControlCharacters) {
    // U+0080, U+009B, U+009F and the escape byte each become one blank, which together with the
    // typed blanks makes three before and three after 2J. The literal is split because \x9B
    // followed directly by 2 would be read as one longer hex escape.
    writeFile((folder_ / "controls.md").string(),
              "Terms\xC2\x80 \xC2\x9B"
              "2J \xC2\x9F\x1B[1m end\n");
    const ProgramRun run = textconv({"--md-text", "--width", "78", (folder_ / "controls.md").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Terms   2J   [1m end\n");
}

TEST_F(Textconv, SaysThatAFolderIsAFolder) {
    for (const char* command : {"--md-html", "--md-dump"}) {
        const ProgramRun run = textconv({command, folder_.string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "textconv: cannot read " + folder_.string() + ": is a folder\n");
    }
}

TEST_F(Textconv, FailsWithAMessageForUnbalancedRtf) {
    const ProgramRun run =
        textconv({"--rtf-text", "--mode", "2", "--width", "0", (kRtf / "licence_cutoff.rtf").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("unbalanced"), std::string::npos) << run.err;
}

TEST_F(Textconv, RejectsBadUsage) {
    // The sample file exists, so code 2 has to come from the arguments: an unknown command, a
    // missing or second file, a missing, non-numeric or negative width, a width where none is
    // taken, a missing mode, or one outside 0 to 2.
    const std::vector<std::vector<std::string>> usages = {
        {},
        {"--md-pdf", kSample},
        {"--md-html"},
        {"--md-text", kSample},
        {"--md-text", "--width", "x", kSample},
        {"--md-text", "--width", "-3", kSample},
        {"--md-html", "--width", "10", kSample},
        {"--rtf-text", "--width", "0", kSample},
        {"--rtf-text", "--mode", "3", "--width", "0", kSample},
        {"--md-html", kSample, kSample},
    };
    for (const auto& args : usages) {
        const ProgramRun run = textconv(args);
        EXPECT_EQ(run.exitCode, 2) << (args.empty() ? "" : args[0]);
        EXPECT_NE(run.err.find("usage:"), std::string::npos);
    }
}

TEST_F(Textconv, UsageSaysWhatTheModeAndTheWidthMean) {
    const std::string err = textconv({}).err;
    // The N + 2 rule explains the --width 78 used in these tests: it wraps as a console of 80
    // columns does.
    for (const char* line : {"  --width N    wrap lines at N columns, as a console of N + 2 columns does;\n",
                             "               with --rtf-text, 0 leaves the lines as they are\n",
                             "  --mode M     0: bold, italic and underline as ANSI escapes in the text;\n",
                             "               1 or 2: plain text, the formatting left out (2 is the console's)\n"}) {
        EXPECT_NE(err.find(line), std::string::npos) << err;
    }
}

TEST_F(Textconv, ConvertsTheHostileCorpus) {
    // Success is the only demand here. The file name goes into each message because the loop
    // covers many possible inputs in an unspecified order.
    for (const auto& entry : fs::directory_iterator(kMarkdown / "hostile")) {
        if (entry.path().extension() != ".md") continue;
        const std::string file = entry.path().string();
        EXPECT_EQ(textconv({"--md-html", file}).exitCode, 0) << file;
        EXPECT_EQ(textconv({"--md-text", "--width", "20", file}).exitCode, 0) << file;
    }
}

}  // namespace
}  // namespace textconv_test
