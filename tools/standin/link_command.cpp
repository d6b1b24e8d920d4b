// standin link: shell links (".lnk" files) as the platform reads them.

#include <iostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/shell_links.h"
#include "tools/standin/command.h"

namespace standin {

namespace {

int show(const std::vector<std::string>& words) {
    if (words.size() != 1) return fail("Invalid syntax. Type \"standin /?\" for the usage of \"link show\".");
    plat::ShellLink link;
    // Error 13 gets a text of its own that quotes the file as typed; every other error goes
    // through errorText.
    if (const int error = plat::current().shellLinks().loadLink(words[0].c_str(), link)) {
        return fail(error == 13 ? "\"" + words[0] + "\" is not a shell link." : errorText(error));
    }
    // An absent text is told apart from an empty one.
    const auto optional = [](const std::optional<std::string>& text) { return text ? *text : "(none)"; };
    // The target and the description are plain strings, so an empty one leaves the rest of its
    // line blank, while arguments or a working folder that are absent show "(none)".
    std::cout << "Target:           " << link.target << "\n"
              << "Arguments:        " << optional(link.arguments) << "\n"
              << "Working folder:   " << optional(link.workingFolder) << "\n"
              << "Description:      " << link.description << "\n";
    return kSucceeded;
}

}  // namespace

// The empty list is refused before words[0] is read; show then expects exactly one word, the file.
int linkCommand(const std::vector<std::string>& words) {
    if (words.empty()) return fail("Invalid syntax. Type \"standin /?\" for the usage of \"link \".");
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    if (isWord(words[0], "show")) return show(rest);
    return fail("Unknown command \"link " + words[0] + "\".");
}

}  // namespace standin
