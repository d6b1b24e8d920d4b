/*
 * Answers questions about the product from the description tree: its names, version and addresses,
 * the paths used for uninstalling and the place where an aliased file goes. A getter builds the
 * tree path with ProductPath or UninstallPath, and DescriptionText finds the text, which is then
 * copied into the caller's buffer, for the uninstall paths with variables expanded. The installer
 * directory is the one value here that is kept in the object, in installerDir_.
 */
#include <cstring>
#include <string>
#include <vector>

#include "engine/installer.h"
#include "engine/text_operations.h"
#include "utility/files.h"
#include "utility/text.h"

namespace {

std::string ProductPath(const char* name) { return std::string("OrvikGroupInstallation/Desc/ProductDesc/") + name; }

std::string UninstallPath(const char* name) {
    return std::string("OrvikGroupInstallation/Installation/Uninstall/") + name;
}

// Clears the whole buffer and copies at most size - 2 characters of text.
int CopyProductValue(const char* text, char* buffer, int size) {
    // Without a usable buffer nothing is written. A missing text gives -1 and an empty string, so
    // callers may read the buffer either way.
    if (!buffer || size <= 0) return -1;
    if (!text) {
        buffer[0] = '\0';
        return -1;
    }
    std::memset(buffer, 0, static_cast<size_t>(size));
    // A buffer of 1 or 2 bytes stays empty, yet the result is 0.
    if (size > 2) KUtils::copyText(buffer, text, size - 1);
    return 0;
}

// What a path holds from its last separator on, or the whole path.
const char* LastPathPart(const char* path) {
    const char* part = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') part = p;
    return part;
}

}  // namespace

// Null when the path leads to no node. The pointer comes straight from the node, which is why the
// getters copy the text.
const char* Installer::DescriptionText(const char* path) {
    const int node = description_.find(path, -1, nullptr);
    return node >= 0 ? description_.getNode(node)->getText() : nullptr;
}

const char* Installer::UninstallText(const char* name) { return DescriptionText(UninstallPath(name).c_str()); }

// Gives 0 for a text, 1 when it expands to nothing, -1 when the description lacks it and
// kTextTooLong when it does not fit. In the last three cases the buffer holds an empty string.
int Installer::ExpandedDescriptionText(const char* path, char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    const char* text = DescriptionText(path);
    if (!text) {
        buffer[0] = '\0';
        return -1;
    }
    // One byte more than the buffer holds shows whether the expansion went
    // on; cut, a path would name another file: none is given instead.
    std::vector<char> expanded(static_cast<size_t>(size) + 1);
    if (ExpandVariables(text, expanded.data(), size + 1) > size) {
        buffer[0] = '\0';
        return kTextTooLong;
    }
    std::memcpy(buffer, expanded.data(), static_cast<size_t>(size));
    return buffer[0] ? 0 : 1;
}

int Installer::GetFullName(char* buffer, int size) {
    return CopyProductValue(DescriptionText(ProductPath("Fullname").c_str()), buffer, size);
}

int Installer::GetMajorVersion(char* buffer, int size) {
    return CopyProductValue(DescriptionText(ProductPath("MajorVersion").c_str()), buffer, size);
}

int Installer::GetWebsite(char* buffer, int size) {
    return CopyProductValue(DescriptionText(ProductPath("Website").c_str()), buffer, size);
}

int Installer::GetSupportEmail(char* buffer, int size) {
    return CopyProductValue(DescriptionText(ProductPath("Supportemail").c_str()), buffer, size);
}

int Installer::GetInstallHelpURL(char* buffer, int size) {
    return CopyProductValue(DescriptionText(ProductPath("InstallHelpURL").c_str()), buffer, size);
}

// Prefers the description's own title. Otherwise a full name Abc with version 1.2.3 gives "Abc -
// ver. 1.2.3", and without a complete version the name stands alone, still with result 0. Only
// when the name is missing too is the result -1, with a stock text in the buffer.
int Installer::GetTitle(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    if (const char* title = DescriptionText(ProductPath("Title").c_str())) {
        KUtils::copyText(buffer, title, size);
        return 0;
    }
    char fullName[kNameSize];
    if (GetFullName(fullName, sizeof fullName) != 0) {
        KUtils::copyText(buffer, "Unknown title", size);
        return -1;
    }
    KUtils::copyText(buffer, fullName, size);
    char version[kNameSize];
    if (GetVersion(version, sizeof version) == 0) {
        KUtils::appendText(buffer, " - ver. ", size);
        KUtils::appendText(buffer, version, size);
    }
    return 0;
}

int Installer::GetVersion(char* buffer, int size) {
    if (!buffer || size <= 0) return -1;
    std::memset(buffer, 0, static_cast<size_t>(size));
    static const char* const kParts[] = {"MajorVersion", "MinorVersion", "MinestVersion"};
    for (const char* part : kParts) {
        // Compares pointers, not texts: part is taken from kParts itself, so only the first round
        // goes without a dot.
        if (part != kParts[0]) KUtils::appendText(buffer, ".", size);
        const char* text = DescriptionText(ProductPath(part).c_str());
        // The buffer keeps what was gathered so far: with only MajorVersion 1 present it holds
        // "1." here. Callers must check the result before they use the text.
        if (!text || !*text) return -1;
        KUtils::appendText(buffer, text, size);
    }
    return 0;
}

int Installer::GetInstallLogFile(char* buffer, int size) {
    return ExpandedDescriptionText(UninstallPath("InstallLogFile").c_str(), buffer, size);
}

int Installer::GetInstallBackupFile(char* buffer, int size) {
    return ExpandedDescriptionText(UninstallPath("InstallBackupFile").c_str(), buffer, size);
}

int Installer::GetUninstallCmd(char* buffer, int size) {
    return ExpandedDescriptionText(UninstallPath("UninstallCmd").c_str(), buffer, size);
}

int Installer::GetUninstallXmlFile(char* buffer, int size) {
    return ExpandedDescriptionText(UninstallPath("UninstallXmlFile").c_str(), buffer, size);
}

// Callers read the buffer; the result says nothing.
int Installer::GetAliasDestination(const char* alias, char* buffer, int size) {
    if (!alias || !buffer || size < 1) return -1;
    for (int set = description_.findNext("FileSet", -1); set >= 0; set = description_.findNext("FileSet", set)) {
        for (int entry = set + 1; entry < description_.getNodeCount(); ++entry) {
            // Only direct children of the file set count, but they may lie anywhere after it, so
            // the scan runs to the end of the node list.
            if (description_.getNode(entry)->getParent() != set) continue;
            const char* entryAlias = description_.getAttribute(entry, "Alias");
            if (!entryAlias || std::strcmp(entryAlias, alias) != 0) continue;
            const char* dest = description_.getAttribute(entry, "Dest");
            const char* path = description_.getNode(entry)->getText();
            // The first entry with the alias decides: if it lacks a destination or a path, the
            // search ends and the buffer stays untouched.
            if (!dest || !path || !*path) return -1;
            char destination[kPathSize];
            ExpandVariables(dest, destination, sizeof destination);
            KUtils::appendText(destination, "/", sizeof destination);
            KUtils::appendText(destination, LastPathPart(path), sizeof destination);
            // LastPathPart keeps the separator, so a destination D and a path a/b.txt have become
            // D//b.txt at this point.
            NormalizeSlashes(destination, PathSeparator());
            KUtils::copyText(buffer, destination, size);
            return -1;
        }
    }
    return -1;
}

// Failure is 1 here and in GetInstallerDir, not the -1 of the other getters.
int Installer::SetInstallerDir(const char* directory) {
    if (!directory) return 1;
    CopyField(installerDir_, directory);
    return 0;
}

int Installer::GetInstallerDir(char* buffer, int size) {
    if (!buffer || size <= 0) return 1;
    char directory[kPathSize] = {};
    // An empty stored directory counts as not set, so setting an empty string brings the module's
    // directory back.
    if (installerDir_[0]) {
        CopyField(directory, installerDir_);
    } else {
        KUtils::getModuleDirectory(directory, sizeof directory);
    }
    KUtils::copyText(buffer, directory, size);
    return 0;
}
