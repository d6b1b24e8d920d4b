#pragma once

#include <string>

#include "utility/array.h"
#include "utility/text.h"

class InstallerUI;

// Exceptions of the engine and the platform layer: thrown by value, caught
// by constant reference close to where they arise. They allocate nothing.
class GenericError {
public:
    static constexpr int kMessageSize = 4096;

    GenericError() = default;
    // printf-style; the message is cut to 4095 characters.
    explicit GenericError(const char* format, ...) KUTILS_PRINTF(2, 3);
    GenericError(const GenericError& other) = default;
    virtual ~GenericError() = default;

    virtual const char* GetText() const { return message_; }

protected:
    void Format(const char* format, va_list args) KUTILS_PRINTF(2, 0);

private:
    char message_[kMessageSize] = {};
};

// Failures of the engine and its file operations.
class InstallerError : public GenericError {
public:
    InstallerError() = default;
    explicit InstallerError(const char* format, ...) KUTILS_PRINTF(2, 3);
    InstallerError(const InstallerError& other) = default;
    ~InstallerError() override = default;
};

// Failures that do not stop the run (a firewall service that cannot be
// reached).
class NonFatalError : public GenericError {
public:
    NonFatalError() = default;
    explicit NonFatalError(const char* format, ...) KUTILS_PRINTF(2, 3);
    NonFatalError(const NonFatalError& other) = default;
    ~NonFatalError() override = default;
};

// The failures of a run that the user sees at its end, in the order they
// were added. Texts are never removed.
class ErrorList {
public:
    ErrorList() = default;
    ErrorList(const ErrorList&) = delete;
    ErrorList& operator=(const ErrorList&) = delete;

    // Appends a copy of the whole text; nothing for null.
    void Add(const char* text);
    void Add(const std::string& text) { Add(text.c_str()); }
    int GetCount() const { return texts_.getCount(); }
    // The text at index; null outside the list.
    const char* At(int index) const;
    // With a buffer whose *size exceeds the text's length: copies the text
    // and returns 1. Otherwise stores the length in *size and returns 0; 0
    // also for an index outside the list.
    int GetText(int index, char* buffer, int* size) const;
    // Sends the heading (when given) and every text to ui as detail lines;
    // the first text and every 32nd flush, and a last call flushes the rest.
    void PrintSummary(InstallerUI* ui, const char* heading) const;
    // Sets the count; new texts are empty.
    void Resize(int count);

private:
    PArray<std::string> texts_{100};
};
