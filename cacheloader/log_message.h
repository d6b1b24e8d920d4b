#pragma once

#include "utility/text.h"

// The cache loader's log of problems. Appends the formatted message to the log
// file in text mode; a format that begins with '#' is written without the '#'
// and also sent, '#' included and cut to 1023 characters, to the debugger
// output. While no log file is set (as in the shipped library) nothing is
// written anywhere. Calls are serialised; a null format does nothing.
void LogMessage(const char* format, ...) KUTILS_PRINTF(1, 2);

// Sets the log file (at most 511 characters; empty or null: none). The library
// itself never calls it; it is not exported.
void SetLogMessagePath(const char* path);
