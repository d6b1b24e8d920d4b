/*
 * Checks where writeDebugOutput sends a text: to the innermost living DebugOutputCapture, or
 * without one to where KAVO_DEBUG_OUTPUT says, which is standard error, a file or nowhere. The
 * first suite nests captures and writes from several threads, and the second changes the variable
 * under a fixture that puts it back. The variable and standard error belong to the whole process,
 * so a test must leave both as it found them.
 */
#include "platform/debug_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/suite_labels.h"
#include "tests/support/test_files.h"

namespace debug_output_test {
namespace {

using plat::DebugOutputCapture;
using plat::writeDebugOutput;

KAVO_SUITE_LABEL(DebugOutputCapture, threads);

TEST(DebugOutputCapture, CollectsTextsAsSentAndNests) {
    DebugOutputCapture outer;
    writeDebugOutput("a\n");
    writeDebugOutput("b");
    {
        // While inner lives it takes the texts in place of outer, and once its block ends outer
        // collects again. The null text sent afterwards adds nothing, so outer ends up with a, a
        // line break, b and c.
        DebugOutputCapture inner;
        writeDebugOutput("inner");
        EXPECT_EQ(inner.text(), "inner");
    }
    writeDebugOutput(nullptr);
    writeDebugOutput("c");
    EXPECT_EQ(outer.text(), "a\nbc");
    outer.clear();
    EXPECT_EQ(outer.text(), "");
}

TEST(DebugOutputCapture, CollectsFromEveryThread) {
    DebugOutputCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 100; ++i) writeDebugOutput("0123456789");
        });
    }
    // All writers have to be done before the text is read, or the count below could fall short.
    for (std::thread& thread : threads) thread.join();
    const std::string text = capture.text();
    ASSERT_EQ(text.size(), 4000u);
    // Four threads with 100 texts of 10 bytes make 4000 bytes. The threads may take turns in any
    // order, but each text has to stay whole, so one must begin at every tenth byte.
    for (size_t i = 0; i < text.size(); i += 10) ASSERT_EQ(text.substr(i, 10), "0123456789") << "at " << i;
}

// Each test gets a fresh folder and its own KAVO_DEBUG_OUTPUT.
class DebugOutputSetting : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the X letters, so this has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/kavo-debug-output-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        // The value is copied because the pointer from getenv may no longer hold once the variable
        // is changed.
        if (const char* old = std::getenv("KAVO_DEBUG_OUTPUT")) saved = old;
    }
    void TearDown() override {
        // A variable that was unset and one that was empty both leave saved empty and are both
        // unset here; writeDebugOutput discards texts in either case.
        if (saved.empty()) {
            unsetenv("KAVO_DEBUG_OUTPUT");
        } else {
            setenv("KAVO_DEBUG_OUTPUT", saved.c_str(), 1);
        }
        std::filesystem::remove_all(folder);
    }

    // What writing texts sends to standard error.
    static std::string standardErrorOf(const std::vector<const char*>& texts) {
        std::FILE* file = std::tmpfile();
        // This descriptor keeps the real standard error open while number 2 leads to the temporary
        // file, and the second dup2 puts it back before the file is read.
        const int saved = dup(STDERR_FILENO);
        dup2(fileno(file), STDERR_FILENO);
        for (const char* text : texts) writeDebugOutput(text);
        dup2(saved, STDERR_FILENO);
        close(saved);
        std::rewind(file);
        std::string output;
        // c is an int so that EOF stays distinct from a byte of 0xFF.
        for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) output += static_cast<char>(c);
        std::fclose(file);
        return output;
    }

    std::string folder;
    std::string saved;
};

TEST_F(DebugOutputSetting, FileGetsEveryTextAppendedAsIs) {
    const std::string path = folder + "/debug.txt";
    setenv("KAVO_DEBUG_OUTPUT", path.c_str(), 1);
    writeDebugOutput("first\n");
    writeDebugOutput("second");
    // An empty text adds nothing, and no text gets a line break of its own.
    writeDebugOutput("");
    EXPECT_EQ(readFile(path), "first\nsecond");
}

TEST_F(DebugOutputSetting, FileThatIsALinkIsNotFollowed) {
    const std::string target = folder + "/target.txt";
    const std::string link = folder + "/debug.txt";
    std::ofstream(target) << "keep";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    setenv("KAVO_DEBUG_OUTPUT", link.c_str(), 1);
    writeDebugOutput("planted");
    // The old text must be all there is, so the write neither appended to the link's target nor
    // emptied it.
    EXPECT_EQ(readFile(target), "keep");
}

TEST_F(DebugOutputSetting, StderrOrNothing) {
    setenv("KAVO_DEBUG_OUTPUT", "stderr", 1);
    EXPECT_EQ(standardErrorOf({"to ", "stderr\n"}), "to stderr\n");

    unsetenv("KAVO_DEBUG_OUTPUT");
    EXPECT_EQ(standardErrorOf({"discarded"}), "");
    // An empty value works like an unset variable and is not taken as a file name.
    setenv("KAVO_DEBUG_OUTPUT", "", 1);
    EXPECT_EQ(standardErrorOf({"discarded"}), "");
}

TEST_F(DebugOutputSetting, CaptureTakesPrecedence) {
    // Without the capture this setting would send the text to standard error, so the empty result
    // there shows that a captured text goes nowhere else.
    setenv("KAVO_DEBUG_OUTPUT", "stderr", 1);
    DebugOutputCapture capture;
    EXPECT_EQ(standardErrorOf({"captured"}), "");
    EXPECT_EQ(capture.text(), "captured");
}

}  // namespace
}  // namespace debug_output_test
