#pragma once

#include <string>

// Reading and editing ini files by UTF-8 name: "[section]" header lines,
// "key=value" lines and comment lines that begin with ';'. A header is the
// text between '[' and the first ']' of a line that begins with '['; a key
// line is any other line with '=', its key the text before the first '=' and
// its value the rest, nothing trimmed. Key lines before the first header
// belong to the section "". A UTF-8 byte-order mark at the start of a file
// is no part of its first line, and an edit keeps it.

namespace KUtils {

// Edits one entry, keeping every other line as it was:
// - key null: removes every header of the section and its key lines;
// - value null: removes the section's first line of key (with beforeKey:
//   every line of key);
// - otherwise the section's first line of key becomes "key=value". A new
//   line goes after the section's last key line (or its header) when another
//   section follows, else at the end of the file, which gets a "[section]"
//   header when its last section has another name. With beforeKey, every
//   line of key goes and the new line is placed directly above the section's
//   line of beforeKey when it has one.
// Section names and keys match without regard to ASCII case, as the system's
// ini files do; a replaced line keeps the spelling of its key. Every line
// keeps its own line end; a new line gets the file's first one (CR LF in a
// file without any), and a file without a final line end keeps none. The
// file is rewritten whole through a new file in its folder that is renamed
// over it, so a failure leaves the old file as it was; it keeps its mode, and
// a symbolic link stays and names the rewritten file. A missing file is
// created (a null section counts as ""), unless the change only takes
// away, which leaves it missing. 1 when the file was written (or left
// missing); 0 for
// a null path, a section, key or value holding a CR or LF (which would add
// lines of their own), a file that exists but cannot be read, or a failure
// to write.
[[nodiscard]] int setIniValue(const char* path, const char* section, const char* key, const char* value,
                              const char* beforeKey);

// The value of the line that setIniValue would replace: the first line of
// key in the first run of lines of the section (null counts as ""), the
// section and the key compared without regard to ASCII case, the value whole
// and untrimmed (also when it is empty). 1 when there is such a line, else
// 0 (also for a null path or key, or a file that cannot be read); value is
// unchanged then.
[[nodiscard]] int findIniValue(const char* path, const char* section, const char* key, std::string& value);

// What an ini file holds of a key, read once: whether the file is there,
// whether it has a header of the section (null counts as ""), and the value
// of the line setIniValue would replace, as findIniValue finds it.
struct IniKeyFound {
    bool file = false;
    bool section = false;
    bool key = false;
    std::string value;
};
// 1 when the file was read or is missing, 0 when it is there but cannot be
// read (or path or key is null): a file that cannot be read is never taken
// for one without the key.
[[nodiscard]] int inspectIniKey(const char* path, const char* section, const char* key, IniKeyFound& found);

// Three modes, each 0 without touching the buffer when path or buffer is null
// or the file cannot be read:
// - section and key: the value of the first line of key in a section of that
//   name (both compared without regard to ASCII case), else defaultValue
//   when given; cut to size - 2 chars. Returns its length + 1, or 0 when
//   nothing was stored.
// - section, key null: the keys of every section of that name (without
//   regard to ASCII case), in file order, each followed by a NUL, and a final
//   NUL. Returns the bytes of the keys and their NULs, the final one not
//   counted. Each key is cut to the room left (size - stored - 2 chars); once
//   no room is left no more keys are stored.
// - section and key null: the names of all sections, in the same form.
// A key without a section finds nothing and gives the default.
int getIniValue(const char* path, const char* section, const char* key, const char* defaultValue, char* buffer,
                int size);

}  // namespace KUtils
