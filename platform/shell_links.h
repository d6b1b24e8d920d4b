#pragma once

#include <optional>
#include <string>

// The shell links facility: shortcut files (".lnk", in the Shell Link binary
// format that Windows reads) and internet shortcuts (".url" text files).
// Paths are in the system's form; texts are UTF-8. Files are written through
// the files facility, whose failures fail a save.
//
// Every call returns 0 or a Win32 error number: 87 for a text that is not
// valid UTF-8, holds a NUL, or is too long for the format, 13 for a file that
// is not a shell link, or the files facility's error.

namespace plat {

struct ShellLink {
    std::string target;       // a path
    std::string description;  // always written, also when empty
    // Absent: not written at all; an empty text is written as such.
    std::optional<std::string> arguments;
    std::optional<std::string> workingFolder;

    bool operator==(const ShellLink& other) const {
        return target == other.target && description == other.description && arguments == other.arguments &&
               workingFolder == other.workingFolder;
    }
};

class ShellLinks {
public:
    virtual ~ShellLinks() = default;
    // Writes the link to path, replacing a file that is there.
    virtual int saveLink(const char* path, const ShellLink& link) = 0;
    // Reads a link that saveLink, or another writer of the format, made.
    virtual int loadLink(const char* path, ShellLink& link) = 0;
    // Writes "[InternetShortcut]" and "URL=address", each ending in CR LF. An
    // address without a scheme of two or more letters before a ':' gets
    // "http://" in front. An address with a CR or LF gives 87.
    virtual int saveInternetShortcut(const char* path, const std::string& address) = 0;
};

ShellLinks& linuxShellLinks();

// The bytes of a link file. 0, or 87.
[[nodiscard]] int encodeShellLink(const ShellLink& link, std::string& bytes);
// A link from the bytes of a file; link is unchanged after a failure. 0, or 13.
[[nodiscard]] int decodeShellLink(const std::string& bytes, ShellLink& link);

}  // namespace plat
