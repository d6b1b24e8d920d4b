#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "utility/file_stream.h"
#include "utility/list.h"
#include "utility/text.h"

class PReadableConsole;
namespace plat {
class FailureMark;
}

// A sink for log lines. The line operations put a prefix in front of the text
// (the line number and the local time, as the flags ask), end the line with
// "\r\n" and hand prefix, text and line end to write as separate calls; the
// joined forms send prefix and text in one call. A disabled console ignores
// every line operation except putChar. Texts from outside belong in "%s"
// arguments or in printLine, never in a format. One writer at a time: the line
// counter is not atomic.
class PConsole {
public:
    // Bits of the flags.
    static constexpr int kLineNumber = 1;  // "%4i:  " with the line counter
    static constexpr int kTimeStamp = 2;   // the time stamp and four blanks

    PConsole() = default;
    PConsole(const PConsole&) = delete;
    PConsole& operator=(const PConsole&) = delete;
    virtual ~PConsole() = default;

    // -1 for consoles without a file.
    [[nodiscard]] virtual int open(const char* path, int mode);
    // -1 for consoles without a file.
    virtual int close();
    virtual void clear();
    // Takes length bytes as they are; a failed write is never reported.
    virtual void write(const char* text, int length) = 0;
    // The reading side of a console that keeps its lines; null when it keeps none.
    virtual PReadableConsole* getReadable();

    void printf(const char* format, ...) KUTILS_PRINTF(2, 3);
    void printfV(const char* format, va_list args) KUTILS_PRINTF(2, 0);
    // A line whose text is "*** ALERT! " and the formatted text.
    void alert(const char* format, ...) KUTILS_PRINTF(2, 3);
    // The text whole, as it is; a null text counts as "".
    void printLine(const char* text);
    // As printLine, without the line end.
    void print(const char* text);
    // Prefix and text in one write, without the line end.
    void printJoined(const char* text);
    void printfJoined(const char* format, ...) KUTILS_PRINTF(2, 3);
    // The value after "%i:  " with the line counter (no width, no time stamp)
    // when line numbers are on; no line end.
    void printInt(int value);
    void printIntLine(int value);
    // Writes the byte also on a disabled console.
    void putChar(char c);

    int getFlags() const { return flags_; }
    void setFlags(int flags) { flags_ = flags; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    // The number the next numbered line gets; counts from 0.
    int getLineNumber() const { return lineNumber_; }

private:
    // Builds the prefix the flags ask for, advancing the line counter when it
    // numbers the line.
    void formatPrefix(char* buffer, int size);
    void writePrefix();
    void writeText(const char* text);
    void writeLineEnd();
    void writeJoined(const char* text);

    int lineNumber_ = 0;
    bool enabled_ = true;
    int flags_ = kLineNumber | kTimeStamp;
};

// The log console on a file. Until it is opened, after a failed open and after
// close, lines are lost while the line counter still advances. Writes go
// straight to the file, unbuffered.
class PFileConsole : public PConsole {
public:
    PFileConsole() = default;
    // Closes the file: scratch consoles are dropped without a close.
    ~PFileConsole() override;

    // Opens the file at the UTF-8 path for writing: mode 1 appends to it
    // (creating it when missing), any other mode creates it anew. An open
    // file is closed first. 0, or the Win32 error of opening.
    [[nodiscard]] int open(const char* path, int mode) override;
    // Forces what was written to the disk, then closes and forgets the file:
    // 0, 1117 when the disk did not take it, or the error of closing it (6
    // when none was open).
    int close() override;
    void write(const char* text, int length) override;
    // Forces what was written to the disk: 0, or -1 when it could not be or
    // no file is open.
    [[nodiscard]] int flush();
    // While on, a record counts as written only once it is forced to the
    // disk: one whose force fails is cut off again, as a failed write is. For
    // changes that reach the disk at once, whose record must be there first.
    void forceEachRecord(bool on) { forceEachRecord_ = on; }
    bool forcesEachRecord() const { return forceEachRecord_; }
    bool isOpen() const;
    // Whether a write failed since the file was opened: a record file that
    // lost a line must not pass for whole.
    bool writeFailed() const { return writeFailed_; }
    // The system's reason for the first write that failed since the file was
    // opened or rewritten; empty when none failed or the system gave none.
    const std::string& writeFailure() const { return writeFailure_; }
    // Keeps a copy of what is written from now until the next open, so that
    // a file opened anew right before can be made whole after a failed write.
    void keepCopy();
    // Writes the kept copy over the file from its start and ends the file
    // there: 0, which clears writeFailed, 6 when no file is open or no copy
    // is kept, or the error of the failing call.
    int rewriteFromCopy();
    // Writes the text as printLine does, straight to the system, so that it
    // outlives the program (close forces it to the disk): true when the whole
    // line is there. A line that fails part way is cut off again, so that the
    // file ends at its last whole line, and counts as a failed write; a kept
    // copy keeps it, for a change that was made before its record. False,
    // writing nothing, without an open file.
    [[nodiscard]] bool printRecord(const char* text);

    // The end of the records written so far. A mark stays true to its place
    // when lines before it are taken out.
    struct RecordMark {
        int64_t position = -1;
        size_t copied = 0;
        // The lines taken out from between others before the mark was made.
        size_t withdrawals = 0;
    };
    RecordMark markRecords();
    // Takes every line written since mark back out of the file and of a kept
    // copy: their changes were not made, so no record of them may stay or
    // come back. True when the file ends at mark again.
    [[nodiscard]] bool withdrawRecords(const RecordMark& mark);
    // Takes the lines written between from and to back out, and moves the
    // lines written since to up in their place, from the kept copy: a change
    // that failed after later ones were recorded. True when the file holds
    // those lines so; false, without a kept copy, when lines follow to. A
    // failure leaves the copy right and counts as a failed write, so that a
    // rewrite from the copy makes the file right.
    [[nodiscard]] bool withdrawRecords(const RecordMark& from, const RecordMark& to);
    // Writes the texts as printRecord does each, all in one write: true when
    // every line is there; else none is, and ends is empty. ends gets the
    // mark after each line, so that each can be withdrawn alone.
    [[nodiscard]] bool printRecords(const std::vector<std::string>& texts, std::vector<RecordMark>& ends);

private:
    // Writes the lines formed for records that start at start, cutting them
    // off again should they not all get there: true when they did.
    bool writeRecords(const std::string& lines, int64_t start);
    int closeStream();
    // Ends the file at position again: true when it does.
    bool cutBack(int64_t position);
    // Where the next write goes: kept as the writes move it, so that a
    // record costs no seek; asked of the file when not known.
    int64_t position();
    void writeThrough(const char* text, int length);
    // Notes a failed write, whose reason the calls since mark give.
    void failWrite(const plat::FailureMark& mark);
    // The mark moved up past the lines taken out before it since it was made.
    RecordMark moved(RecordMark mark) const;

    std::unique_ptr<PFileStream> stream_;
    bool forceEachRecord_ = false;
    bool writeFailed_ = false;
    std::string writeFailure_;
    bool keepsCopy_ = false;
    std::string copy_;
    // Each span of lines taken out from between others: where it began in
    // the copy, and its length.
    std::vector<std::pair<size_t, size_t>> withdrawn_;
    static constexpr int64_t kUnknownPosition = -1;
    int64_t position_ = kUnknownPosition;
    // While a record is formed, the bytes written go here, to reach the
    // system in one write.
    std::string* record_ = nullptr;
};

// Has the console force each record it writes while it exists, as
// PFileConsole::forceEachRecord says.
class ForcedRecords {
public:
    explicit ForcedRecords(PFileConsole& console) : console_(console), before_(console.forcesEachRecord()) {
        console.forceEachRecord(true);
    }
    ~ForcedRecords() { console_.forceEachRecord(before_); }
    ForcedRecords(const ForcedRecords&) = delete;
    ForcedRecords& operator=(const ForcedRecords&) = delete;

private:
    PFileConsole& console_;
    const bool before_;
};

// Writes to standard output; a zero byte ends the text.
class PStdOutConsole : public PConsole {
public:
    [[nodiscard]] int open(const char* path, int mode) override;
    int close() override;
    void write(const char* text, int length) override;
};

// Writes to standard error; a zero byte ends the text.
class PStdErrConsole : public PConsole {
public:
    [[nodiscard]] int open(const char* path, int mode) override;
    int close() override;
    void write(const char* text, int length) override;
};

// Passes open, close and write on to every console it was given, in the order
// they were added. It does not own them.
class PMultiConsole : public PConsole {
public:
    PMultiConsole() = default;

    // -1, whatever the consoles return.
    [[nodiscard]] int open(const char* path, int mode) override;
    // -1, whatever the consoles return.
    int close() override;
    void write(const char* text, int length) override;

    void addConsole(PConsole* console);
    // Null when index is out of range.
    PConsole* getConsole(int index);

private:
    PList<PConsole*> consoles_{5};
};
