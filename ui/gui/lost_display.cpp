// Compiled on its own: Xlib's macros (None, Bool, Status, ...) would clash
// with the toolkit's headers in a unit.
#include "ui/gui/lost_display.h"

#include <X11/Xlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

[[noreturn]] int EndOnLostDisplay(Display* display) {
    const int error = errno;
    const char* name = display ? DisplayString(display) : nullptr;
    char line[512];
    const int length = std::snprintf(line, sizeof line,
                                     "The display %s was lost (%s): the run ends here, and the next run of the "
                                     "installer takes back what it changed and did not finish.\n",
                                     name && *name ? name : "of the window", error ? std::strerror(error) : "closed");
    // Nothing of the toolkit or the C library's buffers may run now: the
    // connection they would use is gone.
    if (length > 0) {
        const size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
        const ssize_t written = ::write(STDERR_FILENO, line, size);
        static_cast<void>(written);
    }
    ::_exit(1);
}

}  // namespace

void EndTheRunWhenTheDisplayIsLost() { XSetIOErrorHandler(EndOnLostDisplay); }
