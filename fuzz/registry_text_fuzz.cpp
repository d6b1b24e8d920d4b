// Reads arbitrary bytes as the text of a registry store file, and whatever it
// accepts is written out, read back and written again: the tree read back
// and the second text must be the first ones exactly, or a store would change
// at every rewrite.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/errors.h"
#include "platform/registry_tree.h"

namespace {

using plat::registry::Node;

constexpr char kRootName[] = "HKEY_LOCAL_MACHINE";

bool sameTree(const Node& a, const Node& b) {
    if (a.values.size() != b.values.size() || a.subkeys.size() != b.subkeys.size()) return false;
    for (auto left = a.values.begin(), right = b.values.begin(); left != a.values.end(); ++left, ++right) {
        if (left->first != right->first || left->second.type != right->second.type ||
            left->second.data != right->second.data) {
            return false;
        }
    }
    for (auto left = a.subkeys.begin(), right = b.subkeys.begin(); left != a.subkeys.end(); ++left, ++right) {
        if (left->first != right->first || !sameTree(*left->second, *right->second)) return false;
    }
    return true;
}

[[noreturn]] void disagree(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s; the text written:\n%s\n", what, text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    Node tree;
    if (plat::registry::parseTree(input, kRootName, tree) != plat::kErrorSuccess) return 0;

    const std::string written = plat::registry::formatTree(kRootName, tree);
    Node reread;
    if (plat::registry::parseTree(written, kRootName, reread) != plat::kErrorSuccess) {
        disagree("the written text is not read back", written);
    }
    if (!sameTree(tree, reread)) disagree("the tree read back differs", written);
    if (plat::registry::formatTree(kRootName, reread) != written) disagree("the text written again differs", written);
    return 0;
}
