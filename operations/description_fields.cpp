#include "operations/description_fields.h"

#include <cstring>

#include "engine/installer.h"
#include "utility/paths.h"

namespace {

// What a text of the description may expand to: 511 bytes and a NUL.
constexpr int kExpandedSize = 512;

}  // namespace

bool ExpandDescriptionField(Installer& engine, const char* text, std::string& expanded) {
    // One byte more than a field holds shows whether the expansion went on.
    char buffer[kExpandedSize + 1];
    const int produced = engine.ExpandVariables(text, buffer, sizeof buffer);
    buffer[kExpandedSize - 1] = '\0';
    expanded = buffer;
    return produced <= kExpandedSize;
}

void CollapsePathSeparators(std::string& path) {
    KUtils::collapseSeparators(path.data());
    path.resize(std::strlen(path.c_str()));
}
