#include "operations/install/description_fields.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "engine/action_log.h"
#include "engine/installer.h"
#include "utility/paths.h"

namespace {

// Longer than the texts of a description usually expand to.
constexpr size_t kFirstExpansionSize = 2048;

}  // namespace

bool ExpandDescriptionField(Installer& engine, const char* text, int size, std::string& expanded) {
    // One byte more than a field holds shows whether the expansion went on.
    expanded.assign(static_cast<size_t>(size) + 1, '\0');
    const int produced = engine.ExpandVariables(text, expanded.data(), size + 1);
    expanded[static_cast<size_t>(size) - 1] = '\0';
    expanded.resize(std::strlen(expanded.c_str()));
    return produced <= size;
}

std::string ExpandWholeText(Installer& engine, const char* text) {
    if (!text) text = "";
    // Each pass logs the references it cannot resolve, so most texts are
    // expanded in one; a buffer the expansion filled may have cut it, and
    // the text is expanded again into one of the size it counted.
    std::string expanded(kFirstExpansionSize, '\0');
    const int produced = engine.ExpandVariables(text, expanded.data(), static_cast<int>(expanded.size()));
    if (produced >= static_cast<int>(expanded.size())) {
        expanded.assign(static_cast<size_t>(engine.ExpandVariables(text, nullptr, 0)) + 1, '\0');
        engine.ExpandVariables(text, expanded.data(), static_cast<int>(expanded.size()));
    }
    expanded.resize(std::strlen(expanded.c_str()));
    return expanded;
}

void CollapsePathSeparators(std::string& path) {
    KUtils::collapseSeparators(path.data());
    path.resize(std::strlen(path.c_str()));
}

void SpellDrivePath(std::string& path) {
    if (!KUtils::isDriveAbsolutePath(path.c_str())) return;
    path[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[0])));
    std::replace(path.begin(), path.end(), '/', '\\');
}

bool HoldsUnresolvedReference(const std::string& path) {
    const size_t open = path.find('[');
    return open != std::string::npos && path.find(']', open) != std::string::npos;
}

const char* UnusableDestinationReason(const std::string& path) {
    const bool unresolved = HoldsUnresolvedReference(path);
    if (!unresolved && KUtils::isDriveAbsolutePath(path.c_str())) {
        // Recorded so, the change could not be undone whole: the uninstall
        // acts on no path that climbs a level, and would count a "." as a
        // folder the install made.
        if (!IsAcceptableRecordPath(path.c_str())) return "holds a \"..\" level";
        if (KUtils::holdsPathLevel(path, ".")) return "holds a \".\" level";
        return nullptr;
    }
    if (!unresolved && path.size() > 1 && KUtils::isPathSeparator(path[0]) && KUtils::isPathSeparator(path[1]))
        return "is a network path, and this system has no network shares";
    return "is not an absolute path";
}
