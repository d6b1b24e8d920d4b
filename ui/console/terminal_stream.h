#pragma once

#include <cstdio>

// The console's one way out to the terminal. Whatever is written to a
// terminal stream reaches the stream under it as TerminalText shows it, so
// that no text, whatever its source (a description, a pane, a path, a
// system's message), reaches the terminal with a control character that it
// would act on. Each write goes through to the stream under it at once and is
// flushed there: flushing the terminal stream flushes both.

class TerminalStream {
public:
    // A terminal stream over to, or to itself when it is one already. Throws
    // std::bad_alloc when no stream can be made.
    explicit TerminalStream(std::FILE* to);
    // Closes the stream it made; the stream under it stays open.
    ~TerminalStream();
    TerminalStream(const TerminalStream&) = delete;
    TerminalStream& operator=(const TerminalStream&) = delete;

    // The stream everything the console prints goes to.
    operator std::FILE*() const { return stream_; }
    // Writes bytes to the stream under it as they are: the console's own
    // carriage returns, which take it back over a line it erases.
    void WriteUnfiltered(const char* bytes) const;

private:
    std::FILE* stream_;
    std::FILE* under_;
    bool owned_;
};

// Sends all that the process prints on its standard output and error from
// now on through the filter, through the C library or the C++ streams; a
// character cut off at the very end shows when the process exits. Writes to
// the descriptors themselves (the console's colours) and the programs it
// starts go around it. A second call changes nothing.
void FilterStandardStreams();
