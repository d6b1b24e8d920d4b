/*
 * Sends formatted text to the debugger output or to numbered log files. The log calls share
 * openLogStream and keep no stream between calls: each opens the file, does its work and closes it
 * again.
 */
#include "utility/debug.h"

#include <cstdio>
#include <string>

#include "platform/debug_output.h"
#include "platform/path_map.h"
#include "platform/text_stdio.h"
#include "utility/files.h"

namespace KUtils {

namespace {

constexpr int kDebugTextSize = 4096;
constexpr int kOutputTextSize = 1024;
constexpr int kLogTextSize = 1024;
constexpr int kLogNameSize = 1100;

// Opens debug log number in text mode ("wt" or "at"), never through a link
// planted under its fixed name.
FILE* openLogStream(int number, const char* mode) {
    char folder[kLogNameSize];
    getTempPath(folder, sizeof folder);
    char name[kLogNameSize];
    // The name is built with a backslash, then mapPath turns it into the Linux path that is
    // opened.
    if (formatText(name, sizeof name, "%s%skavo_dbg_log_%d", folder, "\\", number) < 0) return nullptr;
    std::string linuxPath;
    if (plat::mapPath(name, linuxPath) != 0) return nullptr;
    return plat::openStdioStream(linuxPath, mode, false);
}

}  // namespace

void debugPrintf(const char* format, ...) {
    char text[kDebugTextSize] = {};
    va_list args;
    va_start(args, format);
    formatTextV(text, sizeof text, format, args);
    va_end(args);
    plat::writeDebugOutput(text);
}

void outputDebugText(const char* text) {
    if (text == nullptr) return;
    char cut[kOutputTextSize];
    copyText(cut, text, sizeof cut);
    plat::writeDebugOutput(cut);
}

int openDebugLog(int number) {
    FILE* stream = openLogStream(number, "wt");
    if (stream == nullptr) return EOF;
    // The result of closing is passed on because buffered output may fail only then.
    return std::fclose(stream);
}

int appendDebugLog(int number, const char* format, ...) {
    FILE* stream = openLogStream(number, "at");
    if (stream == nullptr) return EOF;
    char text[kLogTextSize];
    va_list args;
    va_start(args, format);
    formatTextV(text, sizeof text, format, args);
    va_end(args);
    // Written with fputs, so a percent sign in the formatted text is not read as a format again.
    std::fputs(text, stream);
    return std::fclose(stream);
}

}  // namespace KUtils
