// Compiled on its own: Xlib's macros (None, Bool, Status, ...) would clash
// with the other test files of a unit.
#include "tests/gui/x11_windows.h"

#include <X11/Xlib.h>

namespace guitest {

namespace {

bool IsShownWithTitle(Display* display, Window window, const std::string& title) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    char* name = nullptr;
    const bool same = XFetchName(display, window, &name) && name && title == name;
    if (name) XFree(name);
    return same;
}

// Does act to the first top-level window shown with that title: whether
// there was one.
template <typename Act>
bool ActOnShownWindow(const std::string& title, Act act) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            if (!IsShownWithTitle(display, children[i], title)) continue;
            act(display, children[i]);
            XSync(display, False);
            found = true;
        }
        XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

}  // namespace

bool FocusShownWindow(const std::string& title) {
    return ActOnShownWindow(title, [](Display* display, Window window) {
        XSetInputFocus(display, window, RevertToPointerRoot, CurrentTime);
    });
}

bool CutShownWindowsConnection(const std::string& title) {
    return ActOnShownWindow(title, [](Display* display, Window window) { XKillClient(display, window); });
}

}  // namespace guitest
