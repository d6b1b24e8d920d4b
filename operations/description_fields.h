#pragma once

#include <string>

class Installer;

// A text of the description expanded, at most size - 1 bytes; false when
// that cut it, so that an entry is never carried out under a cut name or
// value.
bool ExpandDescriptionField(Installer& engine, const char* text, int size, std::string& expanded);

// Keeps one character of every run of separators, as paths are compared.
void CollapsePathSeparators(std::string& path);

// A destination that names no place of its own: a reference left
// unresolved, or a path relative to wherever the installer runs.
bool IsUnusableDestination(const std::string& path);
