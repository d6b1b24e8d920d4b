#pragma once

#include "utility/text.h"

namespace KUtils {

// Formats at most 4095 characters (the rest is cut) and sends them to the
// debugger output (plat::writeDebugOutput). No line end is added.
void debugPrintf(const char* format, ...) KUTILS_PRINTF(1, 2);
// Sends at most 1023 characters of text to the debugger output; null sends nothing.
void outputDebugText(const char* text);

// Numbered debug logs, the text files "kavo_dbg_log_<number>" in the private
// temporary folder, written with CR LF line ends. A link planted under that
// name is never followed. Both return 0 when the file was written and closed,
// and -1 (EOF) when it could not be opened or closing it failed.
// Creates the log, or empties it.
int openDebugLog(int number);
// Appends at most 1023 bytes of formatted text; no line end is added.
int appendDebugLog(int number, const char* format, ...) KUTILS_PRINTF(2, 3);

}  // namespace KUtils
