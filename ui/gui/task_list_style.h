#pragma once

#include <wx/colour.h>

class InstallExchangeInfo;

// The task list's icon size from its element's Details: ';'-separated
// key=value settings. The key is the text before the last '=', the value the
// number at the start of the text after the first '='; "size" sets both sides,
// "width" and "height" one each, keys compared exactly and blanks kept.
// Other keys, and settings without '=', are ignored.
struct TaskIconSize {
    // Values are held here, so that a description cannot ask for icons of
    // gigabytes; a negative one counts as unset.
    static constexpr int kLargest = 256;

    int width = 0;  // 0: the icons' own size
    int height = 0;
};

TaskIconSize ParseTaskIconSize(const char* details);

// The text colour of a task row in state: the theme's InactiveText for an
// unreached task (state 4) and ActiveText for the others, or without a theme
// the system's grey and window text colours.
wxColour TaskRowColour(InstallExchangeInfo& engine, int state);
