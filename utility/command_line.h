#pragma once

#include "utility/char_string.h"

namespace KUtils {

// The parameter list's escape: a double quote inside a quoted value is written
// with U+00AC in front of it. The list removes the escape wherever it stands in
// a value and has no way to keep one, so a value cannot carry the character
// U+00AC itself: buildCommandLine leaves it out (with a "WARNING" on the
// debugger output), which the list would do anyway, and the rest of the line
// stays readable.
constexpr const char* kCommandLineQuoteEscape = "\xC2\xAC";

// This process's command line in Windows form, rebuilt once from its arguments
// with buildCommandLine; "" when they cannot be read.
const char* getCommandLine();

// Joins arguments (the program name first) into a Windows command line that
// PParamList::parseCommandLine reads back option by option. An argument is
// quoted when it is empty or holds a blank, a tab or a double quote. An option
// "-name=value" that needs quotes gets them around its value only, as does one
// whose value is empty or starts with '=': unquoted, the parser would skip the '=' and blanks at the
// start of the value and take the next argument as an empty one's value.
// Double quotes inside quotes get the escape; a value's own U+00AC is left out
// (see kCommandLineQuoteEscape).
CharString buildCommandLine(const char* const* arguments, int count);

}  // namespace KUtils
