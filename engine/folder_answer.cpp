#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/conditions.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "utility/list.h"
#include "utility/text.h"

// A place the description writes to, as its text holds it: a folder and the
// name of the longest file written there, a whole path (no name), or a
// folder whose wildcards the uninstall deletes (a pattern).
struct Installer::WrittenPlace {
    const char* text = nullptr;
    std::string name;
    const char* pattern = nullptr;
};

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

// The name of each variable the text refers to, in turn.
template <typename Visit>
void ForEachReference(const char* text, const Visit& visit) {
    for (const char* p = text; p && *p; ++p) {
        if (!StartsReference(p)) continue;
        const char* end = std::strchr(p + 1, ']');
        if (!end) return;
        visit(std::string(p + 1, end));
        p = end;
    }
}

// The variable whose value the text begins with; empty when it begins
// otherwise.
std::string LeadingReference(const char* text) {
    std::string leading;
    if (!text || !StartsReference(text)) return leading;
    ForEachReference(text, [&leading](const std::string& name) {
        if (leading.empty()) leading = name;
    });
    return leading;
}

bool NamesAny(const char* text, const std::unordered_set<std::string>& names) {
    bool named = false;
    ForEachReference(text, [&](const std::string& name) { named = named || names.count(name) != 0; });
    return named;
}

}  // namespace

std::string Installer::ExpandedText(const char* text) {
    std::string expanded;
    std::string value;
    for (const char* p = text; *p;) {
        if (StartsReference(p)) {
            p = ExpandReference(p + 1, text, value);
            expanded += value;
        } else {
            expanded += *p++;
        }
    }
    return expanded;
}

std::vector<Installer::WrittenPlace> Installer::WrittenPlaces(bool inThisRun) {
    std::vector<WrittenPlace> places;
    // The entries of one destination differ only in their names; the views
    // are of the entries' own texts, which end in a NUL.
    std::map<std::string_view, const char*> longestNames;
    for (const FileEntry& entry : fileEntries_) {
        if (!entry.dest[0] || (inThisRun && !FileEntryChosen(entry))) continue;
        const char*& name = longestNames[entry.dest];
        if (!name || std::strlen(entry.fileName) > std::strlen(name)) name = entry.fileName;
    }
    for (const auto& [dest, name] : longestNames) places.push_back({dest.data(), name});
    for (const char* own : kOwnFiles)
        if (const char* text = UninstallText(own)) places.push_back({text, {}});

    const auto holds = [this, inThisRun](int node) { return !inThisRun || NodeConditionHolds(node); };
    const auto named = [this](int node, const char* name) {
        return KUtils::compareTextNoCase(description_.getNode(node)->getName(), name) == 0;
    };
    for (int node = 0; node < description_.getNodeCount(); ++node) {
        const char* text = description_.getNode(node)->getText();
        const int parent = description_.getNode(node)->getParent();
        const char* parentName = parent >= 0 ? description_.getNode(parent)->getName() : "";
        const char* dest = description_.getAttribute(node, "Dest");
        if (named(node, "CreateFile") && dest && text && *text && holds(node)) {
            char installed[kPathSize] = {};
            const bool known = payload_ && payload_->InstalledName(text, installed, sizeof installed) == 0;
            places.push_back({dest, known ? installed : text});
        } else if (named(node, "CopyFile") && dest && holds(node)) {
            places.push_back({dest, {}});
        } else if (std::strcmp(parentName, "Shortcuts") == 0 && named(node, "Add") && dest && text && holds(node)) {
            places.push_back({dest, text});
        } else if (std::strcmp(parentName, "IniFiles") == 0 && named(node, "Add") && holds(node)) {
            if (const char* file = description_.getAttribute(node, "FileName")) places.push_back({file, {}});
        } else if (std::strcmp(parentName, "ModifyFiles") == 0 && named(node, "File") && holds(parent) && holds(node)) {
            if (const char* path = description_.getAttribute(node, "Path")) places.push_back({path, {}});
        }
    }

    // The uninstall deletes its wildcards only where its rules let it.
    const int wildcards = description_.findNext("UninstallWildcards", -1);
    if (wildcards < 0) return places;
    PList<int> children(16);
    description_.getChildren(wildcards, &children);
    for (int i = 0; i < children.getCount(); ++i) {
        const int node = *children.getItem(i);
        const char* pattern = description_.getNode(node)->getText();
        const char* dest = description_.getAttribute(node, "Dest");
        if (pattern && *pattern && dest && holds(node)) places.push_back({dest, {}, pattern});
    }
    return places;
}

std::string Installer::WrittenPlacesProblem(const std::vector<const WrittenPlace*>& places) {
    size_t longest = 0;
    std::string longestName;
    for (const WrittenPlace* place : places) {
        if (place->pattern) continue;
        std::string path = ExpandedText(place->text);
        if (!place->name.empty()) path += '\\' + place->name;
        const size_t length = WrittenLength(path);
        if (length <= longest) continue;
        longest = length;
        longestName = place->name.empty() ? LastName(path.c_str()) : place->name;
    }
    if (longest > static_cast<size_t>(kMaxPathChars))
        return "The folder is too long for the product: the path of its file \"" + longestName + "\" would have " +
               std::to_string(longest) + " characters, more than the " + std::to_string(kMaxPathChars) +
               " a path may have.";
    for (const WrittenPlace* place : places) {
        if (!place->pattern) continue;
        const std::string folder = ExpandedText(place->text);
        if (const char* refusal = WildcardFolderRefusal(folder))
            return "The uninstall could not delete \"" + std::string(place->pattern) + "\" in \"" + folder +
                   "\": " + refusal + ".";
    }
    return {};
}

std::string Installer::DirectoryAnswerProblem(const char* variable, std::string_view folder) {
    std::string problem = FolderAnswerProblem(folder);
    if (!problem.empty() || !variable || !*variable) return problem;
    // Only what the variable reaches is judged, so that no other reference
    // is looked up, and logged when unset, for nothing.
    const std::unordered_set<std::string> following = VariablesFollowing(variable);
    const std::vector<WrittenPlace> places = WrittenPlaces(false);
    std::vector<const WrittenPlace*> reached;
    for (const WrittenPlace& place : places)
        if (NamesAny(place.text, following)) reached.push_back(&place);
    WithVariableTried(variable, folder, [&] { problem = WrittenPlacesProblem(reached); });
    return problem;
}

std::string Installer::DestinationFolderProblem() {
    std::vector<std::string> folders;
    const auto add = [&folders](std::string name) {
        if (!name.empty() && std::find(folders.begin(), folders.end(), name) == folders.end())
            folders.push_back(std::move(name));
    };
    for (const WrittenPlace& place : WrittenPlaces(true)) add(LeadingReference(place.text));
    for (size_t i = 0; i < folders.size(); ++i) add(RecalculatedBase(folders[i].c_str()));
    for (const std::string& name : folders) {
        std::string value;
        // One without a value is left unexpanded, which the install refuses
        // for each of its places.
        if (GetVariableText(name.c_str(), value) == -1) continue;
        // A drive alone begins its destinations as the drive's root does
        // ("C:" then "\Tools"); a destination that does not go on with a
        // separator is refused by the install's own check.
        const bool driveAlone =
            value.size() == 2 && std::isalpha(static_cast<unsigned char>(value[0])) && value[1] == ':';
        const std::string problem = DirectoryAnswerProblem(name.c_str(), driveAlone ? value + '\\' : value);
        if (!problem.empty())
            return "ERROR: Nothing was installed, as the folder " + name + " names, \"" + value +
                   "\", was refused: " + problem;
    }
    return {};
}
