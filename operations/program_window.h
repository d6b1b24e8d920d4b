#pragma once

// The program entry's window: whether it can open, and the entry's own
// message boxes.

// Whether the toolkit can start on a display: it is started and ended again,
// without a word of its own when it cannot.
bool WindowToolkitStarts();

enum class ProgramMessageIcon { warning, error };

// Shows the text in a box captioned "Orvik Software installer", in a toolkit
// run of its own, and returns when the user has closed it.
void ShowProgramMessageBox(const char* text, ProgramMessageIcon icon);
