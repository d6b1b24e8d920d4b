#include "utility/debug.h"

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "platform/debug_output.h"
#include "platform/path_map.h"
#include "platform/system_call.h"
#include "utility/files.h"

namespace KUtils {

namespace {

constexpr int kDebugTextSize = 4096;
constexpr int kOutputTextSize = 1024;
constexpr int kLogTextSize = 1024;
constexpr int kLogNameSize = 1100;

// Opens debug log number in text mode ("wt" or "at"). The platform's stdio
// cannot refuse a symbolic link, so the file is opened here with O_NOFOLLOW
// and the stream opened on that same file through its descriptor's /proc entry.
FILE* openLogStream(int number, const char* mode, int flags) {
    char folder[kLogNameSize];
    getTempPath(folder, sizeof folder);
    char name[kLogNameSize];
    if (formatText(name, sizeof name, "%s%skavo_dbg_log_%d", folder, "\\", number) < 0) return nullptr;
    std::string linuxPath;
    if (plat::mapPath(name, linuxPath) != 0) return nullptr;

    const int descriptor = plat::systemCall(plat::Facility::files, "open", [&] {
        return ::open(linuxPath.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | flags, 0666);
    });
    if (descriptor < 0) return nullptr;
    FILE* stream = fopenUtf8(("/proc/self/fd/" + std::to_string(descriptor)).c_str(), mode);
    plat::closeDescriptor(plat::Facility::files, descriptor);
    return stream;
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
    FILE* stream = openLogStream(number, "wt", O_TRUNC);
    if (stream == nullptr) return EOF;
    return std::fclose(stream);
}

int appendDebugLog(int number, const char* format, ...) {
    FILE* stream = openLogStream(number, "at", O_APPEND);
    if (stream == nullptr) return EOF;
    char text[kLogTextSize];
    va_list args;
    va_start(args, format);
    formatTextV(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stream);
    return std::fclose(stream);
}

}  // namespace KUtils
