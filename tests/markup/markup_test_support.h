#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "ui/markup/ovm_parser.h"

// Shared by the markup tests: the trees in a compact one-line form, and the
// fixtures' folder.

namespace markup_test {

inline const std::filesystem::path kFixtures = testsupport::fixturesFolder();

// DOC[PLN "a b", UNLI[LI[PLN "x"]]]: the kind's name without padding, the
// text in quotes when there is one, the children in brackets.
inline std::string compactTree(const OVMNode* node) {
    if (!node) return "(none)";
    std::string name = OVMTokenKindName(node->kind);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    std::string out = name;
    if (!node->text.isEmpty()) out += " \"" + std::string(node->text.c_str()) + "\"";
    if (node->GetChildCount() > 0) {
        out += "[";
        for (int i = 0; i < node->GetChildCount(); ++i) {
            if (i > 0) out += ", ";
            out += compactTree(node->GetChild(i));
        }
        out += "]";
    }
    return out;
}

// The text's words, split at white space.
inline std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The front ends' options: the defaults, lines joined with a blank.
inline OVMParseOptions frontEndOptions(uint8_t flags = OVMParseOptions().flags) {
    OVMParseOptions options;
    options.flags = flags;
    options.joinChar = ' ';
    return options;
}

}  // namespace markup_test
