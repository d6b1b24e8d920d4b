/*
 * Fallback answers a front end keeps until it overrides them: no input provider, no startup error.
 */
#include "engine/generic_ui.h"

GenericUI::GenericUI(int uninstall, int ignoreErrors) : uninstall_(uninstall), ignoreErrors_(ignoreErrors) {}

int GenericUI::SetInput(const char*, int*) { return 1; }

int GenericUI::SetStartupError(const char*, const char*) { return 0; }

int GenericUI::ShowStartupError() { return 0; }
