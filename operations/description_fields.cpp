/*
 * Prepares description texts for the actions: expands them within a size limit, tidies separators
 * and judges destinations.
 */
#include "operations/description_fields.h"

#include <cstring>
#include <vector>

#include "engine/installer.h"
#include "utility/paths.h"

bool ExpandDescriptionField(Installer& engine, const char* text, int size, std::string& expanded) {
    // One byte more than a field holds shows whether the expansion went on.
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    const int produced = engine.ExpandVariables(text, buffer.data(), size + 1);
    // With size 512 the buffer has 513 bytes: a result of 513 means a cut, and this NUL leaves the
    // first 511 bytes.
    buffer[static_cast<size_t>(size) - 1] = '\0';
    expanded = buffer.data();
    return produced <= size;
}

void CollapsePathSeparators(std::string& path) {
    KUtils::collapseSeparators(path.data());
    path.resize(std::strlen(path.c_str()));
}

bool IsUnusableDestination(const std::string& path) {
    // Only a '[' with a later ']' counts as a reference.
    const size_t open = path.find('[');
    if (open != std::string::npos && path.find(']', open) != std::string::npos) return true;
    return !KUtils::isAbsolutePath(path.c_str());
}
