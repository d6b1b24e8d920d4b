#pragma once

#include <string>

namespace guitest {

// Gives the keyboard focus to the top-level window with that title that the
// display shows, of whatever process, as a window manager would do for a
// window that opens (the test display has none): whether one was shown.
bool FocusShownWindow(const std::string& title);

// Has the display close the connection of the program whose top-level
// window with that title it shows, as a logout or a dropped remote session
// does: whether one was shown.
bool CutShownWindowsConnection(const std::string& title);

}  // namespace guitest
