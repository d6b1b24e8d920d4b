#pragma once

#include <cstddef>
#include <cstdio>

namespace plat {

// The console is the terminal on standard output. Colours are given as console
// text attributes: foreground bits 1 blue, 2 green, 4 red, 8 intense; the same
// four bits shifted left by 4 for the background.
constexpr int kConsoleDefaultAttributes = 0x07;

// Columns and rows of the terminal window on standard output. false, with the
// outputs untouched, when standard output is not a terminal or the terminal
// reports no size.
[[nodiscard]] bool consoleSize(int& columns, int& rows);

// false when standard output is closed.
[[nodiscard]] bool consoleAvailable();

// The attributes last set in this process; kConsoleDefaultAttributes (the
// terminal's own colours) until then.
int consoleTextAttributes();
// Switches the colours of later output. On a terminal this writes the ANSI
// sequence for the attributes ("\x1b[0m" for the default ones); output that is
// not a terminal gets no escape bytes, as a redirected console gets no colours.
void setConsoleTextAttributes(int attributes);

// Switches the echo of the terminal that input reads from on or off: false,
// changing nothing, when input is not a terminal.
bool setTerminalEcho(std::FILE* input, bool on);

// Writes the bytes to standard output after what stdio has buffered for it,
// so that both keep their order.
void writeConsole(const char* text, size_t length);

}  // namespace plat
