/*
 * Reads from the installation description the colour theme, the names of the control variables and
 * the variables to be left out of records, and looks for earlier installations.
 * ReadControlVariables has to come first: ReadExcludeVariables and CheckPreviousInstallations ask
 * controlVariables_ for the names it stores. ReadExcludeVariables also walks dialogs_, so these
 * must be loaded by then. It fills excludedVariables_, which IsExcludedVariable later searches for
 * one kind of record at a time.
 */
#include <cstring>

#include "engine/installer.h"
#include "utility/list.h"
#include "utility/text.h"

namespace {

// The tags of the control roles, in role order.
const char* const kControlRoleTags[kControlRoleCount] = {
    "PreviousInstallation", "LegacyInstallation", "ShouldUninstall", "CustomizeSettings",
    "ProgressDetails",      "InstallError",       "UninstallError",  "DlgCondition",
};

constexpr int32_t kExcludeFromBoth = kExcludeFromLog | kExcludeFromConfig;

struct RoleExclusion {
    ControlRole role;
    int32_t flags;
};

// What the engine keeps out of the action log and the configuration file of
// its own roles; ShouldUninstall is recorded everywhere.
const RoleExclusion kRoleExclusions[] = {
    {kRolePreviousInstallation, kExcludeFromConfig}, {kRoleLegacyInstallation, kExcludeFromConfig},
    {kRoleProgressDetails, kExcludeFromBoth},        {kRoleInstallError, kExcludeFromConfig},
    {kRoleUninstallError, kExcludeFromConfig},       {kRoleCustomizeSettings, kExcludeFromBoth},
    {kRoleDlgCondition, kExcludeFromBoth},
};

const char kLegacyApplicationPath[] = "/OrvikGroupInstallation/ProductDesc/LegacyApplication";
constexpr int kLegacyNameSize = 511;
constexpr int kFullNameSize = 512;

bool hasText(const char* text) { return text && *text; }

// The flags of an "ExcludeFrom" list; both without one.
int32_t exclusionFlags(const char* excludeFrom) {
    // No attribute means both records, but an attribute without a known word gives 0, which
    // excludes the variable from neither. "log;config" sets both flags, the same as "all".
    if (!excludeFrom) return kExcludeFromBoth;
    KUtils::TextList words;
    KUtils::split(excludeFrom, ';', words);
    int32_t flags = 0;
    for (const CharString& word : words) {
        if (KUtils::compareTextNoCase(word.c_str(), "all") == 0) return kExcludeFromBoth;
        if (KUtils::compareTextNoCase(word.c_str(), "log") == 0) flags |= kExcludeFromLog;
        if (KUtils::compareTextNoCase(word.c_str(), "config") == 0) flags |= kExcludeFromConfig;
    }
    return flags;
}

// The index into ThemeKeyNames, ignoring case, or -1 for a tag that names no theme key.
int themeKeyIndex(const char* tag) {
    for (int key = 0; key < kThemeKeyCount; ++key)
        if (KUtils::compareTextNoCase(tag, ThemeKeyNames[key]) == 0) return key;
    return -1;
}

}  // namespace

// The theme counts as present once its section exists, even if no entry in it is usable. Unknown
// tags and unnamed groups are logged and passed over, so the result is 0 either way.
int Installer::ReadColourTheme() {
    const int theme = description_.findNext("ColourTheme", -1);
    if (theme < 0) return 0;
    hasColourTheme_ = 1;
    PList<int> children;
    description_.getChildren(theme, &children);
    for (int i = 0; i < children.getCount(); ++i) {
        const int child = *children.getItem(i);
        if (EvaluateCondition(description_.getAttribute(child, "Condition")) == 0) continue;
        const PXMLNode* node = description_.getNode(child);
        const char* text = node->getText();
        // An entry without text still reaches SetColour, with -1 in place of a colour.
        const int32_t colour = hasText(text) ? ColourTheme::ParseHexColour(text) : -1;
        const char* tag = node->getName();
        if (KUtils::compareTextNoCase(tag, "CustomGroup") == 0) {
            const char* group = description_.getAttribute(child, "Name");
            if (hasText(group)) {
                colourTheme_.SetColour(colour, kThemeCustomGroup, group);
            } else {
                Log("WARNING: Theme custom group tag missing a 'Name' attribute!");
            }
            continue;
        }
        const int key = themeKeyIndex(tag);
        if (key >= 0) {
            colourTheme_.SetColour(colour, key, nullptr);
        } else {
            Log("WARNING: Colour theme tag is not supported by installer: \"%s\"", tag);
        }
    }
    return 0;
}

// Returns 1 only when the section is missing. A role with no tag or an empty one is stored as null
// and logged, and the result is still 0.
int Installer::ReadControlVariables() {
    const int section = description_.findNext("InstallerControlVariables", -1);
    if (section < 0) return 1;
    for (int role = 0; role < kControlRoleCount; ++role) {
        const char* tag = kControlRoleTags[role];
        const int child = description_.findChild(section, tag, -1);
        const char* name = child >= 0 ? description_.getNode(child)->getText() : nullptr;
        controlVariables_.Set(static_cast<ControlRole>(role), hasText(name) ? name : nullptr);
        if (child < 0) {
            Log("WARNING: Missing control variable specifier in the installation template. (tag %s)", tag);
        } else if (!hasText(name)) {
            Log("WARNING: Missing tag data for variable specifier in the installation template. (tag %s)", tag);
        }
    }
    return 0;
}

// Collects from three sources: the engine's own roles, the validation variables of dialogs and
// their direct sub-dialogs, and the description's list. It appends without clearing, so a second
// call would add the entries again.
void Installer::ReadExcludeVariables() {
    for (const RoleExclusion& exclusion : kRoleExclusions) {
        const char* name = controlVariables_.Get(exclusion.role);
        if (*name) excludedVariables_.append(ExcludedVariable(name, exclusion.flags));
    }
    // A field's validation variable only steers the page; it starts valid.
    auto excludeValidationVariables = [this](const DialogDesc& dialog) {
        for (const FieldDesc& field : dialog.fields) {
            if (!field.validationVariable[0]) continue;
            excludedVariables_.append(ExcludedVariable(field.validationVariable, kExcludeFromBoth));
            SetVariableDefinition(field.validationVariable, "1", "1", 0, nullptr);
        }
    };
    for (const DialogDesc& dialog : dialogs_) {
        excludeValidationVariables(dialog);
        if (!dialog.HasSubDialogs()) continue;
        for (const DialogDesc& subDialog : dialog.subDialogs) excludeValidationVariables(subDialog);
    }

    const int section = description_.findNext("InstallerExcludeVariables", -1);
    // The list is optional; the exclusions gathered above stay in force without it.
    if (section < 0) return;
    PList<int> children;
    description_.getChildren(section, &children);
    for (int i = 0; i < children.getCount(); ++i) {
        const int child = *children.getItem(i);
        const char* name = description_.getNode(child)->getText();
        if (!hasText(name)) continue;
        const int32_t flags = exclusionFlags(description_.getAttribute(child, "ExcludeFrom"));
        excludedVariables_.append(ExcludedVariable(name, flags));
    }
}

// Returns 1 if this application is already installed, 0 if not or when uninstalling, and -1 if its
// full name cannot be built. Legacy applications are counted and set their control variable, but
// do not change the result.
int Installer::CheckPreviousInstallations(InstallerUI*, int uninstalling) {
    if (uninstalling) return 0;
    earlier_.previousFound = 0;
    earlier_.legacyFound = 0;
    earlierPresenceProblem_.clear();
    // Taken for absent, an installation that is there would be installed
    // over without its uninstall, and its records lost.
    const auto installed = [this](const char* name) {
        std::string reason;
        // A negative answer means presence could not be determined. It counts as not installed
        // here, and the first such reason is kept in earlierPresenceProblem_, so callers must
        // check that text as well as the result.
        const int found = FindApplication(name, reason);
        if (found < 0 && earlierPresenceProblem_.empty())
            earlierPresenceProblem_ = std::string("ERROR: Nothing was installed, as whether \"") + name +
                                      "\" is installed cannot be told: " + reason;
        return found == 1;
    };
    for (int node = description_.find(kLegacyApplicationPath, -1, nullptr); node >= 0;
         node = description_.find(kLegacyApplicationPath, node, nullptr)) {
        const char* text = description_.getNode(node)->getText();
        if (!hasText(text)) continue;
        char name[kLegacyNameSize];
        KUtils::copyText(name, text, sizeof name);
        if (!installed(name)) continue;
        ++earlier_.legacyFound;
        Log("Found installed legacy app: \"%s\"", name);
    }
    char fullName[kFullNameSize];
    if (GetFullName(fullName, sizeof fullName) != 0) return -1;
    if (installed(fullName)) earlier_.previousFound = 1;
    // Done before the return below, so that a legacy find is published even when this application
    // itself is not installed.
    if (earlier_.legacyFound > 0) SetVariable(controlVariables_.Get(kRoleLegacyInstallation), "1");
    if (!earlier_.previousFound) return 0;
    SetVariable(controlVariables_.Get(kRolePreviousInstallation), "1");
    return 1;
}

// Returns 0 for a variable that is excluded, or for a null name, and 1 for one to be recorded. use
// is a mask of the kExcludeFrom flags: an entry holding only kExcludeFromLog does not hide its
// variable from the configuration file. Names must match in case.
int Installer::IsExcludedVariable(const char* name, int use) const {
    if (!name) return 0;
    for (int i = 0; i < excludedVariables_.getCount(); ++i) {
        const ExcludedVariable& entry = excludedVariables_[i];
        if ((entry.flags & use) && entry.name.c_str() && std::strcmp(entry.name.c_str(), name) == 0) return 0;
    }
    return 1;
}
