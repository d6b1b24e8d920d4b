#pragma once

#include "utility/text.h"

namespace KUtils {

// Columns and rows of the console window on standard output: 1, or 0 with the
// outputs untouched when output does not go to a console.
[[nodiscard]] int getConsoleSize(int* columns, int* rows);
// The columns alone; 0 when there is no console.
int getConsoleWidth();

}  // namespace KUtils

// Writes text to the console. ANSI colour sequences in it ("\x1b[0;31m" and the
// like) select console colours when colour is set; either way they are never
// written themselves. A sequence that finds no 'm' within 64 characters ends
// the output. The colours at the start of the call are restored at its end.
void kutils_cprint(bool colour, const char* text);
void kutils_cprintf(bool colour, const char* format, ...) KUTILS_PRINTF(2, 3);
