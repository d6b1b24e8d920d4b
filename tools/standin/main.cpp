/*
 * Runs one command of a group and turns its outcome into the exit code of the process. main drops
 * the program name, answers requests for usage first, and then passes the words after the group
 * name to that group's function, whose result it returns. The helpers that the groups share are
 * defined here too: word and switch matching built on upperCase, error reports that all end in
 * fail, and the yes/no question. Results go to standard output, while errors and questions go to
 * standard error, so output can be piped.
 */
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "tools/standin/command.h"

// standin: dumps and edits the stores of the platform root that
// KAVO_PLATFORM_ROOT names, for tests and for people.

namespace standin {

namespace {

constexpr char kUsage[] =
    "Usage: standin <group> <command> ...\n"
    "  standin [<group> [<command>]] /?    or    standin --help\n"
    "  standin reg query KEY [/v NAME | /ve] [/s]\n"
    "  standin reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f]\n"
    "  standin reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  standin reg export KEY FILE [/y]\n"
    "  standin event list\n"
    "  standin event set NAME\n"
    "  standin event wait NAME [/t MILLISECONDS] [/c [/m]]\n"
    "  standin usb list\n"
    "  standin usb add VID PID [REV]     (ids in hexadecimal)\n"
    "  standin usb remove VID PID\n"
    "  standin link show FILE\n"
    "  standin firewall list\n"
    "  standin firewall service running|stopped\n"
    "  standin firewall add app PATH NAME\n"
    "  standin firewall add port PORT TCP|UDP|ANY NAME\n"
    "  standin firewall delete app PATH\n"
    "  standin firewall delete port PORT TCP|UDP|ANY\n"
    "The stores are those of the platform root that KAVO_PLATFORM_ROOT names.\n";

}  // namespace

char upperCase(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// With an empty command, as the groups pass when no command was given, the quoted name ends in a
// space: "event ".
int syntaxError(const char* group, const char* command) {
    return fail(std::string("Invalid syntax. Type \"standin /?\" for the usage of \"") + group + " " + command + "\".");
}

int fail(const std::string& message) {
    std::cerr << "ERROR: " << message << "\n";
    return kFailed;
}

// The not-found text speaks of the registry, so a caller that looks up something else needs its
// own text for that code, as eventError has.
std::string errorText(int error) {
    switch (error) {
        case plat::kErrorFileNotFound:
            return "The system was unable to find the specified registry key or value.";
        case plat::kErrorPathNotFound:
            return "The system cannot find the path specified.";
        case plat::kErrorAccessDenied:
            return "Access is denied.";
        case plat::kErrorInvalidParameter:
            return "The parameter is incorrect.";
        case plat::kErrorBadPathname:
            return "Invalid key name.";
        case plat::kErrorBadDatabase:
            return "The registry store of the platform root is corrupt.";
        default:
            return "The operation failed with error " + std::to_string(error) + ".";
    }
}

bool isWord(const std::string& word, const char* name) {
    const std::string wanted = name;
    if (word.size() != wanted.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (upperCase(word[i]) != upperCase(wanted[i])) return false;
    }
    return true;
}

// name + 1 skips the slash of name, so name must not be empty. For "-V" and "/v" the first
// character passes and "V" is compared with "v".
bool isSwitch(const std::string& word, const char* name) {
    return !word.empty() && (word[0] == '/' || word[0] == '-') && isWord(word.substr(1), name + 1);
}

bool confirm(const std::string& question) {
    std::cerr << question << " " << std::flush;
    std::string answer;
    // End of input counts as "no", so a command run without anyone to answer cancels instead of
    // overwriting or deleting.
    if (!std::getline(std::cin, answer)) return false;
    for (char& c : answer) c = upperCase(c);
    return answer == "Y" || answer == "YES";
}

}  // namespace standin

namespace standin {

namespace {

// "/?" in place of the group, after it or after its command, or "--help".
bool asksForUsage(const std::vector<std::string>& words) {
    // words must not be empty; main checks that before it calls.
    if (words[0] == "--help") return true;
    // Only the first three words are looked at, so a later "/?" can still be data, as in "reg add
    // KEY /d /?".
    for (size_t i = 0; i < words.size() && i < 3; ++i) {
        if (isSwitch(words[i], "/?")) return true;
    }
    return false;
}

}  // namespace

}  // namespace standin

int main(int argc, char** argv) {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.empty() || standin::asksForUsage(words)) {
        std::cout << standin::kUsage;
        // Usage that was asked for is a success; a call without any words prints the same text but
        // exits with 1.
        return words.empty() ? standin::kFailed : standin::kSucceeded;
    }
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (standin::isWord(words[0], "reg")) return standin::regCommand(rest);
    if (standin::isWord(words[0], "event")) return standin::eventCommand(rest);
    if (standin::isWord(words[0], "usb")) return standin::usbCommand(rest);
    if (standin::isWord(words[0], "link")) return standin::linkCommand(rest);
    if (standin::isWord(words[0], "firewall")) return standin::firewallCommand(rest);
    std::cerr << standin::kUsage;
    return standin::fail("Unknown group \"" + words[0] + "\".");
}
