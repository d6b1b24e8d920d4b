#pragma once

#include <string>

#include "utility/console.h"

// A log console that keeps what it is given, without line numbers or time
// stamps, so that tests can read the engine's log.
class LogCapture : public PConsole {
public:
    LogCapture() { setFlags(0); }

    void write(const char* text, int length) override { text_.append(text, static_cast<size_t>(length)); }

    const std::string& text() const { return text_; }
    bool contains(const std::string& part) const { return text_.find(part) != std::string::npos; }
    void clear() override { text_.clear(); }

private:
    std::string text_;
};
