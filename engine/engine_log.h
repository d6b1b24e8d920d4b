#pragma once

#include <cstdarg>

#include "utility/text.h"

class PConsole;

// Writes one formatted line to the log console; nothing when log is null.
void LogLine(PConsole* log, const char* format, ...) KUTILS_PRINTF(2, 3);
void LogLineV(PConsole* log, const char* format, va_list args) KUTILS_PRINTF(2, 0);
