#pragma once

#include <cstdio>
#include <memory>
#include <string>

// An action log says what an uninstall deletes and rewrites, so only one that
// no other user can have written, or put in its place, is read. It is opened
// once and the file judged is the file read: a look at the path followed by
// an open of the path would read whatever was put there in between.

using ActionLogStream = std::unique_ptr<FILE, int (*)(FILE*)>;

struct OpenedActionLog {
    // Null when the log cannot be opened or is refused.
    ActionLogStream stream{nullptr, std::fclose};
    // The Win32 error of an open that failed, else 0.
    int error = 0;
    // Why it is not used, as an "ERROR: " line naming it; empty unless it
    // is refused.
    std::string refusal;
};

// Opens the action log at path to read it (binary).
OpenedActionLog OpenActionLog(const char* path);

// Writes what is left of the stream from to the stream to, an action log's
// copy among others: false when a read or a write failed. to is left open.
bool CopyStream(FILE* from, FILE* to);
