/*
 * Checks how a task list reads its icon size from a text and which colour a row gets for its
 * state. The colour tests put a small engine in place of the real one and switch its theme on
 * halfway, so the same states are asked for with system colours and with theme colours.
 */
#include "ui/gui/task_list_style.h"

#include <gtest/gtest.h>

#include <wx/settings.h>

#include "engine/colour_theme.h"
#include "engine/exchange_info.h"
#include "tests/gui/gui_toolkit.h"

namespace task_list_style_test {
namespace {

TEST(TaskIconDetails, KeysSetTheSidesAndValuesAreHeld) {
    // A side never named stays 0, sides above 256 are held at 256, and a negative one gives 0.
    // Keys must match exactly, in case and without a blank before the equals sign.
    const struct {
        const char* details;
        int width;
        int height;
    } cases[] = {
        {"size=32;height=16", 32, 16},
        {"height=16;size=32", 32, 32},
        {"width=24", 24, 0},
        {"height=20;width=10", 10, 20},
        {"Size=32", 0, 0},
        {"size =32", 0, 0},
        {"size= 32", 32, 32},
        {"size=32px", 32, 32},
        {"x=size=32", 0, 0},
        {"size=width=5", 0, 0},
        {"size", 0, 0},
        {";;size=8;", 8, 8},
        {"", 0, 0},
        {nullptr, 0, 0},
        {"size=100000", 256, 256},
        {"width=99999999999999999999;height=256", 256, 256},
        {"size=-5", 0, 0},
    };
    for (const auto& item : cases) {
        const TaskIconSize size = ParseTaskIconSize(item.details);
        const char* shown = item.details ? item.details : "(null)";
        EXPECT_EQ(size.width, item.width) << shown;
        EXPECT_EQ(size.height, item.height) << shown;
    }
}

class TaskThemeEngine : public InstallExchangeInfo {
public:
    bool themed = false;

    int HasColourTheme() override { return themed ? 1 : 0; }
    int GetThemeColour(int index) override {
        // Any other colour index gives -1, so a request for the wrong one can't pass as a valid
        // colour.
        return index == kThemeActiveText ? 0x00010203 : index == kThemeInactiveText ? 0x00a0b0c0 : -1;
    }
};

class TaskRowColours : public guitest::WxWindowTest {};

TEST_F(TaskRowColours, UnreachedRowsAreGreyOrTheThemesInactiveText) {
    TaskThemeEngine engine;
    const wxColour windowText = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
    const wxColour greyText = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
    // If the two system colours were equal, the checks below could not tell a grey row from a
    // normal one.
    ASSERT_NE(windowText, greyText);
    for (int state = 0; state <= 3; ++state) EXPECT_EQ(TaskRowColour(engine, state), windowText) << state;
    EXPECT_EQ(TaskRowColour(engine, 4), greyText);

    engine.themed = true;
    // The engine's number has red in its lowest byte: 0x00010203 is red 3, green 2, blue 1.
    for (int state = 0; state <= 3; ++state) EXPECT_EQ(TaskRowColour(engine, state), wxColour(3, 2, 1)) << state;
    EXPECT_EQ(TaskRowColour(engine, 4), wxColour(0xc0, 0xb0, 0xa0));
}

}  // namespace
}  // namespace task_list_style_test
