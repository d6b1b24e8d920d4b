/*
 * The variadic form passes its arguments to LogLineV, which drops the line without a console or
 * format.
 */
#include "engine/engine_log.h"

#include "utility/console.h"

void LogLine(PConsole* log, const char* format, ...) {
    va_list args;
    va_start(args, format);
    LogLineV(log, format, args);
    va_end(args);
}

void LogLineV(PConsole* log, const char* format, va_list args) {
    if (!log || !format) return;
    log->printfV(format, args);
}
