#include "ui/console/terminal_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "tests/console/memory_streams.h"
#include "tests/support/console_capture.h"

namespace terminal_stream_test {
namespace {

// What a terminal stream over memory passes on of texts written one after
// another, the stream closed after them.
std::string Written(const std::vector<std::string>& pieces) {
    MemoryStreams io;
    {
        TerminalStream stream(io.out);
        for (const std::string& piece : pieces) std::fputs(piece.c_str(), stream);
    }
    return io.output();
}

// A stream writes in pieces of its own: a character or a CR LF cut between
// two writes shows as the whole text would.
TEST(TerminalStream, ShowsPiecesAsTheWholeText) {
    const struct {
        const char* what;
        std::vector<std::string> pieces;
        std::string shown;
    } cases[] = {
        {"controls", {"a\x1B[2Jb\xC2\x9B", "2J\x9B", "2J\x07\tc\n"}, "a [2Jb 2J\uFFFD2J \tc\n"},
        {"a character cut in three", {"a\xE2", "\x80", "\x94z"}, "a\u2014z"},
        {"a C1 control cut in two", {"a\xC2", "\x9B", "2J"}, "a 2J"},
        {"a cut character that ends wrong", {"a\xE2\x80", "z"}, "a\uFFFD\uFFFDz"},
        {"a cut character at the end", {"a\xF0\x9F\x98"}, "a\uFFFD\uFFFD\uFFFD"},
        {"CR LF cut in two", {"a\r", "\nb\r", "c\r", "", "\n"}, "a\nb\nc\n"},
        {"a C1 byte that follows nothing", {"\x85"}, "\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(Written(c.pieces), c.shown) << c.what;
    // One write the stream cuts where it likes.
    std::string wide;
    for (int i = 0; i < 6000; ++i) wide += i % 2 ? "\u00e9" : "\U0001F600\x1B";
    std::string shown;
    for (int i = 0; i < 6000; ++i) shown += i % 2 ? "\u00e9" : "\U0001F600 ";
    MemoryStreams io;
    {
        TerminalStream stream(io.out);
        std::fprintf(stream, "%s|%s\n", wide.c_str(), wide.c_str());
    }
    EXPECT_EQ(io.output(), shown + "|" + shown + "\n");
}

TEST(TerminalStream, OverATerminalStreamIsThatStream) {
    MemoryStreams io;
    TerminalStream outer(io.out);
    {
        TerminalStream inner(static_cast<std::FILE*>(outer));
        EXPECT_EQ(static_cast<std::FILE*>(inner), static_cast<std::FILE*>(outer));
        std::fputs("a\xE2", inner);
        // The console's own line erasing reaches the stream under both.
        inner.WriteUnfiltered("\r  \r");
    }
    // Closing the inner one closed nothing: the cut character still waits.
    std::fputs("\x80\x94\x1B\n", outer);
    // A LF after the erasing ends a line of its own, whatever came before it.
    std::fputs("b\r", outer);
    outer.WriteUnfiltered("\r  \r");
    std::fputs("\nc", outer);
    EXPECT_EQ(io.output(), "a\r  \r\u2014 \nb\n\r  \r\nc");
}

TEST(TerminalStream, AFailedWriteIsAnError) {
    MemoryStreams io;
    TerminalStream stream(io.in);
    EXPECT_EQ(std::fputs("line\n", stream), EOF);
    EXPECT_NE(std::ferror(stream), 0);
}

// Whatever part of a program prints, once it filters its standard streams.
TEST(TerminalStream, FiltersTheStandardStreams) {
    const std::string output = testsupport::runInPseudoTerminal(80, 24, [] {
        FilterStandardStreams();
        FilterStandardStreams();
        std::printf(
            "out\x1B[31m \xC2\x9B"
            "2J \x9B"
            "2J\n");
        std::fflush(stdout);
        std::fprintf(stderr, "err\x1B[2J\n");
        std::fflush(stderr);
        std::cout << "cout\x1B[2J" << std::endl;
        std::cerr << "cerr\xC2\x9B" << std::endl;
        std::clog << "clog\x9B" << std::endl;
        // The process's end ends a character it cut off.
        std::fputs("cut\xE2\x80", stdout);
        std::exit(0);
    });
    EXPECT_EQ(output, "out [31m  2J \uFFFD2J\nerr [2J\ncout [2J\ncerr \nclog\uFFFD\ncut\uFFFD\uFFFD");
}

}  // namespace
}  // namespace terminal_stream_test
