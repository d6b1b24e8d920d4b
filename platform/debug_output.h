#pragma once

#include <mutex>
#include <string>

namespace plat {

// The debugger output. Linux has no debugger channel, so text goes where the
// environment variable KAVO_DEBUG_OUTPUT asks: "stderr" writes it to standard
// error, any other non-empty value names a file it is appended to (created
// 0600, never through a symbolic link). Unset or empty discards it. Each text
// is written with one write call and no line end is added. Any thread may call.
void writeDebugOutput(const char* text);

// Collects every text sent to the debugger output while it exists, in place of
// the destination the environment names. Captures nest: the innermost one
// collects, and the outer one takes over again when it ends.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::string text() const;
    void clear();

private:
    friend void writeDebugOutput(const char* text);
    void append(const char* text);

    mutable std::mutex mutex_;
    std::string text_;
    DebugOutputCapture* previous_;
};

}  // namespace plat
