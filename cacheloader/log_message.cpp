/*
 * Appends printf-style messages to a file set at run time, opening and closing it per message so
 * no text stays buffered between calls.
 */
#include "cacheloader/log_message.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "utility/debug.h"
#include "utility/files.h"

namespace {

constexpr int kPathSize = 512;
constexpr int kDebugCopySize = 1024;

// Guards logPath and is held through the whole write.
std::mutex logLock;
char logPath[kPathSize] = "";

}  // namespace

void SetLogMessagePath(const char* path) {
    std::lock_guard<std::mutex> hold(logLock);
    KUtils::copyText(logPath, path ? path : "", kPathSize);
}

void LogMessage(const char* format, ...) {
    if (!format) return;
    std::lock_guard<std::mutex> hold(logLock);
    FILE* file = KUtils::fopenUtf8(logPath, "a");
    if (!file) return;
    const bool alsoToDebugger = format[0] == '#';
    va_list args;
    va_start(args, format);
    va_list copy;
    // vfprintf leaves args indeterminate, so the second formatting needs its own copy.
    va_copy(copy, args);
    std::vfprintf(file, alsoToDebugger ? format + 1 : format, args);
    if (alsoToDebugger) {
        char text[kDebugCopySize];
        KUtils::formatTextV(text, sizeof text, format, copy);
        // Passing text as an argument keeps its percent signs literal.
        KUtils::debugPrintf("%s", text);
    }
    va_end(copy);
    va_end(args);
    std::fclose(file);
}
