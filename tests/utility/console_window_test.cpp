/*
 * Runs size queries and coloured printing against two kinds of standard output: a pseudo terminal
 * of a chosen size, and a plain capture that is no terminal. Both helpers take a lambda, run it
 * while the output is replaced and return what was written as a string. On the terminal, colour
 * sequences in the text come out as the console's own sequences. In a capture just the text
 * remains.
 */
#include "utility/console_window.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/console.h"
#include "tests/support/console_capture.h"

namespace console_window_test {
namespace {

using testsupport::captureStandardOutput;
using testsupport::runInPseudoTerminal;

const std::string kRed = "\x1b[0;31m";
const std::string kCyan = "\x1b[0;36m";
const std::string kReset = "\x1b[0m";

TEST(GetConsoleSize, ReadsTheTerminalWindow) {
    const std::string report = runInPseudoTerminal(132, 43, [] {
        int columns = 0;
        int rows = 0;
        const int found = KUtils::getConsoleSize(&columns, &rows);
        // The values are printed inside the lambda, so they travel back in the report together
        // with the terminal's output.
        std::printf("%d %d %d %d", found, columns, rows, KUtils::getConsoleWidth());
    });
    EXPECT_EQ(report, "1 132 43 132");
}

TEST(GetConsoleSize, NoConsoleWhenOutputIsPiped) {
    int columns = 5;
    int rows = 6;
    // Starting at -1 shows that the 0 expected below was really returned, while columns and rows
    // must keep their 5 and 6.
    int found = -1;
    int width = -1;
    captureStandardOutput([&] {
        found = KUtils::getConsoleSize(&columns, &rows);
        width = KUtils::getConsoleWidth();
    });
    EXPECT_EQ(found, 0);
    EXPECT_EQ(columns, 5);
    EXPECT_EQ(rows, 6);
    EXPECT_EQ(width, 0);
}

TEST(KutilsCprint, WithoutColourEverySequenceIsLeftOut) {
    // The last sequence has no closing m, so everything after its ESC is dropped along with it.
    const char* text = "a\x1b[0;31mb\x1b[99mc\x1b[0md\x1b[unfinished";
    EXPECT_EQ(captureStandardOutput([&] { kutils_cprint(false, text); }), "abcd");
    EXPECT_EQ(runInPseudoTerminal(80, 24, [&] { kutils_cprint(false, text); }), "abcd");
}

TEST(KutilsCprint, ColoursBecomeConsoleAttributesOnATerminal) {
    const std::string output =
        runInPseudoTerminal(80, 24, [] { kutils_cprint(true, "a\x1b[0;31mb\x1b[0;34mc\x1b[1;34md\x1b[99me\x1b[0mf"); });
    // Code 34 comes out as 36, the unknown 99 writes nothing and leaves d's colour on e, and one
    // more reset follows the text although f was already reset.
    EXPECT_EQ(output, "a" + kRed + "b" + kCyan + "c\x1b[1;36m" + "de" + kReset + "f" + kReset);
}

TEST(KutilsCprint, ColoursKeepTheBackgroundAndRestoreTheStart) {
    const std::string output = runInPseudoTerminal(80, 24, [] {
        plat::setConsoleTextAttributes(0x17);  // grey on blue
        kutils_cprint(true, "\x1b[0;32mgreen");
        // Attribute 0x17 is 1 * 16 + 7 = 23, so the starting colours are back once the call
        // returns.
        std::printf("|%d", plat::consoleTextAttributes());
    });
    EXPECT_EQ(output, "\x1b[0;37;44m\x1b[0;32;44mgreen\x1b[0;37;44m|23");
}

TEST(KutilsCprint, RedirectedOutputGetsTheTextOnly) {
    EXPECT_EQ(captureStandardOutput([] { kutils_cprint(true, "a\x1b[0;31mb\x1b[0mc"); }), "abc");
}

TEST(KutilsCprint, OverlongSequenceEndsTheOutput) {
    // ESC and 63 digits make 64 characters without a closing m, which is too long: y is lost and
    // the message stands ahead of x.
    const std::string tooLong = "x\x1b" + std::string(63, '1') + "y";
    EXPECT_EQ(captureStandardOutput([&] { kutils_cprint(true, tooLong.c_str()); }),
              "kutils_cprint: Incorrect ESC length!x");

    // ESC, the bracket, 61 digits and m are exactly 64 characters, the longest sequence still
    // accepted.
    const std::string longest = "x\x1b[" + std::string(61, '1') + "my";
    EXPECT_EQ(captureStandardOutput([&] { kutils_cprint(true, longest.c_str()); }), "xy");
}

TEST(KutilsCprint, EmptyTextsWriteNothing) {
    EXPECT_EQ(captureStandardOutput([] {
                  kutils_cprint(true, nullptr);
                  kutils_cprint(true, "");
                  kutils_cprintf(false, "%s", "");
              }),
              "");
}

TEST(KutilsCprint, ClosedOutputIsNoConsole) {
    const std::string output = runInPseudoTerminal(80, 24, [] {
        // The duplicate descriptor still reaches the terminal after standard output is closed, so
        // the answer can be reported through it.
        std::FILE* terminal = fdopen(dup(1), "w");
        close(STDOUT_FILENO);
        kutils_cprint(false, "lost");
        std::fputs(plat::consoleAvailable() ? "available" : "closed", terminal);
        std::fclose(terminal);
    });
    EXPECT_EQ(output, "closed");
}

TEST(KutilsCprintf, FormatsShortAndLongTexts) {
    EXPECT_EQ(captureStandardOutput([] { kutils_cprintf(true, "%d-\x1b[0;35m%s", 7, "x"); }), "7-x");
    const std::string longText(5000, 'z');
    EXPECT_EQ(captureStandardOutput([&] { kutils_cprintf(false, "<%s>", longText.c_str()); }), "<" + longText + ">");
}

}  // namespace
}  // namespace console_window_test
