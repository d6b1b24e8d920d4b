#pragma once

#include <string>

// Opening a document or an address with the program that the registry's
// associations name (the shell's "open" verb, ShellExecute).

namespace plat {

// ShellExecute's results: above 32 for success, else one of the others.
constexpr int kShellOpened = 42;
constexpr int kShellOutOfResources = 0;
constexpr int kShellFileNotFound = 2;
constexpr int kShellPathNotFound = 3;
constexpr int kShellAccessDenied = 5;
constexpr int kShellOutOfMemory = 8;
constexpr int kShellBadFormat = 11;
constexpr int kShellNoAssociation = 31;

class Shell {
public:
    virtual ~Shell() = default;
    // Opens target: an address "scheme:..." (a scheme of two characters or
    // more) with the class its scheme names, any other text as a file path
    // with the class that HKCR\.<extension>'s unnamed value names. The class's
    // "shell\open\command" unnamed value is split like a command line; "%1"
    // in its arguments stands for the address or the file's absolute Linux
    // path, which is added as a last argument when no argument holds "%1", so
    // the target always stays one argument. A file without an association
    // that may be executed is started itself. The program starts in a process
    // group of its own and is not waited for.
    // Returns kShellOpened, 2 for a missing file, 3 for a missing folder, 31
    // when nothing is associated, or another result of 32 or less when the
    // program cannot be started.
    virtual int open(const std::string& target) = 0;
    // Opens target, taken as it is, with the class that HKCR\<extension>
    // names, as open does with a file's extension. kShellOpened, 31 when
    // nothing is associated, or the start's result.
    virtual int openAs(const std::string& extension, const std::string& target) = 0;
};

Shell& linuxShell();

}  // namespace plat
