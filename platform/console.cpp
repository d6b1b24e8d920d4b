/*
 * Drives the terminal behind standard output and the echo of an input terminal. The current
 * colours live in one process-wide atomic, because they are remembered here and not read back from
 * the terminal. A colour change updates that value first, then goes out as an escape sequence
 * through the same unbuffered write path as console text, which keeps it in order with stdio
 * output.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace plat {

namespace {

std::atomic<int> currentAttributes{kConsoleDefaultAttributes};

// Console colour bits are blue-green-red from the lowest bit; ANSI colour
// numbers are red-green-blue.
int ansiColour(int bits) { return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0); }

// Returns the length without the terminating null. For 0x1E the foreground 0xE is intense with red
// and green, giving "1;33", and the background 1 is blue, giving ";44", so the result is
// "\x1b[1;33;44m". An intense background uses the 100 to 107 range instead.
int formatAnsiSequence(int attributes, char* buffer, size_t size) {
    if (attributes == kConsoleDefaultAttributes) return std::snprintf(buffer, size, "\x1b[0m");
    const int foreground = attributes & 0x0F;
    const int background = (attributes >> 4) & 0x0F;
    int length = std::snprintf(buffer, size, "\x1b[%d;3%d", (foreground & 8) ? 1 : 0, ansiColour(foreground));
    if (background != 0) {
        length += std::snprintf(buffer + length, size - static_cast<size_t>(length), ";%s%d",
                                (background & 8) ? "10" : "4", ansiColour(background));
    }
    length += std::snprintf(buffer + length, size - static_cast<size_t>(length), "m");
    return length;
}

}  // namespace

bool consoleSize(int& columns, int& rows) {
    winsize window{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) != 0) return false;
    if (window.ws_col == 0 || window.ws_row == 0) return false;
    columns = window.ws_col;
    rows = window.ws_row;
    return true;
}

bool consoleAvailable() { return ::fcntl(STDOUT_FILENO, F_GETFD) != -1; }

int consoleTextAttributes() { return currentAttributes.load(); }

void setConsoleTextAttributes(int attributes) {
    // Stored before the terminal check, so consoleTextAttributes reports the new value even when
    // output is redirected.
    currentAttributes.store(attributes);
    if (!::isatty(STDOUT_FILENO)) return;
    char sequence[32];
    const int length = formatAnsiSequence(attributes, sequence, sizeof sequence);
    writeConsole(sequence, static_cast<size_t>(length));
}

bool setTerminalEcho(std::FILE* input, bool on) {
    if (input == nullptr) return false;
    const int descriptor = ::fileno(input);
    termios settings{};
    if (descriptor < 0 || ::tcgetattr(descriptor, &settings) != 0) return false;
    if (on) {
        settings.c_lflag |= ECHO;
    } else {
        settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    return ::tcsetattr(descriptor, TCSANOW, &settings) == 0;
}

void writeConsole(const char* text, size_t length) {
    std::fflush(stdout);
    while (length > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, text, length);
        if (written < 0) {
            // Interrupted before any byte was written, so the same range is tried again.
            if (errno == EINTR) continue;
            return;
        }
        text += written;
        length -= static_cast<size_t>(written);
    }
}

}  // namespace plat
