#pragma once

#include <string>

class GenericUI;

enum class ProgramMessageIcon { warning, error };

// The program entry's window. The installer carries it as a module of its own,
// loaded only for a run with a window: the toolkit's libraries take longer to
// load than a console run takes to start.
struct ProgramWindow {
    // Whether the toolkit can start on a display: it is started and ended
    // again, without a word of its own when it cannot.
    bool (*toolkitStarts)();
    // Shows the text in a box captioned "Orvik Software installer", in a
    // toolkit run of its own, and returns when the user has closed it.
    void (*showMessageBox)(const char* text, ProgramMessageIcon icon);
    // A window front end, which the application object reaches until it is
    // forgotten; the caller owns it.
    GenericUI* (*openFrontEnd)(int uninstall);
    void (*forgetFrontEnd)(const GenericUI* frontEnd);
};

// The window's operations, or null, with why, when they cannot be had.
const ProgramWindow* FindProgramWindow(std::string& why);

// The operations as the window's own code gives them.
extern "C" const ProgramWindow* KavoProgramWindow();
