#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The keys of one root key in memory, and their text form: the registry
// editor's export format (version 5.00), which the store files and exportKey
// share. Used by the Linux registry store only.

namespace plat::registry {

// Orders names as the registry compares them: ASCII letters as upper case,
// every other byte as it is.
struct FoldedLess {
    bool operator()(const std::string& a, const std::string& b) const;
};

struct Value {
    uint32_t type = 0;
    std::vector<unsigned char> data;
};

// A key. The maps are keyed by each name as it was first written.
struct Node {
    std::map<std::string, Value, FoldedLess> values;
    std::map<std::string, std::unique_ptr<Node>, FoldedLess> subkeys;
};

using Levels = std::vector<std::string>;

// Splits a key path at '\' after checking it: 0, 87 for a control character,
// invalid UTF-8 or a level longer than 255 UTF-16 units, 161 for an empty
// level (a trailing '\' is dropped).
int splitPath(const std::string& path, Levels& levels);
// 0, or 87 for a control character, invalid UTF-8 or a name longer than
// 16,383 UTF-16 units.
int checkValueName(const std::string& name);
std::string joinPath(const Levels& levels);

// The key at levels below node; null when some level is missing.
Node* findNode(Node& node, const Levels& levels);
const Node* findNode(const Node& node, const Levels& levels);
// A copy of a tree that shares nothing with it.
Node copyTree(const Node& node);
// The key at levels, creating the missing levels; created tells whether the
// last level was made.
Node& createNode(Node& node, const Levels& levels, bool& created);

// "[name]" and the value lines of one key, ending in a blank line.
std::string formatKey(const std::string& fullName, const std::map<std::string, const Value*, FoldedLess>& values);
// The header line and a blank line.
std::string formatHeader();
// The whole text of a root key's tree: the header, then every key from the
// root down, each before its subkeys.
std::string formatTree(const std::string& rootName, const Node& root);
// Reads the text of formatTree (also with CR LF line ends and long value
// lines continued with '\'). 0, or 1009 for text that is not such a tree of
// rootName.
int parseTree(const std::string& text, const std::string& rootName, Node& root);

}  // namespace plat::registry
