/*
 * Runs icon size details through ParseTaskIconSize and checks the width and height that come out,
 * with broken input among the cases.
 */
#include "ui/gui/task_list_details.h"

#include <gtest/gtest.h>

namespace {

TEST(TaskIconDetails, KeysSetTheSidesAndValuesAreHeld)
{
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
    // Keys apply from left to right: in "height=16;size=32" the later size overwrites the height,
    // giving 32 x 32. A null text counts as an empty one.
    for (const auto& item : cases) {
        const TaskIconSize size = ParseTaskIconSize(item.details);
        const char* shown = item.details ? item.details : "(null)";
        EXPECT_EQ(size.width, item.width) << shown;
        EXPECT_EQ(size.height, item.height) << shown;
    }
}

}  // namespace
