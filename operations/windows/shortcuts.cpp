/*
 * Makes file, internet and uninstall shortcuts, undoes them from their log payloads, and tells
 * whose file already stands at a link path. CreateShortcutOfKind first rules out what cannot be
 * recorded or saved, then hands the request to the maker of its kind, and fills the caller's
 * record only after a successful save. RemoveShortcutRecord reads that same payload back to delete
 * the file. ShortcutOwnership works by file identity instead of path text, and depends on its note
 * methods being called while the file in question stands at the path.
 */
#include "operations/windows/shortcuts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/action_log.h"
#include "engine/engine_log.h"
#include "engine/errors.h"
#include "engine/file_operations.h"
#include "engine/installer.h"
#include "engine/installer_ui.h"
#include "engine/records.h"
#include "operations/windows/change_report.h"
#include "operations/windows/uninstall_entry.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/shell_links.h"
#include "platform/utf16.h"

// The limit counts UTF-16 units, not bytes: a letter that takes two bytes in UTF-8 may be one
// unit. A path of 519 units fits and one of 520 does not; a null path or text that cannot be
// converted does not fit either.
bool ShortcutPathFits(const char* linkPath) {
    std::u16string wide;
    return linkPath && plat::utf8ToUtf16(linkPath, wide) && wide.size() <= kMaxShortcutPathUnits;
}

namespace {

constexpr int kKindFieldSize = 1560;

int SaveLink(const char* linkPath, const plat::ShellLink& link) {
    if (!ShortcutPathFits(linkPath)) return 0;
    return plat::current().shellLinks().saveLink(linkPath, link) == 0 ? 1 : 0;
}

// Strips one pair of quotes, and only when both ends have one: "C:\a.exe" in quotes becomes the
// bare path, while a lone quote character is left as it is.
std::string Unquoted(const char* program) {
    const size_t length = std::strlen(program);
    if (length >= 2 && program[0] == '"' && program[length - 1] == '"') return std::string(program + 1, length - 2);
    return program;
}

// Without a ui nothing is reported at all, so a failure does not reach errorList either.
void ReportShortcut(InstallerUI* ui, ErrorList* errorList, const ChangePrefixes& prefixes, const char* linkPath,
                    bool done, const std::string& why) {
    if (!ui) return;
    ui->KeepAliveQuiet();
    ReportChange(ui, errorList, prefixes, std::string(" shortcut ") + linkPath, done, why);
}

// Each kind reads only some of the request: an internet shortcut just the link path and target, an
// uninstall shortcut the link path and description, since its program and arguments come from the
// engine.
int CreateOfKind(Installer& engine, const ShortcutRequest& request) {
    switch (request.kind) {
        case kFileShortcut:
            return CreateFileShortcut(request.linkPath, request.target, request.description, request.arguments,
                                      request.workingDir);
        case kInternetShortcut:
            return CreateInternetShortcut(request.linkPath, request.target);
        case kUninstallShortcut:
            return MakeUninstallShortcut(engine, request.linkPath, request.description);
        default:
            return 0;  // symbolic links are not made
    }
}

// Two spellings of a path that lead to one file give the same key. The file must exist, and key is
// left alone on failure.
bool ShortcutFileKey(const char* path, std::pair<uint64_t, uint64_t>& key) {
    plat::FileIdentity identity;
    if (plat::current().files().getIdentity(path, identity) != 0) return false;
    key = {identity.volume, identity.index};
    return true;
}

}  // namespace

// Runs the request through the same makers as a real creation, with only the link path exchanged,
// so the bytes can stand for what the real path would get. On failure bytes keeps its old content.
bool StagedShortcutBytes(Installer& engine, const ShortcutRequest& request, std::string& bytes) {
    char staged[kPathSize] = {};
    if (engine.MakeTempFileName(staged, sizeof staged) != 0) return false;
    ShortcutRequest stagedRequest = request;
    stagedRequest.linkPath = staged;
    int length = 0;
    RefBuffer<> contents;
    const bool read = CreateOfKind(engine, stagedRequest) == 1 && ReadWholeFile(staged, &length, contents) == 0;
    // Deleted before the result is looked at, so that a failed save or read leaves no temporary
    // file behind either.
    DeleteFileUtf8(staged);
    if (!read) return false;
    bytes.assign(reinterpret_cast<const char*>(contents.data), static_cast<size_t>(length));
    return true;
}

// A null target or description is refused, unlike null arguments or workingDir.
int CreateFileShortcut(const char* linkPath, const char* target, const char* description, const char* arguments,
                       const char* workingDir) {
    if (!target || !description) return 0;
    plat::ShellLink link;
    link.target = target;
    link.description = description;
    if (arguments) link.arguments = arguments;
    if (workingDir) link.workingFolder = workingDir;
    return SaveLink(linkPath, link);
}

int CreateInternetShortcut(const char* linkPath, const char* address) {
    if (!address || !ShortcutPathFits(linkPath)) return 0;
    return plat::current().shellLinks().saveInternetShortcut(linkPath, address) == 0 ? 1 : 0;
}

// The quotes belong to a command line; a link keeps its target and arguments in separate fields,
// so the target goes in bare.
int CreateUninstallShortcut(const char* linkPath, const char* program, const char* description, const char* arguments) {
    if (!program) return 0;
    return CreateFileShortcut(linkPath, Unquoted(program).c_str(), description, arguments, nullptr);
}

int MakeUninstallShortcut(Installer& engine, const char* linkPath, const char* description) {
    UninstallCommand command;
    if (!ReadUninstallCommand(engine, true, command)) return 0;
    return CreateUninstallShortcut(linkPath, command.program.c_str(), description, command.arguments.c_str());
}

int RemoveShortcutFile(const char* path) { return path && DeleteFileWithoutLinks(path) == 0 ? 1 : 0; }

int CreateShortcutOfKind(Installer& engine, const ShortcutRequest& request, char* record, int recordSize,
                         InstallerUI* ui, ErrorList* errorList) {
    const std::string payload = JoinPayload({"CREATE", request.linkPath ? request.linkPath : ""});
    const char* refusal = nullptr;
    // The refusals are settled before anything is written, so a refused request leaves the disk as
    // it was. The record must also hold the terminating NUL: for C:\a.lnk the payload is 7 + 8 =
    // 15 bytes and needs a recordSize of at least 16.
    if (request.kind != kFileShortcut && request.kind != kInternetShortcut && request.kind != kUninstallShortcut)
        refusal = "shortcuts of its kind are not made";
    else if (!request.linkPath || !record || payload.size() >= static_cast<size_t>(recordSize))
        refusal = kRecordTooLong;
    else if (!ShortcutPathFits(request.linkPath))
        refusal = kShortcutPathTooLong;
    const plat::FailureMark mark;
    const bool done = !refusal && CreateOfKind(engine, request) == 1;
    // The copy takes the terminator along; after a failure record is not touched.
    if (done) std::memcpy(record, payload.c_str(), payload.size() + 1);
    ReportShortcutCreation(ui, errorList, request.linkPath ? request.linkPath : "", done,
                           ChangeFailure(refusal, mark, kShortcutNotWritten));
    return done ? 1 : 0;
}

void ReportShortcutCreation(InstallerUI* ui, ErrorList* errorList, const char* linkPath, bool done,
                            const std::string& why) {
    ReportShortcut(ui, errorList, kCreateLine, linkPath, done, why);
}

int RemoveShortcutRecord(const char* payload, InstallerUI* ui, ErrorList* errorList) {
    if (!payload) return 1;
    const size_t kindLength = std::strcspn(payload, "\t");
    const std::string kind(payload, std::min<size_t>(kindLength, kKindFieldSize - 1));
    // Only the first six characters of the kind are compared. Any other payload counts as undone,
    // since it left no shortcut file to delete.
    if (kind.compare(0, 6, "CREATE") != 0) return 1;
    const char* path = payload + kindLength;
    while (*path == '\t') ++path;
    const plat::FailureMark mark;
    const int done = RemoveShortcutFile(path);
    ReportShortcut(ui, errorList, kRemoveLine, path, done == 1,
                   ChangeFailure(nullptr, mark, "the shortcut file could not be deleted"));
    return done;
}

// The order of the tests matters. A replaced file is looked for first, so it wins when its key is
// also among the made ones, and the earlier records are read only when neither of the run's own
// sets knows the file.
ShortcutPlace ShortcutOwnership::placeOf(const char* linkPath) {
    plat::FileInfo info;
    const int status = plat::current().files().getInfo(linkPath, info);
    if (status == plat::kErrorFileNotFound || status == plat::kErrorPathNotFound) return ShortcutPlace::free;
    if (status == plat::kErrorSuccess && (info.attributes & plat::kAttributeDirectory)) return ShortcutPlace::free;
    // What cannot be looked at may be anyone's.
    FileKey key;
    if (status != plat::kErrorSuccess || !ShortcutFileKey(linkPath, key)) return ShortcutPlace::foreign;
    if (replaced_.count(key) != 0) return ShortcutPlace::replaced;
    if (made_.count(key) != 0 || earlierShortcuts().count(key) != 0) return ShortcutPlace::own;
    return ShortcutPlace::foreign;
}

// The key is read from the disk, so this must be called once the shortcut has been saved; when no
// file can be read there, nothing is noted.
void ShortcutOwnership::noteMade(const char* linkPath) {
    FileKey key;
    if (ShortcutFileKey(linkPath, key)) made_.insert(key);
}

void ShortcutOwnership::noteReplaced(const char* linkPath) {
    FileKey key;
    if (ShortcutFileKey(linkPath, key)) replaced_.insert(key);
}

const std::set<ShortcutOwnership::FileKey>& ShortcutOwnership::earlierShortcuts() {
    if (earlierRead_) return earlier_;
    // Set before the reading, so the records are asked for at most once, even when they yield no
    // shortcut. The keys are those of the files standing at the recorded paths at that moment.
    earlierRead_ = true;
    for (const std::string& line : earlierRecords_()) {
        if (MatchLogRecord(line.c_str()) != LogRecordKind::Shortcut) continue;
        // In a line SHORTCUT, CREATE, path, kind ends up at CREATE and runs on to the end of the
        // line, which is why the comparison below can include the TAB; path starts one field
        // later.
        const char* kind = line.c_str();
        SkipTabField(kind);
        const char* path = kind;
        SkipTabField(path);
        FileKey key;
        if (std::strncmp(kind, "CREATE\t", 7) == 0 && IsAcceptableRecordPath(path) && ShortcutFileKey(path, key))
            earlier_.insert(key);
    }
    return earlier_;
}
