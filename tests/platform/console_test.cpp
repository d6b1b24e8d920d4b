/*
 * Checks the console functions both on a terminal and with redirected output. runInPseudoTerminal
 * runs a body on a pseudo terminal and captureStandardOutput runs one with its output collected;
 * both return the text written. Bodies on the pseudo terminal print what they find, and the
 * expectations are then made on the returned text.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/console_capture.h"

namespace console_test {
namespace {

using testsupport::captureStandardOutput;
using testsupport::runInPseudoTerminal;

TEST(ConsoleSize, ReadsTheTerminalOnStandardOutput) {
    const std::string report = runInPseudoTerminal(101, 33, [] {
        int columns = 0;
        int rows = 0;
        const bool found = plat::consoleSize(columns, rows);
        std::printf("%d %d %d", found ? 1 : 0, columns, rows);
    });
    EXPECT_EQ(report, "1 101 33");
}

TEST(ConsoleSize, NoneWhenOutputIsNotATerminal) {
    // No terminal has a size of -7, so finding the values again shows that a failed query leaves
    // both outputs alone. Likewise found starts as true so that the false must come from the call.
    int columns = -7;
    int rows = -7;
    bool found = true;
    captureStandardOutput([&] { found = plat::consoleSize(columns, rows); });
    EXPECT_FALSE(found);
    EXPECT_EQ(columns, -7);
    EXPECT_EQ(rows, -7);
}

TEST(ConsoleTextAttributes, TerminalGetsAnsiColours) {
    struct Row {
        int attributes;
        const char* sequence;
    };
    // The low four bits are the text colour and the next four the background, each with 0x08 for
    // bright. The console counts blue 1, green 2, red 4 and ANSI red 1, green 2, blue 4, so 0x04
    // becomes 31 and 0x01 becomes 34. 0x1F is bright white on blue, 1;37;44, and 0xC2 is green on
    // bright red, 0;32;101. A black background adds no code.
    const Row rows[] = {
        {0x04, "\x1b[0;31m"},
        {0x02, "\x1b[0;32m"},
        {0x06, "\x1b[0;33m"},
        {0x03, "\x1b[0;36m"},
        {0x0B, "\x1b[1;36m"},
        {0x05, "\x1b[0;35m"},
        {0x01, "\x1b[0;34m"},
        {0x00, "\x1b[0;30m"},
        {0x1F, "\x1b[1;37;44m"},
        {0xC2, "\x1b[0;32;101m"},
        {plat::kConsoleDefaultAttributes, "\x1b[0m"},
    };
    for (const Row& row : rows) {
        const std::string output = runInPseudoTerminal(80, 24, [&] {
            plat::setConsoleTextAttributes(row.attributes);
            std::printf("|%d", plat::consoleTextAttributes());
        });
        EXPECT_EQ(output, std::string(row.sequence) + "|" + std::to_string(row.attributes)) << row.attributes;
    }
}

TEST(ConsoleTextAttributes, RedirectedOutputGetsNoEscapes) {
    const std::string output = captureStandardOutput([] {
        plat::setConsoleTextAttributes(0x04);
        plat::writeConsole("red", 3);
        // Going back to the defaults keeps the red from carrying over into later tests.
        plat::setConsoleTextAttributes(plat::kConsoleDefaultAttributes);
    });
    EXPECT_EQ(output, "red");
    EXPECT_EQ(plat::consoleTextAttributes(), plat::kConsoleDefaultAttributes);
}

TEST(TerminalEcho, IsSwitchedOnlyOnATerminal) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(plat::setTerminalEcho(file, false));
    std::fclose(file);
    const std::string report = runInPseudoTerminal(80, 24, [] {
        // Asks the terminal itself for its ECHO flag, so the report shows the real state next to
        // what setTerminalEcho returned.
        const auto echoing = [] {
            termios settings{};
            tcgetattr(STDIN_FILENO, &settings);
            return (settings.c_lflag & ECHO) != 0 ? 1 : 0;
        };
        // The result is stored before printing because the order in which printf's arguments are
        // evaluated is unspecified, and echoing() has to run after the switch.
        const bool off = plat::setTerminalEcho(stdin, false);
        std::printf("%d %d ", off ? 1 : 0, echoing());
        const bool on = plat::setTerminalEcho(stdin, true);
        std::printf("%d %d", on ? 1 : 0, echoing());
    });
    EXPECT_EQ(report, "1 0 1 1");
}

TEST(WriteConsole, KeepsOrderWithBufferedStdio) {
    const std::string output = captureStandardOutput([] {
        // Redirected stdout is buffered, so this text would come out after the direct write unless
        // writeConsole sees to it that it goes first.
        std::fputs("buffered ", stdout);
        plat::writeConsole("direct", 6);
    });
    EXPECT_EQ(output, "buffered direct");
}

}  // namespace
}  // namespace console_test
