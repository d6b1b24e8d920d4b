/*
 * Checks what consoles write, piece by piece and byte by byte, through a recorder, real files, the
 * standard streams and a console that passes calls on to others. Printed lines can carry a counter
 * and a time stamp, so most line tests replace the local clock with one that returns a shared,
 * preset time. The file tests make chosen system calls fail and then compare the file with the
 * records expected in it. Records are printed, marked, withdrawn by their marks, and restored by
 * rewriting the file from the copy the console keeps.
 */
#include "utility/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/system_call.h"
#include "tests/support/console_capture.h"
#include "tests/support/temp_platform_root.h"
#include "tests/support/test_files.h"
#include "utility/time_stamp.h"

namespace console_test {
namespace {

namespace fs = std::filesystem;

// The time that fixedClock hands out. Tests set it before they print, and can change it while the
// clock stays in place.
std::tm clockTime{};

bool fixedClock(std::tm& local) {
    local = clockTime;
    return true;
}

// Reports that there is no local time and leaves the argument untouched.
bool brokenClock(std::tm&) { return false; }

// The month counts from 0 as in std::tm, so 2 is March. Values are not checked or normalised,
// which lets the stamp tests pass the months -1 and 12.
std::tm localTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    return time;
}

// Puts a clock in place for one scope.
class ScopedClock {
public:
    // setLocalClock hands back the clock it replaces, so scopes can nest as long as they end in
    // reverse order. A copy would restore the old clock a second time, hence no copying.
    explicit ScopedClock(KUtils::LocalClock clock) : previous_(KUtils::setLocalClock(clock)) {}
    ~ScopedClock() { KUtils::setLocalClock(previous_); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;

private:
    KUtils::LocalClock previous_;
};

// 9:07:03 on 5 March 2024, with its four blanks.
const std::string kStamp = "[2024/Mar/5|09:07:03]    ";

// Keeps every write as one piece, and notes open and close, in a journal that
// several consoles may share.
class RecordingConsole : public PConsole {
public:
    // Without a journal the entries go to the console's own list. A journal passed in is not owned
    // and must outlive the console.
    explicit RecordingConsole(std::vector<std::string>* journal = nullptr, std::string name = "")
        : journal_(journal != nullptr ? journal : &writes), name_(std::move(name)) {}

    int open(const char* path, int mode) override {
        note("open " + std::string(path) + " " + std::to_string(mode));
        return 0;
    }
    int close() override {
        note("close");
        return 0;
    }
    // Goes by the length and not by a terminator, and an empty piece still makes an entry. That is
    // why empty prefixes show up in the expected lists.
    void write(const char* text, int length) override { note(std::string(text, static_cast<size_t>(length))); }

    std::vector<std::string> writes;

private:
    void note(const std::string& entry) { journal_->push_back(name_.empty() ? entry : name_ + ":" + entry); }

    // Can point at this object's own member, so a copied recorder would go on writing into the
    // list of the original.
    std::vector<std::string>* journal_;
    std::string name_;
};

using Strings = std::vector<std::string>;

// Runs its tests under the fixed clock, set to the time that kStamp shows. The clock is installed
// before SetUp sets the time, which works because fixedClock reads the time only when it is
// called.
class ConsoleLine : public ::testing::Test {
protected:
    void SetUp() override { clockTime = localTime(2024, 2, 5, 9, 7, 3); }

    ScopedClock clock_{fixedClock};
};

// The plain calls write prefix, text and line end as separate pieces, while the joined ones write
// prefix and text as one and add no line end. The integer calls use a short prefix, the bare
// number without padding or stamp. printLine takes its text literally, so "100% sure" passes
// unchanged, and a null text counts as an empty one. Only putChar leaves the counter alone.
TEST_F(ConsoleLine, EachOperationWritesItsPieces) {
    const std::string prefix = "   0:  " + kStamp;
    struct Case {
        const char* name;
        std::function<void(PConsole&)> run;
        Strings writes;
        int nextLineNumber;
    };
    const Case cases[] = {
        {"printf", [](PConsole& c) { c.printf("%s and %i", "x", 2); }, {prefix, "x and 2", "\r\n"}, 1},
        {"alert", [](PConsole& c) { c.alert("disk %s", "full"); }, {prefix, "*** ALERT! disk full", "\r\n"}, 1},
        {"printLine", [](PConsole& c) { c.printLine("100% sure"); }, {prefix, "100% sure", "\r\n"}, 1},
        {"printLine null", [](PConsole& c) { c.printLine(nullptr); }, {prefix, "", "\r\n"}, 1},
        {"print", [](PConsole& c) { c.print("x"); }, {prefix, "x"}, 1},
        {"printJoined", [](PConsole& c) { c.printJoined("x"); }, {prefix + "x"}, 1},
        {"printfJoined", [](PConsole& c) { c.printfJoined("%i%%", 5); }, {prefix + "5%"}, 1},
        {"printInt", [](PConsole& c) { c.printInt(7); }, {"0:  ", "7"}, 1},
        {"printIntLine", [](PConsole& c) { c.printIntLine(-7); }, {"0:  ", "-7", "\r\n"}, 1},
        {"putChar", [](PConsole& c) { c.putChar('c'); }, {"c"}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        RecordingConsole console;
        test.run(console);
        EXPECT_EQ(console.writes, test.writes);
        EXPECT_EQ(console.getLineNumber(), test.nextLineNumber);
    }
}

// Flag 1 gives the line number and flag 2 the time stamp. With neither, an empty prefix is still
// written as a piece of its own. When the clock fails, the stamp is empty but its four blanks
// stay, so flags 3 give "   0:  " followed by four blanks.
TEST_F(ConsoleLine, PrefixFollowsTheFlags) {
    struct Case {
        int flags;
        KUtils::LocalClock clock;
        std::string first;
        std::string second;
    };
    const Case cases[] = {
        {0, fixedClock, "", ""},          {1, fixedClock, "   0:  ", "   1:  "},
        {2, fixedClock, kStamp, kStamp},  {3, fixedClock, "   0:  " + kStamp, "   1:  " + kStamp},
        {2, brokenClock, "    ", "    "}, {3, brokenClock, "   0:      ", "   1:      "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.flags);
        // Covers the fixture's clock for this case only; the end of the loop body brings the
        // fixture's clock back.
        ScopedClock clock(test.clock);
        RecordingConsole console;
        console.setFlags(test.flags);
        console.printf("%s", "x");
        console.printf("%s", "y");
        EXPECT_EQ(console.writes, (Strings{test.first, "x", "\r\n", test.second, "y", "\r\n"}));
    }
}

// Four columns are a minimum width, so a larger number widens the prefix and loses no digit.
TEST_F(ConsoleLine, NumbersRightAlignedInFourColumns) {
    RecordingConsole console;
    for (int i = 0; i < 12; ++i) console.printLine("");
    console.writes.clear();
    console.printLine("x");
    EXPECT_EQ(console.writes.front(), "  12:  " + kStamp);

    // The counter stands at 13 after the thirteen lines above. Each printInt adds one, so the
    // loop's 12332 calls bring it to 12345.
    for (int i = 13; i < 12345; ++i) console.printInt(i);
    console.writes.clear();
    console.printLine("x");
    EXPECT_EQ(console.writes.front(), "12345:  " + kStamp);
}

// While disabled, the printing calls write nothing and do not count, but putChar still gets
// through. After enabling, the first number is therefore 0, and it is the second entry because the
// character came first.
TEST_F(ConsoleLine, DisabledConsoleWritesOnlyCharactersAndKeepsItsCounter) {
    RecordingConsole console;
    console.setEnabled(false);
    console.printf("%s", "x");
    console.alert("%s", "x");
    console.printLine("x");
    console.print("x");
    console.printJoined("x");
    console.printfJoined("%s", "x");
    console.printInt(1);
    console.printIntLine(1);
    EXPECT_TRUE(console.writes.empty());
    EXPECT_EQ(console.getLineNumber(), 0);

    console.putChar('c');
    EXPECT_EQ(console.writes, Strings{"c"});

    console.setEnabled(true);
    console.printInt(1);
    EXPECT_EQ(console.writes[1], "0:  ");
}

// Uses texts of 5000 and 10001 characters to show that neither the formatted nor the joined calls
// cut at a fixed size. The three calls before the joined ones take the numbers 0 to 2, so those
// start at 3.
TEST_F(ConsoleLine, NoTextIsCut) {
    const std::string longText(5000, 'q');
    RecordingConsole console;
    console.printf("%s", longText.c_str());
    EXPECT_EQ(console.writes[1], longText);
    console.writes.clear();
    console.printf("%s%s%c", longText.c_str(), longText.c_str(), '!');
    EXPECT_EQ(console.writes[1], longText + longText + "!");

    console.writes.clear();
    console.alert("%s", longText.c_str());
    EXPECT_EQ(console.writes[1], "*** ALERT! " + longText);

    console.writes.clear();
    console.printJoined(longText.c_str());
    console.printfJoined("%s", longText.c_str());
    ASSERT_EQ(console.writes.size(), 2u);
    EXPECT_EQ(console.writes[0], "   3:  " + kStamp + longText);
    EXPECT_EQ(console.writes[1], "   4:  " + kStamp + longText);

    console.writes.clear();
    console.printLine(longText.c_str());
    EXPECT_EQ(console.writes[1], longText);
}

// The day has no leading zero, while hour, minute and second have two digits. Second 60 is shown
// as it is, and a month outside 0 to 11 is moved to the nearest end: -1 gives Jan and 12 gives
// Dec.
TEST(TimeStamp, ShowsTheLocalTime) {
    struct Case {
        std::tm time;
        const char* stamp;
    };
    const Case cases[] = {
        {localTime(2024, 2, 5, 9, 7, 3), "[2024/Mar/5|09:07:03]"},
        {localTime(1999, 11, 31, 23, 59, 60), "[1999/Dec/31|23:59:60]"},
        {localTime(2000, 0, 1, 0, 0, 0), "[2000/Jan/1|00:00:00]"},
        {localTime(2000, -1, 1, 0, 0, 0), "[2000/Jan/1|00:00:00]"},
        {localTime(2000, 12, 1, 0, 0, 0), "[2000/Dec/1|00:00:00]"},
    };
    ScopedClock clock(fixedClock);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.stamp);
        clockTime = test.time;
        char buffer[KUtils::kTimeStampSize];
        EXPECT_EQ(KUtils::getTimeStamp(buffer, sizeof buffer), static_cast<int>(std::strlen(test.stamp)));
        EXPECT_STREQ(buffer, test.stamp);
    }

    clockTime = localTime(2024, 2, 5, 9, 7, 3);
    // Six bytes hold five characters and the terminator. The result counts what was stored, 5, and
    // not the length of the full stamp.
    char small[6];
    EXPECT_EQ(KUtils::getTimeStamp(small, sizeof small), 5);
    EXPECT_STREQ(small, "[2024");
}

TEST(TimeStamp, EmptyWithoutLocalTime) {
    ScopedClock clock(brokenClock);
    // Starts with old text to show that a failing clock overwrites it with an empty string.
    char buffer[KUtils::kTimeStampSize] = "old";
    EXPECT_EQ(KUtils::getTimeStamp(buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "");
}

// No clock is put in place here, so the real time is used and only the form of the stamp can be
// checked.
TEST(TimeStamp, SystemClockGivesTheStampForm) {
    char buffer[KUtils::kTimeStampSize];
    KUtils::getTimeStamp(buffer, sizeof buffer);
    EXPECT_TRUE(std::regex_match(buffer, std::regex(R"(\[\d{4}/[A-Z][a-z]{2}/\d{1,2}\|\d\d:\d\d:\d\d\])"))) << buffer;
}

// Gives each test a temporary root for its files and the fixed time. The base SetUp has to be
// called explicitly, since this one overrides it.
class FileConsole : public TempPlatformRoot {
protected:
    void SetUp() override {
        TempPlatformRoot::SetUp();
        clockTime = localTime(2024, 2, 5, 9, 7, 3);
    }

    std::string at(const std::string& name) const { return work() + "/" + name; }

    // Opens console anew on path for bare records, keeping their copy.
    static void openRecords(PFileConsole& console, const std::string& path) {
        console.setFlags(0);
        ASSERT_EQ(console.open(path.c_str(), 0), 0);
        // Comes after open, because opening drops a copy that was being kept.
        console.keepCopy();
    }

    ScopedClock clock_{fixedClock};
};

TEST_F(FileConsole, WritesTheExactLineBytes) {
    const std::string path = at("install.log");
    PFileConsole console;
    ASSERT_EQ(console.open(path.c_str(), 0), 0);
    EXPECT_TRUE(console.isOpen());
    console.printf("%s", "x");
    console.printf("%i%%", 50);
    console.setFlags(0);
    console.printLine("plain");
    console.close();
    EXPECT_FALSE(console.isOpen());

    EXPECT_EQ(readFile(path), "   0:  " + kStamp + "x\r\n   1:  " + kStamp + "50%\r\nplain\r\n");
}

// Only the exact value 1 appends, and it also creates a missing file. Mode 5 empties the file just
// as mode 0 does.
TEST_F(FileConsole, ModeOneAppendsAnyOtherModeStartsAnew) {
    const std::string path = at("action.log");
    struct Case {
        int mode;
        const char* before;
        const char* after;
    };
    const Case cases[] = {
        {1, nullptr, "new\r\n"},
        {1, "old\r\n", "old\r\nnew\r\n"},
        {0, "old\r\n", "new\r\n"},
        {5, "old\r\n", "new\r\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mode);
        // The case before leaves its file behind, so it is removed here; a null "before" then
        // means that no file exists.
        fs::remove(path);
        if (test.before != nullptr) writeFile(path, test.before);
        PFileConsole console;
        console.setFlags(0);
        ASSERT_EQ(console.open(path.c_str(), test.mode), 0);
        console.printLine("new");
        console.close();
        EXPECT_EQ(readFile(path), test.after);
    }
}

// The counter moves on even when there is no file to take the line. A failed open creates neither
// the file nor its missing folders, and the console stays closed but usable.
TEST_F(FileConsole, LinesWithoutAnOpenFileAreLostButCounted) {
    PFileConsole console;
    console.printf("%s", "lost");
    EXPECT_FALSE(console.isOpen());
    EXPECT_EQ(console.getLineNumber(), 1);

    const std::string missing = at("no/such/folder/x.log");
    EXPECT_EQ(console.open(missing.c_str(), 0), plat::kErrorPathNotFound);
    EXPECT_FALSE(console.isOpen());
    console.printf("%s", "lost too");
    EXPECT_EQ(console.getLineNumber(), 2);
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(at("no")));
}

// Counts the descriptors of the process. After the second open there is one more than at the
// start, not two, so the first file was closed; after the scope the count is back where it began.
TEST_F(FileConsole, ReopeningAndDestroyingCloseTheFile) {
    const int before = openDescriptorCount();
    {
        PFileConsole console;
        console.setFlags(0);
        ASSERT_EQ(console.open(at("first.log").c_str(), 0), 0);
        console.printLine("one");
        ASSERT_EQ(console.open(at("second.log").c_str(), 0), 0);
        EXPECT_EQ(openDescriptorCount(), before + 1);
        console.printLine("two");
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(readFile(at("first.log")), "one\r\n");
    EXPECT_EQ(readFile(at("second.log")), "two\r\n");
}

// A lost write keeps the console marked as failed, even though later lines succeed. Only a rewrite
// from the copy that works clears the mark. One that fails itself leaves the mark set and the copy
// usable, so the next try restores every line.
TEST_F(FileConsole, AFileThatLostAWriteIsMadeWholeFromItsCopy) {
    const std::string path = at("records.log");
    PFileConsole console;
    console.setFlags(0);
    ASSERT_EQ(console.open(path.c_str(), 0), 0);
    EXPECT_EQ(console.rewriteFromCopy(), plat::kErrorInvalidHandle) << "no copy kept";
    console.keepCopy();
    console.printLine("first");
    {
        // Loses the line end, which would join the next line to this one.
        plat::ScopedFault fault(plat::Facility::files, 2, EIO, "write");
        console.printLine("second");
        EXPECT_TRUE(fault.fired());
    }
    console.printLine("third");
    EXPECT_TRUE(console.writeFailed());
    {
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_NE(console.rewriteFromCopy(), 0);
        EXPECT_TRUE(console.writeFailed());
    }
    EXPECT_EQ(console.rewriteFromCopy(), 0);
    EXPECT_FALSE(console.writeFailed());
    console.printLine("fourth");
    console.close();
    EXPECT_EQ(readFile(path), "first\r\nsecond\r\nthird\r\nfourth\r\n");

    // Opening again forgets the copy.
    ASSERT_EQ(console.open(path.c_str(), 1), 0);
    EXPECT_EQ(console.rewriteFromCopy(), plat::kErrorInvalidHandle);
    console.close();
    EXPECT_EQ(readFile(path), "first\r\nsecond\r\nthird\r\nfourth\r\n");
}

// Records written in one write are all there, or none is.
TEST_F(FileConsole, RecordsInOneWriteThatFailsLeaveNoneOfTheirLines) {
    const std::string path = at("records.log");
    PFileConsole console;
    openRecords(console, path);
    EXPECT_TRUE(console.printRecord("first"));
    // Receives one mark for the end of each record, in order, and is empty when the write fails.
    std::vector<PFileConsole::RecordMark> ends;
    {
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_FALSE(console.printRecords({"second", "third"}, ends));
        EXPECT_TRUE(fault.fired());
        EXPECT_TRUE(ends.empty());
    }
    EXPECT_TRUE(console.writeFailed());
    EXPECT_EQ(readFile(path), "first\r\n");
    EXPECT_TRUE(console.printRecords({"fourth", "fifth"}, ends));
    EXPECT_EQ(readFile(path), "first\r\nfourth\r\nfifth\r\n");
    // The first mark is the end of "fourth", so cutting back to it takes away "fifth" alone.
    EXPECT_TRUE(console.withdrawRecords(ends[0]));
    console.close();
    EXPECT_EQ(readFile(path), "first\r\nfourth\r\n");

    PFileConsole closed;
    // The vector still holds the two marks of the last success, so finding it empty shows that a
    // failing call clears it.
    EXPECT_FALSE(closed.printRecords({"nowhere"}, ends));
    EXPECT_TRUE(ends.empty());
}

// Forced records count only once the disk has them; those written before
// and after the switch reach the system alone.
TEST_F(FileConsole, AForcedRecordWhoseForceFailsIsCutOff) {
    const std::string path = at("records.log");
    PFileConsole console;
    openRecords(console, path);
    {
        // Meant not to fire: a record written without forcing must make no fsync call.
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "fsync");
        EXPECT_TRUE(console.printRecord("unforced"));
        EXPECT_FALSE(fault.fired());
    }
    std::vector<PFileConsole::RecordMark> ends;
    {
        // Forcing lasts for this scope. The faults below are declared later and so end first,
        // before the destructor switches forcing off.
        const ForcedRecords forced(console);
        EXPECT_TRUE(console.printRecord("forced"));
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "fsync");
        EXPECT_FALSE(console.printRecord("lost"));
        EXPECT_TRUE(fault.fired());
        EXPECT_EQ(console.writeFailure(), "Input/output error");
        plat::ScopedFault batch(plat::Facility::files, 1, EIO, "fsync");
        // Both texts share one fsync, so its failure takes both off the file.
        EXPECT_FALSE(console.printRecords({"lost too", "and this"}, ends));
        EXPECT_TRUE(batch.fired());
    }
    EXPECT_FALSE(console.forcesEachRecord());
    EXPECT_EQ(console.close(), 0);
    EXPECT_EQ(readFile(path), "unforced\r\nforced\r\n");
}

// A failed record is cut from the file at once, so "third" starts on a clean line. The copy still
// holds "second" in its place, and the rewrite puts it back between the other two.
TEST_F(FileConsole, ARecordThatFailsLeavesNoPartOfItsLineButStaysInTheCopy) {
    const std::string path = at("records.log");
    PFileConsole console;
    console.setFlags(0);
    ASSERT_EQ(console.open(path.c_str(), 0), 0);
    console.keepCopy();
    EXPECT_TRUE(console.printRecord("first"));
    {
        plat::ScopedFault fault(plat::Facility::files, 1, ENOSPC, "write");
        EXPECT_FALSE(console.printRecord("second"));
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_TRUE(console.writeFailed());
    EXPECT_EQ(readFile(path), "first\r\n");
    EXPECT_TRUE(console.printRecord("third"));
    EXPECT_EQ(readFile(path), "first\r\nthird\r\n");
    // A change made before its record gets the record back.
    EXPECT_EQ(console.rewriteFromCopy(), 0);
    console.close();
    EXPECT_EQ(readFile(path), "first\r\nsecond\r\nthird\r\n");
}

// A record is one write, its prefix and line end joined to its text, and
// costs no seek: the console keeps its place in the file, also after a
// withdrawal, a rewrite from the copy and an open that appends.
TEST_F(FileConsole, ARecordIsOneWriteWithoutASeek) {
    const std::string path = at("records.log");
    // Uses a fault as a counter: its limit of 1000000 is far beyond the calls made here, so it
    // counts them and never fails one.
    const auto countCalls = [](const char* call, const std::function<void()>& work) {
        plat::ScopedFault counter(plat::Facility::files, 1000000, EIO, call);
        work();
        return counter.calls();
    };
    const auto record = [&](PFileConsole& console, const char* text) {
        return countCalls("lseek", [&] {
            // Taking a mark is part of the counted work, so it must not seek either.
            static_cast<void>(console.markRecords());
            EXPECT_TRUE(console.printRecord(text));
        });
    };
    PFileConsole console;
    console.setFlags(PConsole::kLineNumber);
    ASSERT_EQ(console.open(path.c_str(), 0), 0);
    console.keepCopy();
    EXPECT_EQ(countCalls("write", [&] { EXPECT_TRUE(console.printRecord("first")); }), 1);
    const PFileConsole::RecordMark mark = console.markRecords();
    EXPECT_EQ(record(console, "taken back"), 0);
    EXPECT_TRUE(console.withdrawRecords(mark));
    EXPECT_EQ(record(console, "second"), 0);
    EXPECT_EQ(console.rewriteFromCopy(), 0);
    EXPECT_EQ(record(console, "third"), 0);
    console.close();
    ASSERT_EQ(console.open(path.c_str(), PFileStream::kLogAppend), 0);
    // Printed outside the count; the check for seeks after an appending open starts with the next
    // record.
    EXPECT_TRUE(console.printRecord("fourth"));
    EXPECT_EQ(record(console, "fifth"), 0);
    console.close();
    // The withdrawn record used number 1, and a withdrawal does not turn the counter back, so the
    // file goes from 0 to 2. Closing and opening again does not reset the counter either, which
    // makes the appended record number 4.
    EXPECT_EQ(readFile(path), "   0:  first\r\n   2:  second\r\n   3:  third\r\n   4:  fourth\r\n   5:  fifth\r\n");
}

// The withdrawal also takes the failed record out of the copy, although that record never reached
// the file. The rewrite at the end would bring either one back if the copy still held it.
TEST_F(FileConsole, WithdrawnRecordsLeaveTheFileAndItsCopy) {
    const std::string path = at("records.log");
    PFileConsole console;
    openRecords(console, path);
    EXPECT_TRUE(console.printRecord("kept"));
    const PFileConsole::RecordMark mark = console.markRecords();
    EXPECT_TRUE(console.printRecord("withdrawn"));
    {
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "write");
        EXPECT_FALSE(console.printRecord("failed"));
    }
    EXPECT_TRUE(console.withdrawRecords(mark));
    EXPECT_EQ(readFile(path), "kept\r\n");
    EXPECT_TRUE(console.printRecord("after"));
    EXPECT_EQ(console.rewriteFromCopy(), 0);
    console.close();
    EXPECT_EQ(readFile(path), "kept\r\nafter\r\n");

    // Without an open file a record is never on the disk.
    EXPECT_FALSE(console.printRecord("lost"));
    // A withdrawal is refused too once the console is closed.
    EXPECT_FALSE(console.withdrawRecords(console.markRecords()));
}

// A record between others goes, the later ones moving up in the file and its
// copy; without a copy only the last records can go.
TEST_F(FileConsole, ARecordBetweenOthersIsWithdrawnAndTheLaterOnesKept) {
    const std::string path = at("records.log");
    PFileConsole console;
    openRecords(console, path);
    EXPECT_TRUE(console.printRecord("first"));
    const PFileConsole::RecordMark from = console.markRecords();
    EXPECT_TRUE(console.printRecord("failed change"));
    const PFileConsole::RecordMark to = console.markRecords();
    EXPECT_TRUE(console.printRecord("later"));
    EXPECT_TRUE(console.printRecord("last"));
    // Removes what lies between the two marks. The next record must land behind the moved "last",
    // not at the old end of the file.
    EXPECT_TRUE(console.withdrawRecords(from, to));
    EXPECT_EQ(readFile(path), "first\r\nlater\r\nlast\r\n");
    EXPECT_TRUE(console.printRecord("after"));
    EXPECT_FALSE(console.writeFailed());
    EXPECT_EQ(console.rewriteFromCopy(), 0);
    EXPECT_EQ(readFile(path), "first\r\nlater\r\nlast\r\nafter\r\n");

    // The last record between marks is a plain withdrawal.
    const PFileConsole::RecordMark lastFrom = console.markRecords();
    EXPECT_TRUE(console.printRecord("withdrawn"));
    EXPECT_TRUE(console.withdrawRecords(lastFrom, console.markRecords()));
    EXPECT_EQ(readFile(path), "first\r\nlater\r\nlast\r\nafter\r\n");

    // A move that fails leaves the copy right, for the rewrite.
    const PFileConsole::RecordMark failedFrom = console.markRecords();
    EXPECT_TRUE(console.printRecord("goes"));
    const PFileConsole::RecordMark failedTo = console.markRecords();
    EXPECT_TRUE(console.printRecord("stays"));
    {
        // The first write of the move fails. The call reports this and the console counts as
        // failed, but "goes" has already left the copy, so the rewrite gives the right file.
        plat::ScopedFault fault(plat::Facility::files, 1, EIO, "write");
        EXPECT_FALSE(console.withdrawRecords(failedFrom, failedTo));
    }
    EXPECT_TRUE(console.writeFailed());
    EXPECT_EQ(console.rewriteFromCopy(), 0);
    console.close();
    EXPECT_EQ(readFile(path), "first\r\nlater\r\nlast\r\nafter\r\nstays\r\n");

    PFileConsole uncopied;
    uncopied.setFlags(0);
    ASSERT_EQ(uncopied.open(path.c_str(), 0), 0);
    const PFileConsole::RecordMark uncopiedFrom = uncopied.markRecords();
    EXPECT_TRUE(uncopied.printRecord("middle"));
    const PFileConsole::RecordMark uncopiedTo = uncopied.markRecords();
    EXPECT_TRUE(uncopied.printRecord("end"));
    // The file holds "middle" in bytes 0 to 7 and "end" in bytes 8 to 12. Taking out "middle"
    // would mean moving "end", which is refused without a copy. Taking out "end" is a plain cut at
    // byte 8.
    EXPECT_FALSE(uncopied.withdrawRecords(uncopiedFrom, uncopiedTo));
    EXPECT_TRUE(uncopied.withdrawRecords(uncopiedTo, uncopied.markRecords()));
    uncopied.close();
    EXPECT_EQ(readFile(path), "middle\r\n");
}

// Marks made before a record between others went still name their own
// records, whichever goes next: one between others, the last one, or the
// end of the file; alike for records written one by one and in one write.
TEST_F(FileConsole, MarksMadeBeforeAWithdrawalStillNameTheirRecords) {
    const struct {
        const char* name;
        int later;  // the record withdrawn second, by the marks made before the first went
        const char* left;
    } cases[] = {
        {"one between others", 2, "a\r\nd\r\ne\r\n"},
        {"the last one", 4, "a\r\nc\r\nd\r\n"},
        {"one before the first", 0, "c\r\nd\r\ne\r\n"},
    };
    for (const bool together : {false, true})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (together ? ", in one write" : ""));
            const std::string path = at("records.log");
            PFileConsole console;
            openRecords(console, path);
            // Each record takes 3 bytes, so the marks are made at 0, 3, 6, 9, 12 and 15. Once "b"
            // is gone, "c" begins at 3, although its mark was made at 6.
            const std::vector<std::string> texts{"a", "b", "c", "d", "e"};
            // Begins with the mark before the first record, so marks[i] is the start of record i
            // and marks[i + 1] is its end. Both ways of printing below keep to this.
            std::vector<PFileConsole::RecordMark> marks{console.markRecords()};
            if (together) {
                std::vector<PFileConsole::RecordMark> ends;
                EXPECT_TRUE(console.printRecords(texts, ends));
                marks.insert(marks.end(), ends.begin(), ends.end());
            } else {
                for (const std::string& text : texts) {
                    EXPECT_TRUE(console.printRecord(text.c_str()));
                    marks.push_back(console.markRecords());
                }
            }
            ASSERT_EQ(marks.size(), texts.size() + 1);
            EXPECT_TRUE(console.withdrawRecords(marks[1], marks[2]));
            const auto later = static_cast<size_t>(c.later);
            EXPECT_TRUE(console.withdrawRecords(marks[later], marks[later + 1]));
            EXPECT_EQ(readFile(path), c.left);
            // A cut back to a mark made before both goes where its record began.
            EXPECT_TRUE(console.withdrawRecords(marks[3]));
            EXPECT_EQ(console.rewriteFromCopy(), 0);
            console.close();
            const std::string left = c.left;
            // marks[3] was made where "d" began, so what stands before "d" remains. In the first
            // case "a d e" is cut to "a", in the second "a c d" to "a c", in the third "c d e" to
            // "c".
            EXPECT_EQ(readFile(path), left.substr(0, left.find('d')));
        }
}

// Standard output and standard error consoles ignore the path, and open and close report success.
// Unlike the length-based recorder, they stop at a zero byte: of the 5 bytes given, only "ab"
// comes out.
TEST(StandardConsoles, WriteUpToAZeroByte) {
    const std::string output = testsupport::captureStandardOutput([] {
        PStdOutConsole console;
        console.setFlags(0);
        EXPECT_EQ(console.open("ignored", 0), 0);
        console.printf("%s", "out");
        console.write("ab\0cd", 5);
        EXPECT_EQ(console.close(), 0);
    });
    EXPECT_EQ(output, "out\r\nab");

    testing::internal::CaptureStderr();
    PStdErrConsole console;
    console.setFlags(0);
    EXPECT_EQ(console.open("ignored", 0), 0);
    console.printf("%s", "err");
    console.write("ab\0cd", 5);
    EXPECT_EQ(console.close(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "err\r\nab");
}

// Each piece goes to the consoles in the order they were added, before the next piece follows. The
// prefix is built once, by the passing console with its own flags; here it is empty and shows as
// "a:" and "b:". open and close give -1 even though both recorders return 0.
TEST(MultiConsole, PassesEveryCallOnInOrder) {
    Strings journal;
    RecordingConsole a(&journal, "a");
    RecordingConsole b(&journal, "b");
    PMultiConsole multi;
    multi.addConsole(&a);
    multi.addConsole(&b);
    multi.setFlags(0);

    EXPECT_EQ(multi.open("log.txt", 1), -1);
    multi.printLine("x");
    EXPECT_EQ(multi.close(), -1);
    EXPECT_EQ(journal, (Strings{"a:open log.txt 1", "b:open log.txt 1", "a:", "b:", "a:x", "b:x", "a:\r\n", "b:\r\n",
                                "a:close", "b:close"}));
}

// An index below 0 or past the last console gives null. The consoles are elements of a local
// array, so the passing console must not delete them.
TEST(MultiConsole, GetsConsolesByIndex) {
    RecordingConsole consoles[7];
    PMultiConsole multi;
    for (RecordingConsole& console : consoles) multi.addConsole(&console);
    EXPECT_EQ(multi.getConsole(0), &consoles[0]);
    EXPECT_EQ(multi.getConsole(6), &consoles[6]);
    EXPECT_EQ(multi.getConsole(7), nullptr);
    EXPECT_EQ(multi.getConsole(-1), nullptr);
    EXPECT_EQ(multi.getReadable(), nullptr);
}

}  // namespace
}  // namespace console_test
