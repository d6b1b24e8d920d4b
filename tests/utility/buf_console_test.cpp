/*
 * Checks a console that keeps text lines in one fixed ring of bytes: which lines it stores, which
 * it drops for new ones, and what an iterator reads back from either end. Most tests write lines
 * and then compare the whole content. A stored line costs four bytes beyond its text, so small
 * capacities such as 16 or 32 place the limits exactly.
 */
#include "tests/support/suite_labels.h"
#include "utility/buf_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace buf_console_test {
namespace {

using Lines = std::vector<std::string>;

Lines readForward(PReadableConsole& reader) {
    Lines lines;
    PConsoleIterator iterator;
    reader.first(iterator);
    while (const char* text = reader.next(iterator)) lines.emplace_back(text);
    reader.release(iterator);
    return lines;
}

// last() puts the iterator behind the newest line, so the first previous() gives that line. Turned
// round, the result must equal readForward() on the same content.
Lines readBackward(PReadableConsole& reader) {
    Lines lines;
    PConsoleIterator iterator;
    reader.last(iterator);
    while (const char* text = reader.previous(iterator)) lines.emplace_back(text);
    reader.release(iterator);
    std::reverse(lines.begin(), lines.end());
    return lines;
}

void writeText(PBufConsole& console, const std::string& text) {
    console.write(text.data(), static_cast<int>(text.size()));
}

KAVO_SUITE_LABEL(BufConsole, threads);

TEST(BufConsole, KeepsWhatFitsAndDropsWhatNeverCan) {
    PBufConsole console(16);
    EXPECT_EQ(console.addLine("12345678901", 11, -1), 1);   // 15 bytes
    EXPECT_EQ(console.addLine("123456789012", 12, -1), 0);  // 16 bytes: the buffer would be full
    EXPECT_EQ(console.getLineCount(), 1);
    EXPECT_EQ(readForward(console), Lines{"12345678901"});

    // Even an empty line needs its four bytes, so a console without capacity refuses it.
    PBufConsole none(0);
    EXPECT_EQ(none.addLine("", 0, -1), 0);
    EXPECT_EQ(readForward(none), Lines{});
}

// 32 bytes and lines of 8: the oldest lines go first, and a line that does
// not fit behind the newest wraps round to the start of the buffer.
TEST(BufConsole, EvictsTheOldestLinesAndWraps) {
    // Three lines fill 24 bytes, and dddd, which would end at 32, wraps to the start instead. It
    // costs aaaa, whose place it takes, and bbbb, as the buffer may not become quite full. Later
    // gggg wraps the same way and costs dddd and eeee.
    const struct {
        const char* line;
        Lines kept;
    } steps[] = {
        {"aaaa", {"aaaa"}},         {"bbbb", {"aaaa", "bbbb"}}, {"cccc", {"aaaa", "bbbb", "cccc"}},
        {"dddd", {"cccc", "dddd"}}, {"eeee", {"dddd", "eeee"}}, {"ffff", {"dddd", "eeee", "ffff"}},
        {"gggg", {"ffff", "gggg"}},
    };
    PBufConsole console(32);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        writeText(console, step.line);
        EXPECT_EQ(readForward(console), step.kept);
        EXPECT_EQ(readBackward(console), step.kept);
        EXPECT_EQ(console.getLineCount(), static_cast<int>(step.kept.size()));
    }
}

// After these writes ffff lies behind gggg in memory, so the steps between them cross the wrap.
// The index counts the lines passed, from 0 to 2, and a step off either end gives null without
// moving.
TEST(BufConsole, IteratorStepsBothWaysAcrossTheWrap) {
    PBufConsole console(32);
    for (const char* line : {"aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg"}) writeText(console, line);

    PConsoleIterator iterator;
    console.first(iterator);
    EXPECT_TRUE(console.isFirst(iterator));
    EXPECT_EQ(console.previous(iterator), nullptr);
    EXPECT_STREQ(console.next(iterator), "ffff");
    EXPECT_STREQ(console.next(iterator), "gggg");
    EXPECT_EQ(iterator.index, 2);
    EXPECT_TRUE(console.isLast(iterator));
    EXPECT_EQ(console.next(iterator), nullptr);
    EXPECT_STREQ(console.previous(iterator), "gggg");
    EXPECT_STREQ(console.previous(iterator), "ffff");
    EXPECT_EQ(iterator.index, 0);
    EXPECT_TRUE(console.isFirst(iterator));

    console.last(iterator);
    EXPECT_EQ(iterator.index, 2);
    EXPECT_EQ(iterator.owner, &console);
    EXPECT_FALSE(console.isFirst(iterator));
}

// Lines of random lengths: the buffer always holds the newest lines written,
// oldest first, whichever way it is read.
TEST(BufConsole, AlwaysHoldsTheNewestLines) {
    std::mt19937 random(5);
    std::uniform_int_distribution<int> length(3, 40);
    // The longest line takes 44 of the 97 bytes, so the newest line always fits and the console is
    // never empty after a write.
    PBufConsole console(97);
    Lines written;
    for (int i = 0; i < 500; ++i) {
        std::string line = std::to_string(i);
        line.resize(static_cast<size_t>(length(random)), '.');
        writeText(console, line);
        written.push_back(line);

        const Lines kept = readForward(console);
        ASSERT_FALSE(kept.empty());
        ASSERT_TRUE(std::equal(kept.rbegin(), kept.rend(), written.rbegin())) << "after line " << i;
        ASSERT_EQ(readBackward(console), kept) << "after line " << i;
        ASSERT_EQ(console.getLineCount(), static_cast<int>(kept.size()));
    }
}

TEST(BufConsole, StoresControlBytesAsBlanksAndCutsWritesAt511) {
    PBufConsole console(2048);
    // The length carries the zero byte into the call. It becomes a blank like the tab, the line
    // ends and 0x1e, while 0x1f and 0x80 stay.
    console.write("a\tb\r\n\x1e\x1f\x80\0z", 10);
    const std::string longText(600, 'w');
    writeText(console, longText);
    EXPECT_EQ(console.addLine(longText.data(), 600, 5), 1);
    EXPECT_EQ(readForward(console), (Lines{"a b   \x1f\x80 z", longText.substr(0, 511), longText}));
}

TEST(BufConsole, EveryWriteOfALineIsARecordOfItsOwn) {
    PBufConsole console(256);
    console.setFlags(0);
    console.printf("%s", "x");
    ASSERT_EQ(console.getReadable(), static_cast<PReadableConsole*>(&console));
    EXPECT_EQ(readForward(*console.getReadable()), (Lines{"", "x", "  "}));
}

TEST(BufConsole, WritersOnSeveralThreadsKeepWholeLines) {
    constexpr int kThreads = 4;
    constexpr int kLinesEach = 400;
    // A line takes 24 bytes, so at most 170 of the 1600 lines survive; the checks test order and
    // wholeness, not a full count.
    PBufConsole console(4096);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&console, t] {
            for (int i = 0; i < kLinesEach; ++i) {
                std::string line = std::to_string(t) + ":" + std::to_string(i);
                // The longest label, such as 3:399, has five characters, so an unbroken line ends
                // in its writer's letter.
                line.resize(20, static_cast<char>('a' + t));
                writeText(console, line);
            }
        });
    }
    for (std::thread& writer : writers) writer.join();

    const Lines kept = readForward(console);
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(console.getLineCount(), static_cast<int>(kept.size()));
    std::vector<int> lastSeen(kThreads, -1);
    for (const std::string& line : kept) {
        ASSERT_EQ(line.size(), 20u) << line;
        const int t = line[0] - '0';
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        const int i = std::stoi(line.substr(2));
        // Writers may interleave freely, but the lines of one writer must keep its order.
        EXPECT_GT(i, lastSeen[t]) << line;
        lastSeen[t] = i;
        EXPECT_EQ(line.back(), static_cast<char>('a' + t)) << line;
    }
}

}  // namespace
}  // namespace buf_console_test
