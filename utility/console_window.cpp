/*
 * Prints text with ANSI colour sequences to the console, and measures the console window.
 * kutils_cprintf formats its text and passes it to kutils_cprint, which picks one of two scanners:
 * one drops the sequences, the other turns those it knows into console attributes. Both gather the
 * plain characters between sequences and send them in runs through writeToConsole.
 */
#include "utility/console_window.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/console.h"

namespace KUtils {

int getConsoleSize(int* columns, int* rows) {
    int windowColumns = 0;
    int windowRows = 0;
    if (!plat::consoleSize(windowColumns, windowRows)) return 0;
    *columns = windowColumns;
    *rows = windowRows;
    return 1;
}

int getConsoleWidth() {
    int columns = 0;
    int rows = 0;
    return getConsoleSize(&columns, &rows) ? columns : 0;
}

}  // namespace KUtils

namespace {

constexpr char kEscape = 27;
constexpr size_t kMaxSequenceLength = 64;
constexpr int kRestoreSaved = -1;

struct ColourEntry {
    const char* sequence;
    int attributes;
};

// A sequence must match an entry in full: "\x1b[31m", without the "0;", finds none and leaves the
// colours alone.
const ColourEntry kColourTable[] = {
    {"\x1b[0;31m", 0x04}, {"\x1b[0;32m", 0x02}, {"\x1b[0;33m", 0x06},       {"\x1b[0;34m", 0x03},
    {"\x1b[1;34m", 0x0B}, {"\x1b[0;35m", 0x05}, {"\x1b[0m", kRestoreSaved},
};

void writeToConsole(const std::string& text) {
    if (!text.empty()) plat::writeConsole(text.data(), text.size());
}

// A sequence runs from the escape character through the next 'm', so one that is never closed
// swallows the rest of the text.
void writeWithoutSequences(const char* text) {
    std::string plain;
    bool inSequence = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (inSequence) {
            inSequence = *c != 'm';
        } else if (*c == kEscape) {
            inSequence = true;
        } else {
            plain += *c;
        }
    }
    writeToConsole(plain);
}

void applySequence(const std::string& sequence, int saved) {
    for (const ColourEntry& entry : kColourTable) {
        if (sequence != entry.sequence) continue;
        // Only the low four bits change, and they are set on the saved attributes, not the current
        // ones: with 0x17 saved, "\x1b[0;31m" gives 0x10 | 0x04 = 0x14.
        const int attributes = entry.attributes == kRestoreSaved ? saved : (saved & 0xF0) | entry.attributes;
        plat::setConsoleTextAttributes(attributes);
        return;
    }
}

void writeInColour(const char* text) {
    const int saved = plat::consoleTextAttributes();
    std::string plain;
    std::string sequence;
    bool inSequence = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (!inSequence && *c != kEscape) {
            plain += *c;
            continue;
        }
        inSequence = true;
        sequence += *c;
        if (*c == 'm') {
            // The text gathered so far has to go out before the attributes change, or it would
            // appear in the next colour.
            writeToConsole(plain);
            plain.clear();
            applySequence(sequence, saved);
            sequence.clear();
            inSequence = false;
        } else if (sequence.size() >= kMaxSequenceLength) {
            std::fputs("kutils_cprint: Incorrect ESC length!", stdout);
            break;
        }
    }
    // Writes what follows the last sequence, or what came before one that was too long; an
    // unfinished sequence is dropped.
    writeToConsole(plain);
    plat::setConsoleTextAttributes(saved);
}

}  // namespace

void kutils_cprint(bool colour, const char* text) {
    if (text == nullptr || *text == '\0') return;
    if (!plat::consoleAvailable()) {
        std::fputs("kutils_cprint: Invalid handle!", stdout);
        return;
    }
    if (colour) {
        writeInColour(text);
    } else {
        writeWithoutSequences(text);
    }
}

void kutils_cprintf(bool colour, const char* format, ...) {
    char small[2048];
    va_list args;
    va_start(args, format);
    va_list measure;
    // Measuring uses up an argument list, so it works on a copy and leaves args for the real
    // formatting.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        va_end(args);
        return;
    }
    std::string large;
    char* buffer = small;
    // length leaves out the terminating zero: 2047 characters still fit in small, 2048 need large.
    if (static_cast<size_t>(length) >= sizeof small) {
        large.resize(static_cast<size_t>(length));
        buffer = large.data();
    }
    std::vsnprintf(buffer, static_cast<size_t>(length) + 1, format, args);
    va_end(args);
    kutils_cprint(colour, buffer);
}
