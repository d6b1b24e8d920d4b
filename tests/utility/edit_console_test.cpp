/*
 * Exercises a text control with a selection and a caret, and a console that writes into such a
 * control. The control replaces the selected range, or inserts at the caret when nothing is
 * selected. The console always appends at the end, and it works with a control lent by the caller
 * or with one it creates itself. Without a window, printing and clearing do nothing.
 */
#include "utility/edit_console.h"

#include <gtest/gtest.h>

#include <string>

namespace edit_console_test {
namespace {

TEST(EditControl, ReplacesTheSelectionAndMovesTheCaret) {
    PEditControl control;
    control.setText("hello");
    control.setSelection(1, 3);
    control.replaceSelection("EY");
    EXPECT_EQ(control.getText(), "hEYlo");

    control.setSelection(-1, 0);  // nothing selected, the caret stays behind "EY"
    control.replaceSelection("!");
    EXPECT_EQ(control.getText(), "hEY!lo");

    // The ends are put in order first, so characters 4 and 5, "lo", are removed.
    control.setSelection(6, 4);  // backwards
    control.replaceSelection("");
    EXPECT_EQ(control.getText(), "hEY!");

    // An end beyond the text is cut to its length of 4, so "Y!" is replaced.
    control.setSelection(2, 99);
    control.replaceSelection("?");
    EXPECT_EQ(control.getText(), "hE?");

    control.setText("new");
    // Setting a text puts the caret at its start, so the insertion lands in front.
    control.replaceSelection(">");
    EXPECT_EQ(control.getText(), ">new");
}

TEST(EditConsole, AppendsAtTheEndWhateverIsSelected) {
    PEditControl control;
    control.setText("start\r\n");
    // The selected "st" must survive the writes below.
    control.setSelection(0, 2);
    PEditConsole console;
    console.setWindow(&control);
    console.setFlags(0);
    console.printLine("line");
    console.putChar('a');
    console.putChar('b');
    // The length of 5 covers the NUL, but writing stops there and "ef" is dropped.
    console.write("cd\0ef", 5);
    EXPECT_EQ(control.getText(), "start\r\nline\r\nabcd");

    console.clear();
    EXPECT_EQ(control.getText(), "");

    // The caller's control outlives the console's close.
    EXPECT_EQ(console.close(), -1);
    EXPECT_EQ(console.getWindow(), nullptr);
    console.printLine("lost");
    EXPECT_EQ(control.getText(), "");
}

TEST(EditConsole, OwnControlLastsUntilClose) {
    PEditConsole console;
    // There is no control yet, so this text is not kept for the window created later.
    console.printLine("lost");
    console.clear();

    console.createWindow();
    ASSERT_NE(console.getWindow(), nullptr);
    console.setFlags(0);
    console.printLine("kept");
    EXPECT_EQ(console.getWindow()->getText(), "kept\r\n");

    EXPECT_EQ(console.close(), -1);
    EXPECT_EQ(console.getWindow(), nullptr);
    console.printLine("lost");
}

}  // namespace
}  // namespace edit_console_test
