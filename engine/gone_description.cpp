#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/conditions.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/text_operations.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\" of a path from a drive's root; empty for any other path.
std::string DriveRootOf(const std::string& path) {
    if (path.size() < 3 || path[1] != ':' || !IsSeparator(path[2])) return "";
    return path.substr(0, 3);
}

// The text as an XML element's text or attribute value.
std::string XmlText(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The element with the text, or nothing for an empty text.
std::string Element(const char* name, const std::string& text) {
    if (text.empty()) return "";
    return std::string("<") + name + ">" + XmlText(text) + "</" + name + ">";
}

}  // namespace

bool IsGoneFromPresentDrive(const char* path, int error) {
    if (!path || (error != plat::kErrorFileNotFound && error != plat::kErrorPathNotFound)) return false;
    std::string level = path;
    if (DriveRootOf(level).empty()) return false;
    const plat::KeptLastFailure kept;
    plat::Files& files = plat::current().files();
    // The deepest level there must be a folder reached without a link, and
    // the next one not there at all. A file in a folder's place, or a link
    // to nothing (a junction to a drive taken away), may bring the path
    // back; so does a drive whose folder is not there.
    for (;;) {
        while (level.size() > 3 && IsSeparator(level.back())) level.pop_back();
        if (level.size() <= 3) return false;
        const size_t cut = level.find_last_of("\\/");
        const std::string name = level.substr(cut + 1);
        if (name == "." || name == "..") return false;
        level.resize(cut < 3 ? 3 : cut);
        std::unique_ptr<plat::Folder> folder;
        const int opened = files.openFolder(level.c_str(), folder);
        if (opened == plat::kErrorSuccess) {
            plat::FileInfo info;
            return folder->describe(name.c_str(), info) == plat::kErrorFileNotFound;
        }
        if (opened != plat::kErrorFileNotFound && opened != plat::kErrorPathNotFound) return false;
    }
}

bool Installer::StandInForGoneDescription(const std::string& path, RefBuffer<>& bytes, int& length) {
    plat::FileIdentity identity;
    const int error = plat::current().files().getIdentity(path.c_str(), identity);
    if (uninstalledLogRead_.empty() || !IsGoneFromPresentDrive(path.c_str(), error)) return false;
    // The backup file as the log names it, on its second line.
    std::string backupPath;
    if (const std::unique_ptr<FILE, int (*)(FILE*)> log(OpenFileUtf8(uninstalledLogRead_.c_str(), "rb"), std::fclose);
        log) {
        for (int line = 0; line < 2; ++line) ReadLogLine(log.get(), backupPath);
        TrimTrailingSpace(backupPath);
    }
    // The entry's log only when it is the one read: otherwise it may be a
    // later installation's, whose entry would go.
    std::string logPath;
    char registered[kPathSize] = {};
    if (!uninstalledName_.empty() &&
        GetUninstallLogPath(uninstalledName_.c_str(), registered, sizeof registered) == 1 &&
        SameFileBytes(registered, uninstalledLogRead_.c_str()))
        logPath = registered;
    // The description's paths are expanded as they are read: a '[' that
    // starts a reference would have the uninstall read, and delete, another
    // file than the one the log names.
    for (const std::string* named : {&backupPath, &logPath})
        for (size_t at = named->find('['); at != std::string::npos; at = named->find('[', at + 1))
            if (StartsReference(named->c_str() + at)) {
                Log("WARNING: %s is gone, and %s would be read as a variable reference in a description standing "
                    "in for it",
                    path.c_str(), named->c_str());
                return false;
            }
    const std::string text =
        "<OrvikGroupInstallation><Desc><ProductDesc>" + Element("Fullname", uninstalledName_) +
        "</ProductDesc></Desc><Installation><Uninstall>" + Element("InstallLogFile", logPath) +
        Element("InstallBackupFile", backupPath) +
        "</Uninstall></Installation><DefValues/><UninstallDialogs><CopyProgress Special=\"Busy;AutoNext\"/>"
        "<UnregisterApplication/></UninstallDialogs></OrvikGroupInstallation>";
    std::memcpy(bytes.allocate(static_cast<int>(text.size())), text.data(), text.size());
    length = static_cast<int>(text.size());
    goneDescription_ = path + " is gone: " + plat::errorText(error);
    return true;
}
