#include "operations/program/program_window.h"

// The window linked into the program itself, as the test programs have it.
const ProgramWindow* FindProgramWindow(std::string&) { return KavoProgramWindow(); }
