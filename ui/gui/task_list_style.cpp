/*
 * Reads the icon size of a task list from a settings string and picks the text colour of a task
 * row from the theme or the system. The two functions share no state, and a size that is not given
 * stays 0.
 */
#include "ui/gui/task_list_style.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include <wx/settings.h>

#include "engine/colour_theme.h"
#include "engine/exchange_info.h"
#include "engine/records.h"
#include "utility/text.h"

namespace {

int HeldIconSide(const char* value) {
    // Text without a leading number gives 0, and a number too large for a long saturates and is
    // then cut to 256.
    const long side = std::strtol(value, nullptr, 10);
    return static_cast<int>(std::clamp<long>(side, 0, TaskIconSize::kLargest));
}

}  // namespace

TaskIconSize ParseTaskIconSize(const char* details) {
    TaskIconSize size;
    KUtils::TextList settings;
    KUtils::split(details, ';', settings);
    for (const CharString& setting : settings) {
        const char* text = setting.c_str();
        const char* firstEquals = text ? std::strchr(text, '=') : nullptr;
        if (!firstEquals) continue;
        // A second '=' spoils the key: "size=32=1" gives "size=32", which matches nothing.
        const std::string key(text, std::strrchr(text, '='));
        const int value = HeldIconSide(firstEquals + 1);
        // Later settings overwrite earlier ones: "size=32;width=16" gives 16 by 32.
        if (key == "size") {
            size.width = value;
            size.height = value;
        } else if (key == "width") {
            size.width = value;
        } else if (key == "height") {
            size.height = value;
        }
    }
    return size;
}

wxColour TaskRowColour(InstallExchangeInfo& engine, int state) {
    const bool unreached = state == kTaskUnreached;
    if (engine.HasColourTheme()) {
        const int colour = engine.GetThemeColour(unreached ? kThemeInactiveText : kThemeActiveText);
        return wxColour(static_cast<unsigned long>(colour));
    }
    return wxSystemSettings::GetColour(unreached ? wxSYS_COLOUR_GRAYTEXT : wxSYS_COLOUR_WINDOWTEXT);
}
