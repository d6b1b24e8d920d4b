#pragma once

#include <string>

class Installer;

// A text of the description expanded, at most size - 1 bytes; false when
// that cut it, so that an entry is never carried out under a cut name or
// value.
bool ExpandDescriptionField(Installer& engine, const char* text, int size, std::string& expanded);

// The text expanded whatever its length; an empty text for null.
std::string ExpandWholeText(Installer& engine, const char* text);

// Keeps one character of every run of separators, as paths are compared.
void CollapsePathSeparators(std::string& path);

// Spells a path on a drive one way, as the platform takes it: '\' for '/'
// and a capital drive letter, so that the records a run makes of one file
// agree. Any other path stays as it is.
void SpellDrivePath(std::string& path);

// Whether an expanded text still holds a reference ("[NAME]"), one to a
// variable that was never set.
bool HoldsUnresolvedReference(const std::string& path);

// Why a destination names no place of its own, as the rest of a sentence
// that names it ("is not an absolute path": a reference left unresolved, or
// a path that a current folder would complete, "back" or "C:back"; a path
// holding a "." or ".." level; or a network path, of which this system has
// none); null when it names one.
const char* UnusableDestinationReason(const std::string& path);
