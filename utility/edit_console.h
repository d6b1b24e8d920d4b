#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "utility/console.h"

// Stands in for the Win32 multi-line Edit control the edit console writes to.
// Linux has no such window: this one keeps the text and the selection in
// memory and changes them as the Edit messages would, and nothing shows it.
class PEditControl {
public:
    const std::string& getText() const { return text_; }
    // EM_SETSEL: selects from start to end (-1 or past the text: its end); a
    // start of -1 drops the selection and leaves the caret where it is.
    void setSelection(int start, int end);
    // EM_REPLACESEL: text takes the place of the selection (at the caret when
    // nothing is selected), and the caret follows it.
    void replaceSelection(std::string_view text);
    // WM_SETTEXT: the caret goes to the start.
    void setText(std::string_view text);

private:
    std::string text_;
    size_t anchor_ = 0;
    size_t caret_ = 0;
};

// Appends what it is given to the end of an edit control.
class PEditConsole : public PConsole {
public:
    PEditConsole() = default;

    // Makes a control of its own, in place of the pop-up Edit window it would
    // open on Windows.
    void createWindow();
    // Writes to the caller's control from now on (null: nowhere); a control
    // of its own is deleted.
    void setWindow(PEditControl* window);
    PEditControl* getWindow() const { return window_; }

    // Stops writing to the control, deleting it when createWindow made it; -1.
    int close() override;
    // Empties the control.
    void clear() override;
    // Selects everything and drops the selection, so the caret sits at the
    // end, and puts the text there: length bytes, up to a zero byte. Lost
    // when there is no control.
    void write(const char* text, int length) override;

private:
    std::unique_ptr<PEditControl> ownWindow_;
    PEditControl* window_ = nullptr;
};
