#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "engine/conditions.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "utility/list.h"

namespace {

// The installation's own files, beside the payload's.
constexpr const char* kOwnFiles[] = {"InstallLogFile", "InstallBackupFile", "UninstallXmlFile", "UninstallCmd"};

// The path as the install writes it: runs of separators made one.
size_t WrittenLength(std::string path) {
    NormalizeSlashes(path.data(), '\\');
    return std::strlen(path.c_str());
}

const char* LastName(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (IsPathSeparator(*p)) name = p + 1;
    return name;
}

}  // namespace

bool Installer::ExpandNaming(const char* text, const char* variable, std::string_view value, std::string& expanded) {
    const size_t nameLength = std::strlen(variable);
    // Where a reference to the variable ends, or null for any other text.
    const auto referenceEnd = [&](const char* p) -> const char* {
        if (!StartsReference(p)) return nullptr;
        const char* end = std::strchr(p + 1, ']');
        const bool named =
            end && static_cast<size_t>(end - p - 1) == nameLength && std::strncmp(p + 1, variable, nameLength) == 0;
        return named ? end + 1 : nullptr;
    };
    // Only a text that names the variable is expanded, so that no other
    // reference is looked up, and logged when unset, for nothing.
    const char* p = text;
    while (p && *p && !referenceEnd(p)) ++p;
    if (!p || !*p) return false;
    expanded.clear();
    std::string referenced;
    for (p = text; *p;) {
        if (const char* end = referenceEnd(p)) {
            expanded += value;
            p = end;
        } else if (StartsReference(p)) {
            p = ExpandReference(p + 1, text, referenced);
            expanded += referenced;
        } else {
            expanded += *p++;
        }
    }
    return true;
}

std::string Installer::DirectoryAnswerProblem(const char* variable, std::string_view folder) {
    std::string problem = FolderAnswerProblem(folder);
    if (!problem.empty() || !variable || !*variable) return problem;

    // The longest path that the product would have below the folder. The
    // entries of one destination differ only in their names; the views are
    // of the entries' own texts, which end in a NUL.
    std::map<std::string_view, const char*> longestNames;
    for (const FileEntry& entry : fileEntries_) {
        const char*& name = longestNames[entry.dest];
        if (!name || std::strlen(entry.fileName) > std::strlen(name)) name = entry.fileName;
    }
    size_t longest = 0;
    std::string longestName;
    std::string expanded;
    const auto measure = [&](const std::string& path, const char* name) {
        const size_t length = WrittenLength(path);
        if (length <= longest) return;
        longest = length;
        longestName = name;
    };
    for (const auto& [dest, name] : longestNames)
        if (ExpandNaming(dest.data(), variable, folder, expanded)) measure(expanded + '\\' + name, name);
    for (const char* own : kOwnFiles) {
        const char* text = UninstallText(own);
        if (text && ExpandNaming(text, variable, folder, expanded)) measure(expanded, LastName(expanded.c_str()));
    }
    if (longest > static_cast<size_t>(kMaxPathChars))
        return "The folder is too long for the product: the path of its file \"" + longestName + "\" would have " +
               std::to_string(longest) + " characters, more than the " + std::to_string(kMaxPathChars) +
               " a path may have.";

    // The uninstall deletes its wildcards only where its rules let it.
    const int wildcards = description_.findNext("UninstallWildcards", -1);
    if (wildcards < 0) return {};
    PList<int> children(16);
    description_.getChildren(wildcards, &children);
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        const char* pattern = description_.getNode(node)->getText();
        const char* dest = description_.getAttribute(node, "Dest");
        if (!pattern || !*pattern || !dest || !ExpandNaming(dest, variable, folder, expanded)) continue;
        if (const char* refusal = WildcardFolderRefusal(expanded))
            return "The uninstall could not delete \"" + std::string(pattern) + "\" in \"" + expanded +
                   "\": " + refusal + ".";
    }
    return {};
}
