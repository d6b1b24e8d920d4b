#pragma once

#include <string>

class Installer;

// Texts of the description's action elements as the actions use them.

// The text with its variables expanded, at most 511 bytes; false when that
// cut it, so that an entry is never carried out under a cut name or value.
bool ExpandDescriptionField(Installer& engine, const char* text, std::string& expanded);

// Collapses the repeated separators of a path in place.
void CollapsePathSeparators(std::string& path);
