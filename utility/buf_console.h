#pragma once

#include <memory>

#include "utility/console.h"
#include "utility/critical_section.h"

// A position among the lines of a readable console.
struct PConsoleIterator {
    int offset = 0;
    // The number of lines before the position.
    int index = 0;
    PReadableConsole* owner = nullptr;
};

// Reads the lines a console keeps, oldest first.
class PReadableConsole {
public:
    PReadableConsole() = default;
    PReadableConsole(const PReadableConsole&) = delete;
    PReadableConsole& operator=(const PReadableConsole&) = delete;
    virtual ~PReadableConsole() = default;

    // At the oldest line.
    virtual void first(PConsoleIterator& iterator) = 0;
    // Behind the newest line.
    virtual void last(PConsoleIterator& iterator) = 0;
    virtual void release(PConsoleIterator& iterator) = 0;
    // The line at the iterator, which moves on to the next one; null behind the newest.
    virtual const char* next(PConsoleIterator& iterator) = 0;
    // Moves back one line and returns it; null at the oldest.
    virtual const char* previous(PConsoleIterator& iterator) = 0;
    virtual bool isFirst(const PConsoleIterator& iterator) = 0;
    virtual bool isLast(const PConsoleIterator& iterator) = 0;
};

// Keeps the newest lines in a ring buffer of fixed size: every write is one
// line, cut to 511 characters, and the oldest lines make room for new ones. A
// line that could never fit is dropped. Bytes 0-30 of a line are kept as
// blanks, so a written "\r\n" reads back as two blanks. write, addLine and
// the readers may be called from any thread (the line operations may not:
// their counter is not atomic). A text returned by next or previous stays
// valid until a write evicts its line.
class PBufConsole : public PConsole, public PReadableConsole {
public:
    static constexpr int kMaxWrittenLength = 511;

    // A buffer of capacity bytes; each line takes its length + 4 of them, and
    // one byte always stays free.
    explicit PBufConsole(int capacity);
    ~PBufConsole() override;

    void write(const char* text, int length) override;
    PReadableConsole* getReadable() override;

    // Stores length bytes of text as one line with a 21-bit tag: 1, or 0 when
    // the line cannot fit the buffer however much is evicted.
    int addLine(const char* text, int length, int tag);
    int getLineCount();

    void first(PConsoleIterator& iterator) override;
    void last(PConsoleIterator& iterator) override;
    void release(PConsoleIterator& iterator) override;
    const char* next(PConsoleIterator& iterator) override;
    const char* previous(PConsoleIterator& iterator) override;
    bool isFirst(const PConsoleIterator& iterator) override;
    bool isLast(const PConsoleIterator& iterator) override;

private:
    void store(const char* text, int length, int tag);
    void evictOldest();
    void empty();

    // Records of three tag bytes (each with bit 7 set), the text and a zero
    // byte, from start_ up to end_. When the records wrapped round to offset
    // 0, the older ones end at wrapMark_ (0: not wrapped).
    std::unique_ptr<unsigned char[]> buffer_;
    int start_ = 0;
    int end_ = 0;
    int capacity_;
    int wrapMark_ = 0;
    int lineCount_ = 0;
    KUtils::CriticalSection lock_;
};
