/*
 * Keeps console output in a text buffer with a selection. PEditConsole::write appends by moving
 * the control's selection to the end and replacing it; without a window, output is dropped. The
 * window is either the console's own or one set from outside, which it does not own.
 */
#include "utility/edit_console.h"

#include <algorithm>
#include <cstring>

// --- PEditControl --------------------------------------------------------------

void PEditControl::setSelection(int start, int end) {
    if (start < 0) {
        anchor_ = caret_;
        return;
    }
    const size_t length = text_.size();
    anchor_ = std::min(static_cast<size_t>(start), length);
    caret_ = end < 0 ? length : std::min(static_cast<size_t>(end), length);
}

void PEditControl::replaceSelection(std::string_view text) {
    // The caret may lie before the anchor, so the two are put in order first.
    const size_t from = std::min(anchor_, caret_);
    const size_t to = std::max(anchor_, caret_);
    text_.replace(from, to - from, text);
    anchor_ = caret_ = from + text.size();
}

void PEditControl::setText(std::string_view text) {
    text_ = text;
    anchor_ = caret_ = 0;
}

// --- PEditConsole ----------------------------------------------------------------

void PEditConsole::createWindow() {
    ownWindow_ = std::make_unique<PEditControl>();
    window_ = ownWindow_.get();
}

void PEditConsole::setWindow(PEditControl* window) {
    // Setting the console's own window again must not destroy it.
    if (window != ownWindow_.get()) ownWindow_.reset();
    window_ = window;
}

int PEditConsole::close() {
    ownWindow_.reset();
    window_ = nullptr;
    return -1;
}

void PEditConsole::clear() {
    if (window_ != nullptr) window_->setText("");
}

void PEditConsole::write(const char* text, int length) {
    if (window_ == nullptr || text == nullptr || length <= 0) return;
    // Selecting everything puts the caret at the end, and the negative start then collapses the
    // selection there: with "abc" held, anchor and caret go from 0 and 3 to 3 and 3.
    window_->setSelection(0, -1);
    window_->setSelection(-1, 0);
    window_->replaceSelection(std::string_view(text, strnlen(text, static_cast<size_t>(length))));
}
